/*
 * Tests the log writer's descriptor handling inside forked children, because StdLog and LogWriter
 * settle their choice once per process. Pipes catch each child's descriptor 3 and standard error.
 * The parent reads both, closes the descriptor's reading end and then signals the child to log
 * again. Two more tests check the trimming formatter and the fatal reporter in this process.
 */
#include "capability/log_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/kit/env/env.h"
#include "lib/kit/runtime/context.h"
#include "logger/logger.h"

namespace zendor::capability {
namespace {

// ordered_json keeps each line's keys in their written order, so the tests can check field order.
std::vector<nlohmann::ordered_json> ParseLines(const std::string& text) {
  std::vector<nlohmann::ordered_json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::ordered_json::parse(line));
  return lines;
}

std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> messages;
  for (const auto& line : ParseLines(text)) messages.push_back(line.value("m", ""));
  return messages;
}

struct ChildOutput {
  std::string descriptor;
  std::string standard_error;
  int status = -1;
};

// Reads what is available on fd within the wait.
void Drain(int fd, std::string& into, int wait_ms) {
  // Reading stops when poll times out or read reports end of file or an error.
  pollfd ready{fd, POLLIN, 0};
  char buffer[4096];
  while (::poll(&ready, 1, wait_ms) == 1) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    into.append(buffer, static_cast<size_t>(n));
  }
}

// A child with TARVIX_STD_LOG_ENABLED set to `enabled` and descriptor 3 on a
// pipe (or closed) logs "first"; the parent then closes the reading end of
// descriptor 3 and the child logs "second". SIGPIPE is ignored in the
// child, as the process does from its start.
ChildOutput RunChild(const char* enabled, bool open_descriptor) {
  // The go pipe holds back the child's second entry until the parent has closed the descriptor's
  // reading end.
  int descriptor[2], error[2], go[2];
  EXPECT_EQ(::pipe(descriptor), 0);
  EXPECT_EQ(::pipe(error), 0);
  EXPECT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The ends are moved to numbers 10 and above so that closing the originals and the dup2 calls
    // onto 2 and 3 cannot clobber an end still needed, since a pipe may have been given descriptor
    // 3.
    int log_end = ::fcntl(descriptor[1], F_DUPFD, 10);
    int error_end = ::fcntl(error[1], F_DUPFD, 10);
    int go_end = ::fcntl(go[0], F_DUPFD, 10);
    for (int fd : {descriptor[0], descriptor[1], error[0], error[1], go[0], go[1]}) ::close(fd);
    ::dup2(error_end, STDERR_FILENO);
    // A closed descriptor 3 makes the opening line fail, so the child must fall back to standard
    // error.
    if (open_descriptor) {
      ::dup2(log_end, 3);
    } else {
      ::close(3);
    }
    ::close(log_end);
    // With SIGPIPE ignored, a write to the closed pipe returns an error instead of killing the
    // child, which the fallback needs.
    std::signal(SIGPIPE, SIG_IGN);
    (void)kit::env::Set("TARVIX_STD_LOG_ENABLED", enabled);
    // This is the child's first LogWriter call, made after the variable is set, so it fixes the
    // choice for the rest of the child.
    auto logger = logger::Logger::New(LogWriter());
    logger.Info("first");
    char byte;
    (void)::read(go_end, &byte, 1);
    logger.Info("second");
    ::_exit(0);
  }
  ::close(descriptor[1]);
  ::close(error[1]);
  ::close(go[0]);
  ChildOutput out;
  // Up to 100 rounds of two 10 ms polls (about 2 s) wait until "first" has arrived, so the reader
  // is closed only after the first entry was written.
  for (int tries = 0; tries < 100; ++tries) {
    Drain(descriptor[0], out.descriptor, 10);
    Drain(error[0], out.standard_error, 10);
    if ((out.descriptor + out.standard_error).find("first") != std::string::npos) break;
  }
  ::close(descriptor[0]);
  EXPECT_EQ(::write(go[1], "x", 1), 1);
  ::close(go[1]);
  // The child exits after "second", closing its end, so read returns 0 and Drain returns before
  // the 5 s limit.
  Drain(error[0], out.standard_error, 5000);
  ::close(error[0]);
  ::waitpid(child, &out.status, 0);
  return out;
}

