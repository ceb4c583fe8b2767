/*
 * Exercises Registry through Registerer and the handle types, then reads what Gather returns. One
 * test checks three things: collectors that differ only in constant labels merge into one family,
 * families sort by name and series by label value, and a failing collector adds its error without
 * stopping the rest. The other tests check that repeated options return the same collector and
 * that conflicting or invalid options are refused with a telling message. They also check that
 * histogram bounds must increase and that a curried vector needs exactly its remaining labels.
 */
#include "kit/metrics/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/metrics/handles.h"
#include "kit/metrics/registerer.h"
#include "kit/metrics/testing/gathered.h"

namespace zendor::kit::metrics {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Describes one valid family, so Register accepts it, but every Collect fails; Gather must keep
// that error and still return the other families.
class FailingCounterCollector final : public Collector {
 public:
  std::vector<Desc> Describe() const override { return {{"broken_total", "", {}, {}}}; }
  errors::Error Collect(std::vector<prometheus::MetricFamily>&) const override {
    return errors::New("cannot read figures");
  }
};

std::vector<std::string> Names(const Gathered& gathered) {
  std::vector<std::string> names;
  for (const auto& family : gathered.families) names.push_back(family.name);
  return names;
}

TEST(RegistryTest, GatheringMergesNamesSortsThemAndKeepsCollectorErrors) {
  auto registry = std::make_shared<Registry>();
  const MetricOpts opts{"", "requests", "help", {}};
  // b is registered before a, and both use the same name, help and empty variable labels,
  // differing only in the constant label service, so both are accepted and their series share the
  // family requests.
  auto b = Registerer(registry, "", {{"service", "b"}}).RegisterOrGetVec<prometheus::Counter>(opts, {});
  auto a = Registerer(registry, "", {{"service", "a"}}).RegisterOrGetVec<prometheus::Counter>(opts, {});
  auto gauge = Registerer(registry, "", {}).RegisterOrGetVec<prometheus::Gauge>(
      {"", "alpha", "", {}}, {"zone"});
  ASSERT_TRUE(a && b && gauge);
  Counter((*b)->GetMetricWith({}).value()).Inc();
  Counter((*a)->GetMetricWith({}).value()).Add(2);
  GaugeVec(*gauge, {}).With({{"zone", "z"}}).Set(1);
  ASSERT_FALSE(registry->Register(std::make_shared<FailingCounterCollector>()));

  const Gathered gathered = registry->Gather();
  // broken_total is absent because its collector failed, and alpha sorts before requests although
  // it was registered after them.
  EXPECT_THAT(Names(gathered), ElementsAre("alpha", "requests"));
  const auto& requests = gathered.families[1].metric;
  ASSERT_EQ(requests.size(), 2u);
  // Series a comes first although it was registered second, and it holds 2 from Add(2).
  EXPECT_EQ(testing::LabelsOf(requests[0]).at("service"), "a");
  EXPECT_EQ(requests[0].counter.value, 2);
  ASSERT_EQ(gathered.errors.size(), 1u);
  EXPECT_EQ(gathered.errors[0].Message(), "cannot read figures");
}

TEST(RegistryTest, RegisterOrGetReturnsTheEqualCollectorAndRefusesConflicts) {
  auto registry = std::make_shared<Registry>();
  const Registerer registerer(registry, "svc_", {{"service", "svc"}});
  auto first = registerer.RegisterOrGetVec<prometheus::Counter>({"ns", "hits", "h", {}}, {"k"});
  auto again = registerer.RegisterOrGetVec<prometheus::Counter>({"ns", "hits", "h", {}}, {"k"});
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*first, *again);
  // The registerer's prefix svc_, the namespace ns and the name hits join as svc_ns_hits.
  EXPECT_EQ((*first)->desc().name, "svc_ns_hits");

  const struct {
    const char* what;
    MetricOpts opts;
    std::vector<std::string> labels;
    const char* error;
  } conflicts[] = {
      {"other labels", {"ns", "hits", "h", {}}, {"j"}, "different label names or a different help"},
      {"other help", {"ns", "hits", "x", {}}, {"k"}, "different label names or a different help"},
      {"invalid name", {"ns", "bad-name", "", {}}, {}, "is not a valid metric name"},
      {"invalid label", {"ns", "fine", "", {}}, {"bad-label"}, "is not a valid label name"},
      {"label clash", {"ns", "fine", "", {}}, {"service"}, "duplicate label name"},
  };
  // The label clash case names a variable label service, which the registerer already sets as a
  // constant label.
  for (const auto& c : conflicts) {
    auto vec = registerer.RegisterOrGetVec<prometheus::Counter>(c.opts, c.labels);
    ASSERT_FALSE(vec) << c.what;
    EXPECT_THAT(vec.error().Message(), HasSubstr(c.error)) << c.what;
  }
  // Same name and labels as the counter above, but another metric kind.
  auto gauge = registerer.RegisterOrGetVec<prometheus::Gauge>({"ns", "hits", "h", {}}, {"k"});
  ASSERT_FALSE(gauge);
  EXPECT_THAT(gauge.error().Message(), HasSubstr("registered as another kind of metric"));
}

TEST(RegistryTest, UnsortedHistogramBoundsAreRefused) {
  auto registry = std::make_shared<Registry>();
  auto vec = Registerer(registry, "", {}).RegisterOrGetVec<prometheus::Histogram>(
      {"", "latency", "", {5, 1}}, {});
  ASSERT_FALSE(vec);
  EXPECT_THAT(vec.error().Message(), HasSubstr("increasing order"));
}

TEST(RegistryTest, VectorSeriesNeedExactlyTheirLabels) {
  auto registry = std::make_shared<Registry>();
  auto vec = Registerer(registry, "", {}).RegisterOrGetVec<prometheus::Counter>(
      {"", "by_pair", "", {}}, {"a", "b"});
  ASSERT_TRUE(vec);
  // Curried with a=1, the vector accepts only b: leaving b out, giving a again or adding c all
  // fail.
  const CounterVec curried(*vec, {{"a", "1"}});
  EXPECT_TRUE(curried.GetMetricWith({{"b", "2"}}));
  EXPECT_FALSE(curried.GetMetricWith({}));
  EXPECT_FALSE(curried.GetMetricWith({{"a", "3"}}));
  EXPECT_FALSE(curried.GetMetricWith({{"b", "2"}, {"c", "3"}}));
}

}  // namespace
}  // namespace zendor::kit::metrics
