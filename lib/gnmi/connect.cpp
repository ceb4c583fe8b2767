#include "lib/gnmi/connect.h"

#include <memory>
#include <mutex>

#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>

#include "lib/gnmi/key_pair.h"
#include "lib/kit/file/read.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/io.h"

namespace gnmilib {

namespace {

errors::Result<std::string> ReadPem(const std::string& path) {
  auto contents = zendor::kit::file::ReadWholeFile(path);
  if (!contents) return tl::unexpected(errors::Errorf("failed to read {}: {}", path, contents.error()));
  return contents;
}

// One state-change wait parked on the watcher's completion queue.
struct StateWait {
  runtime::Channel<bool> changed{1};
  std::shared_ptr<grpc::Channel> channel;
};

// How long a drain waits on the queue before it hands its thread back.
constexpr int kDrainSliceMillis = 50;

// The connectivity waits of the process share one completion queue, which a
// job on the blocking pool drains while any wait is parked: one thread for all
// of them, and none while none is. The job drains in slices and between two
// queues itself again, so that other blocking jobs take turns and a stopping
// runtime waits at most one slice for it. Never destroyed: waits may still be
// parked when the process ends.
class StateWatcher {
 public:
  static StateWatcher& Get() {
    static StateWatcher* watcher = new StateWatcher();
    return *watcher;
  }

  // Parks wait until channel leaves state or deadline passes; false, parking
  // nothing, when pool's queue is full. One queue for the process: every
  // caller is handed the same pool.
  bool Watch(runtime::BlockingPool& pool, grpc::Channel& channel, grpc_connectivity_state state,
             std::chrono::system_clock::time_point deadline, std::shared_ptr<StateWait> wait) {
    std::lock_guard lock(mu_);
    if (!draining_) {
      pool_ = &pool;
      if (!QueueDrain()) return false;
      draining_ = true;
    }
    ++parked_;
    channel.NotifyOnStateChange(state, deadline, &queue_,
                                new std::shared_ptr<StateWait>(std::move(wait)));
    return true;
  }

 private:
  StateWatcher() = default;

  bool QueueDrain() {
    return pool_->Submit([this] { Drain(); });
  }

  void Drain() {
    for (;;) {
      DrainSlice();
      std::lock_guard lock(mu_);
      if (parked_ == 0) {
        draining_ = false;
        return;
      }
      // With the pool's queue full the next slice runs on this thread.
      if (QueueDrain()) return;
    }
  }

  void DrainSlice() {
    const gpr_timespec until = gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                                            gpr_time_from_millis(kDrainSliceMillis, GPR_TIMESPAN));
    void* tag = nullptr;
    bool ok = false;
    while (queue_.AsyncNext(&tag, &ok, until) == grpc::CompletionQueue::GOT_EVENT) {
      using Parked = std::shared_ptr<StateWait>;
      std::unique_ptr<Parked> wait;
      {
        // Watch parked the tag under mu_: taking it here orders the tag's making before its
        // use, which the queue does too but out of ThreadSanitizer's sight.
        std::lock_guard lock(mu_);
        wait.reset(static_cast<Parked*>(tag));
        --parked_;
      }
      (*wait)->changed.TrySend(ok);
    }
  }

  grpc::CompletionQueue queue_;
  std::mutex mu_;  // guards what follows
  std::size_t parked_ = 0;
  bool draining_ = false;  // a drain job is queued or running
  runtime::BlockingPool* pool_ = nullptr;  // of the drain job
};

}  // namespace

errors::Result<std::shared_ptr<grpc::ChannelCredentials>> Credentials(const TargetConfig& config) {
  if (config.Insecure) return grpc::InsecureChannelCredentials();
  std::string cert, key;
  if (!config.TLSCert.empty() && !config.TLSKey.empty()) {
    auto cert_pem = ReadPem(config.TLSCert);
    if (!cert_pem) return tl::unexpected(cert_pem.error());
    auto key_pem = ReadPem(config.TLSKey);
    if (!key_pem) return tl::unexpected(key_pem.error());
    cert = std::move(*cert_pem);
    key = std::move(*key_pem);
    if (errors::Error err = CheckKeyPair(config, cert, key)) return tl::unexpected(err);
  }
  if (!config.SkipVerify) {
    grpc::SslCredentialsOptions options;
    options.pem_cert_chain = cert;
    options.pem_private_key = key;
    return grpc::SslCredentials(options);
  }
  grpc::experimental::TlsChannelCredentialsOptions options;
  options.set_verify_server_certs(false);
  options.set_check_call_host(false);
  options.set_certificate_verifier(std::make_shared<grpc::experimental::NoOpCertificateVerifier>());
  if (!cert.empty()) {
    options.set_certificate_provider(
        std::make_shared<grpc::experimental::StaticDataCertificateProvider>(
            std::vector<grpc::experimental::IdentityKeyCertPair>{{key, cert}}));
    options.watch_identity_key_cert_pairs();
  }
  return grpc::experimental::TlsCredentials(options);
}

runtime::Task<errors::Error> WaitReady(runtime::BlockingPool& watchers, runtime::Context ctx,
                                       std::shared_ptr<grpc::Channel> channel,
                                       std::chrono::system_clock::time_point deadline) {
  for (;;) {
    grpc_connectivity_state state = channel->GetState(true);
    if (state == GRPC_CHANNEL_READY) co_return errors::Error();
    if (std::chrono::system_clock::now() >= deadline) {
      co_return errors::Errorf("context deadline exceeded (last state {})", StateName(state));
    }
    auto wait = std::make_shared<StateWait>();
    wait->channel = channel;
    if (!StateWatcher::Get().Watch(watchers, *channel, state, deadline, wait)) {
      co_return runtime::ErrBlockingQueueFull;
    }
    auto received = wait->changed.Receive(ctx);
    std::optional<bool> changed = co_await std::move(received);
    if (!changed) co_return ctx.Err();
  }
}

std::string StateName(grpc_connectivity_state state) {
  switch (state) {
    case GRPC_CHANNEL_IDLE: return "IDLE";
    case GRPC_CHANNEL_CONNECTING: return "CONNECTING";
    case GRPC_CHANNEL_READY: return "READY";
    case GRPC_CHANNEL_TRANSIENT_FAILURE: return "TRANSIENT_FAILURE";
    case GRPC_CHANNEL_SHUTDOWN: return "SHUTDOWN";
  }
  return "UNKNOWN";
}

}  // namespace gnmilib
