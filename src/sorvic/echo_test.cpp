/*
 * Checks the byte format of ICMP echo messages and the parser against it. The checks cover a fixed
 * IPv4 request with its checksum, an ICMPv6 request with the checksum left zero, a
 * marshal-then-parse round trip for both families, and a table of parse inputs that must fail,
 * give no echo body, or count as a reply.
 */
#include "sorvic/echo.h"

#include <gtest/gtest.h>

namespace zendor::sorvic {
namespace {

TEST(EchoTest, IPv4RequestCarriesItsChecksum) {
  auto packet = MarshalEchoRequest(false, Echo{.ID = 0x1234, .Seq = 1, .Data = {}});
  // The checksum is the ones' complement of the 16-bit word sum: 0x0800 + 0x0000 + 0x1234 + 0x0001
  // = 0x1a35, and its complement is 0xe5ca.
  EXPECT_EQ(packet, (std::vector<std::uint8_t>{8, 0, 0xe5, 0xca, 0x12, 0x34, 0, 1}));

  // Odd-length data: the last byte is padded with zero for the sum.
  packet = MarshalEchoRequest(false, Echo{.ID = 7, .Seq = 65535, .Data = {1, 2, 3}});
  // Summing every word, the checksum included, gives 0xffff after folding the carries when the
  // checksum is right.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < packet.size(); i += 2) {
    // An odd last byte counts as the high byte of a word whose low byte is zero.
    sum += (packet[i] << 8) | (i + 1 < packet.size() ? packet[i + 1] : 0);
  }
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  EXPECT_EQ(sum, 0xffffu);
}

TEST(EchoTest, IPv6RequestLeavesTheChecksumToTheKernel) {
  auto packet = MarshalEchoRequest(true, Echo{.ID = 0x1234, .Seq = 2, .Data = {9}});
  EXPECT_EQ(packet, (std::vector<std::uint8_t>{128, 0, 0, 0, 0x12, 0x34, 0, 2, 9}));
}

TEST(EchoTest, ParsesWhatItMarshals) {
  for (bool v6 : {false, true}) {
    Echo echo{
        .ID = 65535, .Seq = 300, .Data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
    auto message = ParseMessage(v6, MarshalEchoRequest(v6, echo));
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->Type, v6 ? kEchoRequest6 : kEchoRequest4);
    EXPECT_EQ(message->Body, echo);
    // The round trip marshals a request, so the parsed message keeps the request type.
    EXPECT_FALSE(IsEchoReply(v6, *message)) << "a looped-back request is no reply";
  }
}

TEST(EchoTest, ParseCases) {
  struct Case {
    const char* name;
    bool v6;
    std::vector<std::uint8_t> bytes;
    bool ok;
    bool body;
    bool reply;
  };
  // A type-0 message on ICMPv6 parses but has no echo body and is no reply. Three bytes cannot
  // hold the header, and a type-129 message of six bytes cannot hold the identifier and sequence.
  const Case cases[] = {
      {"v4 reply", false, {0, 0, 0, 0, 0, 1, 0, 2, 0xaa}, true, true, true},
      {"v6 reply", true, {129, 0, 0, 0, 0, 1, 0, 2}, true, true, true},
      {"v4 reply type on v6", true, {0, 0, 0, 0, 0, 1, 0, 2}, true, false, false},
      {"v4 unreachable", false, {3, 1, 0, 0, 0, 0, 0, 0}, true, false, false},
      {"header cut", false, {0, 0, 0}, false, false, false},
      {"echo body cut", true, {129, 0, 0, 0, 0, 1}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = ParseMessage(c.v6, c.bytes);
    ASSERT_EQ(bool(message), c.ok);
    // A failed parse has no message to inspect.
    if (!c.ok) continue;
    EXPECT_EQ(message->Body.has_value(), c.body);
    EXPECT_EQ(IsEchoReply(c.v6, *message), c.reply);
  }
}

}  // namespace
}  // namespace zendor::sorvic
