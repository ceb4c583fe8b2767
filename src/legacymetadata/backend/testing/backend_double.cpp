/*
 * Runs the python backend double as a child process through popen and reads its pid and port from
 * its first output. Base() exposes the resulting URL. Requests and Configure reach the double's
 * control endpoints through the same backend Client the tests exercise. The destructor sends
 * SIGTERM and then pcloses the child.
 */
#include "legacymetadata/backend/testing/backend_double.h"

#include <signal.h>

#include <stdexcept>

#include "capability/hostmap/global.h"
#include "legacymetadata/backend/client.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::legacymetadata::backend::testing {

namespace {

// Each control call builds a fresh Client on the process blocking pool. A missing answer or any
// status other than 200 throws, so the test stops at once.
nlohmann::json Call(const std::string& method, const std::string& url, std::string body) {
  Client client(kit::runtime::Runtime::Process().Blocking());
  auto response = kit::runtime::Await(
      client.Do(kit::runtime::Background(), Request{.Method = method, .Url = url, .Body = body}),
      "the backend double to answer");
  if (!response || response->Status != 200) {
    throw std::runtime_error("backend double control call failed: " + url);
  }
  return nlohmann::json::parse(response->Body);
}

}  // namespace

BackendDouble::BackendDouble(const std::string& token) {
  // The clients under test dial through the process host map; its refresh
  // would wait on the name service of a closed network.
  auto [ended, end] = kit::runtime::WithCancel(kit::runtime::Background());
  // The context is cancelled before SetupReliable… receives it.
  end();
  capability::hostmap::SetupReliableTarvixDNS(ended, logger::Logger(),
                                              kit::runtime::Runtime::Process().Blocking());
  // The token is put on the shell command line inside single quotes.
  const std::string command =
      "/usr/bin/python3 " BACKEND_DOUBLE_SCRIPT " '" + token + "'";
  process_ = ::popen(command.c_str(), "r");
  int port = 0;
  // The double must print its pid and port, in that order, before anything else.
  if (process_ == nullptr || std::fscanf(process_, "%d %d", &pid_, &port) != 2) {
    throw std::runtime_error("backend double did not start");
  }
  base_ = "http://127.0.0.1:" + std::to_string(port);
}

BackendDouble::~BackendDouble() {
  // SIGTERM comes first because pclose waits for the child to exit.
  if (pid_ > 0) ::kill(pid_, SIGTERM);
  if (process_ != nullptr) ::pclose(process_);
}

nlohmann::json BackendDouble::Requests() const { return Call("GET", base_ + "/_test/requests", ""); }

void BackendDouble::Configure(const nlohmann::json& settings) const {
  Call("POST", base_ + "/_test/config", settings.dump());
}

}  // namespace zendor::legacymetadata::backend::testing
