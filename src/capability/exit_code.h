#pragma once

#include <functional>
#include <string>

#include "lib/kit/errors/error.h"

// Exit statuses of a capability and the mapping from a terminating error.
namespace zendor::capability {

inline constexpr int ExOk = 0;
inline constexpr int ExNotOk = 1;
inline constexpr int ExUsageError = 80;
inline constexpr int ExRequirementNotMet = 82;
inline constexpr int ExForbidden = 83;
inline constexpr int ExInternalError = 100;

// Sentinels for a permission failure and a missing object.
inline const kit::errors::Error& ErrPermission = kit::errors::Sentinel("permission denied");
inline const kit::errors::Error& ErrNotExist = kit::errors::Sentinel("file does not exist");

// An error that knows its own exit status; make one with errors::Typed.
struct ExitCoder {
  int Code = ExNotOk;
  std::string Text;
  int ExitCode() const { return Code; }
  std::string Message() const { return Text; }
};

// A failed file-path, link or system call: "op path: strerror(errno)" (the
// path left out when empty); make one with errors::Typed.
struct OSError {
  std::string Op;
  std::string Path;
  int Errno = 0;
  std::string Message() const;
};

using ExitCodeParser = std::function<int(const kit::errors::Error&)>;

// Appends a parser after the standard and exit-coder parsers. Call it during
// start-up only, before ParseExitCode runs.
void RegisterExitCodeParser(ExitCodeParser parser);

// The first parser result r with 0 <= r <= 125 and r != 1; else 1.
int ParseExitCode(const kit::errors::Error& err);

// Writes the fatal report of err and ends the process with ParseExitCode(err).
[[noreturn]] void Exit(const kit::errors::Error& err);

}  // namespace zendor::capability
