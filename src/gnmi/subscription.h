#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "config/source.h"
#include "lib/kit/errors/error.h"

namespace gnmi {
class Path;
class SubscribeRequest;
}  // namespace gnmi

namespace zendor::gnmi {

// How a subscription samples.
struct SubscriptionOptions {
  std::string Path;
  std::string Mode;
  std::chrono::nanoseconds HeartbeatInterval{0};
  std::chrono::nanoseconds SampleInterval{0};
  bool SuppressRedundant = false;
};

// The STREAM subscription of one gNMI source.
struct Subscription {
  // The source's name; it identifies the subscription.
  std::string Name;
  std::string Path;
  // "SAMPLE" or "ON_CHANGE".
  std::string Mode;
  config::Extra Extra;

  // Fails for SAMPLE mode without a sample interval.
  kit::errors::Result<SubscriptionOptions> Options() const;
  // Whether the target sends a value at every sample, changed or not; in the
  // other modes it sends only changes.
  bool SendsEverySample() const;
};

// The subscription of a gNMI source: its name, path, mode and extras.
Subscription NewSubscription(const config::Source& source);

// A STREAM request with PROTO encoding and one subscription; fails for a path
// that does not parse or a mode that is no gNMI subscription mode.
kit::errors::Result<std::shared_ptr<const ::gnmi::SubscribeRequest>> NewStreamRequest(
    const SubscriptionOptions& options);

// A ONCE request for one path in the named encoding (any letter case).
kit::errors::Result<std::shared_ptr<const ::gnmi::SubscribeRequest>> NewOnceRequest(
    std::string_view path, std::string_view encoding);

// The key of a path: elements joined by "/" without a leading "/", keyed
// elements as name[k=v,...] with sorted keys, unnamed unkeyed elements left
// out; origin and target are not written. Empty for a null path.
std::string PathToString(const ::gnmi::Path* path);

}  // namespace zendor::gnmi
