/*
 * Helpers for reading SNMP variables and walked tables: string values with NUL trimming and an
 * optional 128-byte cut, numeric coercions, OID suffix handling, filling an SSMap from a walk, and
 * text forms for log lines. Below is the shared suffix test used by TrimOidPrefix, IndexBelow and
 * SSMap::Fill.
 */
#include "legacymetadata/util/octets.h"

#include <charconv>
#include <type_traits>

#include <fmt/format.h>

#include "lib/kit/gotext/quote.h"
#include "snmp/tag_name.h"

namespace zendor::legacymetadata::util {

std::optional<std::string> ReadOctetString(const snmplib::Variable& variable, bool truncate) {
  const auto* bytes = std::get_if<std::string>(&variable.Value);
  if (variable.Type != snmplib::Asn1BER::OctetString || bytes == nullptr) return std::nullopt;
  // Only NULs at the ends are removed; inner ones stay, and the cut applies after trimming.
  std::string_view text = *bytes;
  while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (truncate && text.size() > MAX_SNMP_LEN) text = text.substr(0, MAX_SNMP_LEN);
  return std::string(text);
}

std::uint64_t ReadUnsigned(const snmplib::Variable& variable) {
  return std::visit(
      [](const auto& v) -> std::uint64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          // Negation is done in unsigned arithmetic so the most negative value works: -5 gives 5,
          // and INT64_MIN gives 2^63.
          return v < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
          return v;
        } else if constexpr (std::is_same_v<T, std::string>) {
          std::string_view text = v;
          // A sign is dropped, so "-12" and "+12" both give 12; empty, sign-only or non-digit
          // text, trailing characters, or a value past 2^64-1 gives 0.
          bool negative = !text.empty() && text.front() == '-';
          if (negative || (!text.empty() && text.front() == '+')) text.remove_prefix(1);
          std::uint64_t n = 0;
          auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
          if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
          return n;
        } else {
          return 0;
        }
      },
      variable.Value);
}

std::int64_t ToInt64(const snmplib::VariableValue& value) {
  if (const auto* v = std::get_if<std::int64_t>(&value)) return *v;
  if (const auto* v = std::get_if<std::uint32_t>(&value)) return *v;
  // Values above 2^63-1 come out negative; for example, 2^64-1 gives -1.
  if (const auto* v = std::get_if<std::uint64_t>(&value)) return static_cast<std::int64_t>(*v);
  return 0;
}

bool ContainsAny(std::string_view text, const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    // An empty list of parts gives false.
    if (text.find(part) != std::string_view::npos) return true;
  }
  return false;
}

namespace {

std::string_view NoDot(std::string_view oid) {
  if (!oid.empty() && oid.front() == '.') oid.remove_prefix(1);
  return oid;
}

// The rest of name after oid and a dot, or none.
std::optional<std::string_view> Below(std::string_view name, std::string_view oid) {
  name = NoDot(name);
  oid = NoDot(oid);
  if (name.size() <= oid.size() || name.substr(0, oid.size()) != oid || name[oid.size()] != '.') {
    return std::nullopt;
  }
  return name.substr(oid.size() + 1);
}

}  // namespace

std::string TrimOidPrefix(std::string_view name, std::string_view oid) {
  auto rest = Below(name, oid);
  // When the name is not below the oid, it comes back unchanged, leading dot included.
  return std::string(rest ? *rest : name);
}

std::string IndexBelow(std::string_view name, std::string_view oid) {
  return std::string(Below(name, oid).value_or(""));
}

kit::errors::Error SSMap::Fill(const std::vector<snmplib::Variable>& variables, std::string_view oid,
                               bool truncate) {
  for (const auto& variable : variables) {
    auto key = Below(variable.Name, oid);
    // A repeated index keeps the later value.
    if (!key) return kit::errors::Errorf("SNMP PDU OID '{}' is not '.{}.*'", variable.Name, NoDot(oid));
    auto text = ReadOctetString(variable, truncate);
    if (!text) return kit::errors::Errorf("failed to get string value from '{}'", VariableText(variable));
    (*this)[std::string(*key)] = std::move(*text);
  }
  return {};
}

std::string ValueText(const snmplib::VariableValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return kit::gotext::Quote(v);
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

std::string VariableText(const snmplib::Variable& variable) {
  return fmt::format("{{Name:{} Type:{} Value:{}}}", variable.Name, snmp::TagName(variable.Type),
                     ValueText(variable.Value));
}

}  // namespace zendor::legacymetadata::util
