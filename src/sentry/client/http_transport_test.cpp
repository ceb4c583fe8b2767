#include "sentry/client/http_transport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/kit/testing/loopback_listener.h"
#include "sentry/client/testing/report_pool.h"

namespace zendor::sentry::client {
namespace {

// Answers 200 to every request and keeps each one's text until its body is complete.
class EnvelopeSink {
 public:
  EnvelopeSink() : listener_(kit::testing::ListenOnLoopback(&port_)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~EnvelopeSink() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/1/envelope/"; }
  std::vector<std::string> Received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  void Serve() {
    while (!stop_) {
      int conn = ::accept(listener_, nullptr, nullptr);
      if (conn < 0) return;
      std::string request;
      char buffer[4096];
      for (;;) {
        auto header_end = request.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          auto length_at = request.find("Content-Length: ");
          std::size_t length = length_at == std::string::npos ? 0 : std::stoul(request.substr(length_at + 16));
          if (request.size() >= header_end + 4 + length) break;
        }
        ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        received_.push_back(request);
      }
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(conn);
    }
  }

  int port_ = 0;
  int listener_;
  std::atomic<bool> stop_ = false;
  std::mutex mu_;
  std::vector<std::string> received_;
  std::thread thread_;
};

TEST(HTTPTransportTest, PostsEveryQueuedEnvelopeOnTheBlockingPoolAndFlushes) {
  EnvelopeSink sink;
  auto transport = NewHTTPTransport(TestReportPool(), false);
  for (int i = 0; i < 3; ++i) {
    transport->Send({sink.URL(), kit::secret::Secret("Sentry sentry_key=k"), "envelope " + std::to_string(i)});
  }
  ASSERT_TRUE(transport->Flush(kit::runtime::kTestWait)) << "the queued envelopes were not posted in time";
  auto received = sink.Received();
  ASSERT_EQ(received.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(received[i].find("X-Sentry-Auth: Sentry sentry_key=k"), std::string::npos) << received[i];
    EXPECT_TRUE(received[i].ends_with("envelope " + std::to_string(i))) << received[i];
  }
}

TEST(HTTPTransportTest, ATransportReleasedWhileItPostsStillDeliversWhatItQueued) {
  EnvelopeSink sink;
  {
    auto transport = NewHTTPTransport(TestReportPool(), false);
    transport->Send({sink.URL(), kit::secret::Secret("a"), "last words"});
  }
  kit::runtime::WaitFor("the envelope of a released transport to be posted",
                        [&] { return !sink.Received().empty(); });
}

// A peer that takes the connection and never answers the TLS hello: the
// report fails at the 10 s connect and handshake limit, not the 30 s one.
TEST(HTTPTransportTest, AHandshakeThatNeverEndsGivesUpAfterTenSeconds) {
  using namespace std::chrono_literals;
  int port = 0;
  const int silent = kit::testing::ListenOnLoopback(&port);  // never accepts
  ASSERT_GE(silent, 0);
  auto transport = NewHTTPTransport(TestReportPool(), false);
  const auto start = std::chrono::steady_clock::now();
  transport->Send({"https://127.0.0.1:" + std::to_string(port) + "/api/1/envelope/",
                   kit::secret::Secret("a"), "unheard"});
  EXPECT_TRUE(transport->Flush(20s)) << "the report waited past the handshake limit";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
  ::close(silent);
}

// A peer that takes the post and never answers: the close ends the post in
// flight by its time, drops the queued ones and counts both; later sends
// are dropped too.
TEST(HTTPTransportTest, ACloseEndsByItsTimeAndCountsWhatItDropped) {
  using namespace std::chrono_literals;
  int port = 0;
  const int silent = kit::testing::ListenOnLoopback(&port);  // the kernel takes the connection
  ASSERT_GE(silent, 0);
  auto transport = NewHTTPTransport(TestReportPool(), false);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/1/envelope/";
  for (int i = 0; i < 4; ++i) transport->Send({url, kit::secret::Secret("a"), "unheard"});
  EXPECT_FALSE(transport->Flush(200ms));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(transport->Close(1s), 4u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(transport->Flush(3s)) << "the post in flight outlived the close";
  transport->Send({url, kit::secret::Secret("a"), "too late"});
  EXPECT_TRUE(transport->Flush(0s));
  ::close(silent);
}

}  // namespace
}  // namespace zendor::sentry::client
