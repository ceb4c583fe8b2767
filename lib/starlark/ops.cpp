/*
 * Implements the core operations on interpreter values: constructing heap values, truth, hashing,
 * comparison, text forms, length and iteration, indexing and slicing, attributes, the
 * insertion-ordered hash table behind dicts and sets, freezing and reference visiting, and the
 * defaults of Custom values. Failures raised here go through Fail, which throws EvalFail, so
 * callers unwind instead of checking return codes. Hashing and equality are paired: HashTable
 * finds candidates by Hash and confirms them with Equal, so values that compare equal across int
 * and float must hash alike. The recursive operations bound their depth with kMaxNesting, and
 * printing also keeps a per-thread stack of containers so that cycles end.
 */
#include "lib/starlark/ops.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "lib/starlark/methods.h"
#include "lib/starlark/utf8.h"

namespace starlark {

// Every Failf in this file ends here, so a failure never returns; the switch cases that call it
// need no break or return after it.
void Fail(std::string message) { throw EvalFail{std::move(message)}; }

// ---- constructors ----

namespace {

// Built once on first use, since a function-local static is initialized once even under concurrent
// calls. The array is never freed and its strings are immortal, so the shared values stay valid
// for the rest of the process. The table is indexed by the byte read as unsigned char.
Value* ByteStrings() {
  static Value* table = [] {
    auto* t = new Value[256];
    for (int i = 0; i < 256; ++i) {
      auto* s = new StringObj(Type::kString, std::string(1, static_cast<char>(i)));
      s->MakeImmortal();
      t[i] = Value::Adopt(s);
    }
    return t;
  }();
  return table;
}

}  // namespace

Value Value::BigFromInt64(int64_t v) { return Value::Adopt(new BigIntObj(BigInt::FromInt64(v))); }

// Values up to kMaxSmall become small ints; anything larger, such as 2^64-1, gets a BigIntObj.
Value Value::Uint(uint64_t v) {
  if (v <= static_cast<uint64_t>(kMaxSmall)) return SmallInt(static_cast<int64_t>(v));
  return Value::Adopt(new BigIntObj(BigInt::FromUint64(v)));
}

Value Value::Float(double d) { return Value::Adopt(new FloatObj(d)); }
Value Value::String(std::string_view s) { return MakeString(std::string(s)); }
Value Value::Bytes(std::string_view s) { return Value::Adopt(new StringObj(Type::kBytes, std::string(s))); }

// Each one-byte string, such as "a", comes back as the same shared object; the empty string and
// longer strings are allocated fresh.
Value MakeString(std::string s) {
  if (s.size() == 1) return ByteStrings()[static_cast<unsigned char>(s[0])];
  return Value::Adopt(new StringObj(Type::kString, std::move(s)));
}

Value MakeList(std::vector<Value> items) { return Value::Adopt(new ListObj(std::move(items))); }

// One immortal, frozen empty tuple is made once and shared, so MakeTuple with no items never
// allocates.
Value EmptyTuple() {
  static Value* empty = [] {
    auto* t = new TupleObj();
    t->MakeImmortal();
    auto* v = new Value(Value::Adopt(t));
    Freeze(*v);
    return v;
  }();
  return *empty;
}

Value MakeTuple(std::vector<Value> items) {
  if (items.empty()) return EmptyTuple();
  return Value::Adopt(new TupleObj(std::move(items)));
}

Value MakeDict() { return Value::Adopt(new DictObj()); }
Value MakeSet() { return Value::Adopt(new SetObj()); }

// A BigInt that fits in a small int is stored as one, so a BigIntObj holds only values outside the
// small range.
Value MakeBigInt(BigInt i) {
  if (auto small = i.ToInt64(); small && Value::FitsSmall(*small)) return Value::SmallInt(*small);
  return Value::Adopt(new BigIntObj(std::move(i)));
}

Value MakeBuiltin(std::string name, BuiltinFn fn) {
  return Value::Adopt(new BuiltinObj(std::move(name), fn));
}

RangeObj::RangeObj(int64_t a, int64_t b, int64_t c) : Object(Type::kRange, true), start(a), stop(b), step(c) {
  // Computed in 128 bits: stop - start may overflow int64.
  __int128 n = 0;
  // The length is the ceiling of (stop - start) / step. For range(0, 10, 3): (10 - 0 + 3 - 1) / 3
  // = 4, giving 0, 3, 6, 9.
  if (step > 0 && stop > start) n = (static_cast<__int128>(stop) - start + step - 1) / step;
  // This mirrors the positive case for a negative step. For range(10, 0, -3): (10 - 0 + 3 - 1) / 3
  // = 4, giving 10, 7, 4, 1. A step that moves away from stop leaves n at 0.
  if (step < 0 && stop < start) n = (static_cast<__int128>(start) - stop - step - 1) / -step;
  // The count can exceed int64, for example range(INT64_MIN, INT64_MAX) has 2^64 - 1 elements, so
  // it is clamped to INT64_MAX.
  len = n > INT64_MAX ? INT64_MAX : static_cast<int64_t>(n);
}

// ---- type names, truth ----

std::string TypeName(const Value& v) {
  switch (v.type()) {
    case Type::kNone: return "NoneType";
    case Type::kBool: return "bool";
    case Type::kInt: return "int";
    case Type::kFloat: return "float";
    case Type::kString: return "string";
    case Type::kBytes: return "bytes";
    case Type::kList: return "list";
    case Type::kTuple: return "tuple";
    case Type::kDict: return "dict";
    case Type::kSet: return "set";
    case Type::kRange: return "range";
    case Type::kFunction: return "function";
    case Type::kBuiltin: return "builtin_function_or_method";
    case Type::kModule: return "module";
    case Type::kStruct: return "struct";
    case Type::kCell: return "cell";
    // Custom values report the name they define themselves, and that name also decides whether two
    // custom values are comparable.
    case Type::kCustom: return v.As<Custom>()->TypeName();
  }
  return "?";
}

bool Truth(const Value& v) {
  if (v.IsSmallInt()) return v.AsSmallInt() != 0;
  switch (v.type()) {
    case Type::kNone: return false;
    case Type::kBool: return v.IsTrue();
    case Type::kInt: return true;  // big ints are never zero
    case Type::kFloat: return FloatOf(v) != 0.0;
    case Type::kString: case Type::kBytes: return !StringOf(v).empty();
    case Type::kList: return !v.As<ListObj>()->items.empty();
    case Type::kTuple: return !v.As<TupleObj>()->items.empty();
    case Type::kDict: return v.As<DictObj>()->table.size() != 0;
    case Type::kSet: return v.As<SetObj>()->table.size() != 0;
    case Type::kRange: return v.As<RangeObj>()->len != 0;
    case Type::kCustom: return v.As<Custom>()->Truth();
    default: return true;
  }
}

// ---- integers ----

BigInt ToBig(const Value& v) {
  if (v.IsSmallInt()) return BigInt::FromInt64(v.AsSmallInt());
  return v.As<BigIntObj>()->i;
}

// Returns nullopt for a big int outside int64, which callers such as AsInt and CheckIndex report
// as out of range.
std::optional<int64_t> Int64Of(const Value& v) {
  if (v.IsSmallInt()) return v.AsSmallInt();
  return v.As<BigIntObj>()->i.ToInt64();
}

double IntToFloat(const Value& v) {
  if (v.IsSmallInt()) return static_cast<double>(v.AsSmallInt());
  double d = v.As<BigIntObj>()->i.ToDouble();
  // A big int beyond the range of double converts to infinity, and that is refused rather than
  // returned.
  if (std::isinf(d)) Fail("int too large to convert to float");
  return d;
}

// Truncates toward zero, so -2.7 becomes -2. Within ±9e15 every integral double is exact in int64;
// beyond that the value goes through BigInt.
Value FloatToInt(double d) {
  if (std::isnan(d)) Fail("cannot convert float NaN to integer");
  if (std::isinf(d)) Fail("cannot convert float infinity to integer");
  double t = std::trunc(d);
  if (t >= -9.0e15 && t <= 9.0e15) return Value::Int(static_cast<int64_t>(t));
  return MakeBigInt(BigInt::FromDouble(t));
}

int64_t AsInt(const Value& v, std::string_view what) {
  if (!v.IsInt()) Failf("{}: got {}, want int", what, TypeName(v));
  auto i = Int64Of(v);
  if (!i) Failf("{}: {} out of range", what, Repr(v));
  return *i;
}

// ---- hashing ----

namespace {

// Mixes all 64 bits with shift-xor and multiply steps before keeping the low 32. Small ints, big
// ints that fit int64, and integral floats all go through here, so equal numbers share a hash.
uint32_t HashInt64(int64_t i) {
  uint64_t x = static_cast<uint64_t>(i);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

// Folds each byte by xor and multiply; the result depends on byte order, so permutations of a
// string usually hash differently.
uint32_t HashString(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Integral floats hash like the equal int, so 2.0 and 2 find the same dict entry. Every NaN shares
// one hash, and each infinity has its own fixed hash. Non-integral values hash their bit pattern.
uint32_t HashFloat(double d) {
  if (std::isnan(d)) return 0x7ff80000u;
  if (std::isinf(d)) return d > 0 ? 0x7ff00000u : 0xfff00000u;
  if (d == std::trunc(d)) {
    if (d >= -9.2e18 && d <= 9.2e18) return HashInt64(static_cast<int64_t>(d));
    return BigInt::FromDouble(d).Hash();
  }
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return HashInt64(static_cast<int64_t>(bits));
}

uint32_t HashDepth(const Value& v, int depth) {
  if (v.IsSmallInt()) return HashInt64(v.AsSmallInt());
  switch (v.type()) {
    case Type::kNone: return 0x4e6f6e65u;
    case Type::kBool: return v.IsTrue() ? 1231 : 1237;
    case Type::kInt: {
      const BigInt& b = v.As<BigIntObj>()->i;
      if (auto i = b.ToInt64()) return HashInt64(*i);
      return b.Hash();
    }
    case Type::kFloat: return HashFloat(FloatOf(v));
    case Type::kString: return HashString(StringOf(v));
    // The xor gives bytes a different hash from the string of the same text. The two never compare
    // equal anyway, because their types differ.
    case Type::kBytes: return HashString(StringOf(v)) ^ 0x5bd1e995u;
    case Type::kTuple: {
      if (depth > kMaxNesting) Fail("hash exceeded maximum recursion depth");
      uint32_t h = 0x345678u;
      // Each element is folded in turn, so order matters: (1, 2) and (2, 1) generally hash
      // differently. The depth check above stops deeply nested tuples.
      for (const Value& x : v.As<TupleObj>()->items) h = (h ^ HashDepth(x, depth + 1)) * 1000003u;
      return h;
    }
    case Type::kList: case Type::kDict: case Type::kSet:
      // Mutable containers are refused, because their hash would change as they change.
      Failf("unhashable type: {}", TypeName(v));
    case Type::kFunction: case Type::kBuiltin:
      // Functions and built-ins hash by identity, which matches their identity-based equality in
      // CompareDepth.
      return HashInt64(static_cast<int64_t>(v.Bits()));
    case Type::kCustom: {
      auto h = v.As<Custom>()->Hash();
      if (!h) Fail(h.error().Message());
      return *h;
    }
    default:
      Failf("unhashable: {}", TypeName(v));
  }
}

}  // namespace

uint32_t Hash(const Value& v) { return HashDepth(v, 0); }

// ---- comparison ----

namespace {

// Total order of floats: NaN above everything and equal to itself.
int CompareFloats(double a, double b) {
  // NaN sorts above every number and equals itself, so this is a total order.
  bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an && bn ? 0 : (an ? 1 : -1);
  return a < b ? -1 : a > b ? 1 : 0;
}

int CompareInts(const Value& x, const Value& y) {
  if (x.IsSmallInt() && y.IsSmallInt()) {
    int64_t a = x.AsSmallInt(), b = y.AsSmallInt();
    return a < b ? -1 : a > b ? 1 : 0;
  }
  return BigInt::Compare(ToBig(x), ToBig(y));
}

// Exact comparison of an int with a float.
int CompareIntFloat(const Value& i, double f) {
  // An int sits below NaN and between the two infinities, which matches CompareFloats.
  if (std::isnan(f)) return -1;
  if (std::isinf(f)) return f > 0 ? -1 : 1;
  double t = std::trunc(f);
  // The int is compared exactly with the truncated float as BigInts, with no rounding. On a tie,
  // the fraction decides: 3 vs 3.5 gives t = 3, c = 0, and f > t yields -1; -3 vs -3.5 yields 1.
  int c = BigInt::Compare(ToBig(i), BigInt::FromDouble(t));
  if (c != 0) return c;
  return f > t ? -1 : f < t ? 1 : 0;
}

bool IsIntOrFloat(const Value& v) { return v.IsInt() || v.Is(Type::kFloat); }

int CompareNumbers(const Value& x, const Value& y) {
  bool xf = x.Is(Type::kFloat), yf = y.Is(Type::kFloat);
  if (!xf && !yf) return CompareInts(x, y);
  if (xf && yf) return CompareFloats(FloatOf(x), FloatOf(y));
  // The helper takes the int first, so the sign is flipped when the float is on the left.
  if (xf) return -CompareIntFloat(y, FloatOf(x));
  return CompareIntFloat(x, FloatOf(y));
}

// Turns a three-way result into the operator's answer. Any token other than the five listed is
// treated as >=.
bool Outcome(Tok op, int c) {
  switch (op) {
    case Tok::kEqEq: return c == 0;
    case Tok::kNe: return c != 0;
    case Tok::kLt: return c < 0;
    case Tok::kLe: return c <= 0;
    case Tok::kGt: return c > 0;
    default: return c >= 0;
  }
}

bool CompareDepth(Tok op, const Value& x, const Value& y, int depth);

// Compares sequences element-wise; for == and != only the equality of elements matters.
bool CompareSequences(Tok op, const std::vector<Value>& a, const std::vector<Value>& b, int depth) {
  // Sequences of different lengths are never equal, so == and != answer without looking at the
  // elements.
  if ((op == Tok::kEqEq || op == Tok::kNe) && a.size() != b.size()) return op == Tok::kNe;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The first unequal pair decides an ordering operator. If all of the first n pairs are equal,
    // the shorter sequence is less, so [1, 2] < [1, 2, 3].
    if (!CompareDepth(Tok::kEqEq, a[i], b[i], depth + 1)) {
      if (op == Tok::kEqEq) return false;
      if (op == Tok::kNe) return true;
      return CompareDepth(op, a[i], b[i], depth + 1);
    }
  }
  return Outcome(op, a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0);
}

bool DictsEqual(const HashTable& a, const HashTable& b, bool compare_values, int depth) {
  // With equal sizes and unique keys, finding every live key of a in b is enough to prove
  // equality. Sets pass compare_values false, so only their keys are checked. Tombstones are
  // skipped.
  if (a.size() != b.size()) return false;
  for (const auto& e : a.entries()) {
    if (!e.key.IsBound()) continue;
    const HashTable::Entry* other = b.Find(e.key);
    if (other == nullptr) return false;
    if (compare_values && !CompareDepth(Tok::kEqEq, e.value, other->value, depth + 1)) return false;
  }
  return true;
}

[[noreturn]] void NotImplemented(Tok op, const Value& x, const Value& y) {
  std::string o = TokName(op);
  // One character is trimmed from each end of TokName's text to show the bare operator in the
  // message.
  o = o.substr(1, o.size() - 2);
  Failf("{} {} {} not implemented", TypeName(x), o, TypeName(y));
}

bool CompareDepth(Tok op, const Value& x, const Value& y, int depth) {
  if (depth > kMaxNesting) Fail("comparison exceeded maximum recursion depth");
  bool eq_op = op == Tok::kEqEq || op == Tok::kNe;
  // Two small ints take the fast path; any other int/float mix goes through the exact comparison
  // in CompareNumbers.
  if (x.IsSmallInt() && y.IsSmallInt()) return Outcome(op, CompareInts(x, y));
  if (IsIntOrFloat(x) && IsIntOrFloat(y)) return Outcome(op, CompareNumbers(x, y));
  Type tx = x.type(), ty = y.type();
  if (tx != ty) {
    // Values of different types are unequal, and ordering them fails.
    if (eq_op) return op == Tok::kNe;
    NotImplemented(op, x, y);
  }
  switch (tx) {
    case Type::kNone:
      if (eq_op) return op == Tok::kEqEq;
      NotImplemented(op, x, y);
    // Bools compare as 0 and 1, so False < True.
    case Type::kBool: return Outcome(op, static_cast<int>(x.IsTrue()) - static_cast<int>(y.IsTrue()));
    case Type::kString: case Type::kBytes: {
      // Strings and bytes compare by raw bytes. An identical object skips that scan.
      if (x.Same(y)) return Outcome(op, 0);
      int c = StringOf(x).compare(StringOf(y));
      return Outcome(op, c);
    }
    case Type::kList:
      return CompareSequences(op, x.As<ListObj>()->items, y.As<ListObj>()->items, depth);
    case Type::kTuple:
      return CompareSequences(op, x.As<TupleObj>()->items, y.As<TupleObj>()->items, depth);
    case Type::kDict:
      if (!eq_op) NotImplemented(op, x, y);
      return DictsEqual(x.As<DictObj>()->table, y.As<DictObj>()->table, true, depth) == (op == Tok::kEqEq);
    case Type::kSet:
      if (!eq_op) NotImplemented(op, x, y);
      return DictsEqual(x.As<SetObj>()->table, y.As<SetObj>()->table, false, depth) == (op == Tok::kEqEq);
    case Type::kRange: {
      if (!eq_op) NotImplemented(op, x, y);
      auto* a = x.As<RangeObj>();
      auto* b = y.As<RangeObj>();
      bool same = a->len == b->len &&
                  (a->len == 0 || (a->start == b->start && (a->len == 1 || a->step == b->step)));
      return same == (op == Tok::kEqEq);
    }
    case Type::kStruct: {
      if (!eq_op) NotImplemented(op, x, y);
      auto& a = x.As<StructObj>()->fields;
      auto& b = y.As<StructObj>()->fields;
      // Structs must share the same constructor object and have the same field count. Fields are
      // stored sorted by name, so comparing them position by position compares matching names.
      bool same = a.size() == b.size() && x.As<StructObj>()->constructor.Same(y.As<StructObj>()->constructor);
      for (size_t i = 0; same && i < a.size(); ++i) {
        same = a[i].first == b[i].first && CompareDepth(Tok::kEqEq, a[i].second, b[i].second, depth + 1);
      }
      return same == (op == Tok::kEqEq);
    }
    case Type::kCustom: {
      auto* a = x.As<Custom>();
      auto* b = y.As<Custom>();
      // Custom values of different type names are unequal. Values of the same type name delegate
      // to Custom::Compare with the bare operator text.
      if (a->TypeName() != b->TypeName()) {
        if (eq_op) return op == Tok::kNe;
        NotImplemented(op, x, y);
      }
      std::string o = TokName(op);
      auto r = a->Compare(o.substr(1, o.size() - 2), *b);
      if (!r) Fail(r.error().Message());
      return *r;
    }
    default:
      // Functions, built-ins, modules and cells are equal only to themselves.
      if (eq_op) return x.Same(y) == (op == Tok::kEqEq);
      NotImplemented(op, x, y);
  }
}

}  // namespace

bool Equal(const Value& x, const Value& y) {
  // The identity shortcut is not taken for floats, so every float comparison goes through
  // CompareFloats.
  if (x.Same(y) && !x.Is(Type::kFloat)) return true;
  return CompareDepth(Tok::kEqEq, x, y, 0);
}

bool Compare(Tok op, const Value& x, const Value& y) { return CompareDepth(op, x, y, 0); }

// ---- text forms ----

std::string FloatText(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "+inf" : "-inf";
  char buf[64];
  // std::to_chars without a precision gives the shortest digits that round-trip.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci is "[-]d[.ddd]e±XX" with the shortest digits that round-trip.
  size_t epos = sci.find('e');
  int exp = std::stoi(sci.substr(epos + 1));
  // Exponents from -4 to 5 are rewritten in positional form; others stay scientific, so 1e6 prints
  // as "1e+06".
  if (exp < -4 || exp >= 6) return sci;
  bool neg = sci[0] == '-';
  std::string digits;
  for (size_t i = neg ? 1 : 0; i < epos; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  std::string out = neg ? "-" : "";
  // For example, 0.001 has digits "1" and exp -3, giving "0." + "00" + "1".
  if (exp < 0) {
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0') + ".0";
  } else {
    // Otherwise the decimal point goes inside the digits: 1234.5 has digits "12345" and exp 3,
    // giving "1234.5".
    out += digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
  }
  return out;
}

namespace {

void QuoteString(std::string& out, std::string_view s, bool bytes) {
  if (bytes) out += 'b';
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\a': out += "\\a"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\v': out += "\\v"; ++i; continue;
      default: break;
    }
    // Other control bytes and DEL are shown as two-digit hex escapes.
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t size;
    uint32_t r = DecodeUtf8(s, i, size);
    // A one-byte U+FFFD result marks an invalid byte, which is escaped. A genuine U+FFFD takes
    // three bytes, so it is copied through unchanged.
    if (r == 0xFFFD && size == 1) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    out.append(s.substr(i, size));
    i += size;
  }
  out += '"';
}

// Containers being printed, to show cycles as [...] and {...}.
thread_local std::vector<const Object*> printing;

// The pop runs on every exit, including an exception thrown while printing an element, so the
// stack stays matched.
struct PrintGuard {
  explicit PrintGuard(const Object* o) { printing.push_back(o); }
  ~PrintGuard() { printing.pop_back(); }
};

bool AlreadyPrinting(const Object* o) {
  // This also returns true once nesting passes kMaxNesting, so deeply nested values that are not
  // cycles are cut short as "[...]" instead of recursing further.
  return std::find(printing.begin(), printing.end(), o) != printing.end() ||
         printing.size() > static_cast<size_t>(kMaxNesting);
}

// repr affects only the value itself. Elements are always written in repr form, so str(["a"])
// still quotes the "a".
void WriteValue(std::string& out, const Value& v, bool repr) {
  if (v.IsSmallInt()) {
    out += std::to_string(v.AsSmallInt());
    return;
  }
  switch (v.type()) {
    case Type::kNone: out += "None"; return;
    case Type::kBool: out += v.IsTrue() ? "True" : "False"; return;
    case Type::kInt: out += v.As<BigIntObj>()->i.ToString(); return;
    case Type::kFloat: out += FloatText(FloatOf(v)); return;
    case Type::kString:
      if (repr) QuoteString(out, StringOf(v), false);
      else out += StringOf(v);
      return;
    case Type::kBytes: QuoteString(out, StringOf(v), true); return;
    case Type::kList: case Type::kTuple: {
      bool list = v.Is(Type::kList);
      if (AlreadyPrinting(v.Ptr())) {
        out += list ? "[...]" : "(...)";
        return;
      }
      PrintGuard guard(v.Ptr());
      const auto& items = list ? v.As<ListObj>()->items : v.As<TupleObj>()->items;
      out += list ? '[' : '(';
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        WriteValue(out, items[i], true);
      }
      // A one-element tuple needs a trailing comma, (1,), to read back as a tuple.
      if (!list && items.size() == 1) out += ',';
      out += list ? ']' : ')';
      return;
    }
    case Type::kDict: {
      if (AlreadyPrinting(v.Ptr())) {
        out += "{...}";
        return;
      }
      PrintGuard guard(v.Ptr());
      out += '{';
      bool first = true;
      for (const auto& e : v.As<DictObj>()->table.entries()) {
        if (!e.key.IsBound()) continue;
        if (!first) out += ", ";
        first = false;
        WriteValue(out, e.key, true);
        out += ": ";
        WriteValue(out, e.value, true);
      }
      out += '}';
      return;
    }
    case Type::kSet: {
      if (AlreadyPrinting(v.Ptr())) {
        out += "set(...)";
        return;
      }
      PrintGuard guard(v.Ptr());
      out += "set([";
      bool first = true;
      for (const auto& e : v.As<SetObj>()->table.entries()) {
        if (!e.key.IsBound()) continue;
        if (!first) out += ", ";
        first = false;
        WriteValue(out, e.key, true);
      }
      out += "])";
      return;
    }
    case Type::kRange: {
      auto* r = v.As<RangeObj>();
      // Defaults are left out: range(0, 5, 1) prints as range(5), and range(2, 5, 1) as range(2,
      // 5).
      if (r->step != 1) out += fmt::format("range({}, {}, {})", r->start, r->stop, r->step);
      else if (r->start != 0) out += fmt::format("range({}, {})", r->start, r->stop);
      else out += fmt::format("range({})", r->stop);
      return;
    }
    case Type::kFunction: out += fmt::format("<function {}>", FunctionName(v)); return;
    case Type::kBuiltin: {
      auto* b = v.As<BuiltinObj>();
      if (b->recv.IsBound()) {
        out += fmt::format("<built-in method {} of {} value>", b->name, TypeName(b->recv));
      } else {
        out += fmt::format("<built-in function {}>", b->name);
      }
      return;
    }
    case Type::kModule: out += fmt::format("<module \"{}\">", v.As<ModuleObj>()->name); return;
    case Type::kStruct: {
      if (AlreadyPrinting(v.Ptr())) {
        out += "struct(...)";
        return;
      }
      PrintGuard guard(v.Ptr());
      const Value& ctor = v.As<StructObj>()->constructor;
      // A branded struct is written with its constructor's str in place of "struct".
      out += ctor.IsBound() ? Str(ctor) + "(" : "struct(";
      bool first = true;
      for (const auto& [name, field] : v.As<StructObj>()->fields) {
        if (!first) out += ", ";
        first = false;
        out += name + " = ";
        WriteValue(out, field, true);
      }
      out += ')';
      return;
    }
    case Type::kCell: out += "<cell>"; return;
    case Type::kCustom:
      out += repr ? v.As<Custom>()->Repr() : v.As<Custom>()->Str();
      return;
  }
}

}  // namespace

