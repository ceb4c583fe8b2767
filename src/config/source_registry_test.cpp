#include "config/source_registry.h"

#include <gtest/gtest.h>

namespace zendor::config {
namespace {

using std::chrono::seconds;

std::shared_ptr<const Source> Snmp(const std::string& name, const std::string& oid, int period) {
  auto source = std::make_shared<Source>();
  source->Name = name;
  source->OID = oid;
  source->Kind = "table";
  source->Interval = {seconds(period), false};
  return source;
}

std::shared_ptr<const Source> Gnmi(const std::string& name, const std::string& path) {
  auto source = std::make_shared<Source>();
  source->Name = name;
  source->Path = path;
  source->Mode = "SAMPLE";
  return source;
}

Sources Registry() {
  return NewSources({{"core",
                      {Snmp("if", "1.3.6.1.2.1.2.2", 60), Snmp("octets", "1.3.6.1.2.1.2.2.1.10", 30),
                       Gnmi("counters", "/counters"), Gnmi("state", "/state")}}});
}

// A clone's updates win at their own OID only: a deeper entry of the
// registry it came from stays the nearest ancestor below it.
TEST(SourcesTest, UpdatesOfACloneAndTheNearestAncestor) {
  Sources registry = Registry();
  Sources clone = registry.Clone();
  Source tightened = *clone.Find("1.3.6.1.2.1.2.2");
  tightened.Interval.Period = seconds(5);
  clone.Update("1.3.6.1.2.1.2.2", tightened);

  struct Case {
    std::string oid;
    std::string name;
    seconds clone, registry;
  };
  for (const Case& c : std::vector<Case>{
           {"1.3.6.1.2.1.2.2.1.8.3", "if", seconds(5), seconds(60)},
           {"1.3.6.1.2.1.2.2.1.10.3", "octets", seconds(30), seconds(30)},
           {"1.3.6.1.2.1.2.2", "if", seconds(5), seconds(60)},
       }) {
    auto inClone = clone.Find(c.oid);
    auto inRegistry = registry.Find(c.oid);
    ASSERT_TRUE(inClone && inRegistry) << c.oid;
    EXPECT_EQ(inClone->Name, c.name) << c.oid;
    EXPECT_EQ(inClone->Interval.Period, c.clone) << c.oid;
    EXPECT_EQ(inRegistry->Interval.Period, c.registry) << c.oid;
  }
  EXPECT_FALSE(clone.Find("1.3.6.1.2.1.2"));

  // An update below every stored OID is found from there down.
  Source column = *clone.Find("1.3.6.1.2.1.2.2.1.10");
  column.Interval.Period = seconds(1);
  clone.Update("1.3.6.1.2.1.2.2.1.10.7", column);
  EXPECT_EQ(clone.Find("1.3.6.1.2.1.2.2.1.10.7.1")->Interval.Period, seconds(1));
  EXPECT_EQ(clone.Find("1.3.6.1.2.1.2.2.1.10.8")->Interval.Period, seconds(30));
}

// A clone of an updated registry starts with its updates; from then on each
// side's updates are its own.
TEST(SourcesTest, CloneOfAnUpdatedRegistry) {
  Sources registry = Registry();
  Sources first = registry.Clone();
  Source tightened = *first.Find("1.3.6.1.2.1.2.2");
  tightened.Interval.Period = seconds(5);
  first.Update("1.3.6.1.2.1.2.2", tightened);
  Source state = *first.FindGnmi("state");
  state.Mode = "ON_CHANGE";
  first.UpdateGnmi(state);

  Sources second = first.Clone();
  EXPECT_EQ(second.Find("1.3.6.1.2.1.2.2.1.8")->Interval.Period, seconds(5));
  EXPECT_EQ(second.FindGnmi("state")->Mode, "ON_CHANGE");
  EXPECT_EQ(second.FindGnmi("counters")->Mode, "SAMPLE");

  tightened.Interval.Period = seconds(2);
  second.Update("1.3.6.1.2.1.2.2", tightened);
  EXPECT_EQ(first.Find("1.3.6.1.2.1.2.2")->Interval.Period, seconds(5));
  EXPECT_EQ(registry.Find("1.3.6.1.2.1.2.2")->Interval.Period, seconds(60));
  EXPECT_EQ(registry.FindGnmi("state")->Mode, "SAMPLE");

  // Each name once, the updated one as updated.
  auto paths = first.InspectGnmiPaths([](const Source&) { return true; });
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].at("path"), "/counters");
  EXPECT_EQ(paths[1].at("path"), "/state");
  EXPECT_EQ(paths[1].at("mode"), "ON_CHANGE");
}

}  // namespace
}  // namespace zendor::config
