#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/address_prefix.h"
#include "config/device_configurator.h"
#include "config/main/main_config.h"
#include "config/settings.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "tarvix/dravin/proxy/v202312/zendor.pb.h"

// A discovery the host agent asked for, made ready to scan.
namespace zendor::socket {

// The group of every requested discovery's devices.
inline constexpr char kDiscoveryGroup[] = "nogroup";

struct InternalDiscoveryRequest {
  tarvix::dravin::proxy::v202312::StartDiscoveryRequest req;
  // Ends with the process, not with the call: the discovery outlives the
  // call that asked for it, never the process that runs it.
  kit::runtime::Context ctx;
  kit::runtime::CancelFunc cancel;
  std::chrono::system_clock::time_point start;
  std::vector<config::AddressPrefix> ranges;
  std::int64_t address_count = 0;
  config::Cluster cluster;
  // One per credential set, in the order they are tried.
  std::vector<config::Snmp> snmp_settings;
  int workers = 0;
};

// The most addresses one discovery may scan: a /8, or a /104 of IPv6. A
// wider range would take days and its progress count would not fit.
inline constexpr std::int64_t kMaxDiscoveryAddresses = std::int64_t{1} << 24;

// Checks and converts the request; its context is a child of parent. Errors:
// "no address ranges specified", "request ID not set", an address or prefix
// that does not parse, more than kMaxDiscoveryAddresses to scan, "no
// credential sets specified", and each credential set's errors. Every error
// is a refusal of the request as given.
kit::errors::Result<InternalDiscoveryRequest> BuildInternalDiscoRequest(
    const tarvix::dravin::proxy::v202312::StartDiscoveryRequest& req,
    std::chrono::system_clock::time_point now,
    kit::runtime::Context parent = kit::runtime::Background());

// Texts as prefixes: a bare address is its single-address prefix, a prefix
// with host bits set is masked to its network.
kit::errors::Result<std::vector<config::AddressPrefix>> PrefixStringsToPrefixes(
    const std::vector<std::string>& texts);
// Drops every prefix that an earlier equal or a shorter overlapping prefix
// covers; order kept.
std::vector<config::AddressPrefix> DeduplicatePrefixes(
    const std::vector<config::AddressPrefix>& prefixes);
// Addresses of the ranges that no exclusion covers.
std::int64_t AddressCount(const std::vector<config::AddressPrefix>& ranges,
                          const std::vector<config::AddressPrefix>& exclusions);

// The credential sets of the request, one SNMP block each.
kit::errors::Result<std::vector<config::Snmp>> BuildSNMPSettings(
    const tarvix::dravin::proxy::v202312::StartDiscoveryRequest& req);

// Log texts that hold no credential: communities, user names, context names
// and passwords are elided.
std::string DescribeRequest(const tarvix::dravin::proxy::v202312::StartDiscoveryRequest& req);
std::string DescribeOptions(const tarvix::dravin::proxy::v202312::SNMPDiscoveryOptionsV2& opts);
std::string KeepYourSecrets(const tarvix::dravin::proxy::v202312::SNMPOptions& options);

// The request's credential sets, tried in turn for every address.
class Configurator : public config::DeviceConfigurator {
 public:
  explicit Configurator(std::vector<config::Settings> configs) : configs_(std::move(configs)) {}

  void Advance() override;
  std::shared_ptr<config::DeviceConfigurator> Clone() const override;
  void Configure(config::Device& device) const override;
  bool HasNext() const override { return current_ + 1 < configs_.size(); }

 private:
  std::vector<config::Settings> configs_;
  std::size_t current_ = 0;
};

}  // namespace zendor::socket
