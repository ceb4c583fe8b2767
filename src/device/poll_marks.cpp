#include "device/poll_marks.h"

#include <optional>
#include <utility>

#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task.h"

namespace zendor::device {

namespace runtime = kit::runtime;

namespace {

// Whether the object's next poll falls due within tolerance of the run at
// now: one under way that began since, or one its period brings then.
bool DueWithRun(const snmp::PollTimes& polls, runtime::Clock::TimePoint now,
                std::chrono::nanoseconds tolerance) {
  if (polls.Began >= now - tolerance) return polls.Began > polls.PublishedBegan;
  if (polls.Period <= std::chrono::nanoseconds::zero()) return false;
  const std::chrono::nanoseconds past = (now - polls.Began) % polls.Period;
  return past <= tolerance || polls.Period - past <= tolerance;
}

}  // namespace

PollMarks::PollMarks(const config::Report& report, const snmp::Objects& objects) {
  // Tags and script look-ups may poll more slowly than the report runs.
  for (const config::Dependency& dependency : report.Dependencies()) {
    if (!dependency.Metric || dependency.OID.empty()) continue;
    snmp::OID oid(dependency.OID);
    if (auto object = objects.Find(oid)) objects_.Items[std::move(oid)] = std::move(object);
  }
}

runtime::Task<std::size_t> PollMarks::AwaitRunPolls(runtime::Context ctx,
                                                    const runtime::Clock& clock,
                                                    std::chrono::nanoseconds period) {
  const auto now = clock.Now();
  const std::chrono::nanoseconds tolerance = period / 10;
  // Newer than what the previous run read, and begun for this one.
  auto ofThisRun = [&](const snmp::OID& oid, const snmp::Object& object) {
    const auto seen = seen_.find(oid);
    return (seen == seen_.end() || object.Published().first > seen->second) &&
           object.Polls().Times().PublishedBegan >= now - tolerance;
  };
  std::size_t stale = 0;
  // The first run comes right after the first polls.
  if (!std::exchange(first_, false)) {
    for (const auto& [oid, object] : objects_.Items) {
      const snmp::Sync& polls = object->Polls();
      if (!ofThisRun(oid, *object) && !DueWithRun(polls.Times(), now, tolerance)) {
        polls.Rephase();
      }
    }
    // The limit's timer is armed only when some object has to be waited for.
    std::optional<std::pair<runtime::Context, runtime::CancelFunc>> bounded;
    for (const auto& [oid, object] : objects_.Items) {
      for (;;) {
        // The signal before the check: a poll published in between fires it.
        runtime::Signal next = object->Published().second;
        if (ofThisRun(oid, *object)) break;
        if (!bounded) bounded.emplace(runtime::WithTimeout(ctx, clock, period / 2));
        auto wait = next.Wait(bounded->first);
        const bool published = co_await std::move(wait);
        if (!published) {
          ++stale;
          break;
        }
      }
    }
    if (bounded) bounded->second();
  }
  for (const auto& [oid, object] : objects_.Items) seen_[oid] = object->Published().first;
  co_return stale;
}

}  // namespace zendor::device
