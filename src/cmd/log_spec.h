#pragma once

#include <map>
#include <string_view>

#include "lib/kit/errors/error.h"
#include "logger/level.h"
#include "logger/module.h"

namespace zendor::cmd {

// The log specification of the command line: a global level and levels of
// single modules, as in "warn,snmp=trace".
struct Log {
  // Rank 0 (debug) until a level item sets it.
  logger::Level Level = logger::Level::Debug;
  std::map<logger::Module, logger::Level> Module;

  // Reads the items of text, separated by ",": a level sets Level (the last
  // one wins), "module=level" sets that module's level. Errors: the module's
  // and the level's parse errors, and "invalid log spec: <text>" for an item
  // with more than one "=". Items before a failing one stay applied.
  kit::errors::Error UnmarshalText(std::string_view text);
};

}  // namespace zendor::cmd
