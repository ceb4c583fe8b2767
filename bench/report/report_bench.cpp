// CPU per field of a report run over a synced interface table, with the
// line-protocol encoding of its records: the path from polled values to
// the bytes the write client sends.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config/field_value.h"
#include "influx/line_protocol.h"
#include "influx/record_point.h"
#include "kit/metrics/manager.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "report/report.h"
#include "snmp/table.h"
#include "snmp/testing/scripted_client.h"

namespace zendor::report {
namespace {

using namespace std::chrono_literals;
using snmplib::Asn1BER;
using snmplib::Variable;

// 2,000 rows over the 19 columns below give 38,000 polled values.
constexpr int kRows = 2000;
const std::string kIfTable = "1.3.6.1.2.1.2.2";
const std::string kIfXTable = "1.3.6.1.2.1.31.1.1";

// One configured column: its table, column number, field label, the type its samples get, whether
// it is a metric, and its tweak.
struct Column {
  std::string table;
  int number;
  std::string label;
  Asn1BER type;
  bool metric;
  std::string tweak;  // "enum", a convert target, or empty
};

// ifTable and ifXTable as interface reports read them: 19 columns.
const std::vector<Column> kColumns = {
    {kIfTable, 1, "if_index", Asn1BER::Integer, false, ""},
    {kIfTable, 2, "if_descr", Asn1BER::OctetString, false, ""},
    {kIfTable, 3, "if_type", Asn1BER::Integer, false, "enum"},
    {kIfTable, 4, "mtu", Asn1BER::Integer, true, ""},
    {kIfTable, 5, "speed", Asn1BER::Gauge32, true, ""},
    {kIfTable, 6, "mac", Asn1BER::OctetString, false, "hardwareaddress"},
    {kIfTable, 7, "admin_status", Asn1BER::Integer, false, "enum"},
    {kIfTable, 8, "oper_status", Asn1BER::Integer, false, "enum"},
    {kIfTable, 13, "in_discards", Asn1BER::Counter32, true, ""},
    {kIfTable, 14, "in_errors", Asn1BER::Counter32, true, ""},
    {kIfTable, 19, "out_discards", Asn1BER::Counter32, true, ""},
    {kIfTable, 20, "out_errors", Asn1BER::Counter32, true, ""},
    {kIfXTable, 1, "if_name", Asn1BER::OctetString, false, ""},
    {kIfXTable, 6, "in_octets", Asn1BER::Counter64, true, ""},
    {kIfXTable, 7, "in_ucast_pkts", Asn1BER::Counter64, true, ""},
    {kIfXTable, 10, "out_octets", Asn1BER::Counter64, true, ""},
    {kIfXTable, 11, "out_ucast_pkts", Asn1BER::Counter64, true, ""},
    {kIfXTable, 15, "high_speed", Asn1BER::Gauge32, true, ""},
    {kIfXTable, 18, "if_alias", Asn1BER::OctetString, false, "string"},
};

// Integers cycle through 1..7, so row 5, column 3 gives 1 + 8 % 7 = 2. 32-bit counters and gauges
// give row*1000+column. Counter64 multiplies in 64 bits, so 2,000 rows stay in range.
snmplib::VariableValue Sample(Asn1BER type, int row, int column) {
  switch (type) {
    case Asn1BER::Integer: return std::int64_t{1 + (row + column) % 7};
    case Asn1BER::Gauge32:
    case Asn1BER::Counter32: return std::uint32_t(row * 1000 + column);
    case Asn1BER::Counter64: return std::uint64_t(row) * 1000000007u + column;
    default:
      // Only octet-string columns reach here, so ifXTable's column 6, a Counter64, never takes
      // this branch. ifTable's column 6 gets five fixed bytes plus the row as its last byte.
      if (column == 6) return std::string("\x00\x1b\x21\x3c\x4d", 5) + static_cast<char>(row);
      return "GigabitEthernet0/" + std::to_string(row) + "/" + std::to_string(column);
  }
}

// Points the field at the column's OID under its table. enum gets a fixed four-entry map, any
// other non-empty tweak becomes a convert target, and an empty one leaves the tweak unset.
std::shared_ptr<config::Field> ConfiguredField(const Column& column) {
  auto value = std::make_shared<config::TableValue>();
  value->Table = column.table;
  value->Value = column.table + ".1." + std::to_string(column.number);
  auto field = std::make_shared<config::Field>();
  field->Label = column.label;
  field->Value = value;
  field->Metric = column.metric;
  if (column.tweak == "enum") {
    field->Tweak.Kind = "enum";
    field->Tweak.Enum = {{1, "up"}, {2, "down"}, {3, "testing"}, {6, "ethernetCsmacd"}};
  } else if (!column.tweak.empty()) {
    field->Tweak.Kind = "convert";
    field->Tweak.Convert.Target = column.tweak;
  }
  return field;
}

struct Setup {
  // clock is declared first, so it is already constructed when client and intervals are given it
  // here.
  Setup()
      : client(clock),
        intervals(ticker::NewIntervalFactory(std::make_shared<ticker::DefaultRandomizer>(), clock)) {
    manager = kit::metrics::NewManager();
    device = *metrics::NewSnmpDeviceMetrics(*manager, {{"device_name", "dev"}});
    state.Device = NewDevice("edge-router-1", "192.0.2.1", "12345678");
    // For each table: script the client's walk row by row, sync the table object through it, then
    // store the object under its OID.
    for (const std::string& table : {kIfTable, kIfXTable}) {
      auto object = snmp::NewTable(table, "", *device, polling, snmp::OID(table), {}, clock);
      for (int row = 1; row <= kRows; ++row) {
        for (const Column& column : kColumns) {
          if (column.table != table) continue;
          client.Walks[table].push_back(Variable{
              "." + table + ".1." + std::to_string(column.number) + "." + std::to_string(row),
              column.type, Sample(column.type, row, column.number)});
        }
      }
      // The sync is awaited before the object is stored, so the report is built over tables that
      // already hold their rows.
      kit::runtime::Await(object->Sync(client, 60s, logger::Logger()));
      state.Objects.Items[snmp::OID(table)] = object;
    }
    config::Report configured;
    configured.Name = "interfaces";
    configured.Interval.Period = 60s;
    for (const Column& column : kColumns) configured.Fields.Items.push_back(ConfiguredField(column));
    for (const std::string& table : {kIfTable, kIfXTable}) {
      configured.Combine.Items.push_back(
          std::make_shared<config::CombineIndex>(config::CombineIndex{table, table, "ifIndex"}));
    }
    // Built only after both tables are in state.Objects, which New is given.
    report = std::move(*New(configured, engine, state.Objects, logger::Logger(), intervals));
  }