void WriteRepr(std::string& out, const Value& v) { WriteValue(out, v, true); }
void WriteStr(std::string& out, const Value& v) { WriteValue(out, v, false); }

std::string Repr(const Value& v) {
  std::string out;
  WriteValue(out, v, true);
  return out;
}

std::string Str(const Value& v) {
  // Strings are returned as they are, unquoted, without building a new buffer.
  if (v.Is(Type::kString)) return StringOf(v);
  std::string out;
  WriteValue(out, v, false);
  return out;
}

// ---- length, iteration ----

int64_t Len(const Value& v) {
  // Returns -1 for values that have no length, including a custom value whose Len gives none;
  // ToVector treats -1 as having no size hint.
  switch (v.type()) {
    case Type::kString: case Type::kBytes: return static_cast<int64_t>(StringOf(v).size());
    case Type::kList: return static_cast<int64_t>(v.As<ListObj>()->items.size());
    case Type::kTuple: return static_cast<int64_t>(v.As<TupleObj>()->items.size());
    case Type::kDict: return static_cast<int64_t>(v.As<DictObj>()->table.size());
    case Type::kSet: return static_cast<int64_t>(v.As<SetObj>()->table.size());
    case Type::kRange: return v.As<RangeObj>()->len;
    case Type::kCustom: return v.As<Custom>()->Len().value_or(-1);
    default: return -1;
  }
}

