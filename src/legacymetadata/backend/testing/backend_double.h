#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace zendor::legacymetadata::backend::testing {

// The python backend double (backend_double.py) on a free loopback port,
// accepting token. Stopped on destruction.
class BackendDouble {
 public:
  explicit BackendDouble(const std::string& token);
  ~BackendDouble();
  BackendDouble(const BackendDouble&) = delete;
  BackendDouble& operator=(const BackendDouble&) = delete;

  // "http://127.0.0.1:PORT".
  const std::string& Base() const { return base_; }
  // Every API request seen: method, path, headers, body.
  nlohmann::json Requests() const;
  // Merges settings into the double's configuration (see backend_double.py).
  void Configure(const nlohmann::json& settings) const;

 private:
  FILE* process_ = nullptr;
  pid_t pid_ = -1;
  std::string base_;
};

}  // namespace zendor::legacymetadata::backend::testing
