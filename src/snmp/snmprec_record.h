#pragma once

#include <string>

#include "lib/snmp/types.h"

namespace zendor::snmp {

// The snmprec line of one binding ("oid|tag|value", no line end). Bindings of
// a tag the format cannot carry get an empty value and a warning on the
// process logger.
std::string PDUToSnmpRec(const snmplib::Variable& pdu);

}  // namespace zendor::snmp
