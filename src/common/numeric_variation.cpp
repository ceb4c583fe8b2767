/*
 * Implements NumericVariation: each read advances a running double under the variation's mutex,
 * clamps it to Min and Max, and serves it in the numeric kind the recorded value had. KindOf picks
 * that kind from the held alternative and, for 32-bit unsigned values, from the ASN.1 type. Served
 * then rounds, wraps once or saturates as the kind needs, going through Clamp so that no
 * out-of-range conversion happens.
 */
#include "common/numeric_variation.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace zendor::common {

using snmplib::Asn1BER;

namespace {

enum class Kind { Signed, UnsignedWord, Unsigned32, Unsigned64, Float32, Float64, Other };

Kind KindOf(const snmplib::Variable& pdu) {
  const auto& held = pdu.Value;
  if (std::holds_alternative<std::int64_t>(held)) return Kind::Signed;
  if (std::holds_alternative<std::uint32_t>(held)) {
    // Counter32 and Gauge32 are floored at 0 before wrapping; other 32-bit unsigned types, such as
    // TimeTicks, keep the low 32 bits.
    bool word = pdu.Type == Asn1BER::Counter32 || pdu.Type == Asn1BER::Gauge32;
    return word ? Kind::UnsignedWord : Kind::Unsigned32;
  }
  if (std::holds_alternative<std::uint64_t>(held)) return Kind::Unsigned64;
  if (std::holds_alternative<float>(held)) return Kind::Float32;
  if (std::holds_alternative<double>(held)) return Kind::Float64;
  return Kind::Other;
}

double AsDouble(const snmplib::VariableValue& held) {
  return std::visit(
      [](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_arithmetic_v<T>) {
          return static_cast<double>(v);
        } else {
          return 0;
        }
      },
      held);
}

// Converting a double outside the target's range is undefined, so the value
// is first brought into [low, high]; NaN becomes low.
template <class T>
T Clamp(double value, T low, T high) {
  if (!(value >= static_cast<double>(low))) return low;
  if (value >= static_cast<double>(high)) return high;
  return static_cast<T>(value);
}

constexpr double kMaxInt32 = 2147483647.0;
constexpr double kMaxUint32 = 4294967295.0;

snmplib::VariableValue Served(Kind kind, double c) {
  switch (kind) {
    case Kind::Signed: {
      double r = std::round(c);
      // Wraps once: 2147483648 becomes 1; a value still above range, such as 1e30, is then clamped
      // to the int32 maximum.
      if (r > kMaxInt32) r -= kMaxInt32;
      return std::int64_t{Clamp<std::int32_t>(r, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max())};
    }
    case Kind::UnsignedWord: {
      double r = std::round(std::max(0.0, c));
      if (r > kMaxUint32) r -= kMaxUint32;
      return Clamp<std::uint32_t>(r, 0, std::numeric_limits<std::uint32_t>::max());
    }
    case Kind::Unsigned32: {
      double r = std::round(c);
      if (r > kMaxUint32) {
        // Keeps the low 32 bits of the wrapped value: 2*4294967295+3 less 4294967295 is
        // 4294967298, served as 2; 1e30 saturates uint64 and truncates to the uint32 maximum.
        auto wrapped = Clamp<std::uint64_t>(r - kMaxUint32, 0, std::numeric_limits<std::uint64_t>::max());
        return static_cast<std::uint32_t>(wrapped);
      }
      return Clamp<std::uint32_t>(std::round(std::max(0.0, c)), 0,
                                  std::numeric_limits<std::uint32_t>::max());
    }
    case Kind::Unsigned64:
      return Clamp<std::uint64_t>(std::round(std::max(0.0, c)), 0,
                                  std::numeric_limits<std::uint64_t>::max());
    case Kind::Float32:
      return static_cast<float>(c);
    case Kind::Float64:
    case Kind::Other:
      break;
  }
  // Float64 is served as the running double; Other never gets here, because Vary returns it first.
  return c;
}

}  // namespace

// Only the parameters are copied; the mutex and running state start fresh, so the first read uses
// Initial again.
std::unique_ptr<NumericVariation> NumericVariation::WithSameParameters() const {
  auto fresh = std::make_unique<NumericVariation>();
  fresh->Min = Min;
  fresh->Max = Max;
  fresh->Initial = Initial;
  fresh->Offset = Offset;
  return fresh;
}

snmplib::Variable NumericVariation::Vary(snmplib::Variable recorded) {
  Kind kind = KindOf(recorded);
  if (kind == Kind::Other) return recorded;

  std::lock_guard lock(mutex_);
  if (!initialized_) {
    current_value_ = Initial ? *Initial : AsDouble(recorded.Value);
    initialized_ = true;
  } else {
    current_value_ += Offset.value_or(1);
  }
  // The clamp is stored in the state, so the value rests at a bound. The wrap in Served is not
  // stored: a Counter32 at 4294967297 serves 2, and the next +2 serves 4.
  if (Min && current_value_ < *Min) current_value_ = *Min;
  if (Max && current_value_ > *Max) current_value_ = *Max;

  recorded.Value = Served(kind, current_value_);
  return recorded;
}

}  // namespace zendor::common
