/*
 * Round-trip and rejection tests for the community and SNMPv3 message codecs. Messages are built
 * from Pdu values, encoded, decoded back and compared field by field. Every proper prefix of an
 * encoding is fed to the decoder to show that truncation is reported and never read past.
 * Hand-written hex messages check that each structural fault produces its own error text.
 */
#include "lib/snmp/message.h"

#include <gtest/gtest.h>

namespace snmplib {
namespace {

// Builds one binding of each supported type, using values at the edges: a negative Integer, an
// OctetString with an embedded NUL byte, the largest Counter32 and Counter64, and both Opaque
// float forms.
Pdu EveryType() {
  Pdu pdu;
  pdu.Type = PduType::GetResponse;
  pdu.RequestId = 0x12345678;
  pdu.Variables = {
      {".1.3.6.1.1", Asn1BER::Boolean, true},
      {".1.3.6.1.2", Asn1BER::Integer, std::int64_t{-42}},
      {".1.3.6.1.3", Asn1BER::OctetString, std::string("a\0b", 3)},
      {".1.3.6.1.4", Asn1BER::Null, std::monostate{}},
      {".1.3.6.1.5", Asn1BER::ObjectIdentifier, std::string(".1.3.6.1.4.1.8072")},
      {".1.3.6.1.6", Asn1BER::IPAddress, std::string("192.0.2.255")},
      {".1.3.6.1.7", Asn1BER::Counter32, std::uint32_t{4294967295u}},
      {".1.3.6.1.8", Asn1BER::Gauge32, std::uint32_t{7}},
      {".1.3.6.1.9", Asn1BER::TimeTicks, std::uint32_t{123456}},
      {".1.3.6.1.10", Asn1BER::Opaque, std::string("\x01\x02", 2)},
      {".1.3.6.1.11", Asn1BER::OpaqueFloat, 1.5f},
      {".1.3.6.1.12", Asn1BER::OpaqueDouble, -2.25},
      {".1.3.6.1.13", Asn1BER::Counter64, std::uint64_t{18446744073709551615ull}},
      {".1.3.6.1.14", Asn1BER::Uinteger32, std::uint32_t{9}},
      {".1.3.6.1.15", Asn1BER::NoSuchObject, std::monostate{}},
      {".1.3.6.1.16", Asn1BER::NoSuchInstance, std::monostate{}},
      {".1.3.6.1.17", Asn1BER::EndOfMibView, std::monostate{}},
  };
  return pdu;
}

TEST(CommunityMessage, RoundTripsEveryType) {
  // The Variables are compared whole, so each type must decode back to the same variant
  // alternative and the same value it was encoded from.
  CommunityMessage message{Version::V2c, "public", EveryType()};
  auto bytes = EncodeCommunityMessage(message);
  ASSERT_TRUE(bytes) << bytes.error().Message();
  auto back = DecodeCommunityMessage(*bytes);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Version, Version::V2c);
  EXPECT_EQ(back->Community, "public");
  EXPECT_EQ(back->Pdu.Type, PduType::GetResponse);
  EXPECT_EQ(back->Pdu.RequestId, 0x12345678);
  EXPECT_EQ(back->Pdu.Variables, message.Pdu.Variables);
  // PeekVersion returns the version number as written on the wire, which the test expects to be 1
  // for V2c.
  EXPECT_EQ(*PeekVersion(*bytes), 1);
}

TEST(CommunityMessage, EveryTruncationFailsCleanly) {
  // V1 is used here so the truncation sweep also covers that version's encoding.
  auto bytes = EncodeCommunityMessage({Version::V1, "public", EveryType()});
  ASSERT_TRUE(bytes);
  // Each length from 0 up to one less than the full size is tried, so every field is cut at every
  // byte. Each attempt must fail, and the error must match ErrMalformedPacket rather than some
  // other failure.
  for (std::size_t n = 0; n < bytes->size(); ++n) {
    auto back = DecodeCommunityMessage(std::string_view(*bytes).substr(0, n));
    ASSERT_FALSE(back) << n;
    EXPECT_TRUE(errors::Is(back.error(), ErrMalformedPacket)) << back.error().Message();
  }
}

TEST(CommunityMessage, RefusesBadStructure) {
  // Each case pairs a hex-written message with a piece of the expected error text. An empty what
  // marks a case that must decode successfully.
  struct Case {
    std::string hex;
    const char* what;
  };
  // Turns hex text into bytes two digits at a time; a trailing odd digit is dropped.
  auto bytes = [](std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
  };
  const Case cases[] = {
      {"3013020103040170a20b0201010201000201003000", "not a community message version"},
      {"3013020101040170a40b0201010201000201003000", "unsupported PDU type"},
      {"3014020101040170a20c020101020100020100300100", "truncated header"},
      {"301a020101040170a212020101020100020100300730050601ab0500", "truncated OID"},
      {"3019020101040170a2110201010201000201003006300406000500", "empty OID"},
      {"301a020101040170a2120201010201000201003007300506012b4000", "bad IpAddress length"},
      {"301b020101040170a2130201010201000201003008300606012b410100", ""},
      {"301f020101040170a217020101020100020100300c300a06012b41050100000000", "unsigned value too large"},
      {"3017020101040170a20f020501000000000201000201003000", "request id out of range"},
      {"301d020101040170a215020101020100020100300a300806012b0500020100", "extra data in binding"},
      {"301a020101040170a2120201010201000201003007300506012b7800", "float tag outside an Opaque"},
  };
  // The match uses find, so each what only needs to appear somewhere within the full error
  // message.
  for (const Case& c : cases) {
    auto back = DecodeCommunityMessage(bytes(c.hex));
    if (std::string_view(c.what).empty()) {
      EXPECT_TRUE(back) << c.hex << " " << back.error().Message();
      continue;
    }
    ASSERT_FALSE(back) << c.hex;
    EXPECT_NE(back.error().Message().find(c.what), std::string::npos)
        << c.hex << ": " << back.error().Message();
  }
}

// Encodes a V3 message with the authentication flag set and checks that AuthParamsOffset points at
// the authentication parameters, both in the encoder's result and in what the decoder reports.
TEST(V3Message, RoundTripsAndLocatesTheAuthenticationParameters) {
  ScopedPdu scoped{"\x80\x00\x1f\x88\x04", "ctx", EveryType()};
  auto scoped_bytes = EncodeScopedPdu(scoped);
  ASSERT_TRUE(scoped_bytes);
  V3Message m;
  m.MsgId = 99;
  m.Flags = kFlagAuth | kFlagReportable;
  // The authentication parameters are twelve zero bytes, which the test later finds at
  // AuthParamsOffset.
  m.Usm = {"engine-id", 3, 1234, "user", std::string(12, '\0'), ""};
  m.MsgData = *scoped_bytes;
  EncodedV3Message encoded = EncodeV3Message(m);
  // A message over 255 bytes needs more than one length octet in its outer sequence, so the offset
  // must count past a long-form length.
  ASSERT_GT(encoded.Bytes.size(), 255u);
  EXPECT_EQ(encoded.Bytes.substr(encoded.AuthParamsOffset, 12), std::string(12, '\0'));
  // The byte just before the parameters is their length, 12, which confirms the offset lands on
  // the content and not on the header.
  EXPECT_EQ(encoded.Bytes[encoded.AuthParamsOffset - 1], 12);

  auto back = DecodeV3Message(encoded.Bytes);
  ASSERT_TRUE(back) << back.error().Message();
  auto& [decoded, offset] = *back;
  EXPECT_EQ(offset, encoded.AuthParamsOffset);
  EXPECT_EQ(decoded.MsgId, 99);
  EXPECT_EQ(decoded.Flags, kFlagAuth | kFlagReportable);
  EXPECT_EQ(decoded.Usm.AuthoritativeEngineId, "engine-id");
  EXPECT_EQ(decoded.Usm.AuthoritativeEngineBoots, 3);
  EXPECT_EQ(decoded.Usm.AuthoritativeEngineTime, 1234);
  EXPECT_EQ(decoded.Usm.UserName, "user");
  // Three trailing zero bytes stand where block-cipher padding would follow the scoped PDU;
  // DecodeScopedPdu reads only the first TLV, so they must be ignored.
  auto inner = DecodeScopedPdu(decoded.MsgData + std::string("\0\0\0", 3));
  ASSERT_TRUE(inner) << inner.error().Message();
  EXPECT_EQ(inner->ContextName, "ctx");
  EXPECT_EQ(inner->Pdu.Variables, scoped.Pdu.Variables);

  // Every strict prefix of the V3 encoding must be refused.
  for (std::size_t n = 0; n < encoded.Bytes.size(); ++n) {
    ASSERT_FALSE(DecodeV3Message(std::string_view(encoded.Bytes).substr(0, n))) << n;
  }
}

}  // namespace
}  // namespace snmplib
