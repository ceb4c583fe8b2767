/*
 * Test scaffolding for the local API. FakeZendor and FakeProfiles implement the process interfaces
 * with fixed answers and record what they are asked. TempDir gives each test a scratch directory.
 * ApiTest starts a real Server on a unix socket or a loopback TCP port and talks to it by running
 * curl. StartOn spawns Start as a future and polls until GET /zendor answers 200. TearDown then
 * stops the server and expects Start to end with ErrServerClosed.
 */
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/metrics/manager.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/kit/testing/loopback_listener.h"
#include "socket/server.h"

// The local API served over a registry and profiler of the test's own, and
// curl as its client.
namespace zendor::socket::testing {

namespace runtime = kit::runtime;
namespace errors = kit::errors;

class FakeZendor : public Zendor {
 public:
  // "fail" returns an error and "throw" throws from inside the coroutine. Any other command is
  // recorded with its raw JSON, which tests read back through Controls.
  runtime::Task<errors::Error> Control(runtime::Context, std::string command,
                                       std::string raw_json) override {
    if (command == "fail") co_return errors::New("no such command: fail");
    if (command == "throw") throw std::out_of_range("no such slot: 7");
    std::lock_guard lock(mu_);
    controls_.emplace_back(std::move(command), std::move(raw_json));
    co_return errors::Error();
  }

  // Echoes the request into the document. The note holds characters that HTML escaping would
  // change, so tests can see how the API writes them.
  runtime::Task<nlohmann::ordered_json> Inspect(config::InspectRequest request) const override {
    nlohmann::ordered_json document;
    document["version"] = "1.2.3";
    document["system_only"] = request.SystemOnly;
    document["devices"] = nlohmann::ordered_json::object();
    for (const auto& device : request.Devices) {
      document["devices"][device.Device] = {{"fetch_metrics", device.FetchMetrics}};
    }
    document["note"] = "<a & b>";
    co_return document;
  }

  const kit::metrics::Manager& Metrics() const override { return *metrics_; }

  errors::Result<std::vector<std::string>> ReportsForOid(const std::string& sysoid) const override {
    // Duplicates are returned as they are. One sysoid gives an empty list and any other gives an
    // error.
    if (sysoid == "1.3.6.1.4.1.9") return std::vector<std::string>{"if", "cpu", "if"};
    if (sysoid == "1.3.6.1.4.1.1") return std::vector<std::string>{};
    return tl::unexpected(errors::New("profile \"x\": missing report group \"y\""));
  }

  std::vector<std::pair<std::string, std::string>> Controls() {
    std::lock_guard lock(mu_);
    return controls_;
  }

 private:
  std::shared_ptr<kit::metrics::Manager> metrics_ = kit::metrics::NewManager();
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> controls_;
};

class FakeProfiles : public ProcessProfiles {
 public:
  errors::Error StartCPUProfile() override {
    // exchange makes a second start fail while one is running. The counters show how many starts
    // and stops reached the fake.
    if (running.exchange(true)) return errors::New("cpu profiling already in use");
    ++started;
    return {};
  }
  errors::Result<std::string> StopCPUProfile() override {
    running = false;
    ++stopped;
    return std::string("cpu-profile");
  }
  errors::Result<std::string> HeapProfile() override { return std::string("heap-profile"); }

