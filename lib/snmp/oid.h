#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <boost/container/small_vector.hpp>

namespace snmplib {

// An object identifier as its sub-identifiers. Typical names fit inline, so
// decoding one allocates nothing.
class Oid {
 public:
  // Agents refuse longer names; so do we.
  static constexpr std::size_t kMaxArcs = 128;
  static constexpr std::size_t kInlineArcs = 20;

  Oid() = default;

  // Dotted text, a leading "." allowed; nothing when the text is no OID (an
  // arc that is no decimal number or above 32 bits, more than kMaxArcs arcs).
  static std::optional<Oid> Parse(std::string_view text);

  std::size_t Size() const { return arcs_.size(); }
  bool Empty() const { return arcs_.empty(); }
  std::uint32_t operator[](std::size_t i) const { return arcs_[i]; }
  const std::uint32_t* begin() const { return arcs_.data(); }
  const std::uint32_t* end() const { return arcs_.data() + arcs_.size(); }

  void Assign(const std::uint32_t* arcs, std::size_t count) {
    arcs_.resize(count, boost::container::default_init);
    std::memcpy(arcs_.data(), arcs, count * sizeof(std::uint32_t));
  }

  // Dotted text with a leading ".", as names received from agents are shown.
  std::string String() const;
  void AppendText(std::string& out) const;

  friend bool operator==(const Oid& a, const Oid& b);

 private:
  boost::container::small_vector<std::uint32_t, kInlineArcs> arcs_;
};

}  // namespace snmplib
