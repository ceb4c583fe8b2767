// String formatting: the % operator and str.format.
#include <cmath>
#include <cstdio>

#include "lib/starlark/methods.h"
#include "lib/starlark/ops.h"
#include "lib/starlark/utf8.h"

namespace starlark {

namespace {

// Turns a double into text for one %-conversion. NaN and infinities are handled first, so 'E', 'F'
// and 'G' still give lowercase "nan" and a signed "+inf" or "-inf". The 'g' and 'G' letters reuse
// FloatText rather than printf.
std::string FloatFormat(char conv, double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "+inf" : "-inf";
  if (conv == 'g' || conv == 'G') {
    std::string s = FloatText(d);
    if (conv == 'G') {
      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
  }
  char spec[3] = {'%', conv, 0};
  // snprintf with a null buffer only measures: n is the length without the terminator, so the
  // buffer gets n+1 bytes for the second call and is then cut back to n.
  int n = std::snprintf(nullptr, 0, spec, d);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), spec, d);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Appends one converted argument to out, chosen by the conversion letter alone. There are no
// flags, widths or precisions, so FormatPercent passes the character right after '%' or ')'; "%5d"
// ends here as an unknown conversion '5'.
void FormatOne(std::string& out, char conv, const Value& v) {
  switch (conv) {
    case 's': WriteStr(out, v); return;
    case 'r': WriteRepr(out, v); return;
    case 'd': case 'i': case 'o': case 'x': case 'X': {
      // Ints pass as they are and floats go through FloatToInt; bools and every other type fail.
      // For example 255 gives "ff" with 'x', "FF" with 'X' and "377" with 'o'.
      Value i;
      if (v.IsInt()) i = v;
      else if (v.Is(Type::kFloat)) i = FloatToInt(FloatOf(v));
      else if (v.IsBool()) Failf("cannot convert bool to int");
      else Failf("%{} format requires integer: {}", conv, TypeName(v));
      int base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
      std::string s = ToBig(i).ToString(base);
      if (conv == 'X') {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      out += s;
      return;
    }
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': {
      double d;
      if (v.Is(Type::kFloat)) d = FloatOf(v);
      else if (v.IsInt()) d = IntToFloat(v);
      else Failf("%{} format requires float, not {}", conv, TypeName(v) == "string" ? "str" : TypeName(v));
      out += FloatFormat(conv, d);
      return;
    }
    case 'c': {
      // A string must hold exactly one UTF-8 character. size receives the byte length of the first
      // character and must cover the whole string, so "é" (two bytes) passes while "ab" fails with
      // size 1.
      if (v.Is(Type::kString)) {
        const std::string& s = StringOf(v);
        size_t size = 0;
        if (!s.empty()) DecodeUtf8(s, 0, size);
        if (s.empty() || size != s.size()) Fail("%c format requires a single-character string");
        out += s;
        return;
      }
      if (!v.IsInt()) Failf("%c format requires int or single-character string, not {}", TypeName(v));
      // Int64Of yields nothing for ints outside 64 bits; these fail together with negatives and
      // values above 0x10FFFF, the largest Unicode code point.
      auto r = Int64Of(v);
      if (!r || *r < 0 || *r > 0x10FFFF) Failf("%c format requires a valid Unicode code point, got {}", Repr(v));
      AppendUtf8(out, static_cast<uint32_t>(*r));
      return;
    }
    default:
      Failf("unknown conversion %{}", conv);
  }
}

}  // namespace

// Implements format % args. A tuple supplies the positional values, and any other value is the
// single positional value. A dict is also the mapping for %(key) forms, which therefore fail when
// args is a tuple.
Value FormatPercent(const std::string& format, const Value& args) {
  std::vector<Value> positional;
  const Value* mapping = nullptr;
  if (args.Is(Type::kTuple)) {
    positional = args.As<TupleObj>()->items;
  } else {
    positional.push_back(args);
    if (args.Is(Type::kDict)) mapping = &args;
  }
  size_t next = 0;
  bool used_mapping = false;
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= format.size()) Fail("incomplete format");
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    Value arg;
    // For "%(name)s", i starts at '(', close lands on ')', and i moves on to 's', the conversion
    // letter. The key text between the parentheses is looked up with GetIndex, so a missing key
    // fails there.
    if (format[i] == '(') {
      size_t close = format.find(')', i);
      if (close == std::string::npos) Fail("incomplete format key");
      if (mapping == nullptr) Fail("format requires a mapping");
      Value key = MakeString(format.substr(i + 1, close - i - 1));
      arg = GetIndex(*mapping, key);
      used_mapping = true;
      i = close + 1;
      if (i >= format.size()) Fail("incomplete format");
    } else {
      if (next >= positional.size()) Fail("not enough arguments for format string");
      arg = positional[next++];
    }
    FormatOne(out, format[i], arg);
  }
  // Once a key has been used, leftover positional values are not counted. Otherwise every
  // positional value must be consumed, so "%s" % (1, 2) fails.
  if (!used_mapping && next < positional.size()) Fail("too many arguments for format string");
  return MakeString(std::move(out));
}

