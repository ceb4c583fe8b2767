/*
 * Holds the process logger and the writer it writes to: setup installs both under setup_mutex,
 * while GetLogger reads the logger through an atomic pointer and installs a standard-error one on
 * first use. Binding a bundle version swaps in a new logger; holders of the old one keep it.
 */
#include "logger/process.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "lib/kit/env/env.h"
#include "logger/console_writer.h"

namespace zendor::logger {
namespace {

std::mutex setup_mutex;
std::shared_ptr<Writer> process_writer;
std::atomic<std::shared_ptr<const Logger>> process_logger;

bool UseConsole(const std::shared_ptr<Writer>& writer) {
  return writer == StderrWriter() && !kit::env::Get("SUPPRESS_COLORIZED_LOGS") &&
         !kit::env::Get("NO_COLOR") && ::isatty(STDERR_FILENO) == 1;
}

// Callers hold setup_mutex.
void Install(std::shared_ptr<Writer> writer) {
  process_writer = UseConsole(writer) ? NewConsoleWriter(std::move(writer)) : std::move(writer);
  process_logger.store(
      std::make_shared<const Logger>(Logger::New(process_writer).Level(Level::Debug)));
}

}  // namespace

void SetUpProcessLogger(std::shared_ptr<Writer> writer) {
  std::lock_guard lock(setup_mutex);
  Install(std::move(writer));
}

std::shared_ptr<const Logger> GetLogger() {
  // The mutex is taken only when no logger is loaded; the second load under it keeps two first
  // callers from both installing.
  if (auto logger = process_logger.load()) return logger;
  std::lock_guard lock(setup_mutex);
  if (!process_logger.load()) Install(StderrWriter());
  return process_logger.load();
}

void SetDeviceProfileBundleVersion(std::string_view version) {
  // Makes sure a logger exists, so current below is not null.
  GetLogger();
  std::lock_guard lock(setup_mutex);
  auto current = process_logger.load();
  process_logger.store(
      std::make_shared<const Logger>(current->Context({"bundle_version", version})));
}

void Close() {
  std::lock_guard lock(setup_mutex);
  if (process_writer) process_writer->Close();
}

const Logger& Secondary() {
  static const Logger logger = Logger::New(StderrWriter());
  return logger;
}

}  // namespace zendor::logger
