#include "device/poll_marks.h"

#include <optional>
#include <utility>

#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task.h"

namespace zendor::device {

namespace runtime = kit::runtime;

PollMarks::PollMarks(const config::Report& report, const snmp::Objects& objects) {
  // Tags and script look-ups may poll more slowly than the report runs.
  for (const config::Dependency& dependency : report.Dependencies()) {
    if (!dependency.Metric || dependency.OID.empty()) continue;
    snmp::OID oid(dependency.OID);
    if (auto object = objects.Find(oid)) objects_.Items[std::move(oid)] = std::move(object);
  }
}

runtime::Task<std::size_t> PollMarks::AwaitNewer(runtime::Context ctx,
                                                 const runtime::Clock& clock,
                                                 std::chrono::nanoseconds limit) {
  std::size_t stale = 0;
  // The limit's timer is armed only when some object has to be waited for.
  std::optional<std::pair<runtime::Context, runtime::CancelFunc>> bounded;
  for (const auto& [oid, object] : objects_.Items) {
    const auto seen = seen_.find(oid);
    if (seen == seen_.end()) continue;
    for (;;) {
      auto [count, next] = object->Published();
      if (count > seen->second) break;
      if (!bounded) bounded.emplace(runtime::WithTimeout(ctx, clock, limit));
      auto wait = next.Wait(bounded->first);
      const bool published = co_await std::move(wait);
      if (!published) {
        ++stale;
        break;
      }
    }
  }
  if (bounded) bounded->second();
  for (const auto& [oid, object] : objects_.Items) seen_[oid] = object->Published().first;
  co_return stale;
}

}  // namespace zendor::device
