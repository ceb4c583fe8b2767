/*
 * Runs a device's remote operations: an SNMP walk on a client pool made for that walk alone, its
 * cancellation, gNMI requests handed to the device's gNMI source, and an interface-metadata poll.
 * SnmpWalk stores its cancel in RemoteSNMPWalkState before it makes the pool. This refuses a
 * second concurrent walk and lets CancelSnmpWalk end the running one. The walk's context derives
 * from the device context, so the walk also ends with the device.
 */
#include "device/remote_operations.h"

#include "config/device.h"
#include "device/backends.h"
#include "device/metadata_poller.h"
#include "device/sources.h"
#include "gnmi/device.h"
#include "lib/kit/gotext/quote.h"
#include "lib/kit/runtime/task.h"
#include "lib/snmp/oid.h"
#include "snmp/client/pool.h"

namespace zendor::device {

namespace runtime = kit::runtime;
namespace errors = kit::errors;
using errors::Error;
using runtime::Context;
using runtime::Task;

Error RemoteSNMPWalkState::NoteState(runtime::CancelFunc cancel) {
  std::lock_guard lock(lock_);
  // A refusal keeps the stored cancel; the caller still owns the cancel it passed and must call it
  // itself.
  if (cancel_) return errors::New("a remote SNMP walk is already in progress");
  cancel_ = std::move(cancel);
  return {};
}

void RemoteSNMPWalkState::ClearState() {
  std::lock_guard lock(lock_);
  cancel_ = nullptr;
}

Error RemoteSNMPWalkState::Cancel() {
  std::lock_guard lock(lock_);
  if (!cancel_) return errors::New("no remote SNMP walk in progress");
  // The cancel runs under lock_, so a NoteState or ClearState racing with it waits until it
  // returns.
  cancel_();
  cancel_ = nullptr;
  return {};
}

RemoteOperations::RemoteOperations(RemoteOperationsOptions options) : o_(std::move(options)) {}

Task<Error> RemoteOperations::SnmpWalk(std::string oid, const config::SNMPOptions* options,
                                       snmp::Collector collect) {
  // An agent never answers under a name that is no OID; without this the
  // walk would end at once, empty and successful.
  if (!snmplib::Oid::Parse(oid)) {
    co_return errors::Errorf("invalid OID {}", kit::gotext::Quote(oid));
  }
  auto [walkCtx, cancel] = runtime::WithCancel(o_.device_context);
  if (Error err = walk_state_.NoteState(cancel)) {
    // The context made for this call was not stored, so it is cancelled here rather than left
    // alive.
    cancel();
    co_return err;
  }
  auto making = o_.backends->MakeNewClient(walkCtx, *o_.config, options, nullptr,
                                           "snmp-client-snmpwalk", o_.logger.Context({"oid", oid}));
  auto pool = co_await std::move(making);
  Error err;
  // A pool that could not be made skips the walk and Stop; its error becomes the result.
  if (!pool) {
    err = pool.error();
  } else {
    auto walking = (*pool)->Walk(snmp::OID(oid), snmp::OID(oid), std::move(collect));
    auto reply = co_await std::move(walking);
    err = reply.Err;
    // The walk's workers end before the caller learns the outcome.
    auto stopping = (*pool)->Stop();
    co_await std::move(stopping);
  }
  // Cleared before the return, so the next SnmpWalk is accepted.
  walk_state_.ClearState();
  cancel();
  co_return err;
}

Error RemoteOperations::CancelSnmpWalk() { return walk_state_.Cancel(); }

Task<errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>>
RemoteOperations::GnmiCapabilities(Context ctx) {
  auto asking = o_.sources->Gnmi()->Capabilities(std::move(ctx));
  auto result = co_await std::move(asking);
  co_return result;
}

Task<errors::Result<std::vector<gnmilib::Response>>> RemoteOperations::GnmiSubscribeOnce(
    Context ctx, std::string path, std::string encoding) {
  auto subscribing =
      o_.sources->Gnmi()->SubscribeOnce(std::move(ctx), std::move(path), std::move(encoding));
  auto result = co_await std::move(subscribing);
  co_return result;
}

void RemoteOperations::PollLegacyMetadata() {
  // Without a metadata poller, nothing is polled.
  if (o_.metadata) o_.metadata->PollNow();
}

}  // namespace zendor::device