Iter::Iter(const Value& x, NoFail) : seq_(x), type_(x.type()) {}

// Same as TryNew, except that a value which cannot be iterated fails instead of yielding null.
Iter::Iter(const Value& x) : Iter(x, NoFail{}) {
  if (!Init()) Failf("{} value is not iterable", TypeName(x));
}

std::unique_ptr<Iter> Iter::TryNew(const Value& x) {
  std::unique_ptr<Iter> it(new Iter(x, NoFail{}));
  if (!it->Init()) return nullptr;
  return it;
}

bool Iter::Init() {
  switch (type_) {
    case Type::kList:
      // For an unfrozen list, dict or set, the iterator raises the container's iterating counter
      // for its whole life, so CheckMutable refuses changes while a loop runs. Frozen containers
      // are never counted, because they cannot change and may be shared between threads.
      if (!seq_.Ptr()->IsFrozen()) guard_ = &seq_.As<ListObj>()->iterating;
      break;
    case Type::kDict:
      if (!seq_.Ptr()->IsFrozen()) guard_ = &seq_.As<DictObj>()->iterating;
      break;
    case Type::kSet:
      if (!seq_.Ptr()->IsFrozen()) guard_ = &seq_.As<SetObj>()->iterating;
      break;
    case Type::kTuple: case Type::kRange: break;
    case Type::kCustom:
      custom_ = seq_.As<Custom>()->Iterate();
      if (!custom_) return false;
      break;
    default: return false;
  }
  if (guard_) ++*guard_;
  return true;
}

