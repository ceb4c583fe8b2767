#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/errors/error.h"

namespace snmp {

namespace errors = zendor::kit::errors;

// Every decoding failure wraps this error.
inline const errors::Error ErrMalformedPacket = errors::New("malformed SNMP packet");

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
  errors::Result<Tlv> Next();
  // The next TLV, which must carry this tag; what names it in the error.
  errors::Result<Tlv> Expect(std::uint8_t tag, std::string_view what);
  // A reader over the content of a TLV.
  static BerReader Inside(const Tlv& tlv) { return BerReader(tlv.content, tlv.offset); }

  errors::Result<std::int64_t> ReadInteger(std::string_view what);
  errors::Result<std::string_view> ReadOctetString(std::string_view what);

 private:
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
// Dotted text with a leading ".". previous_text, when given, must be the
// decoding of previous_content; their shared arcs are reused.
errors::Result<std::string> DecodeOid(std::string_view content, std::size_t offset,
                                      std::string_view previous_content = {},
                                      std::string_view previous_text = {});

}  // namespace snmp
