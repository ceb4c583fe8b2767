#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/snmp/message.h"

// Every packet is hostile: decoding must never crash, and whatever decodes
// must encode to bytes that decode and encode to the same bytes again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto message = snmplib::DecodeCommunityMessage(bytes)) {
    auto first = snmplib::EncodeCommunityMessage(*message);
    if (!first) __builtin_trap();
    auto again = snmplib::DecodeCommunityMessage(*first);
    if (!again) __builtin_trap();
    auto second = snmplib::EncodeCommunityMessage(*again);
    if (!second || *second != *first) __builtin_trap();
  }
  if (auto message = snmplib::DecodeV3Message(bytes)) {
    if (message->second > size) __builtin_trap();
    if (auto scoped = snmplib::DecodeScopedPdu(message->first.MsgData)) {
      auto first = snmplib::EncodeScopedPdu(*scoped);
      if (!first) __builtin_trap();
      auto again = snmplib::DecodeScopedPdu(*first);
      if (!again || snmplib::EncodeScopedPdu(*again) != first) __builtin_trap();
    }
  }
  return 0;
}