TEST(LogWriterTest, DescriptorThreeCarriesTheLogUntilItsReaderGoes) {
  auto out = RunChild("true", true);
  EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << out.status;
  auto lines = ParseLines(out.descriptor);
  ASSERT_EQ(lines.size(), 2u) << out.descriptor;
  // "t" is copied from the line itself, so the comparison checks only the keys, their order and
  // the level and message.
  EXPECT_EQ(lines[0].dump(),
            nlohmann::ordered_json({{"l", "info"},
                                    {"m", "Writing application logs to a dedicated file descriptor: stdlog"},
                                    {"t", lines[0]["t"]}})
                .dump());
  EXPECT_TRUE(lines[0]["t"].is_number_integer());
  EXPECT_EQ(lines[1]["m"], "first");
  EXPECT_EQ(Messages(out.standard_error), std::vector<std::string>{"second"});
}

TEST(LogWriterTest, WithoutDescriptorTheLogStaysOnStandardError) {
  struct Case {
    const char* enabled;
    bool open_descriptor;
  };
  // Closed descriptor 3 with "true", "yes" (no true spelling) and an empty text must all leave
  // both entries on standard error.
  for (const auto& c : {Case{"true", false}, Case{"yes", true}, Case{"", true}}) {
    SCOPED_TRACE(c.enabled);
    auto out = RunChild(c.enabled, c.open_descriptor);
    EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << out.status;
    EXPECT_EQ(out.descriptor, "");
    EXPECT_EQ(Messages(out.standard_error), (std::vector<std::string>{"first", "second"}));
  }
}

TEST(LogWriterTest, WriteJSONLogfTrimsTheMessage) {
  struct Capture : logger::Writer {
    kit::errors::Error Write(std::string_view entry) override {
      lines.emplace_back(entry);
      return {};
    }
    std::vector<std::string> lines;
  } capture;
  // The format adds leading spaces and a trailing newline; the line must carry the trimmed message
  // and still end with its own newline.
  ASSERT_FALSE(WriteJSONLogf(capture, logger::Level::Warn, "  {} ready \n", "socket"));
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].rfind(R"({"l":"warn","m":"socket ready","t":)", 0), 0u);
  EXPECT_EQ(capture.lines[0].back(), '\n');
}

TEST(LogWriterTest, FatalReportSkipsCancellation) {
  // Unsetting the switch lets the writer chosen in this process be standard error, which
  // CaptureStderr collects.
  ASSERT_FALSE(kit::env::Unset("TARVIX_STD_LOG_ENABLED"));
  testing::internal::CaptureStderr();
  ReportFatalIfError(kit::errors::Error());
  ReportFatalIfError(kit::errors::Wrap(kit::runtime::Canceled, "polling"));
  ReportFatalIfError(kit::errors::New("bundle changed"));
  auto lines = ParseLines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : lines[0].items()) keys.push_back(key);
  // Three calls yield one line: the absent error and the wrapped cancellation write nothing.
  EXPECT_EQ(keys, (std::vector<std::string>{"l", "error", "component", "t", "caller"}));
  EXPECT_EQ(lines[0]["l"], "fatal");
  EXPECT_EQ(lines[0]["error"], "bundle changed");
  EXPECT_EQ(lines[0]["component"], "reporter");
  // The default source_location argument records the call site, so the caller points into this
  // test file.
  EXPECT_NE(lines[0]["caller"].get<std::string>().find("log_writer_test.cpp:"), std::string::npos);
}

}  // namespace
}  // namespace zendor::capability
