#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace gnmi {
class CapabilityResponse;
class SubscribeRequest;
class SubscribeResponse;
}  // namespace gnmi

// The gNMI client layer: one target reached over gRPC, its capabilities and
// its STREAM and ONCE subscriptions.
namespace gnmilib {

namespace errors = zendor::kit::errors;
namespace runtime = zendor::kit::runtime;

inline constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::seconds(10);

// The settings of one target.
struct TargetConfig {
  // Empty: the first of the addresses.
  std::string Name;
  // "host:port", or several joined by commas.
  std::string Address;
  // Sent as the "username" and "password" metadata of every call when not
  // empty; printable ASCII only.
  std::string Username;
  std::string Password;
  // Bounds each dial, each Capabilities call and each SubscribeOnce; zero
  // means kDefaultTimeout.
  std::chrono::nanoseconds Timeout{0};
  // Plain HTTP/2 without TLS.
  bool Insecure = false;
  // PEM files of a client certificate and its key, used when both are set.
  std::string TLSCert;
  std::string TLSKey;
  // TLS without checking the target's certificate.
  bool SkipVerify = false;
  // The wait before a failed subscription subscribes again; zero means 10 seconds.
  std::chrono::nanoseconds RetryTimer{0};
};

using Response = std::shared_ptr<const ::gnmi::SubscribeResponse>;

// What a subscription received, tagged with its name.
struct SubscribeResponse {
  std::string SubscriptionName;
  gnmilib::Response Response;
};

// A failure of a subscription, or a notice that starts "retrying in ".
struct TargetError {
  std::string SubscriptionName;
  errors::Error Err;
};

// Capacity of the response and error queues.
constexpr std::size_t kQueueCapacity = 100;

// One gNMI target. Safe for concurrent use.
class Target {
 public:
  // Fails without an address, and with a username or password that gRPC
  // metadata cannot carry (see FitsGrpcMetadata). The dials' state changes
  // are collected on watchers' threads (see WaitReady); the clock runs the
  // retry timer. Both must outlive the target.
  static errors::Result<std::unique_ptr<Target>> New(
      TargetConfig config, runtime::BlockingPool& watchers,
      const runtime::Clock& clock = runtime::RealClock());
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  const TargetConfig& Config() const;

  // Dials every address at once, each bounded by the timeout; the first
  // connection made replaces the current one. When all fail the error names
  // each address with its failure.
  runtime::Task<errors::Error> CreateClient(runtime::Context ctx);

  // The gRPC connectivity state of the current connection ("IDLE",
  // "CONNECTING", "READY", "TRANSIENT_FAILURE"), "SHUTDOWN" after Close, or
  // empty before the first connection.
  std::string ConnState() const;

  // Fails with DeadlineExceeded when no answer comes within the timeout.
  runtime::Task<errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>> Capabilities(
      runtime::Context ctx);

  // Keeps a STREAM subscription alive until ctx ends or a newer Subscribe of
  // the same name starts: every response goes to Responses(); after a failure
  // the error and a "retrying in <retry timer>" notice go to Errors() and it
  // subscribes again once the retry timer has passed.
  runtime::Task<void> Subscribe(runtime::Context ctx,
                                std::shared_ptr<const ::gnmi::SubscribeRequest> request,
                                std::string name);

  // Sends a ONCE request and collects the update responses until the target's
  // sync response or the end of the stream; fails with DeadlineExceeded when
  // that takes longer than the timeout.
  runtime::Task<errors::Result<std::vector<Response>>> SubscribeOnce(
      runtime::Context ctx, std::shared_ptr<const ::gnmi::SubscribeRequest> request);

  // Ends the streams open now (their subscriptions retry later) and drops the
  // connection.
  void Close();

  // The same two queues on every call.
  runtime::Channel<SubscribeResponse> Responses() const;
  runtime::Channel<TargetError> Errors() const;

  struct Impl;

 private:
  explicit Target(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace gnmilib
