/*
 * Times one Info entry that carries a device context and six key-value pairs of mixed types. It is
 * run once with a writer that discards the line and once through an FdWriter to /dev/null. A third
 * benchmark times a Debug entry that the Info level filters out.
 */
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include "logger/fd_writer.h"
#include "logger/logger.h"

namespace zendor::logger {
namespace {

using namespace std::chrono_literals;

struct Discard : Writer {
  kit::errors::Error Write(std::string_view entry) override {
    // Passing the entry's data through DoNotOptimize keeps the encoding from being optimised away.
    benchmark::DoNotOptimize(entry.data());
    return {};
  }
};

void LogSixFields(benchmark::State& state, std::shared_ptr<Writer> writer) {
  // The level is global, so each benchmark sets it itself rather than relying on an earlier one.
  SetGlobalLevel(Level::Info);
  auto logger = Logger::New(std::move(writer)).Context({"device", "core-sw-01"});
  for (auto _ : state) {
    logger.Info("poll finished", "address", "10.1.2.3", "oid_count", 42, "took", 1500us,
                "ok", true, "ratio", 0.25, "report", "interfaces");
  }
}

// Encoding only: the writer drops the line.
void BM_InfoSixFieldsEncode(benchmark::State& state) {
  LogSixFields(state, std::make_shared<Discard>());
}
BENCHMARK(BM_InfoSixFieldsEncode);

// Encoding plus the write(2) to /dev/null.
void BM_InfoSixFieldsWrite(benchmark::State& state) {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  LogSixFields(state, std::make_shared<FdWriter>(fd, "/dev/null"));
  ::close(fd);
}
BENCHMARK(BM_InfoSixFieldsWrite);

// A debug entry below the global level: the level test alone.
void BM_FilteredOut(benchmark::State& state) {
  SetGlobalLevel(Level::Info);
  auto logger = Logger::New(std::make_shared<Discard>()).Context({"device", "core-sw-01"});
  for (auto _ : state) {
    logger.Debug("poll finished", "address", "10.1.2.3", "oid_count", 42, "took", 1500us,
                 "ok", true, "ratio", 0.25, "report", "interfaces");
  }
}
BENCHMARK(BM_FilteredOut);

}  // namespace
}  // namespace zendor::logger
