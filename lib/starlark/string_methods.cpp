// Methods of strings and bytes, and the method lookup of all built-in types.
#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include "lib/starlark/collection_methods.h"
#include "lib/starlark/methods.h"
#include "lib/starlark/ops.h"
#include "lib/starlark/syntax.h"
#include "lib/starlark/unicode_case.h"
#include "lib/starlark/unpack.h"
#include "lib/starlark/utf8.h"

namespace starlark {

Value FormatMethod(const std::string& format, const Args& args);

namespace {

const std::string& S(const Value& v) { return StringOf(v); }

// The iterable views of a string or bytes value: elems, elem_ords, codepoints, codepoint_ords.
class StringView : public Custom {
 public:
  // ords picks integers over substrings, and codepoints picks UTF-8 decoding over single elements.
  // method is used only by Repr, which appends it with "()" to the receiver's repr.
  StringView(Value s, std::string method, bool ords, bool codepoints)
      : s_(std::move(s)), method_(std::move(method)), ords_(ords), codepoints_(codepoints) {
    frozen_.store(true);
  }
  std::string TypeName() const override { return codepoints_ ? "codepoints" : "elems"; }
  std::string Repr() const override { return starlark::Repr(s_) + "." + method_ + "()"; }
  std::unique_ptr<Iterator> Iterate() const override {
    class It : public Iterator {
     public:
      explicit It(const StringView& v) : v_(v) {}
      // Each call yields the element at i_ and moves i_ past it. That element is one byte, or the
      // decoded sequence's length when codepoints_ is set. For "é", elems gives two one-byte
      // strings, codepoints gives one string, and codepoint_ords gives 233.
      bool Next(Value& out) override {
        const std::string& s = StringOf(v_.s_);
        if (i_ >= s.size()) return false;
        size_t size = 1;
        uint32_t r = static_cast<unsigned char>(s[i_]);
        if (v_.codepoints_) r = DecodeUtf8(s, i_, size);
        if (v_.ords_) {
          out = Value::Int(r);
        } else if (v_.s_.Is(Type::kBytes)) {
          out = Value::Int(static_cast<unsigned char>(s[i_]));
        } else {
          out = MakeString(s.substr(i_, size));
        }
        i_ += size;
        return true;
      }

     private:
      // Refers to the view itself, not a copy, and reads the string through it on every step.
      const StringView& v_;
      size_t i_ = 0;
    };
    return std::make_unique<It>(*this);
  }

