// Arithmetic, bitwise, membership and concatenation operators.
#include <algorithm>
#include <cmath>

#include "lib/starlark/methods.h"
#include "lib/starlark/ops.h"
#include "lib/starlark/parser.h"

namespace starlark {

namespace {

// Upper bound on the elements a repetition may produce, 2^30.
constexpr int64_t kMaxRepeatElements = int64_t{1} << 30;

// Raises the evaluation failure naming both operand types. [[noreturn]] lets callers end a path
// with it without returning a value.
[[noreturn]] void UnknownBinary(Tok op, const Value& x, const Value& y) {
  Failf("unknown binary op: {} {} {}", TypeName(x), OpText(op), TypeName(y));
}

bool IsFloat(const Value& v) { return v.Is(Type::kFloat); }
bool IsNumber(const Value& v) { return v.IsInt() || IsFloat(v); }
// Mixed int and float operands are both turned into doubles; ints go through IntToFloat.
double ToDouble(const Value& v) { return IsFloat(v) ? FloatOf(v) : IntToFloat(v); }

// Python's floored modulo for floats.
double FloatMod(double x, double y) {
  // Gives the result the sign of the divisor. For x=-7, y=3, fmod gives -1; the signs differ, so r
  // becomes -1+3=2.
  double r = std::fmod(x, y);
  if (r != 0 && ((r < 0) != (y < 0))) r += y;
  return r;
}

// Takes a fast path when both operands are small ints and falls back to BigInt on overflow or
// large operands. An unbound Value means the operator has no int form, and the caller then reports
// the operation as unknown.
Value IntArith(Tok op, const Value& x, const Value& y) {
  if (x.IsSmallInt() && y.IsSmallInt()) {
    int64_t a = x.AsSmallInt(), b = y.AsSmallInt(), r;
    switch (op) {
      case Tok::kPlus: return Value::Int(a + b);
      case Tok::kMinus: return Value::Int(a - b);
      case Tok::kStar:
        if (!__builtin_mul_overflow(a, b, &r)) return Value::Int(r);
        break;
      case Tok::kSlashSlash:
        if (b == 0) Fail("integer division by zero");
        r = a / b;
        // Turns C++'s truncating division into floored division: -7//2 truncates to -3, the
        // remainder -1 is nonzero and the signs differ, so the result is -4.
        if ((a % b != 0) && ((a < 0) != (b < 0))) --r;
        return Value::Int(r);
      case Tok::kPercent: {
        if (b == 0) Fail("integer modulo by zero");
        r = a % b;
        // Floored modulo: -7%2 gives -1 in C++, which becomes -1+2=1, taking the divisor's sign.
        if (r != 0 && ((r < 0) != (b < 0))) r += b;
        return Value::Int(r);
      }
      case Tok::kAmp: return Value::Int(a & b);
      case Tok::kPipe: return Value::Int(a | b);
      case Tok::kCaret: return Value::Int(a ^ b);
      case Tok::kLtLt:
        if (b < 0) Fail("negative shift count");
        // The shift stays small only when a lies within the small range shifted right by b, so
        // a<<b cannot leave that range. Shifting through uint64_t keeps a left shift of a negative
        // number defined; otherwise control breaks to the BigInt path.
        if (b < 62 && a >= (Value::kMinSmall >> b) && a <= (Value::kMaxSmall >> b)) {
          return Value::Int(static_cast<int64_t>(static_cast<uint64_t>(a) << b));
        }
        break;
      case Tok::kGtGt:
        if (b < 0) Fail("negative shift count");
        // Counts of 63 or more would be undefined in C++, so they yield the sign fill directly: -1
        // for negative a, 0 otherwise.
        return Value::Int(b >= 63 ? (a < 0 ? -1 : 0) : a >> b);
      default: break;
    }
  }
  // Reached for big operands and for small ones whose multiply overflowed or whose left shift left
  // the small range.
  BigInt a = ToBig(x), b = ToBig(y);
  switch (op) {
    case Tok::kPlus: return MakeBigInt(a + b);
    case Tok::kMinus: return MakeBigInt(a - b);
    case Tok::kStar: return MakeBigInt(a * b);
    case Tok::kSlashSlash: {
      if (b.IsZero()) Fail("integer division by zero");
      BigInt q;
      BigInt::DivMod(a, b, &q, nullptr);
      return MakeBigInt(q);
    }
    case Tok::kPercent: {
      if (b.IsZero()) Fail("integer modulo by zero");
      BigInt r;
      BigInt::DivMod(a, b, nullptr, &r);
      return MakeBigInt(r);
    }
    case Tok::kAmp: return MakeBigInt(a & b);
    case Tok::kPipe: return MakeBigInt(a | b);
    case Tok::kCaret: return MakeBigInt(a ^ b);
    case Tok::kLtLt: case Tok::kGtGt: {
      if (b.IsNegative()) Fail("negative shift count");
      auto n = b.ToInt64();
      if (op == Tok::kLtLt) {
        // Left shifts of 512 or more, or counts beyond int64, fail rather than build a huge
        // number.
        if (!n || *n >= 512) Fail("shift count too large");
        return MakeBigInt(a.Shl(static_cast<size_t>(*n)));
      }
      // A right shift past the bit length leaves only the sign, matching the small path's -1 or 0.
      if (!n || static_cast<size_t>(*n) > a.BitLength()) return Value::Int(a.IsNegative() ? -1 : 0);
      return MakeBigInt(a.Shr(static_cast<size_t>(*n)));
    }
    // An unbound result, as for / which the caller handles before calling here.
    default: return Value();
  }
}

// Returns an unbound Value for operators with no float form, which the caller reports as unknown.
Value FloatArith(Tok op, double a, double b) {
  switch (op) {
    case Tok::kPlus: return Value::Float(a + b);
    case Tok::kMinus: return Value::Float(a - b);
    case Tok::kStar: return Value::Float(a * b);
    case Tok::kSlash:
      if (b == 0) Fail("floating-point division by zero");
      return Value::Float(a / b);
    case Tok::kSlashSlash:
      if (b == 0) Fail("floored division by zero");
      // Floors the quotient, so -7.0//2.0 is -4.0.
      return Value::Float(std::floor(a / b));
    case Tok::kPercent:
      if (b == 0) Fail("floating-point modulo by zero");
      return Value::Float(FloatMod(a, b));
    default: return Value();
  }
}

// The repeat count of s * n, checking the size of the result.
int64_t RepeatCount(const Value& n, int64_t elems) {
  // Counts outside int32 fail, and counts of zero or less give an empty result.
  auto count = Int64Of(n);
  if (!count || *count > INT32_MAX || *count < INT32_MIN) Failf("repeat count {} too large", Repr(n));
  if (*count <= 0) return 0;
  // With 3 elements the largest count allowed is (2^30-1)/3 = 357913941, so 357913942 fails. An
  // empty sequence accepts any count within int32.
  if (elems > 0 && *count > (kMaxRepeatElements - 1) / elems) {
    Failf("excessive repeat ({} * {} elements)", elems, *count);
  }
  return *count;
}

Value Repeat(const Value& seq, const Value& n) {
  switch (seq.type()) {
    case Type::kString: case Type::kBytes: {
      const std::string& s = StringOf(seq);
      int64_t k = RepeatCount(n, static_cast<int64_t>(s.size()));
      // The memory check comes before reserve so an oversized result fails before it is allocated.
      CheckMemory(static_cast<int64_t>(s.size()) * k);
      std::string out;
      out.reserve(s.size() * static_cast<size_t>(k));
      for (int64_t i = 0; i < k; ++i) out += s;
      return seq.Is(Type::kString) ? MakeString(std::move(out)) : Value::Bytes(out);
    }
    case Type::kList: case Type::kTuple: {
      const auto& items = seq.Is(Type::kList) ? seq.As<ListObj>()->items : seq.As<TupleObj>()->items;
      int64_t k = RepeatCount(n, static_cast<int64_t>(items.size()));
      // The estimate for lists and tuples counts the bytes of the Value slots only.
      CheckMemory(static_cast<int64_t>(items.size() * sizeof(Value)) * k);
      std::vector<Value> out;
      out.reserve(items.size() * static_cast<size_t>(k));
      for (int64_t i = 0; i < k; ++i) out.insert(out.end(), items.begin(), items.end());
      return seq.Is(Type::kList) ? MakeList(std::move(out)) : MakeTuple(std::move(out));
    }
    // Non-sequences give an unbound Value so Binary can try the operands the other way round or
    // fall through to other cases.
    default: return Value();
  }
}

bool Contains(const Value& container, const Value& x) {
  switch (container.type()) {
    case Type::kList: case Type::kTuple: {
      const auto& items = container.Is(Type::kList) ? container.As<ListObj>()->items
                                                   : container.As<TupleObj>()->items;
      for (const Value& v : items) {
        if (Equal(v, x)) return true;
      }
      return false;
    }
    case Type::kDict: {
      try {
        // Looking up an unhashable key throws EvalFail; it is caught here and taken as not
        // present.
        return container.As<DictObj>()->table.Find(x) != nullptr;
      } catch (const EvalFail&) {
        return false;  // an unhashable value is in no dict
      }
    }
    // Unlike the dict case, no EvalFail from Find is caught here, so it propagates to the caller.
    case Type::kSet: return container.As<SetObj>()->table.Find(x) != nullptr;
    case Type::kString: {
      if (!x.Is(Type::kString)) Failf("'in <string>' requires string as left operand, not {}", TypeName(x));
      return StringOf(container).find(StringOf(x)) != std::string::npos;
    }
    case Type::kBytes: {
      if (x.Is(Type::kBytes)) return StringOf(container).find(StringOf(x)) != std::string::npos;
      if (x.IsInt()) {
        auto b = Int64Of(x);
        // An int searched in bytes must fit a single byte, 0 to 255, and matches that byte value.
        if (!b || *b < 0 || *b > 255) Failf("int in bytes: {} out of range", Repr(x));
        return StringOf(container).find(static_cast<char>(*b)) != std::string::npos;
      }
      Failf("'in bytes' requires bytes or int as left operand, not {}", TypeName(x));
    }
    case Type::kRange: {
      auto* r = container.As<RangeObj>();
      int64_t i;
      if (x.IsInt()) {
        auto k = Int64Of(x);
        if (!k) return false;
        i = *k;
      } else if (IsFloat(x)) {
        double d = FloatOf(x);
        // Only whole floats can match. The 9.2e18 bound keeps the cast within int64, and a NaN
        // fails the negated comparison.
        if (d != std::trunc(d) || !(std::fabs(d) < 9.2e18)) return false;
        i = static_cast<int64_t>(d);
      } else {
        Failf("'in <range>' requires integer as left operand, not {}", TypeName(x));
      }
      if (r->len == 0) return false;
      // The bounds depend on the direction of the step. For range(10,0,-3), which holds 10,7,4,1,
      // i=4 passes both bounds and (4-10)%-3 is 0, so it is found.
      if (r->step > 0 ? (i < r->start || i >= r->stop) : (i > r->start || i <= r->stop)) return false;
      // Widening to __int128 keeps i-start from overflowing when the two lie at opposite ends of
      // int64.
      return (static_cast<__int128>(i) - r->start) % r->step == 0;
    }
    case Type::kCustom: {
      // An empty optional means the custom type offers no membership test of its own, so iteration
      // is tried next; an error inside the optional becomes a failure.
      if (auto found = container.As<Custom>()->Contains(x)) {
        if (!*found) Fail(found->error().Message());
        return **found;
      }
      auto it = Iter::TryNew(container);
      if (it) {
        Value v;
        while (it->Next(v)) {
          if (Equal(v, x)) return true;
        }
        return false;
      }
      // A custom value that can neither test membership nor be iterated ends in the failure below.
      [[fallthrough]];
    }
    default:
      Failf("unknown binary op: {} in {}", TypeName(x), TypeName(container));
  }
}

// Builds a new set whose entries all carry None as their value; entries with an unbound key are
// skipped. For | and ^, x's elements are inserted before y's.
Value SetOp(Tok op, const Value& x, const Value& y) {
  const HashTable& a = x.As<SetObj>()->table;
  const HashTable& b = y.As<SetObj>()->table;
  Value out = MakeSet();
  HashTable& r = out.As<SetObj>()->table;
  auto none = Value::None();
  switch (op) {
    case Tok::kPipe:
      for (const auto& e : a.entries()) if (e.key.IsBound()) r.Insert(e.key, none);
      for (const auto& e : b.entries()) if (e.key.IsBound()) r.Insert(e.key, none);
      break;
    case Tok::kAmp:
      for (const auto& e : a.entries()) if (e.key.IsBound() && b.Find(e.key)) r.Insert(e.key, none);
      break;
    case Tok::kMinus:
      for (const auto& e : a.entries()) if (e.key.IsBound() && !b.Find(e.key)) r.Insert(e.key, none);
      break;
    case Tok::kCaret:
      for (const auto& e : a.entries()) if (e.key.IsBound() && !b.Find(e.key)) r.Insert(e.key, none);
      for (const auto& e : b.entries()) if (e.key.IsBound() && !a.Find(e.key)) r.Insert(e.key, none);
      break;
    // Only |, &, - and ^ reach here, but any other operator fails.
    default: UnknownBinary(op, x, y);
  }
  return out;
}

// Fields of y override those of x; both must come from the same constructor.
Value StructPlus(const Value& x, const Value& y) {
  // Fields are kept sorted by name, so each of y's fields is placed with lower_bound. It replaces
  // a field of the same name or is inserted at its sorted place, which keeps the order intact.
  auto* a = x.As<StructObj>();
  auto* b = y.As<StructObj>();
  if (!a->constructor.Same(b->constructor)) {
    Failf("cannot add structs of different constructors: {} + {}",
          a->constructor.IsBound() ? Str(a->constructor) : "struct",
          b->constructor.IsBound() ? Str(b->constructor) : "struct");
  }
  auto* out = new StructObj();
  Value result = Value::Adopt(out);
  out->constructor = a->constructor;
  // Starts from a copy of x's fields so that x itself is not modified.
  out->fields = a->fields;
  for (const auto& [name, v] : b->fields) {
    auto it = std::lower_bound(out->fields.begin(), out->fields.end(), name,
                               [](const auto& f, const std::string& n) { return f.first < n; });
    if (it != out->fields.end() && it->first == name) it->second = v;
    else out->fields.insert(it, {name, v});
  }
  return result;
}

}  // namespace

// Comparisons and membership are handled first for any operand types. kNot stands for "not in"
// here and negates the membership test, with the container on the right.
Value Binary(Tok op, const Value& x, const Value& y) {
  switch (op) {
    case Tok::kEqEq: case Tok::kNe: case Tok::kLt: case Tok::kLe: case Tok::kGt: case Tok::kGe:
      return Value::Bool(Compare(op, x, y));
    case Tok::kIn: return Value::Bool(Contains(y, x));
    case Tok::kNot: return Value::Bool(!Contains(y, x));
    default: break;
  }
  // Two ints: / always gives a float, and every other operator goes through IntArith.
  if (x.IsInt() && y.IsInt()) {
    if (op == Tok::kSlash) return FloatArith(op, IntToFloat(x), IntToFloat(y));
    Value r = IntArith(op, x, y);
    if (r.IsBound()) return r;
    UnknownBinary(op, x, y);
  }
  // At least one operand is a float, so both become doubles; for example 3 // 2.0 gives 1.0.
  if (IsNumber(x) && IsNumber(y)) {
    Value r = FloatArith(op, ToDouble(x), ToDouble(y));
    if (r.IsBound()) return r;
    UnknownBinary(op, x, y);
  }
  Type tx = x.type(), ty = y.type();
  switch (op) {
    case Tok::kPlus:
      // + joins only operands of the same type, so a list plus a tuple falls through to the custom
      // handling or fails.
      if (tx == ty) {
        switch (tx) {
          case Type::kString: return MakeString(StringOf(x) + StringOf(y));
          case Type::kBytes: return Value::Bytes(StringOf(x) + StringOf(y));
          case Type::kList: case Type::kTuple: {
            const auto& a = tx == Type::kList ? x.As<ListObj>()->items : x.As<TupleObj>()->items;
            const auto& b = tx == Type::kList ? y.As<ListObj>()->items : y.As<TupleObj>()->items;
            std::vector<Value> out;
            out.reserve(a.size() + b.size());
            out.insert(out.end(), a.begin(), a.end());
            out.insert(out.end(), b.begin(), b.end());
            return tx == Type::kList ? MakeList(std::move(out)) : MakeTuple(std::move(out));
          }
          case Type::kStruct: return StructPlus(x, y);
          default: break;
        }
      }
      break;
    case Tok::kStar:
      // Either side may be the count, so "ab"*3 and 3*"ab" both repeat. An unbound result means
      // that side was not a sequence, and the other order is tried.
      if (y.IsInt()) {
        Value r = Repeat(x, y);
        if (r.IsBound()) return r;
      }
      if (x.IsInt()) {
        Value r = Repeat(y, x);
        if (r.IsBound()) return r;
      }
      break;
    case Tok::kPercent:
      // A string on the left makes % mean formatting, whatever the type of y.
      if (tx == Type::kString) return FormatPercent(StringOf(x), y);
      break;
    case Tok::kPipe:
      // y's entries are inserted after x's, so y's value wins for a shared key.
      if (tx == Type::kDict && ty == Type::kDict) {
        Value out = MakeDict();
        HashTable& r = out.As<DictObj>()->table;
        for (const auto& e : x.As<DictObj>()->table.entries()) if (e.key.IsBound()) r.Insert(e.key, e.value);
        for (const auto& e : y.As<DictObj>()->table.entries()) if (e.key.IsBound()) r.Insert(e.key, e.value);
        return out;
      }
      // A | between non-dicts can still be a set union.
      [[fallthrough]];
    case Tok::kAmp: case Tok::kCaret: case Tok::kMinus:
      if (tx == Type::kSet && ty == Type::kSet) return SetOp(op, x, y);
      break;
    default: break;
  }
  // The left operand gets the first say, then the right one in its reflected form.
  for (bool on_right : {false, true}) {
    // A Custom that returns an unbound Value declines, so the right operand is asked next, and
    // after that the operation fails as unknown.
    const Value& self = on_right ? y : x;
    if (!self.Is(Type::kCustom)) continue;
    auto r = self.As<Custom>()->Binary(OpText(op), on_right ? x : y, on_right);
    if (!r) Fail(r.error().Message());
    if (r->IsBound()) return *r;
  }
  UnknownBinary(op, x, y);
}

Value AugmentedBinary(Tok op, const Value& x, const Value& y) {
  // list += list or tuple extends x in place and returns it, so other references to the list see
  // the change; every other case builds a new value through Binary.
  if (op == Tok::kPlus && x.Is(Type::kList)) {
    auto* l = x.As<ListObj>();
    if (y.Is(Type::kList) || y.Is(Type::kTuple)) {
      l->CheckMutable("apply += to");
      // y's items are copied out first, so x += x reads a snapshot instead of the vector it is
      // growing.
      std::vector<Value> extra = ToVector(y);
      l->Reserve(extra.size());
      l->items.insert(l->items.end(), extra.begin(), extra.end());
      return x;
    }
  }
  // dict |= dict inserts y's entries into x itself, overwriting values for keys both share.
  if (op == Tok::kPipe && x.Is(Type::kDict) && y.Is(Type::kDict)) {
    auto* d = x.As<DictObj>();
    d->CheckMutable("insert into");
    for (const auto& e : y.As<DictObj>()->table.entries()) if (e.key.IsBound()) d->table.Insert(e.key, e.value);
    return x;
  }
  return Binary(op, x, y);
}

Value Unary(Tok op, const Value& x) {
  switch (op) {
    // not applies to any value through its truth.
    case Tok::kNot: return Value::Bool(!Truth(x));
    case Tok::kMinus:
      if (x.IsSmallInt()) return Value::Int(-x.AsSmallInt());
      if (x.IsInt()) return MakeBigInt(-ToBig(x));
      if (IsFloat(x)) return Value::Float(-FloatOf(x));
      break;
    case Tok::kPlus:
      // Unary + returns a number unchanged and fails for anything else.
      if (IsNumber(x)) return x;
      break;
    case Tok::kTilde:
      // A small int inverts directly, and a big int through BigInt; ~5 is -6.
      if (x.IsSmallInt()) return Value::Int(~x.AsSmallInt());
      if (x.IsInt()) return MakeBigInt(~ToBig(x));
      break;
    default: break;
  }
  Failf("unknown unary op: {}{}", OpText(op), TypeName(x));
}

}  // namespace starlark
