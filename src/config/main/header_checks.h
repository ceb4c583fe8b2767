#pragma once

#include "config/main/main_config.h"
#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"

// Settings that travel as HTTP or gRPC request headers: a control character
// in one (most often the line break a secret file ends in, read through
// ${env:NAME}) would end the request head early or add a header of its own.
namespace zendor::config {

// Refuses, at the place it is written, an export credential or header that
// cannot be sent as written: a control character in the InfluxDB token, a
// header value or the backend's email, token, company id or user id; a
// header name that is no HTTP token; Content-Length, Transfer-Encoding,
// Content-Type, Content-Encoding or Host, which describe the request the
// client makes; Authorization beside a token. A value is never quoted; when
// the character came from the variable of a ${env:NAME}, the variable is
// named. exports is the node the section was decoded from.
kit::errors::Error CheckExportHeaders(const YamlNode& exports, const Export& decoded);

// The same for the control endpoint's email and token, which travel as gRPC
// metadata: printable ASCII only.
kit::errors::Error CheckControlEndpointHeaders(const YamlNode& endpoint,
                                               const DiscoControlEndpoint& decoded);

// The same, printable ASCII only, for the agent's id and backend API email
// and token, which come from TARVIX_AGENT_ID, TARVIX_API_EMAIL and
// TARVIX_API_TOKEN and travel as gRPC metadata and HTTP headers.
kit::errors::Error CheckAgentVariables(const Agent& agent);

}  // namespace zendor::config
