#pragma once

#include <string>

#include "lib/snmp/types.h"

namespace zendor::snmp {

// The printed name of a tag ("Integer", "OctetString", ...); tags without a
// name print as "Unknown(N)".
std::string TagName(snmplib::Asn1BER tag);

}  // namespace zendor::snmp
