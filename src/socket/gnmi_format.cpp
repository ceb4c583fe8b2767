/*
 * Renders gNMI subscribe and capability responses as text in several forms: protobuf JSON,
 * single-line protobuf text, base64 of the binary encoding, and three JSON or line layouts built
 * with nlohmann ordered_json. PathText, ElemNames and ValueJson turn paths and typed values into
 * strings and JSON that JsonForm, FlatForm and EventForm arrange differently.
 * FormatSubscribeResponse chooses the form by name. It and FormatCapabilities turn nlohmann
 * exceptions into errors. GnmiEncodingName and GnmiFormatName map numeric settings to names.
 */
#include "socket/gnmi_format.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "gnmi/gnmi.pb.h"
#include "lib/kit/base64/base64.h"
#include "lib/kit/gotext/time.h"
#include "socket/text_codec.h"

namespace zendor::socket {
namespace {

namespace errors = kit::errors;
using Json = nlohmann::ordered_json;

// Goes through protobuf's JSON string and parses it again. A parse exception here reaches the try
// blocks of the public formatters.
errors::Result<Json> ProtoJson(const google::protobuf::Message& message) {
  std::string text;
  auto status = google::protobuf::util::MessageToJsonString(message, &text);
  if (!status.ok()) return tl::unexpected(errors::New(status.ToString()));
  return Json::parse(text);
}

// Writes "origin:" and then the elements joined by "/". Keys are copied into a std::map so they
// print sorted by name, for example "oc:interfaces/interface[name=eth0]". The prefix target is not
// included.
std::string PathText(const ::gnmi::Path& path) {
  std::string text;
  if (!path.origin().empty()) text += path.origin() + ":";
  for (int i = 0; i < path.elem_size(); ++i) {
    const auto& elem = path.elem(i);
    if (i > 0) text += "/";
    text += elem.name();
    const std::map<std::string, std::string> keys(elem.key().begin(), elem.key().end());
    for (const auto& [name, value] : keys) text += "[" + name + "=" + value + "]";
  }
  return text;
}

// Drops the origin and all keys, so "interfaces/interface[name=eth0]" becomes
// "interfaces/interface".
std::string ElemNames(const ::gnmi::Path& path) {
  std::string text;
  for (int i = 0; i < path.elem_size(); ++i) {
    if (i > 0) text += "/";
    text += path.elem(i).name();
  }
  return text;
}

// Scalars map straight to JSON, and bytes become base64 strings. JSON texts are parsed, leaf lists
// recurse, and decimal and any values go through protobuf JSON.
errors::Result<Json> ValueJson(const ::gnmi::TypedValue& value) {
  using V = ::gnmi::TypedValue;
  switch (value.value_case()) {
    case V::kStringVal:
      return Json(value.string_val());
    case V::kAsciiVal:
      return Json(value.ascii_val());
    case V::kIntVal:
      return Json(value.int_val());
    case V::kUintVal:
      return Json(value.uint_val());
    case V::kBoolVal:
      return Json(value.bool_val());
    case V::kFloatVal:
      return Json(value.float_val());
    case V::kDoubleVal:
      return Json(value.double_val());
    case V::kBytesVal:
      return Json(kit::base64::Encode(value.bytes_val()));
    case V::kProtoBytes:
      return Json(kit::base64::Encode(value.proto_bytes()));
    case V::kJsonVal:
    case V::kJsonIetfVal: {
      const std::string& text =
          value.value_case() == V::kJsonVal ? value.json_val() : value.json_ietf_val();
      // Parsing without exceptions turns bad text into an error result instead of a throw.
      Json parsed = Json::parse(text, nullptr, false);
      if (parsed.is_discarded())
        return tl::unexpected(errors::Errorf("invalid JSON value {}", text));
      return parsed;
    }
    case V::kLeaflistVal: {
      Json list = Json::array();
      for (const auto& element : value.leaflist_val().element()) {
        auto item = ValueJson(element);
        // The first element that fails aborts the whole list with its error.
        if (!item) return item;
        list.push_back(std::move(*item));
      }
      return list;
    }
    case V::kDecimalVal:
      return ProtoJson(value.decimal_val());
    case V::kAnyVal:
      return ProtoJson(value.any_val());
    case V::VALUE_NOT_SET:
      break;
  }
  // A value with nothing set falls out of the switch and becomes JSON null.
  return Json();
}

errors::Result<Json> Extensions(
    const google::protobuf::RepeatedPtrField<::gnmi_ext::Extension>& all) {
  Json list = Json::array();
  for (const auto& extension : all) {
    auto item = ProtoJson(extension);
    if (!item) return item;
    list.push_back(std::move(*item));
  }
  return list;
}

// Reads nanos as nanoseconds since the Unix epoch and prints UTC RFC 3339 with fractional seconds.
std::string Rfc3339(std::int64_t nanos) {
  using namespace std::chrono;
  return kit::gotext::FormatRFC3339Nano(
      kit::gotext::InUTC(sys_time<nanoseconds>(nanoseconds(nanos))));
}

std::string Dump(const Json& json) {
  // Gives compact output without ASCII escaping. Invalid UTF-8 is replaced instead of throwing.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A sync response becomes {"sync-response":true}, and any other non-update response becomes an
// empty string. Fields that are empty or zero are left out.
errors::Result<std::string> JsonForm(const ::gnmi::SubscribeResponse& response) {
  if (response.response_case() == ::gnmi::SubscribeResponse::kSyncResponse) {
    return Dump(Json{{"sync-response", true}});
  }
  if (response.response_case() != ::gnmi::SubscribeResponse::kUpdate) return std::string();
  const auto& notification = response.update();
  Json out = Json::object();
  // A zero timestamp leaves out both "timestamp" and "time".
  if (notification.timestamp() != 0) {
    out["timestamp"] = notification.timestamp();
    out["time"] = Rfc3339(notification.timestamp());
  }
  if (std::string prefix = PathText(notification.prefix()); !prefix.empty()) out["prefix"] = prefix;
  if (!notification.prefix().target().empty()) out["target"] = notification.prefix().target();
  Json updates = Json::array();
  for (const auto& update : notification.update()) {
    auto value = ValueJson(update.val());
    if (!value) return tl::unexpected(value.error());
    Json item = Json::object();
    if (std::string path = PathText(update.path()); !path.empty()) item["Path"] = path;
    // The values key uses element names only. For the path interfaces/interface[name=eth0]/state,
    // "Path" keeps the keys while the key is "interfaces/interface/state".
    item["values"] = Json{{ElemNames(update.path()), std::move(*value)}};
    updates.push_back(std::move(item));
  }
  if (!updates.empty()) out["updates"] = std::move(updates);
  Json deletes = Json::array();
  for (const auto& path : notification.delete_()) deletes.push_back(PathText(path));
  if (!deletes.empty()) out["deletes"] = std::move(deletes);
  if (response.extension_size() > 0) {
    auto extensions = Extensions(response.extension());
    if (!extensions) return tl::unexpected(extensions.error());
    out["extensions"] = std::move(*extensions);
  }
  return Dump(out);
}

// Leaves out the separator when either side is empty, so the result never starts or ends with "/".
std::string JoinPaths(const std::string& prefix, const std::string& path) {
  if (prefix.empty()) return path;
  if (path.empty()) return prefix;
  return prefix + "/" + path;
}

// Leaves of value under path: objects and arrays open into their members.
void Leaves(const std::string& path, const Json& value, std::map<std::string, std::string>& out) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) Leaves(JoinPaths(path, key), member, out);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Array items add "[i]" with no "/", so path "a" with [x,y] gives "a[0]" and "a[1]".
      Leaves(path + "[" + std::to_string(i) + "]", value[i], out);
    }
  } else if (value.is_string()) {
    // Strings are stored without JSON quotes. Other scalars are dumped, so 5 gives "5" and null
    // gives "null".
    out[path] = value.get<std::string>();
  } else {
    out[path] = Dump(value);
  }
}

