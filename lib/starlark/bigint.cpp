/*
 * Implements arbitrary-precision integers as a sign flag plus a little-endian vector of 32-bit
 * limbs. The magnitude helpers (AddMag, SubMag, MulMag, DivModMag, DivSmall) work on raw limbs and
 * may leave high zero limbs, so the signed results built from them go through Trim, which restores
 * the no-leading-zero rule and makes zero non-negative. The signed operators combine those helpers
 * and choose the sign. Division converts truncated results to floored ones, and the bitwise
 * operators work through a temporary two's-complement form.
 */
#include "lib/starlark/bigint.h"

#include <algorithm>
#include <cmath>

namespace starlark {

void BigInt::Trim() {
  while (!mag_.empty() && mag_.back() == 0) mag_.pop_back();
  // Zero is always an empty, non-negative magnitude, and IsZero and CompareMag rely on this.
  if (mag_.empty()) neg_ = false;
}

BigInt BigInt::FromUint64(uint64_t v) {
  BigInt r;
  while (v != 0) {
    r.mag_.push_back(static_cast<uint32_t>(v));
    v >>= 32;
  }
  return r;
}

BigInt BigInt::FromInt64(int64_t v) {
  // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN, whose negation does
  // not fit int64.
  uint64_t m = v < 0 ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v);
  BigInt r = FromUint64(m);
  r.neg_ = v < 0;
  return r;
}

std::optional<BigInt> BigInt::Parse(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  BigInt r;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else return std::nullopt;
    // Each digit multiplies the value by base and adds the digit; e.g. "1f" in base 16 gives 1,
    // then 1*16+15 = 31.
    if (d >= base) return std::nullopt;
    uint64_t carry = static_cast<uint64_t>(d);
    for (uint32_t& limb : r.mag_) {
      uint64_t t = static_cast<uint64_t>(limb) * static_cast<uint64_t>(base) + carry;
      limb = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry != 0) r.mag_.push_back(static_cast<uint32_t>(carry));
  }
  r.Trim();
  return r;
}

BigInt BigInt::FromDouble(double d) {
  d = std::trunc(d);
  bool neg = d < 0;
  d = std::fabs(d);
  int exp;
  double frac = std::frexp(d, &exp);  // d = frac * 2^exp, frac in [0.5, 1)
  if (exp <= 0) return BigInt();
  // Scales the fraction to a 53-bit integer so the value is mant * 2^(exp-53); e.g. 5.0 gives frac
  // 0.625 and exp 3, and shifting mant right by 50 yields 5.
  uint64_t mant = static_cast<uint64_t>(std::ldexp(frac, 53));
  BigInt r = FromUint64(mant);
  r = exp >= 53 ? r.Shl(static_cast<size_t>(exp - 53)) : r.Shr(static_cast<size_t>(53 - exp));
  r.neg_ = neg && !r.IsZero();
  return r;
}

