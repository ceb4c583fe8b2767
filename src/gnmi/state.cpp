/*
 * Keeps the latest value of each reported gNMI leaf in a tree::Object under a reader-writer lock.
 * Update converts each update of a notification into a name path and a plain value and writes it
 * with a publication number and the id of the stream it came from. StreamFailed and a later sync
 * response mark and then prune the values of a stream that sends only changes. SendsOnlyChanges
 * decides which subscriptions count as such. Select parses a slash path outside the lock, then
 * reads under a shared lock.
 */
#include "gnmi/state.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "gnmi/gnmi.pb.h"
#include "gnmi/typed_value.h"

namespace zendor::gnmi {

namespace {

void AppendNames(const ::gnmi::Path& path, std::vector<tree::Name>& names) {
  for (const ::gnmi::PathElem& elem : path.elem()) {
    // Each element's name is paired with its key map, so "interface[name=eth0]" carries name=eth0.
    names.push_back({elem.name(), {elem.key().begin(), elem.key().end()}});
  }
}

}  // namespace

State::State(std::shared_ptr<metrics::GnmiDeviceMetrics> metrics, logger::Logger log)
    : metrics_(std::move(metrics)), log_(std::move(log)) {}

tree::Stream State::StreamOf(std::string_view subscription) {
  auto it = streams_.find(subscription);
  if (it == streams_.end()) {
    // Ids count from 1 in first-seen order, so "a" gets 1 and "b" gets 2. The map is modified
    // here, so callers must hold the write lock.
    it = streams_.emplace(subscription, static_cast<tree::Stream>(streams_.size() + 1)).first;
  }
  return it->second;
}

void State::Update(const ::gnmi::SubscribeResponse& response, std::string_view subscription) {
  if (response.sync_response()) {
    std::unique_lock lock(lock_);
    const tree::Stream stream = StreamOf(subscription);
    // Only a stream marked by StreamFailed prunes. A sync with no failure before it, or a second
    // sync, removes nothing.
    if (failed_.erase(stream) > 0) root_.DropStale(stream);
    return;
  }
  if (!response.has_update()) return;
  const ::gnmi::Notification& notification = response.update();
  // The time is read before the lock is taken, and every leaf of the notification gets the same
  // stamp.
  auto now = std::chrono::system_clock::now();
  std::unique_lock lock(lock_);
  metrics_->GnmiUpdatesReceived.Inc();
  // A sampling stream moves published_ up once per notification, not once per update. The first
  // notification gets 1 and the next gets 2, while change-only streams share kStanding.
  const tree::Publication publication =
      only_changes_.contains(subscription) ? tree::kStanding : ++published_;
  const tree::Stream stream = StreamOf(subscription);
  for (const ::gnmi::Update& update : notification.update()) {
    metrics_->GnmiPathsReceived.Inc();
    std::vector<tree::Name> path;
    AppendNames(notification.prefix(), path);
    AppendNames(update.path(), path);
    // A path without elements has no place in the tree.
    if (!update.has_val() || path.empty()) continue;
    auto value = Value(update.val());
    if (!value) {
      std::string text;
      for (const tree::Name& name : path) text += "/" + name.String();
      // The warning appears only when the path text is new to unplain_. The empty PlainValue is
      // still written, so the leaf reads as None.
      if (unplain_.insert(text).second) {
        log_.Warn("gNMI value reads as None: it has no plain form", "path", text, "sub",
                  subscription, "error", value.error());
      }
    }
    root_.Update(path, value ? std::move(*value) : tree::PlainValue{}, now, publication, stream);
  }
}

void State::StreamFailed(std::string_view subscription) {
  std::unique_lock lock(lock_);
  // A sampling stream's failure changes nothing, because its silence already means no new sample.
  if (!only_changes_.contains(subscription)) return;
  const tree::Stream stream = StreamOf(subscription);
  failed_.insert(stream);
  if (std::size_t expired = root_.Expire(stream)) {
    log_.Debug("values of a failed stream of changes are unknown until it is synchronised again",
               "sub", subscription, "values", expired);
  }
}

void State::SendsOnlyChanges(std::string_view subscription, bool only_changes) {
  std::unique_lock lock(lock_);
  if (only_changes) {
    only_changes_.emplace(subscription);
  } else if (auto it = only_changes_.find(subscription); it != only_changes_.end()) {
    only_changes_.erase(it);
  }
}

tree::Publication State::Select(std::string_view path, bool collection_time,
                                scriptvalue::ScriptValueBuilder& out) const {
  std::vector<tree::Name> names;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    // Empty parts are skipped, so "/", "" and "a//b/" reduce to the root, the root and a/b.
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty()) continue;
    auto name = tree::ParseName(part);
    if (!name) {
      // A part that does not parse selects nothing. "interface[name=a/b]" splits at the key's
      // slash and fails this way.
      out.None();
      return 0;
    }
    names.push_back(std::move(*name));
  }
  std::shared_lock lock(lock_);
  return root_.Select(names, collection_time, out);
}

}  // namespace zendor::gnmi
