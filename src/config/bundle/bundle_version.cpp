/*
 * Reads the version string from the bundle.yml at the root of a bundle archive. ReadBundleVersion
 * opens the archive as a file tree with a per-file size cap and reads that one entry.
 * DecodeVersion parses the entry's YAML and decodes the optional version key. Each stage wraps its
 * error with its own prefix.
 */
#include "config/bundle/bundle_version.h"

#include "config/filetree/file_tree.h"
#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_parse.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// A version file is a few lines; anything near this is not one.
constexpr size_t kMaxVersionFileSize = 1 << 20;

errors::Result<std::string> DecodeVersion(const std::string& content) {
  auto root = ParseYaml(content);
  if (!root) return tl::unexpected(root.error());
  std::string version;
  // An empty document parses to a null root and yields an empty version rather than an error.
  if (*root == nullptr) return version;
  // Only version is bound; the tests show that other keys such as channel are accepted, and that a
  // missing key leaves the version empty.
  auto err = DecodeRecord(
      **root, "bundle",
      {{"version", [&](const YamlNode& value) { return Assign(DecodeText(value), version); }}});
  if (err) return tl::unexpected(err);
  return version;
}

}  // namespace

errors::Result<std::string> ReadBundleVersion(const std::string& path) {
  // Lookups are relative to the archive root, so config/bundle.yml or ../bundle.yml does not
  // satisfy the read below.
  auto archive = OpenZipTree(path, ".", kMaxVersionFileSize);
  if (!archive) {
    return tl::unexpected(
        errors::Errorf("could not read device profile bundle: {}", archive.error()));
  }
  auto content = (*archive)->ReadFile("bundle.yml");
  if (!content) {
    return tl::unexpected(
        errors::Errorf("device profile does not contain version file: {}", content.error()));
  }
  auto version = DecodeVersion(*content);
  if (!version) {
    return tl::unexpected(
        errors::Errorf("could not read version from device profile bundle: {}", version.error()));
  }
  return version;
}

}  // namespace zendor::config
