#pragma once

#include <memory>
#include <vector>

#include "config/device.h"
#include "config/device_configurator.h"

namespace zendor::disco {

// A discovery request's credential sets: each a whole SNMP block, in order.
class CredentialSets : public config::DeviceConfigurator {
 public:
  explicit CredentialSets(std::vector<config::Snmp> sets) : sets_(std::move(sets)) {}

  void Advance() override { ++current_; }
  std::shared_ptr<config::DeviceConfigurator> Clone() const override {
    return std::make_shared<CredentialSets>(sets_);
  }
  void Configure(config::Device& device) const override {
    device.Config.Snmp = sets_[current_];
    device.Configured = true;
  }
  bool HasNext() const override { return current_ + 1 < sets_.size(); }

 private:
  std::vector<config::Snmp> sets_;
  std::size_t current_ = 0;
};

// The built-in SNMP block with this community, also naming the set.
inline config::Snmp CommunitySet(const std::string& community) {
  config::Snmp snmp = config::DefaultSnmpSettings();
  snmp.Community = kit::secret::Secret(community);
  snmp.CredentialName = community;
  return snmp;
}

}  // namespace zendor::disco