  kit::runtime::ManualClock clock;
  snmp::testing::ScriptedClient client;
  std::shared_ptr<kit::metrics::Manager> manager;
  std::shared_ptr<metrics::SnmpDeviceMetrics> device;
  std::shared_ptr<metrics::PollingMetrics> polling = metrics::NewPollingMetrics();
  ticker::IntervalFactory intervals;
  script::Engine engine;
  State state;
  std::unique_ptr<Report> report;
};

// Setup runs before the loop, so building and syncing the tables is not timed. Every iteration
// executes at the same fixed time.
void Report(benchmark::State& bench, bool encode) {
  Setup setup;
  const auto at = std::chrono::system_clock::time_point(1800000000s);
  std::size_t fields = 0;
  std::size_t dropped = 0;
  std::string text;
  for (auto _ : bench) {
    auto records = setup.report->Execute(kit::runtime::Background(), setup.state, at);
    if (encode) {
      // Clearing keeps the buffer's capacity between iterations.
      text.clear();
      for (const auto& record : *records) {
        benchmark::DoNotOptimize(influx::AppendLine(text, influx::ToInflux(record), &dropped));
      }
    }
    // fields accumulates over every iteration, matching the elapsed time the rate counter divides
    // by.
    for (const auto& record : *records) fields += record.Fields.size();
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(fields));
  // kIsRate divides by elapsed time and kInvert flips the result, which gives seconds per field.
  bench.counters["per_field"] = benchmark::Counter(
      static_cast<double>(fields), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Execute alone.
void BM_Execute(benchmark::State& bench) { Report(bench, false); }
// Execute and the encoding of its records, the figure the goal is set for.
void BM_ExecuteAndEncode(benchmark::State& bench) { Report(bench, true); }

BENCHMARK(BM_Execute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecuteAndEncode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zendor::report
