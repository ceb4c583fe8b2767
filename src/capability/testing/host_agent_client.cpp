/*
 * Test helpers that drive a capability server from outside. TempDir makes and removes a scratch
 * directory. HostAgentStubs generates Python gRPC stubs with protoc and copies the client scripts
 * beside them. AskHostAgent runs that client against the socket, optionally as another user
 * through setpriv, and RunJsonLines runs the command and parses one JSON value per output line.
 * Failures are reported with gtest EXPECTs, so a broken helper fails the calling test without
 * aborting it.
 */
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "capability/testing/host_agent_client.h"

namespace zendor::capability::testing {
// Wraps text in single quotes for the shell; each embedded quote becomes '\'' (close, escaped
// quote, reopen), e.g. it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

TempDir::TempDir(unsigned mode) {
  std::string templ = (std::filesystem::temp_directory_path() / "capability-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside templ's buffer, so templ then holds the path it created.
  EXPECT_NE(::mkdtemp(templ.data()), nullptr);
  path_ = templ;
  ::chmod(path_.c_str(), mode);
}

TempDir::~TempDir() {
  // Errors from removal are ignored so the destructor cannot throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// True only if something accepts a connection at path; a path too long for sun_path counts as not
// connectable.
bool Connectable(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

HostAgentStubs::HostAgentStubs() {
  const std::string& dir = Dir();
  const std::string generate =
      "protoc --proto_path=" HOST_AGENT_PROTO_DIR " --proto_path=" PROMETHEUS_MODEL_DIR
      " --proto_path=" DEVICE_PROFILE_PROTO_DIR " --python_out=" +
      dir + " --grpc_python_out=" + dir +
      " --plugin=protoc-gen-grpc_python=/usr/bin/grpc_python_plugin"
      " tarvix/dravin/v202312/capability_state.proto tarvix/dravin/v202312/supervised.proto"
      " tarvix/dravin/proxy/v202312/pprof.proto tarvix/dravin/proxy/v202312/device_profile.proto"
      " io/prometheus/client/metrics.proto tarvix/pvx/v202406/device_profile.proto";
  // The generated Python modules land in dir, beside the copied scripts.
  EXPECT_EQ(std::system(generate.c_str()), 0) << generate;
  for (const char* script : {"host_agent_client.py", "call_runner.py"}) {
    std::filesystem::copy_file(std::filesystem::path(HOST_AGENT_CLIENT_DIR) / script,
                               std::filesystem::path(dir) / script);
  }
  // protoc makes its output directories with the umask's mode.
  std::system(("chmod -R a+rX " + dir).c_str());
}

std::vector<nlohmann::json> AskHostAgent(const HostAgentStubs& stubs, const std::string& socket,
                                         const std::vector<std::string>& calls,
                                         const std::string& as_user) {
  std::string command;
  if (!as_user.empty()) {
    const passwd* user = ::getpwnam(as_user.c_str());
    EXPECT_NE(user, nullptr) << as_user;
    // An unknown user fails the test and returns no replies without running anything.
    if (user == nullptr) return {};
    // --clear-groups drops the supplementary groups, so only the target uid and gid remain.
    command = "setpriv --reuid=" + std::to_string(user->pw_uid) +
              " --regid=" + std::to_string(user->pw_gid) + " --clear-groups ";
  }
  command += "/usr/bin/python3 " + ShellQuote(stubs.Dir() + "/host_agent_client.py") + " " +
             ShellQuote(stubs.Dir()) + " " + ShellQuote(socket);
  for (const auto& call : calls) command += " " + ShellQuote(call);
  // A leading --parallel flag is not a call, so it is left out of the number of replies expected.
  return RunJsonLines(command, calls.size() - (!calls.empty() && calls[0] == "--parallel"));
}

std::vector<nlohmann::json> RunJsonLines(const std::string& command, std::size_t expected) {
  FILE* out = ::popen(command.c_str(), "r");
  EXPECT_NE(out, nullptr);
  std::vector<nlohmann::json> replies;
  if (out == nullptr) return replies;
  char buffer[1 << 16];
  std::string text;
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
  // pclose gives the exit status; a failing client fails the test, with its output shown.
  EXPECT_EQ(::pclose(out), 0) << command << "\n" << text;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    // Parsing with exceptions off turns a bad line into a discarded value instead of throwing;
    // only lines that end in a newline are read.
    replies.push_back(nlohmann::json::parse(text.substr(start, end - start), nullptr, false));
  }
  EXPECT_EQ(replies.size(), expected) << text;
  return replies;
}

}  // namespace zendor::capability::testing
