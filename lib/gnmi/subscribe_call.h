#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <grpcpp/grpcpp.h>

#include "gnmi/gnmi.grpc.pb.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace gnmilib {

namespace errors = zendor::kit::errors;
namespace runtime = zendor::kit::runtime;

// One Subscribe stream on gRPC's callback API. The request is written once;
// responses are read one at a time, so a slow reader holds the target back.
// The reactor keeps itself alive until gRPC reports the end of the call.
// Needs the process runtime to be running.
class SubscribeCall : public grpc::ClientBidiReactor<::gnmi::SubscribeRequest, ::gnmi::SubscribeResponse>,
                      public std::enable_shared_from_this<SubscribeCall> {
 public:
  // Opens the stream and sends request; metadata pairs go with the call,
  // which gRPC ends at deadline when one is given.
  static std::shared_ptr<SubscribeCall> Start(
      ::gnmi::gNMI::Stub& stub, const ::gnmi::SubscribeRequest& request,
      const std::vector<std::pair<std::string, std::string>>& metadata,
      std::optional<std::chrono::system_clock::time_point> deadline);

  // The next response; nullopt once the stream ended or ctx ended (then the
  // call is abandoned).
  runtime::Task<std::optional<std::shared_ptr<::gnmi::SubscribeResponse>>> Next(runtime::Context ctx);

  // After Next gave nullopt, or after Abandon: how the call ended.
  runtime::Task<errors::Error> Finish();

  // Cancels the call; pending and later reads end.
  void Abandon();

  void OnReadDone(bool ok) override;
  void OnDone(const grpc::Status& status) override;

 private:
  enum class Event { kRead, kReadFailed, kDone };

  grpc::ClientContext context_;
  ::gnmi::SubscribeRequest request_;
  ::gnmi::SubscribeResponse response_;
  grpc::Status status_;
  runtime::Channel<Event> events_{2};
  std::shared_ptr<SubscribeCall> self_;

  std::mutex mu_;  // guards the three flags and status_ until OnDone
  bool reading_ = false;
  bool abandoned_ = false;
  bool hold_ = false;
};

// "rpc error: code = <name> desc = <message>"; none for OK.
errors::Error StatusError(const grpc::Status& status);

}  // namespace gnmilib
