// Our codec and walk against net-snmp's on the same bytes and the same agent.
#include <benchmark/benchmark.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_impl.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "bench/process_figures.h"
#include "lib/kit/runtime/io.h"
#include "lib/snmp/client.h"
#include "lib/snmp/message.h"
#include "lib/snmp/testing/snmpd_peer.h"

namespace {

using namespace std::chrono_literals;

// A GETBULK answer of 50 bindings shaped like ifTable/ifXTable rows.
snmplib::CommunityMessage BulkResponse() {
  snmplib::CommunityMessage m{snmplib::Version::V2c, "public", {}};
  m.Pdu.Type = snmplib::PduType::GetResponse;
  m.Pdu.RequestId = 1234567;
  for (int i = 1; i <= 10; ++i) {
    std::string row = std::to_string(i);
    m.Pdu.Variables.push_back({".1.3.6.1.2.1.2.2.1.2." + row, snmplib::Asn1BER::OctetString,
                               std::string("GigabitEthernet0/0/" + row)});
    m.Pdu.Variables.push_back({".1.3.6.1.2.1.2.2.1.3." + row, snmplib::Asn1BER::Integer, std::int64_t{6}});
    m.Pdu.Variables.push_back({".1.3.6.1.2.1.2.2.1.10." + row, snmplib::Asn1BER::Counter32,
                               std::uint32_t{3000000000u + i}});
    m.Pdu.Variables.push_back({".1.3.6.1.2.1.31.1.1.1.6." + row, snmplib::Asn1BER::Counter64,
                               std::uint64_t{123456789012345ull * i}});
    m.Pdu.Variables.push_back({".1.3.6.1.2.1.2.2.1.5." + row, snmplib::Asn1BER::Gauge32,
                               std::uint32_t{1000000000}});
  }
  return m;
}

const std::string& BulkBytes() {
  static const std::string bytes = *snmplib::EncodeCommunityMessage(BulkResponse());
  return bytes;
}

void InitNetSnmp() {
  static bool done = [] {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    setenv("MIBS", "", 1);
    init_snmp("snmp_bench");
    return true;
  }();
  (void)done;
}

// Names as sub-identifiers and values pointing into the packet, as net-snmp
// gives them; a fresh message each time, so no storage is reused.
void BM_DecodeOurs(benchmark::State& state) {
  const std::string& bytes = BulkBytes();
  for (auto _ : state) {
    snmplib::CommunityMessageView message;
    if (snmplib::DecodeCommunityMessageView(bytes, message)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(BM_DecodeOurs);

// The same, then every binding turned into a Variable with text names.
void BM_DecodeOursToVariables(benchmark::State& state) {
  const std::string& bytes = BulkBytes();
  for (auto _ : state) {
    auto message = snmplib::DecodeCommunityMessage(bytes);
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(BM_DecodeOursToVariables);

void BM_DecodeNetSnmp(benchmark::State& state) {
  InitNetSnmp();
  std::string bytes = BulkBytes();
  for (auto _ : state) {
    auto* data = reinterpret_cast<u_char*>(bytes.data());
    size_t length = bytes.size();
    u_char community[256];
    size_t community_length = sizeof(community);
    long version = 0;
    u_char* pdu_data = snmp_comstr_parse(data, &length, community, &community_length, &version);
    netsnmp_pdu* pdu = static_cast<netsnmp_pdu*>(calloc(1, sizeof(netsnmp_pdu)));
    int rc = snmp_pdu_parse(pdu, pdu_data, &length);
    if (pdu_data == nullptr || rc != 0) state.SkipWithError("net-snmp failed to parse");
    benchmark::DoNotOptimize(pdu);
    snmp_free_pdu(pdu);
  }
}
BENCHMARK(BM_DecodeNetSnmp);

void BM_EncodeOurs(benchmark::State& state) {
  snmplib::CommunityMessage message = BulkResponse();
  for (auto _ : state) {
    auto bytes = snmplib::EncodeCommunityMessage(message);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_EncodeOurs);

// net-snmp builds the same message (header and PDU) from its own PDU record.
void BM_EncodeNetSnmp(benchmark::State& state) {
  InitNetSnmp();
  std::string bytes = BulkBytes();
  auto* data = reinterpret_cast<u_char*>(bytes.data());
  size_t length = bytes.size();
  u_char community[256];
  size_t community_length = sizeof(community);
  long version = 0;
  u_char* pdu_data = snmp_comstr_parse(data, &length, community, &community_length, &version);
  netsnmp_pdu* pdu = static_cast<netsnmp_pdu*>(calloc(1, sizeof(netsnmp_pdu)));
  snmp_pdu_parse(pdu, pdu_data, &length);
  pdu->version = SNMP_VERSION_2c;
  pdu->community = static_cast<u_char*>(malloc(community_length));
  memcpy(pdu->community, community, community_length);
  pdu->community_len = community_length;
  netsnmp_session session{};
  snmp_sess_init(&session);
  session.version = SNMP_VERSION_2c;
  size_t capacity = 65536;
  auto* out = static_cast<u_char*>(malloc(capacity));
  for (auto _ : state) {
    size_t offset = 0;
    if (snmp_build(&out, &capacity, &offset, &session, pdu) != 0) {
      state.SkipWithError("net-snmp failed to build");
    }
    benchmark::DoNotOptimize(out);
  }
  free(out);
  snmp_free_pdu(pdu);
}
BENCHMARK(BM_EncodeNetSnmp);

// The bulk walk of ours and of net-snmp's snmpbulkwalk against one loopback
// snmpd, alternating, each net of its start-up: a walk of one scalar (two
// PDUs, one value) is subtracted from walks of hrSWInstalledTable (thousands
// of values, stable while the benchmark runs). Two repetition counts give the
// same values in different numbers of PDUs, which splits the cost into µs per
// PDU and µs per value. Ours hands on Variables ("ours", text names as
// snmpbulkwalk prints them) or bindings decoded in place ("ours_view"), and
// costs the process CPU of the walk; snmpbulkwalk's is
// its child's CPU from wait4, printing included.
constexpr const char* kScalar = ".1.3.6.1.2.1.1.3.0";
constexpr const char* kTable = ".1.3.6.1.2.1.25.6.3";
constexpr std::uint32_t kFewRepetitions = 10;
constexpr std::uint32_t kManyRepetitions = 50;

// CPU seconds and the shape of one walk.
struct WalkCost {
  double seconds = 0;
  double pdus = 0;
  double values = 0;
};

double CpuSeconds(const timeval& user, const timeval& system) {
  return user.tv_sec + system.tv_sec + (user.tv_usec + system.tv_usec) / 1e6;
}

// How our walk hands on values: as Variables with text names, or as the
// bindings decoded in place.
enum class Hand { Variables, Views };

WalkCost WalkOurs(std::uint16_t port, const char* root, std::uint32_t repetitions,
                  Hand hand = Hand::Variables) {
  WalkCost cost;
  double start = zendor::bench::ProcessCpuSeconds();
  snmplib::Client client(zendor::kit::runtime::Runtime::Process().Blocking(),
                         zendor::kit::runtime::Background());
  client.Target = "127.0.0.1";
  client.Port = port;
  client.Community = "public";
  client.MaxRepetitions = repetitions;
  client.Timeout = 10s;
  client.OnSent = [&cost] { ++cost.pdus; };
  auto err = zendor::kit::runtime::RunSync(client.Connect());
  // Each value is handled and dropped, as snmpbulkwalk prints and forgets it.
  zendor::kit::errors::Error walked;
  if (hand == Hand::Variables) {
    walked = zendor::kit::runtime::RunSync(
        client.BulkWalk(root, [&cost](const snmplib::Variable& v) {
          cost.values += !v.Name.empty();
          return zendor::kit::errors::Error{};
        }));
  } else {
    walked = zendor::kit::runtime::RunSync(
        client.BulkWalkView(root, [&cost](const snmplib::Binding& b) {
          cost.values += !b.Name.Empty();
          return zendor::kit::errors::Error{};
        }));
  }
  cost.seconds = zendor::bench::ProcessCpuSeconds() - start;
  if (err || walked) throw std::runtime_error("walk failed");
  return cost;
}

// pdus is ours for the same walk: both send the same requests.
WalkCost WalkNetSnmp(const snmplib::testing::SnmpdPeer& peer, const std::string& dir, const char* root,
                     std::uint32_t repetitions, double pdus) {
  std::string out = dir + "/walk.out";
  std::vector<std::string> args = {"/usr/bin/snmpbulkwalk", "-v2c", "-c", "public",
                                   "-Cr" + std::to_string(repetitions), "-t", "10", "-On",
                                   "127.0.0.1:" + std::to_string(peer.Port()), root};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"MIBS=", "SNMP_PERSISTENT_DIR=" + dir + "/tools"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start snmpbulkwalk");
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("snmpbulkwalk failed");
  WalkCost cost{CpuSeconds(usage.ru_utime, usage.ru_stime), pdus, 0};
  std::ifstream lines(out);
  for (std::string line; std::getline(lines, line);) cost.values += !line.empty();
  return cost;
}

struct PerUnit {
  double pdu = 0;    // µs
  double value = 0;  // µs
};

PerUnit Split(const WalkCost& scalar, const WalkCost& few, const WalkCost& many) {
  double per_pdu = (few.seconds - many.seconds) / (few.pdus - many.pdus);
  double rest = many.seconds - scalar.seconds - per_pdu * (many.pdus - scalar.pdus);
  return {per_pdu * 1e6, rest / (many.values - scalar.values) * 1e6};
}

// The walk of the median CPU among walks of one shape.
WalkCost Median(std::vector<WalkCost> walks) {
  std::sort(walks.begin(), walks.end(),
            [](const WalkCost& a, const WalkCost& b) { return a.seconds < b.seconds; });
  return walks[walks.size() / 2];
}

// The medians of each shape of walk, split into costs per PDU and per value.
struct Walks {
  std::vector<WalkCost> scalar, few, many;

  void Report(benchmark::State& state, const std::string& side) const {
    WalkCost s = Median(scalar);
    WalkCost f = Median(few);
    WalkCost m = Median(many);
    PerUnit unit = Split(s, f, m);
    state.counters[side + "_us_per_pdu"] = unit.pdu;
    state.counters[side + "_us_per_value"] = unit.value;
    // The whole walk of the many repetitions, net of start-up, per value.
    state.counters[side + "_us_per_walked_value"] = (m.seconds - s.seconds) / (m.values - s.values) * 1e6;
  }
};

void BM_BulkWalkOursVsSnmpbulkwalk(benchmark::State& state) {
  static const snmplib::testing::SnmpdPeer peer;
  if (!peer.Running()) {
    state.SkipWithError("snmpd did not start");
    return;
  }
  char pattern[] = "/tmp/snmp-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  Walks ours, views, theirs;
  try {
    // The agent fills its caches once, before anything is measured.
    WalkOurs(peer.Port(), kTable, kManyRepetitions);
    auto walk_ours = [&](Walks& walks, Hand hand) {
      walks.scalar.push_back(WalkOurs(peer.Port(), kScalar, kManyRepetitions, hand));
      walks.few.push_back(WalkOurs(peer.Port(), kTable, kFewRepetitions, hand));
      walks.many.push_back(WalkOurs(peer.Port(), kTable, kManyRepetitions, hand));
    };
    // snmpbulkwalk sends the same requests as ours.
    auto walk_theirs = [&] {
      theirs.scalar.push_back(
          WalkNetSnmp(peer, dir, kScalar, kManyRepetitions, ours.scalar.back().pdus));
      theirs.few.push_back(WalkNetSnmp(peer, dir, kTable, kFewRepetitions, ours.few.back().pdus));
      theirs.many.push_back(
          WalkNetSnmp(peer, dir, kTable, kManyRepetitions, ours.many.back().pdus));
    };
    std::size_t round = 0;
    for (auto _ : state) {
      // Each side goes first in turn: what ran just before a walk (processes
      // started, threads gone idle) changes its cost.
      switch (round++ % 3) {
        case 0:
          walk_ours(ours, Hand::Variables);
          walk_ours(views, Hand::Views);
          walk_theirs();
          break;
        case 1:
          walk_ours(views, Hand::Views);
          walk_ours(ours, Hand::Variables);
          walk_theirs();
          break;
        default:
          walk_ours(ours, Hand::Variables);
          walk_theirs();
          walk_ours(views, Hand::Views);
          break;
      }
      if (theirs.many.back().values != ours.many.back().values ||
          theirs.few.back().values != ours.few.back().values ||
          views.many.back().values != ours.many.back().values) {
        state.SkipWithError("the walks disagree on the number of values");
        break;
      }
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  std::filesystem::remove_all(dir);
  if (ours.many.empty() || ours.many.size() != theirs.many.size()) return;
  ours.Report(state, "ours");
  views.Report(state, "ours_view");
  theirs.Report(state, "netsnmp");
  state.counters["values"] = ours.many.front().values;
  state.counters["pdus"] = ours.many.front().pdus;
}
BENCHMARK(BM_BulkWalkOursVsSnmpbulkwalk)->Iterations(21)->Unit(benchmark::kMillisecond);

// Ours alone, walk after walk, for profiling: CPU per value of the whole walk.
void BM_BulkWalkOurs(benchmark::State& state) {
  static const snmplib::testing::SnmpdPeer peer;
  if (!peer.Running()) {
    state.SkipWithError("snmpd did not start");
    return;
  }
  double seconds = 0;
  double values = 0;
  double pdus = 0;
  try {
    WalkOurs(peer.Port(), kTable, kManyRepetitions);
    for (auto _ : state) {
      WalkCost cost = WalkOurs(peer.Port(), kTable, kManyRepetitions);
      seconds += cost.seconds;
      values += cost.values;
      pdus += cost.pdus;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  if (values == 0) return;
  state.counters["us_per_value"] = seconds / values * 1e6;
  state.counters["pdus"] = pdus / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BulkWalkOurs)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
