/*
 * Turns requests for the API's paths into Responses. Each handler decodes the body, calls Zendor
 * or the connection test, and renders the result as JSON or text with a status. Inspect and
 * reports bodies go through JsonFields, so unknown members are logged and the first type error
 * becomes a 400.
 */
#include "socket/handlers.h"

#include <nlohmann/json.hpp>

#include "lib/kit/runtime/task.h"
#include "socket/json_fields.h"
#include "socket/test_connection.h"

namespace zendor::socket {

namespace errors = kit::errors;
using kit::runtime::Task;

namespace {

// With replace, dump writes U+FFFD for invalid UTF-8 in strings instead of throwing, so a bad byte
// cannot turn an answer into an exception.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

Response Body(int status, std::string body) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

errors::Result<config::InspectRequest> DecodeInspectRequest(const std::string& body) {
  config::InspectRequest request;
  JsonFields fields(body);
  fields.Bool("system_only", request.SystemOnly);
  // Value marks devices as asked even when it is absent or null, so WarnNotRead never flags it. A
  // non-array records the error and skips the loop.
  if (const nlohmann::json* devices = fields.Value("devices")) {
    if (!devices->is_array()) {
      fields.Fail("devices", *devices, "[]InspectableDevice");
    } else {
      for (const nlohmann::json& entry : *devices) {
        config::InspectableDevice device;
        // A null entry decodes as a default device. Any other non-object records the error on the
        // outer reader and stops the loop; the final Err check returns that error.
        if (!entry.is_object() && !entry.is_null()) {
          fields.Fail("devices", entry, "InspectableDevice");
          break;
        }
        JsonFields one(entry.is_null() ? nlohmann::json::object() : entry);
        one.Text("device", device.Device);
        one.Bool("fetch_metrics", device.FetchMetrics);
        // An entry's own error returns at once, before its unread members are logged or the device
        // is added.
        if (auto err = one.Err()) return tl::unexpected(err);
        one.WarnNotRead("inspect devices entry");
        request.Devices.push_back(std::move(device));
      }
    }
  }
  if (auto err = fields.Err()) return tl::unexpected(err);
  fields.WarnNotRead("inspect");
  return request;
}

}  // namespace

Task<Response> Control(Request request, Zendor& zendor) {
  // In our own words: the JSON library's text names its exception class.
  if (request.body.empty()) {
    // This is checked before accept, which also rejects empty text, so an empty body gets its own
    // message.
    co_return TextError(500, "control request has no body: a JSON object is expected");
  }
  if (!nlohmann::json::accept(request.body)) {
    co_return TextError(500, "invalid JSON in control request");
  }
  // The command is the path after kControlPath. substr throws std::out_of_range if the path is
  // shorter than that prefix, so only paths under it may be routed here.
  auto run = zendor.Control(request.ctx, request.path.substr(kControlPath.size()),
                            std::move(request.body));
  errors::Error err = co_await std::move(run);
  if (err) co_return TextError(500, err.Message());
  co_return Response{};
}

Task<Response> Inspect(Request request, const Zendor& zendor) {
  auto decoded = DecodeInspectRequest(request.body);
  if (!decoded) {
    nlohmann::ordered_json error;
    error["error"] = decoded.error().Message();
    co_return Body(400, error.dump(-1, ' ', false, kReplace));
  }
  auto inspect = zendor.Inspect(std::move(*decoded));
  nlohmann::ordered_json document = co_await std::move(inspect);
  co_return Body(200, document.dump(2, ' ', false, kReplace));
}

Response Reports(const Request& request, const Zendor& zendor) {
  std::string sysoid;
  JsonFields fields(request.body);
  fields.Text("sysoid", sysoid);
  if (auto err = fields.Err()) return TextError(400, err.Message());
  fields.WarnNotRead("reports");
  auto reports = zendor.ReportsForOid(sysoid);
  if (!reports) return TextError(400, reports.error().Message());
  nlohmann::ordered_json body;
  // An empty list is written as null, giving {"reports":null} rather than {"reports":[]}.
  body["reports"] = reports->empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(*reports);
  return Body(200, body.dump(-1, ' ', false, kReplace));
}

Response Metrics(const Request& request, const kit::metrics::HttpHandler& handler) {
  std::vector<kit::metrics::HttpHeader> headers;
  for (const auto& [name, value] : request.headers) headers.push_back({name, value});
  kit::metrics::HttpResponse answer = handler(headers);
  Response response = Body(answer.status, std::move(answer.body));
  for (auto& header : answer.headers) response.headers.emplace_back(header.name, header.value);
  return response;
}

Task<Response> TestConnection(Request request, kit::runtime::BlockingPool& lookups,
                              const kit::runtime::Clock& clock) {
  auto decoded = DecodeTestConnectionRequest(request.body);
  // A body that cannot be decoded still gets the test's JSON shape, with success false and the
  // decoder's message.
  if (!decoded) co_return Body(400, TestConnectionResponseJson(false, decoded.error().Message()));
  auto test = TestConnectionCoreLogic(lookups, request.ctx, std::move(*decoded), clock);
  TestConnectionResult result = co_await std::move(test);
  co_return Body(result.code, TestConnectionResponseJson(result.success, result.message));
}

}  // namespace zendor::socket