 private:
  Value s_;
  std::string method_;
  bool ords_;
  bool codepoints_;
};

// Accepts no arguments. The view keeps the receiver value and decodes it only as it is iterated.
Value View(const Value& recv, const Args& a, const char* name, bool ords, bool codepoints) {
  UnpackPositional(a, 0, {});
  return Value::Adopt(new StringView(recv, name, ords, codepoints));
}
Value StrElems(Thread&, const Value& r, const Args& a) { return View(r, a, "elems", false, false); }
Value StrElemOrds(Thread&, const Value& r, const Args& a) { return View(r, a, "elem_ords", true, false); }
Value StrCodepoints(Thread&, const Value& r, const Args& a) { return View(r, a, "codepoints", false, true); }
Value StrCodepointOrds(Thread&, const Value& r, const Args& a) { return View(r, a, "codepoint_ords", true, true); }

// Builds the result in the receiver's kind, so a bytes receiver gives bytes and a string receiver
// gives a string.
Value Make(const Value& recv, std::string s) {
  return recv.Is(Type::kBytes) ? Value::Bytes(s) : MakeString(std::move(s));
}

// The argument must have exactly the receiver's type, so a string method rejects bytes and a bytes
// method rejects strings. what names the parameter in the error.
const std::string& Arg(const Value& v, const Value& recv, std::string_view what) {
  if (!v.Is(recv.type())) Failf("for parameter {}: got {}, want {}", what, TypeName(v), TypeName(recv));
  return StringOf(v);
}

// Substring bounds from optional start and end arguments.
void SubBounds(const Value& start, const Value& end, size_t n, size_t* lo, size_t* hi) {
  // Negative indices count from the end and are then clamped into [0, n]; unset or None falls back
  // to dflt. With n = 5, start -2 gives 3 and end 10 gives 5. lo may still end above hi, as with
  // start 4 and end 2, and every caller checks for that.
  auto clamp = [n](const Value& v, int64_t dflt, const char* what) {
    if (!v.IsBound() || v.IsNone()) return dflt;
    int64_t i = AsInt(v, what);
    if (i < 0) i += static_cast<int64_t>(n);
    return std::clamp<int64_t>(i, 0, static_cast<int64_t>(n));
  };
  *lo = static_cast<size_t>(clamp(start, 0, "start"));
  *hi = static_cast<size_t>(clamp(end, static_cast<int64_t>(n), "end"));
}

// Searches only inside [lo, hi) but reports the position from the start of the whole string. last
// picks rfind, and must turns a miss into an error instead of -1. When lo > hi the search is
// skipped and counts as a miss.
Value Find(const Value& recv, const Args& a, bool last, bool must) {
  Value sub, start, end;
  UnpackPositional(a, 1, {&sub, &start, &end});
  const std::string& s = S(recv);
  const std::string& t = Arg(sub, recv, "sub");
  size_t lo, hi;
  SubBounds(start, end, s.size(), &lo, &hi);
  size_t pos = std::string::npos;
  if (lo <= hi) {
    std::string_view window(s.data() + lo, hi - lo);
    size_t p = last ? window.rfind(t) : window.find(t);
    if (p != std::string::npos) pos = p + lo;
  }
  if (pos == std::string::npos) {
    if (must) Fail("substring not found");
    return Value::Int(-1);
  }
  return Value::Int(static_cast<int64_t>(pos));
}
Value StrFind(Thread&, const Value& r, const Args& a) { return Find(r, a, false, false); }
Value StrRfind(Thread&, const Value& r, const Args& a) { return Find(r, a, true, false); }
Value StrIndex(Thread&, const Value& r, const Args& a) { return Find(r, a, false, true); }
Value StrRindex(Thread&, const Value& r, const Args& a) { return Find(r, a, true, true); }

Value StrCount(Thread&, const Value& recv, const Args& a) {
  Value sub, start, end;
  UnpackPositional(a, 1, {&sub, &start, &end});
  const std::string& s = S(recv);
  const std::string& t = Arg(sub, recv, "sub");
  size_t lo, hi;
  SubBounds(start, end, s.size(), &lo, &hi);
  if (lo > hi) return Value::Int(0);
  std::string_view w(s.data() + lo, hi - lo);
  // An empty sub matches before each element and at the end, so a 3-byte window counts 4.
  if (t.empty()) return Value::Int(static_cast<int64_t>(w.size()) + 1);
  int64_t n = 0;
  // Matches never overlap, because each search resumes after the previous match;
  // "aaaa".count("aa") is 2.
  for (size_t p = w.find(t); p != std::string::npos; p = w.find(t, p + t.size())) ++n;
  return Value::Int(n);
}

// For a tuple, elements are tested in order and the first match returns True, so elements after it
// are never type checked. An empty tuple gives False. A window with lo > hi is empty, and it still
// starts and ends with an empty string.
Value PrefixSuffix(const Value& recv, const Args& a, bool prefix) {
  Value x, start, end;
  UnpackPositional(a, 1, {&x, &start, &end});
  const std::string& s = S(recv);
  size_t lo, hi;
  SubBounds(start, end, s.size(), &lo, &hi);
  std::string_view w = lo <= hi ? std::string_view(s.data() + lo, hi - lo) : std::string_view();
  auto test = [&](const std::string& t) { return prefix ? w.starts_with(t) : w.ends_with(t); };
  if (x.Is(Type::kTuple)) {
    const auto& items = x.As<TupleObj>()->items;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].Is(recv.type())) Failf("got {}, for element {}", TypeName(items[i]), i);
      if (test(StringOf(items[i]))) return Value::Bool(true);
    }
    return Value::Bool(false);
  }
  if (!x.Is(recv.type())) Failf("got {}, want {} or tuple of {}", TypeName(x), TypeName(recv), TypeName(recv));
  return Value::Bool(test(StringOf(x)));
}
Value StrStartswith(Thread&, const Value& r, const Args& a) { return PrefixSuffix(r, a, true); }
Value StrEndswith(Thread&, const Value& r, const Args& a) { return PrefixSuffix(r, a, false); }

