/*
 * Tests the device-profile client against a local TLS gRPC server run as a Python script. The
 * suite creates a self-signed localhost certificate and the generated Python protobuf module in a
 * temporary directory. It then starts the server and reads its process id and port from the
 * server's output. Each test points the shared-config path at that directory so the client trusts
 * the certificate. The cases are a normal answer, an empty answer, a refusal, an untrusted server
 * and cancellation through the context.
 */
#include "config/device_profile/device_profile_client.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "config/testing/temp_dir.h"
#include "lib/kit/env/env.h"

namespace zendor::config {
namespace {

using namespace std::chrono_literals;

// Runs a command in the shell and gives its exit status.
int Shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// A TLS device-profile service (python3-grpcio) with a certificate for
// localhost made for this test; its certificate is the shared CA.
class DeviceProfileClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string dir = dir_->path().string();
    ASSERT_EQ(Shell("cd " + dir +
                    " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out ca.crt"
                    " -days 1 -subj /CN=localhost"
                    " -addext subjectAltName=DNS:localhost,IP:127.0.0.1"),
              0);
    // The generated Python module goes into the directory that is passed to the server script
    // below.
    ASSERT_EQ(Shell("protoc --proto_path=" DEVICE_PROFILE_PROTO_DIR " --python_out=" + dir +
                    " tarvix/pvx/v202406/device_profile.proto"),
              0);
    const std::string command = "/usr/bin/python3 " DEVICE_PROFILE_TESTDATA_DIR "/server.py " +
                                dir + " " + dir + "/ca.crt " + dir + "/key.pem";
    server_ = ::popen(command.c_str(), "r");
    ASSERT_NE(server_, nullptr);
    int port = 0;
    // The pid is kept so teardown can stop the server. The port completes the address every test
    // connects to.
    ASSERT_EQ(std::fscanf(server_, "%d %d", &pid_, &port), 2);
    // A target with its scheme is used as given, away from the host map.
    address_ = "dns:///localhost:" + std::to_string(port);
  }

  static void TearDownTestSuite() {
    // SIGTERM comes first because pclose waits for the command to end.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (server_ != nullptr) ::pclose(server_);
    delete dir_;
  }

  void SetUp() override {
    // Set returns an error value, so ASSERT_FALSE checks that it succeeded.
    ASSERT_FALSE(kit::env::Set("TARVIX_AGENT_SHARED_CONFIG_PATH", dir_->path().string()));
  }
  void TearDown() override { ASSERT_FALSE(kit::env::Unset("TARVIX_AGENT_SHARED_CONFIG_PATH")); }

  std::shared_ptr<const DeviceProfileClient> Client() {
    auto client = DeviceProfileClient::New(address_);
    EXPECT_TRUE(client) << client.error().Message();
    // A failed New yields null, and each test's ASSERT_NE stops on it.
    return client ? *client : nullptr;
  }

  static inline TempDir* dir_ = nullptr;
  static inline FILE* server_ = nullptr;
  static inline pid_t pid_ = 0;
  static inline std::string address_;
  const kit::secret::Secret email_{"ops@example.com"};
  const kit::secret::Secret token_{"tok-1"};
};

TEST_F(DeviceProfileClientTest, SendsAgentAndCredentialsAndReadsTheRelease) {
  auto client = Client();
  ASSERT_NE(client, nullptr);
  const auto ctx = kit::runtime::Background();

  auto answer = client->GetAgentDeviceProfile(ctx, "a1", email_, token_);
  ASSERT_TRUE(answer) << answer.error().Message();
  // The expected URLs equal the email and token that were sent, so a match shows the metadata
  // reached the server.
  EXPECT_EQ(*answer, (DeviceProfileConfig{"v-a1", {"ops@example.com", "tok-1"}}));

  auto empty = client->GetAgentDeviceProfile(ctx, "empty", email_, token_);
  ASSERT_TRUE(empty) << empty.error().Message();
  // Agent "empty" must yield a default DeviceProfileConfig with no version and no URLs.
  EXPECT_EQ(*empty, DeviceProfileConfig{});

  auto denied = client->GetAgentDeviceProfile(ctx, "deny", email_, token_);
  ASSERT_FALSE(denied);
  // The server's own status must come back as its code and description.
  EXPECT_EQ(denied.error().Message(), "rpc error: code = Unauthenticated desc = bad token");
}

TEST_F(DeviceProfileClientTest, TrustsOnlyTheSharedCertificates) {
  // Without the shared-config path there is no pool, so the client falls back to default roots
  // that lack the test certificate, and the handshake fails with Unavailable.
  ASSERT_FALSE(kit::env::Unset("TARVIX_AGENT_SHARED_CONFIG_PATH"));
  auto client = Client();
  ASSERT_NE(client, nullptr);
  auto answer = client->GetAgentDeviceProfile(kit::runtime::Background(), "a1", email_, token_);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Message().starts_with("rpc error: code = Unavailable"))
      << answer.error().Message();
}

TEST_F(DeviceProfileClientTest, EndsWithTheContext) {
  auto client = Client();
  ASSERT_NE(client, nullptr);
  auto [ctx, cancel] = kit::runtime::WithCancel(kit::runtime::Background());
  // Cancels after 100ms while the "hang" call is in flight. The result must carry the context's
  // Canceled error, not a gRPC status.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto answer = client->GetAgentDeviceProfile(ctx, "hang", email_, token_);
  canceller.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message(), "rpc error: code = Canceled desc = context canceled");
  EXPECT_TRUE(kit::errors::Is(answer.error(), kit::runtime::Canceled));
}

}  // namespace
}  // namespace zendor::config
