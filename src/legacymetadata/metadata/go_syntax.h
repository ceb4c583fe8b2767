#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "legacymetadata/api/interface_data.h"

// Interface values in source-literal form ("%#v"), as the comparison's log
// lines show them: texts quoted, unsigned numbers in hexadecimal, records and
// lists with their type and field names.
namespace zendor::legacymetadata::metadata::gosyntax {

std::string Text(std::string_view text);
std::string Unsigned(std::uint64_t value);
std::string Address(const api::IPAddr& address);
std::string Addresses(const std::vector<api::IPAddr>& addresses);
// A reference to the record: "&api.InterfaceData{...}".
std::string Interface(const api::InterfaceData& record);

}  // namespace zendor::legacymetadata::metadata::gosyntax
