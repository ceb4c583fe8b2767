#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/gnmi/target.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "logger/logger.h"
#include "snmp/request_client.h"

namespace gnmi {
class CapabilityResponse;
}
namespace zendor::config {
struct Device;
struct SNMPOptions;
}  // namespace zendor::config

namespace zendor::device {

class Backends;
class MetadataPoller;
class Sources;

// At most one remote SNMP walk per device: the cancel operation of the one
// that runs. The lock guards only that operation, never the walk.
class RemoteSNMPWalkState {
 public:
  // Stores the walk's cancel; "a remote SNMP walk is already in progress"
  // when one is stored.
  kit::errors::Error NoteState(kit::runtime::CancelFunc cancel);
  void ClearState();
  // Cancels the stored walk and forgets it; "no remote SNMP walk in
  // progress" without one.
  kit::errors::Error Cancel();

 private:
  std::mutex lock_;
  kit::runtime::CancelFunc cancel_;
};

// What a device's remote operations work with; pointed-to members must
// outlive the operations.
struct RemoteOperationsOptions {
  // The device context: a walk ends with it.
  kit::runtime::Context device_context;
  // Only its settings are read, which never change.
  std::shared_ptr<const config::Device> config;
  std::shared_ptr<const Backends> backends;
  // Its gNMI side answers the gNMI operations.
  std::shared_ptr<Sources> sources;
  // None: the device has no interface metadata.
  std::shared_ptr<MetadataPoller> metadata;
  logger::Logger logger;
};

// The device-level operations asked for from outside the device: an SNMP
// walk with a pool of its own and its cancellation, gNMI capabilities and a
// one-shot subscription, and an interface-metadata poll now.
class RemoteOperations {
 public:
  explicit RemoteOperations(RemoteOperationsOptions options);

  // Walks the subtree under oid, handing every variable to collect; the
  // pool's tasks have ended when it returns. options are read only during
  // the call.
  kit::runtime::Task<kit::errors::Error> SnmpWalk(std::string oid,
                                                  const config::SNMPOptions* options,
                                                  snmp::Collector collect);
  kit::errors::Error CancelSnmpWalk();
  // The gNMI operations need the device's gNMI side.
  kit::runtime::Task<kit::errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>>
  GnmiCapabilities(kit::runtime::Context ctx);
  kit::runtime::Task<kit::errors::Result<std::vector<gnmilib::Response>>> GnmiSubscribeOnce(
      kit::runtime::Context ctx, std::string path, std::string encoding);
  // Asks the metadata poller for a poll now; nothing without one.
  void PollLegacyMetadata();

 private:
  const RemoteOperationsOptions o_;
  RemoteSNMPWalkState walk_state_;
};

}  // namespace zendor::device