Iter::~Iter() {
  // Undoes Init's increment, so the container can change again once every iterator over it is
  // gone.
  if (guard_) --*guard_;
}

bool Iter::Next(Value& out) {
  switch (type_) {
    case Type::kList: {
      const auto& items = seq_.As<ListObj>()->items;
      // Indexing stays valid on each step because the guard blocks changes to an unfrozen list
      // while it is being iterated.
      if (i_ >= items.size()) return false;
      out = items[i_++];
      return true;
    }
    case Type::kTuple: {
      const auto& items = seq_.As<TupleObj>()->items;
      if (i_ >= items.size()) return false;
      out = items[i_++];
      return true;
    }
    case Type::kDict: case Type::kSet: {
      const auto& entries = type_ == Type::kDict ? seq_.As<DictObj>()->table.entries()
                                                 : seq_.As<SetObj>()->table.entries();
      while (i_ < entries.size() && !entries[i_].key.IsBound()) ++i_;
      if (i_ >= entries.size()) return false;
      out = entries[i_++].key;
      return true;
    }
    case Type::kRange: {
      auto* r = seq_.As<RangeObj>();
      if (static_cast<int64_t>(i_) >= r->len) return false;
      // Elements are computed as they are needed: the i-th element of a range is start + i * step.
      out = Value::Int(r->start + static_cast<int64_t>(i_++) * r->step);
      return true;
    }
    // custom_ is set here, because Init succeeds for a custom value only when Iterate returned an
    // iterator.
    default: return custom_->Next(out);
  }
}

