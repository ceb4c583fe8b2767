/*
 * Tests the metrics manager through sample metric sets. It covers naming with the service prefix
 * and constant labels, the plain form sharing series between instances, and the labelled form
 * keeping one series per label set. It also covers SharedStruct caching, histogram bounds, and the
 * errors from bad buckets or a clashing declaration.
 */
#include "kit/metrics/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/metrics/testing/gathered.h"

namespace zendor::kit::metrics {
namespace {

using testing::FindFamily;
using testing::FindSeries;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The expected names show the declaration name SampleMetrics giving the namespace sample and
// members written in snake case, as in sample_queue_depth. WaitSecs overrides the namespace with
// other.
struct SampleMetrics {
  Counter Hits;
  Gauge QueueDepth;
  Histogram WaitSecs;
  CounterVec ByKind;

  static const SetDeclaration<SampleMetrics>& Declaration() {
    static const SetDeclaration<SampleMetrics> declaration{
        "zendor::kit::metrics::SampleMetrics",
        {{"Hits", &SampleMetrics::Hits, {.help = "hits seen"}},
         {"QueueDepth", &SampleMetrics::QueueDepth},
         {"WaitSecs", &SampleMetrics::WaitSecs, {.namespace_name = "other"}},
         {"ByKind", &SampleMetrics::ByKind, {.labels = "kind"}}}};
    return declaration;
  }
};

// A set type named exactly Metrics has no namespace.
struct Metrics {
  Gauge PendingTasks;
  Histogram RttMs;

  static const SetDeclaration<Metrics>& Declaration() {
    static const SetDeclaration<Metrics> declaration{
        "zendor::shutdown::Metrics",
        {{"PendingTasks", &Metrics::PendingTasks},
         {"RttMs", &Metrics::RttMs, {.buckets = "1000,+2e3,1e6"}}}};
    return declaration;
  }
};

// The middle member's buckets cannot be parsed, which shows which members are bound when
// registration stops.
struct BadBucketsMetrics {
  Counter Before;
  Histogram Broken;
  Counter After;

