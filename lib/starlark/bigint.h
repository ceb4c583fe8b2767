// Arbitrary-precision signed integers (sign and magnitude in 32-bit limbs) for the values that
// do not fit a small int.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace starlark {

class BigInt {
 public:
  BigInt() = default;
  static BigInt FromInt64(int64_t v);
  static BigInt FromUint64(uint64_t v);
  // Parses digits (no sign, no prefix, no underscores) in base 2..36.
  static std::optional<BigInt> Parse(std::string_view digits, int base);
  // Truncates toward zero; d must be finite.
  static BigInt FromDouble(double d);

  bool IsZero() const { return mag_.empty(); }
  bool IsNegative() const { return neg_; }
  std::optional<int64_t> ToInt64() const;
  std::optional<uint64_t> ToUint64() const;
  // Nearest double (ties to even); infinity when out of range.
  double ToDouble() const;
  std::string ToString(int base = 10) const;
  uint32_t Hash() const;
  size_t BitLength() const;
  // The bytes its magnitude holds.
  int64_t Bytes() const { return static_cast<int64_t>(mag_.capacity() * sizeof(uint32_t)); }

  static int Compare(const BigInt& a, const BigInt& b);
  BigInt operator-() const;
  friend BigInt operator+(const BigInt& a, const BigInt& b);
  friend BigInt operator-(const BigInt& a, const BigInt& b);
  friend BigInt operator*(const BigInt& a, const BigInt& b);
  // Floored division and modulo (the sign of the modulus follows the divisor); b != 0.
  static void DivMod(const BigInt& a, const BigInt& b, BigInt* q, BigInt* r);
  BigInt Shl(size_t n) const;
  BigInt Shr(size_t n) const;  // floor(a / 2^n)
  // Bitwise operators on the infinite two's-complement representation.
  friend BigInt operator&(const BigInt& a, const BigInt& b);
  friend BigInt operator|(const BigInt& a, const BigInt& b);
  friend BigInt operator^(const BigInt& a, const BigInt& b);
  BigInt operator~() const;

 private:
  using Limbs = std::vector<uint32_t>;
  void Trim();
  static int CompareMag(const Limbs& a, const Limbs& b);
  static Limbs AddMag(const Limbs& a, const Limbs& b);
  static Limbs SubMag(const Limbs& a, const Limbs& b);  // |a| >= |b|
  static Limbs MulMag(const Limbs& a, const Limbs& b);
  static void DivModMag(const Limbs& a, const Limbs& b, Limbs* q, Limbs* r);
  static uint32_t DivSmall(Limbs& a, uint32_t d);  // in place, returns remainder
  // Two's complement limbs of length n.
  Limbs TwosComplement(size_t n) const;
  static BigInt FromTwosComplement(Limbs limbs);
  template <class Op>
  static BigInt Bitwise(const BigInt& a, const BigInt& b, Op op);

  bool neg_ = false;
  Limbs mag_;  // little-endian, no leading zero limbs
};

}  // namespace starlark
