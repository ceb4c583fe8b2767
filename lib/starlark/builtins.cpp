// The universal built-in functions.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lib/starlark/interp.h"
#include "lib/starlark/methods.h"
#include "lib/starlark/ops.h"
#include "lib/starlark/resolver.h"
#include "lib/starlark/unpack.h"
#include "lib/starlark/utf8.h"

namespace starlark {

namespace {

// Small ints use llabs; a big int is negated only when negative and is otherwise returned as is.
Value BuiltinAbs(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  if (x.Is(Type::kFloat)) return Value::Float(std::fabs(FloatOf(x)));
  if (!x.IsInt()) Failf("got {}, want int or float", TypeName(x));
  if (x.IsSmallInt()) return Value::Int(std::llabs(x.AsSmallInt()));
  BigInt b = ToBig(x);
  return b.IsNegative() ? MakeBigInt(-b) : x;
}

Value BuiltinAnyAll(const Args& a, bool want) {
  Value x;
  Unpack(a, {{"x", &x}});
  RequireIterable(x, "x");
  Iter it(x);
  Value v;
  // Stops at the first element whose truth equals want, so any returns True at the first truthy
  // element and all returns False at the first falsy one; an empty iterable gives !want.
  while (it.Next(v)) {
    if (Truth(v) == want) return Value::Bool(want);
  }
  return Value::Bool(!want);
}
Value BuiltinAny(Thread&, const Value&, const Args& a) { return BuiltinAnyAll(a, true); }
Value BuiltinAll(Thread&, const Value&, const Args& a) { return BuiltinAnyAll(a, false); }

Value BuiltinBool(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 0, {&x});
  // With no argument x stays unbound, so bool() is False.
  return Value::Bool(x.IsBound() && Truth(x));
}

Value BuiltinBytes(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  if (x.Is(Type::kBytes)) return x;
  // A string converts to its UTF-8 bytes through ValidUtf8. Any other iterable must yield ints in
  // 0..255, and failures are reported by index.
  if (x.Is(Type::kString)) return Value::Bytes(ValidUtf8(StringOf(x)));
  RequireIterable(x, "x");
  std::string out;
  Iter it(x);
  Value v;
  while (it.Next(v)) {
    if (!v.IsInt()) Failf("at index {}, got {}, want int", out.size(), TypeName(v));
    auto b = Int64Of(v);
    // An int that does not fit int64 is rejected together with the range check.
    if (!b || *b < 0 || *b > 255) Failf("at index {}, {} out of range (want value in unsigned 8-bit range)", out.size(), Repr(v));
    out += static_cast<char>(*b);
  }
  return Value::Bytes(out);
}

Value BuiltinChr(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  int64_t i = AsInt(x, "chr");
  if (i < 0) Failf("Unicode code point {} out of range (<0)", i);
  if (i > 0x10FFFF) Failf("Unicode code point U+{:X} out of range (>0x10FFFF)", i);
  std::string out;
  AppendUtf8(out, static_cast<uint32_t>(i));
  return MakeString(out);
}

// Adds the pairs of iterable x, then the keyword arguments, to d.
void UpdateDict(const Value& d, const Args& a) {
  // Dict sources copy their entries directly, and other iterables must yield 2-element iterables,
  // e.g. [("a", 1)]. Keyword arguments are inserted last, so they override equal keys from x.
  HashTable& t = d.As<DictObj>()->table;
  if (!a.pos.empty()) {
    const Value& x = a.pos[0];
    if (x.Is(Type::kDict)) {
      for (const auto& e : x.As<DictObj>()->table.entries()) {
        // Entries whose key is unbound are skipped.
        if (e.key.IsBound()) t.Insert(e.key, e.value);
      }
    } else {
      RequireIterable(x, "iterable");
      Iter it(x);
      Value item;
      for (int64_t i = 0; it.Next(item); ++i) {
        // TryNew serves only to test iterability so the error can name the element index; ToVector
        // then takes the items.
        auto pair = Iter::TryNew(item);
        if (!pair) Failf("dictionary update sequence element #{} is not iterable ({})", i, TypeName(item));
        std::vector<Value> kv = ToVector(item);
        if (kv.size() != 2) Failf("dictionary update sequence element #{} has length {}, want 2", i, kv.size());
        t.Insert(kv[0], kv[1]);
      }
    }
  }
  for (const Kwarg& kw : a.kw) t.Insert(kw.first, kw.second);
}

Value BuiltinDict(Thread&, const Value&, const Args& a) {
  // Duplicate keywords are checked pairwise up front, because the inserts in UpdateDict would
  // otherwise let a later one silently overwrite an earlier one.
  if (a.pos.size() > 1) Failf("got {} arguments, want at most 1", a.pos.size());
  for (size_t i = 0; i < a.kw.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (StringOf(a.kw[i].first) == StringOf(a.kw[j].first)) Failf("duplicate keyword arg: {}", Repr(a.kw[i].first));
    }
  }
  Value d = MakeDict();
  UpdateDict(d, a);
  return d;
}

