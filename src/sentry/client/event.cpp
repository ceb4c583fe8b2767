#include "sentry/client/event.h"

#include <algorithm>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/kit/errors/stack.h"
#include "lib/kit/gotext/time.h"

namespace zendor::sentry::client {
namespace {

std::string Timestamp(std::chrono::system_clock::time_point now) {
  return kit::gotext::FormatRFC3339Nano(kit::gotext::InUTC(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(now)));
}

nlohmann::ordered_json Stacktrace(const std::vector<std::uintptr_t>& callers) {
  nlohmann::ordered_json frames = nlohmann::ordered_json::array();
  auto stack = kit::errors::ResolveStack(callers);
  // The service wants the outermost call first.
  std::reverse(stack.begin(), stack.end());
  for (const auto& frame : stack) {
    nlohmann::ordered_json entry;
    if (!frame.function.empty()) entry["function"] = frame.function;
    if (!frame.file.empty()) entry["filename"] = frame.file;
    if (frame.line > 0) entry["lineno"] = frame.line;
    entry["instruction_addr"] = fmt::format("{:#x}", frame.address);
    frames.push_back(std::move(entry));
  }
  return {{"frames", std::move(frames)}};
}

std::string Dump(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string NewEventId() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", random(), random());
}

nlohmann::ordered_json NewEvent(const kit::errors::Error& err,
                                const std::vector<std::uintptr_t>& stack,
                                const ClientOptions& options, const Scope& scope,
                                std::string_view event_id,
                                std::chrono::system_clock::time_point now) {
  nlohmann::ordered_json event = {
      {"event_id", event_id},
      {"timestamp", Timestamp(now)},
      {"platform", "native"},
      {"level", "error"},
  };
  if (!options.ServerName.empty()) event["server_name"] = options.ServerName;
  if (!options.Release.empty()) event["release"] = options.Release;
  if (!options.Environment.empty()) event["environment"] = options.Environment;
  for (const auto& [key, value] : options.Tags) event["tags"][key] = value;
  scope.ApplyTo(event);
  nlohmann::ordered_json exception = {{"type", "Error"}, {"value", err.Message()}};
  if (!stack.empty()) exception["stacktrace"] = Stacktrace(stack);
  event["exception"]["values"].push_back(std::move(exception));
  return event;
}

std::string EncodeEnvelope(const nlohmann::ordered_json& event,
                           std::chrono::system_clock::time_point now) {
  const std::string payload = Dump(event);
  const nlohmann::ordered_json header = {{"event_id", event["event_id"]},
                                         {"sent_at", Timestamp(now)}};
  const nlohmann::ordered_json item = {{"type", "event"}, {"length", payload.size()}};
  return Dump(header) + "\n" + Dump(item) + "\n" + payload + "\n";
}

}  // namespace zendor::sentry::client
