// encoding/json.star: JSON encoding, decoding and indentation.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "lib/starlark/modules/module_list.h"
#include "lib/starlark/modules/support.h"
#include "lib/starlark/ops.h"
#include "lib/starlark/starlark.h"
#include "lib/starlark/unpack.h"
#include "lib/starlark/utf8.h"

namespace starlark::modules {

namespace {

// Implements json.encode, json.decode and json.indent, with dumps and loads as aliases. EncodeJson
// walks a value recursively, quotes strings with QuoteJSON, sorts dict keys, keeps struct field
// order and writes any other iterable except bytes as an array; a nested failure is rewrapped at
// each level to name its path. Decoder is a recursive-descent parser that builds lists, dicts,
// integers of any size, floats and strings, and reports byte offsets in its errors. Indenter
// checks only the shape of valid JSON and copies its tokens, adding newlines, a prefix and an
// indent. All three fail past kMaxNesting levels.
void QuoteJSON(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t n = 0;
    // DecodeUtf8 sets n to the bytes consumed; an invalid byte gives U+FFFD with n == 1, which is
    // how the branches below tell a bad byte from a real U+FFFD.
    uint32_t r = DecodeUtf8(s, i, n);
    i += n;
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (r < 0x20) {
          out += fmt::format("\\u{:04x}", r);
        } else if (n == 1 && r == 0xFFFD && i + 1 < s.size() && static_cast<uint8_t>(s[i - 1]) == 0xED &&
                   (static_cast<uint8_t>(s[i]) & 0xE0) == 0xA0 && (static_cast<uint8_t>(s[i + 1]) & 0xC0) == 0x80) {
          // A surrogate code point as chr() and "%c" encode it: kept as is, so that it survives decoding
          // (an escape could pair with a neighbour).
          out.append(s, i - 1, 3);
          // The lead byte was already consumed above; these two steps pass its continuation bytes.
          i += 2;
        } else if (r == 0xFFFD && n == 1) {
          // Any other invalid byte becomes an escaped replacement character rather than reaching
          // the output raw.
          out += "\\ufffd";
        } else {
          AppendUtf8(out, r);
        }
    }
  }
  out += '"';
}

