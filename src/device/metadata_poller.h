#pragma once

namespace zendor::device {

// A device's interface-metadata collection as the device uses it; its tasks
// end with the device context they were started under.
class MetadataPoller {
 public:
  virtual ~MetadataPoller() = default;

  // Asks for one poll without waiting; with a request already pending, logs
  // that it cannot poll now and drops this one.
  virtual void PollNow() = 0;
};

}  // namespace zendor::device
