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
  // The records made and not handed to the exporter: it did not take them in
  // time, or the stop came first.
  std::size_t Lost = 0;

  void Add(const Triggered& other) {
    Sent += other.Sent;
    Lost += other.Lost;
    NotRun.insert(other.NotRun.begin(), other.NotRun.end());
    Ran.insert(other.Ran.begin(), other.Ran.end());
  }
};

}  // namespace zendor::device