// Encodes v; failures name the path to the offending element.
void EncodeJson(std::string& out, const Value& v, int depth) {
  // The top-level value is at depth 0, and each enclosing container adds one.
  if (depth > kMaxNesting) Fail("nesting depth limit exceeded");
  switch (v.type()) {
    case Type::kNone: out += "null"; return;
    case Type::kBool: out += v.IsTrue() ? "true" : "false"; return;
    // Ints of any size are written in decimal through Str.
    case Type::kInt: out += Str(v); return;
    case Type::kFloat: {
      double d = FloatOf(v);
      // NaN and the infinities have no JSON form.
      if (!std::isfinite(d)) Failf("cannot encode non-finite float {}", FloatText(d));
      out += FloatText(d);
      return;
    }
    case Type::kString: QuoteJSON(out, StringOf(v)); return;
    case Type::kDict: {
      std::vector<std::pair<std::string, Value>> items;
      for (const auto& e : v.As<DictObj>()->table.entries()) {
        // Entries with an unbound key hold no item and are skipped.
        if (!e.key.IsBound()) continue;
        if (!e.key.Is(Type::kString)) Failf("dict has {} key, want string", TypeName(e.key));
        items.emplace_back(StringOf(e.key), e.value);
      }
      // Keys are sorted bytewise, so {"b": 1, "a": 2} encodes as {"a":2,"b":1} whatever the
      // insertion order.
      std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out += '{';
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        QuoteJSON(out, items[i].first);
        out += ':';
        try {
          EncodeJson(out, items[i].second, depth + 1);
        } catch (EvalFail& f) {
          // Each level prepends its own step, so a deep failure reads like: in dict key "a": at
          // list index 2: cannot encode function as JSON.
          Failf("in dict key {}: {}", Repr(Value::String(items[i].first)), f.message);
        }
      }
      out += '}';
      return;
    }
    case Type::kStruct: {
      out += '{';
      // Struct fields are written in their stored order, without sorting.
      const auto& fields = v.As<StructObj>()->fields;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        QuoteJSON(out, fields[i].first);
        out += ':';
        try {
          EncodeJson(out, fields[i].second, depth + 1);
        } catch (EvalFail& f) {
          Failf("in field .{}: {}", fields[i].first, f.message);
        }
      }
      out += '}';
      return;
    }
    default: break;
  }
  auto it = Iter::TryNew(v);
  // Bytes are rejected even though they can be iterated; any value with no iterator fails and
  // names its type.
  if (it == nullptr || v.Is(Type::kBytes)) Failf("cannot encode {} as JSON", TypeName(v));
  out += '[';
  Value e;
  for (size_t i = 0; it->Next(e); ++i) {
    if (i > 0) out += ',';
    try {
      EncodeJson(out, e, depth + 1);
    } catch (EvalFail& f) {
      Failf("at list index {}: {}", i, f.message);
    }
  }
  out += ']';
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Whether t follows the JSON number grammar.
bool ValidNumber(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  // The grammar is an optional minus, then either a single 0 or a run of digits; in "01" the 1 is
  // left unconsumed and fails the final check. A leading '+' is rejected.
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') ++i;
  else if (!digits()) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

class Decoder {
 public:
  explicit Decoder(std::string_view s) : s_(s) {}

  Value Document() {
    Value v = Parse(0);
    SkipSpace();
    // Text left after the first value fails, so "1 2" is rejected at offset 2.
    if (i_ < s_.size()) Error("unexpected character " + RuneAt() + " after value");
    return v;
  }

 private:
  // The offset is the 0-based byte position of the cursor when the error is raised.
  [[noreturn]] void Error(const std::string& msg) { Failf("at offset {}, {}", i_, msg); }

  std::string RuneAt() {
    size_t n = 0;
    return QuoteRune(DecodeUtf8(s_, i_, n));
  }

  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }

  // The next non-space byte; fails at the end of the input.
  char Next() {
    SkipSpace();
    if (i_ >= s_.size()) Error("unexpected end of file");
    return s_[i_];
  }

  Value Parse(int depth) {
    if (depth > kMaxNesting) Error("nesting depth limit exceeded");
    // Next skips white space and fails at the end of input, so an empty or all-space document
    // reports an unexpected end of file.
    char c = Next();
    switch (c) {
      case 'n': return Literal("null", Value::None());
      case 't': return Literal("true", Value::Bool(true));
      case 'f': return Literal("false", Value::Bool(false));
      case '"': return MakeString(String());
      case '[': {
        ++i_;
        std::vector<Value> items;
        // The empty case is handled first, so "[]" succeeds while "[1,]" sends ']' to Parse, where
        // it fails.
        if (Next() == ']') {
          ++i_;
          return MakeList(std::move(items));
        }
        for (;;) {
          items.push_back(Parse(depth + 1));
          char d = Next();
          ++i_;
          if (d == ']') return MakeList(std::move(items));
          if (d != ',') {
            // The delimiter was consumed before the check; stepping back makes the error offset
            // point at the bad character.
            --i_;
            Error("in list, got " + RuneAt() + ", want ',' or ']'");
          }
        }
      }
      case '{': {
        ++i_;
        Value dict = MakeDict();
        HashTable& t = dict.As<DictObj>()->table;
        if (Next() == '}') {
          ++i_;
          return dict;
        }
        for (;;) {
          if (Next() != '"') Error("unexpected character " + RuneAt() + " in object, want string key");
          Value key = MakeString(String());
          if (Next() != ':') Error("after object key, got " + RuneAt() + ", want ':'");
          ++i_;
          t.Insert(key, Parse(depth + 1));
          char d = Next();
          ++i_;
          if (d == '}') return dict;
          if (d != ',') {
            --i_;
            Error("in object, got " + RuneAt() + ", want ',' or '}'");
          }
        }
      }
      default: break;
    }
    // Numbers must begin with '-' or a digit, so a leading '+' or '.' ends up in the error below.
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    Error("unexpected character " + RuneAt());
  }

  Value Literal(std::string_view word, Value v) {
    // The whole word must match, so "nul" or "tru" fails at its first character.
    if (s_.substr(i_, word.size()) != word) Error("unexpected character " + RuneAt());
    i_ += word.size();
    return v;
  }

  Value Number() {
    size_t start = i_;
    while (i_ < s_.size() && IsNumberChar(s_[i_])) ++i_;
    std::string_view t = s_.substr(start, i_ - start);
    if (!ValidNumber(t)) {
      i_ = start;
      Error(fmt::format("invalid number: {}", t));
    }
    // A fraction or an exponent makes a float: 1.0 and 1e2 become floats, while 100 becomes an int
    // of any size.
    if (t.find_first_of(".eE") != std::string_view::npos) {
      return Value::Float(std::strtod(std::string(t).c_str(), nullptr));
    }
    bool neg = t[0] == '-';
    // The digits are parsed without the sign and negated afterwards; "-0" becomes integer 0.
    auto big = BigInt::Parse(t.substr(neg ? 1 : 0), 10);
    return MakeBigInt(neg ? -*big : *big);
  }

  uint32_t Hex4() {
    // Fewer than four bytes left means the string cannot be closed either.
    if (i_ + 4 > s_.size()) Error("unclosed string literal");
    uint32_t r = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) {
        --i_;
        Error("invalid hexadecimal digit " + RuneAt() + " in \\u escape");
      }
      r = r * 16 + static_cast<uint32_t>(d);
    }
    return r;
  }

  std::string String() {
    ++i_;  // opening quote
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) Error("unclosed string literal");
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      // Raw bytes below 0x20 must be escaped in JSON strings; all other bytes, non-ASCII ones
      // included, are copied as they are.
      if (static_cast<unsigned char>(c) < 0x20) Error("invalid character " + RuneAt() + " in string literal");
      if (c != '\\') {
        out += c;
        ++i_;
        continue;
      }
      if (++i_ >= s_.size()) Error("unclosed string literal");
      char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t r = Hex4();
          if (r >= 0xD800 && r < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            size_t save = i_;
            i_ += 2;
            uint32_t lo = Hex4();
            if (lo >= 0xDC00 && lo < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              // If the second escape is not a low surrogate, the cursor rewinds to it, the high
              // surrogate is appended alone, and the second escape is decoded on the next pass.
              i_ = save;
            }
          }
          AppendUtf8(out, r);
          break;
        }
        default:
          --i_;
          Error("invalid character " + RuneAt() + " in string escape code");
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Re-indents valid JSON text, copying strings and numbers verbatim.
class Indenter {
 public:
  Indenter(std::string_view s, std::string prefix, std::string indent)
      : s_(s), prefix_(std::move(prefix)), indent_(std::move(indent)) {}