// ASCII white space only: space, tab, line feed, vertical tab, form feed and carriage return.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

Value Strip(const Value& recv, const Args& a, bool left, bool right) {
  Value chars;
  UnpackPositional(a, 0, {&chars});
  const std::string& s = S(recv);
  size_t lo = 0, hi = s.size();
  // Missing chars, None, or an empty chars of the receiver's type all mean stripping white space.
  if (!chars.IsBound() || chars.IsNone() || (chars.Is(recv.type()) && StringOf(chars).empty())) {
    while (left && lo < hi && IsSpace(static_cast<unsigned char>(s[lo]))) ++lo;
    while (right && hi > lo && IsSpace(static_cast<unsigned char>(s[hi - 1]))) --hi;
  } else {
    // chars is a set of bytes, not a prefix or suffix. Each end is trimmed while its byte occurs
    // anywhere in cs, so a multi-byte character in chars is matched byte by byte.
    const std::string& cs = Arg(chars, recv, "chars");
    while (left && lo < hi && cs.find(s[lo]) != std::string::npos) ++lo;
    while (right && hi > lo && cs.find(s[hi - 1]) != std::string::npos) --hi;
  }
  return Make(recv, s.substr(lo, hi - lo));
}
Value StrStrip(Thread&, const Value& r, const Args& a) { return Strip(r, a, true, true); }
Value StrLstrip(Thread&, const Value& r, const Args& a) { return Strip(r, a, true, false); }
Value StrRstrip(Thread&, const Value& r, const Args& a) { return Strip(r, a, false, true); }