Value BuiltinDir(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  std::vector<Value> names;
  for (const std::string& n : AttrNames(x)) names.push_back(MakeString(n));
  return MakeList(std::move(names));
}

Value BuiltinEnumerate(Thread&, const Value&, const Args& a) {
  Value x, start;
  Unpack(a, {{"iterable", &x}, {"start?", &start}});
  RequireIterable(x, "iterable");
  // start defaults to 0, and each resulting tuple is (index, element).
  int64_t i = start.IsBound() ? AsInt(start, "start") : 0;
  std::vector<Value> out;
  Iter it(x);
  Value v;
  while (it.Next(v)) out.push_back(MakeTuple({Value::Int(i++), v}));
  return MakeList(std::move(out));
}

// The arguments of fail and print joined by sep (default " ").
std::string JoinArgs(const Args& a) {
  // Only the sep keyword is accepted, and the last sep given wins.
  std::string sep = " ";
  for (const Kwarg& kw : a.kw) {
    if (StringOf(kw.first) != "sep") Failf("unexpected keyword argument \"{}\"", StringOf(kw.first));
    sep = RequireString(kw.second, "sep");
  }
  std::string msg;
  for (size_t i = 0; i < a.pos.size(); ++i) {
    if (i) msg += sep;
    WriteStr(msg, a.pos[i]);
  }
  return msg;
}

// The message is built exactly as print builds its line.
Value BuiltinFail(Thread&, const Value&, const Args& a) { Fail(JoinArgs(a)); }

Value ParseFloat(const std::string& s) {
  std::string t;
  // The lowercased copy is used only to match inf, infinity and nan and to screen characters;
  // strtod parses the original string.
  for (char c : s) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string body = t;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body = body.substr(1);
  }
  if (body == "inf" || body == "infinity") return Value::Float(neg ? -INFINITY : INFINITY);
  if (body == "nan") return Value::Float(NAN);
  // Only digits, '.', 'e', '+' and '-' pass the screen, which keeps out forms such as hex floats
  // or leading spaces. strtod must also consume the whole string, so "1.5x" fails.
  bool digits = false, ok = !body.empty();
  for (char c : body) {
    if (std::isdigit(static_cast<unsigned char>(c))) digits = true;
    else if (c != '.' && c != 'e' && c != '+' && c != '-') ok = false;
  }
  char* end = nullptr;
  double d = ok && digits ? std::strtod(s.c_str(), &end) : 0;
  if (!ok || !digits || end != s.c_str() + s.size()) Failf("invalid float literal: {}", s);
  // A literal that overflows, e.g. "1e400", comes back from strtod as infinity and is rejected.
  if (std::isinf(d)) Fail("floating-point number too large");
  return Value::Float(d);
}