  std::string Run() {
    // This calls the member function Value, which hides the Value type inside this class.
    Value(0);
    Skip();
    if (i_ < s_.size()) Invalid("after top-level value");
    return out_;
  }

 private:
  [[noreturn]] void Invalid(std::string_view where) {
    // At the end of input the error says so instead of naming a character.
    if (i_ >= s_.size()) Fail("unexpected end of JSON input");
    size_t n = 0;
    Failf("invalid character {} {}", QuoteRune(DecodeUtf8(s_, i_, n)), where);
  }
  void Skip() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }
  char Peek() {
    Skip();
    // '\0' stands for the end of input; it matches no expected delimiter, so callers fall through
    // to their error path.
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  // For example, prefix "> " and indent "  " at depth 2 give a newline, then "> ", then four
  // spaces.
  void Newline(int depth) {
    out_ += '\n';
    out_ += prefix_;
    for (int k = 0; k < depth; ++k) out_ += indent_;
  }

  void Value(int depth) {
    if (depth > kMaxNesting) Fail("nesting depth limit exceeded");
    char c = Peek();
    if (c == '"') return String();
    if (c == '[' || c == '{') {
      char close = c == '[' ? ']' : '}';
      out_ += c;
      ++i_;
      // Empty containers stay on one line, so "[ ]" becomes "[]".
      if (Peek() == close) {
        out_ += close;
        ++i_;
        return;
      }
      for (;;) {
        // Each element or member starts on its own line one level deeper, and the closing bracket
        // returns to the container's own depth.
        Newline(depth + 1);
        if (close == '}') {
          if (Peek() != '"') Invalid("looking for beginning of object key string");
          String();
          if (Peek() != ':') Invalid("after object key");
          ++i_;
          out_ += ": ";
        }
        Value(depth + 1);
        char d = Peek();
        if (d == close) {
          ++i_;
          Newline(depth);
          out_ += close;
          return;
        }
        if (d != ',') Invalid(close == ']' ? "after array element" : "after object key:value pair");
        ++i_;
        out_ += ',';
      }
    }
    // Literals match as prefixes only; in "nullx", null is copied and the caller then fails at x.
    for (std::string_view word : {"null", "true", "false"}) {
      if (s_.substr(i_, word.size()) == word) {
        out_ += word;
        i_ += word.size();
        return;
      }
    }
    size_t start = i_;
    while (i_ < s_.size() && IsNumberChar(s_[i_])) ++i_;
    // An empty token means nothing here could start a value.
    if (i_ == start || !ValidNumber(s_.substr(start, i_ - start))) {
      i_ = start;
      Invalid("looking for beginning of value");
    }
    out_ += s_.substr(start, i_ - start);
  }

  void String() {
    size_t start = i_++;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (static_cast<unsigned char>(s_[i_]) < 0x20) Invalid("in string literal");
      // A backslash skips the next byte unchecked, so escapes are copied verbatim without being
      // validated.
      i_ += s_[i_] == '\\' ? 2 : 1;
    }
    if (i_ >= s_.size()) Fail("unexpected end of JSON input");
    ++i_;
    out_ += s_.substr(start, i_ - start);
  }

  std::string_view s_;
  std::string prefix_, indent_, out_;
  size_t i_ = 0;
};

