#pragma once

#include <string>

#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "snmp/client/command.h"

namespace zendor::snmp::client {

// Runs the commands of one pool worker until ctx ends.
class SNMPRequestProcessor {
 public:
  virtual ~SNMPRequestProcessor() = default;
  virtual kit::runtime::Task<void> Start(kit::runtime::Context ctx, CommandQueue queue,
                                         std::string name, int instance) = 0;
};

}  // namespace zendor::snmp::client
