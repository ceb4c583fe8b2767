#include "sentry/client/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "lib/kit/env/env.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "logger/process.h"

namespace zendor::sentry::client {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMaxWaiting = 30;
constexpr milliseconds kPostTimeout = std::chrono::seconds(30);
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

// Ends a post in flight once the close's time is up: curl asks at least once a second.
int PastGiveUp(void* give_up, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto at = static_cast<const std::atomic<SteadyClock::time_point>*>(give_up)->load();
  return SteadyClock::now() >= at ? 1 : 0;
}

class HTTPTransport : public Transport, public std::enable_shared_from_this<HTTPTransport> {
 public:
  HTTPTransport(kit::runtime::BlockingPool& pool, bool debug, std::string trusted_pem)
      : debug_(debug), trusted_pem_(std::move(trusted_pem)), pool_(pool) {}

  void Send(Request request) override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        Note("sentry: closed, event dropped");
        return;
      }
      if (waiting_.size() >= kMaxWaiting) {
        Note("sentry: send queue full, event dropped");
        return;
      }
      waiting_.push_back(std::move(request));
      if (draining_) return;
      draining_ = true;
    }
    // The drain holds the transport, so it never outlives what it posts from.
    if (!pool_.Submit([self = shared_from_this()] { self->Drain(); })) {
      std::lock_guard lock(mutex_);
      draining_ = false;
      waiting_.clear();
      Note("sentry: blocking queue full, events dropped");
      changed_.notify_all();
    }
  }

  bool Flush(std::chrono::nanoseconds timeout) override {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return !draining_; });
  }

  std::size_t Close(std::chrono::nanoseconds timeout) override {
    const SteadyClock::time_point give_up =
        SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(timeout);
    give_up_.store(give_up);
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, give_up, [this] { return !draining_; });
    closed_ = true;
    const std::size_t dropped = waiting_.size() + (posting_ ? 1 : 0);
    waiting_.clear();
    return dropped;
  }

 private:
  // Posts the waiting requests one by one on the transport's thread, until
  // none is left or the close's time is up.
  void Drain() {
    std::unique_lock lock(mutex_);
    while (!waiting_.empty() && !closed_ && SteadyClock::now() < give_up_.load()) {
      Request request = std::move(waiting_.front());
      waiting_.pop_front();
      posting_ = true;
      lock.unlock();
      Post(request);
      lock.lock();
      posting_ = false;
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
    // Never past a close's time, which a post begun before the close learns
    // from the progress callback.
    const auto left = std::chrono::duration_cast<milliseconds>(give_up_.load() - SteadyClock::now());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::clamp(left, milliseconds(1), kPostTimeout).count()));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, PastGiveUp);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &give_up_);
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
  // When a close gives up on what is still unsent.
  std::atomic<SteadyClock::time_point> give_up_{SteadyClock::time_point::max()};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Request> waiting_;
  bool draining_ = false;  // a drain is queued or running
  bool posting_ = false;
  bool closed_ = false;
  kit::runtime::BlockingPool& pool_;
};

}  // namespace

std::shared_ptr<Transport> NewHTTPTransport(kit::runtime::BlockingPool& pool, bool debug,
                                            std::string trusted_pem) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_shared<HTTPTransport>(pool, debug, std::move(trusted_pem));
}

}  // namespace zendor::sentry::client
