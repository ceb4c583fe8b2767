#include "snmp/object.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace zendor::snmp {

std::shared_ptr<Object> Objects::Find(const OID& oid) const {
  auto it = Items.find(oid);
  return it == Items.end() ? nullptr : it->second;
}

kit::runtime::Task<bool> Objects::WaitForSync(kit::runtime::Context ctx) const {
  for (const auto& [oid, object] : Items) {
    kit::runtime::Signal synced = object->WaitForSync();
    auto wait = synced.Wait(ctx);
    bool fired = co_await std::move(wait);
    if (!fired) co_return false;
  }
  co_return true;
}

void AddInspectLine(InspectLines& lines, const snmp::Value& value) {
  const auto second = std::chrono::floor<std::chrono::seconds>(value.Time);
  lines[fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", second)].push_back(value.SnmpSimRecord());
}

}  // namespace zendor::snmp
