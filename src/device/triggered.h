#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace zendor::device {

// What triggered runs of reports gave.
struct Triggered {
  // The records handed to the exporter.
  std::size_t Sent = 0;
  // By report, why it was not run.
  std::map<std::string, std::string> NotRun;

  void Add(const Triggered& other) {
    Sent += other.Sent;
    NotRun.insert(other.NotRun.begin(), other.NotRun.end());
  }
};

}  // namespace zendor::device
