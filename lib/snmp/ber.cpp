/*
 * Encodes and decodes the BER tag-length-value data that SNMP messages are made of. BerWriter
 * appends encodings to its one buffer; a constructed value gets a placeholder length at Begin, and
 * End fixes it up, shifting the content right when the length needs the long form. BerReader takes
 * a fast path (TryNext, in the header) and falls back to NextLong, reporting every failure through
 * Malformed at an offset in the outermost buffer (base plus position). The free decoders turn TLV
 * content into signed, unsigned and OID values; DecodeOid gathers arcs on the stack and hands them
 * to Oid::Assign once.
 */
#include "lib/snmp/ber.h"

#include <limits>

namespace snmplib {

namespace {

constexpr std::size_t kMaxOidArcs = Oid::kMaxArcs;

// Writes value as base-128 digits, most significant first, with the high bit set on every byte but
// the last. Example: 2636 = 20 * 128 + 76, so tmp holds 76 then 20, and the output is 0x94 0x4c.
// Ten bytes hold the 70 bits that cover any 64-bit value.
void AppendBase128(std::string& out, std::uint64_t value) {
  char tmp[10];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>(value & 0x7f);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<char>(tmp[--n] | 0x80));
  out.push_back(tmp[0]);
}

}  // namespace

// The sentinel is passed as the first format argument; the tests rely on errors::Is still finding
// ErrMalformedPacket in the result.
errors::Error Malformed(std::string_view what, std::size_t offset) {
  return errors::Errorf("{}: {} at offset {}", ErrMalformedPacket, what, offset);
}

// The returned mark is the offset of the tag byte. The zero is a one-byte length placeholder for
// End to overwrite, so Begin and End calls must nest, because End measures everything from the
// mark to the end of the buffer.
std::size_t BerWriter::Begin(std::uint8_t tag) {
  std::size_t mark = buffer_.size();
  buffer_.push_back(static_cast<char>(tag));
  buffer_.push_back(0);
  return mark;
}

void BerWriter::End(std::size_t mark) {
  // Content is everything after the two-byte header that Begin wrote.
  std::size_t length = buffer_.size() - mark - 2;
  if (length < 0x80) {
    buffer_[mark + 1] = static_cast<char>(length);
    return;
  }
  // Long form: counts the bytes the length needs, inserts that many after the length byte
  // (shifting the content right), then writes 0x80 | count and the length big-endian. Example: 304
  // bytes gives count 2 and the header 30 82 01 30.
  int extra = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8) ++extra;
  buffer_.insert(mark + 2, static_cast<std::size_t>(extra), '\0');
  buffer_[mark + 1] = static_cast<char>(0x80 | extra);
  for (int i = 0; i < extra; ++i) {
    buffer_[mark + 2 + i] = static_cast<char>(length >> (8 * (extra - 1 - i)));
  }
}

// The same short or long form as End, for values whose size is known before they are written.
void BerWriter::Length(std::size_t length) {
  if (length < 0x80) {
    buffer_.push_back(static_cast<char>(length));
    return;
  }
  int extra = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8) ++extra;
  buffer_.push_back(static_cast<char>(0x80 | extra));
  for (int i = extra - 1; i >= 0; --i) buffer_.push_back(static_cast<char>(length >> (8 * i)));
}

void BerWriter::Integer(std::uint8_t tag, std::int64_t value) {
  // Starts from all eight bytes and drops one at a time while that keeps the value.
  int n = 8;
  // Drop leading bytes that only repeat the sign.
  while (n > 1) {
    // Shifting by one bit less than the byte boundary keeps the dropped byte together with the
    // sign bit of the byte below it. Only when all of that is zeros or all ones does dropping
    // preserve the value. Example: 128 at n 2 gives top 1, so it stays 00 80; -129 gives top -2,
    // so it stays ff 7f.
    std::int64_t top = value >> (8 * (n - 1) - 1);
    if (top != 0 && top != -1) break;
    --n;
  }
  buffer_.push_back(static_cast<char>(tag));
  buffer_.push_back(static_cast<char>(n));
  for (int i = n - 1; i >= 0; --i) buffer_.push_back(static_cast<char>(value >> (8 * i)));
}

void BerWriter::Unsigned(std::uint8_t tag, std::uint64_t value) {
  // n is the fewest bytes that hold value, from 1 to 8; the bound keeps the shift below 64.
  int n = 1;
  while (n < 8 && (value >> (8 * n)) != 0) ++n;
  // With the top bit of the first byte set, a zero byte goes in front so the value does not read
  // as negative: 0xffffffff becomes 41 05 00 ff ff ff ff.
  bool pad = ((value >> (8 * (n - 1))) & 0x80) != 0;
  buffer_.push_back(static_cast<char>(tag));
  buffer_.push_back(static_cast<char>(n + (pad ? 1 : 0)));
  if (pad) buffer_.push_back(0);
  for (int i = n - 1; i >= 0; --i) buffer_.push_back(static_cast<char>(value >> (8 * i)));
}

