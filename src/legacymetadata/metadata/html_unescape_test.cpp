#include "legacymetadata/metadata/html_unescape.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "legacymetadata/metadata/html_entities.h"

namespace zendor::legacymetadata::metadata {
namespace {

TEST(HtmlUnescapeTest, DecodesAsHtml5Does) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"Caf&eacute;", "Café"},
      {"M&uuml;nchen", "München"},
      {"&lt;b&gt; &amp;lt;", "<b> &lt;"},
      // Two characters for one name.
      {"&NotEqualTilde;", "\u2242\u0338"},
      {"&fjlig;", "fj"},
      // Names HTML5 also takes without ';', alone or before more text.
      {"&Aacute", "Á"},
      {"AT&ampT", "AT&T"},
      {"&copy2026", "©2026"},
      {"&notit;", "¬it;"},
      {"&notin;", "∉"},
      // Not a reference: stays as it is.
      {"&nosuch;", "&nosuch;"},
      {"&; & x tail&", "&; & x tail&"},
      {"&&amp;", "&&"},
      // Numeric references, with or without ';', decimal and hexadecimal.
      {"a&#39b", "a'b"},
      {"it&#x27;s", "it's"},
      {"&#65&#66", "AB"},
      {"&#X41;", "A"},
      {"a&#x27b", "aɻ"},
      {"&#x1F600;", "😀"},
      {"&#; &#x; &#xZ", "&#; &#x; &#xZ"},
      // Numbers HTML5 maps to other characters.
      {"&#128;", "€"},
      {"&#x81;", "\u0081"},
      {"&#0; &#xD800; &#1114112; &#99999999999999999999;", "\uFFFD \uFFFD \uFFFD \uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlUnescape(c.text), c.want) << c.text;
}

TEST(HtmlUnescapeTest, TheTableHoldsEveryHtml5NameInOrder) {
  const auto table = NamedReferences();
  EXPECT_EQ(table.size(), 2231u);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const NamedReference& a, const NamedReference& b) {
                               return a.name < b.name;
                             }));
}

}  // namespace
}  // namespace zendor::legacymetadata::metadata