// A missing, None or negative maxsplit means no limit. The reverse mode collects fields from the
// right and reverses them at the end, so the unsplit rest becomes the first field.
Value Split(const Value& recv, const Args& a, bool reverse) {
  Value sep, maxsplit;
  Unpack(a, {{"sep?", &sep}, {"maxsplit?", &maxsplit}});
  const std::string& s = S(recv);
  int64_t max = maxsplit.IsBound() && !maxsplit.IsNone() ? AsInt(maxsplit, "maxsplit") : -1;
  std::vector<std::string> parts;
  if (!sep.IsBound() || sep.IsNone()) {
    // Runs of white space separate fields; leading and trailing space yields nothing.
    if (!reverse) {
      size_t i = 0;
      while (true) {
        while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
        if (i >= s.size()) break;
        // Once max fields are taken, everything from the next field on becomes one final field
        // with its trailing space kept: "  a b  c ".split(maxsplit=1) gives ["a", "b  c "].
        if (max >= 0 && static_cast<int64_t>(parts.size()) == max) {
          parts.push_back(s.substr(i));
          break;
        }
        size_t j = i;
        while (j < s.size() && !IsSpace(static_cast<unsigned char>(s[j]))) ++j;
        parts.push_back(s.substr(i, j - i));
        i = j;
      }
    } else {
      size_t i = s.size();
      while (true) {
        while (i > 0 && IsSpace(static_cast<unsigned char>(s[i - 1]))) --i;
        if (i == 0) break;
        // Same as the forward case, but the unsplit rest keeps its leading space instead.
        if (max >= 0 && static_cast<int64_t>(parts.size()) == max) {
          parts.push_back(s.substr(0, i));
          break;
        }
        size_t j = i;
        while (j > 0 && !IsSpace(static_cast<unsigned char>(s[j - 1]))) --j;
        parts.push_back(s.substr(j, i - j));
        i = j;
      }
      std::reverse(parts.begin(), parts.end());
    }
  } else {
    const std::string& t = Arg(sep, recv, "sep");
    if (t.empty()) Fail("empty separator");
    if (!reverse) {
      size_t i = 0;
      // With a separator, empty fields are kept and the text after the last split is always
      // appended. So "a,b,,c".split(",") gives ["a", "b", "", "c"], and "" gives [""].
      while (max < 0 || static_cast<int64_t>(parts.size()) < max) {
        size_t p = s.find(t, i);
        if (p == std::string::npos) break;
        parts.push_back(s.substr(i, p - i));
        i = p + t.size();
      }
      parts.push_back(s.substr(i));
    } else {
      size_t end = s.size();
      while (max < 0 || static_cast<int64_t>(parts.size()) < max) {
        // Keeps end - t.size() from wrapping below zero. Starting rfind at end - t.size() accepts
        // only a match that ends by end: "a,b,c".rsplit(",", 1) takes "c", stops, then adds "a,b".
        if (end < t.size()) break;
        size_t p = s.rfind(t, end - t.size());
        if (p == std::string::npos) break;
        parts.push_back(s.substr(p + t.size(), end - p - t.size()));
        end = p;
      }
      parts.push_back(s.substr(0, end));
      std::reverse(parts.begin(), parts.end());
    }
  }
  std::vector<Value> out;
  for (auto& p : parts) out.push_back(Make(recv, std::move(p)));
  return MakeList(std::move(out));
}
Value StrSplit(Thread&, const Value& r, const Args& a) { return Split(r, a, false); }
Value StrRsplit(Thread&, const Value& r, const Args& a) { return Split(r, a, true); }

Value StrSplitlines(Thread&, const Value& recv, const Args& a) {
  Value keepends;
  Unpack(a, {{"keepends?", &keepends}});
  // A keepends that is given must be a real bool; any other value fails instead of being tested
  // for truth.
  if (keepends.IsBound() && !keepends.IsBool()) Failf("for parameter keepends: got {}, want bool", TypeName(keepends));
  bool keep = keepends.IsBound() && keepends.IsTrue();
  const std::string& s = S(recv);
  std::vector<Value> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && s[j] != '\n' && s[j] != '\r') ++j;
    size_t end = j;
    // A line ends at \n, at \r, or at the pair \r\n, which counts as one break. No empty entry
    // follows a final break, so "a\r\nb\n" gives ["a", "b"], or ["a\r\n", "b\n"] with keepends.
    if (j < s.size()) j += (s[j] == '\r' && j + 1 < s.size() && s[j + 1] == '\n') ? 2 : 1;
    out.push_back(MakeString(s.substr(i, (keep ? j : end) - i)));
    i = j;
  }
  return MakeList(std::move(out));
}

Value StrJoin(Thread&, const Value& recv, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  RequireIterable(x, "iterable");
  std::string out;
  Iter it(x);
  Value v;
  bool first = true;
  while (it.Next(v)) {
    // Every element must have the receiver's type. The separator goes before every element but the
    // first, so an empty iterable gives an empty result.
    if (!v.Is(recv.type())) Failf("in list, want {}, got {}", TypeName(recv), TypeName(v));
    if (!first) out += S(recv);
    first = false;
    out += StringOf(v);
    CheckMemory(static_cast<int64_t>(out.size()));  // the text is counted once made
  }
  return Make(recv, std::move(out));
}

