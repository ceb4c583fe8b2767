/*
 * Encodes and decodes SNMP message envelopes with BerWriter and BerReader: community messages
 * (v1/v2c) around a PDU, SNMPv3 messages with header, USM security parameters and message data,
 * and scoped PDUs. Each decoder walks the nested TLVs in order and fails with a Malformed error
 * carrying the byte offset of the field at fault. The v3 encoder and decoder also give the offset
 * of the authentication parameters within the message, so a digest can be written or checked in
 * place. For unencrypted v3 data the decoder keeps the scoped PDU's raw bytes, tag and length
 * included.
 */
#include "lib/snmp/message.h"

#include <limits>

#include "lib/snmp/pdu_codec.h"

namespace snmplib {

namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kOctetString = 0x04;

// Every message form starts with one outer SEQUENCE; each decoder reads inside the TLV returned
// here.
errors::Result<Tlv> ReadMessage(std::string_view bytes) {
  BerReader outer(bytes);
  return outer.Expect(kSequence, "message");
}

// The offset is taken before the read so that a range error points at the integer's start.
// Negatives and values above the int32 maximum, such as 2147483648, are rejected.
errors::Result<std::int32_t> ReadNonNegative(BerReader& reader, std::string_view what) {
  std::size_t offset = reader.Offset();
  auto value = reader.ReadInteger(what);
  if (!value) return tl::unexpected(value.error());
  if (*value < 0 || *value > std::numeric_limits<std::int32_t>::max()) {
    return tl::unexpected(Malformed(fmt::format("{} out of range", what), offset));
  }
  return static_cast<std::int32_t>(*value);
}

// The USM parameters arrive as an OCTET STRING holding a SEQUENCE whose fields come in fixed
// order. Fields are stored, and auth_offset set, only after all six reads succeed.
errors::Result<UsmSecurityParameters> DecodeUsm(const Tlv& holder, std::size_t& auth_offset) {
  BerReader outer = BerReader::Inside(holder);
  auto seq = outer.Expect(kSequence, "security parameters");
  if (!seq) return tl::unexpected(seq.error());
  BerReader r = BerReader::Inside(*seq);
  UsmSecurityParameters usm;
  auto engine = r.ReadOctetString("engine id");
  if (!engine) return tl::unexpected(engine.error());
  auto boots = ReadNonNegative(r, "engine boots");
  if (!boots) return tl::unexpected(boots.error());
  auto time = ReadNonNegative(r, "engine time");
  if (!time) return tl::unexpected(time.error());
  auto user = r.ReadOctetString("user name");
  if (!user) return tl::unexpected(user.error());
  // Expect is used instead of ReadOctetString because the TLV's offset is needed to locate the
  // digest.
  auto auth = r.Expect(kOctetString, "authentication parameters");
  if (!auth) return tl::unexpected(auth.error());
  auto priv = r.ReadOctetString("privacy parameters");
  if (!priv) return tl::unexpected(priv.error());
  usm.AuthoritativeEngineId = *engine;
  usm.AuthoritativeEngineBoots = *boots;
  usm.AuthoritativeEngineTime = *time;
  usm.UserName = *user;
  usm.AuthenticationParameters = auth->content;
  usm.PrivacyParameters = *priv;
  auth_offset = auth->offset;
  return usm;
}

}  // namespace

// Reads only the version, so a caller can choose between the community decoder and the v3 decoder.
errors::Result<std::int64_t> PeekVersion(std::string_view bytes) {
  auto message = ReadMessage(bytes);
  if (!message) return tl::unexpected(message.error());
  BerReader r = BerReader::Inside(*message);
  return r.ReadInteger("version");
}

errors::Result<std::string> EncodeCommunityMessage(const CommunityMessage& message) {
  BerWriter w;
  // The reserve is an estimate (64 bytes plus 32 per variable) to limit regrowth; Begin and End
  // fill in the sequence length.
  w.Buffer().reserve(64 + message.Community.size() + message.Pdu.Variables.size() * 32);
  std::size_t mark = w.Begin(kSequence);
  w.Integer(kInteger, static_cast<std::int64_t>(message.Version));
  w.Bytes(kOctetString, message.Community);
  if (auto err = EncodePdu(w, message.Pdu)) return tl::unexpected(err);
  w.End(mark);
  return std::move(w.Buffer());
}

