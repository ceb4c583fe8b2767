#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "influx/http.h"
#include "influx/testing/capture_server.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::influx {

// A victoria-metrics server on a free loopback port with its own storage,
// which outlives a Stop and a later Start.
class VictoriaMetrics {
 public:
  VictoriaMetrics() : dir_(StorageDir()) {
    CaptureServer probe;  // borrow a free port
    port_ = probe.URL().substr(probe.URL().rfind(':') + 1);
  }
  VictoriaMetrics(const VictoriaMetrics&) = delete;
  VictoriaMetrics& operator=(const VictoriaMetrics&) = delete;
  ~VictoriaMetrics() {
    Stop();
    std::filesystem::remove_all(dir_);
  }

  static bool Installed() { return std::filesystem::exists(kBinary); }

  // Starts the server and waits until it answers.
  void Start() {
    pid_ = fork();
    if (pid_ == 0) {
      std::string listen = "-httpListenAddr=127.0.0.1:" + port_;
      std::string storage = "-storageDataPath=" + dir_.string();
      execl(kBinary, "victoria-metrics", listen.c_str(), storage.c_str(), "-loggerLevel=ERROR",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    kit::runtime::WaitFor("victoria-metrics to answer", [this] { return Get("/health") == "OK"; });
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string URL() const { return "http://127.0.0.1:" + port_; }

  // The body of a GET, empty when the request fails.
  std::string Get(const std::string& path) const {
    auto transport = NewCurlTransport(std::chrono::seconds(2));
    Request request;
    request.Method = "GET";
    request.Url = URL() + path;
    auto response = transport->RoundTrip(kit::runtime::Background(), request);
    return response ? response->Body : "";
  }

  // The export of every series whose name matches the regular expression,
  // after flushing what the server holds in memory.
  std::string Export(const std::string& name_regex) const {
    Get("/internal/force_flush");
    return Get("/api/v1/export?match[]=%7B__name__%3D~%22" + name_regex + "%22%7D");
  }

 private:
  static constexpr const char* kBinary = "/usr/bin/victoria-metrics";

  static std::filesystem::path StorageDir() {
    static std::atomic<int> next{0};
    return std::filesystem::temp_directory_path() /
           ("vm-" + std::to_string(getpid()) + "-" + std::to_string(next++));
  }

  std::filesystem::path dir_;
  std::string port_;
  pid_t pid_ = -1;
};

}  // namespace zendor::influx
