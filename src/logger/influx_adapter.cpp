/*
 * Drops the write client's per-request info lines unless the global level is exactly debug.
 */
#include "logger/influx_adapter.h"

namespace zendor::logger {

void InfluxAdapter::Info(std::string_view message) const {
  const bool per_request = message == "sending batch" || message.starts_with("HTTP POST req");
  if (per_request && GlobalLevel() != logger::Level::Debug) return;
  logger_.Info(message);
}

}  // namespace zendor::logger
