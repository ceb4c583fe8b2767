#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "capability/certificate_pool.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"

namespace zendor::capability::hostmap {

class ReliableDialer;

// How long a connection may stand connected before its request goes out:
// the TLS handshake (and a proxy's tunnel).
inline constexpr std::chrono::seconds kTLSHandshakeLimit{10};

// The connection settings of every HTTPS client of the backend, applied to a
// libcurl easy handle: proxies from HTTP_PROXY, HTTPS_PROXY and NO_PROXY
// (either case, see proxy.h),
// connect timeout 60 s, TLS handshake 10 s, TCP keep-alive 30 s, at most 100
// cached connections,
// idle connections dropped after 90 s, 1 s wait for "100 Continue", HTTP/2 on
// TLS, trust from the shared CA pool taken at creation (system roots when
// there is none).
class HTTPTransport {
 public:
  // Dial state and limits of one request; keep it alive until the transfer
  // has ended.
  class Request;

  // dialer null: the ordinary dial.
  explicit HTTPTransport(std::shared_ptr<const ReliableDialer> dialer = nullptr);
  ~HTTPTransport();
  HTTPTransport(HTTPTransport&&) noexcept;
  HTTPTransport& operator=(HTTPTransport&&) noexcept;

  // Sets the options on easy (a CURL*) for a request to url, over http or https
  // only (another scheme fails as CURLE_UNSUPPORTED_PROTOCOL). With a dialer and
  // a url host in its map, the connection comes from the dialer, while TLS
  // still checks the url's host name (SNI and certificate). The transfer is
  // aborted (CURLE_ABORTED_BY_CALLBACK) when ctx ends or the TLS handshake
  // passes its limit; the caller sets no progress function of its own.
  kit::errors::Result<std::shared_ptr<Request>> Configure(void* easy, std::string_view url,
                                                          const kit::runtime::Context& ctx) const;

  // A transfer that moves no byte for limit fails as "Operation too slow";
  // no such limit by default.
  void SetStallLimit(std::chrono::seconds limit) { stall_limit_ = limit; }
  // How long a connection may stand connected before its request goes out;
  // kTLSHandshakeLimit by default.
  void SetHandshakeLimit(std::chrono::seconds limit) { handshake_limit_ = limit; }

  // Why request's transfer ended with code (a CURLcode): when the transport
  // aborted it (CURLE_ABORTED_BY_CALLBACK), its context's end or "TLS
  // handshake timed out after 10s" (the limit set); otherwise no error.
  static kit::errors::Error Aborted(const Request& request, int code);

 private:
  std::shared_ptr<const ReliableDialer> dialer_;
  std::optional<CertificatePool> trust_;
  std::chrono::seconds stall_limit_{0};
  std::chrono::seconds handshake_limit_ = kTLSHandshakeLimit;
};

// A transport with the ordinary dial.
HTTPTransport NewOptimalHTTPTransport();
// A transport dialling through the process's reliable dialer.
HTTPTransport NewTarvixHTTPTransport();

}  // namespace zendor::capability::hostmap
