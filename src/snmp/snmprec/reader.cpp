#include "snmp/snmprec/reader.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "lib/kit/gotext/quote.h"
#include "snmp/snmprec/numbers.h"
#include "snmp/snmprec/opaque.h"
#include "snmp/snmprec/oid_parts.h"
#include "snmp/snmprec/text_forms.h"

namespace zendor::snmp::snmprec {

namespace errors = kit::errors;
using snmplib::Asn1BER;
using kit::gotext::Quote;

namespace {

// One line's binding (its name aside) and its variation, or null.
struct PDUWithVariation {
  snmplib::Variable PDU;
  std::unique_ptr<common::NumericVariation> Variation;
};

// The text without the blanks (spaces, tabs, line and page ends) around it.
std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The text of an address of 0, 4 or 16 bytes.
std::string AddressText(std::string_view bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  if (bytes.empty()) return "<nil>";
  if (bytes.size() == 4) {
    inet_ntop(AF_INET, bytes.data(), text, sizeof(text));
    return text;
  }
  // IPv4-mapped addresses print in their IPv4 form.
  static constexpr char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\xff', '\xff'};
  if (bytes.starts_with(std::string_view(kMapped, 12))) return AddressText(bytes.substr(12));
  inet_ntop(AF_INET6, bytes.data(), text, sizeof(text));
  return text;
}

// The tags the simulator serves a value of. It answers any other line as
// noSuchInstance, whatever the line holds; so does the replay, which leaves
// the line out.
bool Served(std::int64_t tag) {
  switch (tag) {
    case static_cast<std::int64_t>(Asn1BER::Integer):
    case static_cast<std::int64_t>(Asn1BER::OctetString):
    case static_cast<std::int64_t>(Asn1BER::Null):
    case static_cast<std::int64_t>(Asn1BER::ObjectIdentifier):
    case static_cast<std::int64_t>(Asn1BER::IPAddress):
    case static_cast<std::int64_t>(Asn1BER::Counter32):
    case static_cast<std::int64_t>(Asn1BER::Gauge32):
    case static_cast<std::int64_t>(Asn1BER::TimeTicks):
    case static_cast<std::int64_t>(Asn1BER::Opaque):
    case static_cast<std::int64_t>(Asn1BER::Counter64):
    case static_cast<std::int64_t>(Asn1BER::NoSuchObject):
    case static_cast<std::int64_t>(Asn1BER::NoSuchInstance):
    case static_cast<std::int64_t>(Asn1BER::EndOfMibView):
      return true;
    default:
      return false;
  }
}

errors::Error ValueError(std::string_view value, const errors::Error& err) {
  return errors::Errorf("value {}: {}", Quote(value), err);
}

// A sub-identifier past 32 bits: the simulator serves no value for it and the
// live road never delivers one. Parts that are no number stay as written.
errors::Error OIDValueError(std::string_view oid) {
  for (std::string_view rest = oid; !rest.empty();) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    rest.remove_prefix(dot == std::string_view::npos ? rest.size() : dot + 1);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) continue;
    auto number = ParseUint(part, 32);
    if (!number) return ValueError(oid, number.error());
  }
  return {};
}

// Fills the held value (and, for opaque data, the tag) from the value text;
// plain when the value field was neither hex nor escaped.
errors::Error ValueByType(snmplib::Variable& pdu, std::string& value, bool plain) {
  switch (pdu.Type) {
    case Asn1BER::Integer: {
      auto number = ParseInt(value, 32);
      if (!number) return ValueError(value, number.error());
      pdu.Value = *number;
      return {};
    }
    case Asn1BER::OctetString:
      pdu.Value = std::move(value);
      return {};
    case Asn1BER::ObjectIdentifier:
      if (auto err = OIDValueError(value)) return err;
      pdu.Value = std::move(value);
      return {};
    case Asn1BER::IPAddress: {
      if (!plain) {
        // Other lengths the simulator serves no value for, and the live road
        // never delivers.
        if (!value.empty() && value.size() != 4 && value.size() != 16) {
          return ValueError(value,
                            errors::Errorf("an IpAddress is 4 or 16 bytes, not {}", value.size()));
        }
        pdu.Value = AddressText(value);
        return {};
      }
      // The simulator's own form is the dotted address.
      auto bytes = PlainIPv4Bytes(value);
      if (!bytes) return ValueError(value, bytes.error());
      pdu.Value = AddressText(*bytes);
      return {};
    }
    case Asn1BER::Counter32:
    case Asn1BER::Gauge32:
    case Asn1BER::TimeTicks: {
      auto number = ParseUint(value, 32);
      if (!number) return ValueError(value, number.error());
      pdu.Value = static_cast<std::uint32_t>(*number);
      return {};
    }
    case Asn1BER::Counter64: {
      auto number = ParseUint(value, 64);
      if (!number) return number.error();
      pdu.Value = *number;
      return {};
    }
    case Asn1BER::Opaque: {
      auto opaque = OpaqueValue(value);
      if (!opaque) return ValueError(value, opaque.error());
      pdu.Type = opaque->first;
      pdu.Value = std::move(opaque->second);
      return {};
    }
    default:
      // Null and the exceptions hold nothing.
      pdu.Value = std::monostate();
      return {};
  }
}

