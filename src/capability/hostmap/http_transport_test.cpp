#include "capability/hostmap/http_transport.h"

#include <arpa/inet.h>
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
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "capability/hostmap/dialer.h"
#include "capability/hostmap/reliable_host_map.h"
#include "lib/kit/env/env.h"

namespace zendor::capability::hostmap {
namespace {

namespace fs = std::filesystem;

// A loopback HTTP(S) server answering "ok" to every request; it keeps the
// server name that TLS clients sent.
class LoopbackServer {
 public:
  explicit LoopbackServer(SSL_CTX* tls = nullptr) : tls_(tls) {
    // A client that refuses the certificate hangs up while we still write.
    ::signal(SIGPIPE, SIG_IGN);
    if (tls_ != nullptr) {
      // The name is taken from the client's hello, before the client can
      // refuse the certificate and end the handshake.
      SSL_CTX_set_tlsext_servername_callback(tls_, &LoopbackServer::OnServerName);
      SSL_CTX_set_tlsext_servername_arg(tls_, this);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  int Port() const { return port_; }
  std::string ServerName() {
    std::lock_guard lock(mutex_);
    return server_name_;
  }

 private:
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
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      char buffer[4096];
      if (tls_ == nullptr) {
        (void)!::read(fd, buffer, sizeof buffer);
        (void)!::write(fd, answer.data(), answer.size());
      } else {
        SSL* ssl = SSL_new(tls_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
          SSL_read(ssl, buffer, sizeof buffer);
          SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
          SSL_shutdown(ssl);
        }
        SSL_free(ssl);
      }
      ::close(fd);
    }
  }

  SSL_CTX* tls_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string server_name_;
};

struct Outcome {
  CURLcode code;
  std::string body;
};

Outcome Get(const HTTPTransport& transport, const std::string& url) {
  CURL* curl = curl_easy_init();
  auto request = transport.Configure(curl, url, kit::runtime::Background());
  EXPECT_TRUE(request.has_value());
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                   +[](char* data, size_t size, size_t count, void* out) {
                     static_cast<std::string*>(out)->append(data, size * count);
                     return size * count;
                   });
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return {code, body};
}

std::shared_ptr<const ReliableDialer> DialerFor(std::string_view hosts) {
  ReliableHostmapConfig config;
  config.Delay = std::chrono::milliseconds(50);
  config.InitialRefreshTimeout = std::chrono::seconds(2);
  auto map = std::make_shared<ReliableHostMap>(logger::Logger(), config, ParseHostMap(hosts));
  return std::make_shared<const ReliableDialer>(map);
}

TEST(HTTPTransport, UnresolvableNameIsReachedThroughTheMap) {
  LoopbackServer server;
  const std::string url = "http://made-up.invalid:" + std::to_string(server.Port()) + "/";

  Outcome mapped = Get(HTTPTransport(DialerFor("made-up.invalid: 127.0.0.1")), url);
  EXPECT_EQ(mapped.code, CURLE_OK) << curl_easy_strerror(mapped.code);
  EXPECT_EQ(mapped.body, "ok");

  EXPECT_EQ(Get(HTTPTransport(), url).code, CURLE_COULDNT_RESOLVE_HOST);
}

TEST(ReliableDialer, DialsMappedAddressOrGivesTheLastError) {
  LoopbackServer server;
  const std::string port = std::to_string(server.Port());
  auto dialer = DialerFor("made-up.invalid: 127.0.0.1");
  auto conn = dialer->DialContext(kit::runtime::Background(), "tcp", "made-up.invalid:" + port);
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  EXPECT_GE(conn->Fd(), 0);

  auto refused = DialerFor("made-up.invalid: 127.0.0.1")
                     ->DialContext(kit::runtime::Background(), "tcp", "made-up.invalid:1");
  EXPECT_FALSE(refused.has_value());
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hostmap-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "san.ext") << "subjectAltName=DNS:backend.test\n";
    const std::string script =
        "cd '" + dir_.string() +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 1 "
        "-subj /CN=test-ca && openssl req -newkey rsa:2048 -nodes -keyout server.key "
        "-out server.csr -subj /CN=backend.test && openssl x509 -req -in server.csr -CA ca.crt "
        "-CAkey ca.key -CAcreateserial -out server.crt -days 1 -extfile san.ext";
    ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0);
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

  HTTPTransport untrusting(dialer);
  EXPECT_EQ(Get(untrusting, "https://backend.test:" + port + "/").code,
            CURLE_PEER_FAILED_VERIFICATION);

  ASSERT_FALSE(kit::env::Set("TARVIX_AGENT_SHARED_CONFIG_PATH", dir_.string()));
  HTTPTransport trusting(dialer);
  Outcome right = Get(trusting, "https://backend.test:" + port + "/");
  EXPECT_EQ(right.code, CURLE_OK) << curl_easy_strerror(right.code);
  EXPECT_EQ(right.body, "ok");
  EXPECT_EQ(server.ServerName(), "backend.test");

  EXPECT_EQ(Get(trusting, "https://other.test:" + port + "/").code,
            CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(server.ServerName(), "other.test");
}

}  // namespace
}  // namespace zendor::capability::hostmap
