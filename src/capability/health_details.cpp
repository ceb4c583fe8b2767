/*
 * Converts the checks' detail map to a protobuf Struct by dumping it to JSON text and parsing that
 * text back. A failure at either step gives the same "value is not json marshallable" error with
 * the library's message appended.
 */
#include "capability/health_details.h"

#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

namespace zendor::capability {

namespace errors = kit::errors;

errors::Result<google::protobuf::Struct> ParseHealthDetails(
    const std::map<std::string, nlohmann::json>& details) {
  std::string text;
  try {
    text = nlohmann::json(details).dump();
  } catch (const nlohmann::json::exception& e) {
    return tl::unexpected(errors::Errorf("value is not json marshallable: {}", e.what()));
  }
  google::protobuf::Struct out;
  const auto status = google::protobuf::util::JsonStringToMessage(text, &out);
  if (!status.ok()) {
    return tl::unexpected(
        errors::Errorf("value is not json marshallable: {}", std::string(status.message())));
  }
  return out;
}

}  // namespace zendor::capability