std::vector<Value> ToVector(const Value& iterable) {
  if (iterable.Is(Type::kList)) return iterable.As<ListObj>()->items;
  if (iterable.Is(Type::kTuple)) return iterable.As<TupleObj>()->items;
  std::vector<Value> out;
  if (int64_t n = Len(iterable); n > 0) {
    // n is capped before it is multiplied, so the product stays in range even for a range with a
    // length near INT64_MAX.
    CheckMemory(std::min(n, kMaxMemoryBudget / 8) * static_cast<int64_t>(sizeof(Value)));
    out.reserve(static_cast<size_t>(n));
  }
  Iter it(iterable);
  Value v;
  while (it.Next(v)) out.push_back(std::move(v));
  return out;
}

// ---- mutability ----

void ListObj::CheckMutable(std::string_view verb) const {
  // A frozen list is reported ahead of one that is being iterated.
  if (IsFrozen()) Failf("cannot {} frozen list", verb);
  if (iterating > 0) Failf("cannot {} list during iteration", verb);
}

void DictObj::CheckMutable(std::string_view verb) const {
  if (IsFrozen()) Failf("cannot {} frozen hash table", verb);
  if (iterating > 0) Failf("cannot {} hash table during iteration", verb);
}

void SetObj::CheckMutable(std::string_view verb) const {
  if (IsFrozen()) Failf("cannot {} frozen hash table", verb);
  if (iterating > 0) Failf("cannot {} hash table during iteration", verb);
}

// ---- indexing ----

