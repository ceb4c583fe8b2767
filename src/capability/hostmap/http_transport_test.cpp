/*
 * Tests that drive HTTPTransport and ReliableDialer against loopback servers. LoopbackServer runs
 * an accept loop on its own thread, answers every plain or TLS request with "ok", and records the
 * request lines and TLS server names it saw. Get configures a fresh easy handle through a
 * transport, performs one GET with curl's proxy turned off, and returns the code, the body, the
 * transport's abort reason and the time taken. DialerFor builds a ReliableDialer over a
 * ReliableHostMap parsed from a host list. Several tests set process environment variables and
 * clear them again, so each case starts from the variables it sets itself.
 */
#include "capability/hostmap/http_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capability/hostmap/dialer.h"
#include "capability/hostmap/reliable_host_map.h"
#include "lib/kit/env/env.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/testing/loopback_listener.h"
#include "lib/kit/testing/test_certificates.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::capability::hostmap {
namespace {

namespace fs = std::filesystem;

// A loopback HTTP(S) server answering "ok" to every request, delay after
// reading it; it keeps the server name that TLS clients sent.
class LoopbackServer {
 public:
  // With tls null the server speaks plain HTTP and records request lines; delay is slept only in
  // the TLS branch, after the request has been read.
  explicit LoopbackServer(SSL_CTX* tls = nullptr,
                          std::chrono::seconds delay = std::chrono::seconds(0))
      : tls_(tls), delay_(delay) {
    // A client that refuses the certificate hangs up while we still write.
    ::signal(SIGPIPE, SIG_IGN);
    if (tls_ != nullptr) {
      // The name is taken from the client's hello, before the client can
      // refuse the certificate and end the handshake.
      SSL_CTX_set_tlsext_servername_callback(tls_, &LoopbackServer::OnServerName);
      SSL_CTX_set_tlsext_servername_arg(tls_, this);
    }
    // The listener has to exist before the thread starts, because Serve reads listener_ without a
    // lock.
    listener_ = kit::testing::ListenOnLoopback(&port_);
    EXPECT_GE(listener_, 0);
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting down the listening socket makes the blocked accept fail, so Serve returns and join
  // can finish; the descriptor is closed only after the thread is gone.
  ~LoopbackServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  int Port() const { return port_; }
  // The first line of every plain-text request so far.
  std::vector<std::string> RequestLines() {
    // Serve appends from its own thread, so callers get a copy taken under the lock.
    std::lock_guard lock(mutex_);
    return request_lines_;
  }
  std::string ServerName() {
    std::lock_guard lock(mutex_);
    return server_name_;
  }

 private:
  // Returns OK whether or not a name was sent, so a client without SNI still completes the
  // handshake and leaves the previous name in place.
  static int OnServerName(SSL* ssl, int*, void* arg) {
    auto* self = static_cast<LoopbackServer*>(arg);
    if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
      std::lock_guard lock(self->mutex_);
      self->server_name_ = name;
    }
    return SSL_TLSEXT_ERR_OK;
  }

  void Serve() {
    while (true) {
      // A negative result, including the one caused by the destructor's shutdown, ends the loop.
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      char buffer[4096];
      if (tls_ == nullptr) {
        // Only the first read is examined; the request line runs up to the first CRLF, and without
        // a CRLF the whole chunk is kept.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
          std::string_view head(buffer, static_cast<std::size_t>(n));
          std::lock_guard lock(mutex_);
          request_lines_.emplace_back(head.substr(0, head.find("\r\n")));
        }
        (void)!::write(fd, answer.data(), answer.size());
      } else {
        SSL* ssl = SSL_new(tls_);
        SSL_set_fd(ssl, fd);
        // When the client rejects the certificate, SSL_accept fails and nothing is read or
        // written; the SSL object is still freed.
        if (SSL_accept(ssl) == 1) {
          SSL_read(ssl, buffer, sizeof buffer);
          // The sleep comes after the handshake and the request, so the transport's handshake
          // limit should not cut this answer short.
          std::this_thread::sleep_for(delay_);
          SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
          SSL_shutdown(ssl);
        }
        SSL_free(ssl);
      }
      ::close(fd);
    }
  }

