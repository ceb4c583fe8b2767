/*
 * Maps convert target names to functions that turn a convert::Value into another kind, and wraps
 * one such function as a Tweak. Each converter calls a convert routine that may fail and, through
 * OrInput, returns its input unchanged when that happens. The date converters first decode
 * DateAndTime octets from a text or a byte string. The name map is built once, on its first use,
 * and then shared.
 */
#include "report/tweak/convert.h"

#include "convert/convert.h"
#include "report/tweak/date_and_time.h"

namespace zendor::report::tweak {
namespace {

// The converted value, or the input when the conversion failed.
template <class Result, class Wrap>
convert::Value OrInput(const convert::Value& input, Result result, Wrap wrap) {
  // An empty result means the conversion failed, so the value passes as it was.
  if (!result) return input;
  return wrap(std::move(*result));
}

convert::Value ConvertToIPAddress(const convert::Value& value) {
  return OrInput(value, convert::ToIpAddr(value, false),
                 [](kit::netaddr::IpAddr ip) { return convert::Value(std::move(ip)); });
}

convert::Value ConvertToHardwareAddress(const convert::Value& value) {
  return OrInput(value, convert::ToHwAddr(value),
                 [](kit::netaddr::HardwareAddr mac) { return convert::Value(std::move(mac)); });
}

convert::Value ConvertToBytes(const convert::Value& value) {
  return OrInput(value, convert::ToBytes(value), [](std::string bytes) {
    return convert::Value(convert::Bytes{std::move(bytes)});
  });
}

convert::Value ConvertToString(const convert::Value& value) {
  return OrInput(value, convert::ToString(value, true),
                 [](std::string text) { return convert::Value(std::move(text)); });
}

// Only texts and byte strings hold DateAndTime octets.
std::optional<DateAndTimeOffset> DecodedDateAndTime(const convert::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return DecodeDateAndTime(*text);
  if (const auto* bytes = std::get_if<convert::Bytes>(&value)) {
    return DecodeDateAndTime(bytes->Data);
  }
  return std::nullopt;
}

convert::Value ConvertToDateAndTime(const convert::Value& value) {
  const std::optional<DateAndTimeOffset> decoded = DecodedDateAndTime(value);
  // Values of any other kind, and octets that DecodeDateAndTime rejects, pass unchanged.
  if (!decoded) return value;
  return decoded->Time();
}

convert::Value ConvertToDateAndTimeEpoch(const convert::Value& value) {
  const std::optional<DateAndTimeOffset> decoded = DecodedDateAndTime(value);
  if (!decoded) return value;
  // Gives whole seconds since the Unix epoch, in UTC, as a signed 64-bit value; the deciseconds
  // are dropped.
  return convert::Signed64{decoded->Time().unix_seconds};
}

}  // namespace

const std::map<std::string_view, Converter>& Converters() {
  static const std::map<std::string_view, Converter> converters{
      {"ipaddress", ConvertToIPAddress},
      {"hardwareaddress", ConvertToHardwareAddress},
      {"bytes", ConvertToBytes},
      {"string", ConvertToString},
      {"dateandtime", ConvertToDateAndTime},
      {"dateandtimeepoch", ConvertToDateAndTimeEpoch},
  };
  return converters;
}

std::optional<convert::Value> Convert::Apply(const convert::Value& value, std::string_view,
                                             std::string_view,
                                             std::chrono::system_clock::time_point) {
  // The converter always returns a value, so this tweak never drops one.
  return converter_(value);
}

}  // namespace zendor::report::tweak