// Implements str.format, with {{ and }} as literal braces. A field holds an index, a keyword or
// nothing, plus an optional !s or !r; any non-empty format spec fails.
Value FormatMethod(const std::string& format, const Args& args) {
  std::string out;
  int auto_index = 0;
  bool manual = false, automatic = false;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '}') {
      if (i + 1 < format.size() && format[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      Fail("single '}' in format");
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    size_t close = format.find('}', i);
    if (close == std::string::npos) Fail("unmatched '{' in format");
    std::string field = format.substr(i + 1, close - i - 1);
    // A field ends at the first '}', so an inner '{' means a nested field, which is refused.
    if (field.find('{') != std::string::npos) Fail("nested replacement fields not supported");
    i = close;
    char conv = 's';
    std::string spec;
    // The spec after ':' is split off first, then the conversion after '!' from what remains. An
    // empty conversion such as "{!}" fails the check, so cv[0] exists whenever it is read.
    if (size_t colon = field.find(':'); colon != std::string::npos) {
      spec = field.substr(colon + 1);
      field = field.substr(0, colon);
    }
    if (size_t bang = field.find('!'); bang != std::string::npos) {
      std::string cv = field.substr(bang + 1);
      if (cv != "s" && cv != "r") Failf("unknown conversion {:?}", cv);
      conv = cv[0];
      field = field.substr(0, bang);
    }
    if (!spec.empty()) Fail("format spec features not supported in replacement fields");
    Value arg;
    if (field.empty()) {
      // Automatic and manual numbering exclude each other across the whole call, tracked by the
      // two flags.
      if (manual) Fail("cannot switch from manual field specification to automatic field numbering");
      automatic = true;
      if (auto_index >= static_cast<int>(args.pos.size())) Fail("tuple index out of range");
      arg = args.pos[static_cast<size_t>(auto_index++)];
    } else if (std::all_of(field.begin(), field.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      if (automatic) Fail("cannot switch from automatic field numbering to manual field specification");
      manual = true;
      size_t k = 0;
      // Clamping keeps k*10+digit from wrapping size_t on long digit strings, so a very long index
      // cannot wrap around to a small valid one.
      for (char ch : field) k = std::min<size_t>(k * 10 + static_cast<size_t>(ch - '0'), SIZE_MAX / 20);
      if (k >= args.pos.size()) Fail("tuple index out of range");
      arg = args.pos[k];
    } else {
      if (field.find('.') != std::string::npos) Fail("attribute syntax x.y is not supported in replacement fields");
      if (field.find('[') != std::string::npos) Fail("element syntax a[i] is not supported in replacement fields");
      // The loop does not stop at a match, so when a keyword appears more than once the last one
      // wins.
      for (const Kwarg& kw : args.kw) {
        if (StringOf(kw.first) == field) arg = kw.second;
      }
      if (!arg.IsBound()) Failf("keyword {} not found", field);
    }
    if (conv == 'r') WriteRepr(out, arg);
    else WriteStr(out, arg);
  }
  return MakeString(std::move(out));
}

}  // namespace starlark
