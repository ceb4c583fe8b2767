#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/device.h"
#include "config/device_identity.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/task.h"
#include "zendor/command.h"
#include "zendor/control_device.h"
#include "zendor/zendor.h"

namespace zendor::zendor {

namespace {

using kit::errors::Error;
using kit::errors::Errorf;
using kit::runtime::Context;
using kit::runtime::Task;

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

}  // namespace

Task<Error> Zendor::Control(Context ctx, std::string path, std::string body) {
  if (path != "device" && path != "report") co_return Errorf("invalid control message: {}", path);
  kit::errors::Result<nlohmann::json> parsed = ParseBody(body);
  if (!parsed) co_return parsed.error();
  const nlohmann::json& request = *parsed;
  std::string action, device;
  if (Error err = ReadText(request, "Action", action)) co_return err;
  if (Error err = ReadText(request, "Device", device)) co_return err;

  if (path == "report") {
    std::string report;
    if (Error err = ReadText(request, "Report", report)) co_return err;
    if (action != "enable" && action != "disable") {
      co_return Errorf("unsupported request: {{{} {} {}}}", action, device, report);
    }
    auto queued = Queue(ctx, ReportCommand{device, report, action == "enable"});
    co_await std::move(queued);
    co_return Error();
  }

  if (action == "delete") {
    DeleteDevice(device);
    co_return Error();
  }
  if (action != "create" && action != "update") {
    co_return Errorf("unsupported request: {{{} {}}}", action, device);
  }
  const nlohmann::json* config = Member(request, "Config");
  if (config == nullptr || config->is_null()) {
    co_return Errorf("control request {} has no Config", action);
  }
  kit::errors::Result<std::shared_ptr<config::Device>> dev = ReadDevice(*config);
  if (!dev) co_return dev.error();
  if (Error err = config::CheckDeviceIdentity((*dev)->Name, (*dev)->Host)) {
    co_return Errorf("control request {}: {}", action, err);
  }
  if (action == "create") {
    // Answered once the device runs: a device that cannot start (no
    // descriptor left, say) is refused, not kept.
    const std::string name = (*dev)->Name;
    const kit::runtime::Channel<Error> outcome(1);
    auto queued = Queue(ctx, AddDeviceCommand{std::move(*dev), true, true, outcome});
    co_await std::move(queued);
    auto receive = outcome.Receive(ctx);
    std::optional<Error> started = co_await std::move(receive);
    if (!started) co_return ctx.Err();
    if (*started) co_return Errorf("control request create: device {} not started: {}", name, *started);
  } else {
    auto queued = Queue(ctx, UpdateDeviceCommand{device, std::move(*dev)});
    co_await std::move(queued);
  }
  co_return Error();
}

}  // namespace zendor::zendor
