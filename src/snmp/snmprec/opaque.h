#pragma once

#include <string_view>
#include <utility>

#include "lib/kit/errors/error.h"
#include "lib/snmp/types.h"

namespace zendor::snmp::snmprec {

// The bytes of an Opaque value: a BER-wrapped float or double (tags
// OpaqueFloat, OpaqueDouble), else plain Opaque bytes.
kit::errors::Result<std::pair<snmplib::Asn1BER, snmplib::VariableValue>> OpaqueValue(
    std::string_view bytes);

}  // namespace zendor::snmp::snmprec