  SSL_CTX* tls_;
  std::chrono::seconds delay_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string server_name_;
  std::vector<std::string> request_lines_;
};

struct Outcome {
  CURLcode code;
  std::string body;
  std::string aborted;  // the transport's reason, when it aborted
  std::chrono::steady_clock::duration took;
};

// Configure runs first, and CURLOPT_NOPROXY "*" is set afterwards, overriding the no-proxy list
// that Configure read from the environment, so loopback servers are always reached directly.
Outcome Get(const HTTPTransport& transport, const std::string& url) {
  CURL* curl = curl_easy_init();
  // A Background context never ends, so any abort here comes from the handshake limit.
  auto request = transport.Configure(curl, url, kit::runtime::Background());
  EXPECT_TRUE(request.has_value());
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // The unary plus turns the captureless lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                   +[](char* data, size_t size, size_t count, void* out) {
                     static_cast<std::string*>(out)->append(data, size * count);
                     return size * count;
                   });
  const auto start = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(curl);
  const auto took = std::chrono::steady_clock::now() - start;
  // Aborted reads only the Request's flags and context, never the easy handle, so it can run after
  // cleanup; the shared_ptr keeps the Request alive until return.
  curl_easy_cleanup(curl);
  std::string aborted;
  // The error is empty unless code is CURLE_ABORTED_BY_CALLBACK.
  if (auto err = HTTPTransport::Aborted(**request, code)) aborted = err.Message();
  return {code, body, aborted, took};
}

// hosts uses the ParseHostMap form "name: address; name: address"; the map does its lookups on the
// process's blocking pool.
std::shared_ptr<const ReliableDialer> DialerFor(std::string_view hosts) {
  ReliableHostmapConfig config;
  config.Delay = std::chrono::milliseconds(50);
  config.InitialRefreshTimeout = std::chrono::seconds(2);
  auto map = std::make_shared<ReliableHostMap>(
      kit::runtime::Runtime::Process().Blocking(), kit::runtime::Background(),
      kit::runtime::RealClock(), logger::Logger(), config, ParseHostMap(hosts));
  return std::make_shared<const ReliableDialer>(
      map, SystemDialer{.Lookups = kit::runtime::Runtime::Process().Blocking()});
}

TEST(HTTPTransport, UnresolvableNameIsReachedThroughTheMap) {
  LoopbackServer server;
  const std::string url = "http://made-up.invalid:" + std::to_string(server.Port()) + "/";

  Outcome mapped = Get(HTTPTransport(DialerFor("made-up.invalid: 127.0.0.1")), url);
  EXPECT_EQ(mapped.code, CURLE_OK) << curl_easy_strerror(mapped.code);
  EXPECT_EQ(mapped.body, "ok");

  // A transport without a dialer returns from Configure before the mapping steps, so curl's own
  // lookup fails.
  EXPECT_EQ(Get(HTTPTransport(), url).code, CURLE_COULDNT_RESOLVE_HOST);
}

// Only http and https go out: a URL of another scheme fails before any
// connection, where curl would have logged in to the host.
TEST(HTTPTransport, OtherSchemesAreRefusedWithoutAConnection) {
  int port = 0;
  const int listener = kit::testing::ListenOnLoopback(&port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::fcntl(listener, F_SETFL, O_NONBLOCK), 0);  // accept tells at once whether one came
  for (const std::string scheme : {"ftp", "smtp", "dict"}) {
    const std::string url = scheme + "://127.0.0.1:" + std::to_string(port) + "/";
    CURL* curl = curl_easy_init();
    HTTPTransport transport;
    ASSERT_TRUE(transport.Configure(curl, url, kit::runtime::Background()).has_value());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // The listener never answers: without the refusal curl waits for a greeting.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 1000L);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // The refusal comes from the CURLOPT_PROTOCOLS_STR that Configure sets.
    EXPECT_EQ(code, CURLE_UNSUPPORTED_PROTOCOL) << scheme << ": " << curl_easy_strerror(code);
    // Because the listener is non-blocking, this returns at once; a connection would be queued
    // only if curl had dialled.
    const int connection = ::accept(listener, nullptr, nullptr);
    EXPECT_LT(connection, 0) << scheme << " connected";
    if (connection >= 0) ::close(connection);
  }
  ::close(listener);
}

