/*
 * Tests InitSentry end to end. Each test sets environment variables, calls InitSentry on the
 * shared report pool, captures an error and checks what a loopback capture server or a TLS
 * endpoint received. The fixture clears every variable it touches before and after each test. The
 * process client that InitSentry installs persists between tests, so each test installs its own.
 */
#include "sentry/init_sentry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "lib/kit/env/env.h"
#include "lib/kit/testing/loopback_listener.h"
#include "lib/kit/testing/test_certificates.h"
#include "sentry/client/hub.h"
#include "sentry/client/testing/capture_server.h"
#include "sentry/client/testing/report_pool.h"
#include "system/operating_system.h"

namespace zendor::sentry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sentry::client::CaptureServer;
using sentry::client::ClientOptions;

// These are all the variables a test may set. Clear unsets them all, so no value leaks from one
// test into the next or in from the surrounding environment.
const char* const kVariables[] = {
    "SENTRY_ENABLED",         "SENTRY_DSN",          "SENTRY_DEBUG",
    "SENTRY_EVENT_SAMPLE_RATE", "TARVIX_AGENT_ID",   "TARVIX_COMPANY_ID",
    "TARVIX_CAPABILITY_NAME", "TARVIX_CAPABILITY_VERSION", "TARVIX_REGION",
    "TARVIX_API_EMAIL",       "SENTRY_ATTACH_STACK_TRACE", "TARVIX_AGENT_SHARED_CONFIG_PATH",
};

class InitSentryTest : public testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }

  static void Clear() {
    for (const char* name : kVariables) ASSERT_FALSE(kit::env::Unset(name));
  }
  // Passing nullopt unsets the variable, which lets the cases tell unset apart from empty.
  static void Set(const char* name, std::optional<std::string> value) {
    if (value) {
      ASSERT_FALSE(kit::env::Set(name, *value));
    } else {
      ASSERT_FALSE(kit::env::Unset(name));
    }
  }

  // The settings InitSentry made, seen by a setter of the caller.
  static ClientOptions Settings() {
    // This runs InitSentry for real, so it also replaces the process client. The setter copies the
    // options after the library has filled them and before Init receives them.
    ClientOptions seen;
    EXPECT_FALSE(
        InitSentry(client::TestReportPool(), {[&](ClientOptions& options) { seen = options; }}));
    return seen;
  }

  // The server is constructed before SetUp runs, so its port and DSN are ready when a test sets
  // SENTRY_DSN.
  CaptureServer server;
};

TEST_F(InitSentryTest, EventsCarryTheAgentsIdentity) {
  Set("SENTRY_DSN", server.Dsn());
  Set("TARVIX_AGENT_ID", "agent-7");
  // The variable is set to empty rather than unset. Because the library keeps empty identity tags,
  // company_id is expected with the value "".
  Set("TARVIX_COMPANY_ID", "");
  Set("TARVIX_CAPABILITY_NAME", "zendor");
  Set("TARVIX_CAPABILITY_VERSION", "2.0.0");
  Set("TARVIX_REGION", "eu");
  Set("TARVIX_API_EMAIL", "ops@example.com");
  ASSERT_FALSE(InitSentry(client::TestReportPool()));
  sentry::client::CaptureException(kit::errors::New("disk full"));
  ASSERT_TRUE(sentry::client::Flush(5s));

  auto received = server.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  const auto event = received[0].Event();
  // The server name and the device context's "name" come from the same host-name lookup.
  const std::string hostname = *system::GetHostname();
  EXPECT_EQ(event["server_name"], hostname);
  EXPECT_EQ(event["release"], "2.0.0");
  EXPECT_EQ(event["environment"], "eu");
  EXPECT_EQ(event["tags"], (nlohmann::json{{"agent_id", "agent-7"},
                                           {"company_id", ""},
                                           {"capability", "zendor"},
                                           {"capability_version", "2.0.0"}}));
  EXPECT_EQ(event["user"], (nlohmann::json{{"id", "agent-7"}, {"email", "ops@example.com"}}));
  EXPECT_EQ(event["contexts"]["device"],
            (nlohmann::json{{"type", "device"}, {"name", hostname}, {"arch", "amd64"}}));
  auto app = event["contexts"]["app"];
  // The start time is taken when the library starts up and is not under the test's control. Only
  // its shape is checked, and it is removed before the rest of the context is compared.
  EXPECT_TRUE(std::regex_match(app["app_start_time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? \+0000 UTC)")))
      << app["app_start_time"];
  app.erase("app_start_time");
  EXPECT_EQ(app, (nlohmann::json{{"type", "app"}, {"app_version", "2.0.0"}, {"app_arch", "amd64"}}));
}

