#pragma once

#include <string>
#include <string_view>

namespace zendor::legacymetadata::metadata {

// Decodes numeric character references (&#39; &#x27;) and the common named
// ones (&amp; &lt; &gt; &quot; &apos; &nbsp; and typographic marks); any
// other ampersand stays as it is.
std::string HtmlUnescape(std::string_view text);

}  // namespace zendor::legacymetadata::metadata
