#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/wait_group.h"

namespace zendor::cmd {

// The whole start-up, then waits until the process context ends (SIGINT,
// SIGTERM or the shutdown manager) and stops in order, naming the labelled
// tasks still running when it has waited long enough; the runtime is joined
// when none is left; past the deadline, what each export destination still
// holds is given up and named by destination. args holds the program name
// first. The exit status: 0, except for a --run-n-times run with a report
// that could not start, whose records the export destinations gave up on, or
// whose stop deadline passed (each named in an error entry), which ends
// with 1.
int Run(kit::runtime::Context root, kit::runtime::CancelFunc cancel_root,
        kit::runtime::WaitGroup& wait_group, const std::vector<std::string>& args);

// Waits for the process wait group (the local HTTP API's stop, the exporters'
// final flush) until the stop deadline; false, naming the labelled tasks
// still running, when the deadline passed first or a labelled task outlived
// it: the runtime must then not be joined.
bool FinishStop(const kit::runtime::WaitGroup& wait_group,
                std::chrono::system_clock::time_point deadline);

}  // namespace zendor::cmd
