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
    names.push_back({elem.name(), {elem.key().begin(), elem.key().end()}});
  }
}

}  // namespace

State::State(std::shared_ptr<metrics::GnmiDeviceMetrics> metrics, logger::Logger log)
    : metrics_(std::move(metrics)), log_(std::move(log)) {}

void State::Update(const ::gnmi::SubscribeResponse& response, std::string_view subscription) {
  if (!response.has_update()) return;
  const ::gnmi::Notification& notification = response.update();
  auto now = std::chrono::system_clock::now();
  std::unique_lock lock(lock_);
  metrics_->GnmiUpdatesReceived.Inc();
  const tree::Publication publication =
      onlyChanges_.contains(subscription) ? tree::kStanding : ++published_;
  for (const ::gnmi::Update& update : notification.update()) {
    metrics_->GnmiPathsReceived.Inc();
    std::vector<tree::Name> path;
    AppendNames(notification.prefix(), path);
    AppendNames(update.path(), path);
    // A path without elements has no place in the tree.
    if (!update.has_val() || path.empty()) continue;
    auto value = Value(update.val());
    if (value) {
      root_.Update(path, std::move(*value), now, publication);
      continue;
    }
    std::string text;
    for (const tree::Name& name : path) text += "/" + name.String();
    if (unplain_.insert(text).second) {
      log_.Warn("gNMI value left out", "path", text, "sub", subscription, "error", value.error());
    }
  }
}

void State::SendsOnlyChanges(std::string_view subscription, bool only_changes) {
  std::unique_lock lock(lock_);
  if (only_changes) {
    onlyChanges_.emplace(subscription);
  } else if (auto it = onlyChanges_.find(subscription); it != onlyChanges_.end()) {
    onlyChanges_.erase(it);
  }
}

tree::Publication State::Select(std::string_view path, bool collection_time,
                                scriptvalue::ScriptValueBuilder& out) const {
  std::vector<tree::Name> names;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty()) continue;
    auto name = tree::ParseName(part);
    if (!name) {
      out.None();
      return 0;
    }
    names.push_back(std::move(*name));
  }
  std::shared_lock lock(lock_);
  return root_.Select(names, collection_time, out);
}

}  // namespace zendor::gnmi
