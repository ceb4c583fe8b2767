// Operations on values inside the interpreter. They raise EvalFail on failure.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/starlark/objects.h"
#include "lib/starlark/token.h"

namespace starlark {

uint32_t Hash(const Value& v);
bool Equal(const Value& x, const Value& y);
// Evaluates x op y for a comparison operator (==, !=, <, <=, >, >=).
bool Compare(Tok op, const Value& x, const Value& y);
// Applies a binary operator (arithmetic, bitwise, in, not in, comparisons).
Value Binary(Tok op, const Value& x, const Value& y);
Value Unary(Tok op, const Value& x);
// x += y, which extends a list in place.
Value AugmentedBinary(Tok op, const Value& x, const Value& y);

void WriteRepr(std::string& out, const Value& v);
void WriteStr(std::string& out, const Value& v);
std::string FloatText(double d);  // str of a float

// Length, or -1 when the value has none.
int64_t Len(const Value& v);

Value GetIndex(const Value& x, const Value& index);
void SetIndex(const Value& x, const Value& index, const Value& v);
Value SliceOf(const Value& x, const Value& lo, const Value& hi, const Value& step);
// Fields and methods; an unbound value when absent.
Value GetAttr(const Value& x, std::string_view name);
// Fails with the "no .name field or method" text, with a spelling suggestion.
[[noreturn]] void FailNoAttr(const Value& x, std::string_view name);
void SetField(const Value& x, std::string_view name, const Value& v);
std::vector<std::string> AttrNames(const Value& x);

// Iterates any iterable value; while it lives, the value refuses mutation.
class Iter {
 public:
  // Fails with "<type> value is not iterable".
  explicit Iter(const Value& x);
  // Null when x is not iterable.
  static std::unique_ptr<Iter> TryNew(const Value& x);
  ~Iter();
  Iter(const Iter&) = delete;
  Iter& operator=(const Iter&) = delete;
  bool Next(Value& out);

 private:
  struct NoFail {};
  Iter(const Value& x, NoFail);
  bool Init();
  Value seq_;
  Type type_;
  size_t i_ = 0;
  int* guard_ = nullptr;
  std::unique_ptr<Iterator> custom_;
};

// Collects the elements of an iterable.
std::vector<Value> ToVector(const Value& iterable);

// Integer helpers.
BigInt ToBig(const Value& v);
// The int64 value of an int, or nullopt when it is too large.
std::optional<int64_t> Int64Of(const Value& v);
// Converts an int to a float, failing when it is too large.
double IntToFloat(const Value& v);
// Int value of a float; fails for infinity and NaN.
Value FloatToInt(double d);
// Reads an int argument; what names it in errors.
int64_t AsInt(const Value& v, std::string_view what);

// Recursion guard for comparisons, hashing and printing of nested values.
constexpr int kMaxNesting = 1000;

}  // namespace starlark
