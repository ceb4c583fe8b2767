/*
 * Checks whether a setting value can be sent as an HTTP request header or as gRPC metadata, and
 * builds the error when it cannot, never quoting the value. CheckSentValue tests the whole value
 * first. Only when that fails does it find the part that a ${env:NAME} reference in the written
 * text expanded to. If that part alone fails, the error names the variable, with separate advice
 * when trailing line breaks are the only problem. Otherwise it reports the plain fault for the
 * carrier.
 */
#include "config/sent_value.h"

#include <fmt/format.h>

#include "config/env_value.h"
#include "config/yaml/yaml_error.h"
#include "lib/kit/headertext/header_text.h"

namespace zendor::config {

namespace {

// The part of value that the ${env:NAME} written in text put there: what
// expansion put between the text around the reference. Empty, with no name,
// when text has no reference.
struct FromVariable {
  std::string name;
  std::string_view value;
};

// Assumes expansion left the text before and after the reference unchanged, so the variable's part
// is what lies between those lengths. Example: Before "Bearer " (7 bytes), After "" and value
// "Bearer abc\n" (11 bytes) give substr(7, 4) = "abc\n". Only the "env" source counts.
FromVariable VariablePart(std::string_view text, std::string_view value) {
  std::optional<EnvReference> reference = FindEnvReference(text);
  if (!reference || reference->Source != "env") return {};
  const size_t around = reference->Before.size() + reference->After.size();
  // A value shorter than the surrounding text cannot hold it, and the subtraction below would wrap
  // around as size_t.
  if (value.size() < around) return {};
  return {reference->Name, value.substr(reference->Before.size(), value.size() - around)};
}

}  // namespace

bool Carries(Carrier carrier, std::string_view value) {
  return carrier == Carrier::kHttpHeader ? kit::headertext::FitsHttpHeader(value)
                                         : kit::headertext::FitsGrpcMetadata(value);
}

std::string Fault(Carrier carrier) {
  return carrier == Carrier::kHttpHeader
             ? "holds a control character, which a request header cannot carry"
             : "holds a control character or a byte outside printable ASCII, which gRPC "
               "metadata cannot carry";
}

// Strips trailing \n and \r. If anything was stripped and the rest fits, the line break alone is
// at fault: "abc\r\n" leaves "abc", which gets the line-break advice.
std::string VariableFault(std::string_view variable, std::string_view value, Carrier carrier) {
  std::string_view rest = value;
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  if (rest.size() < value.size() && Carries(carrier, rest)) {
    return fmt::format("environment variable {} ends in a line break, which {}; remove it (a "
                       "secret made from a file keeps the file's last line break)",
                       variable,
                       carrier == Carrier::kHttpHeader ? "would end the request head early"
                                                       : "gRPC metadata cannot carry");
  }
  return fmt::format("environment variable {} {}", variable, Fault(carrier));
}

kit::errors::Error CheckSentValue(std::string_view what, const YamlNode& node,
                                  std::string_view value, Carrier carrier) {
  // A fitting value gets an empty error, so the variable is only looked for after a failure.
  if (Carries(carrier, value)) return {};
  const FromVariable variable = VariablePart(node.value, value);
  // The variable is blamed only when its own part fails. A bad byte in the literal text around the
  // reference gets the general message.
  if (!variable.name.empty() && !Carries(carrier, variable.value)) {
    return NodeErrorf(node, "{}: {}", what, VariableFault(variable.name, variable.value, carrier));
  }
  return NodeErrorf(node, "{} {}", what, Fault(carrier));
}

}  // namespace zendor::config