Value BuiltinFloat(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 0, {&x});
  if (!x.IsBound()) return Value::Float(0);
  if (x.Is(Type::kFloat)) return x;
  if (x.IsBool()) return Value::Float(x.IsTrue() ? 1 : 0);
  if (x.IsInt()) return Value::Float(IntToFloat(x));
  if (x.Is(Type::kString)) return ParseFloat(StringOf(x));
  Failf("got {}, want number or string", TypeName(x));
}

Value BuiltinGetattr(Thread&, const Value&, const Args& a) {
  Value x, name, dflt;
  UnpackPositional(a, 2, {&x, &name, &dflt});
  const std::string& n = RequireString(name, "name");
  Value v = GetAttr(x, n);
  // The default is used only when the attribute is absent; otherwise FailNoAttr reports the
  // missing attribute.
  if (v.IsBound()) return v;
  if (dflt.IsBound()) return dflt;
  FailNoAttr(x, n);
}

Value BuiltinHasattr(Thread&, const Value&, const Args& a) {
  Value x, name;
  UnpackPositional(a, 2, {&x, &name});
  const std::string& n = RequireString(name, "name");
  // Any evaluation failure raised while fetching the attribute counts as not having it.
  try {
    return Value::Bool(GetAttr(x, n).IsBound());
  } catch (const EvalFail&) {
    return Value::Bool(false);
  }
}

Value BuiltinHash(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  if (!x.Is(Type::kString) && !x.Is(Type::kBytes)) Failf("got {}, want string or bytes", TypeName(x));
  // s[0]*31^(n-1) + ... + s[n-1] over the UTF-16 code units of a string (bytes for bytes),
  // in 32-bit arithmetic.
  uint32_t h = 0;
  const std::string& s = StringOf(x);
  if (x.Is(Type::kBytes)) {
    for (unsigned char c : s) h = h * 31 + c;
  } else {
    for (size_t i = 0, size = 0; i < s.size(); i += size) {
      uint32_t r = DecodeUtf8(s, i, size);
      // Code points above U+FFFF are split into a UTF-16 surrogate pair, and each half is hashed
      // as one unit; e.g. "ab" hashes to 97*31 + 98 = 3105.
      if (r >= 0x10000) {
        r -= 0x10000;
        h = h * 31 + (0xD800 + (r >> 10));
        h = h * 31 + (0xDC00 + (r & 0x3FF));
      } else {
        h = h * 31 + r;
      }
    }
  }
  // The 32-bit result is reinterpreted as signed, so hashes can be negative.
  return Value::Int(static_cast<int32_t>(h));
}

// With base 0, the base comes from a 0x, 0o or 0b prefix and otherwise defaults to 10.
Value ParseIntString(const std::string& s, int64_t base) {
  auto invalid = [&]() { Failf("invalid literal with base {}: {}", base, s); };
  std::string_view t = s;
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  int b = static_cast<int>(base);
  if (t.size() >= 2 && t[0] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(t[1])));
    int prefix_base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 0;
    // A prefix is consumed only if it agrees with an explicit base or base is 0; int("0x1f", 16)
    // gives 31, while int("0x1f", 10) fails on the x.
    if (prefix_base != 0 && (b == 0 || b == prefix_base)) {
      b = prefix_base;
      t.remove_prefix(2);
    } else if (b == 0) {
      // "0123" has no base of its own.
      for (char c : t) {
        if (c != '0') invalid();
      }
      b = 10;
    }
  }
  if (b == 0) b = 10;
  if (t.empty()) invalid();
  std::string digits;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '_') {
      // Underscores are allowed only with base 0 and only singly between digits, so int("1_000",
      // 0) is 1000 while "1__0", "_1" and "1_" fail.
      if (base != 0 || i == 0 || i + 1 == t.size() || t[i + 1] == '_') invalid();
      continue;
    }
    digits += t[i];
  }
  auto v = BigInt::Parse(digits, b);
  if (!v) invalid();
  return MakeBigInt(neg ? -*v : *v);
}

