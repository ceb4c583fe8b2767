/*
 * Maps a terminating error to an exit status through a static list of parsers tried in order. The
 * list starts with the standard parser, which checks the error's own OSError errno, the two
 * sentinels and crash text. The ExitCoder parser comes next. RegisterExitCodeParser appends to
 * that same list, which ParseExitCode walks.
 */
#include "capability/exit_code.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "capability/log_writer.h"

namespace zendor::capability {
namespace {

// Whether the OSError that As finds is err itself, not one of its causes:
// the standard parser looks one level deep only.
const OSError* OwnOSError(const kit::errors::Error& err) {
  const OSError* found = kit::errors::As<OSError>(err);
  if (found == nullptr) return nullptr;
  // If a cause yields the same OSError pointer, As found it through that cause rather than in err
  // itself. Its errno is then ignored.
  for (const auto& cause : err.Causes()) {
    if (kit::errors::As<OSError>(cause) == found) return nullptr;
  }
  return found;
}

int StdCodeParser(const kit::errors::Error& err) {
  if (!err) return ExOk;
  if (const OSError* os = OwnOSError(err)) {
    if (os->Errno == EACCES || os->Errno == EPERM) return ExForbidden;
    if (os->Errno == ENOENT) return ExRequirementNotMet;
  }
  if (err == ErrPermission) return ExForbidden;
  if (err == ErrNotExist) return ExRequirementNotMet;
  const std::string& text = err.Message();
  if (text.find("panic") != std::string::npos ||
      text.find("SIGABRT: abort") != std::string::npos) {
    return ExInternalError;
  }
  return ExNotOk;
}

int ExitCoderParser(const kit::errors::Error& err) {
  if (const ExitCoder* coder = kit::errors::As<ExitCoder>(err)) return coder->ExitCode();
  return ExNotOk;
}

std::vector<ExitCodeParser>& Parsers() {
  static std::vector<ExitCodeParser> parsers{StdCodeParser, ExitCoderParser};
  return parsers;
}

}  // namespace

std::string OSError::Message() const {
  if (Path.empty()) return fmt::format("{}: {}", Op, std::strerror(Errno));
  return fmt::format("{} {}: {}", Op, Path, std::strerror(Errno));
}

void RegisterExitCodeParser(ExitCodeParser parser) { Parsers().push_back(std::move(parser)); }

int ParseExitCode(const kit::errors::Error& err) {
  for (const auto& parser : Parsers()) {
    const int code = parser(err);
    // A parser means "no answer" by returning 1 or anything outside 0..125. An ExitCoder of 126 is
    // skipped, and the result stays 1.
    if (code >= 0 && code <= 125 && code != ExNotOk) return code;
  }
  return ExNotOk;
}

void Exit(const kit::errors::Error& err) {
  ReportFatalIfError(err);
  std::exit(ParseExitCode(err));
}

}  // namespace zendor::capability
