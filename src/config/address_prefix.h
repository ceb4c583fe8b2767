#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/field_decode.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// An IPv4 or IPv6 address prefix in CIDR form.
struct AddressPrefix {
  bool IPv6 = false;
  // Network byte order; IPv4 uses the first four bytes.
  std::array<uint8_t, 16> Address{};
  int Bits = 0;
  // As written.
  std::string Text;

  // An address of the same family within the prefix; false for text that is
  // not an address.
  bool Contains(std::string_view address) const;

  bool operator==(const AddressPrefix&) const = default;
};

// Whether a and b share an address: same family and equal over the shorter
// length.
bool Overlaps(const AddressPrefix& a, const AddressPrefix& b);

// Whether every address of range lies in one of prefixes, alone or together.
bool WhollyWithin(const AddressPrefix& range, const std::vector<AddressPrefix>& prefixes);

// An address, a slash and the prefix length; a bare address is refused with
// "invalid CIDR address: <text>".
kit::errors::Result<AddressPrefix> ParseAddressPrefix(std::string_view text);

template <>
struct FieldDecoder<AddressPrefix> {
  static kit::errors::Error Decode(const YamlNode& node, AddressPrefix& out);
};

}  // namespace zendor::config
