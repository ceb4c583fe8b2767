/*
 * Translates between Pdu and Variable values and their BER form. EncodePdu writes the PDU header
 * and one name/value sequence per variable through BerWriter; EncodeValue chooses the encoding
 * from each variable's Type and checks that the variant holds the matching alternative.
 * DecodePduView walks a PDU TLV with BerReader into a PduView whose byte-typed values stay as
 * views into the packet. DecodeValue undoes EncodeValue, including restoring the two Opaque float
 * forms. DecodePdu is the same decode followed by a copy through ToPdu.
 */
#include "lib/snmp/pdu_codec.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

namespace snmplib {

namespace {

constexpr std::uint8_t kSequenceTag = 0x30;
constexpr std::uint8_t kOpaqueFloatPrefix[] = {0x9f, 0x78, 0x04};
constexpr std::uint8_t kOpaqueDoublePrefix[] = {0x9f, 0x79, 0x08};

// The error names the variable and shows its tag in hex; it is shared by every case where the held
// alternative does not suit the Type.
errors::Error Mismatch(const Variable& v) {
  return errors::Errorf("value of {} does not match its type 0x{:02x}", v.Name,
                        static_cast<unsigned>(v.Type));
}

// Accepts exactly four decimal octets, each 0 to 255, separated by single dots, with nothing after
// the last one. from_chars rejects signs and empty fields, and it reports overflow through ec.
// Leading zeros are accepted, so "010" is read as 10.
bool ParseIPv4(std::string_view text, char out[4]) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < 4; ++i) {
    unsigned octet = 0;
    auto [next, ec] = std::from_chars(p, end, octet);
    if (ec != std::errc() || octet > 255) return false;
    out[i] = static_cast<char>(octet);
    p = next;
    if (i < 3) {
      if (p == end || *p != '.') return false;
      ++p;
    }
  }
  return p == end;
}

// Writes the IEEE bit pattern most-significant byte first. For example, 1.5f becomes bits
// 0x3FC00000, written as 3f c0 00 00. Types with a size of 4 use uint32_t; every other size uses
// uint64_t.
template <class T>
void AppendBigEndian(std::string& out, T value) {
  using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  U bits = std::bit_cast<U>(value);
  for (int i = sizeof(U) - 1; i >= 0; --i) out.push_back(static_cast<char>(bits >> (8 * i)));
}

// Folds bytes most-significant first. Callers pass exactly 4 bytes for float and 8 for double, the
// content left after the 3-byte prefix.
template <class T>
T ReadBigEndian(std::string_view bytes) {
  using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  U bits = 0;
  for (char c : bytes) bits = (bits << 8) | static_cast<std::uint8_t>(c);
  return std::bit_cast<T>(bits);
}

errors::Error EncodeValue(BerWriter& w, const Variable& v) {
  // The wire tag is the enum value itself, except for the Opaque float forms below.
  auto tag = static_cast<std::uint8_t>(v.Type);
  switch (v.Type) {
    case Asn1BER::Boolean: {
      const bool* b = std::get_if<bool>(&v.Value);
      if (!b) return Mismatch(v);
      // true is written as a single 0xff byte and false as 0x00. On decode, any nonzero byte reads
      // as true.
      w.Bytes(tag, *b ? std::string_view("\xff", 1) : std::string_view("\0", 1));
      return {};
    }
    case Asn1BER::Integer: {
      const auto* i = std::get_if<std::int64_t>(&v.Value);
      if (!i) return Mismatch(v);
      w.Integer(tag, *i);
      return {};
    }
    // These types carry no content, so whatever Value holds is ignored.
    case Asn1BER::Null:
    case Asn1BER::NoSuchObject:
    case Asn1BER::NoSuchInstance:
    case Asn1BER::EndOfMibView:
      w.Null(tag);
      return {};
    case Asn1BER::ObjectIdentifier: {
      const auto* s = std::get_if<std::string>(&v.Value);
      // A missing string and text that w.Oid cannot parse are both reported as a type mismatch.
      if (!s || !w.Oid(tag, *s)) return Mismatch(v);
      return {};
    }
    case Asn1BER::IPAddress: {
      const auto* s = std::get_if<std::string>(&v.Value);
      char octets[4];
      if (!s || !ParseIPv4(*s, octets)) return Mismatch(v);
      w.Bytes(tag, std::string_view(octets, 4));
      return {};
    }
    // The four 32-bit unsigned types share one encoding and differ only in tag.
    case Asn1BER::Counter32:
    case Asn1BER::Gauge32:
    case Asn1BER::TimeTicks:
    case Asn1BER::Uinteger32: {
      const auto* u = std::get_if<std::uint32_t>(&v.Value);
      if (!u) return Mismatch(v);
      w.Unsigned(tag, *u);
      return {};
    }
    case Asn1BER::Counter64: {
      const auto* u = std::get_if<std::uint64_t>(&v.Value);
      if (!u) return Mismatch(v);
      w.Unsigned(tag, *u);
      return {};
    }
    case Asn1BER::OpaqueFloat:
    // The alternative must agree with the Type: a double under OpaqueFloat is refused. The result
    // is written under the Opaque tag, with content made of the 3-byte prefix plus the big-endian
    // value, so the wire never carries the OpaqueFloat or OpaqueDouble tags.
    case Asn1BER::OpaqueDouble: {
      std::string inner;
      if (const auto* f = std::get_if<float>(&v.Value); f && v.Type == Asn1BER::OpaqueFloat) {
        inner.assign(reinterpret_cast<const char*>(kOpaqueFloatPrefix), 3);
        AppendBigEndian(inner, *f);
      } else if (const auto* d = std::get_if<double>(&v.Value);
                 d && v.Type == Asn1BER::OpaqueDouble) {
        inner.assign(reinterpret_cast<const char*>(kOpaqueDoublePrefix), 3);
        AppendBigEndian(inner, *d);
      } else {
        return Mismatch(v);
      }
      w.Bytes(static_cast<std::uint8_t>(Asn1BER::Opaque), inner);
      return {};
    }
    // All remaining types, such as OctetString and plain Opaque, are written as their raw string
    // bytes.
    default: {
      const auto* s = std::get_if<std::string>(&v.Value);
      if (!s) return Mismatch(v);
      w.Bytes(tag, *s);
      return {};
    }
  }
}

