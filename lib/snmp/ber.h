#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"
#include "lib/snmp/oid.h"

namespace snmplib {

namespace errors = zendor::kit::errors;

// Every decoding failure wraps this error.
inline const errors::Error& ErrMalformedPacket = errors::Sentinel("malformed SNMP packet");

// Appends BER encodings to a byte string. Constructed values are opened with
// Begin and closed with End, which writes their length.
class BerWriter {
 public:
  // A mark to hand to End.
  std::size_t Begin(std::uint8_t tag);
  void End(std::size_t mark);

  void Integer(std::uint8_t tag, std::int64_t value);
  void Unsigned(std::uint8_t tag, std::uint64_t value);
  void Bytes(std::uint8_t tag, std::string_view bytes);
  void Null(std::uint8_t tag);
  // Encodes dotted text (a leading "." allowed); false when the text is no OID.
  bool Oid(std::uint8_t tag, std::string_view text);
  // Raw bytes, already encoded.
  void Raw(std::string_view bytes);

  std::string& Buffer() { return buffer_; }

 private:
  void Length(std::size_t length);
  std::string buffer_;
};

// One tag-length-value read from a buffer. Offset is where the content starts
// in the buffer the reader was made on.
struct Tlv {
  std::uint8_t tag = 0;
  std::string_view content;
  std::size_t offset = 0;
};

// Reads TLVs from a byte range without ever reading past it. Every error
// wraps ErrMalformedPacket.
class BerReader {
 public:
  // base is the offset of data within the outermost buffer, for error texts
  // and Tlv offsets.
  explicit BerReader(std::string_view data, std::size_t base = 0) : data_(data), base_(base) {}

  bool AtEnd() const { return pos_ >= data_.size(); }
  std::size_t Offset() const { return base_ + pos_; }
  errors::Result<Tlv> Next() {
    Tlv tlv;
    if (TryNext(tlv)) return tlv;
    return NextLong();
  }
  // The common case of Next without building a result: a one-byte tag and a
  // one-byte length. False (without moving on) for anything else, which Next
  // then reads or refuses.
  bool TryNext(Tlv& out) {
    if (data_.size() - pos_ < 2) return false;
    auto tag = static_cast<std::uint8_t>(data_[pos_]);
    auto length = static_cast<std::uint8_t>(data_[pos_ + 1]);
    if ((tag & 0x1f) == 0x1f || length >= 0x80 || length > data_.size() - pos_ - 2) return false;
    out.tag = tag;
    out.content = data_.substr(pos_ + 2, length);
    out.offset = base_ + pos_ + 2;
    pos_ += 2 + length;
    return true;
  }
  // The next TLV into out, which must carry this tag; what names it in the error.
  errors::Error Read(std::uint8_t tag, std::string_view what, Tlv& out) {
    if (data_.size() - pos_ >= 2 && static_cast<std::uint8_t>(data_[pos_]) == tag && TryNext(out)) {
      return {};
    }
    return ReadLong(tag, what, out);
  }
  // The next TLV, which must carry this tag; what names it in the error.
  errors::Result<Tlv> Expect(std::uint8_t tag, std::string_view what) {
    std::size_t start = pos_;
    auto tlv = Next();
    if (tlv && tlv->tag != tag) return tl::unexpected(UnexpectedTag(tlv->tag, what, start));
    return tlv;
  }
  // A reader over the content of a TLV.
  static BerReader Inside(const Tlv& tlv) { return BerReader(tlv.content, tlv.offset); }

  errors::Result<std::int64_t> ReadInteger(std::string_view what);
  errors::Result<std::string_view> ReadOctetString(std::string_view what);

 private:
  errors::Result<Tlv> NextLong();
  errors::Error ReadLong(std::uint8_t tag, std::string_view what, Tlv& out);
  errors::Error UnexpectedTag(std::uint8_t tag, std::string_view what, std::size_t start) const;

  std::string_view data_;
  std::size_t base_;
  std::size_t pos_ = 0;
};

errors::Error Malformed(std::string_view what, std::size_t offset);

// Content decoders; offset is for error texts.
errors::Result<std::int64_t> DecodeInteger(std::string_view content, std::size_t offset);
// Unsigned of at most bits bits; a leading zero byte is allowed.
errors::Result<std::uint64_t> DecodeUnsigned(std::string_view content, int bits,
                                             std::size_t offset);
// Decodes into out, reusing its storage.
errors::Error DecodeOid(std::string_view content, std::size_t offset, Oid& out);

}  // namespace snmplib