Value BuiltinInt(Thread&, const Value&, const Args& a) {
  Value x, base;
  Unpack(a, {{"x", &x}, {"base?", &base}});
  if (x.Is(Type::kString)) {
    int64_t b = 10;
    if (base.IsBound()) {
      b = AsInt(base, "base");
      // 0 is accepted and selects prefix detection in ParseIntString.
      if (b != 0 && (b < 2 || b > 36)) Fail("base must be an integer >= 2 && <= 36");
    }
    return ParseIntString(StringOf(x), b);
  }
  if (base.IsBound()) Fail("can't convert non-string with explicit base");
  if (x.IsBool()) return Value::Int(x.IsTrue() ? 1 : 0);
  if (x.IsInt()) return x;
  if (x.Is(Type::kFloat)) return FloatToInt(FloatOf(x));
  Failf("got {}, want int, float or string", TypeName(x));
}

Value BuiltinLen(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  int64_t n = Len(x);
  // Len returns a negative length for values that have none.
  if (n < 0) Failf("value of type {} has no len", TypeName(x));
  return Value::Int(n);
}

Value BuiltinList(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 0, {&x});
  if (!x.IsBound()) return MakeList();
  RequireIterable(x, "iterable");
  return MakeList(ToVector(x));
}

Value MinMax(Thread& th, const Args& a, bool max, const char* name) {
  Value key;
  for (const Kwarg& kw : a.kw) {
    if (StringOf(kw.first) != "key") Failf("unexpected keyword argument \"{}\"", StringOf(kw.first));
    key = kw.second;
  }
  // A single positional argument is iterated, while several positional arguments are compared
  // among themselves.
  if (a.pos.empty()) Failf("{} requires at least one positional argument", name);
  std::vector<Value> items;
  if (a.pos.size() == 1) {
    auto it = Iter::TryNew(a.pos[0]);
    if (!it) Failf("{} value is not iterable", TypeName(a.pos[0]));
    Value v;
    while (it->Next(v)) items.push_back(std::move(v));
  } else {
    items.assign(a.pos.begin(), a.pos.end());
  }
  if (items.empty()) Fail("argument is an empty sequence");
  Value best = items[0];
  // A None key counts as no key. The key is called once per item, and the strict comparison keeps
  // the first of equal keys; e.g. max(["a", "bb", "cc"], key=len) returns "bb".
  Value best_key = key.IsBound() && !key.IsNone() ? CallValue(th, key, Args{std::span(&best, 1), {}}) : best;
  for (size_t i = 1; i < items.size(); ++i) {
    Value k = key.IsBound() && !key.IsNone() ? CallValue(th, key, Args{std::span(&items[i], 1), {}}) : items[i];
    if (Compare(max ? Tok::kGt : Tok::kLt, k, best_key)) {
      best = items[i];
      best_key = k;
    }
  }
  return best;
}
Value BuiltinMax(Thread& th, const Value&, const Args& a) { return MinMax(th, a, true, "max"); }
Value BuiltinMin(Thread& th, const Value&, const Args& a) { return MinMax(th, a, false, "min"); }

Value BuiltinOrd(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  if (x.Is(Type::kBytes)) {
    const std::string& s = StringOf(x);
    if (s.size() != 1) Failf("bytes has length {}, want 1", s.size());
    return Value::Int(static_cast<unsigned char>(s[0]));
  }
  if (!x.Is(Type::kString)) Failf("got {}, want string", TypeName(x));
  const std::string& s = StringOf(x);
  size_t count = 0, size = 0;
  uint32_t r = 0;
  // Decodes and counts every code point; only a count of exactly one is accepted, and r then holds
  // that code point.
  for (size_t i = 0; i < s.size(); i += size, ++count) r = DecodeUtf8(s, i, size);
  if (count != 1) Failf("string encodes {} Unicode code points, want 1", count);
  return Value::Int(r);
}

