#include "capability/hostmap/http_transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "capability/hostmap/dialer.h"
#include "capability/hostmap/global.h"
#include "capability/hostmap/host_map.h"
#include "capability/hostmap/proxy.h"
#include "capability/hostmap/reliable_host_map.h"
#include "lib/kit/netaddr/host_port.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/io.h"

namespace zendor::capability::hostmap {

namespace errors = kit::errors;

class HTTPTransport::Request {
 public:
  Request(void* easy, kit::runtime::Context ctx, std::chrono::seconds handshake_limit)
      : easy_(easy), ctx_(std::move(ctx)), handshake_limit_(handshake_limit) {}
  ~Request() {
    if (resolve_ != nullptr) curl_slist_free_all(resolve_);
  }

  void MapTo(std::shared_ptr<const ReliableDialer> dialer, std::string target,
             std::string placeholder) {
    dialer_ = std::move(dialer);
    target_ = std::move(target);
    placeholder_ = std::move(placeholder);
  }

  curl_slist*& Resolve() { return resolve_; }
  bool HandshakeTimedOut() const { return handshake_timed_out_; }
  std::chrono::seconds HandshakeLimit() const { return handshake_limit_; }
  const kit::runtime::Context& Ctx() const { return ctx_; }

  // curl's connection to the placeholder address is ours to make; any other
  // (a proxy's) is an ordinary socket.
  static curl_socket_t OpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* request = static_cast<Request*>(self);
    if (request->IsPlaceholder(address)) {
      // curl waits for its socket on this (blocking) thread; the dial itself
      // runs on the runtime.
      auto dial = kit::runtime::SpawnFuture(
          request->dialer_->DialContext(request->ctx_, "tcp", request->target_));
      auto conn = dial.get();
      if (!conn) return CURL_SOCKET_BAD;
      request->dialled_ = conn->Fd();
      return conn->Release();
    }
    return ::socket(address->family, address->socktype, address->protocol);
  }

  static int SocketOptions(void* self, curl_socket_t fd, curlsocktype) {
    auto* request = static_cast<Request*>(self);
    return fd == request->dialled_ ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
  }

  // curl asks at least once a second, even while nothing moves: the transfer
  // ends with ctx, or once its connection has stood connected for the
  // handshake limit without the request going out.
  static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* request = static_cast<Request*>(self);
    if (request->ctx_.Err()) return 1;
    return request->HandshakeOverdue() ? 1 : 0;
  }

 private:
  bool IsPlaceholder(const curl_sockaddr* address) const {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr, text,
                sizeof text);
    } else if (address->family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr, text,
                sizeof text);
    }
    return placeholder_ == text;
  }

  // libcurl's connect limit covers the TCP connect and the TLS handshake
  // together; the handshake's own limit is kept here. curl names the peer
  // once TCP is connected and stamps the request's start once TLS (and a
  // proxy's tunnel) is done, on a reused connection at once.
  bool HandshakeOverdue() {
    if (handshake_timed_out_) return true;
    curl_off_t sent = 0;
    char* peer = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &sent);
    curl_easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &peer);
    if (sent > 0 || peer == nullptr || *peer == '\0') return false;
    const auto now = kit::runtime::RealClock().Now();
    if (!connected_at_) connected_at_ = now;
    handshake_timed_out_ = now - *connected_at_ >= handshake_limit_;
    return handshake_timed_out_;
  }

  void* easy_;
  kit::runtime::Context ctx_;
  const std::chrono::seconds handshake_limit_;
  std::shared_ptr<const ReliableDialer> dialer_;
  std::string target_;
  std::string placeholder_;
  curl_slist* resolve_ = nullptr;
  curl_socket_t dialled_ = CURL_SOCKET_BAD;
  std::optional<kit::runtime::Clock::TimePoint> connected_at_;
  bool handshake_timed_out_ = false;
};

namespace {

struct UrlParts {
  std::string host;
  std::string port;
};

errors::Result<UrlParts> HostAndPort(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return tl::unexpected(errors::New("invalid URL"));
  }
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    curl_free(host);
    return tl::unexpected(errors::New("URL without host"));
  }
  UrlParts parts{host, port};
  curl_free(host);
  curl_free(port);
  if (parts.host.starts_with('[')) parts.host = parts.host.substr(1, parts.host.size() - 2);
  return parts;
}

}  // namespace

HTTPTransport::HTTPTransport(std::shared_ptr<const ReliableDialer> dialer)
    : dialer_(std::move(dialer)), trust_(SetupCertificatePoolFromSharedConfig()) {}
HTTPTransport::~HTTPTransport() = default;
HTTPTransport::HTTPTransport(HTTPTransport&&) noexcept = default;
HTTPTransport& HTTPTransport::operator=(HTTPTransport&&) noexcept = default;

errors::Result<std::shared_ptr<HTTPTransport::Request>> HTTPTransport::Configure(
    void* easy, std::string_view url, const kit::runtime::Context& ctx) const {
  CURL* curl = easy;
  // A URL of another scheme curl speaks (ftp://, smtp://, ...) would hand the
  // request and its credentials to that protocol.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 100L);
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  if (stall_limit_.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_limit_.count()));
  }
  // curl alone ignores HTTP_PROXY (upper case) and reads the environment
  // without its lock: it gets the proxy, or "" for none, explicitly.
  const ProxySettings proxy = ProxyForURL(url);
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.Proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.NoProxy.c_str());
  if (trust_) {
    curl_blob blob{const_cast<char*>(trust_->Pem.data()), trust_->Pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  auto request = std::make_shared<Request>(easy, ctx, handshake_limit_);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Request::Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request.get());
  if (!dialer_ || !dialer_->Map()->Enabled()) return request;

  auto parts = HostAndPort(url);
  if (!parts) return tl::unexpected(parts.error());
  const std::string target = JoinHostOptionalPort(parts->host, parts->port);
  auto mapped = dialer_->Map()->Lookup("tcp", target);
  if (!mapped.Found || mapped.Addresses.empty()) return request;

  // curl must not ask the name service for a mapped host: it gets a mapped
  // address, and connecting to it is handed to the dialer's race.
  const std::string placeholder = kit::netaddr::SplitHostPortLenient(mapped.Addresses.front()).first;
  request->MapTo(dialer_, target, placeholder);
  const std::string entry = fmt::format("{}:{}:{}", parts->host, parts->port,
                                        placeholder.find(':') != std::string::npos
                                            ? fmt::format("[{}]", placeholder)
                                            : placeholder);
  request->Resolve() = curl_slist_append(nullptr, entry.c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, request->Resolve());
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &Request::OpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, request.get());
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &Request::SocketOptions);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, request.get());
  return request;
}

errors::Error HTTPTransport::Aborted(const Request& request, int code) {
  if (code != CURLE_ABORTED_BY_CALLBACK) return {};
  if (request.HandshakeTimedOut()) {
    return errors::Errorf("TLS handshake timed out after {}s", request.HandshakeLimit().count());
  }
  return request.Ctx().Err();
}

HTTPTransport NewOptimalHTTPTransport() { return HTTPTransport(); }

HTTPTransport NewTarvixHTTPTransport() { return HTTPTransport(GlobalReliableDialer()); }

}  // namespace zendor::capability::hostmap
