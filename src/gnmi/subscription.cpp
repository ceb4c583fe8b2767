/*
 * Turns a configured gNMI source into a Subscription, checks it into SubscriptionOptions, and
 * builds SubscribeRequest messages, either STREAM requests from those options or ONCE requests
 * from a path and an encoding. Mode and encoding strings are upper-cased before being parsed as
 * gNMI enum names, and modes also have '-' turned into '_', so "on-change" is accepted.
 * PathToString renders a parsed path into the slash-joined key that the test server checks its
 * recordings against.
 */
#include "gnmi/subscription.h"

#include <algorithm>

#include "gnmi/gnmi.pb.h"
#include "gnmi/tree/name.h"
#include "lib/kit/gotext/quote.h"
#include "lib/gnmi/path.h"

namespace zendor::gnmi {

namespace errors = kit::errors;

namespace {

// Converts through unsigned char because passing a negative char to std::toupper is undefined; the
// text is taken by value and the changed copy is returned.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

Subscription NewSubscription(const config::Source& source) {
  return Subscription{source.Name, source.Path, source.Mode, source.Extra};
}

errors::Result<SubscriptionOptions> Subscription::Options() const {
  // Only the exact spelling "SAMPLE" triggers this check.
  if (Mode == "SAMPLE" && Extra.SampleInterval.count() == 0) {
    return tl::unexpected(
        errors::Errorf("can't have sample interval of zero for subscription to {}", Path));
  }
  return SubscriptionOptions{Path, Mode, Extra.HeartbeatInterval, Extra.SampleInterval,
                             Extra.SuppressRedundant};
}

bool Subscription::SendsEverySample() const {
  // Normalised the same way as NewStreamRequest, so "sample" counts as SAMPLE and "on-change"
  // becomes "ON_CHANGE".
  std::string mode = Upper(Mode);
  std::replace(mode.begin(), mode.end(), '-', '_');
  return mode == "SAMPLE" && !Extra.SuppressRedundant;
}

errors::Result<std::shared_ptr<const ::gnmi::SubscribeRequest>> NewStreamRequest(
    const SubscriptionOptions& options) {
  auto request = std::make_shared<::gnmi::SubscribeRequest>();
  ::gnmi::SubscriptionList& list = *request->mutable_subscribe();
  // STREAM requests always ask for PROTO; only ONCE requests take an encoding from the caller.
  list.set_encoding(::gnmi::PROTO);
  list.set_mode(::gnmi::SubscriptionList::STREAM);
  ::gnmi::Subscription& subscription = *list.add_subscription();
  // ParsePath returns an error only on failure; a falsy result means the subscription's path was
  // filled in.
  if (auto err = gnmilib::ParsePath(options.Path, *subscription.mutable_path())) {
    return tl::unexpected(err);
  }
  std::string mode = options.Mode;
  std::replace(mode.begin(), mode.end(), '-', '_');
  ::gnmi::SubscriptionMode parsed{};
  // For example, "on-change" becomes "ON_CHANGE" and parses, but an empty mode fails because ""
  // names no enum value; the error quotes the input as given.
  if (!::gnmi::SubscriptionMode_Parse(Upper(mode), &parsed)) {
    return tl::unexpected(
        errors::Errorf("invalid subscription mode {}", kit::gotext::Quote(options.Mode)));
  }
  subscription.set_mode(parsed);
  // Zero intervals stay unset; others go out as nanosecond counts, so 10s is sent as 10000000000.
  if (options.HeartbeatInterval.count() != 0) {
    subscription.set_heartbeat_interval(options.HeartbeatInterval.count());
  }
  if (options.SampleInterval.count() != 0) {
    subscription.set_sample_interval(options.SampleInterval.count());
  }
  if (options.SuppressRedundant) subscription.set_suppress_redundant(true);
  return request;
}

errors::Result<std::shared_ptr<const ::gnmi::SubscribeRequest>> NewOnceRequest(
    std::string_view path, std::string_view encoding) {
  auto request = std::make_shared<::gnmi::SubscribeRequest>();
  ::gnmi::SubscriptionList& list = *request->mutable_subscribe();
  ::gnmi::Encoding parsed{};
  // Case-insensitive, so "json_ietf" parses as JSON_IETF.
  if (!::gnmi::Encoding_Parse(Upper(std::string(encoding)), &parsed)) {
    return tl::unexpected(errors::Errorf("invalid encoding {}", kit::gotext::Quote(encoding)));
  }
  list.set_encoding(parsed);
  list.set_mode(::gnmi::SubscriptionList::ONCE);
  // The ONCE subscription gets only a path, with no mode or intervals.
  if (auto err = gnmilib::ParsePath(path, *list.add_subscription()->mutable_path())) {
    return tl::unexpected(err);
  }
  return request;
}

std::string PathToString(const ::gnmi::Path* path) {
  // A null path gives the same empty string as a path with no elements.
  if (path == nullptr) return "";
  std::string text;
  for (const ::gnmi::PathElem& elem : path->elem()) {
    // An element with neither a name nor keys is skipped, so it adds no extra "/".
    if (elem.name().empty() && elem.key_size() == 0) continue;
    // The keys are copied into a std::map, so Name::String writes them sorted: name=eth0 and a=1
    // give "interface[a=1,name=eth0]".
    std::string part = tree::Name{elem.name(), {elem.key().begin(), elem.key().end()}}.String();
    // The separator goes only between parts, so there is never a leading "/".
    if (!text.empty()) text += "/";
    text += part;
  }
  return text;
}

}  // namespace zendor::gnmi
