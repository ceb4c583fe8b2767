/*
 * A log sink for tests that appends each written entry under one mutex. Entries returns a copy, so
 * readers never hold the lock while other threads write.
 */
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logger/writer.h"

namespace zendor::config {

// Keeps every log entry written to it.
class CaptureWriter final : public logger::Writer {
 public:
  kit::errors::Error Write(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(entry);
    return {};
  }
  std::vector<std::string> Entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

}  // namespace zendor::config
