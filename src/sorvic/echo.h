#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lib/kit/errors/error.h"

namespace zendor::sorvic {

// ICMP message types of the echo exchange.
inline constexpr int kEchoReply4 = 0;
inline constexpr int kEchoRequest4 = 8;
inline constexpr int kEchoRequest6 = 128;
inline constexpr int kEchoReply6 = 129;

// The body of an ICMP echo request or reply.
struct Echo {
  std::uint16_t ID = 0;
  std::uint16_t Seq = 0;
  std::vector<std::uint8_t> Data;

  friend bool operator==(const Echo&, const Echo&) = default;
};

// One ICMP message: its type and code, and its echo body when the type is an
// echo request or reply.
struct Message {
  int Type = 0;
  int Code = 0;
  std::optional<Echo> Body;
};

// An echo request, code 0. For IPv4 the checksum is filled in; for ICMPv6 it
// stays zero, as the kernel computes it over the pseudo-header.
std::vector<std::uint8_t> MarshalEchoRequest(bool v6, const Echo& echo);

// Parses an ICMP (v6: ICMPv6) message without any IP header.
kit::errors::Result<Message> ParseMessage(bool v6, std::span<const std::uint8_t> bytes);

// Whether the message is an echo reply of its family (a looped-back request is not).
bool IsEchoReply(bool v6, const Message& message);

}  // namespace zendor::sorvic