namespace {

// Resolves a possibly negative index against length n, failing when out of range.
int64_t CheckIndex(const Value& x, const Value& index, int64_t n) {
  if (!index.IsInt()) Failf("{} index: got {}, want int", TypeName(x), TypeName(index));
  auto i = Int64Of(index);
  int64_t k = i ? *i : INT64_MAX;
  int64_t orig = k;
  // A negative index counts from the end: with n = 5, -1 becomes 4, while -6 becomes -1 and fails.
  if (k < 0) k += n;
  if (!i || k < 0 || k >= n) {
    // An int too large for int64 is shown through its repr, and the error names the valid span
    // [-n:n-1].
    std::string shown = i ? std::to_string(orig) : Repr(index);
    if (n == 0) Failf("index {} out of range: empty {}", shown, TypeName(x));
    Failf("{} index {} out of range [{}:{}]", TypeName(x), shown, -n, n - 1);
  }
  return k;
}

}  // namespace

Value GetIndex(const Value& x, const Value& index) {
  switch (x.type()) {
    case Type::kList: {
      auto& items = x.As<ListObj>()->items;
      return items[static_cast<size_t>(CheckIndex(x, index, static_cast<int64_t>(items.size())))];
    }
    case Type::kTuple: {
      auto& items = x.As<TupleObj>()->items;
      return items[static_cast<size_t>(CheckIndex(x, index, static_cast<int64_t>(items.size())))];
    }
    case Type::kString: {
      const std::string& s = StringOf(x);
      // A string index yields one byte as a one-byte string, taken from the shared table, not a
      // decoded character.
      return MakeString(std::string(1, s[static_cast<size_t>(CheckIndex(x, index, static_cast<int64_t>(s.size())))]));
    }
    case Type::kBytes: {
      const std::string& s = StringOf(x);
      int64_t i = CheckIndex(x, index, static_cast<int64_t>(s.size()));
      // A bytes index yields the byte as an int from 0 to 255.
      return Value::Int(static_cast<unsigned char>(s[static_cast<size_t>(i)]));
    }
    case Type::kRange: {
      auto* r = x.As<RangeObj>();
      return Value::Int(r->start + CheckIndex(x, index, r->len) * r->step);
    }
    case Type::kDict: {
      const HashTable::Entry* e = x.As<DictObj>()->table.Find(index);
      if (e == nullptr) Failf("key {} not in dict", Repr(index));
      return e->value;
    }
    case Type::kCustom: {
      auto r = x.As<Custom>()->Index(index);
      if (!r) Fail(r.error().Message());
      return *r;
    }
    default:
      Failf("unhandled index operation {}[{}]", TypeName(x), TypeName(index));
  }
}

void SetIndex(const Value& x, const Value& index, const Value& v) {
  switch (x.type()) {
    case Type::kList: {
      auto* l = x.As<ListObj>();
      l->CheckMutable("assign to element of");
      l->items[static_cast<size_t>(CheckIndex(x, index, static_cast<int64_t>(l->items.size())))] = v;
      return;
    }
    case Type::kDict: {
      auto* d = x.As<DictObj>();
      // Hashing first means an unhashable key fails with the hash error, even when the dict is
      // frozen or being iterated.
      Hash(index);
      d->CheckMutable("insert into");
      d->table.Insert(index, v);
      return;
    }
    case Type::kCustom: {
      auto r = x.As<Custom>()->SetIndex(index, v);
      if (!r) Fail(r.error().Message());
      return;
    }
    default:
      Failf("{} value does not support item assignment", TypeName(x));
  }
}

namespace {

// Python slice semantics: clamps lo and hi for the step's direction.
void SliceIndices(int64_t n, const Value& lo, const Value& hi, const Value& step, int64_t* start,
                  int64_t* end, int64_t* stride) {
  *stride = 1;
  // With no step, or a step of None, the stride stays 1. A step too big for int64 saturates to
  // ±INT64_MAX.
  if (step.IsBound() && !step.IsNone()) {
    if (!step.IsInt()) Failf("invalid slice step: got {}, want int", TypeName(step));
    auto s = Int64Of(step);
    *stride = s ? *s : (ToBig(step).IsNegative() ? -INT64_MAX : INT64_MAX);
    if (*stride == 0) Fail("zero is not a valid slice step");
  }
  auto bound = [&](const Value& v, const char* which, int64_t dflt) {
    if (!v.IsBound() || v.IsNone()) return dflt;
    if (!v.IsInt()) Failf("invalid {} index: got {}, want int", which, TypeName(v));
    auto k = Int64Of(v);
    // Bounds beyond int64 become ±INT64_MAX/2, so adding n cannot overflow, and the clamp then
    // moves them to the ends.
    int64_t i = k ? *k : (ToBig(v).IsNegative() ? INT64_MIN / 2 : INT64_MAX / 2);
    if (i < 0) i += n;
    // With a positive stride, bounds fall in [0, n]. With a negative stride they fall in [-1,
    // n-1], where -1 means before the first element. For n = 5, s[::-1] runs from 4 down to 0.
    if (*stride > 0) return std::clamp<int64_t>(i, 0, n);
    return std::clamp<int64_t>(i, -1, n - 1);
  };
  if (*stride > 0) {
    *start = bound(lo, "start", 0);
    *end = bound(hi, "end", n);
  } else {
    *start = bound(lo, "start", n - 1);
    *end = bound(hi, "end", -1);
  }
}

template <class F>
void ForSliceIndices(int64_t start, int64_t end, int64_t stride, F f) {
  if (stride > 0) {
    for (int64_t i = start; i < end; i += stride) f(i);
  } else {
    for (int64_t i = start; i > end; i += stride) f(i);
  }
}

}  // namespace

