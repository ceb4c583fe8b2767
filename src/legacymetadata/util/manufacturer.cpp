/*
 * Turns a device's sysDescr into short printable ASCII for the backend. GetDeviceManufacturer
 * walks the sysDescr OID and, when the first value holds bytes, hands it to CleanManufacturer.
 * CleanManufacturer decodes Base64 when the whole text decodes, folds line breaks, trims, keeps at
 * most 128 code points and escapes the result to ASCII. Any walk error, empty walk or non-byte
 * value gives an empty string.
 */
#include "legacymetadata/util/manufacturer.h"

#include <fmt/format.h>

#include "legacymetadata/util/octets.h"
#include "lib/kit/runtime/task.h"

namespace zendor::legacymetadata::util {

namespace {

// '=' also gives -1; the caller accepts it only as padding.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet with padding; line breaks are skipped as the usual decoders do.
std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string chars;
  for (char c : text) {
    if (c != '\r' && c != '\n') chars += c;
  }
  // Any text made of a multiple of four alphabet characters is decoded, even plain text: "QUJD"
  // becomes "ABC", while "QUJ" fails and stays as it is.
  if (chars.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < chars.size(); i += 4) {
    bool last = i + 4 == chars.size();
    int pad = 0;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = chars[i + j];
      int v = Base64Value(c);
      // '=' counts only in the third or fourth place of the last group, and nothing but '=' may
      // follow it, so "QU=A" fails.
      if (c == '=' && last && j >= 2) {
        ++pad;
        v = 0;
      } else if (v < 0 || pad > 0) {
        return std::nullopt;
      }
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    // The 24-bit group gives three bytes, one fewer per pad: "QUI=" is 16, 20, 8 and 0, which
    // makes group 0x414200 and the bytes 'A' and 'B'.
    out += static_cast<char>(group >> 16);
    if (pad < 2) out += static_cast<char>(group >> 8 & 0xff);
    if (pad < 1) out += static_cast<char>(group & 0xff);
  }
  return out;
}

// One code point at the front of text and its length; an invalid sequence
// gives U+FFFD and length 1.
std::pair<char32_t, std::size_t> DecodeRune(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  // Lead bytes 0xc0–0xdf start two bytes, 0xe0–0xef three and 0xf0–0xf4 four; a lone continuation
  // byte or a lead above 0xf4 is invalid.
  std::size_t len = b0 > 0xf4 ? 0 : b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 0;
  if (len == 0 || len > text.size()) return {0xfffd, 1};
  char32_t r = b0 & (0x7f >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return {0xfffd, 1};
    r = r << 6 | (byte(i) & 0x3f);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, values beyond U+10FFFF and surrogates; only one byte is consumed on
  // rejection, so "\xc0\xaf" yields two replacement characters.
  if (r < kMin[len] || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return {0xfffd, 1};
  return {r, len};
}

std::string EscapeToAscii(const std::u32string& runes) {
  std::string out;
  for (char32_t r : runes) {
    switch (r) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
    }
    if (r >= 0x20 && r < 0x7f) {
      out += static_cast<char>(r);
    } else if (r < 0x20 || r == 0x7f) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
    }
  }
  return out;
}

}  // namespace

std::string CleanManufacturer(std::string_view sys_descr) {
  std::string text(sys_descr);
  if (auto decoded = DecodeBase64(text)) text = std::move(*decoded);
  std::string flat;
  for (char c : text) {
    if (c == '\n') {
      flat += '/';
    } else if (c != '\r') {
      flat += c;
    }
  }
  std::string_view trimmed = flat;
  // Line feeds are already '/' at this point, so a trailing newline leaves a trailing '/' that is
  // not trimmed.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (!trimmed.empty() && space(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && space(trimmed.back())) trimmed.remove_suffix(1);
  std::u32string runes;
  // The limit counts code points, so the escaped output can be longer than 128 bytes.
  while (!trimmed.empty() && runes.size() < 128) {
    auto [r, len] = DecodeRune(trimmed);
    runes += r;
    trimmed.remove_prefix(len);
  }
  return EscapeToAscii(runes);
}

kit::runtime::Task<std::string> GetDeviceManufacturer(snmp::SNMPGetter& walker, zendorlog::Logger log) {
  auto walk = walker.WalkAll(SNMP_DEVICE_MANUFACTURER_OID);
  auto variables = co_await std::move(walk);
  if (!variables) {
    log.Debugf("[Legacy Metadata]", "Error retrieving SNMP device manufacturer; ignoring it: {}",
               variables.error());
    co_return "";
  }
  if (variables->empty()) co_return "";
  const auto& first = variables->front();
  const auto* bytes = std::get_if<std::string>(&first.Value);
  if (bytes == nullptr || first.Type == snmplib::Asn1BER::ObjectIdentifier ||
      first.Type == snmplib::Asn1BER::IPAddress) {
    log.Debugf("[Legacy Metadata]", "SNMP device manufacturer is not a byte string: {}", ValueText(first.Value));
    co_return "";
  }
  co_return CleanManufacturer(*bytes);
}

}  // namespace zendor::legacymetadata::util
