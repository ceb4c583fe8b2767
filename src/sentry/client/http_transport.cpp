#include "sentry/client/http_transport.h"

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "lib/kit/env/env.h"
#include "lib/kit/runtime/io.h"
#include "logger/process.h"

namespace zendor::sentry::client {
namespace {

constexpr std::size_t kMaxWaiting = 30;
constexpr long kTimeoutSeconds = 30;
// curl's connect limit covers the TCP connect and the TLS handshake: both
// are held to the handshake limit of the backend's clients.
constexpr long kConnectSeconds = 10;

// The first of the variables that is set and not empty.
std::string FirstSet(std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    auto value = kit::env::Get(name);
    if (value && !value->empty()) return *value;
  }
  return {};
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

class HTTPTransport : public Transport, public std::enable_shared_from_this<HTTPTransport> {
 public:
  HTTPTransport(bool debug, std::string trusted_pem)
      : debug_(debug), trusted_pem_(std::move(trusted_pem)) {}

  void Send(Request request) override {
    {
      std::lock_guard lock(mutex_);
      if (waiting_.size() >= kMaxWaiting) {
        Note("sentry: send queue full, event dropped");
        return;
      }
      waiting_.push_back(std::move(request));
      if (draining_) return;
      draining_ = true;
    }
    kit::runtime::Runtime& runtime = kit::runtime::Runtime::Process();
    kit::errors::Error started = runtime.Start();
    // The drain holds the transport, so it never outlives what it posts from.
    if (started || !runtime.SubmitBlocking([self = shared_from_this()] { self->Drain(); })) {
      std::lock_guard lock(mutex_);
      draining_ = false;
      waiting_.clear();
      if (started) {
        Note("sentry: no runtime, events dropped", "error", started.Message());
      } else {
        Note("sentry: blocking queue full, events dropped");
      }
      changed_.notify_all();
    }
  }

  bool Flush(std::chrono::nanoseconds timeout) override {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return !draining_; });
  }

 private:
  // Posts the waiting requests one by one on a blocking thread, until none is left.
  void Drain() {
    std::unique_lock lock(mutex_);
    while (!waiting_.empty()) {
      Request request = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      Post(request);
      lock.lock();
    }
    draining_ = false;
    changed_.notify_all();
  }

  void Post(const Request& request) const {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
      Note("sentry: cannot make a curl handle");
      return;
    }
    const std::string auth = "X-Sentry-Auth: " + request.Auth.Value();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-sentry-envelope");
    headers = curl_slist_append(headers, auth.c_str());
    const bool https = request.URL.starts_with("https:");
    // An empty proxy text keeps curl from reading the environment itself.
    const std::string proxy = https ? FirstSet({"HTTPS_PROXY", "https_proxy"})
                                    : FirstSet({"HTTP_PROXY", "http_proxy"});
    const std::string no_proxy = FirstSet({"NO_PROXY", "no_proxy"});

    curl_easy_setopt(curl, CURLOPT_URL, request.URL.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.Body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    if (!trusted_pem_.empty()) {
      curl_blob blob{const_cast<char*>(trusted_pem_.data()), trusted_pem_.size(), CURL_BLOB_COPY};
      curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) {
      Note("sentry: sending the event failed", "error", curl_easy_strerror(result));
    } else if (status < 200 || status > 299) {
      Note("sentry: the service refused the event", "status", status);
    }
  }

  template <class... KV>
  void Note(std::string_view message, const KV&... kv) const {
    if (debug_) logger::Secondary().Info(message, kv...);
  }

  const bool debug_;
  const std::string trusted_pem_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Request> waiting_;
  bool draining_ = false;  // a drain is queued or running
};

}  // namespace

std::shared_ptr<Transport> NewHTTPTransport(bool debug, std::string trusted_pem) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_shared<HTTPTransport>(debug, std::move(trusted_pem));
}

}  // namespace zendor::sentry::client