  std::atomic<bool> running = false;
  std::atomic<int> started = 0;
  std::atomic<int> stopped = 0;
};

struct Reply {
  int status = 0;
  std::string headers;
  std::string body;
};

// A file that cannot be opened reads as empty.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Single-quotes text for sh, writing each ' as '\''; for example, it's becomes 'it'\''s'.
inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/socket-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place and creates the directory.
    path_ = mkdtemp(pattern);
  }
  // Removes the directory with every request, header and body file written into it.
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The API as curl sees it, on a unix socket or a TCP port.
class ApiTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Runs only when a server was started; after Stop, Start's Error must be ErrServerClosed.
    if (started_.valid()) {
      runtime::Await(server_->Stop(), "the server to stop");
      EXPECT_TRUE(errors::Is(runtime::Ready(started_, "the server to end"), ErrServerClosed));
    }
  }

  void StartOn(const std::string& address, const runtime::Clock& clock = runtime::RealClock()) {
    server_ = std::make_unique<Server>(kit::runtime::Runtime::Process().Blocking(),
                                       kit::runtime::Runtime::Process().Blocking(), zendor_,
                                       profiles_, clock);
    // Start runs in the background as a future, and the TearDown above reads its result.
    started_ = runtime::SpawnFuture(server_->Start(address));
    // Polls until the server answers; a failed curl reads as status 0.
    runtime::WaitFor("the server to answer", [&] { return Curl("/zendor").status == 200; });
  }

  void StartOnTcp(const runtime::Clock& clock = runtime::RealClock()) {
    int port = 0;
    // Binds a loopback port to learn a free number, then closes it so the server can take that
    // port. The server's address ":port" has an empty host.
    close(kit::testing::ListenOnLoopback(&port));
    base_ = "http://127.0.0.1:" + std::to_string(port);
    StartOn(":" + std::to_string(port), clock);
  }

  void StartOnUnix(const runtime::Clock& clock = runtime::RealClock()) {
    unix_path_ = dir_.Path() + "/api.sock";
    // base_ keeps curl options and the URL separated by a space; Curl splits them at the last
    // space.
    base_ = "--unix-socket " + Quote(unix_path_) + " http://localhost";
    StartOn(unix_path_, clock);
  }

  // One request by curl, answered within 30 s.
  Reply Curl(const std::string& path, const std::string& options = "") const {
    // calls_ numbers each request's files, and stale files are removed first, so a reply never
    // reads an earlier call's output.
    std::string call = std::to_string(++calls_);
    std::string headers = dir_.Path() + "/headers" + call;
    std::string body = dir_.Path() + "/body" + call;
    std::filesystem::remove(headers);
    std::filesystem::remove(body);
    std::string url =
        base_.substr(0, base_.rfind(' ') + 1) + Quote(base_.substr(base_.rfind(' ') + 1) + path);
    std::string command = "curl -s --max-time 30 -D " + headers + " -o " + body +
                          " -w '%{http_code}' " + options + " " + url;
    FILE* pipe = popen(command.c_str(), "r");
    char code[16] = {};
    // -w prints only the status code on standard output. No output, or curl's 000 when it cannot
    // connect, reads as 0.
    std::size_t n = fread(code, 1, sizeof code - 1, pipe);
    pclose(pipe);
    return Reply{n == 0 ? 0 : std::atoi(code), Slurp(headers), Slurp(body)};
  }

  Reply Post(const std::string& path, const std::string& body) const {
    std::string request = dir_.Path() + "/request" + std::to_string(++calls_);
    // The body goes through a file so that its bytes reach curl without passing through the shell.
    std::ofstream(request, std::ios::binary) << body;
    return Curl(path, "-X POST --data-binary @" + request);
  }

  // Runs a python3 program on the file at path; its standard output.
  static std::string Python(const std::string& program, const std::string& path) {
    std::string command = "python3 -c " + Quote(program) + " " + Quote(path);
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    // Reads standard output until the end of the pipe.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
  }

  TempDir dir_;
  std::shared_ptr<FakeZendor> zendor_ = std::make_shared<FakeZendor>();
  std::shared_ptr<FakeProfiles> profiles_ = std::make_shared<FakeProfiles>();
  std::unique_ptr<Server> server_;
  std::future<errors::Error> started_;
  std::string base_;
  std::string unix_path_;
  // mutable and atomic so that the const Curl and Post can count their calls.
  mutable std::atomic<int> calls_ = 0;
};

}  // namespace zendor::socket::testing
