/*
 * Sets up the Python peers that tests drive over the remote operations. RemoteOpsStubs generates
 * gRPC stubs with protoc into a readable directory. AskRemoteOps passes those stubs and a socket
 * path to the client script, and PVXBackend starts a TLS backend script against the same stubs.
 * The backend records each call in calls.jsonl, and Calls reads that file back.
 */
#include "socket/testing/remote_ops_client.h"

#include <signal.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

namespace zendor::socket::testing {
using capability::testing::ShellQuote;

RemoteOpsStubs::RemoteOpsStubs() {
  const std::string& dir = Dir();
  const std::string generate =
      "protoc --proto_path=" REMOTE_OPS_PROTO_DIR " --python_out=" + dir +
      " --grpc_python_out=" + dir +
      " --plugin=protoc-gen-grpc_python=/usr/bin/grpc_python_plugin"
      " tarvix/dravin/proxy/v202312/zendor.proto tarvix/pvx/v202312/pvx.proto";
  // Failing here marks the test failed but does not stop the constructor, so the chmod still runs.
  EXPECT_EQ(std::system(generate.c_str()), 0) << generate;
  // a+rX lets any user read the files and enter the directories, without making plain files
  // executable.
  std::system(("chmod -R a+rX " + dir).c_str());
}

std::vector<nlohmann::json> AskRemoteOps(const RemoteOpsStubs& stubs, const std::string& socket,
                                         const std::vector<std::string>& calls) {
  std::string command =
      "/usr/bin/python3 " REMOTE_OPS_CLIENT " " + ShellQuote(stubs.Dir()) + " " +
      ShellQuote(socket);
  for (const auto& call : calls) command += " " + ShellQuote(call);
  // A leading "--parallel" is a flag, not a call, so it is not counted: {"--parallel", "a", "b"}
  // expects 2 lines.
  return capability::testing::RunJsonLines(
      command, calls.size() - (!calls.empty() && calls[0] == "--parallel"));
}

PVXBackend::PVXBackend(const RemoteOpsStubs& stubs, std::chrono::milliseconds answer_after) {
  const std::string& dir = dir_.Path();
  const std::string cert = "cd " + dir +
                           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem"
                           " -out ca.crt -days 1 -subj /CN=localhost"
                           " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null";
  EXPECT_EQ(std::system(cert.c_str()), 0) << cert;
  std::string command = "/usr/bin/python3 " PVX_BACKEND " " + ShellQuote(stubs.Dir()) + " " +
                        dir + "/ca.crt " + dir + "/key.pem " + dir + "/calls.jsonl";
  // kNeverAnswers maps to --silent. A positive delay is passed in seconds: 1500 ms becomes
  // "1.500000". The default of zero adds no flag.
  if (answer_after == kNeverAnswers) {
    command += " --silent";
  } else if (answer_after > std::chrono::milliseconds::zero()) {
    command += " --answer-after " + std::to_string(answer_after.count() / 1000.0);
  }
  server_ = ::popen(command.c_str(), "r");
  EXPECT_NE(server_, nullptr);
  if (server_ == nullptr) return;
  int port = 0;
  // The script's first output is its own pid and the port it chose; the destructor signals that
  // pid directly rather than the shell popen started.
  EXPECT_EQ(std::fscanf(server_, "%d %d", &pid_, &port), 2);
  address_ = "localhost:" + std::to_string(port);
}

PVXBackend::~PVXBackend() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
  if (server_ != nullptr) ::pclose(server_);
}

std::vector<nlohmann::json> PVXBackend::Calls() const {
  std::vector<nlohmann::json> calls;
  std::ifstream in(dir_.Path() + "/calls.jsonl");
  for (std::string line; std::getline(in, line);) {
    // Parsing without exceptions skips any line that isn't valid JSON instead of failing the read.
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) calls.push_back(std::move(parsed));
  }
  return calls;
}

}  // namespace zendor::socket::testing
