/*
 * Tests that the metric sets register the exported vocabulary and behave as their update methods
 * promise. AllSets registers every set on a fresh manager the way the program does. The tests
 * gather the manager's families to check names, kinds, label names, series counts, histogram
 * bounds and units, and help text. One test runs the text exposition through promtool and accepts
 * only the known naming lints. Others check that re-registering a device continues its series and
 * that each update operation moves the expected members.
 */
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/metrics/manager.h"
#include "kit/metrics/snake_case.h"
#include "kit/metrics/testing/gathered.h"
#include "metrics/device_descriptor.h"
#include "metrics/device_profile_metrics.h"
#include "metrics/exporter_reporting_metrics.h"
#include "metrics/global_metrics.h"
#include "metrics/global_reporting_metrics.h"
#include "metrics/gnmi_device_metrics.h"
#include "metrics/populate_dynamic_interface_group_metrics.h"
#include "metrics/probe_metrics.h"
#include "metrics/snmp_device_metrics.h"

namespace zendor::metrics {
namespace {

using kit::metrics::Gathered;
using kit::metrics::Labels;
using kit::metrics::testing::FindFamily;
using kit::metrics::testing::FindSeries;
using kit::metrics::testing::LabelsOf;
using ::testing::ElementsAre;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Type = prometheus::MetricType;

// UpdateSendByMeasurement reads only Name, so this one field is enough for a record.
struct Record {
  std::string Name;
};

// The fields are in declaration order (Name, Host, DeviceId), so the labels carry device core-1
// and device_id 1234 with bundle_version v42.
const DeviceDescriptor kDevice{"core-1", "192.0.2.7", "1234"};
const Labels kDeviceLabels = kDevice.Labels("v42");

// Every set of the program, registered as the program registers it.
struct AllSets {
  std::shared_ptr<DeviceProfileMetrics> profile;
  std::shared_ptr<GlobalReportingMetrics> reporting;
  std::shared_ptr<ExporterReportingMetrics> exporter;
  // Ping and SNMP probes share one set type and therefore one family per member. Only the
  // activity_type label separates their series, so each probe_ family holds two series.
  std::shared_ptr<ProbeMetrics> ping;
  std::shared_ptr<ProbeMetrics> snmp;
  std::shared_ptr<SnmpDeviceMetrics> snmp_device;
  std::shared_ptr<GnmiDeviceMetrics> gnmi_device;
  std::shared_ptr<PopulateDynamicInterfaceGroupMetrics> interface_group;