// Gives one "path: value" line per leaf, sorted by path because leaves is a std::map. When two
// updates reach the same path, the later value wins. For example, prefix "a" with update path "b"
// and value {"c":1} gives "a/b/c: 1". Non-update responses, sync included, give an empty string.
errors::Result<std::string> FlatForm(const ::gnmi::SubscribeResponse& response) {
  if (response.response_case() != ::gnmi::SubscribeResponse::kUpdate) return std::string();
  const auto& notification = response.update();
  const std::string prefix = PathText(notification.prefix());
  std::map<std::string, std::string> leaves;
  for (const auto& update : notification.update()) {
    auto value = ValueJson(update.val());
    if (!value) return tl::unexpected(value.error());
    Leaves(JoinPaths(prefix, PathText(update.path())), *value, leaves);
  }
  std::string text;
  for (const auto& [path, value] : leaves) text += path + ": " + value + "\n";
  return text;
}

// Path keys become tags named "<element>_<key>", in key order.
void Tags(const ::gnmi::Path& path, Json& tags) {
  // A later key that makes the same tag name overwrites the earlier value.
  for (const auto& elem : path.elem()) {
    const std::map<std::string, std::string> keys(elem.key().begin(), elem.key().end());
    for (const auto& [key, value] : keys) tags[elem.name() + "_" + key] = value;
  }
}

