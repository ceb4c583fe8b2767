#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/device_entry.h"
#include "config/documents.h"
#include "config/field.h"
#include "config/keyed_list.h"
#include "config/report.h"
#include "config/script_checker.h"
#include "config/source.h"
#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// The body of a profile document.
struct ProfileBody {
  std::string Replaces;
  std::shared_ptr<const config::Match> Match;
  std::vector<std::string> Reports;
  std::vector<std::string> Include;
  std::vector<std::string> Sources;
};

// A configuration document as read, before its kind is known. A body is
// absent when its key is missing or null.
struct Any {
  int64_t Version = 0;
  config::Metadata Metadata;
  std::optional<List<DeviceEntry>> Devices;
  std::optional<List<Field>> Fields;
  std::optional<ProfileBody> Profile;
  std::optional<List<Report>> Reports;
  std::optional<List<Source>> Sources;
  bool Append = false;
  // The file's walk path; never read from the document.
  std::string Origin;
  // The first top-level key that only a main file has, or null: a main file
  // put among the documents has no envelope and is named for what it is.
  YamlNodePtr MainFileKey;

  // The typed document of the kind: "empty document: ..." for a document of
  // no keys, "... is a main file ..." for one without a version that has a
  // key of the main file, "missing version: ..." without one, "unsupported version <n>",
  // "missing metadata: kind", "missing metadata: name", Check's error, or
  // "unsupported kind '<kind>'".
  kit::errors::Result<Document> Validate() const;

  // The kind's own body must be present ("missing <kind>") and no other
  // kind's body may be ("<kind> contains <body>"). Bodies are named
  // "devices", "include" (the `fields` key), "profile", "reports", "sources".
  kit::errors::Error Check(std::string_view kind) const;
};

// Reads a document's top level; a null or missing root gives an envelope
// with only its origin. Devices, reports and sources get the origin.
kit::errors::Result<Any> DecodeAny(const YamlNodePtr& root, std::string origin,
                                   const ScriptChecker& checker);

}  // namespace zendor::config
