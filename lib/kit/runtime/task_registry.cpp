#include "lib/kit/runtime/task_registry.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <typeinfo>

#include <boost/asio/co_spawn.hpp>

#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"

namespace zendor::kit::runtime {

namespace {

struct Entry {
  Entry(std::uint64_t task_id, Context task_ctx, std::chrono::system_clock::time_point start)
      : id(task_id), ctx(std::move(task_ctx)), started(start) {}

  const std::uint64_t id;  // start order
  const Context ctx;       // shares the task's labels rather than copying them
  const std::chrono::system_clock::time_point started;
  // Written by the task without the shard's lock.
  std::atomic<TaskState> state = TaskState::kScheduled;
  // The shard's list, guarded by its lock.
  Entry* prev = nullptr;
  Entry* next = nullptr;
};

// Tasks start and end on every runtime thread at once: one lock for all of
// them would make them queue. A shard's list is in start order.
struct alignas(64) Shard {
  std::mutex mu;
  Entry* first = nullptr;
  Entry* last = nullptr;
};

struct Registry {
  static constexpr std::size_t kShards = 16;
  std::array<Shard, kShards> shards;
  std::atomic<std::uint64_t> next_id = 1;
  std::atomic<std::size_t> live = 0;
  std::mutex mu;                     // guards reporter; orders waits with the last end
  std::condition_variable emptied;   // also when a Wait's deadline passes
  TaskExceptionReporter reporter;

  Shard& ShardOf(std::uint64_t id) { return shards[id % kShards]; }
};

Registry& TheRegistry() {
  // Never destroyed: tasks may end while the process exits.
  static Registry* const registry = new Registry();
  return *registry;
}

void Deregister(Entry* entry);

// Keeps the task listed for as long as its coroutine frame lives, also when
// the frame is destroyed without finishing (runtime torn down).
struct Unlist {
  void operator()(Entry* entry) const { Deregister(entry); }
};
using Listing = std::unique_ptr<Entry, Unlist>;

Listing Register(const Context& ctx) {
  Registry& r = TheRegistry();
  const std::uint64_t id = r.next_id.fetch_add(1, std::memory_order_relaxed);
  Listing entry(new Entry(id, ctx, std::chrono::system_clock::now()));
  r.live.fetch_add(1, std::memory_order_relaxed);
  Shard& shard = r.ShardOf(id);
  std::lock_guard lock(shard.mu);
  // Ids are taken before the lock: a later one may get here first.
  Entry* after = shard.last;
  while (after != nullptr && after->id > id) after = after->prev;
  entry->prev = after;
  entry->next = after != nullptr ? after->next : shard.first;
  (entry->next != nullptr ? entry->next->prev : shard.last) = entry.get();
  (after != nullptr ? after->next : shard.first) = entry.get();
  return entry;
}

void Deregister(Entry* entry) {
  Registry& r = TheRegistry();
  {
    Shard& shard = r.ShardOf(entry->id);
    std::lock_guard lock(shard.mu);
    (entry->prev != nullptr ? entry->prev->next : shard.first) = entry->next;
    (entry->next != nullptr ? entry->next->prev : shard.last) = entry->prev;
  }
  if (r.live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::lock_guard lock(r.mu);
    r.emptied.notify_all();
  }
  // Destroyed after the locks are released: it may hold the last handle of
  // the task's context.
  delete entry;
}

// Makes the task's coroutine on its loop, as its first step.
struct BeginTask {
  Entry* entry;
  std::function<Task<void>(Context)> fn;

  Task<void> operator()() {
    entry->state.store(TaskState::kRunning, std::memory_order_relaxed);
    return fn(entry->ctx);
  }
};

// Holds the listing in the spawn's own frame, which needs no wrapper
// coroutine: the task leaves the registry once it has ended.
struct EndTask {
  Listing listing;

  void operator()(std::exception_ptr error) const {
    if (error) OnTaskException(error, listing->ctx.Labels());
  }
};

}  // namespace

std::vector<TaskInfo> TaskRegistry::Snapshot() {
  Registry& r = TheRegistry();
  std::vector<TaskInfo> tasks;
  tasks.reserve(r.live.load(std::memory_order_relaxed));
  for (Shard& shard : r.shards) {
    std::lock_guard lock(shard.mu);
    for (const Entry* entry = shard.first; entry != nullptr; entry = entry->next) {
      tasks.push_back(TaskInfo{entry->id, entry->ctx.Labels(), entry->started,
                               entry->state.load(std::memory_order_relaxed)});
    }
  }
  std::sort(tasks.begin(), tasks.end(),
            [](const TaskInfo& a, const TaskInfo& b) { return a.Id < b.Id; });
  return tasks;
}

std::size_t TaskRegistry::Size() { return TheRegistry().live.load(std::memory_order_acquire); }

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
    r.emptied.wait(lock, [&] { return r.live.load(std::memory_order_acquire) == 0 || *passed; });
  }
  timer.Stop();
  return Snapshot();
}

void StartLabeledTask(Context ctx, Labels labels, std::function<Task<void>(Context)> fn) {
  Loop* loop = ctx.TaskLoop();
  if (loop == nullptr) loop = &Runtime::Process().LocalLoop();
  // The task's own context names its loop, so that what it starts stays there.
  Listing listing = Register(WithLoop(WithLabels(ctx, std::move(labels)), *loop));
  Entry* entry = listing.get();
  // One thread runs the loop: the task needs no strand.
  boost::asio::co_spawn(loop->Executor(), BeginTask{entry, std::move(fn)},
                        EndTask{std::move(listing)});
}

Context WithNextLoop(const Context& ctx) { return WithLoop(ctx, Runtime::Process().NextLoop()); }

std::string ExceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void OnTaskException(std::exception_ptr error, const Labels& labels) {
  std::string message = ExceptionText(error);
  TaskExceptionReporter reporter;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    reporter = r.reporter;
  }
  if (reporter) {
    reporter(message, labels);
  } else {
    std::string line = "task ended by an exception: " + message;
    if (!labels.empty()) line += " " + LabelsText(labels);
    line += "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }
}

void SetTaskExceptionReporter(TaskExceptionReporter reporter) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  r.reporter = std::move(reporter);
}

}  // namespace zendor::kit::runtime