Value BuiltinPrint(Thread& th, const Value&, const Args& a) {
  std::string msg = JoinArgs(a);
  // Uses the thread's print hook when one is set; otherwise the message goes to stderr with a
  // newline.
  if (th.Print()) {
    th.Print()(th, msg);
  } else {
    std::fprintf(stderr, "%s\n", msg.c_str());
  }
  return Value::None();
}

Value BuiltinRange(Thread&, const Value&, const Args& a) {
  Value x, y, z;
  UnpackPositional(a, 1, {&x, &y, &z});
  // Every argument must be an int that fits int64, so big ints are rejected here.
  auto arg = [](const Value& v) {
    if (!v.IsInt()) Failf("got {}, want int", TypeName(v));
    auto i = Int64Of(v);
    if (!i) Failf("{} out of range (want value in signed 64-bit range)", Repr(v));
    return *i;
  };
  int64_t start = 0, stop, step = 1;
  // One argument is stop; two or three give start, stop and an optional step.
  if (!y.IsBound()) {
    stop = arg(x);
  } else {
    start = arg(x);
    stop = arg(y);
    if (z.IsBound()) step = arg(z);
  }
  if (step == 0) Fail("step argument must not be zero");
  return Value::Adopt(new RangeObj(start, stop, step));
}

Value BuiltinRepr(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  return MakeString(Repr(x));
}

Value BuiltinReversed(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  RequireIterable(x, "sequence");
  // The whole sequence is collected first and then returned reversed as a new list.
  std::vector<Value> items = ToVector(x);
  std::reverse(items.begin(), items.end());
  return MakeList(std::move(items));
}

Value BuiltinSet(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 0, {&x});
  Value s = MakeSet();
  // Elements become keys of the set's table with None as the value, so duplicates collapse on
  // insert.
  if (x.IsBound()) {
    RequireIterable(x, "iterable");
    Iter it(x);
    Value v;
    while (it.Next(v)) s.As<SetObj>()->table.Insert(v, Value::None());
  }
  return s;
}

Value BuiltinSorted(Thread& th, const Value&, const Args& a) {
  Value x, key, reverse;
  Unpack(a, {{"iterable", &x}, {"key?", &key}, {"reverse?", &reverse}});
  RequireIterable(x, "iterable");
  std::vector<Value> items = ToVector(x);
  bool rev = reverse.IsBound() && Truth(reverse);
  std::vector<Value> keys;
  // Accepts functions, built-ins and callable custom values, and computes the keys once per item
  // before sorting.
  if (key.IsBound() && !key.IsNone()) {
    if (!key.Is(Type::kFunction) && !key.Is(Type::kBuiltin) &&
        !(key.Is(Type::kCustom) && key.As<Custom>()->Callable())) {
      Failf("for parameter key: got {}, want callable", TypeName(key));
    }
    for (const Value& v : items) keys.push_back(CallValue(th, key, Args{std::span(&v, 1), {}}));
  } else if (key.IsBound() && key.IsNone()) {
    // An explicit None key is rejected here, unlike in min and max.
    Fail("for parameter key: got NoneType, want callable");
  } else {
    keys = items;
  }
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting indices with stable_sort keeps equal keys in input order. For reverse, the comparison
  // operands are swapped rather than the result reversed, so equal keys keep input order even
  // then.
  std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) {
    return rev ? Compare(Tok::kLt, keys[j], keys[i]) : Compare(Tok::kLt, keys[i], keys[j]);
  });
  std::vector<Value> out;
  out.reserve(items.size());
  for (size_t i : order) out.push_back(items[i]);
  return MakeList(std::move(out));
}

Value BuiltinStr(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  if (x.Is(Type::kString)) return x;
  // Bytes become a string through ValidUtf8, and other values use their str form.
  if (x.Is(Type::kBytes)) return MakeString(ValidUtf8(StringOf(x)));
  return MakeString(Str(x));
}

