#pragma once

#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace gnmi {
class CapabilityResponse;
class SubscribeResponse;
}  // namespace gnmi

// Text forms of gNMI replies for the host agent. Every form is one line and
// valid UTF-8: the binary form is carried as standard Base64.
namespace zendor::socket {

// One JSON object with "version", "supported-models", "encodings" and
// "extensions", each left out when empty.
kit::errors::Result<std::string> FormatCapabilities(const ::gnmi::CapabilityResponse& response);

// The response in the named format: "json", "protojson", "prototext",
// "event", "proto" or "flat". Responses that a format does not show give the
// empty text.
kit::errors::Result<std::string> FormatSubscribeResponse(const ::gnmi::SubscribeResponse& response,
                                                         std::string_view format);

// The encoding name a device subscribes with, for the request's enumeration.
std::string GnmiEncodingName(int encoding);
// The format name, for the request's enumeration.
std::string GnmiFormatName(int format);

// The message in single-line protocol-buffer text form, for logs.
std::string ProtoText(const ::gnmi::SubscribeResponse& response);
std::string ProtoText(const ::gnmi::CapabilityResponse& response);

}  // namespace zendor::socket
