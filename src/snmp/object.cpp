/*
 * Looks up and waits on a report's polled objects, and files collected values under their UTC
 * collection second. Both waits walk the objects in OID order and await one object's signal at a
 * time.
 */
#include "snmp/object.h"

#include <chrono>

#include <fmt/format.h>

#include "lib/kit/runtime/task.h"

namespace zendor::snmp {

std::shared_ptr<Object> Objects::Find(const OID& oid) const {
  auto it = Items.find(oid);
  return it == Items.end() ? nullptr : it->second;
}

// Awaiting one at a time suffices, since an object that already synced has already fired.
kit::runtime::Task<bool> Objects::WaitForSync(kit::runtime::Context ctx) const {
  for (const auto& [oid, object] : Items) {
    kit::runtime::Signal synced = object->WaitForSync();
    auto wait = synced.Wait(ctx);
    bool fired = co_await std::move(wait);
    if (!fired) co_return false;
  }
  co_return true;
}

kit::runtime::Task<kit::errors::Error> Objects::WaitForFirstPolls(
    kit::runtime::Context ctx) const {
  std::vector<kit::errors::Error> failed;
  for (const auto& [oid, object] : Items) {
    auto wait = object->Polls().FirstPoll().Wait(ctx);
    // An ended ctx stops the whole wait at once; it names this object and drops any failures
    // already gathered.
    if (!co_await std::move(wait)) {
      co_return kit::errors::Errorf("no poll of {} has ended", oid.String());
    }
    // A first poll that ended without a successful sync leaves this unfired, so its latest failure
    // text is gathered.
    if (!object->WaitForSync().Fired()) {
      failed.push_back(
          kit::errors::Errorf("poll of {} failed: {}", oid.String(), object->Polls().Failure()));
    }
  }
  co_return kit::errors::Join(failed);
}

void AddInspectLine(InspectLines& lines, const snmp::Value& value) {
  // Computed in UTC: fmt would write a system_clock point in local time.
  const auto day = std::chrono::floor<std::chrono::days>(value.Time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::seconds>(value.Time - day));
  lines[fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                    time.hours().count(), time.minutes().count(), time.seconds().count())]
      .push_back(value.SnmpSimRecord());
}

}  // namespace zendor::snmp
