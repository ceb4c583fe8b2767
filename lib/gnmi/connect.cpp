#include "lib/gnmi/connect.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>

#include "lib/kit/runtime/channel.h"

namespace gnmilib {

namespace {

errors::Result<std::string> ReadPem(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  if (!in) return tl::unexpected(errors::Errorf("failed to read {}", path));
  return std::move(contents).str();
}

// One state-change wait parked on the watcher's completion queue.
struct StateWait {
  runtime::Channel<bool> changed{1};
  std::shared_ptr<grpc::Channel> channel;
};

// One thread for every connectivity wait of the process. Never destroyed:
// waits may still be pending when the process ends.
class StateWatcher {
 public:
  static StateWatcher& Get() {
    static StateWatcher* watcher = new StateWatcher();
    return *watcher;
  }

  grpc::CompletionQueue* Queue() { return &queue_; }

 private:
  StateWatcher() {
    std::thread([this] {
      void* tag = nullptr;
      bool ok = false;
      while (queue_.Next(&tag, &ok)) {
        auto* wait = static_cast<std::shared_ptr<StateWait>*>(tag);
        (*wait)->changed.TrySend(ok);
        delete wait;
      }
    }).detach();
  }

  grpc::CompletionQueue queue_;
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

runtime::Task<errors::Error> WaitReady(runtime::Context ctx, std::shared_ptr<grpc::Channel> channel,
                                       std::chrono::system_clock::time_point deadline) {
  for (;;) {
    grpc_connectivity_state state = channel->GetState(true);
    if (state == GRPC_CHANNEL_READY) co_return errors::Error();
    if (std::chrono::system_clock::now() >= deadline) {
      co_return errors::Errorf("context deadline exceeded (last state {})", StateName(state));
    }
    auto wait = std::make_shared<StateWait>();
    wait->channel = channel;
    channel->NotifyOnStateChange(state, deadline, StateWatcher::Get().Queue(),
                                 new std::shared_ptr<StateWait>(wait));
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
