#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/snmp/message.h"

// Every packet is hostile: decoding must never crash, and whatever decodes
// must encode to bytes that decode and encode to the same bytes again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto message = snmp::DecodeCommunityMessage(bytes)) {
    auto first = snmp::EncodeCommunityMessage(*message);
    if (!first) __builtin_trap();
    auto again = snmp::DecodeCommunityMessage(*first);
    if (!again) __builtin_trap();
    auto second = snmp::EncodeCommunityMessage(*again);
    if (!second || *second != *first) __builtin_trap();
  }
  if (auto message = snmp::DecodeV3Message(bytes)) {
    if (message->second > size) __builtin_trap();
    if (auto scoped = snmp::DecodeScopedPdu(message->first.MsgData)) {
      auto first = snmp::EncodeScopedPdu(*scoped);
      if (!first) __builtin_trap();
      auto again = snmp::DecodeScopedPdu(*first);
      if (!again || snmp::EncodeScopedPdu(*again) != first) __builtin_trap();
    }
  }
  return 0;
}
