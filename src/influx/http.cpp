/*
 * Sends HTTP requests through libcurl and collects each answer's status, headers and body. Headers
 * keeps fields under a canonical name; CurlTransport turns them into curl's header list on the way
 * out and fills a Headers from curl's header callback on the way back. RoundTrip takes a handle
 * from a mutex-guarded idle pool, or makes one, runs Perform outside the lock, and returns the
 * handle whatever the outcome. Perform turns curl failures into a typed TransportFailure, and
 * InterceptingTransport lets an Interceptor rewrite each request before another transport sends
 * it.
 */
#include "influx/http.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

#include "lib/kit/headertext/header_text.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"

namespace zendor::influx {

// Case is folded so that names match whatever their spelling, e.g. "X-QV-Auth-Email" becomes
// "X-Qv-Auth-Email".
std::string CanonicalHeaderKey(std::string_view name) {
  std::string key(name);
  bool upper = true;
  for (char& c : key) {
    const auto byte = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(byte) : std::tolower(byte));
    upper = c == '-';
  }
  return key;
}

// A linear search keeps the first-set order; a repeated name overwrites the value in place rather
// than adding a second field.
void Headers::Set(std::string_view name, std::string value) {
  std::string key = CanonicalHeaderKey(name);
  for (auto& item : items_) {
    if (item.first == key) {
      item.second = std::move(value);
      return;
    }
  }
  items_.emplace_back(std::move(key), std::move(value));
}

// Returns a copy, and an absent name reads the same as a name set to an empty value.
std::string Headers::Get(std::string_view name) const {
  const std::string key = CanonicalHeaderKey(name);
  for (const auto& item : items_) {
    if (item.first == key) return item.second;
  }
  return "";
}

namespace {

struct BodySink {
  std::string* body;
  std::size_t limit;
  bool full = false;
};

// Keeps up to the limit; reaching it ends the transfer, so a huge answer is
// neither stored nor read.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  // Example: limit 10, 6 bytes kept, a chunk of 8 arrives: room is 4, so 4 bytes are kept, full is
  // set and 0 is returned. curl then stops with CURLE_WRITE_ERROR, which Perform accepts when full
  // is set.
  const std::size_t room = sink->limit - sink->body->size();
  if (size * count <= room) {
    sink->body->append(data, size * count);
    return size * count;
  }
  sink->body->append(data, room);
  sink->full = true;
  return 0;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Lines without a colon, such as the status line and the blank line ending the head, are skipped.
// A repeated header keeps its last value.
std::size_t AppendHeader(char* data, std::size_t size, std::size_t count, void* user) {
  std::string_view line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    static_cast<Headers*>(user)->Set(Trim(line.substr(0, colon)),
                                     std::string(Trim(line.substr(colon + 1))));
  }
  return size * count;
}

class CurlTransport : public Transport {
 public:
  CurlTransport(std::chrono::milliseconds timeout, capability::hostmap::HTTPTransport http)
      : timeout_(timeout), http_(std::move(http)) {
    // Runs before any handle is made by this transport.
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }
  ~CurlTransport() override {
    for (CURL* handle : idle_) curl_easy_cleanup(handle);
  }

