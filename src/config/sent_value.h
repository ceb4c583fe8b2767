#pragma once

#include <string>
#include <string_view>

#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"

// Settings sent in a request head or as gRPC metadata. A value is never
// quoted in an error: most of them are secrets.
namespace zendor::config {

enum class Carrier { kHttpHeader, kGrpcMetadata };

bool Carries(Carrier carrier, std::string_view value);

// What is wrong with a value carrier cannot take: "holds a control character,
// which a request header cannot carry".
std::string Fault(Carrier carrier);

// The same for the value of environment variable `variable`, with advice
// for the line break a secret made from a file ends in.
std::string VariableFault(std::string_view variable, std::string_view value, Carrier carrier);

// Refuses at node, where the setting `what` is written, a value that carrier
// cannot take; when the bad byte came from a ${env:NAME}, the variable is
// named.
kit::errors::Error CheckSentValue(std::string_view what, const YamlNode& node,
                                  std::string_view value, Carrier carrier);

}  // namespace zendor::config
