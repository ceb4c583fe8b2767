/*
 * Sends single HTTP requests to the backend REST API through libcurl, on the threads of a blocking
 * pool. Client::Do refuses credentials bound for a URL that is neither HTTPS nor loopback.
 * Otherwise it hands copies of the transport, time-outs, proxy and request to RunBlocking, where
 * Perform checks the header text, lets the transport configure a curl handle, sets the method,
 * body, headers and time-outs, and runs the transfer. The outcome is a Response; a Response with
 * ReadError when a status arrived but the transfer failed; or an error when no status came.
 * ParseUrl and IsLoopbackHost, built on curl's URL parser and inet_pton, back MayCarryCredentials
 * and IsValidURL.
 */
#include "legacymetadata/backend/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <mutex>

#include <fmt/format.h>

#include "capability/hostmap/http_transport.h"
#include "lib/kit/headertext/header_text.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task.h"

namespace zendor::legacymetadata::backend {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

const errors::Error ErrInsecureCredentials =
    errors::New("API credentials go only over HTTPS or to loopback");

namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

struct UrlParts {
  std::string scheme;
  std::string host;
};

// Gives nullopt when curl rejects the URL or yields no scheme or host. Both curl strings are freed
// on every path, including when one of the gets failed.
std::optional<UrlParts> ParseUrl(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  std::optional<UrlParts> parts;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    // The curl strings are copied into std::string here, before they are freed below.
    parts = UrlParts{scheme, host};
  }
  curl_free(scheme);
  curl_free(host);
  return parts;
}

bool IsLoopbackHost(std::string host) {
  if (host == "localhost") return true;
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// curl write callback. Returning the full byte count tells curl all data was taken; any other
// count would make curl abort the transfer.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

errors::Result<Response> Perform(const capability::hostmap::HTTPTransport& transport,
                                 const Timeouts& timeouts, const std::string& proxy,
                                 const runtime::Context& parent, const Request& request) {
  static std::once_flag curl_ready;
  // curl_global_init must run once before the first handle is made. call_once makes concurrent
  // first calls from several pool threads wait until it is done.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // A line break would end the head early or add a header of its own.
  for (const auto& [name, value] : request.Headers) {
    if (!kit::headertext::FitsHttpHeader(value)) {
      return tl::unexpected(errors::Errorf(
          "header {} holds a control character, which a request header cannot carry", name));
    }
  }
  // The credentials become headers too, so they get the same check. The error message leaves out
  // both values.
  if (request.Auth && !(kit::headertext::FitsHttpHeader(request.Auth->Email) &&
                        kit::headertext::FitsHttpHeader(request.Auth->Token.Value()))) {
    return tl::unexpected(errors::New(
        "the backend email or token holds a control character, which a request header cannot "
        "carry"));
  }
  CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return tl::unexpected(errors::New("curl: cannot make a handle"));
  // The dial through the reliable dialer runs outside curl's own time-outs.
  auto [ctx, cancel] = runtime::WithTimeout(parent, runtime::RealClock(), timeouts.Total);
  // The result is kept so that Aborted can explain a failed transfer further down.
  auto dial = transport.Configure(curl.get(), request.Url, ctx);
  if (!dial) {
    cancel();
    return tl::unexpected(dial.error());
  }
  if (!proxy.empty()) curl_easy_setopt(curl.get(), CURLOPT_PROXY, proxy.c_str());

  HeaderList headers(nullptr, curl_slist_free_all);
  auto add_header = [&headers](std::string_view name, std::string_view value) {
    // "Name;" sends an empty value; "Name:" would drop the header.
    const std::string line =
        value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value);
    // curl_slist_append returns the new list head. Releasing the list and then resetting with that
    // head keeps ownership in the unique_ptr alone.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  for (const auto& [name, value] : request.Headers) add_header(name, value);
  if (request.Auth) {
    add_header("X-QV-Auth-Email", request.Auth->Email);
    add_header("X-QV-Auth-API-Token", request.Auth->Token.Value());
  }
  // A header name with an empty value removes curl's own Expect: 100-continue header, so a request
  // body is not held back waiting for a 100 answer.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  Response response;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* easy = curl.get();
  curl_easy_setopt(easy, CURLOPT_URL, request.Url.c_str());
  // Only a GET without a body uses CURLOPT_HTTPGET. Any other method, or a GET with a body, sends
  // the body with an explicit size; the pointer stays valid because request outlives
  // curl_easy_perform.
  if (request.Method == "GET" && request.Body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.Body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.Body.size()));
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.Connect.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.Total.count()));
  // Keeps curl from using signals for its time-outs, which multithreaded use requires.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response.Body);
  const CURLcode code = curl_easy_perform(easy);
  // Status stays 0 when no status line arrived.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.Status);
  cancel();
  if (code == CURLE_OK) return response;

  // The parent context's own error wins, so a cancelled caller sees Canceled. After that comes the
  // transport's explanation, then curl's detailed text, then its generic text.
  errors::Error err = parent.Err();
  if (!err) err = capability::hostmap::HTTPTransport::Aborted(**dial, code);
  if (!err) err = errors::New(error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
  // A status without a full transfer, such as a 200 whose body was cut off, is returned as a
  // Response with ReadError set.
  if (response.Status == 0) return tl::unexpected(err);
  response.ReadError = err;
  return response;
}

}  // namespace

bool MayCarryCredentials(std::string_view url) {
  auto parts = ParseUrl(url);
  return parts && (parts->scheme == "https" || IsLoopbackHost(parts->host));
}

bool IsValidURL(std::string_view url) { return ParseUrl(url).has_value(); }

// The transport is built once per Client and held in a shared_ptr, so the lambda in Do keeps it
// alive even if the Client is moved or destroyed while a call is running.
Client::Client(runtime::BlockingPool& calls, Timeouts timeouts, std::string proxy)
    : calls_(&calls),
      transport_(std::make_shared<const capability::hostmap::HTTPTransport>(
          capability::hostmap::NewTarvixHTTPTransport())),
      timeouts_(timeouts),
      proxy_(std::move(proxy)) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

runtime::Task<errors::Result<Response>> Client::Do(runtime::Context ctx, Request request) const {
  // Checked before any thread is used. The error wraps only the URL, never the token.
  if (request.Auth && !MayCarryCredentials(request.Url)) {
    co_return tl::unexpected(errors::Wrap(ErrInsecureCredentials, request.Url));
  }
  // Every value the lambda needs is captured by copy or move, so Perform never touches this
  // Client.
  auto call = runtime::RunBlocking(*calls_, ctx,
                                   [transport = transport_, timeouts = timeouts_, proxy = proxy_,
                                    ctx, request = std::move(request)] {
                                     return Perform(*transport, timeouts, proxy, ctx, request);
                                   });
  co_return co_await std::move(call);
}

}  // namespace zendor::legacymetadata::backend
