/*
 * Converts the collector's Value variant and Starlark values into bytes, text, hardware addresses
 * and IP addresses. The address conversions are templates shared by both kinds of value; they go
 * through that kind's ToString or ToBytes and then parse or size the result. Each failure comes
 * back as an error Result whose message names the unsupported type or the offending item.
 */
#include "convert/convert.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "convert/mac_notation.h"
#include "convert/strip.h"
#include "lib/starlark/objects.h"
#include "lib/starlark/ops.h"

namespace zendor::convert {

namespace errors = kit::errors;
using errors::Result;

namespace {

errors::Error UnsupportedType(std::string_view type_name) {
  return errors::Errorf("unsupported type: {}", type_name);
}

// Without strip, the text is moved through unchanged.
std::string Stripped(std::string text, bool strip) {
  return strip ? StripNonPrinting(text) : std::move(text);
}

// Every item must be an integer from 0 to 255 and becomes one byte, e.g. [104, 105] gives "hi".
// The first bad item fails with its index: a non-integer with its type name, 256 or -1 as out of
// range, and an integer beyond int64 as not convertible. An empty list gives an empty string.
Result<std::string> ListBytes(const starlark::ListObj& list) {
  std::string bytes;
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    const starlark::Value& item = list.items[i];
    if (!item.IsInt()) {
      return tl::unexpected(
          errors::Errorf("list item {} is not an integer: {}", i, starlark::TypeName(item)));
    }
    const std::optional<std::int64_t> number = starlark::Int64Of(item);
    if (!number) {
      return tl::unexpected(errors::Errorf("list item {} could not be converted to int64", i));
    }
    if (*number < 0 || *number > 255) {
      return tl::unexpected(errors::Errorf("list item {} out of byte range: {}", i, *number));
    }
    bytes += static_cast<char>(*number);
  }
  return bytes;
}

// Text in MAC notation gives its parsed octets. Text that does not parse falls back to the value's
// raw bytes, so an unparsed string becomes its own characters. A failure to make text returns at
// once, before bytes are tried.
template <class V>
Result<kit::netaddr::HardwareAddr> HwAddrOf(const V& value) {
  Result<std::string> text = ToString(value, false);
  if (!text) return tl::unexpected(text.error());
  if (std::optional<std::string> octets = ParseMacNotation(*text)) {
    return kit::netaddr::HardwareAddr{std::move(*octets)};
  }
  Result<std::string> bytes = ToBytes(value);
  if (!bytes) return tl::unexpected(bytes.error());
  return kit::netaddr::HardwareAddr{std::move(*bytes)};
}

// InetAddressIPv4z and InetAddressIPv6z carry a 4-byte zone index after the
// address; it names nothing outside the device and is dropped.
Result<kit::netaddr::IpAddr> BinaryIpAddr(const std::string& bytes) {
  switch (bytes.size()) {
    case 4:
    case 16:
      return kit::netaddr::IpAddr{bytes, {}};
    case 8:
      return kit::netaddr::IpAddr{bytes.substr(0, 4), {}};
    case 20:
      return kit::netaddr::IpAddr{bytes.substr(0, 16), {}};
  }
  // The bytes are listed as numbers. The mask matters where char is signed: byte 0xFF reads as -1,
  // converts to 4294967295 and is masked back to 255.
  std::vector<unsigned> numbers(bytes.begin(), bytes.end());
  for (unsigned& n : numbers) n &= 0xFF;
  return tl::unexpected(errors::Errorf("unsupported binary IP address length: {} ([{}])",
                                       bytes.size(), fmt::join(numbers, " ")));
}

template <class V>
Result<kit::netaddr::IpAddr> IpAddrOf(const V& value, bool parse) {
  // parse selects the textual form; otherwise the raw bytes are read by length.
  if (parse) {
    Result<std::string> text = ToString(value, false);
    if (!text) return tl::unexpected(text.error());
    return kit::netaddr::ParseIpAddr(*text);
  }
  Result<std::string> bytes = ToBytes(value);
  if (!bytes) return tl::unexpected(bytes.error());
  return BinaryIpAddr(*bytes);
}

}  // namespace

// Only strings and Bytes convert; an OID or address Value is refused here even though ToString
// accepts it.
Result<std::string> ToBytes(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* bytes = std::get_if<Bytes>(&value)) return bytes->Data;
  return tl::unexpected(UnsupportedType(TypeName(value)));
}

// Strings and bytes give their contents, and lists are packed byte by byte through ListBytes.
Result<std::string> ToBytes(const starlark::Value& value) {
  switch (value.type()) {
    case starlark::Type::kString:
    case starlark::Type::kBytes:
      return starlark::StringOf(value);
    case starlark::Type::kList:
      return ListBytes(*value.As<starlark::ListObj>());
    default:
      return tl::unexpected(UnsupportedType(starlark::TypeName(value)));
  }
}

Result<std::string> ToString(const Value& value, bool strip) {
  // The visitor is instantiated for each alternative of Value; one without a branch returns the
  // unsupported-type error with the value's type name.
  return std::visit(
      [&](const auto& v) -> Result<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return Stripped(v, strip);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return Stripped(v.Data, strip);
        } else if constexpr (std::is_same_v<T, snmp::OID> || std::is_same_v<T, kit::netaddr::IpAddr> ||
                             std::is_same_v<T, kit::netaddr::HardwareAddr>) {
          return Stripped(v.String(), strip);
        } else if constexpr (std::is_same_v<T, snmp::BigInt>) {
          return Stripped(v.Decimal, strip);
        } else if constexpr (std::is_same_v<T, kit::gotext::Time>) {
          return Stripped(kit::gotext::TimeString(v), strip);
        } else {
          return tl::unexpected(UnsupportedType(TypeName(value)));
        }
      },
      value);
}

Result<std::string> ToString(const starlark::Value& value, bool strip) {
  // Bytes keep their raw content; every other value uses its Str form, so this overload never
  // fails.
  if (value.Is(starlark::Type::kBytes)) return Stripped(starlark::StringOf(value), strip);
  return Stripped(starlark::Str(value), strip);
}

// Both overloads share HwAddrOf; the Value or Starlark type picks which ToString and ToBytes it
// calls.
Result<kit::netaddr::HardwareAddr> ToHwAddr(const Value& value) { return HwAddrOf(value); }
Result<kit::netaddr::HardwareAddr> ToHwAddr(const starlark::Value& value) { return HwAddrOf(value); }

Result<kit::netaddr::IpAddr> ToIpAddr(const Value& value, bool parse) { return IpAddrOf(value, parse); }
Result<kit::netaddr::IpAddr> ToIpAddr(const starlark::Value& value, bool parse) {
  return IpAddrOf(value, parse);
}

}  // namespace zendor::convert
