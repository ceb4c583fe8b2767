#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capability/hostmap/http_transport.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"

namespace zendor::influx {

// "content-type" -> "Content-Type": the first letter and every letter after a
// "-" upper case, the others lower case.
std::string CanonicalHeaderKey(std::string_view name);

// Header fields in the order they were first set; names in canonical form.
class Headers {
 public:
  // Replaces every earlier value of the name.
  void Set(std::string_view name, std::string value);
  // The value of the name, or "" when it is not set.
  std::string Get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct Request {
  std::string Method = "POST";
  std::string Url;
  Headers Header;
  std::string Body;
  // The transport reads at most this much of the answer's body and then ends
  // the transfer.
  std::size_t MaxResponseBody = std::numeric_limits<std::size_t>::max();
};

struct Response {
  long Status = 0;
  Headers Header;
  std::string Body;  // at most the request's MaxResponseBody bytes
};

// Rewrites outgoing requests (URL and headers). Safe for concurrent use.
class Interceptor {
 public:
  virtual ~Interceptor() = default;
  virtual void Intercept(Request& request) const = 0;
};

// A request that got no HTTP answer. Cause names the kind of failure alike
// for every attempt that failed so ("Couldn't connect to server"); Detail is
// this attempt's account of it.
struct TransportFailure {
  std::string Cause;
  std::string Detail;
  std::string Message() const { return "post failed: " + Detail; }
};

// Sends one request and waits for its answer; blocking. A transport failure
// (no answer) is an error; any HTTP status is a response. When ctx ends, the
// request, its dial included, is given up within about a second.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual kit::errors::Result<Response> RoundTrip(const kit::runtime::Context& ctx,
                                                  Request request) = 0;
};

// libcurl with the connection settings, trust and dial of http (the ordinary
// dial and the shared CA pool unless given); each request, its dial
// included, is bounded by timeout. Requests sent side by side each take a
// connection of their own.
std::shared_ptr<Transport> NewCurlTransport(
    std::chrono::milliseconds timeout,
    capability::hostmap::HTTPTransport http = capability::hostmap::NewOptimalHTTPTransport());

// A transport that passes every request through edit before base sends it.
std::shared_ptr<Transport> Wrap(std::shared_ptr<Transport> base,
                                std::shared_ptr<const Interceptor> edit);

}  // namespace zendor::influx
