#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/inspect_request.h"
#include "config/main/main_config.h"
#include "config/settings.h"
#include "config/snmp_options.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/snmp/types.h"

namespace gnmi {
class CapabilityResponse;
class SubscribeResponse;
}  // namespace gnmi

// What the remote operations need of the device registry: its front doors.
namespace zendor::socket {

// Called once per variable of a walk, in walk order; an error ends the walk
// and becomes its error.
using PduCallback = std::function<kit::errors::Error(const snmplib::Variable& pdu)>;

class SnmpWalker {
 public:
  virtual ~SnmpWalker() = default;

  // Ends the device's remote walk; "no remote SNMP walk in progress" when
  // none runs.
  virtual kit::errors::Error CancelSnmpWalk(const std::string& device) = 0;
  // Walks oid on the device with its settings, overridden by options when
  // given. Runs under the device's context, not the caller's: it ends on
  // completion, on error or through CancelSnmpWalk. At most one per device:
  // "a remote SNMP walk is already in progress" otherwise.
  virtual kit::runtime::Task<kit::errors::Error> SnmpWalk(
      std::string device, std::string oid, std::optional<config::SNMPOptions> options,
      PduCallback callback) = 0;
};

using GnmiResponses = std::vector<std::shared_ptr<const ::gnmi::SubscribeResponse>>;

class GnmiFetcher {
 public:
  virtual ~GnmiFetcher() = default;

  virtual kit::runtime::Task<kit::errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>>
  GnmiCapabilities(kit::runtime::Context ctx, std::string device) = 0;
  // A ONCE subscription of path in the named encoding.
  virtual kit::runtime::Task<kit::errors::Result<GnmiResponses>> GnmiSubscribeOnce(
      kit::runtime::Context ctx, std::string device, std::string path, std::string encoding) = 0;
};

// The registry as the remote operations see it. Thread-safe: calls run
// concurrently. Errors of the front doors pass to the caller unchanged.
class PVXZendor : public SnmpWalker, public GnmiFetcher {
 public:
  virtual kit::runtime::Task<kit::errors::Result<nlohmann::ordered_json>> Inspect(
      config::InspectRequest request) = 0;
  // Asks the device's interface-metadata poller for a poll now.
  virtual kit::errors::Error PollLegacyMetadata(const std::string& device) = 0;
  virtual kit::errors::Error EnableSNMPRawMetrics(const std::vector<std::string>& devices) = 0;

  // The settings layers whose ping blocks requested discoveries use.
  virtual config::SettingsLayers Settings() const = 0;
  // Where requested discoveries report their progress.
  virtual config::DiscoControlEndpoint DiscoStatusEndpoint() const = 0;
};

}  // namespace zendor::socket
