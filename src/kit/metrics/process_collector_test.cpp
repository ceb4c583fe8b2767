/*
 * Checks that the process and runtime collectors report plausible figures for the running test
 * binary. It uses bounds any live process meets rather than exact values.
 */
#include "kit/metrics/process_collector.h"

#include <chrono>

#include <gtest/gtest.h>

#include "kit/metrics/runtime_collector.h"

namespace zendor::kit::metrics {
namespace {

// Returns the first series of the named family, read from the counter or gauge field according to
// its type. A missing family fails the test and yields -1.
double Value(const std::vector<prometheus::MetricFamily>& families, std::string_view name) {
  for (const auto& family : families) {
    if (family.name != name) continue;
    const auto& metric = family.metric.at(0);
    return family.type == prometheus::MetricType::Counter ? metric.counter.value
                                                          : metric.gauge.value;
  }
  ADD_FAILURE() << "no " << name;
  return -1;
}

TEST(ProcessCollectorTest, ReadsThisProcessFigures) {
  std::vector<prometheus::MetricFamily> families;
  // A successful Collect returns an error value that tests false.
  ASSERT_FALSE(NewProcessCollector()->Collect(families));
  ASSERT_FALSE(NewRuntimeCollector()->Collect(families));

  // Wall-clock seconds since the epoch, the same scale as process_start_time_seconds. The one
  // second of slack covers rounding in the boot time and tick counts.
  const double now = std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const double start = Value(families, "process_start_time_seconds");
  EXPECT_LE(start, now + 1);
  EXPECT_GT(start, now - 3600) << "a test binary started within the hour";
  // Standard input, output and error account for at least three open descriptors.
  EXPECT_GE(Value(families, "process_open_fds"), 3);
  EXPECT_GE(Value(families, "process_max_fds"), Value(families, "process_open_fds"));
  // The process must hold more than one mebibyte (1 << 20 bytes) resident.
  EXPECT_GT(Value(families, "process_resident_memory_bytes"), 1 << 20);
  EXPECT_GE(Value(families, "process_virtual_memory_bytes"),
            Value(families, "process_resident_memory_bytes"));
  EXPECT_GE(Value(families, "process_cpu_seconds_total"), 0);
  EXPECT_GE(Value(families, "process_network_receive_bytes_total"), 0);
  EXPECT_GE(Value(families, "runtime_threads"), 1);
#ifndef __SANITIZE_ADDRESS__
  // AddressSanitizer's allocator reports nothing to mallinfo.
  EXPECT_GT(Value(families, "runtime_heap_alloc_bytes"), 0);
#endif
}

}  // namespace
}  // namespace zendor::kit::metrics
