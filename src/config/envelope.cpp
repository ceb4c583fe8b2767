#include "config/envelope.h"

#include <algorithm>
#include <array>
#include <utility>

#include "config/device_identity.h"
#include "config/yaml/place.h"
#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_keys.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

errors::Result<ProfileBody> DecodeProfileBody(const YamlNode& node) {
  // A body may repeat the envelope's keys; they are read from the envelope.
  KeyTrace::Note(node, {"version", "metadata"});
  ProfileBody body;
  auto err = DecodeRecord(
      node, "profile",
      {{"replaces", [&](const YamlNode& v) { return Assign(DecodeText(v), body.Replaces); }},
       {"match",
        [&](const YamlNode& v) -> errors::Error {
          auto match = DecodeMatch(v);
          if (!match) return match.error();
          body.Match = std::make_shared<const Match>(std::move(*match));
          return {};
        }},
       {"reports", [&](const YamlNode& v) { return Assign(DecodeTexts(v), body.Reports); }},
       {"include", [&](const YamlNode& v) { return Assign(DecodeTexts(v), body.Include); }},
       {"sources", [&](const YamlNode& v) { return Assign(DecodeTexts(v), body.Sources); }}});
  if (err) return tl::unexpected(err);
  return body;
}

// Decodes a keyed list body into a list that exists from then on.
template <class T, class Decode>
errors::Error DecodeBody(const YamlNode& node, std::string_view key, std::optional<List<T>>& body,
                         Decode decode) {
  body.emplace();
  return DecodeList(node, key, *body, decode);
}

// Gives each item the document's origin.
template <class T>
errors::Result<T> WithOrigin(errors::Result<T> item, const std::string& origin) {
  if (item) item->Origin = origin;
  return item;
}

// The top-level keys of the main file, none of which a document has.
constexpr std::array<std::string_view, 8> kMainFileKeys = {
    "config", "discovery", "export", "socket", "default", "shared", "telemetry",
    "control_endpoint"};

YamlNodePtr FirstMainFileKey(const YamlNode& root) {
  if (!root.IsMapping()) return nullptr;
  for (std::size_t i = 0; i < root.content.size(); i += 2) {
    const YamlNodePtr& key = root.content[i];
    if (std::find(kMainFileKeys.begin(), kMainFileKeys.end(), key->value) != kMainFileKeys.end()) {
      return key;
    }
  }
  return nullptr;
}

template <class T>
T Header(const Any& any) {
  T document;
  document.Version = any.Version;
  document.Metadata = any.Metadata;
  document.Origin = any.Origin;
  return document;
}

}  // namespace

errors::Result<Any> DecodeAny(const YamlNodePtr& root, std::string origin,
                              const ScriptChecker& checker) {
  Any any;
  any.Origin = std::move(origin);
  if (!root) return any;
  const std::string& from = any.Origin;
  auto err = DecodeRecord(
      *root, "document",
      {{"version", [&](const YamlNode& v) { return Assign(DecodeInt(v), any.Version); }},
       {"metadata",
        [&](const YamlNode& v) {
          return DecodeRecord(
              v, "metadata",
              {{"name",
                [&](const YamlNode& n) {
                  any.Metadata.Place = PlaceOf(n);
                  return Assign(DecodeText(n), any.Metadata.Name);
                }},
               {"kind",
                [&](const YamlNode& n) { return Assign(DecodeText(n), any.Metadata.Kind); }}});
        }},
       {"devices",
        [&](const YamlNode& v) {
          return DecodeBody(v, "devices", any.Devices,
                            [&](const YamlNode& n) { return WithOrigin(DecodeDevice(n), from); });
        }},
       {"fields", [&](const YamlNode& v) { return DecodeBody(v, "fields", any.Fields, DecodeField); }},
       {"profile", [&](const YamlNode& v) { return Assign(DecodeProfileBody(v), any.Profile); }},
       {"reports",
        [&](const YamlNode& v) {
          return DecodeBody(v, "reports", any.Reports, [&](const YamlNode& n) {
            return WithOrigin(DecodeReport(n, checker, from), from);
          });
        }},
       {"sources",
        [&](const YamlNode& v) {
          return DecodeBody(v, "sources", any.Sources,
                            [&](const YamlNode& n) { return WithOrigin(DecodeSource(n), from); });
        }},
       {"append", [&](const YamlNode& v) { return Assign(DecodeBool(v), any.Append); }}});
  if (err) return tl::unexpected(err);
  any.MainFileKey = FirstMainFileKey(*root);
  return any;
}

errors::Error Any::Check(std::string_view kind) const {
  const std::array<std::pair<std::string_view, bool>, 5> bodies = {{
      {"devices", Devices.has_value()},
      {"include", Fields.has_value()},
      {"profile", Profile.has_value()},
      {"reports", Reports.has_value()},
      {"sources", Sources.has_value()},
  }};
  for (const auto& [name, present] : bodies) {
    if (name == kind && !present) return errors::Errorf("missing {}", kind);
    if (name != kind && present) return errors::Errorf("{} contains {}", kind, name);
  }
  return {};
}

errors::Result<Document> Any::Validate() const {
  if (Version == 0 && MainFileKey) {
    return tl::unexpected(errors::Errorf(
        "this is a main file, not a configuration document (`{}` at {} is a key of the main "
        "file): give it with -c/--config, and keep the -d directories for documents",
        MainFileKey->value, LineColumn(PlaceOf(*MainFileKey))));
  }
  if (Version == 0) {
    const bool empty = Metadata.Kind.empty() && Metadata.Name.empty() && !Devices && !Fields &&
                       !Profile && !Reports && !Sources;
    return tl::unexpected(errors::New(empty ? "empty document: no keys, only comments or blanks"
                                            : "missing version: the first key is `version: 1`"));
  }
  if (Version != 1) return tl::unexpected(errors::Errorf("unsupported version {}", Version));
  if (Metadata.Kind.empty()) return tl::unexpected(errors::New("missing metadata: kind"));
  if (Metadata.Name.empty()) return tl::unexpected(errors::New("missing metadata: name"));
  if (auto err = Check(Metadata.Kind)) return tl::unexpected(err);
  const std::string& kind = Metadata.Kind;
  if (kind == "devices") {
    for (const auto& device : Devices->Items) {
      if (auto err = CheckDeviceIdentity(device->Name, device->Host)) return tl::unexpected(err);
    }
    auto document = Header<DevicesDocument>(*this);
    document.Devices = *Devices;
    return std::make_shared<const DevicesDocument>(std::move(document));
  }
  if (kind == "profile") {
    auto document = Header<config::Profile>(*this);
    document.Replaces = Profile->Replaces;
    document.Match = Profile->Match;
    document.Reports = Profile->Reports;
    document.Include = Profile->Include;
    document.Sources = Profile->Sources;
    return std::make_shared<const config::Profile>(std::move(document));
  }
  if (kind == "reports") {
    auto document = Header<ReportsDocument>(*this);
    document.Reports = *Reports;
    return std::make_shared<const ReportsDocument>(std::move(document));
  }
  if (kind == "include") {
    auto document = Header<IncludeDocument>(*this);
    document.Fields = *Fields;
    document.Append = Append;
    return std::make_shared<const IncludeDocument>(std::move(document));
  }
  if (kind == "sources") {
    auto document = Header<SourcesDocument>(*this);
    document.Sources = *Sources;
    return std::make_shared<const SourcesDocument>(std::move(document));
  }
  return tl::unexpected(errors::Errorf("unsupported kind '{}'", kind));
}

}  // namespace zendor::config
