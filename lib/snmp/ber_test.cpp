/*
 * Tests BER encoding and decoding as round trips and as refusals. Integers are checked at byte and
 * sign boundaries, unsigned values for the zero pad, constructed values for the long-form length,
 * and OIDs for the encoding of their first arcs and for rejected texts. Each malformed input is
 * checked to fail with an error that wraps ErrMalformedPacket and names the exact cause.
 */
#include "lib/snmp/ber.h"

#include <gtest/gtest.h>

#include <limits>

namespace snmplib {
namespace {

// Lower-case two-digit hex per byte, so encodings compare as readable strings.
std::string Hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += fmt::format("{:02x}", static_cast<std::uint8_t>(c));
  return out;
}

TEST(BerWriter, IntegersUseTheShortestTwosComplement) {
  struct Case {
    std::int64_t value;
    const char* hex;
  };
  // 127 and -128 fit one byte. 128 needs a zero sign byte and -129 an ff byte. The int64 minimum
  // needs all eight bytes.
  for (const Case& c : {Case{0, "020100"}, Case{127, "02017f"}, Case{128, "02020080"},
                        Case{-1, "0201ff"}, Case{-128, "020180"}, Case{-129, "0202ff7f"},
                        Case{std::numeric_limits<std::int32_t>::max(), "02047fffffff"},
                        Case{std::numeric_limits<std::int64_t>::min(), "02088000000000000000"}}) {
    BerWriter w;
    w.Integer(0x02, c.value);
    EXPECT_EQ(Hex(w.Buffer()), c.hex) << c.value;
    // substr(2) skips the tag and the one-byte length, which is enough for every case here.
    auto back = DecodeInteger(std::string_view(w.Buffer()).substr(2), 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.value);
  }
}

TEST(BerWriter, UnsignedGetsAZeroPadWhenTheTopBitIsSet) {
  BerWriter w;
  w.Unsigned(0x41, 0xffffffff);
  w.Unsigned(0x46, 0xffffffffffffffff);
  // Each value is the tag, length n + 1, the zero pad, then the n value bytes.
  EXPECT_EQ(Hex(w.Buffer()), "410500ffffffff" "460900ffffffffffffffff");
  EXPECT_EQ(*DecodeUnsigned(std::string_view("\x00\xff\xff\xff\xff", 5), 32, 0), 0xffffffffu);
  // Five significant bytes are more than 32 bits.
  EXPECT_FALSE(DecodeUnsigned(std::string_view("\x01\x00\x00\x00\x00", 5), 32, 0));
}

TEST(BerWriter, LongSequencesGetALongFormLength) {
  BerWriter w;
  std::size_t mark = w.Begin(0x30);
  w.Bytes(0x04, std::string(300, 'x'));
  w.End(mark);
  // The outer 0x30 has the two-byte length 0x0130 = 304, which is the inner 300 plus its four
  // header bytes 04 82 01 2c.
  EXPECT_EQ(Hex(std::string_view(w.Buffer()).substr(0, 8)), "308201300482012c");
  BerReader r(w.Buffer());
  auto tlv = r.Next();
  ASSERT_TRUE(tlv);
  EXPECT_EQ(tlv->content.size(), 304u);
  EXPECT_TRUE(r.AtEnd());
}

TEST(Oid, EncodesAndDecodesArcs) {
  // 2636 needs two base-128 bytes. 2.999 packs more than 80 into the first subidentifier.
  // 4294967295 is the largest arc allowed.
  for (const char* text : {".1.3.6.1.2.1.1.1.0", ".1.3.6.1.4.1.2636.3.1.13.1.8.9.1.0.0",
                           ".2.999.4294967295", ".0.0"}) {
    BerWriter w;
    ASSERT_TRUE(w.Oid(0x06, text)) << text;
    Oid back;
    auto err = DecodeOid(std::string_view(w.Buffer()).substr(2), 0, back);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(back.String(), text);
    EXPECT_EQ(back, Oid::Parse(text));
  }
  BerWriter w;
  ASSERT_TRUE(w.Oid(0x06, "1.3.6.1"));
  EXPECT_EQ(Hex(w.Buffer()), "06032b0601");
  // "3.1" has a first arc above 2, "1.40" a second arc of 40 under a first arc of 1, and
  // "1.3.4294967296" an arc beyond 32 bits.
  for (const char* bad : {"", ".", "1..3", "1.3.", "3.1", "1.40", "1.3.4294967296", "1.a"}) {
    BerWriter ignored;
    EXPECT_FALSE(ignored.Oid(0x06, bad)) << bad;
  }
}

TEST(BerReader, RefusesMalformedInput) {
  struct Case {
    std::string bytes;
    const char* what;
  };
  // Each input hits one check in NextLong: a lone tag, a length past the data, five length bytes,
  // the indefinite form 0x80, a cut-off length, and the high-tag form.
  const Case cases[] = {
      {std::string("\x30", 1), "truncated header"},
      {std::string("\x30\x05\x02\x01", 4), "length beyond the end"},
      {std::string("\x30\x84\xff\xff\xff\xff", 6), "length beyond the end"},
      {std::string("\x30\x85\x00\x00\x00\x00\x01", 7), "unsupported length form"},
      {std::string("\x30\x80\x00\x00", 4), "unsupported length form"},
      {std::string("\x30\x82\x01", 3), "truncated length"},
      {std::string("\x1f\x01\x00", 3), "unsupported tag form"},
  };
  for (const Case& c : cases) {
    BerReader r(c.bytes);
    auto tlv = r.Next();
    ASSERT_FALSE(tlv) << c.what;
    EXPECT_TRUE(errors::Is(tlv.error(), ErrMalformedPacket));
    EXPECT_NE(tlv.error().Message().find(c.what), std::string::npos) << tlv.error().Message();
  }
  EXPECT_FALSE(DecodeInteger("", 0));
  EXPECT_FALSE(DecodeInteger(std::string(9, '\x01'), 0));
  Oid oid;
  // DecodeOid returns an Error, so true means it failed. 2b 86 ends with a continuation bit, and
  // each 01 byte is one arc with the first split into two.
  EXPECT_TRUE(DecodeOid("", 0, oid));
  EXPECT_TRUE(DecodeOid("\x2b\x86", 0, oid));
  EXPECT_TRUE(DecodeOid("\x2b\x90\x80\x80\x80\x00", 0, oid));  // arc of 2^32
  EXPECT_TRUE(DecodeOid(std::string(128, '\x01'), 0, oid));  // 129 arcs
}

}  // namespace
}  // namespace snmplib
