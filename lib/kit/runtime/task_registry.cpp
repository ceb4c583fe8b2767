#include "lib/kit/runtime/task_registry.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <typeinfo>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"

namespace zendor::kit::runtime {

namespace {

struct Entry {
  Entry(Context task_ctx, std::chrono::system_clock::time_point start)
      : ctx(std::move(task_ctx)), started(start) {}

  const Context ctx;  // shares the task's labels rather than copying them
  const std::chrono::system_clock::time_point started;
  // Written by the task without the registry lock; map nodes never move.
  std::atomic<TaskState> state = TaskState::kScheduled;
};

struct Registry {
  std::mutex mu;
  std::condition_variable emptied;  // also when a Wait's deadline passes
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Entry> tasks;  // by id, which is start order
  TaskExceptionReporter reporter;
};

Registry& TheRegistry() {
  // Never destroyed: tasks may end while the process exits.
  static Registry* const registry = new Registry();
  return *registry;
}

std::pair<std::uint64_t, Entry*> Register(const Context& ctx) {
  Registry& r = TheRegistry();
  auto started = std::chrono::system_clock::now();
  std::lock_guard lock(r.mu);
  std::uint64_t id = r.next_id++;
  auto it = r.tasks.try_emplace(id, ctx, started).first;
  return {id, &it->second};
}

void Deregister(std::uint64_t id) {
  Registry& r = TheRegistry();
  // Destroyed after the lock is released: it may hold the last handle of the
  // task's context.
  decltype(r.tasks)::node_type entry;
  std::lock_guard lock(r.mu);
  entry = r.tasks.extract(id);
  if (r.tasks.empty()) r.emptied.notify_all();
}

// Keeps the task listed for as long as its coroutine frame lives, also when
// the frame is destroyed without finishing (runtime torn down).
class Listing {
 public:
  explicit Listing(std::uint64_t id) : id_(id) {}
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() { Deregister(id_); }

 private:
  std::uint64_t id_;
};

Task<void> RunTask(std::uint64_t id, Entry* entry, Context ctx,
                   std::function<Task<void>(Context)> fn) {
  Listing listing(id);
  entry->state.store(TaskState::kRunning, std::memory_order_relaxed);
  try {
    Task<void> task = fn(ctx);
    co_await std::move(task);
  } catch (...) {
    OnTaskException(std::current_exception(), ctx.Labels());
  }
}

std::string Describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

std::vector<TaskInfo> TaskRegistry::Snapshot() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  std::vector<TaskInfo> tasks;
  tasks.reserve(r.tasks.size());
  for (const auto& [id, entry] : r.tasks) {
    tasks.push_back(TaskInfo{id, entry.ctx.Labels(), entry.started,
                             entry.state.load(std::memory_order_relaxed)});
  }
  return tasks;
}

std::size_t TaskRegistry::Size() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  return r.tasks.size();
}

std::vector<TaskInfo> TaskRegistry::Wait(const Clock& clock,
                                         std::chrono::system_clock::time_point deadline) {
  Registry& r = TheRegistry();
  auto passed = std::make_shared<bool>(false);  // guarded by r.mu
  Timer timer = clock.AfterFunc(deadline - clock.Now(), [&r, passed] {
    std::lock_guard lock(r.mu);
    *passed = true;
    r.emptied.notify_all();
  });
  {
    std::unique_lock lock(r.mu);
    r.emptied.wait(lock, [&] { return r.tasks.empty() || *passed; });
  }
  timer.Stop();
  return Snapshot();
}

void StartLabeledTask(Context ctx, Labels labels, std::function<Task<void>(Context)> fn) {
  Context task_ctx = WithLabels(ctx, labels);
  auto [id, entry] = Register(task_ctx);
  Runtime& runtime = Runtime::Process();
  boost::asio::co_spawn(boost::asio::make_strand(runtime.Executor()),
                        RunTask(id, entry, std::move(task_ctx), std::move(fn)),
                        boost::asio::detached);
}

void OnTaskException(std::exception_ptr error, const Labels& labels) {
  std::string message = Describe(error);
  TaskExceptionReporter reporter;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    reporter = r.reporter;
  }
  if (reporter) {
    reporter(message, labels);
  } else {
    std::string line = "panic: " + message;
    if (!labels.empty()) line += " " + LabelsText(labels);
    line += "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }
  ::_exit(2);
}

void SetTaskExceptionReporter(TaskExceptionReporter reporter) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  r.reporter = std::move(reporter);
}

}  // namespace zendor::kit::runtime
