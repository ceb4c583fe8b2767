/*
 * Tests Device over a pool that replays a recording, and over a scripted client, with a manual
 * clock driving every tick. The tests cover watching, adjusting, replacing and stopping objects,
 * ending the device and its context, and Get's answers position by position. Tasks are counted by
 * their role and device labels, and Eventually waits for counts and metrics that runtime threads
 * update.
 */
#include "snmp/device.h"

#include <thread>

#include <gtest/gtest.h>

#include "kit/metrics/manager.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/tasks.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "snmp/client/pool.h"
#include "snmp/scalar.h"
#include "snmp/snmprec/reader.h"
#include "snmp/snmprec/simulated_creator.h"
#include "snmp/table.h"
#include "snmp/testing/scripted_client.h"

namespace zendor::snmp {
namespace {

using kit::runtime::Await;
using std::chrono::seconds;

// Whether pred holds within a second; for work that runs on runtime threads.
template <class Pred>
bool Eventually(Pred pred) {
  // About one second in total: 1000 checks one millisecond apart, then one last check.
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

std::size_t PollTasks(const std::string& device) {
  return kit::runtime::CountTasks([&](std::string_view role, std::string_view of) {
    // The device's pollers and its pool's workers both match, so an idle device still counts its
    // workers.
    return (role == "snmp-poller" || role == "snmp-client") && of == device;
  });
}

// A device over a pool that replays recorded data, all on a manual clock.
struct DeviceFixture {
  DeviceFixture() {
    std::tie(ctx, cancel) = kit::runtime::WithCancel(kit::runtime::Background());
    // Two rows under the interface table give the walked table in the first test its count of 2.
    auto records = snmprec::ParseSnmprec(
        "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.9\n"
        "1.3.6.1.2.1.1.3.0|67|100\n"
        "1.3.6.1.2.1.2.2.1.2.1|4|eth0\n"
        "1.3.6.1.2.1.2.2.1.2.2|4|eth1\n",
        "dev.snmprec", {}, {});
    creator = std::make_unique<snmprec::SimulatedDataClientCreator>(
        std::make_shared<const common::ParsedOIDs>(std::move(*records)));
    config::snmp_client::Config config;
    // Two workers make the baseline task count 2, and 3 with one poller.
    config.Workers = 2;
    config.MaxOids = 10;
    config.MaxRepetitions = 5;
    pool = *Await(client::NewPool(ctx, config, *creator, clock, nullptr, name, ""));
    manager = kit::metrics::NewManager();
    metrics = *metrics::NewSnmpDeviceMetrics(*manager, {{"device_name", name}});
    device = NewDevice(ctx, pool, name, *metrics, polling, logger::Logger(), clock);
  }
  ~DeviceFixture() {
    // The context is cancelled before the pool is awaited, so its workers can end.
    cancel();
    Await(pool->Stop());
  }

  // Built from the fixture's address, so fixtures alive at the same time do not share task counts.
  const std::string name = "dev-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
  kit::runtime::ManualClock clock;
  kit::runtime::Context ctx;
  kit::runtime::CancelFunc cancel;
  std::unique_ptr<client::Creator> creator;
  std::shared_ptr<client::Pool> pool;
  std::shared_ptr<kit::metrics::Manager> manager;
  std::shared_ptr<metrics::SnmpDeviceMetrics> metrics;
  std::shared_ptr<metrics::PollingMetrics> polling = metrics::NewPollingMetrics();
  std::shared_ptr<Device> device;
};

TEST(DeviceTest, PollsEachObjectOnItsIntervalUntilStopped) {
  DeviceFixture f;
  const OID oid("1.3.6.1.2.1.2.2");
  auto table = NewTable("if", "if.yml", *f.metrics, f.polling, oid, {}, f.clock);
  f.device->Watch(oid, table, ticker::Interval(seconds(10)));
  EXPECT_EQ(f.device->Find(oid).first, table);
  EXPECT_EQ(f.device->Inspect(), (std::map<std::string, std::string>{{oid.String(), "if.yml"}}));
  // A walked table's rows take no index filter.
  EXPECT_FALSE(f.device->SetIndexFilter(oid, std::vector<std::string>{"1"}));

  // No delay: the first sync comes at once, the next one a period later.
  f.clock.BlockUntilPending(1);
  // Once the ticker's wait is pending, one nanosecond releases the first sync because the interval
  // has no delay.
  f.clock.Advance(std::chrono::nanoseconds(1));
  ASSERT_TRUE(Await(table->WaitForSync().Wait(f.ctx)));
  EXPECT_EQ(table->Count(), 2u);
  f.clock.BlockUntilPending(1);
  // One full period gives the second fetch.
  f.clock.Advance(seconds(10));
  EXPECT_TRUE(Eventually([&] { return f.metrics->SnmpFetchCount.Value() == 2; }));

  // Adjust swaps the task, never the object.
  f.device->Adjust(oid, ticker::Interval(seconds(30)));
  EXPECT_EQ(f.device->Find(oid).first, table);
  EXPECT_EQ(table->Count(), 2u);
  EXPECT_TRUE(Eventually([&] {
    // The clock is advanced on every try because the new task's wait may not be pending yet.
    f.clock.Advance(std::chrono::nanoseconds(1));  // the new task's first sync
    return f.metrics->SnmpFetchCount.Value() == 3;
  }));

  auto [stopped, found] = f.device->Stop(oid);
  EXPECT_TRUE(found);
  EXPECT_EQ(stopped, table);
  EXPECT_FALSE(f.device->Find(oid).second);
  EXPECT_FALSE(f.device->Stop(oid).second);
  EXPECT_FALSE(f.device->SetIndexFilter(oid, std::nullopt));
  // After Stop, a long stretch of time brings no further fetch.
  f.clock.Advance(seconds(60));
  EXPECT_EQ(f.metrics->SnmpFetchCount.Value(), 3);
}

TEST(DeviceTest, HandlesStopTheirTaskWhenReplacedOrDestroyed) {
  DeviceFixture f;
  const OID oid("1.3.6.1.2.1.1.2.0");
  auto first = NewScalar("sys", "", *f.metrics, f.polling, oid, f.clock);
  auto second = NewScalar("sys", "", *f.metrics, f.polling, oid, f.clock);
  f.device->Watch(oid, first, ticker::Interval(seconds(10)));
  EXPECT_TRUE(Eventually([&] { return PollTasks(f.name) == 3; }));  // one poller, two workers

  // Watching the OID again replaces the first task; none is left behind.
  f.device->Watch(oid, second, ticker::Interval(seconds(10)));
  EXPECT_EQ(f.device->Find(oid).first, second);
  // The count stays at 3, so the replaced poller has ended.
  EXPECT_TRUE(Eventually([&] { return PollTasks(f.name) == 3; })) << PollTasks(f.name);

  // Dropping the device destroys its handles, which end the poller; only the workers remain.
  f.device.reset();
  EXPECT_TRUE(Eventually([&] { return PollTasks(f.name) == 2; })) << PollTasks(f.name);
}

TEST(DeviceTest, AnObjectStoppedDuringItsStartDelayIsNeverPolled) {
  DeviceFixture f;
  const OID oid("1.3.6.1.2.1.1.2.0");
  auto scalar = NewScalar("sys", "", *f.metrics, f.polling, oid, f.clock);
  f.device->Watch(oid, scalar, ticker::Interval(seconds(10)));
  f.clock.BlockUntilPending(1);  // the poller waits out its start
  // Stopped while the ticker still waits out its start, so the fetch count stays at zero.
  EXPECT_TRUE(f.device->Stop(oid).second);
  EXPECT_TRUE(Eventually([&] { return PollTasks(f.name) == 2; })) << PollTasks(f.name);  // the workers
  EXPECT_EQ(f.metrics->SnmpFetchCount.Value(), 0);
}

TEST(DeviceTest, EndingTheDeviceEndsEveryTaskAndRequest) {
  DeviceFixture f;
  auto scalar = NewScalar("sys", "", *f.metrics, f.polling, OID("1.3.6.1.2.1.1.2.0"), f.clock);
  f.device->Watch(OID("1.3.6.1.2.1.1.2.0"), scalar, ticker::Interval(seconds(10)));
  f.clock.BlockUntilPending(1);
  f.clock.Advance(std::chrono::nanoseconds(1));
  ASSERT_TRUE(Await(scalar->WaitForSync().Wait(f.ctx)));
  EXPECT_EQ(PollTasks(f.name), 3u);  // one poller, two workers

  // The pool shares the context, so cancelling it ends its workers as well as the poller.
  f.cancel();
  EXPECT_TRUE(Eventually([&] { return PollTasks(f.name) == 0; }));
  f.clock.Advance(seconds(60));
  EXPECT_EQ(f.metrics->SnmpFetchCount.Value(), 1);
  // The handle stays; a request through the ended pool is refused at once.
  EXPECT_TRUE(f.device->Find(OID("1.3.6.1.2.1.1.2.0")).second);
  auto result = Await(f.device->Get("sources_sysobjectid", {OID("1.3.6.1.2.1.1.2.0")}));
  // The ended pool refuses the request with errShutdown.
  EXPECT_EQ(result.Err, client::errShutdown);
}

TEST(DeviceTest, GetAnswersPositionByPosition) {
  kit::runtime::ManualClock clock;
  auto client = std::make_shared<testing::ScriptedClient>(clock);
  client->Scalars["1.3.6.1.2.1.1.2.0"] = {".1.3.6.1.2.1.1.2.0", snmplib::Asn1BER::ObjectIdentifier,
                                         std::string(".1.3.6.1.4.1.9")};
  auto polling = metrics::NewPollingMetrics();
  Device device(kit::runtime::Background(), client, "dev", {}, polling, logger::Logger(), clock);

  const OID sys_object_id("1.3.6.1.2.1.1.2.0");
  // The same OID twice: the first position gets the device's dotted answer, and the second falls
  // back to an undotted NoSuchObject.
  auto result = Await(device.Get("sources_sysobjectid", {sys_object_id, sys_object_id}));
  ASSERT_FALSE(result.Err);
  ASSERT_EQ(result.Values->size(), 2u);
  EXPECT_EQ((*result.Values)[0].OID.String(), ".1.3.6.1.2.1.1.2.0");
  EXPECT_EQ((*result.Values)[1].OID.String(), "1.3.6.1.2.1.1.2.0");
  EXPECT_EQ((*result.Values)[1].SnmpSimRecord(), "1.3.6.1.2.1.1.2.0|128|");
  EXPECT_EQ(result.Metrics.QueryType, "sources_sysobjectid");

  // One refused OID fails the whole request, so no values come back, though the metrics still
  // record the query type and the reason.
  client->Failing = {"1.3.6.1.2.1.1.1.0"};
  result = Await(device.Get("sources_sysobjectid", {sys_object_id, OID("1.3.6.1.2.1.1.1.0")}));
  EXPECT_FALSE(result.Values);
  EXPECT_EQ(result.Err.Message(), "refused 1.3.6.1.2.1.1.1.0");
  EXPECT_EQ(result.Metrics.QueryType, "sources_sysobjectid");
  EXPECT_EQ(result.Metrics.FailureReason, "refused 1.3.6.1.2.1.1.1.0");
  EXPECT_FALSE(result.Metrics.Success);
}

}  // namespace
}  // namespace zendor::snmp