Value Partition(const Value& recv, const Args& a, bool last) {
  Value sep;
  UnpackPositional(a, 1, {&sep});
  const std::string& s = S(recv);
  const std::string& t = Arg(sep, recv, "sep");
  if (t.empty()) Fail("empty separator");
  size_t p = last ? s.rfind(t) : s.find(t);
  // With no match, the receiver fills the side that would have held the text: partition gives (s,
  // "", "") and rpartition gives ("", "", s).
  if (p == std::string::npos) {
    Value e = Make(recv, "");
    return last ? MakeTuple({e, e, recv}) : MakeTuple({recv, e, e});
  }
  // The middle element is the sep argument value itself, not a newly made one.
  return MakeTuple({Make(recv, s.substr(0, p)), sep, Make(recv, s.substr(p + t.size()))});
}
Value StrPartition(Thread&, const Value& r, const Args& a) { return Partition(r, a, false); }
Value StrRpartition(Thread&, const Value& r, const Args& a) { return Partition(r, a, true); }

Value StrReplace(Thread&, const Value& recv, const Args& a) {
  Value old_v, new_v, count;
  UnpackPositional(a, 2, {&old_v, &new_v, &count});
  const std::string& s = S(recv);
  const std::string& from = Arg(old_v, recv, "old");
  const std::string& to = Arg(new_v, recv, "new");
  // A negative count, or no count, replaces every match.
  int64_t n = count.IsBound() ? AsInt(count, "count") : -1;
  std::string out;
  size_t i = 0;
  int64_t done = 0;
  if (from.empty()) {
    // An empty pattern matches before every element and at the end.
    while (n < 0 || done < n) {
      // Each pass inserts to before the next element, and the last pass also ends the text.
      // "abc".replace("", "-") gives "-a-b-c-", and with count 2 it gives "-a-bc".
      out += to;
      ++done;
      CheckMemory(static_cast<int64_t>(out.size()));
      if (i >= s.size()) return Make(recv, out);
      out += s[i++];
    }
    out += s.substr(i);
    return Make(recv, out);
  }
  // Matches are replaced left to right without overlap; the next search starts after the replaced
  // span.
  while (n < 0 || done < n) {
    size_t p = s.find(from, i);
    if (p == std::string::npos) break;
    out += s.substr(i, p - i) + to;
    i = p + from.size();
    ++done;
    CheckMemory(static_cast<int64_t>(out.size()));
  }
  out += s.substr(i);
  return Make(recv, out);
}

Value StrRemovePrefix(Thread&, const Value& recv, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  const std::string& s = S(recv);
  const std::string& p = Arg(x, recv, "prefix");
  // Without the prefix, the receiver value itself is returned. An empty prefix always matches and
  // yields a new, equal value.
  return s.starts_with(p) ? Make(recv, s.substr(p.size())) : recv;
}

Value StrRemoveSuffix(Thread&, const Value& recv, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  const std::string& s = S(recv);
  const std::string& p = Arg(x, recv, "suffix");
  return s.ends_with(p) ? Make(recv, s.substr(0, s.size() - p.size())) : recv;
}

// Maps each code point of the receiver with f(index, rune, previous rune was a letter).
template <class F>
Value MapRunes(const Value& recv, const Args& a, F f) {
  UnpackPositional(a, 0, {});
  const std::string& s = S(recv);
  std::string out;
  bool prev_letter = false;
  // n counts decoded code points, not bytes, so capitalize changes the first code point whatever
  // its byte width.
  for (size_t i = 0, size = 0, n = 0; i < s.size(); i += size, ++n) {
    uint32_t r = DecodeUtf8(s, i, size);
    // A real U+FFFD takes three bytes in UTF-8, so a one-byte 0xFFFD marks a byte that did not
    // decode. Such bytes are copied unchanged and count as non-letters for title case.
    if (r == 0xFFFD && size == 1) {
      out += s[i];
      prev_letter = false;
      continue;
    }
    AppendUtf8(out, f(n, r, prev_letter));
    prev_letter = IsLetterRune(r);
  }
  return Make(recv, std::move(out));
}

