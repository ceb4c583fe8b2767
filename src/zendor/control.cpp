/*
 * Carries a control request from its path and JSON body to the device registry. The path must be
 * "device" or "report"; ParseBody bounds and parses the body, ReadMembers reads the members the
 * action needs into a Request, and ReadRequest warns of members left unread. Control then deletes
 * the device directly or queues an AddDeviceCommand, UpdateDeviceCommand or ReportCommand. Update,
 * enable and disable first need HasDevice to find the device, and create waits on a one-slot
 * channel for the device's start result.
 */
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/device.h"
#include "config/device_identity.h"
#include "config/main/load_warnings.h"
#include "config/text/nearest_key.h"
#include "lib/kit/gotext/quote.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"
#include "zendor/command.h"
#include "zendor/control_device.h"
#include "zendor/json_block.h"
#include "zendor/zendor.h"

namespace zendor::zendor {

namespace {

using kit::errors::Error;
using kit::errors::Errorf;
using kit::runtime::Context;
using kit::runtime::Task;

// The size is checked before parsing, so a body over kMaxControlBody is refused without being
// parsed. Passing false turns off exceptions, so malformed JSON comes back as a discarded value;
// valid JSON that is not an object, such as [] or 3, is refused next.
kit::errors::Result<nlohmann::json> ParseBody(const std::string& body) {
  if (body.size() > Zendor::kMaxControlBody) {
    return tl::unexpected(Errorf("control request body of {} bytes exceeds {} bytes", body.size(),
                                 Zendor::kMaxControlBody));
  }
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded())
    return tl::unexpected(kit::errors::New("invalid JSON in control request"));
  if (!value.is_object())
    return tl::unexpected(kit::errors::New("control request must be a JSON object"));
  return value;
}

struct Request {
  std::string action;
  std::string device;
  std::string report;
  // Set for a create or an update.
  std::shared_ptr<config::Device> config;
};

// Action and Device are read on both paths. A report request then needs Report and an action of
// enable or disable, a delete needs nothing more, and create or update need a Config that reads as
// a device. The doubled braces print literal ones, so action toggle on device r1 for report x
// gives "unsupported request: {toggle r1 x}".
Error ReadMembers(const std::string& path, const nlohmann::json& request, Request& out) {
  if (Error err = ReadText(request, "Action", out.action)) return err;
  if (Error err = ReadText(request, "Device", out.device)) return err;
  if (path == "report") {
    if (Error err = ReadText(request, "Report", out.report)) return err;
    if (out.action != "enable" && out.action != "disable") {
      return Errorf("unsupported request: {{{} {} {}}}", out.action, out.device, out.report);
    }
    return {};
  }
  if (out.action == "delete") return {};
  if (out.action != "create" && out.action != "update") {
    return Errorf("unsupported request: {{{} {}}}", out.action, out.device);
  }
  // Config is found through Member rather than a Block reader, so it is noted to the trace here by
  // hand.
  MemberTrace::Note(request, "Config");
  const nlohmann::json* config = Member(request, "Config");
  if (config == nullptr || config->is_null()) {
    return Errorf("control request {} has no Config", out.action);
  }
  kit::errors::Result<std::shared_ptr<config::Device>> dev = ReadDevice(*config);
  if (!dev) return dev.error();
  if (Error err = config::CheckDeviceIdentity((*dev)->Name, (*dev)->Host)) {
    return Errorf("control request {}: {}", out.action, err);
  }
  // gRPC would end the process at the device's first gNMI call.
  if (const auto& gnmi = (*dev)->Config.Gnmi) {
    if (Error err = config::CheckCredentials(*gnmi)) {
      return Errorf("control request {}: device {}: {}", out.action,
                    kit::gotext::Quote((*dev)->Name), err);
    }
  }
  // Where warnings about the override place it.
  (*dev)->Override.Places.Origin = "control request " + out.action;
  out.config = std::move(*dev);
  return {};
}

// A member the collector does not read is warned of, as an unknown key of a
// document is: a misspelt or miscased name would otherwise be lost silently.
kit::errors::Result<Request> ReadRequest(const std::string& path, const nlohmann::json& request) {
  Request out;
  MemberTrace trace;
  // The trace is created before the members are read and queried after, so Unknown sees what
  // ReadMembers read; a failed read returns before any warning is logged.
  if (Error err = ReadMembers(path, request, out)) return tl::unexpected(err);
  for (const UnknownMember& unknown : trace.Unknown(request)) {
    logger::Warn(fmt::format("control request {} {}: member '{}' is not read{}", path, out.action,
                             unknown.path, config::DidYouMean(unknown.suggestion)),
                 "member", unknown.path);
  }
  return out;
}

// The commands of update, enable and disable would find no device and say
// nothing.
Error NotRegistered(const Request& request) {
  return Errorf("control request {}: no device {} is registered (create adds one)",
                request.action, request.device);
}

}  // namespace

Task<Error> Zendor::Control(Context ctx, std::string path, std::string body) {
  if (path != "device" && path != "report") co_return Errorf("invalid control message: {}", path);
  kit::errors::Result<nlohmann::json> parsed = ParseBody(body);
  if (!parsed) co_return parsed.error();
  kit::errors::Result<Request> request = ReadRequest(path, *parsed);
  if (!request) co_return request.error();
  if (path == "report") {
    if (!HasDevice(request->device)) co_return NotRegistered(*request);
    auto queued =
        Queue(ctx, ReportCommand{request->device, request->report, request->action == "enable"});
    // Success here only says the command was queued: Control returns once Queue completes, not
    // once the report has changed.
    co_await std::move(queued);
    co_return Error();
  }
  // Delete does not consult HasDevice, so deleting a name that is not registered is still answered
  // without error.
  if (request->action == "delete") {
    DeleteDevice(request->device);
    co_return Error();
  }
  const config::Device& dev = *request->config;
  // Runs for create and update alike, before either is queued.
  config::WarnUnknownGroup(dev.Name, dev.Group, fmt::format("Config.Group of control request {}",
                                                            request->action),
                           parts_.settings.Shared);
  if (request->action == "create") {
    // Answered once the device runs: a device that cannot start (no
    // descriptor left, say) is refused, not kept.
    const std::string name = request->config->Name;
    // A non-empty DocumentOf means a devices document defines this name; the created device is
    // still queued, with an empty document, and the warning records that it replaces the other
    // one.
    if (const std::string document = DocumentOf(name); !document.empty()) {
      logger::Warn(fmt::format("control request create: device {} replaces the one that devices "
                               "document {} defines",
                               name, document),
                   "device", name, "document", document);
    }
    // One slot, enough for the single outcome the build puts.
    const kit::runtime::Channel<Error> outcome(1);
    auto queued = Queue(
        ctx, AddDeviceCommand{std::move(request->config), DeviceOrigin::Created, outcome, {}});
    co_await std::move(queued);
    auto receive = outcome.Receive(ctx);
    std::optional<Error> started = co_await std::move(receive);
    // An empty receive is answered with the context's error; a set Error means the build failed,
    // and an empty one means the device runs.
    if (!started) co_return ctx.Err();
    if (*started) co_return Errorf("control request create: device {} not started: {}", name, *started);
  } else {
    // Like a report, an update must find its device first, and its success means queued, not
    // applied.
    if (!HasDevice(request->device)) co_return NotRegistered(*request);
    auto queued = Queue(ctx, UpdateDeviceCommand{request->device, std::move(request->config)});
    co_await std::move(queued);
  }
  co_return Error();
}

}  // namespace zendor::zendor