// The proxy comes from the standard variables in either case, by the URL's
// scheme, unless NO_PROXY names the host.
TEST(HTTPTransport, ProxyFromEitherCaseOfTheVariables) {
  struct Case {
    std::vector<std::pair<const char*, std::string>> env;
    std::string url;
    std::string proxied;  // request line the proxy sees; empty: not proxied
  };
  LoopbackServer proxy;
  const std::string at = "http://127.0.0.1:" + std::to_string(proxy.Port());
  // HTTP_PROXY applies in both cases; HTTPS_PROXY applies to an https URL but not to an http one;
  // NO_PROXY in either case bypasses the proxy.
  const Case cases[] = {
      {{{"HTTP_PROXY", at}}, "http://proxied.invalid/a", "GET http://proxied.invalid/a HTTP/1.1"},
      {{{"http_proxy", at}}, "http://proxied.invalid/b", "GET http://proxied.invalid/b HTTP/1.1"},
      {{{"HTTPS_PROXY", at}}, "https://proxied.invalid/", "CONNECT proxied.invalid:443 HTTP/1.1"},
      {{{"HTTPS_PROXY", at}}, "http://proxied.invalid/", ""},
      {{{"HTTP_PROXY", at}, {"NO_PROXY", "proxied.invalid"}}, "http://proxied.invalid/", ""},
      {{{"HTTP_PROXY", at}, {"no_proxy", "proxied.invalid"}}, "http://proxied.invalid/", ""},
  };
  // All eight names are cleared before every case and again at the end, so no case sees the
  // previous case's values or the process's own.
  const char* const names[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                               "NO_PROXY",   "no_proxy",   "ALL_PROXY",   "all_proxy"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.env.front().first);
    for (const char* name : names) ASSERT_FALSE(kit::env::Unset(name));
    for (const auto& [name, value] : c.env) ASSERT_FALSE(kit::env::Set(name, value));
    // A proxied case must add exactly one line to the count taken here.
    const auto seen = proxy.RequestLines().size();
    CURL* curl = curl_easy_init();
    HTTPTransport transport;
    auto request = transport.Configure(curl, c.url, kit::runtime::Background());
    ASSERT_TRUE(request.has_value());
    curl_easy_setopt(curl, CURLOPT_URL, c.url.c_str());
    // Get is not used here because its CURLOPT_NOPROXY "*" would disable the proxy under test.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char*, size_t size, size_t count, void*) { return size * count; });
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    const auto lines = proxy.RequestLines();
    if (c.proxied.empty()) {
      // Without a proxy curl resolves proxied.invalid itself, which fails, and the proxy sees no
      // request.
      EXPECT_EQ(code, CURLE_COULDNT_RESOLVE_HOST) << curl_easy_strerror(code);
      EXPECT_EQ(lines.size(), seen);
    } else {
      ASSERT_EQ(lines.size(), seen + 1) << curl_easy_strerror(code);
      EXPECT_EQ(lines.back(), c.proxied);
    }
  }
  for (const char* name : names) ASSERT_FALSE(kit::env::Unset(name));
}