Value SliceOf(const Value& x, const Value& lo, const Value& hi, const Value& step) {
  int64_t n = Len(x);
  Type t = x.type();
  if (t != Type::kList && t != Type::kTuple && t != Type::kString && t != Type::kBytes &&
      t != Type::kRange) {
    Failf("invalid slice operand {}", TypeName(x));
  }
  int64_t start, end, stride;
  SliceIndices(n, lo, hi, step, &start, &end, &stride);
  switch (t) {
    case Type::kString: case Type::kBytes: {
      const std::string& s = StringOf(x);
      std::string out;
      // A clamped end can lie below start, as in s[3:1], which then yields the empty string.
      if (stride == 1) {
        if (end > start) out = s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
      } else {
        ForSliceIndices(start, end, stride, [&](int64_t i) { out += s[static_cast<size_t>(i)]; });
      }
      return t == Type::kString ? MakeString(std::move(out)) : Value::Bytes(out);
    }
    case Type::kRange: {
      auto* r = x.As<RangeObj>();
      // The index bounds are mapped back to values: range(0, 10, 2)[1:3] gives range(2, 6, 2),
      // which is 2 and 4.
      int64_t rs = r->start + start * r->step;
      int64_t re = r->start + end * r->step;
      return Value::Adopt(new RangeObj(rs, re, r->step * stride));
    }
    default: {
      const auto& items = t == Type::kList ? x.As<ListObj>()->items : x.As<TupleObj>()->items;
      std::vector<Value> out;
      ForSliceIndices(start, end, stride, [&](int64_t i) { out.push_back(items[static_cast<size_t>(i)]); });
      // An empty tuple slice comes back as the shared empty tuple.
      return t == Type::kList ? MakeList(std::move(out)) : MakeTuple(std::move(out));
    }
  }
}

// ---- attributes ----

Value GetAttr(const Value& x, std::string_view name) {
  switch (x.type()) {
    // A missing module member or struct field yields an unbound Value instead of failing.
    case Type::kModule: return x.As<ModuleObj>()->members.Get(name);
    case Type::kStruct: {
      for (const auto& [k, v] : x.As<StructObj>()->fields) {
        if (k == name) return v;
      }
      return Value();
    }
    case Type::kCustom: {
      auto r = x.As<Custom>()->Attr(name);
      if (!r) Fail(r.error().Message());
      return *r;
    }
    default: {
      BuiltinFn fn = FindMethod(x.type(), name);
      if (fn == nullptr) return Value();
      // Each lookup of a built-in type's method makes a new built-in bound to x, so two lookups
      // give two distinct objects.
      auto* b = new BuiltinObj(std::string(name), fn);
      b->recv = x;
      return Value::Adopt(b);
    }
  }
}

std::vector<std::string> AttrNames(const Value& x) {
  std::vector<std::string> names;
  switch (x.type()) {
    case Type::kModule: names = x.As<ModuleObj>()->members.Keys(); break;
    case Type::kStruct:
      for (const auto& f : x.As<StructObj>()->fields) names.push_back(f.first);
      break;
    case Type::kCustom: names = x.As<Custom>()->AttrNames(); break;
    default: names = MethodNames(x.type()); break;
  }
  // The names are sorted, so dir-style listings and FailNoAttr's suggestion see a stable order.
  std::sort(names.begin(), names.end());
  return names;
}

void FailNoAttr(const Value& x, std::string_view name) {
  std::string msg = fmt::format("{} has no .{} field or method", TypeName(x), name);
  if (x.Is(Type::kStruct)) {
    const Value& ctor = x.As<StructObj>()->constructor;
    msg = fmt::format("{}struct has no .{} attribute", ctor.IsBound() ? Str(ctor) + " " : "", name);
  }
  // The hint is added only when SpellingSuggestion finds a close name among the value's
  // attributes.
  std::string near = SpellingSuggestion(name, AttrNames(x));
  if (!near.empty()) msg += fmt::format(" (did you mean .{}?)", near);
  Fail(msg);
}

void SetField(const Value& x, std::string_view name, const Value& v) {
  // Only custom values can have fields assigned; every other type fails.
  if (x.Is(Type::kCustom)) {
    auto r = x.As<Custom>()->SetField(name, v);
    if (!r) Fail(r.error().Message());
    return;
  }
  Failf("can't assign to .{} field of {}", name, TypeName(x));
}

// ---- hash table ----

namespace {
// Up to this many entries, the table has no index and lookups scan entries_ linearly. The ninth
// insert builds a 32-slot index.
constexpr size_t kLinearMax = 8;
}

size_t HashTable::Slot(uint32_t hash, const Value& key, bool* found) const {
  // The index size is always a power of two (32, then doubled), so the mask picks the home slot.
  // Linear probing then continues from there.
  size_t mask = index_.size() - 1;
  size_t i = hash & mask;
  for (;;) {
    int32_t e = index_[i];
    if (e < 0) {
      *found = false;
      return i;
    }
    const Entry& en = entries_[static_cast<size_t>(e)];
    // Tombstones keep their slot but have an unbound key, so the probe passes over them. The loop
    // always ends, because Insert keeps the index at most half full, so an empty slot exists.
    if (en.hash == hash && en.key.IsBound() && Equal(en.key, key)) {
      *found = true;
      return i;
    }
    i = (i + 1) & mask;
  }
}

const HashTable::Entry* HashTable::Find(const Value& key) const {
  // The key is hashed even for an empty table, so an unhashable key fails on every lookup.
  uint32_t h = Hash(key);
  if (index_.empty()) {
    for (const Entry& e : entries_) {
      if (e.hash == h && e.key.IsBound() && Equal(e.key, key)) return &e;
    }
    return nullptr;
  }
  bool found;
  size_t slot = Slot(h, key, &found);
  return found ? &entries_[static_cast<size_t>(index_[slot])] : nullptr;
}

void HashTable::ReserveEntry() {
  size_t cap = entries_.capacity();
  if (entries_.size() < cap) return;
  // Capacity grows 0, 1, 2, 4 and so on. The increase is charged before reserve, so when the
  // budget fails, the table is left unchanged.
  size_t grown = std::max<size_t>(2 * cap, 1);
  ChargeMemory(static_cast<int64_t>((grown - cap) * sizeof(Entry)));
  entries_.reserve(grown);
}

void HashTable::Rebuild(size_t capacity) {
  // Charged before the new storage is made, then brought to what the table holds.
  int64_t before = Bytes();
  auto estimate = static_cast<int64_t>(live_ * sizeof(Entry) + capacity * sizeof(int32_t));
  // The net charge equals the change in Bytes(). For example, with 1000 bytes before, an estimate
  // of 600 and 700 bytes after, 600 is charged and then 900 refunded, a net of -300.
  ChargeMemory(estimate);
  std::vector<Entry> live;
  live.reserve(live_);
  for (Entry& e : entries_) {
    if (e.key.IsBound()) live.push_back(std::move(e));
  }
  entries_ = std::move(live);
  index_.clear();
  if (capacity > 0) {
    index_.assign(capacity, -1);
    size_t mask = capacity - 1;
    for (size_t k = 0; k < entries_.size(); ++k) {
      size_t i = entries_[k].hash & mask;
      while (index_[i] >= 0) i = (i + 1) & mask;
      index_[i] = static_cast<int32_t>(k);
    }
  }
  RefundMemory(before + estimate - Bytes());
}

