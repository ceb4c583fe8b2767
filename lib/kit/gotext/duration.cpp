#include "lib/kit/gotext/duration.h"

#include <array>
#include <cstdint>
#include <utility>

namespace zendor::kit::gotext {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;
constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;

// Writes the digits of v backwards ending at out, returns the new start.
char* PutInt(char* out, std::uint64_t v) {
  do {
    *--out = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return out;
}

// Writes the low prec digits of v as a fraction backwards, trailing zeros and
// a bare point left out; returns the new start and the remaining high part.
std::pair<char*, std::uint64_t> PutFraction(char* out, std::uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = v % 10;
    print = print || digit != 0;
    if (print) *--out = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--out = '.';
  return {out, v};
}

// Error messages quote the input with every byte outside printable ASCII as \xHH.
std::string QuoteInput(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < ' ' || c >= 0x80) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  return out + "\"";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};
constexpr std::array<Unit, 8> kUnits{{
    {"ns", 1},
    {"us", 1'000},
    {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},  // Greek small mu
    {"ms", 1'000'000},
    {"s", kSecond},
    {"m", 60 * kSecond},
    {"h", 3600 * kSecond},
}};

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::array<char, 32> buf;
  char* const end = buf.data() + buf.size();
  char* w = end;
  const bool negative = d.count() < 0;
  // Unsigned negation keeps the most negative value representable.
  std::uint64_t u = static_cast<std::uint64_t>(d.count());
  if (negative) u = -u;

  if (u < kSecond) {
    *--w = 's';
    int prec = 0;
    if (u == 0) {
      return "0s";
    } else if (u < 1'000) {
      *--w = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      *--w = '\xb5';
      *--w = '\xc2';
    } else {
      prec = 6;
      *--w = 'm';
    }
    std::tie(w, u) = PutFraction(w, u, prec);
    w = PutInt(w, u);
  } else {
    *--w = 's';
    std::tie(w, u) = PutFraction(w, u, 9);
    w = PutInt(w, u % 60);
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = PutInt(w, u % 60);
      u /= 60;
      if (u > 0) {
        *--w = 'h';
        w = PutInt(w, u);
      }
    }
  }
  if (negative) *--w = '-';
  return std::string(w, end);
}

errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const auto invalid = [&] {
    return tl::unexpected(errors::New("time: invalid duration " + QuoteInput(text)));
  };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds{0};
  if (s.empty()) return invalid();

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return invalid();

    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      if (whole > kLimit / 10) return invalid();
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > kLimit) return invalid();
    }
    const bool has_whole = i > 0;
    s.remove_prefix(i);

    // Digits beyond what 63 bits hold are read but no longer change the value.
    std::uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < s.size() && IsDigit(s[i]); ++i) {
        if (overflow) continue;
        if (fraction > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        std::uint64_t next = fraction * 10 + static_cast<std::uint64_t>(s[i] - '0');
        if (next > kLimit) {
          overflow = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      has_fraction = i > 0;
      s.remove_prefix(i);
    }
    if (!has_whole && !has_fraction) return invalid();

    for (i = 0; i < s.size() && s[i] != '.' && !IsDigit(s[i]); ++i) {
    }
    if (i == 0) {
      return tl::unexpected(errors::New("time: missing unit in duration " + QuoteInput(text)));
    }
    const std::string_view unit_name = s.substr(0, i);
    s.remove_prefix(i);
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
      if (candidate.name == unit_name) unit = &candidate;
    }
    if (unit == nullptr) {
      return tl::unexpected(errors::New("time: unknown unit " + QuoteInput(unit_name) +
                                        " in duration " + QuoteInput(text)));
    }

    if (whole > kLimit / unit->nanos) return invalid();
    std::uint64_t value = whole * unit->nanos;
    if (fraction > 0) {
      // A double keeps fractions of hours exact to the nanosecond.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                          (static_cast<double>(unit->nanos) / scale));
      if (value > kLimit) return invalid();
    }
    // Checked before adding: two halves of the range would wrap to zero.
    if (value > kLimit - total) return invalid();
    total += value;
  }
  if (negative) return std::chrono::nanoseconds{static_cast<std::int64_t>(-total)};
  if (total > kLimit - 1) return invalid();
  return std::chrono::nanoseconds{static_cast<std::int64_t>(total)};
}

}  // namespace zendor::kit::gotext
