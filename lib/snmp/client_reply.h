#pragma once

#include <string>

#include "lib/snmp/client.h"
#include "lib/snmp/message.h"

namespace snmplib {

// An answer decoded in place: the bindings of Message.Pdu point into Bytes.
// Kept from request to request, decoding reuses its storage. For SNMPv3 only
// Message.Pdu is filled.
struct Client::Reply {
  std::string Bytes;
  CommunityMessageView Message;
};

}  // namespace snmplib
