#include "lib/kit/gotext/quote.h"

#include <gtest/gtest.h>

namespace zendor::kit::gotext {
namespace {

TEST(QuoteTest, MatchesGoQuotedForm) {
  const struct {
    std::string_view text;
    const char* quoted;
  } cases[] = {
      {"", R"("")"},
      {"hello", R"("hello")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\u00e9", "\"\u00e9\""},
      {"\U0001F600", "\"\U0001F600\""},
      {"\u00a0", R"("\u00a0")"},    // no-break space
      {"\u00ad", R"("\u00ad")"},    // soft hyphen
      {"\u200b", R"("\u200b")"},    // format character
      {"\u2028", R"("\u2028")"},    // line separator
      {"\ufeff", R"("\ufeff")"},
      {"\U000e0001", R"("\U000e0001")"},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},            // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},      // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"\xef\xbf\xbd", "\"\ufffd\""},     // a real replacement character prints
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.text), c.quoted) << c.quoted;
  }
}

}  // namespace
}  // namespace zendor::kit::gotext
