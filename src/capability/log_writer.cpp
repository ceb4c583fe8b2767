/*
 * Chooses where the process's JSON log lines go and writes such lines. The inherited descriptor 3
 * is used when it is enabled and its opening line gets through, with standard error as a fallback
 * for each entry. Both choices are cached in function statics on the first call. The file also
 * holds the single-line JSON formatter and the fatal-error reporter that write through these
 * sinks.
 */
#include "capability/log_writer.h"

#include <mutex>

#include "capability/environment.h"
#include "lib/kit/runtime/context.h"
#include "logger/fd_writer.h"
#include "logger/line.h"

namespace zendor::capability {
namespace {

// Nothing here opens this descriptor; it only works when it was inherited already open.
constexpr int kStdLogDescriptor = 3;

// Entries go to the primary; one that fails there goes to the fallback.
class FallbackWriter : public logger::Writer {
 public:
  FallbackWriter(std::shared_ptr<logger::Writer> primary,
                 std::shared_ptr<logger::Writer> fallback)
      : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

  // A primary error is dropped and the same entry goes to the fallback, whose error is returned;
  // no state is kept, so the next entry tries the primary again.
  kit::errors::Error Write(std::string_view entry) override {
    if (!primary_->Write(entry)) return {};
    return fallback_->Write(entry);
  }

 private:
  std::shared_ptr<logger::Writer> primary_;
  std::shared_ptr<logger::Writer> fallback_;
};

std::shared_ptr<logger::Writer> OpenStdLog() {
  if (!StdLogEnabled()) return nullptr;
  auto file = std::make_shared<logger::FdWriter>(kStdLogDescriptor, "stdlog");
  // The opening line doubles as a probe: if it cannot be written, descriptor 3 is unusable and the
  // caller gets null.
  if (WriteJSONLogf(*file, logger::Level::Info,
                    "Writing application logs to a dedicated file descriptor: {}", "stdlog")) {
    return nullptr;
  }
  return file;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::shared_ptr<logger::Writer> StdLog() {
  // A function-local static is initialized once even under concurrent first calls, so the opening
  // line is written at most once per process.
  static const std::shared_ptr<logger::Writer> std_log = OpenStdLog();
  return std_log;
}

std::shared_ptr<logger::Writer> LogWriter() {
  // Both StdLog() calls return the same cached writer.
  static const std::shared_ptr<logger::Writer> sink =
      StdLog() ? std::make_shared<FallbackWriter>(StdLog(), logger::StderrWriter())
               : logger::StderrWriter();
  return sink;
}

namespace detail {

// The message is trimmed before the line is built, so "  socket ready \n" becomes "socket ready";
// the fields come out in the order l, m, t.
kit::errors::Error WriteJSONLog(logger::Writer& writer, logger::Level level,
                                std::string_view message) {
  while (!message.empty() && IsSpace(message.front())) message.remove_prefix(1);
  while (!message.empty() && IsSpace(message.back())) message.remove_suffix(1);
  logger::Line line;
  line.Level(level);
  line.Field("m", message);
  line.Time();
  return writer.Write(line.Finish());
}

}  // namespace detail

void ReportFatalIfError(const kit::errors::Error& err, std::source_location location) {
  // Is looks through wrapped errors, so a cancellation wrapped with extra context is skipped as
  // well.
  if (!err || kit::errors::Is(err, kit::runtime::Canceled)) return;
  logger::Line line;
  line.Level(logger::Level::Fatal);
  line.Field("error", err);
  line.Field("component", "reporter");
  line.Time();
  line.Caller(location);
  (void)LogWriter()->Write(line.Finish());
}

}  // namespace zendor::capability
