#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capability/testing/host_agent_client.h"

// python3-grpcio peers of the remote operations, for tests.
namespace zendor::socket::testing {

// A directory (any user may read it) holding python stubs of the remote
// operations and of the backend's discovery results.
class RemoteOpsStubs {
 public:
  RemoteOpsStubs();
  const std::string& Dir() const { return dir_.Path(); }

 private:
  capability::testing::TempDir dir_{0755};
};

// Runs the calls (see remote_ops_client.py) against the socket and
// gives one object per call: "method", "code", "details" and "reply". Fails
// the test (and gives what it has) when the client fails.
std::vector<nlohmann::json> AskRemoteOps(const RemoteOpsStubs& stubs, const std::string& socket,
                                         const std::vector<std::string>& calls);

// The backend's PVXService over TLS on 127.0.0.1, with a certificate for
// localhost that it writes as "ca.crt" in its directory; records every call
// as it comes in.
class PVXBackend {
 public:
  // Answers no call; each ends when its caller gives up.
  static constexpr std::chrono::milliseconds kNeverAnswers = std::chrono::milliseconds::max();

  // Answers each call answer_after it came in.
  explicit PVXBackend(const RemoteOpsStubs& stubs, std::chrono::milliseconds answer_after = {});
  ~PVXBackend();
  PVXBackend(const PVXBackend&) = delete;
  PVXBackend& operator=(const PVXBackend&) = delete;

  // "localhost:<port>".
  const std::string& Address() const { return address_; }
  // The directory holding ca.crt: the shared configuration directory.
  const std::string& CertDir() const { return dir_.Path(); }
  // Every DiscoveryResult call so far: {"metadata", "request"}.
  std::vector<nlohmann::json> Calls() const;

 private:
  capability::testing::TempDir dir_{0755};
  std::string address_;
  int pid_ = 0;
  FILE* server_ = nullptr;
};

}  // namespace zendor::socket::testing