void BerWriter::Bytes(std::uint8_t tag, std::string_view bytes) {
  buffer_.push_back(static_cast<char>(tag));
  Length(bytes.size());
  buffer_.append(bytes);
}

void BerWriter::Null(std::uint8_t tag) {
  buffer_.push_back(static_cast<char>(tag));
  buffer_.push_back(0);
}

void BerWriter::Raw(std::string_view bytes) { buffer_.append(bytes); }

bool BerWriter::Oid(std::uint8_t tag, std::string_view text) {
  // The arcs are parsed and checked in full before anything is written, so a false return leaves
  // the buffer as it was.
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  std::uint64_t arcs[kMaxOidArcs];
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Checked before each new arc, so one more arc than the array holds fails instead of
    // overflowing it.
    if (count == kMaxOidArcs) return false;
    std::uint64_t arc = 0;
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      arc = arc * 10 + static_cast<std::uint64_t>(text[i] - '0');
      // Checked for each digit, so arc stays below 2^32 before it is multiplied and the uint64
      // cannot overflow.
      if (arc > std::numeric_limits<std::uint32_t>::max()) return false;
      ++i;
    }
    // An arc without digits covers an empty text after the dot, "1..3" and "1.a".
    if (i == start) return false;
    arcs[count++] = arc;
    if (i < text.size()) {
      // Anything but a dot after the digits, or a dot that ends the text ("1.3."), fails.
      if (text[i] != '.' || i + 1 == text.size()) return false;
      ++i;
    }
  }
  // The first two arcs share one subidentifier, first * 40 + second, so the first must be 0 to 2,
  // and below 2 the second must be under 40. A lone arc encodes as first * 40, so "2" gives 80.
  if (count == 0 || arcs[0] > 2 || (count > 1 && arcs[0] < 2 && arcs[1] >= 40)) return false;
  std::size_t mark = Begin(tag);
  AppendBase128(buffer_, arcs[0] * 40 + (count > 1 ? arcs[1] : 0));
  for (std::size_t k = 2; k < count; ++k) AppendBase128(buffer_, arcs[k]);
  End(mark);
  return true;
}

// The slow path, reached when TryNext declined: a long-form length, an unsupported form, or a
// truncated or oversized value. Errors report the offset of the header.
errors::Result<Tlv> BerReader::NextLong() {
  std::size_t start = pos_;
  // pos_ never passes data_.size(), so the subtraction cannot wrap.
  if (data_.size() - pos_ < 2) return tl::unexpected(Malformed("truncated header", base_ + start));
  auto tag = static_cast<std::uint8_t>(data_[pos_]);
  // The high-tag-number form (all five low bits set) is refused, not parsed.
  if ((tag & 0x1f) == 0x1f) return tl::unexpected(Malformed("unsupported tag form", base_ + start));
  auto first = static_cast<std::uint8_t>(data_[pos_ + 1]);
  pos_ += 2;
  std::size_t length = first;
  if (first & 0x80) {
    std::size_t n = first & 0x7f;
    // 1 to 4 length bytes are accepted. 0x80 (indefinite length) and more than four bytes are
    // refused.
    if (n == 0 || n > 4) return tl::unexpected(Malformed("unsupported length form", base_ + start));
    if (data_.size() - pos_ < n) return tl::unexpected(Malformed("truncated length", base_ + start));
    length = 0;
    for (std::size_t k = 0; k < n; ++k) {
      length = (length << 8) | static_cast<std::uint8_t>(data_[pos_ + k]);
    }
    pos_ += n;
  }
  // Compared against the remaining bytes by subtraction, so a huge length cannot overflow. pos_
  // moves to the end so the reader reports AtEnd afterwards. Example: 30 84 ff ff ff ff asks for
  // 4294967295 bytes with none left.
  if (length > data_.size() - pos_) {
    pos_ = data_.size();
    return tl::unexpected(Malformed("length beyond the end", base_ + start));
  }
  // offset is where the content starts in the outermost buffer, after the tag and length bytes.
  Tlv tlv{tag, data_.substr(pos_, length), base_ + pos_};
  pos_ += length;
  return tlv;
}

