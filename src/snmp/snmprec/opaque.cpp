/*
 * Decodes the bytes of an Opaque value. When the bytes are longer than two, start with 0x9f and
 * continue with 0x78 or 0x79, a BER length is read after that second byte. The payload it marks is
 * then rebuilt from big-endian bits into a float (0x78) or a double (0x79). Any other bytes come
 * back unchanged, tagged Opaque.
 */
#include "snmp/snmprec/opaque.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace zendor::snmp::snmprec {

namespace errors = kit::errors;
using snmplib::Asn1BER;

namespace {

struct Length {
  std::uint64_t length = 0;
  std::uint64_t header = 0;
};

// A BER definite length read from data[1] on.
errors::Result<Length> ParseLength(std::string_view data) {
  // With too few bytes for a length, the size is returned as both length and header. Their sum
  // then exceeds the data, so the caller reports not enough data.
  if (data.size() < 3) return Length{data.size(), data.size()};
  auto first = static_cast<unsigned char>(data[1]);
  if (first < 0x80) return Length{first, 2};
  std::size_t octets = first & 0x7f;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < octets; ++i) {
    // The loop stops when length bytes run out. It also keeps length below 2^47 before each 8-bit
    // shift, so the value stays within 64 bits.
    if (2 + i >= data.size() || length >> 47 != 0) {
      return tl::unexpected(errors::New("invalid packet length"));
    }
    length = length << 8 | static_cast<unsigned char>(data[2 + i]);
  }
  return Length{length, 2 + octets};
}

template <class T>
errors::Result<T> BigEndian(std::string_view payload) {
  // The payload must be exactly as wide as T. Its bytes are shifted in most significant first,
  // then reinterpreted with bit_cast.
  if (payload.size() > sizeof(T)) return tl::unexpected(errors::New("float too large"));
  if (payload.size() < sizeof(T)) return tl::unexpected(errors::New("float buffer too short"));
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  Bits bits = 0;
  for (unsigned char byte : payload) bits = bits << 8 | byte;
  return std::bit_cast<T>(bits);
}

}  // namespace

errors::Result<std::pair<Asn1BER, snmplib::VariableValue>> OpaqueValue(std::string_view bytes) {
  if (bytes.empty()) return tl::unexpected(errors::New("empty opaque data"));
  bool wrapped = bytes.size() > 2 && static_cast<unsigned char>(bytes[0]) == 0x9f &&
                 (bytes[1] == 0x78 || bytes[1] == 0x79);
  if (!wrapped) return std::pair{Asn1BER::Opaque, snmplib::VariableValue(std::string(bytes))};

  std::string_view data = bytes.substr(1);
  auto length = ParseLength(data);
  if (!length) return tl::unexpected(length.error());
  std::uint64_t total = length->length + length->header;
  if (data.size() < total) {
    return tl::unexpected(errors::Errorf(
        "not enough data for OpaqueDouble/Float {} (data {} length {})", data, data.size(), total));
  }
  if (total < length->header) {
    return tl::unexpected(
        errors::Errorf("invalid cursor position for OpaqueDouble/Float {} (data {} length {} cursor {})",
                       data, data.size(), total, length->header));
  }
  // For 9f780441200000, data begins 78 04, giving length 4, header 2 and total 6. The payload is
  // 41 20 00 00, which the test expects as 10.0f.
  std::string_view payload = data.substr(length->header, total - length->header);
  if (bytes[1] == 0x78) {
    auto value = BigEndian<float>(payload);
    if (!value) return tl::unexpected(value.error());
    return std::pair{Asn1BER::OpaqueFloat, snmplib::VariableValue(*value)};
  }
  auto value = BigEndian<double>(payload);
  if (!value) return tl::unexpected(value.error());
  return std::pair{Asn1BER::OpaqueDouble, snmplib::VariableValue(*value)};
}

}  // namespace zendor::snmp::snmprec
