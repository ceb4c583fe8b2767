#include "common/oid_key.h"

#include <charconv>

namespace zendor::common {

namespace {

// The lead byte of a part: 0 for a negative part (eight bytes follow), 1 to
// 239 for the parts 0 to 238, kWide + n - 1 for a larger part (n bytes
// follow, big-endian, as few as hold it).
constexpr std::int64_t kOneByte = 239;
constexpr unsigned char kWide = 0xf0;
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

void AppendBigEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void AppendPart(std::string& out, std::int64_t part) {
  if (part < 0) {
    // Flipping the sign bit orders negative parts among themselves.
    out.push_back(0);
    AppendBigEndian(out, static_cast<std::uint64_t>(part) ^ kSignBit, 8);
    return;
  }
  if (part < kOneByte) {
    out.push_back(static_cast<char>(part + 1));
    return;
  }
  auto value = static_cast<std::uint64_t>(part);
  int bytes = 1;
  while (bytes < 8 && (value >> (8 * bytes)) != 0) ++bytes;
  out.push_back(static_cast<char>(kWide + bytes - 1));
  AppendBigEndian(out, value, bytes);
}

std::uint64_t ReadBigEndian(std::string_view key, std::size_t& pos, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(key[pos++]);
  return value;
}

// The part at pos, which moves past it.
std::int64_t NextPart(std::string_view key, std::size_t& pos) {
  auto lead = static_cast<unsigned char>(key[pos++]);
  if (lead == 0) return static_cast<std::int64_t>(ReadBigEndian(key, pos, 8) ^ kSignBit);
  if (lead < kWide) return lead - 1;
  return static_cast<std::int64_t>(ReadBigEndian(key, pos, lead - kWide + 1));
}

// A part's decimal text; 20 characters hold any.
std::string_view PartText(std::int64_t part, char (&text)[20]) {
  auto end = std::to_chars(text, text + sizeof(text), part).ptr;
  return {text, static_cast<std::size_t>(end - text)};
}

// The digits of a part below 1000 at out.
char* WriteSmall(unsigned part, char* out) {
  if (part >= 100) *out++ = static_cast<char>('0' + part / 100);
  if (part >= 10) *out++ = static_cast<char>('0' + part / 10 % 10);
  *out++ = static_cast<char>('0' + part % 10);
  return out;
}

// Writes the key's text at out, which holds 4 characters per key byte: a
// one-byte part has at most 3 digits and a dot, a longer one fewer per byte.
char* WriteText(std::string_view key, char* out) {
  char text[20];
  for (std::size_t pos = 0; pos < key.size();) {
    if (pos > 0) *out++ = '.';
    // Served names are mostly one-byte parts: written without a call.
    auto lead = static_cast<unsigned char>(key[pos]);
    if (lead != 0 && lead < kWide) {
      ++pos;
      out = WriteSmall(lead - 1u, out);
      continue;
    }
    std::string_view part = PartText(NextPart(key, pos), text);
    out = std::copy(part.begin(), part.end(), out);
  }
  return out;
}

}  // namespace

void AppendOIDKey(std::string& out, std::span<const std::int64_t> parts) {
  for (std::int64_t part : parts) AppendPart(out, part);
}

std::string OIDKey(std::span<const std::int64_t> parts) {
  std::string key;
  AppendOIDKey(key, parts);
  return key;
}

std::string OIDKeyText(std::string_view key) {
  std::string text;
  AssignOIDKeyText(text, key);
  return text;
}

void AssignOIDKeyText(std::string& text, std::string_view key) {
  text.resize(4 * key.size());
  text.resize(static_cast<std::size_t>(WriteText(key, text.data()) - text.data()));
}

bool OIDKeyTextStartsWith(std::string_view key, std::string_view prefix) {
  char text[20];
  for (std::size_t pos = 0; pos < key.size() && !prefix.empty();) {
    if (pos > 0) {
      if (prefix[0] != '.') return false;
      prefix.remove_prefix(1);
    }
    std::string_view part = PartText(NextPart(key, pos), text);
    if (prefix.size() <= part.size()) return part.starts_with(prefix);
    if (!prefix.starts_with(part)) return false;
    prefix.remove_prefix(part.size());
  }
  return prefix.empty();
}

bool IsOIDText(std::string_view text, std::span<const std::int64_t> parts) {
  char digits[20];
  std::size_t pos = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 && (pos == text.size() || text[pos++] != '.')) return false;
    // Compared by hand: the parts are short and this runs for every line read.
    for (char digit : PartText(parts[i], digits)) {
      if (pos == text.size() || text[pos++] != digit) return false;
    }
  }
  return pos == text.size();
}

}  // namespace zendor::common
