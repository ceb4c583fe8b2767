/*
 * Checks ParseExitCode against a table of errors. It also shows that a registered parser decides
 * only when the built-in parsers give no answer.
 */
#include "capability/exit_code.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace zendor::capability {
namespace {

namespace errors = kit::errors;

errors::Error PathError(int code) { return errors::Typed(OSError{"open", "/x/ca.crt", code}); }
errors::Error Coded(int code) { return errors::Typed(ExitCoder{code, "coded"}); }

TEST(ExitCode, ParseExitCode) {
  const std::pair<errors::Error, int> cases[] = {
      {errors::Error(), 0},
      {errors::New("boom"), 1},
      {ErrPermission, 83},
      {ErrNotExist, 82},
      {PathError(EACCES), 83},
      {PathError(EPERM), 83},
      {PathError(ENOENT), 82},
      {PathError(EIO), 1},
      // The standard parser looks through one level only.
      {errors::Wrap(PathError(EACCES), "loading"), 1},
      {errors::Wrap(PathError(EACCES), "panic while loading"), 100},
      {errors::New("runtime error: panic: nil map"), 100},
      {errors::New("SIGABRT: abort"), 100},
      {errors::Wrap(Coded(2), "run"), 2},
      {Coded(0), 0},
      {Coded(125), 125},
      {Coded(126), 1},
      {Coded(-1), 1},
      {errors::Errorf("outer: {}", Coded(80)), 80},
  };
  for (const auto& [err, want] : cases) {
    SCOPED_TRACE(err.Message());
    EXPECT_EQ(ParseExitCode(err), want);
  }
}

TEST(ExitCode, RegisteredParserRunsAfterTheStandardOnes) {
  // The registration is never removed, so this constant-7 parser stays in the process-wide list
  // for later tests in the same binary.
  RegisterExitCodeParser([](const errors::Error&) { return 7; });
  EXPECT_EQ(ParseExitCode(errors::Error()), 0);
  EXPECT_EQ(ParseExitCode(PathError(ENOENT)), 82);
  // A plain error gets 1 from both built-in parsers, so the registered 7 is the first answer in
  // range.
  EXPECT_EQ(ParseExitCode(errors::New("boom")), 7);
}

}  // namespace
}  // namespace zendor::capability