// The first dial goes through the map to the loopback server. The second targets port 1 on
// loopback, where nothing is expected to listen, so the dial fails and returns an error.
TEST(ReliableDialer, DialsMappedAddressOrGivesTheLastError) {
  LoopbackServer server;
  const std::string port = std::to_string(server.Port());
  auto dialer = DialerFor("made-up.invalid: 127.0.0.1");
  auto conn = kit::runtime::Await(
      dialer->DialContext(kit::runtime::Background(), "tcp", "made-up.invalid:" + port));
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  EXPECT_GE(conn->Fd(), 0);

  auto refused = kit::runtime::Await(DialerFor("made-up.invalid: 127.0.0.1")
                                           ->DialContext(kit::runtime::Background(), "tcp",
                                                         "made-up.invalid:1"));
  EXPECT_FALSE(refused.has_value());
}

// On a clock that never moves: a system dial that fails at once starts the
// map dial without waiting for the head start, and a system dial that
// connects is taken without the map's (unreachable) address being dialled.
TEST(ReliableDialer, RaceOnTheMapsClock) {
  LoopbackServer server;
  const std::string port = std::to_string(server.Port());
  // The clock is never advanced, so any dial that waits on it for a head start would hang until
  // the 30 s check below.
  kit::runtime::ManualClock clock;
  auto [ctx, stop] = kit::runtime::WithCancel(kit::runtime::Background());
  auto map = std::make_shared<ReliableHostMap>(
      kit::runtime::Runtime::Process().Blocking(), ctx, clock, logger::Logger(),
      ReliableHostmapConfig{}, ParseHostMap("made-up.invalid: 127.0.0.1; localhost: 192.0.2.1"),
      [](const std::string& host) -> kit::errors::Result<std::vector<std::string>> {
        return tl::unexpected(kit::errors::Errorf("no such host {}", host));
      });
  ReliableDialer dialer(map, SystemDialer{.Lookups = kit::runtime::Runtime::Process().Blocking()});
  // The dial runs as a future and is waited for on real time; a dial that waited on the frozen
  // clock fails the readiness check instead of hanging the test.
  auto Dial = [&](const std::string& address) {
    auto dial = kit::runtime::SpawnFuture(
        dialer.DialContext(kit::runtime::Background(), "tcp4", address));
    EXPECT_EQ(dial.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the dial of " << address << " waited for the clock";
    return kit::runtime::Ready(dial, "the dial");
  };

  // The system lookup of made-up.invalid fails at once, so success here means the map dial started
  // without waiting for the head start.
  auto mapped = Dial("made-up.invalid:" + port);
  ASSERT_TRUE(mapped.has_value()) << mapped.error().Message();

  // tcp4 keeps the dial on IPv4, so the peer address fits in a sockaddr_in.
  auto system = Dial("localhost:" + port);
  ASSERT_TRUE(system.has_value()) << system.error().Message();
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  ASSERT_EQ(getpeername(system->Fd(), reinterpret_cast<sockaddr*>(&peer), &size), 0);
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
  // Cancelling the map's context ends its refresh tasks before the map is destroyed.
  stop();
}

// Each test writes a certificate for backend.test into a per-process temporary directory. Pointing
// TARVIX_AGENT_SHARED_CONFIG_PATH at that directory makes transports created afterwards trust it,
// and TearDown unsets the variable again.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hostmap-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ASSERT_TRUE(kit::testing::WriteTestCertificates(dir_, "backend.test", "DNS:backend.test"));
    tls_ = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_use_certificate_file(tls_, (dir_ / "server.crt").c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(tls_, (dir_ / "server.key").c_str(), SSL_FILETYPE_PEM), 1);
  }
  void TearDown() override {
    ASSERT_FALSE(kit::env::Unset("TARVIX_AGENT_SHARED_CONFIG_PATH"));
    SSL_CTX_free(tls_);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  SSL_CTX* tls_ = nullptr;
};

