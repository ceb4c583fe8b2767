#include "config/report.h"

#include "config/yaml_decode.h"
#include "config/yaml_error.h"

namespace zendor::config {

namespace errors = kit::errors;

errors::Result<Script> DecodeScript(const YamlNode& node, const ScriptChecker& checker) {
  Script script;
  if (node.tag == "!starlark" && node.IsScalar()) {
    if (auto err = checker.CheckSyntax("", node.value)) {
      return tl::unexpected(errors::Errorf("script syntax error: {}", err));
    }
    script.Type = "starlark";
    script.Code = node.value;
    return script;
  }
  if (node.tag == "!external" && node.IsMapping()) {
    auto err = WalkEntries(node, [&](const std::string& key, const YamlNode& value) -> errors::Error {
      if (key == "file") return Assign(DecodeText(value), script.File);
      if (key == "type") return Assign(DecodeText(value), script.Type);
      return {};
    });
    if (err) return tl::unexpected(err);
    if (script.Type != "starlark") {
      return tl::unexpected(NodeErrorf(node, "invalid script type: {}", script.Type));
    }
    return script;
  }
  return tl::unexpected(NodeErrorf(node, "invalid script node {}", node.tag));
}

errors::Result<Report> DecodeReport(const YamlNode& node, const ScriptChecker& checker) {
  Report report;
  auto err = DecodeRecord(
      node, "report",
      {{"fields", [&](const YamlNode& v) { return DecodeList(v, report.Fields, DecodeField); }},
       {"combine",
        [&](const YamlNode& v) { return DecodeList(v, report.Combine, DecodeCombineIndex); }},
       {"include", [&](const YamlNode& v) { return Assign(DecodeTexts(v), report.Include); }},
       {"script",
        [&](const YamlNode& v) -> errors::Error {
          auto script = DecodeScript(v, checker);
          if (!script) return script.error();
          report.Script = std::make_shared<const Script>(std::move(*script));
          return {};
        }},
       {"interval", [&](const YamlNode& v) { return Assign(DecodeInterval(v), report.Interval); }},
       {"sources", [&](const YamlNode& v) { return Assign(DecodeTexts(v), report.Sources); }}});
  if (err) return tl::unexpected(err);
  return report;
}

}  // namespace zendor::config