Value StrLower(Thread&, const Value& r, const Args& a) {
  return MapRunes(r, a, [](size_t, uint32_t c, bool) { return ToLowerRune(c); });
}
Value StrUpper(Thread&, const Value& r, const Args& a) {
  return MapRunes(r, a, [](size_t, uint32_t c, bool) { return ToUpperRune(c); });
}
Value StrCapitalize(Thread&, const Value& r, const Args& a) {
  return MapRunes(r, a, [](size_t n, uint32_t c, bool) { return n == 0 ? ToUpperRune(c) : ToLowerRune(c); });
}
Value StrTitle(Thread&, const Value& r, const Args& a) {
  // A code point after a letter becomes lower case and any other becomes title case, so "hello
  // wORLD" gives "Hello World".
  return MapRunes(r, a, [](size_t, uint32_t c, bool prev) { return prev ? ToLowerRune(c) : ToTitleRune(c); });
}

// True when the string is non-empty and every code point satisfies f.
template <class F>
Value Test(const Value& recv, const Args& a, F f) {
  UnpackPositional(a, 0, {});
  const std::string& s = S(recv);
  // An empty string is false for every predicate.
  if (s.empty()) return Value::Bool(false);
  for (size_t i = 0, size = 0; i < s.size(); i += size) {
    if (!f(DecodeUtf8(s, i, size))) return Value::Bool(false);
  }
  return Value::Bool(true);
}
Value StrIsalnum(Thread&, const Value& r, const Args& a) {
  return Test(r, a, [](uint32_t c) { return IsLetterRune(c) || IsDigitRune(c); });
}
Value StrIsalpha(Thread&, const Value& r, const Args& a) { return Test(r, a, IsLetterRune); }
Value StrIsdigit(Thread&, const Value& r, const Args& a) { return Test(r, a, IsDigitRune); }
Value StrIsspace(Thread&, const Value& r, const Args& a) { return Test(r, a, IsSpaceRune); }

// islower and isupper need at least one cased letter and none of another case.
Value CaseTest(const Value& recv, const Args& a, bool lower) {
  UnpackPositional(a, 0, {});
  const std::string& s = S(recv);
  bool cased = false;
  for (size_t i = 0, size = 0; i < s.size(); i += size) {
    uint32_t c = DecodeUtf8(s, i, size);
    bool up = IsUpperRune(c), low = IsLowerRune(c), title = IsTitleRune(c);
    // Any title case letter, or a letter of the other case, fails at once. The result also needs
    // one cased letter, so "ABC1".isupper() is True but "123".isupper() is False.
    if (title || (lower ? up : low)) return Value::Bool(false);
    cased |= up || low;
  }
  return Value::Bool(cased);
}
Value StrIslower(Thread&, const Value& r, const Args& a) { return CaseTest(r, a, true); }
Value StrIsupper(Thread&, const Value& r, const Args& a) { return CaseTest(r, a, false); }

// Upper and title case letters follow uncased ones; lower case letters follow cased ones.
Value StrIstitle(Thread&, const Value& recv, const Args& a) {
  UnpackPositional(a, 0, {});
  const std::string& s = S(recv);
  bool prev_cased = false, any = false;
  for (size_t i = 0, size = 0; i < s.size(); i += size) {
    uint32_t c = DecodeUtf8(s, i, size);
    // For example, "Hello World" passes, "HEllo" fails at E because it follows a cased letter, and
    // "hello" fails at h.
    if (IsUpperRune(c) || IsTitleRune(c)) {
      // An upper case letter with a distinct title case form (a digraph) is not title case.
      if (prev_cased || ToTitleRune(c) != c) return Value::Bool(false);
      prev_cased = any = true;
    } else if (IsLowerRune(c)) {
      if (!prev_cased) return Value::Bool(false);
      prev_cased = true;
    } else {
      // Any uncased code point ends the word, so the next letter must again be upper or title
      // case.
      prev_cased = false;
    }
  }
  // At least one upper or title case letter is needed, so "" and "123" both give False.
  return Value::Bool(any);
}

Value StrFormat(Thread&, const Value& recv, const Args& a) { return FormatMethod(S(recv), a); }