// Only versions 0 and 1 are accepted. If the PDU fails to decode, out keeps the version and
// community already set. The PDU's bindings point into bytes, which must outlive out.
errors::Error DecodeCommunityMessageView(std::string_view bytes, CommunityMessageView& out) {
  auto message = ReadMessage(bytes);
  if (!message) return message.error();
  BerReader r = BerReader::Inside(*message);
  std::size_t version_offset = r.Offset();
  auto version = r.ReadInteger("version");
  if (!version) return version.error();
  if (*version != 0 && *version != 1) {
    return Malformed("not a community message version", version_offset);
  }
  auto community = r.ReadOctetString("community");
  if (!community) return community.error();
  auto pdu = r.Next();
  if (!pdu) return pdu.error();
  out.Version = static_cast<Version>(*version);
  out.Community = *community;
  return DecodePduView(*pdu, out.Pdu);
}

errors::Result<CommunityMessage> DecodeCommunityMessage(std::string_view bytes) {
  CommunityMessageView view;
  if (auto err = DecodeCommunityMessageView(bytes, view)) return tl::unexpected(err);
  // Copies the view into owning strings, so the result no longer depends on bytes.
  return CommunityMessage{view.Version, std::string(view.Community), ToPdu(view.Pdu)};
}

errors::Result<std::string> EncodeScopedPdu(const ScopedPdu& scoped) {
  BerWriter w;
  w.Buffer().reserve(64 + scoped.ContextEngineId.size() + scoped.ContextName.size() +
                     scoped.Pdu.Variables.size() * 32);
  std::size_t mark = w.Begin(kSequence);
  w.Bytes(kOctetString, scoped.ContextEngineId);
  w.Bytes(kOctetString, scoped.ContextName);
  if (auto err = EncodePdu(w, scoped.Pdu)) return tl::unexpected(err);
  w.End(mark);
  return std::move(w.Buffer());
}

errors::Result<ScopedPdu> DecodeScopedPdu(std::string_view bytes) {
  BerReader outer(bytes);
  auto seq = outer.Expect(kSequence, "scoped PDU");
  if (!seq) return tl::unexpected(seq.error());
  BerReader r = BerReader::Inside(*seq);
  auto engine = r.ReadOctetString("context engine id");
  if (!engine) return tl::unexpected(engine.error());
  auto name = r.ReadOctetString("context name");
  if (!name) return tl::unexpected(name.error());
  auto pdu_tlv = r.Next();
  if (!pdu_tlv) return tl::unexpected(pdu_tlv.error());
  auto pdu = DecodePdu(*pdu_tlv);
  if (!pdu) return tl::unexpected(pdu.error());
  ScopedPdu out;
  out.ContextEngineId = *engine;
  out.ContextName = *name;
  out.Pdu = std::move(*pdu);
  return out;
}

