/*
 * Serves a test gNMI target over gRPC. It checks optional username and password metadata, answers
 * Capabilities with a fixed version and PROTO encoding, and answers Subscribe from the simulated
 * paths. Each Subscribe call builds its own SimulatedStreamingTelemetrySource, so calls share only
 * the recordings, held by reference, and the atomic settings that the TestTargetServer setters
 * write from the test thread. The server listens on loopback, and a second Stop, such as the one
 * the destructor makes, returns at once.
 */
#include "gnmi/testing/target_server.h"

#include <atomic>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "gnmi/gnmi.grpc.pb.h"
#include "gnmi/subscription.h"
#include "lib/kit/runtime/io.h"

namespace zendor::gnmi {

namespace runtime = kit::runtime;
using namespace std::chrono_literals;

class TestTargetServer::Service : public ::gnmi::gNMI::Service {
 public:
  Service(const SimulatedPaths& data, const Options& options) : data_(data), options_(options) {}

  std::atomic<bool> silent{false};                            // see SetSilent
  // Read by Delay on call threads while DelayAnswers writes it from the test thread; delayed
  // counts the calls inside Delay for CallsDelayed.
  std::atomic<std::chrono::milliseconds> delay{std::chrono::milliseconds(0)};  // see DelayAnswers
  std::atomic<std::size_t> delayed{0};

  grpc::Status Capabilities(grpc::ServerContext* context, const ::gnmi::CapabilityRequest*,
                            ::gnmi::CapabilityResponse* response) override {
    // Authorization comes before the delay, so a rejected call answers at once.
    if (auto status = Authorize(*context); !status.ok()) return status;
    Delay(*context);
    response->set_gnmi_version("test 0.7.0");
    response->add_supported_encodings(::gnmi::PROTO);
    return grpc::Status::OK;
  }

  grpc::Status Subscribe(
      grpc::ServerContext* context,
      grpc::ServerReaderWriter<::gnmi::SubscribeResponse, ::gnmi::SubscribeRequest>* stream) override {
    if (auto status = Authorize(*context); !status.ok()) return status;
    auto request = std::make_shared<::gnmi::SubscribeRequest>();
    // A client that closes without sending a request ends the call with OK.
    if (!stream->Read(request.get())) return grpc::Status::OK;
    // Every subscribed path needs recordings; the first missing key fails the whole call with
    // NOT_FOUND before anything is sent.
    for (const auto& subscription : request->subscribe().subscription()) {
      std::string key = PathToString(&subscription.path());
      if (!data_.contains(key)) return {grpc::StatusCode::NOT_FOUND, "no recordings for " + key};
    }
    // A fresh source per call, with no options, a new logger and the real clock.
    SimulatedStreamingTelemetrySource source({}, data_, logger::Logger(), runtime::RealClock());
    // ONCE sends the recorded responses, then a sync_response to mark the end; only this branch
    // waits out the delay.
    if (request->subscribe().mode() == ::gnmi::SubscriptionList::ONCE) {
      Delay(*context);
      auto responses = runtime::RunSync(source.SubscribeOnce(runtime::Background(), request));
      for (const auto& response : *responses) stream->Write(*response);
      ::gnmi::SubscribeResponse sync;
      sync.set_sync_response(true);
      stream->Write(sync);
      return grpc::Status::OK;
    }
    // ctx outlives the loop and is cancelled after it, which ends the source's subscription before
    // Close.
    auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
    runtime::RunSync(source.Subscribe(ctx, request, "test-server"));
    auto queue = source.ReadSubscriptions().first;
    while (!context->IsCancelled()) {
      // Receive waits at most 50ms, so the loop checks IsCancelled at least that often even when
      // the recordings are quiet.
      auto [wait_ctx, stop] = runtime::WithTimeout(ctx, runtime::RealClock(), 50ms);
      auto item = runtime::RunSync(queue.Receive(wait_ctx));
      stop();
      // While silent, items are still taken off the queue and dropped, so they are not sent later;
      // a failed Write means the client left and ends the loop.
      if (item && !silent && !stream->Write(*item->Response)) break;
    }
    cancel();
    runtime::RunSync(source.Close());
    return grpc::Status::OK;
  }

 private:
  // The synchronous server gives each call a thread of its own: waiting here
  // holds only this call.
  void Delay(grpc::ServerContext& context) {
    // A zero or negative delay returns at once without counting the call.
    if (delay.load() <= 0ms) return;
    const auto until = std::chrono::steady_clock::now() + delay.load();
    ++delayed;
    // Sleeping in 10ms steps lets a cancelled caller end the wait within about 10ms instead of the
    // full delay.
    while (std::chrono::steady_clock::now() < until && !context.IsCancelled()) {
      std::this_thread::sleep_for(10ms);
    }
    --delayed;
  }

  grpc::Status Authorize(const grpc::ServerContext& context) const {
    // An empty configured username turns the check off.
    if (options_.username.empty()) return grpc::Status::OK;
    // Missing metadata reads as an empty string; gRPC metadata values are string_refs, so they are
    // copied out.
    auto value = [&](const std::string& key) {
      auto it = context.client_metadata().find(key);
      return it == context.client_metadata().end() ? std::string()
                                                   : std::string(it->second.data(), it->second.size());
    };
    if (value("username") != options_.username || value("password") != options_.password) {
      return {grpc::StatusCode::UNAUTHENTICATED, "Authentication failed"};
    }
    return grpc::Status::OK;
  }

  // Held by reference: the SimulatedPaths given to the constructor must outlive the server.
  const SimulatedPaths& data_;
  Options options_;
};

TestTargetServer::TestTargetServer(const SimulatedPaths& data, Options options)
    : service_(std::make_unique<Service>(data, options)) {
  grpc::ServerBuilder builder;
  auto credentials = options.credentials ? options.credentials : grpc::InsecureServerCredentials();
  // With port 0, gRPC picks a free port and writes it into port_ when the server starts.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(options.port), credentials, &port_);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
}

TestTargetServer::~TestTargetServer() { Stop(); }

void TestTargetServer::SetSilent(bool silent) { service_->silent = silent; }

void TestTargetServer::DelayAnswers(std::chrono::milliseconds delay) { service_->delay = delay; }

std::size_t TestTargetServer::CallsDelayed() const { return service_->delayed; }

void TestTargetServer::Stop() {
  if (server_ == nullptr) return;
  // Open calls get 100ms before they are cancelled; Wait then blocks until every handler returns,
  // which the STREAM loop does within one 50ms poll.
  server_->Shutdown(std::chrono::system_clock::now() + 100ms);
  server_->Wait();
  // Once server_ is reset, later Stop calls, including the destructor's, return at once.
  server_.reset();
}

}  // namespace zendor::gnmi
