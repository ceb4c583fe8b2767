/*
 * Turns a numeric SNMP error-status into its name by indexing a table of the 19 standard names,
 * falling back to a generic form.
 */
#include "lib/snmp/types.h"

#include <array>

namespace snmplib {

std::string ErrorStatusName(std::int64_t status) {
  static constexpr std::array<const char*, 19> kNames = {
      "NoError",       "TooBig",           "NoSuchName",          "BadValue",
      "ReadOnly",      "GenErr",           "NoAccess",            "WrongType",
      "WrongLength",   "WrongEncoding",    "WrongValue",          "NoCreation",
      "InconsistentValue", "ResourceUnavailable", "CommitFailed", "UndoFailed",
      "AuthorizationError", "NotWritable",  "InconsistentName"};
  // The bounds check comes before indexing: 5 gives "GenErr", while -1 or 19 give "SNMPError(-1)"
  // or "SNMPError(19)".
  if (status >= 0 && status < static_cast<std::int64_t>(kNames.size())) return kNames[status];
  return "SNMPError(" + std::to_string(status) + ")";
}

}  // namespace snmplib