// Read's fallback when the fast path did not fit. Going through Expect gives a wrong tag the same
// error text as Expect does.
errors::Error BerReader::ReadLong(std::uint8_t tag, std::string_view what, Tlv& out) {
  auto tlv = Expect(tag, what);
  if (!tlv) return tlv.error();
  out = *tlv;
  return {};
}

errors::Error BerReader::UnexpectedTag(std::uint8_t tag, std::string_view what,
                                       std::size_t start) const {
  // start is the offset of the TLV's header, not its content.
  return Malformed(fmt::format("unexpected tag 0x{:02x} for {}", tag, what), base_ + start);
}

errors::Result<std::int64_t> BerReader::ReadInteger(std::string_view what) {
  // 0x02 is the universal INTEGER tag.
  auto tlv = Expect(0x02, what);
  if (!tlv) return tl::unexpected(tlv.error());
  return DecodeInteger(tlv->content, tlv->offset);
}

errors::Result<std::string_view> BerReader::ReadOctetString(std::string_view what) {
  // 0x04 is the universal OCTET STRING tag. The view points into the reader's data and lives as
  // long as that buffer.
  auto tlv = Expect(0x04, what);
  if (!tlv) return tl::unexpected(tlv.error());
  return tlv->content;
}

errors::Result<std::int64_t> DecodeInteger(std::string_view content, std::size_t offset) {
  // Nine or more bytes are refused even when the first byte only repeats the sign.
  if (content.empty() || content.size() > 8) {
    return tl::unexpected(Malformed("bad integer length", offset));
  }
  // Sign extension: the value starts as all ones when the first byte is negative, and each byte is
  // shifted in below it. Example: ff 7f gives ...ffff7f, that is -129.
  std::uint64_t value = static_cast<std::int8_t>(content[0]) < 0 ? ~std::uint64_t{0} : 0;
  for (char c : content) value = (value << 8) | static_cast<std::uint8_t>(c);
  return static_cast<std::int64_t>(value);
}

errors::Result<std::uint64_t> DecodeUnsigned(std::string_view content, int bits,
                                             std::size_t offset) {
  if (content.empty()) return tl::unexpected(Malformed("empty integer", offset));
  while (content.size() > 1 && content[0] == 0) content.remove_prefix(1);
  // Beyond the width only a zero pad byte may come first, which was just dropped.
  if (content.size() * 8 > static_cast<std::size_t>(bits)) {
    // Example with bits 32: 00 ff ff ff ff keeps 4 bytes and is accepted, while 01 00 00 00 00
    // keeps 5 and is refused.
    return tl::unexpected(Malformed("unsigned value too large", offset));
  }
  std::uint64_t value = 0;
  for (char c : content) value = (value << 8) | static_cast<std::uint8_t>(c);
  return value;
}

errors::Error DecodeOid(std::string_view content, std::size_t offset, Oid& out) {
  if (content.empty()) return Malformed("empty OID", offset);
  // A set continuation bit on the last byte means the last arc never ends.
  if (static_cast<std::uint8_t>(content.back()) & 0x80) return Malformed("truncated OID", offset);
  // Collected on the stack and stored once: names are decoded for every binding.
  std::uint32_t arcs[kMaxOidArcs];
  std::size_t count = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(content.data());
  const auto* end = p + content.size();
  while (p != end) {
    // Most arcs take one byte.
    if (!(*p & 0x80) && count != 0) {
      if (count == kMaxOidArcs) return Malformed("OID too long", offset);
      arcs[count++] = *p++;
      continue;
    }
    // Gathers 7 bits per byte until a byte without the continuation bit.
    std::uint64_t arc = *p & 0x7f;
    while (*p++ & 0x80) {
      // The last byte has no continuation bit, so this never reads past end.
      if (arc > (std::numeric_limits<std::uint32_t>::max() >> 7) + 1) {
        return Malformed("OID arc too large", offset);
      }
      arc = (arc << 7) | (*p & 0x7f);
    }
    if (count == 0) {
      // The first byte packs the first two arcs.
      std::uint64_t top = arc < 80 ? arc / 40 : 2;
      arcs[count++] = static_cast<std::uint32_t>(top);
      arc -= top * 40;
    }
    // The second arc, or any later one, must fit 32 bits. Example: 90 80 80 80 00 decodes to 2^32
    // and is refused.
    if (arc > std::numeric_limits<std::uint32_t>::max()) return Malformed("OID arc too large", offset);
    if (count == kMaxOidArcs) return Malformed("OID too long", offset);
    arcs[count++] = static_cast<std::uint32_t>(arc);
  }
  // out is written only on success; every error return leaves it unchanged.
  out.Assign(arcs, count);
  return {};
}

}  // namespace snmplib
