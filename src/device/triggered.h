#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace zendor::device {

// What triggered runs of reports gave.
struct Triggered {
  // The records handed to the exporter.
  std::size_t Sent = 0;
  // By report, why it was not run.
  std::map<std::string, std::string> NotRun;
  // The reports that ran: over several triggers, a report that ran once is
  // not one that never ran.
  std::set<std::string> Ran;

  void Add(const Triggered& other) {
    Sent += other.Sent;
    NotRun.insert(other.NotRun.begin(), other.NotRun.end());
    Ran.insert(other.Ran.begin(), other.Ran.end());
  }
};

}  // namespace zendor::device