std::optional<int64_t> BigInt::ToInt64() const {
  if (mag_.size() > 2) return std::nullopt;
  uint64_t m = 0;
  for (size_t i = mag_.size(); i-- > 0;) m = (m << 32) | mag_[i];
  if (neg_) {
    if (m > (uint64_t{1} << 63)) return std::nullopt;
    return static_cast<int64_t>(~m + 1);
  }
  if (m > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(m);
}

std::optional<uint64_t> BigInt::ToUint64() const {
  if (neg_ || mag_.size() > 2) return std::nullopt;
  uint64_t m = 0;
  for (size_t i = mag_.size(); i-- > 0;) m = (m << 32) | mag_[i];
  return m;
}

size_t BigInt::BitLength() const {
  if (mag_.empty()) return 0;
  // Trim keeps the top limb nonzero, so clz on it is defined.
  return (mag_.size() - 1) * 32 + (32 - static_cast<size_t>(__builtin_clz(mag_.back())));
}

double BigInt::ToDouble() const {
  size_t bits = BitLength();
  if (bits <= 64) {
    uint64_t m = 0;
    for (size_t i = mag_.size(); i-- > 0;) m = (m << 32) | mag_[i];
    double d = static_cast<double>(m);
    return neg_ ? -d : d;
  }
  // Keep 64 significant bits plus a sticky bit for correct rounding.
  size_t shift = bits - 64;
  // Shifting the magnitude truncates rather than floors.
  BigInt magnitude = neg_ ? -*this : *this;
  uint64_t m = *magnitude.Shr(shift).ToUint64();
  bool sticky = false;
  // Sticky is set if any bit below the 64 kept bits is nonzero, checking whole low limbs first and
  // then the low bits of the partial limb.
  for (size_t i = 0; i < shift / 32 && i < mag_.size(); ++i) sticky |= mag_[i] != 0;
  if (shift % 32 != 0 && shift / 32 < mag_.size()) {
    sticky |= (mag_[shift / 32] & ((1u << (shift % 32)) - 1)) != 0;
  }
  // Round the 64-bit mantissa to 53 bits by hand (the low 11 bits decide).
  uint64_t low = m & 0x7FF;
  uint64_t hi = m >> 11;
  // Ties go to even: above half rounds up, and exactly half rounds up only when lower bits are set
  // or hi is odd.
  if (low > 0x400 || (low == 0x400 && (sticky || (hi & 1)))) ++hi;
  // hi holds the top 53 bits, so scaling by 2^(shift+11) restores the magnitude; ldexp gives
  // infinity when the result is too large.
  double d = std::ldexp(static_cast<double>(hi), static_cast<int>(shift + 11));
  return neg_ ? -d : d;
}

std::string BigInt::ToString(int base) const {
  if (mag_.empty()) return "0";
  Limbs t = mag_;
  std::string out;
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  while (!t.empty()) {
    // Digits come out least significant first; e.g. 255 in base 16 gives 'f', then 'f'. The '-' is
    // appended before the reversal so it lands in front.
    uint32_t r = DivSmall(t, static_cast<uint32_t>(base));
    out += digits[r];
    while (!t.empty() && t.back() == 0) t.pop_back();
  }
  if (neg_) out += '-';
  std::reverse(out.begin(), out.end());
  return out;
}

uint32_t BigInt::Hash() const {
  // The sign seeds the hash so x and -x differ.
  uint32_t h = neg_ ? 0x9e3779b9u : 0;
  for (uint32_t limb : mag_) h = (h ^ limb) * 16777619u;
  return h;
}

int BigInt::CompareMag(const Limbs& a, const Limbs& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

int BigInt::Compare(const BigInt& a, const BigInt& b) {
  if (a.neg_ != b.neg_) return a.neg_ ? -1 : 1;
  int c = CompareMag(a.mag_, b.mag_);
  return a.neg_ ? -c : c;
}

BigInt::Limbs BigInt::AddMag(const Limbs& a, const Limbs& b) {
  const Limbs& x = a.size() >= b.size() ? a : b;
  const Limbs& y = a.size() >= b.size() ? b : a;
  // One spare limb holds the final carry, and the caller's Trim removes it when it is zero.
  Limbs r(x.size() + 1);
  uint64_t carry = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    uint64_t t = static_cast<uint64_t>(x[i]) + (i < y.size() ? y[i] : 0) + carry;
    r[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  r[x.size()] = static_cast<uint32_t>(carry);
  return r;
}

BigInt::Limbs BigInt::SubMag(const Limbs& a, const Limbs& b) {
  Limbs r(a.size());
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int64_t t = static_cast<int64_t>(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
    // Callers pass |a| >= |b|, so no borrow leaves the top limb.
    borrow = t < 0;
    if (t < 0) t += int64_t{1} << 32;
    r[i] = static_cast<uint32_t>(t);
  }
  return r;
}

BigInt::Limbs BigInt::MulMag(const Limbs& a, const Limbs& b) {
  Limbs r(a.size() + b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      // The 64-bit temporary cannot overflow, since a 32x32 product plus two 32-bit values stays
      // below 2^64.
      uint64_t t = static_cast<uint64_t>(a[i]) * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    r[i + b.size()] = static_cast<uint32_t>(carry);
  }
  return r;
}

uint32_t BigInt::DivSmall(Limbs& a, uint32_t d) {
  uint64_t rem = 0;
  for (size_t i = a.size(); i-- > 0;) {
    uint64_t cur = (rem << 32) | a[i];
    // cur / d fits in 32 bits because rem is always below d.
    a[i] = static_cast<uint32_t>(cur / d);
    rem = cur % d;
  }
  return static_cast<uint32_t>(rem);
}

// Schoolbook long division, one bit at a time over the top limbs (Knuth D would be faster;
// these numbers are rarely large).
void BigInt::DivModMag(const Limbs& a, const Limbs& b, Limbs* q, Limbs* r) {
  if (b.size() == 1) {
    Limbs t = a;
    uint32_t rem = DivSmall(t, b[0]);
    *q = t;
    *r = rem ? Limbs{rem} : Limbs{};
    return;
  }
  BigInt num, den;
  num.mag_ = a;
  den.mag_ = b;
  BigInt quo, rem;
  size_t bits = num.BitLength();
  quo.mag_.assign(a.size(), 0);
  for (size_t i = bits; i-- > 0;) {
    // Shl returns an empty (zero) remainder unchanged, which is why a limb is added before setting
    // the low bit.
    rem = rem.Shl(1);
    if ((a[i / 32] >> (i % 32)) & 1) {
      if (rem.mag_.empty()) rem.mag_.push_back(0);
      rem.mag_[0] |= 1;
    }
    // Subtracting whenever the remainder reaches the divisor sets quotient bit i and keeps the
    // remainder below the divisor.
    if (CompareMag(rem.mag_, den.mag_) >= 0) {
      rem.mag_ = SubMag(rem.mag_, den.mag_);
      rem.Trim();
      quo.mag_[i / 32] |= 1u << (i % 32);
    }
  }
  quo.Trim();
  *q = quo.mag_;
  *r = rem.mag_;
}

BigInt BigInt::operator-() const {
  BigInt r = *this;
  if (!r.mag_.empty()) r.neg_ = !r.neg_;
  return r;
}

BigInt operator+(const BigInt& a, const BigInt& b) {
  BigInt r;
  // Equal signs add magnitudes. Otherwise the smaller magnitude is taken from the larger, and the
  // result takes the larger operand's sign.
  if (a.neg_ == b.neg_) {
    r.mag_ = BigInt::AddMag(a.mag_, b.mag_);
    r.neg_ = a.neg_;
  } else if (BigInt::CompareMag(a.mag_, b.mag_) >= 0) {
    r.mag_ = BigInt::SubMag(a.mag_, b.mag_);
    r.neg_ = a.neg_;
  } else {
    r.mag_ = BigInt::SubMag(b.mag_, a.mag_);
    r.neg_ = b.neg_;
  }
  r.Trim();
  return r;
}

BigInt operator-(const BigInt& a, const BigInt& b) { return a + (-b); }

BigInt operator*(const BigInt& a, const BigInt& b) {
  BigInt r;
  r.mag_ = BigInt::MulMag(a.mag_, b.mag_);
  r.neg_ = a.neg_ != b.neg_;
  r.Trim();
  return r;
}

void BigInt::DivMod(const BigInt& a, const BigInt& b, BigInt* q, BigInt* r) {
  BigInt quo, rem;
  DivModMag(a.mag_, b.mag_, &quo.mag_, &rem.mag_);
  quo.neg_ = a.neg_ != b.neg_;
  // The magnitudes divide truncating toward zero, so the remainder first takes the dividend's
  // sign.
  rem.neg_ = a.neg_;
  quo.Trim();
  rem.Trim();
  // Truncated to floored: adjust when the remainder's sign differs from the divisor's.
  if (!rem.IsZero() && rem.neg_ != b.neg_) {
    // E.g. -7 by 2: truncation gives q = -3 and r = -1; the signs differ, so q becomes -4 and r
    // becomes -1 + 2 = 1.
    quo = quo - FromInt64(1);
    rem = rem + b;
  }
  if (q) *q = std::move(quo);
  if (r) *r = std::move(rem);
}

BigInt BigInt::Shl(size_t n) const {
  if (mag_.empty()) return *this;
  BigInt r;
  r.neg_ = neg_;
  size_t limbs = n / 32, bits = n % 32;
  r.mag_.assign(limbs, 0);
  uint32_t carry = 0;
  for (uint32_t limb : mag_) {
    // A zero bit shift skips the carry because shifting a 32-bit value by 32 is undefined.
    r.mag_.push_back(bits ? (limb << bits) | carry : limb);
    carry = bits ? limb >> (32 - bits) : 0;
  }
  if (carry) r.mag_.push_back(carry);
  r.Trim();
  return r;
}

BigInt BigInt::Shr(size_t n) const {
  if (neg_) {
    // floor(a / 2^n) for negative a is -ceil(|a| / 2^n).
    BigInt pos = -*this;
    // E.g. -5 >> 1: 5 >> 1 is 2, and 2 << 1 is not 5, so the result is -(2+1) = -3, the floor of
    // -2.5.
    BigInt q = pos.Shr(n);
    if (q.Shl(n).mag_ != pos.mag_) q = q + FromInt64(1);
    return -q;
  }
  size_t limbs = n / 32, bits = n % 32;
  if (limbs >= mag_.size()) return BigInt();
  BigInt r;
  for (size_t i = limbs; i < mag_.size(); ++i) {
    uint32_t lo = bits ? mag_[i] >> bits : mag_[i];
    uint32_t hi = (bits && i + 1 < mag_.size()) ? mag_[i + 1] << (32 - bits) : 0;
    r.mag_.push_back(lo | hi);
  }
  r.Trim();
  return r;
}

BigInt::Limbs BigInt::TwosComplement(size_t n) const {
  // n must be at least the limb count. A negative value is inverted and incremented over all n
  // limbs, which sign-extends it.
  Limbs r(n, 0);
  std::copy(mag_.begin(), mag_.end(), r.begin());
  if (neg_) {
    uint64_t carry = 1;
    for (uint32_t& limb : r) {
      uint64_t t = static_cast<uint64_t>(static_cast<uint32_t>(~limb)) + carry;
      limb = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  return r;
}

BigInt BigInt::FromTwosComplement(Limbs limbs) {
  BigInt r;
  // The top bit of the last limb is the sign, and a negative pattern is negated back to a
  // magnitude.
  bool neg = !limbs.empty() && (limbs.back() >> 31);
  if (neg) {
    uint64_t carry = 1;
    for (uint32_t& limb : limbs) {
      uint64_t t = static_cast<uint64_t>(static_cast<uint32_t>(~limb)) + carry;
      limb = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  r.mag_ = std::move(limbs);
  r.neg_ = neg;
  r.Trim();
  return r;
}

template <class Op>
BigInt BigInt::Bitwise(const BigInt& a, const BigInt& b, Op op) {
  // The extra limb guarantees a sign limb; e.g. -1 & 6 with n = 2: [ffffffff, ffffffff] & [6, 0] =
  // [6, 0], which is 6.
  size_t n = std::max(a.mag_.size(), b.mag_.size()) + 1;
  Limbs x = a.TwosComplement(n), y = b.TwosComplement(n);
  for (size_t i = 0; i < n; ++i) x[i] = op(x[i], y[i]);
  return FromTwosComplement(std::move(x));
}

BigInt operator&(const BigInt& a, const BigInt& b) {
  return BigInt::Bitwise(a, b, [](uint32_t x, uint32_t y) { return x & y; });
}
BigInt operator|(const BigInt& a, const BigInt& b) {
  return BigInt::Bitwise(a, b, [](uint32_t x, uint32_t y) { return x | y; });
}
BigInt operator^(const BigInt& a, const BigInt& b) {
  return BigInt::Bitwise(a, b, [](uint32_t x, uint32_t y) { return x ^ y; });
}
// In two's complement ~x equals -x - 1.
BigInt BigInt::operator~() const { return -*this - FromInt64(1); }

}  // namespace starlark
