/*
 * Percent-decodes URL text and finds named fields in URL-encoded form bodies and query strings.
 * FormValue tries the body only when HasFormBody accepts the method and content type, then falls
 * back to the query. Lookup splits on '&' and then on the first '=', and unescapes each key and
 * value with the query rules.
 */
#include "socket/form.h"

#include <cctype>

namespace zendor::socket {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Lowercasing lets 'A' to 'F' share the 'a' to 'f' branch, so 'C' gives 12.
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> Lookup(std::string_view form, std::string_view name) {
  while (!form.empty()) {
    std::size_t amp = form.find('&');
    std::string_view pair = form.substr(0, amp);
    form = amp == std::string_view::npos ? std::string_view() : form.substr(amp + 1);
    std::size_t eq = pair.find('=');
    auto key = UnescapeQuery(pair.substr(0, eq));
    // A key that fails to unescape is skipped like a key that differs, and the scan goes on with
    // the next pair.
    if (!key || *key != name) continue;
    // A pair without '=' gives an empty value, so "flag" yields "". A bad escape in the value
    // skips the pair, which lets a later pair with the same name still match.
    auto value = UnescapeQuery(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (value) return value;
  }
  return std::nullopt;
}

bool HasFormBody(const Request& request) {
  if (request.method != "POST" && request.method != "PUT" && request.method != "PATCH") {
    return false;
  }
  std::string type = request.Header("Content-Type");
  // Only the media type before any ';' is compared, so parameters such as charset are ignored. The
  // comparison is case-sensitive.
  return type.substr(0, type.find(';')) == "application/x-www-form-urlencoded";
}

std::optional<std::string> Unescape(std::string_view text, bool plus_is_blank) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plus_is_blank) {
      out += ' ';
    } else if (text[i] == '%') {
      // Two characters must follow the '%', so a trailing "%4" returns nullopt.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = HexValue(text[i + 1]);
      int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2F" gives 2*16+15 = 47, which is '/'.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> UnescapeQuery(std::string_view text) { return Unescape(text, true); }

std::optional<std::string> UnescapePath(std::string_view text) { return Unescape(text, false); }

std::optional<std::string> FormValue(const Request& request, std::string_view name) {
  if (HasFormBody(request)) {
    if (auto value = Lookup(request.body, name)) return value;
  }
  return Lookup(request.query, name);
}

}  // namespace zendor::socket
