#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "gnmi/tree/node.h"
#include "metrics/gnmi_device_metrics.h"

namespace gnmi {
class SubscribeResponse;
}

namespace zendor::gnmi {

// The latest value of every gNMI leaf a device reported. One writer (the
// device's reader task) holds the write lock for a whole notification; readers
// never see half of one.
class State {
 public:
  explicit State(std::shared_ptr<metrics::GnmiDeviceMetrics> metrics);

  // Writes the update notification of response into the tree; other kinds of
  // response are ignored. Deletes, time stamps and the atomic flag are not
  // used: leaves are stamped with the time of writing.
  void Update(const ::gnmi::SubscribeResponse& response, std::string_view subscription);

  // What path ("a/b[k=v]/c"; empty for the whole tree) selects, as a script
  // value; None when it leads nowhere.
  void Select(std::string_view path, bool collection_time, scriptvalue::ScriptValueBuilder& out) const;

 private:
  mutable std::shared_mutex lock_;
  tree::Object root_;
  std::shared_ptr<metrics::GnmiDeviceMetrics> metrics_;
};

}  // namespace zendor::gnmi
