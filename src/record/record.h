#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/kit/gotext/time.h"
#include "lib/kit/netaddr/hardware_addr.h"
#include "lib/kit/netaddr/ip_addr.h"

namespace zendor::record {

// A byte string, kept apart from text so that writers can carry every byte.
struct Bytes {
  std::string Data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// A value kept on the heap and never changed. IP addresses and points in time
// are rare in records but twice the size of the other kinds: held in place
// they would size every field of every record by them.
template <class T>
class Boxed {
 public:
  // Implicit, so that a Value is made from a T as from any other kind.
  Boxed(T value) : value_(std::make_shared<const T>(std::move(value))) {}

  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }
  friend bool operator==(const Boxed& a, const Boxed& b) { return *a == *b; }

 private:
  std::shared_ptr<const T> value_;
};

// A field value; narrower integers are widened to the 64-bit alternatives.
// std::monostate is the absent value. Byte strings, addresses and points in
// time keep their kind, each written in its own form.
using Value = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                           Bytes, kit::netaddr::HardwareAddr, Boxed<kit::netaddr::IpAddr>,
                           Boxed<kit::gotext::Time>>;

// Whether a field is written at all.
struct Output {
  // One byte: it packs beside Metric, and a field is eight bytes smaller.
  std::int8_t Value = 0;

  // True for every value but OutputDisabled.
  bool Enabled() const { return Value != 1; }
  friend bool operator==(const Output&, const Output&) = default;
};
inline constexpr Output OutputEnabled{0};
inline constexpr Output OutputDisabled{1};

// One labelled value: a measured value (Metric) or a dimension (a tag).
struct Field {
  std::string Label;
  record::Value Value;
  bool Metric = false;
  record::Output Output;
  std::chrono::system_clock::time_point Time;  // when the value was collected
};

// One measurement of one device at one time.
struct Record {
  std::int32_t DeviceIdHash = 0;
  std::string Name;
  std::vector<Field> Fields;
  bool ShouldDrop = false;
  std::chrono::system_clock::time_point Time;

  // False when ShouldDrop is set; otherwise whether any field is a metric.
  bool IsExportable() const;
};

// 31 * h + code point over the UTF-8 text with 32-bit wrap-around; invalid
// bytes count as U+FFFD.
std::int32_t HashString(std::string_view text);

}  // namespace zendor::record
