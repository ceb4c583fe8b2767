/*
 * Turns the text of one recording into a Recording. FixJSONByLines pulls out the header lines and
 * stitches the pretty-printed objects into one JSON array text. Parsegnmirec parses that text with
 * nlohmann and hands each element to DecodeResponse, which builds a gNMI SubscribeResponse through
 * DecodeTimestamp, DecodePath and DecodeUpdate. Member names are looked up case-insensitively with
 * FindFolded, null members count as absent, and failures carry Go-style unmarshal texts that name
 * the field.
 */
#include "gnmi/gnmirec/parse.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "gnmi/gnmi.pb.h"
#include "gnmi/gnmirec/json_decode.h"
#include "lib/kit/gotext/quote.h"

// Recordings carry the deprecated gNMI fields too.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zendor::gnmi::gnmirec {

namespace errors = kit::errors;

namespace {

// The longest line the scan takes, line end included.
constexpr std::size_t kMaxLine = 64 * 1024;

// Trims bytes that std::isspace accepts from both ends.
std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Result of the line scan; array starts as "[" and FixJSONByLines closes it.
struct Lines {
  std::string subscription_path;
  std::string device;
  std::string array = "[";
};

// Sorts the lines into headers and a JSON array of the recorded objects.
Lines FixJSONByLines(std::string_view contents) {
  Lines out;
  std::string object;
  bool first = true;
  while (!contents.empty()) {
    std::size_t end = contents.find('\n');
    bool has_end = end != std::string_view::npos;
    std::string_view line = contents.substr(0, end);
    // A line over kMaxLine ends the scan without an error. Everything before it is kept, so a
    // 70000-byte line drops the rest of the file.
    if (line.size() + (has_end ? 1 : 0) > kMaxLine) break;
    contents.remove_prefix(has_end ? end + 1 : contents.size());
    // Removes a single trailing carriage return, so CRLF files read like LF ones.
    if (line.ends_with('\r')) line.remove_suffix(1);

    // Comments must start at column 0; an indented '#' line becomes part of an object.
    if (TrimSpace(line).empty() || line.starts_with('#')) continue;
    // Header keys match only at column 0, and when a header repeats, its last occurrence wins.
    if (line.starts_with("subscription-path:")) {
      out.subscription_path = TrimSpace(line.substr(std::string_view("subscription-path:").size()));
      continue;
    }
    if (line.starts_with("device:")) {
      out.device = TrimSpace(line.substr(std::string_view("device:").size()));
      continue;
    }
    // Every other line joins the current object with its newline restored. The object ends at a
    // line whose first byte is '}', so nested braces must be indented. Lines after the last such
    // line are never emitted.
    object.append(line).push_back('\n');
    if (line.starts_with('}')) {
      // Commas go only between objects; a file with no objects gives "[]".
      if (!first) out.array += ",";
      first = false;
      out.array += object;
      object.clear();
    }
  }
  out.array += "]";
  return out;
}

// Uses nlohmann's type_name, so a kind reads "boolean" here where TypeMismatch says "bool".
errors::Error Mismatch(std::string_view field, const Json& value, std::string_view type) {
  return errors::Errorf("json: cannot unmarshal {} into Go struct field {} of type {}",
                        value.type_name(), field, type);
}

// Fills path in place, and null leaves it untouched. The deprecated element list, origin, target
// and elem are read in that order, and the first bad member stops decoding.
errors::Error DecodePath(const Json& json, ::gnmi::Path& path) {
  if (json.is_null()) return {};
  if (!json.is_object()) return Mismatch("path", json, "gnmi.Path");
  if (const Json* element = FindFolded(json, "element"); element && !element->is_null()) {
    if (!element->is_array()) return Mismatch("Path.element", *element, "[]string");
    for (const Json& text : *element) {
      if (!text.is_string()) return Mismatch("Path.element", text, "string");
      path.add_element(text.get<std::string>());
    }
  }
  for (std::string_view key : {"origin", "target"}) {
    const Json* text = FindFolded(json, key);
    if (text == nullptr || text->is_null()) continue;
    if (!text->is_string()) return Mismatch(fmt::format("Path.{}", key), *text, "string");
    if (key == "origin") {
      path.set_origin(text->get<std::string>());
    } else {
      path.set_target(text->get<std::string>());
    }
  }
  const Json* elems = FindFolded(json, "elem");
  if (elems == nullptr || elems->is_null()) return {};
  if (!elems->is_array()) return Mismatch("Path.elem", *elems, "[]*gnmi.PathElem");
  for (const Json& elem : *elems) {
    ::gnmi::PathElem* out = path.add_elem();
    if (elem.is_null()) continue;
    if (!elem.is_object()) return Mismatch("Path.elem", elem, "gnmi.PathElem");
    if (const Json* name = FindFolded(elem, "name"); name && !name->is_null()) {
      if (!name->is_string()) return Mismatch("PathElem.name", *name, "string");
      out->set_name(name->get<std::string>());
    }
    const Json* keys = FindFolded(elem, "key");
    if (keys == nullptr || keys->is_null()) continue;
    if (!keys->is_object()) return Mismatch("PathElem.key", *keys, "map[string]string");
    for (const auto& [key, value] : keys->items()) {
      if (!value.is_string()) return Mismatch("PathElem.key", value, "string");
      (*out->mutable_key())[key] = value.get<std::string>();
    }
  }
  return {};
}

// Takes an unsigned JSON number directly or a decimal string read as uint64. Negative or floating
// numbers fall to the string branch and fail there as a type mismatch. The uint64 is cast into the
// signed proto field.
errors::Result<std::int64_t> DecodeTimestamp(const Json& json) {
  if (json.is_number_unsigned()) return static_cast<std::int64_t>(json.get<std::uint64_t>());
  auto text = DecodeString(json);
  if (!text) return tl::unexpected(errors::Errorf("failed to unmarshal GnmiTimestamp: {}", text.error()));
  auto value = ParseUint64(*text);
  if (!value) {
    return tl::unexpected(errors::Errorf("failed to parse timestamp string {} as uint64: {}",
                                         kit::gotext::Quote(*text), value.error()));
  }
  return static_cast<std::int64_t>(*value);
}

// Appends a new Update to notification before decoding into it; a null entry adds nothing.
errors::Error DecodeUpdate(const Json& json, ::gnmi::Notification& notification) {
  if (json.is_null()) return {};
  if (!json.is_object()) return Mismatch("Notification.update", json, "gnmirec.Update");
  ::gnmi::Update* update = notification.add_update();
  // No null check is needed here because DecodePath accepts null.
  if (const Json* path = FindFolded(json, "path")) {
    if (auto err = DecodePath(*path, *update->mutable_path())) return err;
  }
  if (const Json* duplicates = FindFolded(json, "duplicates"); duplicates && !duplicates->is_null()) {
    auto count = DecodeUint64(*duplicates);
    if (!count || *count > UINT32_MAX) return Mismatch("Update.duplicates", *duplicates, "uint32");
  }
  const Json* val = FindFolded(json, "val");
  if (val == nullptr || val->is_null()) return {};
  auto value = TypedValueFromJSON(*val);
  if (!value) return value.error();
  // A value with no gNMI form, such as an anyVal, leaves val unset instead of failing.
  if (auto typed = OurTypedValToGnmiVal(*value)) *update->mutable_val() = *typed;
  return {};
}

// One recorded element; null when it has no notification.
errors::Result<std::shared_ptr<const ::gnmi::SubscribeResponse>> DecodeResponse(const Json& json) {
  // A null element yields null, which Parsegnmirec reports as having no update.
  if (!json.is_object()) {
    if (json.is_null()) return nullptr;
    return tl::unexpected(Mismatch("", json, "gnmirec.GnmiSubscribeResponseProtoJson"));
  }
  const Json* update = FindFolded(json, "update");
  if (update == nullptr || update->is_null()) return nullptr;
  if (!update->is_object()) return tl::unexpected(Mismatch("update", *update, "gnmirec.Notification"));
  // Fields are decoded in the order timestamp, prefix, update, delete, atomic. The first error
  // returns at once and discards the partly built response.
  auto response = std::make_shared<::gnmi::SubscribeResponse>();
  ::gnmi::Notification& notification = *response->mutable_update();
  if (const Json* timestamp = FindFolded(*update, "timestamp"); timestamp && !timestamp->is_null()) {
    auto value = DecodeTimestamp(*timestamp);
    if (!value) return tl::unexpected(value.error());
    notification.set_timestamp(*value);
  }
  if (const Json* prefix = FindFolded(*update, "prefix"); prefix && !prefix->is_null()) {
    if (auto err = DecodePath(*prefix, *notification.mutable_prefix())) return tl::unexpected(err);
  }
  if (const Json* updates = FindFolded(*update, "update"); updates && !updates->is_null()) {
    if (!updates->is_array()) return tl::unexpected(Mismatch("Notification.update", *updates, "[]*gnmirec.Update"));
    for (const Json& entry : *updates) {
      if (auto err = DecodeUpdate(entry, notification)) return tl::unexpected(err);
    }
  }
  if (const Json* deletes = FindFolded(*update, "delete"); deletes && !deletes->is_null()) {
    if (!deletes->is_array()) return tl::unexpected(Mismatch("Notification.delete", *deletes, "[]*gnmi.Path"));
    for (const Json& path : *deletes) {
      if (auto err = DecodePath(path, *notification.add_delete_())) return tl::unexpected(err);
    }
  }
  if (const Json* atomic = FindFolded(*update, "atomic"); atomic && !atomic->is_null()) {
    auto flag = DecodeBool(*atomic);
    if (!flag) return tl::unexpected(Mismatch("Notification.atomic", *atomic, "bool"));
    notification.set_atomic(*flag);
  }
  return response;
}

}  // namespace

