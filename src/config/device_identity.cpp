/*
 * Checks a device's name first and then its host against the same rules, and returns the first
 * fault as an error naming the item.
 */
#include "config/device_identity.h"

#include <fmt/format.h>

#include "lib/kit/gotext/quote.h"

namespace zendor::config {

namespace {

// Why text cannot serve, or empty.
std::string Fault(std::string_view text) {
  if (text.empty()) return "is empty";
  // The length is checked before anything is quoted, so an overlong value never gets copied into
  // the message.
  if (text.size() > kMaxDeviceIdentity) {
    return fmt::format("of {} bytes is longer than {} bytes", text.size(), kMaxDeviceIdentity);
  }
  // Bytes are read as unsigned, so UTF-8 bytes above 0x7f pass. Only 0x00 to 0x1f and 0x7f count
  // as control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      return fmt::format("{} holds a control character", kit::gotext::Quote(text));
    }
  }
  return {};
}

}  // namespace

kit::errors::Error CheckDeviceIdentity(std::string_view name, std::string_view host) {
  if (std::string fault = Fault(name); !fault.empty()) {
    return kit::errors::Errorf("device name {}", fault);
  }
  if (std::string fault = Fault(host); !fault.empty()) {
    return kit::errors::Errorf("device {}: host {}", kit::gotext::Quote(name), fault);
  }
  return {};
}

}  // namespace zendor::config