Value BuiltinTuple(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 0, {&x});
  if (!x.IsBound()) return EmptyTuple();
  if (x.Is(Type::kTuple)) return x;
  RequireIterable(x, "iterable");
  return MakeTuple(ToVector(x));
}

Value BuiltinType(Thread&, const Value&, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  return MakeString(TypeName(x));
}

Value BuiltinZip(Thread&, const Value&, const Args& a) {
  if (!a.kw.empty()) Fail("unexpected keyword arguments");
  std::vector<std::unique_ptr<Iter>> iters;
  for (size_t i = 0; i < a.pos.size(); ++i) {
    auto it = Iter::TryNew(a.pos[i]);
    if (!it) Failf("argument #{} is not iterable: {}", i + 1, TypeName(a.pos[i]));
    iters.push_back(std::move(it));
  }
  std::vector<Value> out;
  // Zero arguments yield an empty list.
  if (iters.empty()) return MakeList();
  for (;;) {
    std::vector<Value> row;
    Value v;
    for (auto& it : iters) {
      // Stops at the first exhausted iterator, so the result is as long as the shortest argument
      // and a partial row is dropped.
      if (!it->Next(v)) return MakeList(std::move(out));
      row.push_back(v);
    }
    out.push_back(MakeTuple(std::move(row)));
  }
}

struct Entry {
  const char* name;
  BuiltinFn fn;
};

// Lookup in this table is by name, so the order of entries does not affect Universe.
constexpr Entry kBuiltins[] = {
    {"abs", BuiltinAbs},         {"any", BuiltinAny},         {"all", BuiltinAll},
    {"bool", BuiltinBool},       {"bytes", BuiltinBytes},     {"chr", BuiltinChr},
    {"dict", BuiltinDict},       {"dir", BuiltinDir},         {"enumerate", BuiltinEnumerate},
    {"fail", BuiltinFail},       {"float", BuiltinFloat},     {"getattr", BuiltinGetattr},
    {"hasattr", BuiltinHasattr}, {"hash", BuiltinHash},       {"int", BuiltinInt},
    {"len", BuiltinLen},         {"list", BuiltinList},       {"max", BuiltinMax},
    {"min", BuiltinMin},         {"ord", BuiltinOrd},         {"print", BuiltinPrint},
    {"range", BuiltinRange},     {"repr", BuiltinRepr},       {"reversed", BuiltinReversed},
    {"sorted", BuiltinSorted},   {"str", BuiltinStr},         {"tuple", BuiltinTuple},
    {"type", BuiltinType},       {"zip", BuiltinZip},         {"set", BuiltinSet},
};

}  // namespace

// Gives code outside this file access to UpdateDict.
void UpdateDictFromArgs(const Value& d, const Args& a) { UpdateDict(d, a); }

const std::vector<Value>& Universe() {
  // Built once on the first call; the vector is heap-allocated and never deleted, so the returned
  // reference stays valid for the life of the program.
  static const std::vector<Value>* universe = [] {
    auto* u = new std::vector<Value>();
    // None, True, False and the names found in kBuiltins get values; any other name from
    // UniversalNames keeps an unbound Value at its position.
    for (const std::string& name : UniversalNames(true)) {
      Value v;
      if (name == "None") v = Value::None();
      else if (name == "True") v = Value::Bool(true);
      else if (name == "False") v = Value::Bool(false);
      for (const Entry& e : kBuiltins) {
        if (name == e.name) v = MakeBuiltin(e.name, e.fn);
      }
      // Built-in objects are made immortal, and every value is frozen before it is stored.
      if (v.IsObject()) v.Ptr()->MakeImmortal();
      Freeze(v);
      u->push_back(std::move(v));
    }
    return u;
  }();
  return *universe;
}

}  // namespace starlark
