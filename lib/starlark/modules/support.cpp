/*
 * Helpers for the modules: binding a builtin to a receiver, reading a string-or-bytes argument
 * with a typed error, and quoting one code point as a Go-style rune literal.
 */
#include "lib/starlark/modules/support.h"

#include <fmt/format.h>

#include "lib/starlark/utf8.h"

namespace starlark::modules {

Value BoundMethod(std::string name, BuiltinFn fn, const Value& recv) {
  Value m = MakeBuiltin(std::move(name), fn);
  // The receiver is stored on the builtin object so that it is passed as recv when the method is
  // called.
  m.As<BuiltinObj>()->recv = recv;
  return m;
}

const std::string& TextArg(const Value& v, std::string_view param) {
  if (!v.Is(Type::kString) && !v.Is(Type::kBytes)) {
    Failf("for parameter {}: got {}, want string or bytes", param, TypeName(v));
  }
  return StringOf(v);
}

std::string QuoteRune(uint32_t r) {
  switch (r) {
    case '\'': return R"('\'')";
    case '\\': return R"('\\')";
    case '\n': return R"('\n')";
    case '\t': return R"('\t')";
    case '\r': return R"('\r')";
    default: break;
  }
  // Remaining control characters and DEL become \x escapes, for example 0x01 gives '\x01'. Any
  // other code point is written as UTF-8.
  if (r < 0x20 || r == 0x7f) return fmt::format("'\\x{:02x}'", r);
  std::string out = "'";
  AppendUtf8(out, r);
  return out + "'";
}

}  // namespace starlark::modules
