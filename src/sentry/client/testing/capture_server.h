#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zendor::sentry::client {

// An event-ingestion endpoint on a free loopback port that keeps what it
// receives. Each request is answered 200 on a connection of its own.
class CaptureServer {
 public:
  struct Received {
    std::string target;
    std::string auth;
    std::string content_type;
    std::string body;
    // The third line of the envelope: the event itself.
    nlohmann::json Event() const {
      std::size_t first = body.find('\n');
      std::size_t second = body.find('\n', first + 1);
      std::size_t third = body.find('\n', second + 1);
      return nlohmann::json::parse(body.substr(second + 1, third - second - 1));
    }
  };

  CaptureServer()
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        thread_([this] { Serve(); }) {}

  ~CaptureServer() {
    stopping_ = true;
    // Wakes the blocked accept.
    boost::system::error_code ignored;
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_endpoint_, ignored);
    thread_.join();
  }

  // A DSN of project 42 with the given public key, on this server.
  std::string Dsn(const std::string& key = "public") const {
    return "http://" + key + "@127.0.0.1:" + std::to_string(acceptor_endpoint_.port()) + "/42";
  }

  // Waits up to 5 s until n requests have come; gives what came.
  std::vector<Received> WaitFor(std::size_t n) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= n; });
    return received_;
  }

  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }

 private:
  void Serve() {
    namespace http = boost::beast::http;
    for (;;) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, ec);
      if (ec) continue;
      {
        std::lock_guard lock(mutex_);
        received_.push_back({std::string(request.target()),
                             std::string(request["X-Sentry-Auth"]),
                             std::string(request[http::field::content_type]), request.body()});
      }
      arrived_.notify_all();
      http::response<http::string_body> response(http::status::ok, request.version());
      response.body() = R"({"id":"ok"})";
      response.keep_alive(false);
      response.prepare_payload();
      http::write(socket, response, ec);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::endpoint acceptor_endpoint_ = acceptor_.local_endpoint();
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Received> received_;
  std::thread thread_;
};

}  // namespace zendor::sentry::client
