/*
 * Turns a device's interface data into a PUT request on the upload queue, with a handler attached
 * that reads the backend's answer. The upload task sends the request later and calls that handler
 * with the URL, status and body. The coroutine itself finishes as soon as the queue has taken the
 * request.
 */
#include "legacymetadata/api/send_interface_data.h"

#include <nlohmann/json.hpp>

#include "lib/kit/runtime/task.h"

namespace zendor::legacymetadata::api {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

struct UploadIntRep {
  long long added = 0;
  long long removed = 0;
};

// Parsing without exceptions leaves bad JSON as a discarded value. Absent or null counts stay 0,
// and a count of another type throws inside get, which becomes the "upload answer:" error.
errors::Result<UploadIntRep> DecodeUploadAnswer(const std::string& body) {
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return tl::unexpected(errors::New("invalid JSON in upload answer"));
  if (!parsed.is_object()) return tl::unexpected(errors::New("upload answer is not an object"));
  UploadIntRep rep;
  try {
    if (parsed.contains("added") && !parsed["added"].is_null()) rep.added = parsed["added"].get<long long>();
    if (parsed.contains("removed") && !parsed["removed"].is_null()) rep.removed = parsed["removed"].get<long long>();
  } catch (const nlohmann::json::exception& e) {
    return tl::unexpected(errors::Errorf("upload answer: {}", e.what()));
  }
  return rep;
}

}  // namespace

runtime::Task<errors::Error> SendInterfaceData(
    runtime::Context ctx, std::string dev_type, DeviceData data, APIQueue queue,
    std::shared_ptr<group_populator::GroupPopulator> populator, zendorlog::Logger log,
    std::string log_prefix) {
  errors::Result<std::string> body = MarshalDeviceData(data);
  if (!body) co_return body.error();
  auto request = std::make_shared<APIRequest>();
  request->Type = "snmp";
  request->Method = "PUT";
  request->JSONData = std::move(*body);
  // The lambda owns copies of everything it uses, because it runs on the upload task after this
  // coroutine has returned. sent is the record count at queueing time.
  request->ResponseHandler = [dev_type, sent = data.InterfaceData.size(),
                              populator = std::move(populator), log = std::move(log),
                              log_prefix = std::move(log_prefix)](
                                 const std::string& url, long, const std::string& answer) {
    // The body decides, whatever the status.
    errors::Result<UploadIntRep> rep = DecodeUploadAnswer(answer);
    if (!rep) {
      log.Errorf(log_prefix, "{}| {}: Error unmarshalling response: {}; response: '{}'", url,
                 dev_type, rep.error(), answer);
      return;
    }
    // Only a non-zero change count asks for repopulation, so an upload that changes nothing leaves
    // the groups alone.
    if (rep->added != 0 || rep->removed != 0) populator->NeedsPopulating();
    log.Infof(log_prefix, "{}| {}: Uploaded Info. Count: Sent {}, Added {}, Removed {}", url,
              dev_type, sent, rep->added, rep->removed);
  };
  auto send = queue.Send(std::move(ctx), std::move(request));
  co_return co_await std::move(send);
}

}  // namespace zendor::legacymetadata::api