// Builds one event named "default" whose timestamp is always written, even when zero. Values are
// keyed by "/" plus the element names of the prefix and the update path. Deletes keep the full
// prefix text with origin and keys.
errors::Result<std::string> EventForm(const ::gnmi::SubscribeResponse& response) {
  if (response.response_case() != ::gnmi::SubscribeResponse::kUpdate) return std::string();
  const auto& notification = response.update();
  const std::string prefix = PathText(notification.prefix());
  Json event = Json::object();
  event["name"] = "default";
  event["timestamp"] = notification.timestamp();
  Json tags = Json::object();
  Tags(notification.prefix(), tags);
  if (!notification.prefix().target().empty()) tags["target"] = notification.prefix().target();
  Json values = Json::object();
  for (const auto& update : notification.update()) {
    // One tags object collects the keys of every update, so tags from one update apply to the
    // whole event.
    Tags(update.path(), tags);
    auto value = ValueJson(update.val());
    if (!value) return tl::unexpected(value.error());
    values["/" + JoinPaths(ElemNames(notification.prefix()), ElemNames(update.path()))] =
        std::move(*value);
  }
  Json deletes = Json::array();
  for (const auto& path : notification.delete_())
    deletes.push_back(JoinPaths(prefix, PathText(path)));
  event["tags"] = std::move(tags);
  event["values"] = std::move(values);
  if (!deletes.empty()) event["deletes"] = std::move(deletes);
  // The event is wrapped in a one-element array.
  return Dump(Json::array({std::move(event)}));
}

// Prints the message on one line. The printer's success flag is not checked.
template <class Message>
std::string SingleLineText(const Message& message) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string text;
  printer.PrintToString(message, &text);
  return text;
}

}  // namespace

std::string ProtoText(const ::gnmi::SubscribeResponse& response) {
  return SingleLineText(response);
}
std::string ProtoText(const ::gnmi::CapabilityResponse& response) {
  return SingleLineText(response);
}

// Empty names, organizations, versions and lists are left out. Encodings are written by enum name,
// not by number.
errors::Result<std::string> FormatCapabilities(const ::gnmi::CapabilityResponse& response) {
  try {
    Json out = Json::object();
    if (!response.gnmi_version().empty()) out["version"] = response.gnmi_version();
    Json models = Json::array();
    for (const auto& model : response.supported_models()) {
      Json item = Json::object();
      if (!model.name().empty()) item["name"] = model.name();
      if (!model.organization().empty()) item["organization"] = model.organization();
      if (!model.version().empty()) item["version"] = model.version();
      models.push_back(std::move(item));
    }
    if (!models.empty()) out["supported-models"] = std::move(models);
    Json encodings = Json::array();
    for (int encoding : response.supported_encodings()) {
      encodings.push_back(::gnmi::Encoding_Name(static_cast<::gnmi::Encoding>(encoding)));
    }
    if (!encodings.empty()) out["encodings"] = std::move(encodings);
    if (response.extension_size() > 0) {
      auto extensions = Extensions(response.extension());
      if (!extensions) return tl::unexpected(extensions.error());
      out["extensions"] = std::move(*extensions);
    }
    return Dump(out);
  } catch (const nlohmann::json::exception& err) {
    return tl::unexpected(errors::New(err.what()));
  }
}

// "protojson", "prototext", "proto", "flat" and "event" are recognized, and any other name, "json"
// included, falls through to JsonForm.
errors::Result<std::string> FormatSubscribeResponse(const ::gnmi::SubscribeResponse& response,
                                                    std::string_view format) {
  try {
    if (format == "protojson") {
      std::string text;
      auto status = google::protobuf::util::MessageToJsonString(response, &text);
      if (!status.ok()) return tl::unexpected(errors::New(status.ToString()));
      return text;
    }
    if (format == "prototext") return SingleLineText(response);
    // Serializes to protobuf binary and base64-encodes it so the result stays printable text.
    if (format == "proto") return kit::base64::Encode(response.SerializeAsString());
    if (format == "flat") return FlatForm(response);
    if (format == "event") return EventForm(response);
    return JsonForm(response);
  } catch (const nlohmann::json::exception& err) {
    return tl::unexpected(errors::New(err.what()));
  }
}

// 1, 2, 4 and 5 have names. Any other number, 0 and 3 included, gives "PROTO".
std::string GnmiEncodingName(int encoding) {
  switch (encoding) {
    case 1:
      return "JSON";
    case 2:
      return "BYTES";
    case 4:
      return "ASCII";
    case 5:
      return "JSON_IETF";
    default:
      return "PROTO";
  }
}

// Numbers 2 to 6 name the forms that FormatSubscribeResponse recognizes. Any other number gives
// "json", which that function handles through its default branch.
std::string GnmiFormatName(int format) {
  switch (format) {
    case 2:
      return "protojson";
    case 3:
      return "prototext";
    case 4:
      return "event";
    case 5:
      return "proto";
    case 6:
      return "flat";
    default:
      return "json";
  }
}

}  // namespace zendor::socket