  static const SetDeclaration<BadBucketsMetrics>& Declaration() {
    static const SetDeclaration<BadBucketsMetrics> declaration{
        "BadBucketsMetrics",
        {{"Before", &BadBucketsMetrics::Before},
         {"Broken", &BadBucketsMetrics::Broken, {.buckets = "1,x"}},
         {"After", &BadBucketsMetrics::After}}};
    return declaration;
  }
};

// The upper bounds of a histogram series, in bucket order.
std::vector<double> Bounds(const prometheus::ClientMetric& metric) {
  std::vector<double> bounds;
  for (const auto& bucket : metric.histogram.bucket) bounds.push_back(bucket.upper_bound);
  // Dropped so the list holds only the finite bounds that the tests compare.
  bounds.pop_back();  // +Inf
  return bounds;
}

TEST(ManagerTest, ServiceNamePrefixesSetMetricsAndLabelsEverySeries) {
  Labels labels{{"agent_id", "a1"}, {"company_id", "c1"}};
  auto manager = NewManager({WithServiceName("my-svc"), WithLabels(labels)});
  EXPECT_EQ(labels.at("service"), "my-svc") << "the caller's map gains the service label";

  SampleMetrics set;
  ASSERT_FALSE(manager->RegisterStruct(set));
  set.Hits.Inc();
  set.ByKind.With({{"kind", "x"}}).Add(2);

  const Gathered gathered = manager->Gather();
  // Series of set metrics carry the caller's labels plus service.
  const Labels constant{{"agent_id", "a1"}, {"company_id", "c1"}, {"service", "my-svc"}};
  const auto* hits = FindSeries(gathered, "my_svc_sample_hits", constant);
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(hits->counter.value, 1);
  EXPECT_EQ(FindFamily(gathered, "my_svc_sample_hits")->help, "hits seen");
  EXPECT_NE(FindSeries(gathered, "my_svc_sample_queue_depth", constant), nullptr);
  EXPECT_NE(FindSeries(gathered, "my_svc_other_wait_secs", constant), nullptr);
  Labels by_kind = constant;
  by_kind["kind"] = "x";
  ASSERT_NE(FindSeries(gathered, "my_svc_sample_by_kind", by_kind), nullptr);
  EXPECT_EQ(FindSeries(gathered, "my_svc_sample_by_kind", by_kind)->counter.value, 2);

  // Collector series have no prefix and carry service alone, without the caller's labels.
  for (const char* name : {"process_cpu_seconds_total", "process_open_fds", "runtime_threads"}) {
    EXPECT_NE(FindSeries(gathered, name, {{"service", "my-svc"}}), nullptr) << name;
  }
  EXPECT_TRUE(gathered.errors.empty());
}

TEST(ManagerTest, EmptyServiceNameGivesNoPrefixAndAnEmptyServiceLabel) {
  auto manager = NewManager();
  SampleMetrics set;
  ASSERT_FALSE(manager->RegisterStruct(set));
  const Gathered gathered = manager->Gather();
  // With no service name the set metrics still carry service="", while collector series have no
  // labels at all.
  EXPECT_NE(FindSeries(gathered, "sample_hits", {{"service", ""}}), nullptr);
  EXPECT_NE(FindSeries(gathered, "process_resident_memory_bytes", {}), nullptr);
  EXPECT_EQ(FindFamily(gathered, "sample_by_kind"), nullptr)
      << "a vector member has no series until used";
}

TEST(ManagerTest, PlainFormInstancesShareTheirSeries) {
  auto manager = NewManager();
  SampleMetrics first;
  SampleMetrics second;
  ASSERT_FALSE(manager->RegisterStruct(first));
  ASSERT_FALSE(manager->RegisterStruct(second));
  first.Hits.Inc();
  second.Hits.Add(2);
  // Both instances' Hits share one series, so 1 + 2 reads 3 through either handle.
  EXPECT_EQ(first.Hits.Value(), 3);
  EXPECT_EQ(FindFamily(manager->Gather(), "sample_hits")->metric.size(), 1u);
}

TEST(ManagerTest, SharedStructIsOneInstancePerManagerAndAFailedOneIsNotKept) {
  auto manager = NewManager();
  auto first = manager->SharedStruct<SampleMetrics>();
  auto second = manager->SharedStruct<SampleMetrics>();
  ASSERT_TRUE(first && second);
  // One manager hands back the same pointer for the same type.
  EXPECT_EQ(first->get(), second->get());
  (*first)->Hits.Inc();

  auto other = NewManager();
  auto separate = other->SharedStruct<SampleMetrics>();
  ASSERT_TRUE(separate);
  EXPECT_NE(separate->get(), first->get());
  EXPECT_EQ((*separate)->Hits.Value(), 0) << "each manager has its own series";

  // BadBucketsMetrics fails to register, and the failure is not cached, so the second call tries
  // again and fails again.
  EXPECT_FALSE(manager->SharedStruct<BadBucketsMetrics>());
  EXPECT_FALSE(manager->SharedStruct<BadBucketsMetrics>()) << "a failure is tried again";
}

TEST(ManagerTest, LabelledFormKeepsOneSeriesPerLabelSet) {
  auto manager = NewManager();
  SampleMetrics a;
  SampleMetrics b;
  ASSERT_FALSE(manager->RegisterLabeledStruct(a, {{"device", "a"}}));
  ASSERT_FALSE(manager->RegisterLabeledStruct(b, {{"device", "b"}}));
  a.Hits.Add(5);
  b.Hits.Inc();
  b.ByKind.With({}).Inc();

  SampleMetrics a_again;
  // Registering with an existing label set reuses that series, so the new handle reads 5.
  ASSERT_FALSE(manager->RegisterLabeledStruct(a_again, {{"device", "a"}}));
  EXPECT_EQ(a_again.Hits.Value(), 5) << "registering again continues the series";

  const Gathered gathered = manager->Gather();
  // Devices a and b give two series of sample_hits.
  EXPECT_EQ(FindFamily(gathered, "sample_hits")->metric.size(), 2u);
  EXPECT_NE(FindSeries(gathered, "sample_by_kind", {{"device", "b"}, {"service", ""}}), nullptr)
      << "the labels tag is not read in the labelled form";
  EXPECT_NE(FindSeries(gathered, "sample_queue_depth", {{"device", "a"}, {"service", ""}}),
            nullptr)
      << "every single member exists from registration";
}

TEST(ManagerTest, HistogramBoundsAreTheDefaultOrTheDeclaredOnes) {
  auto manager = NewManager();
  SampleMetrics sample;
  Metrics unnamed;
  ASSERT_FALSE(manager->RegisterStruct(sample));
  ASSERT_FALSE(manager->RegisterStruct(unnamed));
  const Gathered gathered = manager->Gather();
  // With no buckets declared, a histogram gets these bounds.
  EXPECT_THAT(Bounds(*FindSeries(gathered, "other_wait_secs", {{"service", ""}})),
              ElementsAre(0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10));
  // Metrics has no namespace, so its member is named plain rtt_ms.
  EXPECT_THAT(Bounds(*FindSeries(gathered, "rtt_ms", {{"service", ""}})),
              ElementsAre(1000, 2000, 1e6));
  EXPECT_NE(FindFamily(gathered, "pending_tasks"), nullptr);
}

TEST(ManagerTest, UnreadableBucketsStopTheRegistrationAtThatMember) {
  auto manager = NewManager();
  BadBucketsMetrics set;
  const errors::Error err = manager->RegisterStruct(set);
  ASSERT_TRUE(err);
  // The exact message for the unreadable entry x.
  EXPECT_EQ(err.Message(),
            "Could not parse buckets label. Make sure the value is a comma-separated list of "
            "floating points: parsing \"x\": invalid syntax");
  // Members are bound in declaration order until the failure: Before is set, while Broken and
  // After stay unbound.
  EXPECT_TRUE(set.Before);
  EXPECT_FALSE(set.Broken);
  EXPECT_FALSE(set.After);
}

TEST(ManagerTest, ConflictingDeclarationOfAKnownNameIsAnError) {
  // Declared under the name SampleMetrics with a different help for Hits, so it maps onto the
  // already registered sample_hits and clashes.
  struct Conflicting {
    Counter Hits;
    static const SetDeclaration<Conflicting>& Declaration() {
      static const SetDeclaration<Conflicting> declaration{
          "SampleMetrics", {{"Hits", &Conflicting::Hits, {.help = "another help"}}}};
      return declaration;
    }
  };
  auto manager = NewManager();
  SampleMetrics sample;
  Conflicting conflicting;
  ASSERT_FALSE(manager->RegisterStruct(sample));
  EXPECT_THAT(manager->RegisterStruct(conflicting).Message(),
              HasSubstr("has different label names or a different help string"));
}

}  // namespace
}  // namespace zendor::kit::metrics