bool StartsWith(std::string_view bytes, const std::uint8_t (&prefix)[3]) {
  return bytes.size() >= 3 && std::memcmp(bytes.data(), prefix, 3) == 0;
}

// Sets Type from the tag before switching, so an unknown tag is kept as its own Type. The
// byte-typed cases store views into tlv.content and copy nothing.
errors::Error DecodeValue(const Tlv& tlv, Binding& b) {
  b.Type = static_cast<Asn1BER>(tlv.tag);
  switch (b.Type) {
    case Asn1BER::Boolean:
      if (tlv.content.size() != 1) return Malformed("bad boolean length", tlv.offset);
      b.Value = tlv.content[0] != 0;
      return {};
    case Asn1BER::Integer: {
      auto i = DecodeInteger(tlv.content, tlv.offset);
      if (!i) return i.error();
      b.Value = *i;
      return {};
    }
    case Asn1BER::Null:
    case Asn1BER::NoSuchObject:
    case Asn1BER::NoSuchInstance:
    case Asn1BER::EndOfMibView:
      b.Value = std::monostate{};
      return {};
    case Asn1BER::ObjectIdentifier: {
      // Checked now, turned into text only when asked for.
      Oid scratch;
      // The decoded arcs in scratch are discarded; the binding keeps the raw content, which
      // AssignValue later decodes again without checking.
      if (auto err = DecodeOid(tlv.content, tlv.offset, scratch)) return err;
      b.Value = tlv.content;
      return {};
    }
    case Asn1BER::IPAddress:
      // Exactly four octets are required, which is what AssignValue relies on when it reads b[0]
      // to b[3].
      if (tlv.content.size() != 4) return Malformed("bad IpAddress length", tlv.offset);
      b.Value = tlv.content;
      return {};
    case Asn1BER::Counter32:
    case Asn1BER::Gauge32:
    case Asn1BER::TimeTicks:
    case Asn1BER::Uinteger32: {
      // The width given to DecodeUnsigned is 32 here and 64 for Counter64 below.
      auto u = DecodeUnsigned(tlv.content, 32, tlv.offset);
      if (!u) return u.error();
      b.Value = static_cast<std::uint32_t>(*u);
      return {};
    }
    case Asn1BER::Counter64: {
      auto u = DecodeUnsigned(tlv.content, 64, tlv.offset);
      if (!u) return u.error();
      b.Value = *u;
      return {};
    }
    // Only a 7-byte content (3-byte prefix plus 4) with the float prefix, or an 11-byte content (3
    // plus 8) with the double prefix, is re-typed. This reverses EncodeValue, so a round trip
    // gives back OpaqueFloat or OpaqueDouble. Any other Opaque content stays raw bytes.
    case Asn1BER::Opaque:
      if (tlv.content.size() == 7 && StartsWith(tlv.content, kOpaqueFloatPrefix)) {
        b.Type = Asn1BER::OpaqueFloat;
        b.Value = ReadBigEndian<float>(tlv.content.substr(3));
      } else if (tlv.content.size() == 11 && StartsWith(tlv.content, kOpaqueDoublePrefix)) {
        b.Type = Asn1BER::OpaqueDouble;
        b.Value = ReadBigEndian<double>(tlv.content.substr(3));
      } else {
        b.Value = tlv.content;
      }
      return {};
    // These tags are only valid when nested inside an Opaque, so seeing them directly is
    // malformed.
    case Asn1BER::OpaqueFloat:
    case Asn1BER::OpaqueDouble:
      return Malformed("float tag outside an Opaque", tlv.offset);
    default:
      // Bit 0x20 marks a constructed BER encoding. Unknown constructed values are refused, while
      // unknown primitive ones are kept as raw bytes.
      if (tlv.tag & 0x20) return Malformed("constructed value", tlv.offset);
      b.Value = tlv.content;
      return {};
  }
}