struct TypeMethods {
  Type type;
  const std::vector<MethodEntry>& (*table)();
};

}  // namespace

// Entries must stay sorted by name, because FindMethod finds them by binary search.
const std::vector<MethodEntry>& StringMethods() {
  static const std::vector<MethodEntry> m = {
      {"capitalize", StrCapitalize}, {"codepoint_ords", StrCodepointOrds}, {"codepoints", StrCodepoints},
      {"count", StrCount},           {"elem_ords", StrElemOrds},           {"elems", StrElems},
      {"endswith", StrEndswith},     {"find", StrFind},                    {"format", StrFormat},
      {"index", StrIndex},           {"isalnum", StrIsalnum},              {"isalpha", StrIsalpha},
      {"isdigit", StrIsdigit},       {"islower", StrIslower},              {"isspace", StrIsspace},
      {"istitle", StrIstitle},       {"isupper", StrIsupper},              {"join", StrJoin},
      {"lower", StrLower},           {"lstrip", StrLstrip},                {"partition", StrPartition},
      {"removeprefix", StrRemovePrefix}, {"removesuffix", StrRemoveSuffix}, {"replace", StrReplace},
      {"rfind", StrRfind},           {"rindex", StrRindex},                {"rpartition", StrRpartition},
      {"rsplit", StrRsplit},         {"rstrip", StrRstrip},                {"split", StrSplit},
      {"splitlines", StrSplitlines}, {"startswith", StrStartswith},        {"strip", StrStrip},
      {"title", StrTitle},           {"upper", StrUpper},
  };
  return m;
}

const std::vector<MethodEntry>& BytesMethods() {
  static const std::vector<MethodEntry> m = {{"elems", StrElems}};
  return m;
}

namespace {

// Any type other than string, bytes, list, dict and set gets null, so FindMethod and MethodNames
// report no methods for it.
const std::vector<MethodEntry>* TableOf(Type t) {
  switch (t) {
    case Type::kString: return &StringMethods();
    case Type::kBytes: return &BytesMethods();
    case Type::kList: return &ListMethods();
    case Type::kDict: return &DictMethods();
    case Type::kSet: return &SetMethods();
    default: return nullptr;
  }
}

}  // namespace

// Binary search by name over the type's sorted table; a missing table or a missing name gives
// null.
BuiltinFn FindMethod(Type t, std::string_view name) {
  const auto* table = TableOf(t);
  if (table == nullptr) return nullptr;
  auto it = std::lower_bound(table->begin(), table->end(), name,
                             [](const MethodEntry& e, std::string_view n) { return std::string_view(e.name) < n; });
  if (it == table->end() || it->name != name) return nullptr;
  return it->fn;
}

// Caches, for each name, the method of every type with that name, indexed by Type's numeric value;
// the mutex guards the cache across threads. Each set is held by unique_ptr, so returned pointers
// stay valid as the map grows. A name no type has returns null without being cached.
const MethodSet* MethodsNamed(std::string_view name) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<const MethodSet>, std::less<>> sets;
  std::lock_guard lock(mu);
  if (auto it = sets.find(name); it != sets.end()) return it->second.get();
  auto set = std::make_unique<MethodSet>();
  bool any = false;
  for (size_t t = 0; t < std::size(set->fn); ++t) {
    set->fn[t] = FindMethod(static_cast<Type>(t), name);
    any = any || set->fn[t] != nullptr;
  }
  if (!any) return nullptr;
  return sets.emplace(std::string(name), std::move(set)).first->second.get();
}

// Names come in table order, which is sorted for every table that FindMethod searches.
std::vector<std::string> MethodNames(Type t) {
  std::vector<std::string> names;
  if (const auto* table = TableOf(t)) {
    for (const auto& e : *table) names.push_back(e.name);
  }
  return names;
}

// fn must hold a function object; the name is taken from its compiled code.
std::string FunctionName(const Value& fn) { return fn.As<FunctionObj>()->code->name; }

}  // namespace starlark
