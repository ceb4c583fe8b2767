#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/labels.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::kit::runtime {

enum class TaskState {
  kScheduled,  // started, its first step has not run yet
  kRunning,    // its coroutine has begun and not yet ended (running or suspended)
};

// One live labelled task as the registry holds it.
struct TaskInfo {
  std::uint64_t Id = 0;
  runtime::Labels Labels;
  std::chrono::system_clock::time_point Started;
  TaskState State = TaskState::kScheduled;
};

class Clock;

// The process-wide record of the labelled tasks that run now; inspection and
// profiling read it, and the orderly stop joins them through it.
class TaskRegistry {
 public:
  // Every live labelled task, in start order.
  static std::vector<TaskInfo> Snapshot();
  static std::size_t Size();

  // Blocks the calling thread (never a runtime thread) until no labelled task
  // is left or clock reaches deadline; gives the tasks still live then, in
  // start order (none once all have ended). The clock's timers must run (the
  // process runtime must be started for the real clock).
  static std::vector<TaskInfo> Wait(const Clock& clock,
                                    std::chrono::system_clock::time_point deadline);
};

// Starts fn as a new task of the process runtime and returns at once. It runs
// on ctx's loop, else on the calling thread's loop, else on the next loop, and
// stays there. fn runs with WithLabels(ctx, labels), naming that loop: the
// labels it inherits, each key given here replacing an inherited one. The task
// is listed in the TaskRegistry from now until fn's coroutine ends. The labels
// should hold `role` and `origin`.
void StartLabeledTask(Context ctx, Labels labels, std::function<Task<void>(Context)> fn);

// A child of ctx whose tasks run on the next loop of the process runtime, the
// loops taken in turn: what a device and all of its tasks share.
Context WithNextLoop(const Context& ctx);

// The text of an escaped exception: what() of a std::exception, else
// "unknown exception".
std::string ExceptionText(std::exception_ptr error);

// An exception that escapes a task ends that task only: it is reported (to
// standard error, or through the installed reporter) with the task's labels,
// and the task leaves the registry as if it had returned, so that its waiters
// go on. The process goes on too. A failed invariant check never throws: it
// ends the process where it fails.
void OnTaskException(std::exception_ptr error, const Labels& labels);

// Replaces the standard-error report of OnTaskException (the logger installs
// its error-level entry here). The reporter must not throw.
using TaskExceptionReporter =
    std::function<void(std::string_view message, const Labels& labels)>;
void SetTaskExceptionReporter(TaskExceptionReporter reporter);

}  // namespace zendor::kit::runtime
