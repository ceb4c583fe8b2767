#pragma once

#include "lib/snmp/ber.h"
#include "lib/snmp/pdu_view.h"
#include "lib/snmp/types.h"

namespace snmplib {

// Appends the PDU; fails when a name is no OID or a value does not fit its tag.
errors::Error EncodePdu(BerWriter& writer, const Pdu& pdu);

// Decodes a PDU from its TLV. Trap-v1 PDUs are refused.
errors::Result<Pdu> DecodePdu(const Tlv& tlv);
// The same into out, whose bindings point into the bytes of tlv.
errors::Error DecodePduView(const Tlv& tlv, PduView& out);

}  // namespace snmplib
