#pragma once

#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "gnmi/tree/node.h"
#include "gnmi/tree/publication.h"
#include "logger/logger.h"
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
  State(std::shared_ptr<metrics::GnmiDeviceMetrics> metrics, logger::Logger log);

  // Writes the update notification of response into the tree. Deletes, time
  // stamps and the atomic flag are not used: leaves are stamped with the time
  // of writing and with the notification's publication (tree::kStanding for a
  // subscription that sends only changes). A value with no plain form reads
  // as None, with one warning per path. A sync response ends what a stream
  // failure began (see StreamFailed); other responses are ignored.
  void Update(const ::gnmi::SubscribeResponse& response, std::string_view subscription);

  // The named subscription's stream failed. When it sends only changes, its
  // silence no longer means "unchanged": its values become tree::kStale, and
  // at its next sync response those the target did not send again are
  // removed.
  void StreamFailed(std::string_view subscription);

  // Whether the named subscription's stream sends only changes, so that its
  // values stay current while it is silent, or every sample (the default),
  // so that silence means no new sample.
  void SendsOnlyChanges(std::string_view subscription, bool only_changes);

  // What path ("a/b[k=v]/c"; empty for the whole tree) selects, as a script
  // value; None when it leads nowhere. Gives the highest publication among
  // the values written, 0 when none.
  tree::Publication Select(std::string_view path, bool collection_time,
                           scriptvalue::ScriptValueBuilder& out) const;

 private:
  mutable std::shared_mutex lock_;
  tree::Object root_;
  tree::Publication published_ = 0;  // the latest publication of a sampling stream
  std::set<std::string, std::less<>> only_changes_;
  std::map<std::string, tree::Stream, std::less<>> streams_;  // by subscription, from 1
  std::set<tree::Stream> failed_;  // change-only streams not synchronised since they failed
  std::set<std::string, std::less<>> unplain_;  // paths warned about
  std::shared_ptr<metrics::GnmiDeviceMetrics> metrics_;
  logger::Logger log_;

  tree::Stream StreamOf(std::string_view subscription);
};

}  // namespace zendor::gnmi
