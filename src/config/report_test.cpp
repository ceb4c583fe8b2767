/*
 * Tests the inspect JSON of an inactive report with and without a change. It also tests how the
 * implicit combine entry and the per-table index names follow from the report's fields and combine
 * entries.
 */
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
  // Even with no change, "change" comes first and is null.
  EXPECT_EQ(report.Inspect(nullptr).dump(),
            R"({"change":null,"name":"memory","origin":"reports/memory.yml",)"
            R"("type":"inactive-report"})");

  Change change;
  // Gnmi is left default, so it writes Period 0 and Delay false.
  change.Interval = Intervals{.Snmp = {30s, true}, .Gnmi = {}, .Metadata = {1h, false}};
  change.Metrics = {{"used", {Enabled::False}}, {"free", {Enabled::True}}};
  change.PollingInterval = {{"fast", "10s"}};
  // Metrics come out sorted by name with False as 2 and True as 1; the unset InterfaceFilter is
  // null.
  EXPECT_EQ(report.Inspect(&change)["change"].dump(),
            R"({"Interval":{"Snmp":{"Period":30000000000,"Delay":true},)"
            R"("Gnmi":{"Period":0,"Delay":false},"Metadata":{"Period":3600000000000,)"
            R"("Delay":false}},"Metrics":{"free":{"Enabled":1},"used":{"Enabled":2}},)"
            R"("InterfaceFilter":null,"PollingInterval":{"fast":"10s"}})");
}

// A report without combine entries would pair its first table under "$index0";
// a table without an entry of its own pairs under "" beside a named one.
TEST(ReportTest, TableIndexNames) {
  const std::string iftable = "1.3.6.1.2.1.2.2", ifxtable = "1.3.6.1.2.1.31.1.1";
  // The helper labels each field with its value's OID.
  auto field = [](std::shared_ptr<const Value> value) {
    auto made = std::make_shared<Field>();
    made->Label = value->OID();
    made->Value = std::move(value);
    return std::shared_ptr<const Field>(std::move(made));
  };
  auto table = [&](const std::string& oid) {
    auto value = std::make_shared<TableValue>();
    value->Table = oid;
    value->Value = oid + ".1.2";
    return field(value);
  };
  auto scalar = std::make_shared<ScalarValue>();
  scalar->Value = "1.3.6.1.2.1.1.3.0";

  Report report;
  report.Fields.Items = {field(scalar)};
  EXPECT_FALSE(report.ImplicitCombine());
  EXPECT_TRUE(report.TableIndexNames().empty());

  // ifxtable is read twice and comes before iftable, so it becomes the implicit entry's table
  // while each table is still listed once.
  report.Fields.Items = {field(scalar), table(ifxtable), table(iftable), table(ifxtable)};
  auto implicit = report.ImplicitCombine();
  ASSERT_TRUE(implicit);
  EXPECT_EQ(implicit->Name, "$table0");
  EXPECT_EQ(implicit->Table, ifxtable);
  EXPECT_EQ(implicit->Index, "$index0");
  EXPECT_EQ(report.TableIndexNames(), (IndexNames{{iftable, ""}, {ifxtable, ""}}));

  // The last entry of a table names it; an entry for a table no field reads
  // is left out.
  for (const auto& [name, oid, index] :
       {std::tuple{"if", iftable, "ifIndex"}, {"if2", iftable, "ifIndex2"},
        {"at", std::string("1.3.6.1.2.1.3.1"), "atIndex"}}) {
    // Two entries name iftable and the last, "ifIndex2", wins; the third names a table no field
    // reads.
    report.Combine.Items.push_back(
        std::make_shared<const CombineIndex>(CombineIndex{name, oid, index}));
  }
  // Once any combine entry exists, no implicit one is made.
  EXPECT_FALSE(report.ImplicitCombine());
  EXPECT_EQ(report.TableIndexNames(), (IndexNames{{iftable, "ifIndex2"}, {ifxtable, ""}}));
}

}  // namespace
}  // namespace zendor::config
