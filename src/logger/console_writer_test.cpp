/*
 * Checks rendering of one entry with control bytes, an error field, a number and a string, plus
 * passthrough of non-JSON text.
 */
#include "logger/console_writer.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "logger/testing/capture_writer.h"

namespace zendor::logger {
namespace {

TEST(ConsoleWriterTest, RendersOneColouredLineWithControlsEscaped) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  auto out = std::make_shared<CaptureWriter>();
  auto console = NewConsoleWriter(out);
  ASSERT_FALSE(console->Write(
      R"({"l":"warn","device":"r1\u001b[2J","error":"boom","n":5,"ok":"true",)"
      R"("t":1700000000123,"m":"up\u001b]0;x"})"
      "\n"));
  ASSERT_FALSE(console->Write("not json\n"));
  // Message and device come back quoted, their escape bytes written as text.
  EXPECT_EQ(out->Entries(),
            (std::vector<std::string>{
                "\x1b[90m2023-11-14 22:13:20\x1b[0m \x1b[31mWRN\x1b[0m \"up\\x1b]0;x\""
                " \x1b[36mdevice=\x1b[0m\"r1\\x1b[2J\""
                " \x1b[31merror=\x1b[0m\x1b[31mboom\x1b[0m"
                " \x1b[36mn=\x1b[0m5 \x1b[36mok=\x1b[0mtrue\n",
                "not json\n"}));
}

}  // namespace
}  // namespace zendor::logger
