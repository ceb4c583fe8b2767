#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A python3-grpcio client playing the host agent, for tests of the services
// on the capability socket.
namespace zendor::capability::testing {

// A fresh directory with the given mode, removed with everything in it when
// the object goes.
class TempDir {
 public:
  explicit TempDir(unsigned mode = 0700);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A directory (any user may read it) holding python stubs generated from our
// schemas and a copy of the client, so that a client run as another user
// reads nothing from the checkout.
class HostAgentStubs {
 public:
  HostAgentStubs();
  const std::string& Dir() const { return dir_.Path(); }

 private:
  TempDir dir_{0755};
};

// text quoted for the shell.
std::string ShellQuote(const std::string& text);

// Runs a command that prints one JSON object per line and gives them;
// fails the test (and gives what it has) when the command fails or prints
// another number of lines than expected.
std::vector<nlohmann::json> RunJsonLines(const std::string& command, std::size_t expected);

// Whether a unix stream socket at path accepts a connection now.
bool Connectable(const std::string& path);

// Runs the calls (see host_agent_client.py) against the socket and
// gives one object per call: "method", "code", "details" and "reply". With
// as_user the client runs as that user. Fails the test (and gives what it
// has) when the client fails.
std::vector<nlohmann::json> AskHostAgent(const HostAgentStubs& stubs, const std::string& socket,
                                         const std::vector<std::string>& calls,
                                         const std::string& as_user = "");

}  // namespace zendor::capability::testing