// The headers come from the line scan before any JSON is parsed, so an empty subscription path
// fails even when the objects are also malformed.
errors::Result<Recording> Parsegnmirec(std::string_view contents, std::string_view default_device) {
  Lines lines = FixJSONByLines(contents);
  Recording recording{lines.subscription_path,
                      lines.device.empty() ? std::string(default_device) : lines.device, {}};
  if (recording.SubscriptionPath.empty()) {
    return tl::unexpected(errors::Errorf("failed to parse recorded client output: {}",
                                         errors::New("subscription-path is empty")));
  }
  Json array;
  try {
    // Json::parse throws on bad JSON, and its message is wrapped into the returned error.
    array = Json::parse(lines.array);
  } catch (const Json::exception& e) {
    return tl::unexpected(
        errors::Errorf("failed to decode recorded client output: {}", errors::New(e.what())));
  }
  // Every element must carry an update: one null or update-less element fails the whole file. A
  // file with no objects returns empty Subs, which LoadGnmirecs logs and drops.
  for (const Json& element : array) {
    auto response = DecodeResponse(element);
    if (!response) {
      return tl::unexpected(errors::Errorf("failed to decode recorded client output: {}", response.error()));
    }
    if (*response == nullptr) {
      return tl::unexpected(errors::Errorf("recorded client output has no update in subscription path {}",
                                           recording.SubscriptionPath));
    }
    recording.Subs.push_back(std::move(*response));
  }
  return recording;
}

}  // namespace zendor::gnmi::gnmirec
