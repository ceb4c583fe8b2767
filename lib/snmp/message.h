#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/snmp/ber.h"
#include "lib/snmp/pdu_view.h"
#include "lib/snmp/types.h"

namespace snmplib {

// An SNMPv1 or SNMPv2c message.
struct CommunityMessage {
  snmplib::Version Version = snmplib::Version::V2c;
  std::string Community;
  snmplib::Pdu Pdu;
};

// The user-based security parameters of an SNMPv3 message.
struct UsmSecurityParameters {
  std::string AuthoritativeEngineId;
  std::int32_t AuthoritativeEngineBoots = 0;
  std::int32_t AuthoritativeEngineTime = 0;
  std::string UserName;
  std::string AuthenticationParameters;
  std::string PrivacyParameters;
};

struct ScopedPdu {
  std::string ContextEngineId;
  std::string ContextName;
  snmplib::Pdu Pdu;
};

inline constexpr std::uint8_t kFlagAuth = 0x01;
inline constexpr std::uint8_t kFlagPriv = 0x02;
inline constexpr std::uint8_t kFlagReportable = 0x04;
inline constexpr std::int32_t kUserSecurityModel = 3;

// An SNMPv3 message. MsgData holds the encoded scoped PDU, or, when the privacy
// flag is set, its ciphertext.
struct V3Message {
  std::int32_t MsgId = 0;
  std::int32_t MaxSize = 65507;
  std::uint8_t Flags = 0;
  std::int32_t SecurityModel = kUserSecurityModel;
  UsmSecurityParameters Usm;
  std::string MsgData;
};

// The wire form of a V3 message and where its authentication parameters lie,
// so that a digest can be written into or checked against them.
struct EncodedV3Message {
  std::string Bytes;
  std::size_t AuthParamsOffset = 0;
};

// The version field of a message; fails on anything that is not a message.
errors::Result<std::int64_t> PeekVersion(std::string_view bytes);

errors::Result<std::string> EncodeCommunityMessage(const CommunityMessage& message);
errors::Result<CommunityMessage> DecodeCommunityMessage(std::string_view bytes);

// A community message decoded without copies: valid while its bytes live.
struct CommunityMessageView {
  snmplib::Version Version = snmplib::Version::V2c;
  std::string_view Community;
  PduView Pdu;
};

// Decodes into out, reusing its storage.
errors::Error DecodeCommunityMessageView(std::string_view bytes, CommunityMessageView& out);

// Encodes a scoped PDU on its own, as it is encrypted or sent in the clear.
errors::Result<std::string> EncodeScopedPdu(const ScopedPdu& scoped);
// Decodes the first TLV of bytes as a scoped PDU; what follows it (the padding
// of a block cipher) is ignored.
errors::Result<ScopedPdu> DecodeScopedPdu(std::string_view bytes);

EncodedV3Message EncodeV3Message(const V3Message& message);
// Decodes the message; the returned offset locates its authentication
// parameters within bytes.
errors::Result<std::pair<V3Message, std::size_t>> DecodeV3Message(std::string_view bytes);

}  // namespace snmplib