  kit::errors::Result<Response> RoundTrip(const kit::runtime::Context& ctx,
                                          Request request) override {
    // A line break would end the head early or add a header of its own.
    for (const auto& [name, value] : request.Header.Items()) {
      if (!kit::headertext::FitsHttpHeader(value)) {
        return tl::unexpected(kit::errors::Errorf(
            "post failed: header {} holds a control character, which a request header cannot "
            "carry",
            name));
      }
    }
    // Handles are kept between requests to keep their connections open; one
    // for each request sent beside others.
    CURL* curl = nullptr;
    {
      // The lock covers only the pool, so requests sent side by side each run on their own handle
      // in parallel.
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        curl = idle_.back();
        idle_.pop_back();
      }
    }
    if (curl == nullptr) curl = curl_easy_init();
    if (curl == nullptr) return tl::unexpected(kit::errors::New("curl: cannot make a handle"));
    // The handle goes back to the pool on failure too, so its connection can be reused.
    auto response = Perform(curl, ctx, std::move(request));
    std::lock_guard lock(mu_);
    idle_.push_back(curl);
    return response;
  }

 private:
  kit::errors::Result<Response> Perform(CURL* curl, const kit::runtime::Context& ctx,
                                        Request request) {
    // Clears every option the previous request set, while curl keeps the handle's open connections
    // for reuse.
    curl_easy_reset(curl);
    // The dial happens inside curl's transfer, where curl's own time-out does
    // not reach it.
    auto [dial_ctx, cancel_dial] = kit::runtime::WithTimeout(ctx, kit::runtime::RealClock(), timeout_);
    // dial is kept past the transfer: it is handed to Aborted afterwards, and cancel_dial runs on
    // every path out.
    auto dial = http_.Configure(curl, request.Url, dial_ctx);
    if (!dial) {
      cancel_dial();
      return tl::unexpected(kit::errors::Wrap(dial.error(), "post failed"));
    }

    curl_slist* header_list = nullptr;
    for (const auto& [name, value] : request.Header.Items()) {
      // "Name;" sends a header with an empty value; "Name:" would remove it.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      header_list = curl_slist_append(header_list, line.c_str());
    }
    // An empty "Expect:" stops curl from adding "Expect: 100-continue" to large POST bodies and
    // waiting for the server's go-ahead.
    header_list = curl_slist_append(header_list, "Expect:");

    Response response;
    BodySink sink{&response.Body, request.MaxResponseBody};
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.Url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
    // curl does not copy these fields, so request.Body must stay alive until curl_easy_perform
    // returns; the by-value request does.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.Body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.Body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
    // Bounds the whole transfer, head and body included.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    // Stops curl from using signals, which would disturb the other threads of the process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The buffer starts zeroed, so an empty first byte later means curl left no detail.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.Header);
    // errno is cleared before the transfer and read straight after it, before another call can
    // change it.
    errno = 0;
    const CURLcode code = curl_easy_perform(curl);
    const int failed = errno;
    cancel_dial();
    curl_slist_free_all(header_list);
    // When Aborted reports an abort, its message serves as both Cause and Detail.
    if (auto aborted = capability::hostmap::HTTPTransport::Aborted(**dial, code)) {
      const std::string cause = aborted.Message();
      return tl::unexpected(kit::errors::Typed(TransportFailure{cause, cause}));
    }
    // A write error because the body limit was reached is no failure: the truncated body is kept
    // and the status read.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.full)) {
      // The message names no URL, which may carry credentials. curl calls a
      // socket it could not open "Couldn't connect to server".
      const bool no_descriptor =
          code == CURLE_COULDNT_CONNECT && (failed == EMFILE || failed == ENFILE);
      const std::string cause = no_descriptor
                                    ? std::string("cannot open a socket: ") + std::strerror(failed)
                                    : curl_easy_strerror(code);
      // Cause stays curl's generic text, alike across attempts; Detail takes curl's buffer when it
      // was filled.
      return tl::unexpected(kit::errors::Typed(
          TransportFailure{cause, error_text[0] != '\0' && !no_descriptor ? error_text : cause}));
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.Status);
    return response;
  }

  const std::chrono::milliseconds timeout_;
  const capability::hostmap::HTTPTransport http_;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

// The request arrives by value, so edits made by the Interceptor stay off the caller's copy.
class InterceptingTransport : public Transport {
 public:
  InterceptingTransport(std::shared_ptr<Transport> base, std::shared_ptr<const Interceptor> edit)
      : base_(std::move(base)), edit_(std::move(edit)) {}

  kit::errors::Result<Response> RoundTrip(const kit::runtime::Context& ctx,
                                          Request request) override {
    edit_->Intercept(request);
    return base_->RoundTrip(ctx, std::move(request));
  }

 private:
  std::shared_ptr<Transport> base_;
  std::shared_ptr<const Interceptor> edit_;
};

}  // namespace

// Each call makes its own transport with its own idle pool.
std::shared_ptr<Transport> NewCurlTransport(std::chrono::milliseconds timeout,
                                            capability::hostmap::HTTPTransport http) {
  return std::make_shared<CurlTransport>(timeout, std::move(http));
}

std::shared_ptr<Transport> Wrap(std::shared_ptr<Transport> base,
                                std::shared_ptr<const Interceptor> edit) {
  return std::make_shared<InterceptingTransport>(std::move(base), std::move(edit));
}

}  // namespace zendor::influx
