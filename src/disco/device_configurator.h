#pragma once

#include <memory>

namespace zendor::config {
class Device;
}

namespace zendor::disco {

// Gives a configuration device its settings, one candidate set after another
// (a discovery request's credential sets; the configuration's layers are one
// set). A clone is used by one task at a time; Clone and Configure of the
// original may be called from many at once.
class DeviceConfigurator {
 public:
  virtual ~DeviceConfigurator() = default;

  // Moves to the next candidate set; only while HasNext.
  virtual void Advance() = 0;
  // An independent configurator at the first candidate set.
  virtual std::shared_ptr<DeviceConfigurator> Clone() const = 0;
  // Gives device the current candidate's settings and marks it configured.
  virtual void Configure(config::Device& device) const = 0;
  virtual bool HasNext() const = 0;
};

}  // namespace zendor::disco