EncodedV3Message EncodeV3Message(const V3Message& m) {
  // The USM block is built in its own writer because it is nested as an OCTET STRING, and the
  // offset of its authentication content is first found relative to that block.
  BerWriter usm;
  std::size_t usm_mark = usm.Begin(kSequence);
  usm.Bytes(kOctetString, m.Usm.AuthoritativeEngineId);
  usm.Integer(kInteger, m.Usm.AuthoritativeEngineBoots);
  usm.Integer(kInteger, m.Usm.AuthoritativeEngineTime);
  usm.Bytes(kOctetString, m.Usm.UserName);
  usm.Bytes(kOctetString, m.Usm.AuthenticationParameters);
  // The end of the buffer minus the parameters' size is where their content starts.
  std::size_t auth_in_usm = usm.Buffer().size() - m.Usm.AuthenticationParameters.size();
  usm.Bytes(kOctetString, m.Usm.PrivacyParameters);
  std::size_t usm_unclosed = usm.Buffer().size();
  usm.End(usm_mark);
  // Closing a long sequence widens its length field and shifts its content.
  auth_in_usm += usm.Buffer().size() - usm_unclosed;

  BerWriter w;
  w.Buffer().reserve(64 + usm.Buffer().size() + m.MsgData.size());
  std::size_t mark = w.Begin(kSequence);
  w.Integer(kInteger, 3);
  // The header is closed before the USM block is written, so closing it cannot shift the
  // authentication offset.
  std::size_t header = w.Begin(kSequence);
  w.Integer(kInteger, m.MsgId);
  w.Integer(kInteger, m.MaxSize);
  // The flags byte is written as a one-byte OCTET STRING, matching the decoder's size-1 check.
  w.Bytes(kOctetString, std::string_view(reinterpret_cast<const char*>(&m.Flags), 1));
  w.Integer(kInteger, m.SecurityModel);
  w.End(header);
  w.Bytes(kOctetString, usm.Buffer());
  // The buffer end minus the USM size is where the USM content starts; adding auth_in_usm gives
  // the digest's place.
  std::size_t auth_offset = w.Buffer().size() - usm.Buffer().size() + auth_in_usm;
  // MsgData goes in as is, so it must already carry its own tag and length.
  w.Raw(m.MsgData);
  std::size_t unclosed = w.Buffer().size();
  w.End(mark);
  EncodedV3Message out;
  // If closing the outer sequence widens its length field from one byte to two, every offset
  // inside moves by one, and the size difference adds that byte.
  out.AuthParamsOffset = auth_offset + (w.Buffer().size() - unclosed);
  out.Bytes = std::move(w.Buffer());
  return out;
}

errors::Result<std::pair<V3Message, std::size_t>> DecodeV3Message(std::string_view bytes) {
  auto message = ReadMessage(bytes);
  if (!message) return tl::unexpected(message.error());
  BerReader r = BerReader::Inside(*message);
  std::size_t version_offset = r.Offset();
  auto version = r.ReadInteger("version");
  if (!version) return tl::unexpected(version.error());
  if (*version != 3) return tl::unexpected(Malformed("not an SNMPv3 message", version_offset));

  auto header = r.Expect(kSequence, "header data");
  if (!header) return tl::unexpected(header.error());
  BerReader h = BerReader::Inside(*header);
  V3Message m;
  auto id = ReadNonNegative(h, "message id");
  if (!id) return tl::unexpected(id.error());
  auto max_size = ReadNonNegative(h, "message max size");
  if (!max_size) return tl::unexpected(max_size.error());
  std::size_t flags_offset = h.Offset();
  auto flags = h.ReadOctetString("message flags");
  if (!flags) return tl::unexpected(flags.error());
  // The flags must be exactly one byte.
  if (flags->size() != 1) return tl::unexpected(Malformed("bad message flags", flags_offset));
  auto model = ReadNonNegative(h, "security model");
  if (!model) return tl::unexpected(model.error());
  m.MsgId = *id;
  m.MaxSize = *max_size;
  m.Flags = static_cast<std::uint8_t>((*flags)[0]);
  m.SecurityModel = *model;

  auto security = r.Expect(kOctetString, "security parameters");
  if (!security) return tl::unexpected(security.error());
  std::size_t auth_offset = 0;
  auto usm = DecodeUsm(*security, auth_offset);
  if (!usm) return tl::unexpected(usm.error());
  m.Usm = std::move(*usm);

  std::size_t data_offset = r.Offset();
  auto data = r.Next();
  if (!data) return tl::unexpected(data.error());
  // The privacy flag chooses the expected tag. Encrypted data is an OCTET STRING, of which only
  // the content is kept; plaintext is a SEQUENCE, kept whole so DecodeScopedPdu can read it as is.
  std::uint8_t want = (m.Flags & kFlagPriv) ? kOctetString : kSequence;
  if (data->tag != want) return tl::unexpected(Malformed("unexpected message data", data_offset));
  if (want == kOctetString) {
    m.MsgData = data->content;
  } else {
    // Spans from the data's tag to the end of its content: a tag at 50 with 30 content bytes
    // starting at 52 gives 52+30-50 = 32 bytes.
    m.MsgData = bytes.substr(data_offset, data->offset + data->content.size() - data_offset);
  }
  return std::make_pair(std::move(m), auth_offset);
}

}  // namespace snmplib
