/*
 * Checks that a getter made from a connected client reports the client's default MaxOIDs of 60,
 * and that a community set through Configure is what Settings then returns. No request is sent to
 * port 9.
 */
#include "snmp/client/live_getter.h"

#include <gtest/gtest.h>

#include "config/snmp_client/config.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::snmp::client {
namespace {

TEST(LiveSNMPGetterTest, ConnectedGetterReadsDefaultMaxOids) {
  config::snmp_client::Config config;
  config.Host = "127.0.0.1";
  config.Port = 9;
  auto client = config.MakeSNMPClient(kit::runtime::Runtime::Process().Blocking(),
                                      kit::runtime::Background(), {});
  ASSERT_FALSE(kit::runtime::Await(client->Connect()));
  auto getter = NewLiveSNMPGetter(std::move(client));
  EXPECT_EQ(getter->Settings().MaxOIDs, 60);
  GetterSettings settings = getter->Settings();
  settings.Community = "other";
  getter->Configure(settings);
  EXPECT_EQ(getter->Settings().Community, "other");
}

}  // namespace
}  // namespace zendor::snmp::client
