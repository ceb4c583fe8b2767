/*
 * Starts the shared backend peer. It makes a self-signed certificate for localhost and generates
 * the Python protobuf module, then launches the backend script and reads its pid and three ports
 * from its output.
 */
#include "config/bundle/testing/bundle_peer.h"

namespace zendor::config {

namespace {

void Run(const std::string& command) {
  // Stderr is dropped; any nonzero exit status fails the current test.
  if (std::system((command + " 2>/dev/null").c_str()) != 0) ADD_FAILURE() << "failed: " << command;
}

}  // namespace

BundleBackendPeer::BundleBackendPeer() {
  const std::string dir = dir_.path().string();
  std::filesystem::create_directories(state_ / "www");
  Run("cd " + dir +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out ca.crt -days 1"
      " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1");
  Run("protoc --proto_path=" DEVICE_PROFILE_PROTO_DIR " --python_out=" + dir +
      " tarvix/pvx/v202406/device_profile.proto");
  const std::string command = "exec /usr/bin/python3 " BUNDLE_TESTDATA_DIR "/backend.py " + dir +
                              " " + dir + "/ca.crt " + dir + "/key.pem " + state_.string();
  // With exec, the script replaces the shell, so the pid it prints is the process the destructor
  // signals.
  server_ = ::popen(command.c_str(), "r");
  if (server_ == nullptr ||
      std::fscanf(server_, "%d %d %d %d", &pid_, &grpc_port_, &https_port_, &http_port_) != 4) {
    ADD_FAILURE() << "the backend did not start";
  }
}

}  // namespace zendor::config