  // InitGlobalMetrics reports success as a false error, and each .value() throws on a failed
  // registration. Construction also replaces GlobalMetric with a set on this manager, so the last
  // AllSets built decides where GlobalMetric writes.
  explicit AllSets(const kit::metrics::Manager& manager) {
    EXPECT_FALSE(InitGlobalMetrics(manager, "v42"));
    profile = InitDeviceProfileMetrics(manager).value();
    reporting = NewGlobalReportMetrics(manager).value();
    exporter = NewExporterReportingMetrics(manager, "influx", 0).value();
    ping = NewProbeMetrics(manager, kDeviceLabels, "ping").value();
    snmp = NewProbeMetrics(manager, kDeviceLabels, "snmp").value();
    snmp_device = NewSnmpDeviceMetrics(manager, kDeviceLabels).value();
    gnmi_device = NewGnmiDeviceMetrics(manager, NewGnmiDeviceLabels(kDevice, "v42")).value();
    interface_group = NewPopulateDynamicInterfaceGroupMetrics(manager).value();
    // The measurement family has no series until its first record, so this one record makes it
    // appear in every gathered snapshot.
    reporting->UpdateSendByMeasurement(std::vector<Record>{{"if"}});
  }
};

// The manager adds a service label to every series, empty when no service name is set. It is left
// out here, so the tables list only the sets' own labels.
std::set<std::string> LabelNames(const prometheus::ClientMetric& metric) {
  std::set<std::string> names;
  for (const auto& [name, value] : LabelsOf(metric)) {
    if (name != "service") names.insert(name);
  }
  return names;
}

TEST(MetricSetsTest, NamesKindsAndLabelsAreTheExportedVocabulary) {
  // Globals carry bundle_version, device sets carry the four device labels, and probes add
  // activity_type. The exporter set has its own two labels.
  const std::set<std::string> global{"bundle_version"};
  const std::set<std::string> device{"address", "device", "device_id", "bundle_version"};
  const std::set<std::string> probe{"activity_type", "address", "device", "device_id",
                                    "bundle_version"};
  const std::set<std::string> exporter{"exporter", "instance"};
  const struct {
    const char* name;
    Type type;
    std::set<std::string> labels;
  } table[] = {
      {"global_device_count", Type::Gauge, global},
      {"global_report_count", Type::Gauge, global},
      {"global_counter_decrease_count", Type::Gauge, global},
      {"global_available_snmp_count", Type::Gauge, global},
      {"global_available_ping_count", Type::Gauge, global},
      {"global_suspended_snmp_count", Type::Gauge, global},
      {"global_suspended_ping_count", Type::Gauge, global},
      {"global_custom_profile_errors", Type::Gauge, global},
      {"global_device_profile_version_check_failures", Type::Counter, {}},
      {"global_device_profile_bundle_fetch_failures", Type::Counter, {}},
      {"global_reporting_channel_waits_secs", Type::Histogram, {}},
      {"global_reporting_channel_overflows", Type::Counter, {}},
      {"global_reporting_metric_batches_sent", Type::Counter, {}},
      {"global_reporting_metric_batches_failed", Type::Counter, {}},
      {"global_reporting_metrics_sent", Type::Counter, {}},
      {"global_reporting_metrics_sent_failed", Type::Counter, {}},
      {"global_reporting_metrics_suppressed", Type::Counter, {}},
      {"global_reporting_report_runs_success", Type::Counter, {}},
      {"global_reporting_report_runs_failed", Type::Counter, {}},
      {"global_reporting_report_time_nanos", Type::Counter, {}},
      {"global_reporting_metrics_sent_by_measurement", Type::Counter, {"measurement"}},
      {"global_reporting_influx_batch_all_retries", Type::Counter, exporter},
      {"global_reporting_influx_batch_initial_retries", Type::Counter, exporter},
      {"probe_rtt_ms", Type::Histogram, probe},
      {"probe_sent", Type::Counter, probe},
      {"probe_received", Type::Counter, probe},
      {"probe_retry", Type::Counter, probe},
      {"probe_available", Type::Gauge, probe},
      {"device_snmp_fetch_count", Type::Counter, device},
      {"device_snmp_oids_received", Type::Counter, device},
      {"device_snmp_sync_time_elapsed_nanos", Type::Counter, device},
      {"device_snmp_time_between_syncs_nanos", Type::Counter, device},
      {"device_snmp_sync_times_too_long", Type::Counter, device},
      {"device_snmp_successes", Type::Counter, device},
      {"device_snmp_failures", Type::Counter, device},
      {"device_snmp_get_all_fallbacks", Type::Counter, device},
      {"device_snmp_bulk_walk_fallbacks", Type::Counter, device},
      {"device_gnmi_authentication_failures", Type::Counter, device},
      {"device_gnmi_initial_connection_failures", Type::Counter, device},
      {"device_gnmi_updates_received", Type::Counter, device},
      {"device_gnmi_paths_received", Type::Counter, device},
      {"device_gnmi_initial_subscription_successes", Type::Counter, device},
      {"device_gnmi_subscription_failures", Type::Counter, device},
      {"interface_group_populate_interface_group_raw_requests", Type::Counter, {}},
      {"interface_group_populate_interface_group_duration_ms", Type::Histogram, {}},
      {"interface_group_populate_interface_group_requests_succeeded", Type::Counter, {}},
      {"interface_group_populate_interface_group_requests_failed", Type::Counter, {}},
  };
  auto manager = kit::metrics::NewManager();
  AllSets sets(*manager);
  const Gathered gathered = manager->Gather();

  // Only families starting with process_ or runtime_ are left out, so any extra family a set
  // registers makes this count differ from the table.
  size_t set_families = 0;
  for (const auto& family : gathered.families) {
    if (!family.name.starts_with("process_") && !family.name.starts_with("runtime_")) {
      ++set_families;
    }
  }
  EXPECT_EQ(set_families, std::size(table)) << "no metric beyond the table";
  for (const auto& row : table) {
    const auto* family = FindFamily(gathered, row.name);
    ASSERT_NE(family, nullptr) << row.name;
    EXPECT_EQ(family->type, row.type) << row.name;
    // Probe families hold a ping and an SNMP series; every other family holds exactly one.
    const size_t series = std::string_view(row.name).starts_with("probe_") ? 2 : 1;
    ASSERT_EQ(family->metric.size(), series) << row.name;
    // Only the first series' label names are compared; both probe series share the same names.
    EXPECT_EQ(LabelNames(family->metric[0]), row.labels) << row.name;
  }
  EXPECT_EQ(FindFamily(gathered, "interface_group_populate_interface_group_duration_ms")->help,
            "duration of calls to populateDynamicInterfaceGroups, in micros");
  // The lookup needs the exact label set: the device labels, plus activity_type ping and the empty
  // service label.
  EXPECT_NE(FindSeries(gathered, "probe_sent", [] {
              Labels labels = kDeviceLabels;
              labels["activity_type"] = "ping";
              labels["service"] = "";
              return labels;
            }()),
            nullptr);
}

// FullName joins the namespace and the snake-cased member with an underscore and adds no prefix
// for an empty namespace. For example, reconciler plus ReconcileError gives
// reconciler_reconcile_error.
TEST(MetricSetsTest, SetsRegisteredElsewhereFollowTheSameNamingRule) {
  const struct {
    const char* namespace_name;
    const char* member;
    const char* metric;
  } table[] = {
      {"", "PendingShutdownCount", "pending_shutdown_count"},
      {"", "PendingTasks", "pending_tasks"},
      {"reconciler", "ReconcileError", "reconciler_reconcile_error"},
      {"reconciler", "ReconcileSuccess", "reconciler_reconcile_success"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(kit::metrics::FullName(row.namespace_name, kit::metrics::ToSnakeCase(row.member)),
              row.metric);
  }
}

// The exposition's lint problems that the binding metric names cause; any
// other problem, or a parse error, is a fault of ours.
bool IsNamingLint(const std::string& line) {
  // Lines are matched by suffix, so whatever promtool prints before the problem text does not
  // matter.
  for (const char* known : {"counter metrics should have \"_total\" suffix", "no help text",
                            "metric names should not contain abbreviated units",
                            "non-histogram and non-summary metrics should not have \"_count\" "
                            "suffix",
                            "metric name should not include type 'counter'"}) {
    if (line.ends_with(known)) return true;
  }
  return false;
}

TEST(MetricSetsTest, PromtoolAcceptsTheExpositionOfEverySet) {
  // The constant labels and the service name set on the manager appear on every exported series,
  // as the expected line at the end shows.
  Labels constant{{"agent_id", "agent-1"},
                  {"company_id", "1001"},
                  {"capability", "zendor"},
                  {"capability_version", "1.2.3"}};
  auto manager = kit::metrics::NewManager(
      {kit::metrics::WithServiceName("zendor-test"), kit::metrics::WithLabels(constant)});
  AllSets sets(*manager);
  // These samples give the histograms and counters observed values in the exposition, not only
  // zeros.
  sets.ping->Update({milliseconds(3)}, 3, 2, std::nullopt);
  sets.reporting->UpdateSendMetrics(milliseconds(20), 5, 1, false);

  const auto response = manager->Handler()({});
  ASSERT_EQ(response.status, 200);
  // The process id in the file name keeps concurrent runs from sharing a file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("metrics_exposition_" + std::to_string(getpid()) + ".txt");
  std::ofstream(path) << response.body;
  // The shell feeds the file to promtool and merges stderr into stdout, so every lint line comes
  // back through the pipe.
  FILE* promtool = popen(("/usr/bin/promtool check metrics < " + path.string() + " 2>&1").c_str(), "r");
  ASSERT_NE(promtool, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, promtool)) output.append(buffer, n);
  // pclose returns the shell's wait status, which is decoded with WIFEXITED and WEXITSTATUS.
  const int status = pclose(promtool);
  // The file is removed before any assertion can end the test early.
  std::filesystem::remove(path);

  ASSERT_TRUE(WIFEXITED(status));
  // 0: clean; 3: lint problems only; anything else: the text did not parse.
  ASSERT_THAT(WEXITSTATUS(status), ::testing::AnyOf(0, 3)) << output;
  // Each output line must be one of the known naming lints. A parse error or any other lint fails
  // here.
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(IsNamingLint(line)) << line;
  }
  // The service name, with - turned into _, prefixes the metric name and also appears as the
  // service label. Constant and device labels are merged and sorted by name, and an untouched
  // counter reads 0.
  EXPECT_THAT(response.body, ::testing::HasSubstr(
                                 "zendor_test_device_snmp_fetch_count{address=\"192.0.2.7\","
                                 "agent_id=\"agent-1\",bundle_version=\"v42\","
                                 "capability=\"zendor\",capability_version=\"1.2.3\","
                                 "company_id=\"1001\",device=\"core-1\",device_id=\"1234\","
                                 "service=\"zendor-test\"} 0\n"));
}

TEST(MetricSetsTest, ADeviceAddedAgainContinuesItsSeries) {
  auto manager = kit::metrics::NewManager();
  auto first = NewSnmpDeviceMetrics(*manager, kDeviceLabels).value();
  first->SnmpFetchCount.Add(4);
  auto probe = NewProbeMetrics(*manager, kDeviceLabels, "snmp").value();
  probe->Update({}, 2, 2, 1);

  // Registering the same labels again binds to the existing series. The 4 earlier adds plus this
  // Inc therefore read 5, and the retry recorded through the first probe set still reads 1.
  auto again = NewSnmpDeviceMetrics(*manager, kDeviceLabels).value();
  auto probe_again = NewProbeMetrics(*manager, kDeviceLabels, "snmp").value();
  again->SnmpFetchCount.Inc();
  EXPECT_EQ(again->SnmpFetchCount.Value(), 5);
  EXPECT_EQ(probe_again->Retry.Value(), 1);

  // A different bundle_version is a different label set, so it gets a new series starting at 0 and
  // the family holds two series.
  auto other_bundle = NewSnmpDeviceMetrics(*manager, kDevice.Labels("v43")).value();
  EXPECT_EQ(other_bundle->SnmpFetchCount.Value(), 0);
  EXPECT_EQ(FindFamily(manager->Gather(), "device_snmp_fetch_count")->metric.size(), 2u);
}

// Pairs each bucket's upper bound with its cumulative count. The last bucket is +Inf and is
// dropped, so the metric must have at least one bucket.
std::vector<std::pair<double, uint64_t>> Buckets(const prometheus::ClientMetric& metric) {
  std::vector<std::pair<double, uint64_t>> buckets;
  for (const auto& bucket : metric.histogram.bucket) {
    buckets.emplace_back(bucket.upper_bound, bucket.cumulative_count);
  }
  buckets.pop_back();  // +Inf
  return buckets;
}

TEST(MetricSetsTest, HistogramsObserveInTheirDeclaredUnits) {
  auto manager = kit::metrics::NewManager();
  AllSets sets(*manager);
  sets.ping->Update({std::chrono::microseconds(1500), milliseconds(20), nanoseconds(999)}, 3, 3,
                    std::nullopt);
  // The value is observed as given, with no unit conversion. It equals the third bound, and an
  // upper bound includes values equal to itself.
  sets.interface_group->PopulateInterfaceGroupDurationMs.Observe(250000);
  // A 10 s wait is observed as 10.0 seconds, which equals the largest finite bound. That bucket's
  // cumulative count is therefore 1, and the sum is 10.
  sets.reporting->UpdateSendMetrics(std::chrono::milliseconds(10'000), 7, 0, true);

  const Gathered gathered = manager->Gather();
  Labels ping = kDeviceLabels;
  ping["activity_type"] = "ping";
  ping["service"] = "";
  const auto* rtt = FindSeries(gathered, "probe_rtt_ms", ping);
  ASSERT_NE(rtt, nullptr);
  // The RTTs become 1500, 20000 and 0. The 0 falls under 1000, 1500 under 10000 and 20000 under
  // 50000, so the cumulative counts read 1, 2, 3 and stay at 3 from then on.
  EXPECT_THAT(Buckets(*rtt), ElementsAre(std::pair(1000.0, 1u), std::pair(10000.0, 2u),
                                         std::pair(50000.0, 3u), std::pair(100000.0, 3u),
                                         std::pair(250000.0, 3u), std::pair(500000.0, 3u),
                                         std::pair(1e6, 3u), std::pair(2e6, 3u)));
  EXPECT_EQ(rtt->histogram.sample_sum, 1500 + 20000 + 0) << "whole microseconds, truncated";

  const auto* populate = FindSeries(
      gathered, "interface_group_populate_interface_group_duration_ms", {{"service", ""}});
  ASSERT_NE(populate, nullptr);
  std::vector<double> bounds;
  for (const auto& [bound, count] : Buckets(*populate)) bounds.push_back(bound);
  EXPECT_THAT(bounds, ElementsAre(10000, 100000, 250000, 500000, 1000000, 5000000, 10000000,
                                  60000000, 300000000, 1800000000));
  EXPECT_EQ(Buckets(*populate)[2].second, 1u) << "250000 falls in its own bucket";

  const auto* waits =
      FindSeries(gathered, "global_reporting_channel_waits_secs", {{"service", ""}});
  ASSERT_NE(waits, nullptr);
  EXPECT_EQ(waits->histogram.sample_sum, 10);
  EXPECT_EQ(Buckets(*waits).back(), std::pair(10.0, uint64_t{1}));
}

TEST(MetricSetsTest, UpdateOperationsChangeTheirMembers) {
  auto manager = kit::metrics::NewManager();
  AllSets sets(*manager);
  GlobalReportingMetrics& reporting = *sets.reporting;
  // A second request to the same manager returns the shared set. Its failed 3 ms run adds to the
  // same series, so 2 ms plus 3 ms gives 5e6 ns.
  auto second_instance = NewGlobalReportMetrics(*manager).value();

  reporting.UpdateReportSuccessDuration(milliseconds(2), false);
  second_instance->UpdateReportSuccessDuration(milliseconds(3), true);
  reporting.UpdateSendMetrics(milliseconds(5), 10, 2, false);
  // The overflowed batch of 4 counts in the failure counters, not the sent ones. Suppressed fields
  // add up across both calls: 2 + 1 = 3.
  reporting.UpdateSendMetrics(std::chrono::seconds(10), 4, 1, true);
  reporting.UpdateSendByMeasurement(std::vector<Record>{{"a"}, {"a"}, {"b"}});
  EXPECT_EQ(reporting.ReportTimeNanos.Value(), 5e6) << "instances share their series";
  EXPECT_EQ(reporting.ReportRunsSuccess.Value(), 1);
  EXPECT_EQ(reporting.ReportRunsFailed.Value(), 1);
  EXPECT_EQ(reporting.MetricBatchesSent.Value(), 1);
  EXPECT_EQ(reporting.MetricsSent.Value(), 10);
  EXPECT_EQ(reporting.MetricBatchesFailed.Value(), 1);
  EXPECT_EQ(reporting.MetricsSentFailed.Value(), 4);
  EXPECT_EQ(reporting.ChannelOverflows.Value(), 1);
  EXPECT_EQ(reporting.MetricsSuppressed.Value(), 3);
  EXPECT_EQ(reporting.MetricsSentByMeasurement.With({{"measurement", "a"}}).Value(), 2);
  EXPECT_EQ(reporting.MetricsSentByMeasurement.With({{"measurement", "b"}}).Value(), 1);

  sets.exporter->UpdateInfluxMetrics(true);
  sets.exporter->UpdateInfluxMetrics(false);
  EXPECT_EQ(sets.exporter->InfluxBatchAllRetries.Value(), 2);
  EXPECT_EQ(sets.exporter->InfluxBatchInitialRetries.Value(), 1);

  // Update takes the RTTs, the sent count, the received count and an optional retry count. Passing
  // nullopt leaves Retry at 0.
  sets.ping->Update({milliseconds(1)}, 3, 2, std::nullopt);
  sets.snmp->Update({milliseconds(1)}, 1, 1, 2);
  EXPECT_EQ(sets.ping->Sent.Value(), 3);
  EXPECT_EQ(sets.ping->Received.Value(), 2);
  EXPECT_EQ(sets.ping->Retry.Value(), 0);
  EXPECT_EQ(sets.snmp->Retry.Value(), 2);
  sets.ping->UpdateDeviceState(true);
  EXPECT_EQ(sets.ping->Available.Value(), 1);
  sets.ping->UpdateDeviceState(false);
  EXPECT_EQ(sets.ping->Available.Value(), 0);

  // This test's AllSets replaced GlobalMetric, so the increment lands on this manager's series
  // labelled v42.
  GlobalMetric.DeviceCount.Inc();
  EXPECT_EQ(FindSeries(manager->Gather(), "global_device_count",
                       {{"bundle_version", "v42"}, {"service", ""}})
                ->gauge.value,
            1);
}

TEST(MetricSetsTest, NoMeasurementSeriesBeforeTheFirstRecord) {
  auto manager = kit::metrics::NewManager();
  // The vector family stays absent until With is called for a first measurement.
  ASSERT_TRUE(NewGlobalReportMetrics(*manager));
  EXPECT_EQ(FindFamily(manager->Gather(), "global_reporting_metrics_sent_by_measurement"),
            nullptr);
}

}  // namespace
}  // namespace zendor::metrics
