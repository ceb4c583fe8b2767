/*
 * Assembles a JSON value from builder calls using a stack of open containers. Put stores a value
 * in the innermost open frame, under the current key for an object or appended for an array, and
 * becomes the whole result when no frame is open. End closes a frame and puts it into its parent.
 */
#include "gnmi/inspect.h"

#include "lib/kit/base64/base64.h"

namespace zendor::gnmi {

void InspectBuilder::Bytes(std::string_view value) { Put(kit::base64::Encode(value)); }

void InspectBuilder::BigInt(std::string_view decimal) {
  Put(nlohmann::ordered_json::parse(decimal));
}

void InspectBuilder::BeginList() { frames_.push_back({nlohmann::ordered_json::array(), key_}); }

void InspectBuilder::BeginDict() { frames_.push_back({nlohmann::ordered_json::object(), key_}); }

void InspectBuilder::BeginStruct(std::string_view) {
  frames_.push_back({nlohmann::ordered_json::object(), key_, true});
}

void InspectBuilder::Put(nlohmann::ordered_json value) {
  if (frames_.empty()) {
    result_ = std::move(value);
    return;
  }
  nlohmann::ordered_json& parent = frames_.back().value;
  if (parent.is_array()) {
    parent.push_back(std::move(value));
  } else {
    parent[key_] = std::move(value);
  }
}

void InspectBuilder::End() {
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  // Keys set inside the container overwrote key_, so the key it was opened under is restored
  // before it goes into its parent.
  key_ = frame.key;
  Put(frame.drop ? nlohmann::ordered_json(nullptr) : std::move(frame.value));
}

}  // namespace zendor::gnmi