// The binding (its name aside) and inline variation of one line; none when
// its tag is not served.
errors::Result<std::optional<PDUWithVariation>> BuildPDUWithVariation(std::string_view source,
                                                                      int line,
                                                                      std::string_view tag_field,
                                                                      std::string_view value_field) {
  PDUWithVariation result;
  std::string value;
  bool plain = false;
  if (tag_field.ends_with('x')) {
    tag_field.remove_suffix(1);
    auto bytes = DecodeHex(value_field);
    if (!bytes) {
      return tl::unexpected(errors::Errorf("source {} line {}: {}", source, line, bytes.error()));
    }
    value = std::move(*bytes);
  } else if (tag_field.ends_with('e') && tag_field.find(':') == std::string_view::npos) {
    // The simulator's escaped form, as its recorder writes texts with escapes.
    tag_field.remove_suffix(1);
    auto bytes = DecodeEscaped(value_field);
    if (!bytes) {
      return tl::unexpected(errors::Errorf("source {} line {}: {}", source, line, bytes.error()));
    }
    value = std::move(*bytes);
  } else {
    value = value_field;
    plain = true;
  }
  if (std::size_t colon = tag_field.find(':'); colon != std::string_view::npos) {
    auto variation = ParseVariant(tag_field.substr(colon + 1));
    if (!variation) {
      return tl::unexpected(errors::Errorf("source {} line {}: {}", source, line, variation.error()));
    }
    result.Variation = std::move(*variation);
    tag_field = tag_field.substr(0, colon);
    value.assign(1, '0');
  }
  auto tag = ParseInt(tag_field, 64);
  if (!tag) return tl::unexpected(errors::Errorf("source {} line {}: {}", source, line, tag.error()));
  if (!Served(*tag)) return std::nullopt;
  result.PDU.Type = static_cast<Asn1BER>(static_cast<std::uint8_t>(*tag));
  if (auto err = ValueByType(result.PDU, value, plain)) {
    return tl::unexpected(errors::Errorf("source {} line {}: {}", source, line, err));
  }
  return result;
}

// The variation of the best matching rule, when there is one.
errors::Error AttachRuleVariation(std::string_view source, int line,
                                  const std::vector<VariationRule>& rules, std::string_view oid,
                                  PDUWithVariation& record) {
  std::vector<std::int64_t> parts;
  std::string_view rest = oid;
  while (true) {
    std::size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    auto number = ParseInt(part, 64);
    if (!number) {
      return errors::Errorf("source {} line {}: invalid OID part {} in {}: {}", source, line,
                            Quote(part), Quote(oid), number.error());
    }
    parts.push_back(*number);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (const VariationRule* rule = FindMatchingVariationRule(rules, parts)) {
    record.Variation = rule->Variation->WithSameParameters();
  }
  return {};
}

// Tells names met before. A name can repeat only where the OIDs stop rising,
// which recordings seldom do, so until then it only keeps the names.
class NamesSeen {
 public:
  explicit NamesSeen(std::size_t lines) { names_.reserve(lines); }

  // Whether name, of an OID of these parts, was met before.
  bool Repeated(std::string_view name, const std::vector<std::int64_t>& parts) {
    if (!hashed_) {
      if (previous_ < parts) {
        previous_ = parts;
        names_.push_back(name);
        return false;
      }
      seen_.reserve(names_.size() + 1);
      seen_.insert(names_.begin(), names_.end());
      names_ = {};
      hashed_ = true;
    }
    return !seen_.insert(name).second;
  }

 private:
  std::vector<std::int64_t> previous_;
  std::vector<std::string_view> names_;
  std::unordered_set<std::string_view> seen_;
  bool hashed_ = false;
};

}  // namespace

errors::Result<common::ParsedOIDs> ParseSnmprec(std::string_view contents, std::string_view source,
                                                const std::vector<VariationRule>& rules,
                                                const logger::Logger& log) {
  std::size_t lines = static_cast<std::size_t>(std::count(contents.begin(), contents.end(), '\n')) + 1;
  common::ParsedOIDs::Builder records(lines, contents.size());
  std::vector<std::int64_t> parts;
  NamesSeen names(lines);
  int line = 0;
  for (std::string_view rest = contents; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    std::string_view text = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    ++line;
    // As the simulator reads a line: without surrounding blanks, the OID and
    // the tag up to the first two "|", the rest the value, whatever it holds.
    text = Trimmed(text);
    if (text.empty() || text.starts_with('#')) continue;
    const std::size_t first = text.find('|');
    const std::size_t second = first == std::string_view::npos ? first : text.find('|', first + 1);
    if (second == std::string_view::npos) {
      log.Warn("format error", "error",
               errors::Errorf("record on line {}: wrong number of fields", line), "path", source);
      continue;
    }
    const std::string_view oid = text.substr(0, first);
    const std::string_view tag = text.substr(first + 1, second - first - 1);
    if (oid.empty() || tag.empty()) {
      log.Warn("format error", "error", errors::Errorf("record on line {}: empty OID or tag", line),
               "path", source);
      continue;
    }
    SplitOID(oid, parts);
    if (names.Repeated(oid, parts)) {
      return tl::unexpected(errors::Errorf("source {} line {}: duplicate oid {}", source, line, oid));
    }
    auto built = BuildPDUWithVariation(source, line, tag, text.substr(second + 1));
    if (!built) return tl::unexpected(built.error());
    if (!*built) {
      log.Warn("record left out", "error",
               errors::Errorf("record on line {}: tag {} has no value to serve", line, tag),
               "path", source);
      continue;
    }
    PDUWithVariation* record = &**built;
    if (record->Variation == nullptr && !rules.empty()) {
      if (auto rule_err = AttachRuleVariation(source, line, rules, oid, *record)) {
        return tl::unexpected(rule_err);
      }
    }
    if (auto add_err = records.Add(parts, oid, record->PDU.Type, record->PDU.Value,
                                   std::move(record->Variation))) {
      return tl::unexpected(errors::Errorf("source {} line {}: {}", source, line, add_err));
    }
  }
  return std::move(records).Finish();
}

}  // namespace zendor::snmp::snmprec
