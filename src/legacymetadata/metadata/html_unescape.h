#pragma once

#include <string>
#include <string_view>

namespace zendor::legacymetadata::metadata {

// Decodes character references as HTML5 does in text: every named one of
// HTML5 (the few it takes without ';' also so), and numeric ones (&#39;
// &#x27;) with or without their ';'. Any other ampersand stays as it is.
std::string HtmlUnescape(std::string_view text);

}  // namespace zendor::legacymetadata::metadata
