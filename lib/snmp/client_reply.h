#pragma once

#include <string>

#include "lib/snmp/client.h"
#include "lib/snmp/message.h"

namespace snmplib {

// An answer decoded in place: the bindings of Message point into Bytes. Kept
// from request to request of a walk, so that decoding reuses its storage.
struct Client::Reply {
  std::string Bytes;
  CommunityMessageView Message;
};

}  // namespace snmplib
