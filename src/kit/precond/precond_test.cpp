/*
 * Checks that an absent error passes both checks with no output. It also checks that a present one
 * writes the JSON panic entry and then the plain panic line, and exits with status 2.
 */
#include "kit/precond/precond.h"

#include <gtest/gtest.h>

namespace zendor::kit::precond {
namespace {

TEST(PrecondTest, AbsentErrorPassesSilently) {
  testing::internal::CaptureStderr();
  CheckNoErrf(errors::Error(), "never {}", 1);
  CheckNoErr(errors::Error());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PrecondDeathTest, FailedCheckWritesPanicEntryAndExitsWithTwo) {
  const auto err = errors::New("boom");
  // The caller field must name this test file, because LocatedFormat records the call site of
  // CheckNoErrf rather than a line inside precond.
  EXPECT_EXIT(CheckNoErrf(err, "loading {} failed", "profiles"), testing::ExitedWithCode(2),
              "^\\{\"l\":\"panic\",\"precondition\":\"CheckNoErr\",\"error\":\"boom\","
              "\"t\":[0-9]+,\"caller\":\"[^\"]*precond_test\\.cpp:[0-9]+\","
              "\"m\":\"loading profiles failed\"\\}\n"
              "panic: loading profiles failed\n$");
  EXPECT_EXIT(CheckNoErr(err), testing::ExitedWithCode(2),
              "\"m\":\"Unexpected error: boom\"");
}

}  // namespace
}  // namespace zendor::kit::precond
