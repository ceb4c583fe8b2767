#include "config/report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zendor::config {
namespace {

using namespace std::chrono_literals;

TEST(ReportTest, InspectOfAnInactiveReport) {
  Report report;
  report.Name = "memory";
  report.Origin = "reports/memory.yml";
  EXPECT_EQ(report.Inspect(nullptr).dump(),
            R"({"change":null,"name":"memory","origin":"reports/memory.yml",)"
            R"("type":"inactive-report"})");

  Change change;
  change.Interval = Intervals{.Snmp = {30s, true}, .Gnmi = {}, .Metadata = {1h, false}};
  change.Metrics = {{"used", {Enabled::False}}, {"free", {Enabled::True}}};
  change.PollingInterval = {{"fast", "10s"}};
  EXPECT_EQ(report.Inspect(&change)["change"].dump(),
            R"({"Interval":{"Snmp":{"Period":30000000000,"Delay":true},)"
            R"("Gnmi":{"Period":0,"Delay":false},"Metadata":{"Period":3600000000000,)"
            R"("Delay":false}},"Metrics":{"free":{"Enabled":1},"used":{"Enabled":2}},)"
            R"("InterfaceFilter":null,"PollingInterval":{"fast":"10s"}})");
}

}  // namespace
}  // namespace zendor::config