TEST_F(TlsTest, MappedAddressStillVerifiesTheRealHostName) {
  LoopbackServer server(tls_);
  const std::string port = std::to_string(server.Port());
  auto dialer = DialerFor("backend.test: 127.0.0.1; other.test: 127.0.0.1");

  // This transport is built before the variable is set. Trust is taken at construction, so it uses
  // the system roots and rejects the test certificate.
  HTTPTransport untrusting(dialer);
  EXPECT_EQ(Get(untrusting, "https://backend.test:" + port + "/").code,
            CURLE_PEER_FAILED_VERIFICATION);

  ASSERT_FALSE(kit::env::Set("TARVIX_AGENT_SHARED_CONFIG_PATH", dir_.string()));
  HTTPTransport trusting(dialer);
  Outcome right = Get(trusting, "https://backend.test:" + port + "/");
  EXPECT_EQ(right.code, CURLE_OK) << curl_easy_strerror(right.code);
  EXPECT_EQ(right.body, "ok");
  EXPECT_EQ(server.ServerName(), "backend.test");

  // other.test maps to the same server, but the certificate names only backend.test. Verification
  // fails, yet the server still recorded the SNI from the client hello.
  EXPECT_EQ(Get(trusting, "https://other.test:" + port + "/").code,
            CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(server.ServerName(), "other.test");
}

// The connect limit (60 s) covers curl's TCP connect and TLS handshake
// together; the handshake has its own limit (10 s unless set), counted from
// the TCP connect, and an answer that is slow after the handshake is not cut
// by it.
TEST_F(TlsTest, AHandshakeThatNeverEndsFailsAtItsOwnLimit) {
  using namespace std::chrono_literals;
  auto limited = [](HTTPTransport transport) {
    transport.SetHandshakeLimit(2s);
    return transport;
  };
  // The kernel completes the TCP connect into the backlog, but nobody accepts, so the client hello
  // never gets an answer and the handshake hangs.
  int silent_port = 0;
  const int silent = kit::testing::ListenOnLoopback(&silent_port);  // never accepts
  ASSERT_GE(silent, 0);
  ASSERT_FALSE(kit::env::Set("TARVIX_AGENT_SHARED_CONFIG_PATH", dir_.string()));
  // The slow server answers after 4 s, longer than the 2 s limit, but only after the handshake. It
  // runs alongside the hung cases.
  LoopbackServer slow(tls_, 4s);
  auto slow_answer = std::async(std::launch::async, [&] {
    return Get(limited(HTTPTransport(DialerFor("backend.test: 127.0.0.1"))),
               "https://backend.test:" + std::to_string(slow.Port()) + "/");
  });

  struct Case {
    std::string name;
    HTTPTransport transport;
    std::string url;
  };
  Case cases[] = {
      {"ordinary dial", limited(HTTPTransport()),
       "https://127.0.0.1:" + std::to_string(silent_port) + "/"},
      {"mapped dial", limited(HTTPTransport(DialerFor("backend.test: 127.0.0.1"))),
       "https://backend.test:" + std::to_string(silent_port) + "/"},
  };
  std::vector<std::future<Outcome>> outcomes;
  for (const Case& c : cases) {
    // c is captured by reference; this is safe because every future is waited on while cases is
    // still in scope.
    outcomes.push_back(std::async(std::launch::async, [&c] { return Get(c.transport, c.url); }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Outcome hung = outcomes[i].get();
    EXPECT_EQ(hung.code, CURLE_ABORTED_BY_CALLBACK) << curl_easy_strerror(hung.code);
    EXPECT_EQ(hung.aborted, "TLS handshake timed out after 2s");
    // The limit counts from the TCP connect, and curl calls the progress check about once a
    // second, so the abort should come between 2 and 6 s.
    EXPECT_GE(hung.took, 2s);
    EXPECT_LE(hung.took, 6s);
  }
  ::close(silent);

  // The slow transfer succeeds: its pretransfer time is set once TLS is done, so the handshake
  // check stops applying to it.
  ASSERT_EQ(slow_answer.wait_for(60s), std::future_status::ready);
  const Outcome answered = slow_answer.get();
  EXPECT_EQ(answered.code, CURLE_OK) << curl_easy_strerror(answered.code);
  EXPECT_EQ(answered.body, "ok");
}

}  // namespace
}  // namespace zendor::capability::hostmap
