#pragma once

#include <memory>

namespace zendor::config {

struct Device;

// Gives configuration devices their settings, one candidate set after
// another (the configuration's layers are one set; a discovery request
// offers its credential sets). A caller probing several candidates clones
// the configurator per target, configures a fresh device, tries it and
// advances while HasNext. A clone is used by one task at a time; Clone and
// Configure of the original may be called from many at once.
class DeviceConfigurator {
 public:
  virtual ~DeviceConfigurator() = default;
  // Moves to the next candidate; only while HasNext.
  virtual void Advance() = 0;
  // An independent configurator at the first candidate.
  virtual std::shared_ptr<DeviceConfigurator> Clone() const = 0;
  // Gives device the current candidate's settings and marks it configured.
  virtual void Configure(Device& device) const = 0;
  virtual bool HasNext() const = 0;
};

}  // namespace zendor::config
