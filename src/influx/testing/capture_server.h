#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/kit/testing/loopback_listener.h"

namespace zendor::influx {

using kit::testing::ListenOnLoopback;

inline std::string Gunzip(const std::string& data) {
  z_stream stream{};
  inflateInit2(&stream, 16 + MAX_WBITS);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[65536];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  return out;
}

// An HTTP/1.1 server on a loopback port that keeps every request and answers
// with scripted replies (204 once the script is used up), each connection on
// a thread of its own.
class CaptureServer {
 public:
  struct Captured {
    std::string Method;
    std::string Target;
    std::map<std::string, std::string> Headers;  // names as received
    std::string Body;                           // gunzipped when gzip
  };

  CaptureServer() : listener_(ListenOnLoopback(&port_)) {
    thread_ = std::thread([this] { Serve(); });
  }

  ~CaptureServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    released_.notify_all();
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    for (std::thread& handler : handlers_) handler.join();
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Queues the reply to a later request: status line code, extra header
  // lines and body. A declared length above the body's announces more than is
  // sent before the connection closes.
  void Reply(int status, std::string extra_headers = "", std::string body = "",
             std::size_t declared_length = 0) {
    std::lock_guard lock(mu_);
    declared_length = std::max(declared_length, body.size());
    script_.push_back({status, std::move(extra_headers), std::move(body), declared_length});
  }

  // Answers status, before the script, to every request whose body holds
  // text: an endpoint refusing a line it cannot parse.
  void Refuse(std::string text, int status) {
    std::lock_guard lock(mu_);
    refused_ = {std::move(text), status};
  }

  // Holds each answer, once its request is kept, until Release: an endpoint
  // that answers, but late.
  void HoldAnswers() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    released_.notify_all();
  }

  // Answers each request delay after it came: an endpoint that is slow but
  // healthy.
  void AnswerAfter(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    delay_ = delay;
  }

  // Requests answered so far.
  std::size_t Answered() const {
    std::lock_guard lock(mu_);
    return answered_;
  }

  std::vector<Captured> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  struct Scripted {
    int status;
    std::string headers;
    std::string body;
    std::size_t declared_length;
  };

  void Serve() {
    while (!stopping_) {
      int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      // Only this thread adds handlers, and the destructor joins them after it.
      handlers_.emplace_back([this, connection] {
        Handle(connection);
        close(connection);
      });
    }
  }

  void Handle(int connection) {
    std::string data;
    char buffer[65536];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = read(connection, buffer, sizeof buffer);
      if (n <= 0) return;
      data.append(buffer, n);
    }
    Captured request;
    std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    request.Method = first.substr(0, first.find(' '));
    request.Target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    std::size_t content_length = 0;
    while (line_end != std::string::npos) {
      std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      std::size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.Headers[line.substr(0, colon)] = value;
      if (line.substr(0, colon) == "Content-Length") content_length = std::stoul(value);
    }
    std::string body = data.substr(head_end + 4);
    while (body.size() < content_length) {
      ssize_t n = read(connection, buffer, sizeof buffer);
      if (n <= 0) return;
      body.append(buffer, n);
    }
    request.Body = request.Headers["Content-Encoding"] == "gzip" ? Gunzip(body) : body;
    Scripted reply{204, "", "", 0};
    {
      std::unique_lock lock(mu_);
      const bool refused =
          !refused_.first.empty() && request.Body.find(refused_.first) != std::string::npos;
      requests_.push_back(std::move(request));
      released_.wait(lock, [&] { return !held_ || stopping_; });
      released_.wait_for(lock, delay_, [&] { return stopping_.load(); });
      if (refused) {
        reply.status = refused_.second;
      } else if (!script_.empty()) {
        reply = script_.front();
        script_.pop_front();
      }
    }
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n" + reply.headers +
                           "Content-Length: " + std::to_string(reply.declared_length) +
                           "\r\nConnection: close\r\n\r\n" + reply.body;
    // The client may hang up before reading everything.
    if (send(connection, response.data(), response.size(), MSG_NOSIGNAL) < 0) return;
    std::lock_guard lock(mu_);
    ++answered_;
  }

  int port_ = 0;  // before listener_, which sets it
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> handlers_;
  mutable std::mutex mu_;
  std::deque<Scripted> script_;
  std::pair<std::string, int> refused_;
  bool held_ = false;  // guarded by mu_
  std::chrono::milliseconds delay_{0};
  std::size_t answered_ = 0;
  std::condition_variable released_;
  std::vector<Captured> requests_;
};

}  // namespace zendor::influx