void HashTable::Insert(const Value& key, const Value& value) {
  uint32_t h = Hash(key);
  if (index_.empty()) {
    for (Entry& e : entries_) {
      if (e.hash == h && e.key.IsBound() && Equal(e.key, key)) {
        e.value = value;
        return;
      }
    }
    ReserveEntry();
    entries_.push_back(Entry{key, value, h});
    ++live_;
    // The ninth entry switches the table from linear scan to an indexed table of 32 slots.
    if (entries_.size() > kLinearMax) Rebuild(32);
    return;
  }
  bool found;
  size_t slot = Slot(h, key, &found);
  if (found) {
    entries_[static_cast<size_t>(index_[slot])].value = value;
    return;
  }
  ReserveEntry();
  // The empty slot found by Slot receives the position the new entry is about to take.
  index_[slot] = static_cast<int32_t>(entries_.size());
  entries_.push_back(Entry{key, value, h});
  ++live_;
  // The load is kept at half or less, with tombstones counted: the 17th entry in 32 slots (17 * 2
  // > 32) doubles the index to 64.
  if (entries_.size() * 2 > index_.size()) Rebuild(index_.size() * 2);
}

bool HashTable::Erase(const Value& key, Value* removed) {
  uint32_t h = Hash(key);
  // The scan is linear even when an index exists, because it walks entries_ directly.
  for (Entry& e : entries_) {
    if (e.hash == h && e.key.IsBound() && Equal(e.key, key)) {
      if (removed) *removed = std::move(e.value);
      // Keep the entry as a tombstone so the probe sequences stay valid.
      e.key = Value();
      e.value = Value();
      --live_;
      if (live_ == 0) {
        Clear();
      } else if (entries_.size() > 2 * live_ + kLinearMax) {
        Rebuild(index_.empty() ? 0 : index_.size());
      }
      return true;
    }
  }
  return false;
}

void HashTable::Clear() {
  // Capacity is kept, so the bytes charged still match Bytes(), and the destructor refunds them.
  entries_.clear();
  index_.clear();
  live_ = 0;
}

void HashTable::FreezeAll() {
  for (Entry& e : entries_) {
    Freeze(e.key);
    Freeze(e.value);
  }
}

void HashTable::Visit(const std::function<void(const Value&)>& fn) const {
  for (const Entry& e : entries_) {
    // Tombstones pass their unbound key and value to fn as well.
    fn(e.key);
    fn(e.value);
  }
}

// ---- freezing ----

void ListObj::Grow(size_t n) {
  // Grows to at least n more items, and at least doubles: with size and capacity 4 and n = 1, it
  // grows to max(5, 8) = 8, charging 4 Values.
  size_t cap = std::max(items.size() + n, 2 * items.capacity());
  ChargeMemory(static_cast<int64_t>((cap - items.capacity()) * sizeof(Value)));
  items.reserve(cap);
}

void ListObj::FreezeChildren() {
  for (Value& v : items) Freeze(v);
}
void TupleObj::FreezeChildren() {
  for (Value& v : items) Freeze(v);
}
void FunctionObj::FreezeChildren() {
  for (Value& v : defaults) Freeze(v);
  for (Value& v : freevars) Freeze(v);
}
void ModuleObj::FreezeChildren() {
  for (const auto& [k, v] : members.Items()) Freeze(v);
}
void ListObj::VisitRefs(const std::function<void(const Value&)>& fn) const {
  for (const Value& v : items) fn(v);
}
void TupleObj::VisitRefs(const std::function<void(const Value&)>& fn) const {
  for (const Value& v : items) fn(v);
}
void FunctionObj::VisitRefs(const std::function<void(const Value&)>& fn) const {
  for (const Value& v : defaults) fn(v);
  for (const Value& v : freevars) fn(v);
}
void ModuleObj::VisitRefs(const std::function<void(const Value&)>& fn) const {
  for (const auto& [k, v] : members.Items()) fn(v);
}
void StructObj::VisitRefs(const std::function<void(const Value&)>& fn) const {
  fn(constructor);
  for (const auto& [k, v] : fields) fn(v);
}
void StructObj::FreezeChildren() {
  Freeze(constructor);
  for (auto& [k, v] : fields) Freeze(v);
}

// ---- StringDict ----

void StringDict::Set(std::string_view name, Value v) {
  // An existing name is replaced in its original position; a new name is appended, so insertion
  // order is kept.
  for (auto& [k, old] : items_) {
    if (k == name) {
      old = std::move(v);
      return;
    }
  }
  items_.emplace_back(std::string(name), std::move(v));
}

Value StringDict::Get(std::string_view name) const {
  for (const auto& [k, v] : items_) {
    if (k == name) return v;
  }
  return Value();
}

std::vector<std::string> StringDict::Keys() const {
  std::vector<std::string> keys;
  for (const auto& [k, v] : items_) keys.push_back(k);
  return keys;
}

// ---- custom values: defaults ----

std::string Custom::Repr() const { return "<" + TypeName() + ">"; }

// By default, custom values are unhashable, so they cannot be dict keys or set elements.
Result<uint32_t> Custom::Hash() const {
  return tl::unexpected(Error("unhashable: " + TypeName()));
}

Result<Value> Custom::Attr(std::string_view) const { return Value(); }

Result<void> Custom::SetField(std::string_view name, const Value&) {
  return tl::unexpected(Error(fmt::format("can't assign to .{} field of {}", name, TypeName())));
}

Result<Value> Custom::Index(const Value& key) const {
  return tl::unexpected(Error(fmt::format("unhandled index operation {}[{}]", TypeName(), starlark::TypeName(key))));
}

Result<void> Custom::SetIndex(const Value&, const Value&) {
  return tl::unexpected(Error(fmt::format("{} value does not support item assignment", TypeName())));
}

Result<Value> Custom::Call(Thread&, std::span<const Value>, std::span<const Kwarg>) {
  return tl::unexpected(Error(fmt::format("invalid call of non-function ({})", TypeName())));
}

// By default, custom values are equal only to themselves, and any ordering operator fails.
Result<bool> Custom::Compare(std::string_view op, const Custom& other) const {
  if (op == "==") return this == &other;
  if (op == "!=") return this != &other;
  return tl::unexpected(Error(fmt::format("{} {} {} not implemented", TypeName(), op, other.TypeName())));
}

Result<Value> Custom::Binary(std::string_view, const Value&, bool) const { return Value(); }

}  // namespace starlark