Value JsonEncode(Thread&, const Value&, const Args& a) {
  Value x;
  Unpack(a, {{"x", &x}});
  std::string out;
  EncodeJson(out, x, 0);
  return MakeString(std::move(out));
}

Value JsonDecode(Thread&, const Value&, const Args& a) {
  Value x;
  Unpack(a, {{"x", &x}});
  return Decoder(TextArg(x, "x")).Document();
}

Value JsonIndent(Thread&, const Value&, const Args& a) {
  Value str, prefix, indent;
  Unpack(a, {{"str", &str}, {"prefix?", &prefix}, {"indent?", &indent}});
  // The defaults are no prefix and one tab per level.
  std::string p = prefix.IsBound() ? RequireString(prefix, "prefix") : "";
  std::string in = indent.IsBound() ? RequireString(indent, "indent") : "\t";
  return MakeString(Indenter(TextArg(str, "str"), p, in).Run());
}

}  // namespace

Value JsonModule() {
  StringDict m;
  m.Set("encode", MakeBuiltin("json.encode", JsonEncode));
  m.Set("decode", MakeBuiltin("json.decode", JsonDecode));
  m.Set("indent", MakeBuiltin("json.indent", JsonIndent));
  // Names kept from Python's json module, which scripts often use.
  m.Set("dumps", MakeBuiltin("json.dumps", JsonEncode));
  m.Set("loads", MakeBuiltin("json.loads", JsonDecode));
  return NewModule("json", m);
}

}  // namespace starlark::modules
