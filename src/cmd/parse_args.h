#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cmd/args.h"
#include "lib/kit/errors/error.h"

namespace zendor::cmd {

// Exit statuses of the command line.
inline constexpr int kExitPrinted = 0;       // after --help or --version
inline constexpr int kExitUsageError = 255;  // after an error found by the parser

// The process prints output (on standard output for help and version, on standard error
// after a parser error) and ends with status.
struct Exit {
  int status = 0;
  std::string output;
};

// The options to run with; an end of the process (help, version, or the usage
// followed by "error: <message>" for a parser error); or the error of a check
// made after parsing (simulated-data directories exist, --variation-defs has
// --simulated-datadirs), which is fatal.
using ParseOutcome = std::variant<Args, Exit, kit::errors::Error>;

// args holds the program name first. Touches nothing but the file system,
// which it only asks whether the simulated-data directories exist.
ParseOutcome ParseArgs(const std::vector<std::string>& args);

// ParseArgs, acting on its outcome: prints and exits, or logs the check error
// at fatal level (status 1). Returns only the options to run with.
Args ParseArgsOrExit(const std::vector<std::string>& args);

}  // namespace zendor::cmd
