/*
 * Checks WriteText's exact output for a counter whose help and label value need escaping, and for
 * a histogram. Families come ordered by name, an unused gauge vector is left out, and the variable
 * label device precedes the constant label service.
 */
#include "kit/metrics/text_format.h"

#include <gtest/gtest.h>

#include "kit/metrics/handles.h"
#include "kit/metrics/registerer.h"

namespace zendor::kit::metrics {
namespace {

TEST(WriteTextTest, WritesTheTextExpositionFormat) {
  auto registry = std::make_shared<Registry>();
  const Registerer registerer(registry, "", {{"service", "s"}});
  auto counter = registerer.RegisterOrGetVec<prometheus::Counter>(
      {"", "sent", "line one\nback\\slash \"quoted\"", {}}, {"device"});
  auto histogram = registerer.RegisterOrGetVec<prometheus::Histogram>(
      {"probe", "rtt_ms", "", {1000, 1e6, 2e6}}, {});
  // No series is ever created, so this family is empty and not written.
  auto unused = registerer.RegisterOrGetVec<prometheus::Gauge>({"", "unused", "", {}}, {"k"});
  ASSERT_TRUE(counter && histogram && unused);
  CounterVec(*counter, {}).With({{"device", "a\"b\\c\nd"}}).Add(1.5e6);
  const Histogram rtt(histogram->get()->GetMetricWith({}).value());
  // 1500 lands above 1000 and within 1e6, while 3e6 exceeds every bound and counts only in +Inf;
  // the sum 3001500 prints as 3.0015e+06.
  rtt.Observe(1500);
  rtt.Observe(3e6);

  std::string text;
  ASSERT_FALSE(WriteText(registry->Gather().families, text));
  EXPECT_EQ(text,
            "# HELP probe_rtt_ms \n"
            "# TYPE probe_rtt_ms histogram\n"
            "probe_rtt_ms_bucket{service=\"s\",le=\"1000\"} 0\n"
            "probe_rtt_ms_bucket{service=\"s\",le=\"1e+06\"} 1\n"
            "probe_rtt_ms_bucket{service=\"s\",le=\"2e+06\"} 1\n"
            "probe_rtt_ms_bucket{service=\"s\",le=\"+Inf\"} 2\n"
            "probe_rtt_ms_sum{service=\"s\"} 3.0015e+06\n"
            "probe_rtt_ms_count{service=\"s\"} 2\n"
            "# HELP sent line one\\nback\\\\slash \"quoted\"\n"
            "# TYPE sent counter\n"
            "sent{device=\"a\\\"b\\\\c\\nd\",service=\"s\"} 1.5e+06\n");
}

}  // namespace
}  // namespace zendor::kit::metrics
