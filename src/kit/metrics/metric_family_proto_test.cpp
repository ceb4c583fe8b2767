/*
 * Checks ToProto on families gathered from a real Registry. A gauge and a histogram are registered
 * through a Registerer that adds a constant service label. One value is set on each, and the
 * converted messages are compared field by field.
 */
#include "kit/metrics/metric_family_proto.h"

#include <gtest/gtest.h>

#include "kit/metrics/handles.h"
#include "kit/metrics/registerer.h"

namespace zendor::kit::metrics {
namespace {

TEST(ToProtoTest, CarriesNamesLabelsAndValuesOfEveryKind) {
  auto registry = std::make_shared<Registry>();
  const Registerer registerer(registry, "", {{"service", "s"}});
  auto gauge = registerer.RegisterOrGetVec<prometheus::Gauge>({"", "level", "lvl", {}}, {});
  auto histogram =
      registerer.RegisterOrGetVec<prometheus::Histogram>({"", "wait", "", {1, 2}}, {});
  ASSERT_TRUE(gauge && histogram);
  Gauge(gauge->get()->GetMetricWith({}).value()).Set(-3);
  Histogram(histogram->get()->GetMetricWith({}).value()).Observe(1.5);

  // Gather orders families by name, so "level" is at index 0 and "wait" at index 1.
  const auto families = registry->Gather().families;
  ASSERT_EQ(families.size(), 2u);
  const auto level = ToProto(families[0]);
  EXPECT_EQ(level.name(), "level");
  EXPECT_EQ(level.help(), "lvl");
  EXPECT_EQ(level.type(), io::prometheus::client::GAUGE);
  ASSERT_EQ(level.metric_size(), 1);
  EXPECT_EQ(level.metric(0).label(0).name(), "service");
  EXPECT_EQ(level.metric(0).label(0).value(), "s");
  EXPECT_EQ(level.metric(0).gauge().value(), -3);

  const auto wait = ToProto(families[1]);
  EXPECT_EQ(wait.type(), io::prometheus::client::HISTOGRAM);
  const auto& h = wait.metric(0).histogram();
  EXPECT_EQ(h.sample_count(), 1u);
  EXPECT_EQ(h.sample_sum(), 1.5);
  ASSERT_EQ(h.bucket_size(), 2) << "no +Inf bucket";
  // Observing 1.5 leaves the bucket bounded by 1 at count zero and the bucket bounded by 2 at
  // count one.
  EXPECT_EQ(h.bucket(0).cumulative_count(), 0u);
  EXPECT_EQ(h.bucket(1).upper_bound(), 2);
  EXPECT_EQ(h.bucket(1).cumulative_count(), 1u);
}

}  // namespace
}  // namespace zendor::kit::metrics