TEST_F(InitSentryTest, SwitchesAndRatesFromTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> enabled, debug, attach, rate;
    bool dsn_kept;
    bool debug_on;
    bool attach_on;
    double sample_rate;
  };
  // With every switch unset or empty, the DSN is kept and stack traces are on, while debug is off
  // and the rate is 0. "+0.25" reads as 0.25. Unparsable texts turn both switches off and drop the
  // DSN, and an unparsable rate gives 0.
  const Case cases[] = {
      {"all unset", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, false, true, 0},
      {"empty texts", "", "", "", "", true, false, true, 0},
      {"true texts", "True", "1", "t", "0.25", true, true, true, 0.25},
      {"signed rate", "True", "1", "t", "+0.25", true, true, true, 0.25},
      {"false texts", "false", "F", "0", "1", false, false, false, 1},
      {"unparsable texts", "off", "yes", "no", "most", false, false, false, 0},
  };
  // SENTRY_DSN stays set for every case, so SENTRY_ENABLED alone decides whether the DSN is kept.
  Set("SENTRY_DSN", server.Dsn());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("SENTRY_ENABLED", c.enabled);
    Set("SENTRY_DEBUG", c.debug);
    Set("SENTRY_ATTACH_STACK_TRACE", c.attach);
    Set("SENTRY_EVENT_SAMPLE_RATE", c.rate);
    const ClientOptions options = Settings();
    EXPECT_EQ(options.Dsn.Value(), c.dsn_kept ? server.Dsn() : "");
    EXPECT_EQ(options.Debug, c.debug_on);
    EXPECT_EQ(options.AttachStacktrace, c.attach_on);
    EXPECT_EQ(options.SampleRate, c.sample_rate);
  }
}

TEST_F(InitSentryTest, ScopeSetterRunsAfterTheLibrarysScope) {
  Set("SENTRY_DSN", server.Dsn());
  Set("TARVIX_AGENT_ID", "agent-7");
  // The setter's "app" replaces the library's whole "app" context, so app_version and
  // app_start_time disappear while the user and the device context remain.
  ASSERT_FALSE(InitSentry(client::TestReportPool(), {}, [](sentry::client::Scope& scope) {
    scope.SetContext("app", {{"type", "app"}, {"app_build", "abc"}});
  }));
  sentry::client::CaptureException(kit::errors::New("disk full"));
  ASSERT_TRUE(sentry::client::Flush(5s));
  auto received = server.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  const auto event = received[0].Event();
  EXPECT_EQ(event["contexts"]["app"], (nlohmann::json{{"type", "app"}, {"app_build", "abc"}}));
  EXPECT_EQ(event["user"]["id"], "agent-7");
  EXPECT_EQ(event["contexts"]["device"]["type"], "device");
}

TEST_F(InitSentryTest, DisabledReportingSendsNothingWhateverTheDsn) {
  Set("SENTRY_DSN", server.Dsn());
  Set("SENTRY_ENABLED", "false");
  ASSERT_FALSE(InitSentry(client::TestReportPool()));
  sentry::client::CaptureException(kit::errors::New("disk full"));
  // Flush is expected to succeed, and the server to get nothing, even though a valid DSN is set.
  ASSERT_TRUE(sentry::client::Flush(5s));
  EXPECT_EQ(server.Count(), 0u);
}