// The offset is captured before reading so a range error points at the start of the field. The
// value must fit in int32_t.
errors::Result<std::int32_t> ReadInt32(BerReader& reader, std::string_view what) {
  std::size_t offset = reader.Offset();
  auto value = reader.ReadInteger(what);
  if (!value) return tl::unexpected(value.error());
  if (*value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return tl::unexpected(Malformed(fmt::format("{} out of range", what), offset));
  }
  return static_cast<std::int32_t>(*value);
}

}  // namespace

// Begin returns a mark that the matching End closes; marks are closed innermost first (each
// binding, then the list, then the PDU). The three header integers use tag 0x02, the BER INTEGER
// tag.
errors::Error EncodePdu(BerWriter& w, const Pdu& pdu) {
  std::size_t pdu_mark = w.Begin(static_cast<std::uint8_t>(pdu.Type));
  w.Integer(0x02, pdu.RequestId);
  w.Integer(0x02, pdu.ErrorStatus);
  w.Integer(0x02, pdu.ErrorIndex);
  std::size_t list_mark = w.Begin(kSequenceTag);
  for (const Variable& v : pdu.Variables) {
    std::size_t mark = w.Begin(kSequenceTag);
    // A name that is not a valid OID stops encoding with an error quoting the name.
    if (!w.Oid(0x06, v.Name)) return errors::Errorf("invalid OID {:?}", v.Name);
    if (auto err = EncodeValue(w, v)) return err;
    w.End(mark);
  }
  w.End(list_mark);
  w.End(pdu_mark);
  return {};
}

errors::Error DecodePduView(const Tlv& tlv, PduView& out) {
  // Clearing keeps the vector's capacity, so decoding again into the same PduView reuses its
  // allocation.
  out.Bindings.clear();
  // Only tags 0xa0 to 0xa8 are accepted, and 0xa4 within that range is refused.
  if (tlv.tag < 0xa0 || tlv.tag > 0xa8 || tlv.tag == 0xa4) {
    return Malformed(fmt::format("unsupported PDU type 0x{:02x}", tlv.tag), tlv.offset);
  }
  out.Type = static_cast<PduType>(tlv.tag);
  BerReader reader = BerReader::Inside(tlv);
  // The fields are read in wire order: request id, error status, error index. Each one is
  // range-checked to int32.
  auto request_id = ReadInt32(reader, "request id");
  if (!request_id) return request_id.error();
  auto status = ReadInt32(reader, "error status");
  if (!status) return status.error();
  auto index = ReadInt32(reader, "error index");
  if (!index) return index.error();
  out.RequestId = *request_id;
  out.ErrorStatus = *status;
  out.ErrorIndex = *index;

  auto list = reader.Expect(kSequenceTag, "variable bindings");
  if (!list) return list.error();
  std::size_t count = 0;
  Tlv binding;
  // The first pass counts the top-level elements so Bindings allocates only once. When TryNext
  // yields nothing, Next either reads the element or returns the error that stops decoding.
  for (BerReader counter = BerReader::Inside(*list); !counter.AtEnd(); ++count) {
    if (counter.TryNext(binding)) continue;
    if (auto next = counter.Next(); !next) return next.error();
  }
  out.Bindings.reserve(count);
  BerReader bindings = BerReader::Inside(*list);
  Tlv name;
  Tlv value;
  // The second pass requires each binding to be a SEQUENCE containing an OID name and exactly one
  // value of any tag.
  while (!bindings.AtEnd()) {
    if (auto err = bindings.Read(kSequenceTag, "variable binding", binding)) return err;
    BerReader fields = BerReader::Inside(binding);
    if (auto err = fields.Read(0x06, "variable name", name)) return err;
    if (!fields.TryNext(value)) {
      auto next = fields.Next();
      if (!next) return next.error();
      value = *next;
    }
    if (!fields.AtEnd()) return Malformed("extra data in binding", binding.offset);
    Binding& b = out.Bindings.emplace_back();
    if (auto err = DecodeOid(name.content, name.offset, b.Name)) return err;
    if (auto err = DecodeValue(value, b)) return err;
  }
  return {};
}

// Goes through the view, so the owned Pdu is checked and converted by the same code that
// DecodePduView uses.
errors::Result<Pdu> DecodePdu(const Tlv& tlv) {
  PduView view;
  if (auto err = DecodePduView(tlv, view)) return tl::unexpected(err);
  return ToPdu(view);
}

}  // namespace snmplib
