/*
 * Runs one scanner, with the StarlarkScripts checker, over every path in order, then groups the
 * scanned documents by metadata name. Devices, reports and sources of the same name are appended
 * in scan order. A later include or profile document of a name replaces an earlier one.
 * try_emplace keeps the first document's origin and place for each name.
 */
#include "config/scan/configs.h"

#include "config/script_checker.h"
#include "config/yaml/yaml_node.h"

namespace zendor::config {

namespace {

template <class Item>
void JoinItems(std::vector<std::shared_ptr<const Item>>& joined, const List<Item>& list) {
  joined.insert(joined.end(), list.Items.begin(), list.Items.end());
}

}  // namespace

kit::errors::Result<Configs> Scan(const std::vector<std::string>& paths) {
  Scanner scanner(StarlarkScripts());
  for (const std::string& path : paths) {
    // The first path that fails ends the scan, and nothing is grouped.
    if (auto err = scanner.Scan(path)) return tl::unexpected(err);
  }
  Configs configs;
  for (const auto& document : scanner.Devices) {
    JoinItems(configs.Devices[document->Metadata.Name], document->Devices);
    configs.DevicesOrigin.try_emplace(document->Metadata.Name, document->Origin);
  }
  for (const auto& document : scanner.Includes) configs.Include[document->Metadata.Name] = document;
  for (const auto& document : scanner.Profiles) configs.Profile[document->Metadata.Name] = document;
  for (const auto& document : scanner.Reports) {
    JoinItems(configs.Reports[document->Metadata.Name], document->Reports);
    configs.ReportsAt.try_emplace(document->Metadata.Name,
                                  WrittenAt(document->Origin, document->Metadata.Place));
  }
  for (const auto& document : scanner.Sources) {
    JoinItems(configs.Sources[document->Metadata.Name], document->Sources);
  }
  // The Starlark library and the secret variables gathered by the scanner are copied over as they
  // are.
  configs.Library = scanner.Starlark;
  configs.SecretVariables = scanner.SecretVariables;
  return configs;
}

}  // namespace zendor::config
