/*
 * Asks one device for its sysName and sysObjectID over SNMP. A client is built from the device's
 * own settings on a context derived from the caller's, then it connects, runs one GET of both
 * values and decodes them into a Result. Each failure step logs and returns no result.
 * CancelOnExit cancels the derived context on every return, so the client's pending work ends with
 * the poll.
 */
#include "disco/poller.h"

#include <fmt/format.h>

#include "config/device.h"
#include "lib/kit/runtime/task.h"
#include "lib/snmp/client.h"
#include "logger/process.h"
#include "snmp/value.h"

namespace zendor::disco {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

// The request order matters: the answer at index 0 is read as the name and the one at index 1 as
// the OID.
constexpr char kSysName[] = "1.3.6.1.2.1.1.5.0";
constexpr char kSysObjectID[] = "1.3.6.1.2.1.1.2.0";

// Ends the probe's context, and with it the client's requests, on every way
// out of Poll.
class CancelOnExit {
 public:
  explicit CancelOnExit(runtime::CancelFunc cancel) : cancel_(std::move(cancel)) {}
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;
  // Runs the cancel function when Poll's frame is destroyed, including on a co_return from any
  // failure branch.
  ~CancelOnExit() { cancel_(); }

 private:
  runtime::CancelFunc cancel_;
};

}  // namespace

runtime::Task<std::optional<Result>> Poller::Poll(runtime::Context parent,
                                                  const config::Device& device) {
  // The child context lets Poll end its own client's requests without cancelling the parent.
  auto [ctx, cancel] = runtime::WithCancel(parent);
  CancelOnExit cancel_on_exit(std::move(cancel));
  logger::Logger log = logger::Context({"address", device.Host});

  if (!device.Config.Snmp) {
    log.Warn("invalid discovery config", "error", errors::New("no snmp settings"));
    co_return std::nullopt;
  }
  // The device's own retries and timeout are in the settings already.
  auto settings = device.SnmpClientConfig();
  if (!settings) {
    log.Warn("invalid discovery config", "error", settings.error());
    co_return std::nullopt;
  }
  // lookups_ is the blocking pool the client resolves names on. The child ctx ties the client's
  // requests to this poll.
  auto client = settings->MakeSNMPClient(lookups_, ctx, logger::ModuleLogger(logger::Module::Snmp));
  auto connect = client->Connect();
  errors::Error err = co_await std::move(connect);
  if (err) {
    log.Debug("discovery failure to connect", "error", err);
    co_return std::nullopt;
  }
  auto get = client->Get({kSysName, kSysObjectID});
  auto packet = co_await std::move(get);
  if (!packet) {
    log.Debug("discovery failure to get", "error", packet.error());
    co_return std::nullopt;
  }
  auto values = snmp::Values(*packet);
  if (!values) {
    log.Debug("discovery failure to parse", "error", values.error());
    co_return std::nullopt;
  }
  // Anything other than exactly two values, such as a reply missing a varbind, cannot be matched
  // to the two requested OIDs.
  if (values->size() != 2) {
    log.Warn(fmt::format("discovery expected {} values, got {}", 2, values->size()));
    co_return std::nullopt;
  }
  // A value that does not decode as a string fails here, before the OID is looked at.
  auto name = snmp::Get<std::string>(&(*values)[0]);
  if (!name) {
    log.Debugf("discovery invalid sysname: {}", name.error());
    co_return std::nullopt;
  }
  auto oid = snmp::Get<snmp::OID>(&(*values)[1]);
  if (!oid) {
    log.Debugf("discovery invalid sysoid: {}", oid.error());
    co_return std::nullopt;
  }
  // The decoded name and OID are moved into the result.
  co_return Result{std::move(*name), std::move(*oid)};
}

}  // namespace zendor::disco
