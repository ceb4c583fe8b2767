/*
 * Decodes a field's tweak from a YAML node whose tag picks the kind. !enum and !convert read their
 * mapping with the shared record decoders. A !convert target must be one of a fixed set, and a
 * spelling suggestion is offered when it is not.
 */
#include "config/tweak.h"

#include <fmt/ranges.h>

#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_error.h"
#include "config/text/nearest_key.h"

namespace zendor::config {

namespace errors = kit::errors;

const std::set<std::string, std::less<>>& ConvertTargets() {
  // Sorted by std::less, so the error's list of targets and the suggestion's ties follow
  // alphabetical order.
  static const std::set<std::string, std::less<>> targets{
      "bytes", "dateandtime", "dateandtimeepoch", "hardwareaddress", "ipaddress", "string"};
  return targets;
}

namespace {

errors::Error DecodeConvertTarget(const YamlNode& node, std::string& target) {
  if (auto err = Assign(DecodeText(node), target)) return err;
  if (ConvertTargets().contains(target)) return {};
  // For example "ipadress" is one edit from "ipaddress" and is suggested.
  std::string near = NearestKey(target, ConvertTargets());
  return NodeErrorf(node, "unsupported convert target {} (one of {}){}", target,
                    fmt::join(ConvertTargets(), ", "), DidYouMean(near));
}

}  // namespace

errors::Result<Tweak> DecodeTweak(const YamlNode& node) {
  Tweak tweak;
  if (node.tag == "!enum") {
    tweak.Kind = "enum";
    auto err = DecodeEntries(node, "enum", [&](const YamlNode& key, const YamlNode& value) {
      // Keys are compared as text before this runs, so 1 and 0x1 both pass, and the later one's
      // text replaces the earlier.
      auto number = DecodeInt(key);
      if (!number) return number.error();
      return Assign(DecodeText(value), tweak.Enum[*number]);
    });
    if (err) return tl::unexpected(err);
  } else if (node.tag == "!rate") {
    tweak.Kind = "rate";
  } else if (node.tag == "!delta") {
    tweak.Kind = "delta";
  } else if (node.tag == "!convert") {
    tweak.Kind = "convert";
    auto err = DecodeRecord(node, "convert", {{"target", [&](const YamlNode& v) {
                                                  return DecodeConvertTarget(v, tweak.Convert.Target);
                                                }}});
    if (err) return tl::unexpected(err);
  } else {
    return tl::unexpected(NodeErrorf(node, "invalid tweak tag {}", node.tag));
  }
  return tweak;
}

}  // namespace zendor::config
