#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/snmp/types.h"

namespace zendor::legacymetadata::util {

// Octet strings are cut to this many bytes when truncation is asked for.
inline constexpr std::size_t MAX_SNMP_LEN = 128;
inline constexpr bool TRUNCATE = true;
inline constexpr bool NO_TRUNCATE = false;

// The bytes of an OCTET STRING variable without NUL bytes at either end, cut
// to MAX_SNMP_LEN with truncate (possibly inside a character); none for any
// other type or a value that is not bytes.
std::optional<std::string> ReadOctetString(const snmplib::Variable& variable, bool truncate);

// The value of any integer type or of a decimal text, as its magnitude; any
// other value reads 0.
std::uint64_t ReadUnsigned(const snmplib::Variable& variable);

// Any integer value as a signed 64-bit number (an unsigned 64-bit one bit for
// bit); any other value gives 0.
std::int64_t ToInt64(const snmplib::VariableValue& value);

// Whether text contains any of the parts; an empty part always matches.
bool ContainsAny(std::string_view text, const std::vector<std::string>& parts);

// The name with "." + oid + "." removed from its front, or the name unchanged
// when it does not begin so. A name without its leading dot is read the same.
std::string TrimOidPrefix(std::string_view name, std::string_view oid);

// The index of a walked variable: its name after the walked OID and a dot.
// Either may carry a leading dot. Empty when the name is not below the OID.
std::string IndexBelow(std::string_view name, std::string_view oid);

// Text -> text.
class SSMap : public std::map<std::string, std::string> {
 public:
  // Stores each variable's text (ReadOctetString) under its index below oid;
  // the first variable that is not below oid or not a string ends the fill
  // with an error, keeping what was stored before it.
  kit::errors::Error Fill(const std::vector<snmplib::Variable>& variables, std::string_view oid,
                          bool truncate);
};

// "{Name:<name> Type:<tag> Value:<value>}", for log lines.
std::string VariableText(const snmplib::Variable& variable);
// The value alone: numbers in decimal, texts and bytes quoted, "<nil>" for none.
std::string ValueText(const snmplib::VariableValue& value);

}  // namespace zendor::legacymetadata::util
