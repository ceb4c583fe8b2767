/*
 * Wraps a script::Bridge for one report run. Begin points it at a device and clears the run. Each
 * Select forwards to that device and records the publication it read for the path; the other calls
 * forward unchanged. End compares the record with the previous run's marks to choose a Hold, then
 * keeps the record as the new marks. Every forwarded call needs a run in progress, because device_
 * is null outside one.
 */
#include "report/select_marks.h"

#include <algorithm>
#include <utility>

namespace zendor::report {

void SelectMarks::Begin(const script::Bridge* device) {
  device_ = device;
  run_.clear();
}

SelectMarks::Hold SelectMarks::End() {
  bool read = false;
  bool fresh = false;
  bool stale = false;
  for (const auto& [path, publication] : run_) {
    // A path that leads nowhere, or a device without gNMI, gave no sample.
    if (publication == 0) continue;
    read = true;
    stale = stale || publication == gnmi::tree::kStale;
    const auto mark = marks_.find(path);
    // A path counts as fresh when it is kStanding, when the previous run did not select it, or
    // when its publication is above the mark. With a mark of 5, a reading of 7 is fresh and a
    // reading of 5 is not.
    fresh = fresh || publication == gnmi::tree::kStanding || mark == marks_.end() ||
            publication > mark->second;
  }
  marks_ = std::exchange(run_, {});
  device_ = nullptr;
  if (stale) return Hold::kStale;
  return read && !fresh ? Hold::kRepeated : Hold::kNone;
}

script::Device SelectMarks::GetDevice() const { return device_->GetDevice(); }

void SelectMarks::Lookup(std::string_view oid, scriptvalue::ScriptValueBuilder& out) const {
  device_->Lookup(oid, out);
}

void SelectMarks::PollingMetrics(scriptvalue::ScriptValueBuilder& out) const {
  device_->PollingMetrics(out);
}

gnmi::tree::Publication SelectMarks::Select(std::string_view path, bool with_collection_time,
                                            scriptvalue::ScriptValueBuilder& out) const {
  const gnmi::tree::Publication publication = device_->Select(path, with_collection_time, out);
  auto [it, added] = run_.try_emplace(std::string(path), publication);
  // A path selected twice in one run keeps its highest publication.
  if (!added) it->second = std::max(it->second, publication);
  return publication;
}

}  // namespace zendor::report
