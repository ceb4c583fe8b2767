#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/wait_group.h"

namespace zendor::cmd {

// What the rest of the stop needs to know once Run returns.
struct Stopping {
  // The instant by which the process exits whatever its tasks do.
  std::chrono::system_clock::time_point Deadline;
  // A --run-n-times run, whose exit status tells whether its records went out.
  bool RunNTimes = false;
  // 1 when a --run-n-times run had a report that could not start.
  int Status = 0;
};

// The whole start-up, then waits until the process context ends (SIGINT,
// SIGTERM or the shutdown manager) and stops in order, naming the labelled
// tasks still running when it has waited long enough. args holds the
// program name first.
Stopping Run(kit::runtime::Context root, kit::runtime::CancelFunc cancel_root,
             kit::runtime::WaitGroup& wait_group, const std::vector<std::string>& args);

// Waits for the process wait group (the local HTTP API's stop, the exporters'
// final flush) until the stop deadline; false, naming the labelled tasks
// still running, when the deadline passed first or a labelled task outlived
// it: the runtime must then not be joined.
bool FinishStop(const kit::runtime::WaitGroup& wait_group,
                std::chrono::system_clock::time_point deadline);

}  // namespace zendor::cmd
