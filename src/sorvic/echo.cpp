/*
 * Builds and parses ICMP echo messages for IPv4 and IPv6. The 4-byte message header holds type,
 * code and checksum, and an echo adds a 4-byte ID and sequence, both big-endian, followed by data.
 * Only the IPv4 request gets a checksum here.
 */
#include "sorvic/echo.h"

#include <algorithm>

namespace zendor::sorvic {

namespace errors = kit::errors;

namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kEchoHeaderSize = 4;

// Sums big-endian 16-bit words, padding an odd last byte as the high half, folds the carries, then
// inverts. {08 00 00 00 12 34 00 01} sums to 0x1A35, giving 0xE5CA.
std::uint16_t Checksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
  if (bytes.size() % 2 == 1) sum += bytes.back() << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

bool IsEchoType(bool v6, int type) {
  return v6 ? type == kEchoRequest6 || type == kEchoReply6
            : type == kEchoRequest4 || type == kEchoReply4;
}

}  // namespace

std::vector<std::uint8_t> MarshalEchoRequest(bool v6, const Echo& echo) {
  std::vector<std::uint8_t> packet(kHeaderSize + kEchoHeaderSize + echo.Data.size());
  packet[0] = static_cast<std::uint8_t>(v6 ? kEchoRequest6 : kEchoRequest4);
  packet[4] = static_cast<std::uint8_t>(echo.ID >> 8);
  packet[5] = static_cast<std::uint8_t>(echo.ID);
  packet[6] = static_cast<std::uint8_t>(echo.Seq >> 8);
  packet[7] = static_cast<std::uint8_t>(echo.Seq);
  std::copy(echo.Data.begin(), echo.Data.end(), packet.begin() + kHeaderSize + kEchoHeaderSize);
  if (!v6) {
    // The checksum covers the whole packet while its own field is still zero from the vector's
    // initialisation.
    std::uint16_t sum = Checksum(packet);
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum);
  }
  return packet;
}

errors::Result<Message> ParseMessage(bool v6, std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return tl::unexpected(errors::New("message too short"));
  Message message{.Type = bytes[0], .Code = bytes[1], .Body = std::nullopt};
  // Only echo types carry the echo header; any other type returns with just its type and code and
  // no Body.
  if (!IsEchoType(v6, message.Type)) return message;
  auto body = bytes.subspan(kHeaderSize);
  // An echo type needs at least 8 bytes in total; the data is whatever follows, possibly empty.
  if (body.size() < kEchoHeaderSize) return tl::unexpected(errors::New("message too short"));
  message.Body = Echo{.ID = static_cast<std::uint16_t>((body[0] << 8) | body[1]),
                      .Seq = static_cast<std::uint16_t>((body[2] << 8) | body[3]),
                      .Data = {body.begin() + kEchoHeaderSize, body.end()}};
  return message;
}

bool IsEchoReply(bool v6, const Message& message) {
  // Requires a parsed Body, so a message built without one never counts as a reply.
  return message.Body && message.Type == (v6 ? kEchoReply6 : kEchoReply4);
}

}  // namespace zendor::sorvic