TEST_F(InitSentryTest, SettersRunLastAndTheClientsErrorComesBack) {
  Set("TARVIX_AGENT_ID", "agent-7");
  const std::map<std::string, std::string> own = {{"bundle_id", "b1"}};
  // SENTRY_DSN is unset here, so events reach the server only through the DSN that the second
  // setter adds. The second setter's check also proves that the first setter ran before it.
  EXPECT_FALSE(InitSentry(client::TestReportPool(),
                          {[](ClientOptions& options) { options.Tags.clear(); },
                           [&](ClientOptions& options) {
                             EXPECT_TRUE(options.Tags.empty());
                             options.Tags = own;
                             options.Dsn = kit::secret::Secret(server.Dsn());
                           }}));
  sentry::client::CaptureException(kit::errors::New("disk full"));
  ASSERT_TRUE(sentry::client::Flush(5s));
  auto received = server.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Event()["tags"], (nlohmann::json{{"bundle_id", "b1"}}));

  // This DSN has no project path, so Init fails and its error comes back to the caller.
  Set("SENTRY_DSN", "https://no-project@example.com");
  auto err = InitSentry(client::TestReportPool());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid DSN: missing project id");
}

// An HTTPS endpoint on a free loopback port whose certificate, for the
// address 127.0.0.1, is signed by a CA of its own in ca.crt of a directory;
// it counts the envelope posts that reach it.
class TlsEnvelopeServer {
 public:
  TlsEnvelopeServer() {
    // Naming the directory after the process id keeps concurrent test processes from writing over
    // each other's certificates.
    dir_ = fs::temp_directory_path() / ("init-sentry-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    EXPECT_TRUE(kit::testing::WriteTestCertificates(dir_, "127.0.0.1", "IP:127.0.0.1"));
    tls_ = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_file(tls_, (dir_ / "server.crt").c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(tls_, (dir_ / "server.key").c_str(), SSL_FILETYPE_PEM), 1);
    // A client that refuses the certificate hangs up while we still write.
    ::signal(SIGPIPE, SIG_IGN);
    listener_ = kit::testing::ListenOnLoopback(&port_);
    EXPECT_GE(listener_, 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TlsEnvelopeServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(tls_);
    fs::remove_all(dir_);
  }

  std::string Dir() const { return dir_.string(); }
  std::string Dsn() const { return "https://key@127.0.0.1:" + std::to_string(port_) + "/42"; }
  int Posts() const { return posts_.load(); }

 private:
  void Serve() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      SSL* ssl = SSL_new(tls_);
      SSL_set_fd(ssl, fd);
      char buffer[4096];
      // A client that rejects the certificate fails the handshake, and nothing is counted.
      if (SSL_accept(ssl) == 1) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        // Only the first read, of at most 4096 bytes, is inspected. A post counts when its request
        // line targets project 42's envelope endpoint.
        if (n > 0 && std::string_view(buffer, n).starts_with("POST /api/42/envelope/")) ++posts_;
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(fd);
    }
  }

  fs::path dir_;
  SSL_CTX* tls_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> posts_ = 0;
  std::thread thread_;
};

TEST_F(InitSentryTest, EventsGoOutOverTheSharedCertificatePool) {
  TlsEnvelopeServer tls;
  Set("SENTRY_DSN", tls.Dsn());
  // Without the shared config path, the transport trusts only the system roots, which do not know
  // the server's own CA, so no post arrives. With the directory holding ca.crt, exactly one post
  // arrives.
  const struct {
    const char* name;
    std::optional<std::string> shared_config;
    int posts;
  } cases[] = {
      {"system roots only", std::nullopt, 0},
      {"shared CA", tls.Dir(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Set("TARVIX_AGENT_SHARED_CONFIG_PATH", c.shared_config);
    // One server serves both cases, so posts are counted as the change since the case began.
    const int before = tls.Posts();
    ASSERT_FALSE(InitSentry(client::TestReportPool()));
    sentry::client::CaptureException(kit::errors::New("disk full"));
    // Flush is expected to succeed even when the post failed at the handshake, because the request
    // was still handled.
    ASSERT_TRUE(sentry::client::Flush(10s));
    EXPECT_EQ(tls.Posts() - before, c.posts);
  }
}

}  // namespace
}  // namespace zendor::sentry
