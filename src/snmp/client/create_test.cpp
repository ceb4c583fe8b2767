/*
 * Tests CreateSNMPClient against a local simulated agent: options override the device only for the
 * pool they create, and settings errors come back unchanged. The fixture's device has one worker,
 * a short timeout with retries and a community the agent does not answer. Each test needs the
 * agent running.
 */
#include "snmp/client/create.h"

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "snmp/snmprec/testing/snmpsim_peer.h"

namespace zendor::snmp::client {
namespace {

using kit::runtime::Await;
using namespace std::chrono_literals;

struct CreateFixture {
  CreateFixture() {
    std::tie(ctx, cancel) = kit::runtime::WithCancel(kit::runtime::Background());
    device.Name = "router";
    device.Host = "127.0.0.1";
    config::Snmp snmp;
    snmp.Version = config::Version::V2c;
    snmp.Port = agent.Port();
    snmp.Community = kit::secret::Secret("wrong");
    // Retries cover the agent's start-up.
    snmp.Timeout = 300ms;
    snmp.Retries = 3;
    snmp.Workers = 1;
    snmp.MaxOids = 10;
    device.Config.Snmp = snmp;
  }
  // Cancelling ends the context from which every pool made here derives its own.
  ~CreateFixture() { cancel(); }

  kit::errors::Result<std::shared_ptr<Pool>> Create(const config::SNMPOptions* options) {
    return Await(CreateSNMPClient(ctx, creator, device, options, nullptr, "", logger::Logger()));
  }

  snmprec::testing::SnmpdPeer agent;
  LiveSNMPClientCreator creator{kit::runtime::Runtime::Process().Blocking()};
  kit::runtime::Context ctx;
  kit::runtime::CancelFunc cancel;
  config::Device device;
};

TEST(CreateSNMPClientTest, OptionsOverrideTheDeviceForThisPoolOnly) {
  CreateFixture f;
  config::SNMPOptions options;
  options.Community = "public";
  auto pool = f.Create(&options);
  ASSERT_TRUE(pool) << pool.error().Message();
  auto reply = Await((*pool)->Get(OID("1.3.6.1.2.1.1.6.0")));
  ASSERT_FALSE(reply.Err) << reply.Err.Message();
  EXPECT_EQ(std::get<std::string>(reply.PDU->Value), "lab");
  // After the override the device's stored community is still the one the fixture set.
  EXPECT_EQ(f.device.Config.Snmp->Community->Value(), "wrong");

  // The device's own community gets no answer.
  auto own = f.Create(nullptr);
  ASSERT_TRUE(own) << own.error().Message();
  auto refused = Await((*own)->Get(OID("1.3.6.1.2.1.1.6.0")));
  EXPECT_TRUE(refused.Err);
}

TEST(CreateSNMPClientTest, SettingsErrorsAreReturnedUnchanged) {
  CreateFixture f;
  config::SNMPOptions options;
  options.Version = "v9";
  auto version = f.Create(&options);
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().Message(), "unknown SNMP version: v9");

  // V3 without a username fails while the settings are built, before any pool exists.
  f.device.Config.Snmp->Version = config::Version::V3;
  auto user = f.Create(nullptr);
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().Message(), "missing SNMP username");

  f.device.Config.Snmp->Version = config::Version::V2c;
  // The expected text is the one NewPool returns for a worker count of 0 or less.
  f.device.Config.Snmp->Workers = 0;
  auto workers = f.Create(nullptr);
  ASSERT_FALSE(workers);
  EXPECT_EQ(workers.error().Message(), "worker count must be greater than zero");
}

}  // namespace
}  // namespace zendor::snmp::client
