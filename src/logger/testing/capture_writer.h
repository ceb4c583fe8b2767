/*
 * A test Writer that stores each entry in memory under a mutex, so entries from several threads
 * can be inspected; Keys lists an object's members in order.
 */
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logger/writer.h"

namespace zendor::logger {

// Keeps every entry it is handed.
class CaptureWriter : public Writer {
 public:
  kit::errors::Error Write(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    // Copies the text, since the view is valid only for the call.
    entries_.emplace_back(entry);
    return {};
  }

  std::vector<std::string> Entries() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers read it without holding the lock.
    return entries_;
  }

  // Whether an entry written so far holds text.
  bool Contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.find(text) != std::string::npos) return true;
    }
    return false;
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

  // The single entry written so far, parsed; fails the test otherwise.
  nlohmann::ordered_json Only() const {
    auto entries = Entries();
    if (entries.size() != 1) {
      ADD_FAILURE() << "want one entry, have " << entries.size();
      return {};
    }
    EXPECT_EQ(entries[0].back(), '\n');
    return nlohmann::ordered_json::parse(entries[0]);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// ordered_json keeps insertion order, so this is the order the entry was written in; a repeated
// key appears once.
inline std::vector<std::string> Keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

}  // namespace zendor::logger
