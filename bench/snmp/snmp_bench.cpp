// Our codec and walk against net-snmp's on the same bytes and the same agent.
#include <benchmark/benchmark.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_impl.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/kit/runtime/io.h"
#include "lib/snmp/client.h"
#include "lib/snmp/message.h"

extern char** environ;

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

// snmpsimd serving a 10,000-row table under 1.3.6.1.2.1.2.2.1.2.
class TableAgent {
 public:
  static TableAgent& Get() {
    static TableAgent agent;
    return agent;
  }
  std::uint16_t Port() const { return port_; }

 private:
  TableAgent() {
    char pattern[] = "/tmp/snmp-bench-XXXXXX";
    dir_ = mkdtemp(pattern);
    chmod(dir_.c_str(), 0755);
    std::filesystem::create_directories(dir_ + "/data");
    std::filesystem::create_directories(dir_ + "/cache");
    chmod((dir_ + "/data").c_str(), 0755);
    chmod((dir_ + "/cache").c_str(), 0777);
    {
      std::ofstream out(dir_ + "/data/public.snmprec");
      for (int i = 1; i <= 10000; ++i) out << "1.3.6.1.2.1.2.2.1.2." << i << "|4|interface-" << i << "\n";
      out << "1.3.6.1.2.1.2.2.1.3.1|2|6\n";
    }
    chmod((dir_ + "/data/public.snmprec").c_str(), 0644);
    port_ = static_cast<std::uint16_t>(30000 + getpid() % 20000);
    std::vector<std::string> args = {"/usr/bin/snmpsimd", "--data-dir=" + dir_ + "/data",
                                     "--cache-dir=" + dir_ + "/cache",
                                     "--agent-udpv4-endpoint=127.0.0.1:" + std::to_string(port_),
                                     "--process-user=nobody", "--process-group=nogroup",
                                     "--logging-method=null"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ);
    // Wait until it answers.
    for (int i = 0; i < 100; ++i) {
      snmplib::Client probe(zendor::kit::runtime::Background());
      probe.Target = "127.0.0.1";
      probe.Port = port_;
      probe.Community = "public";
      probe.Timeout = 300ms;
      probe.Retries = 0;
      if (!zendor::kit::runtime::RunSync(probe.Connect()) &&
          zendor::kit::runtime::RunSync(probe.Get({"1.3.6.1.2.1.2.2.1.3.1"}))) {
        break;
      }
    }
  }
  ~TableAgent() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

void BM_Walk10kOurs(benchmark::State& state) {
  std::uint16_t port = TableAgent::Get().Port();
  for (auto _ : state) {
    snmplib::Client client(zendor::kit::runtime::Background());
    client.Target = "127.0.0.1";
    client.Port = port;
    client.Community = "public";
    client.MaxRepetitions = 50;
    client.Timeout = 10s;
    auto err = zendor::kit::runtime::RunSync(client.Connect());
    // Each row is handled and dropped, as snmpbulkwalk prints and forgets it.
    std::size_t rows = 0;
    auto walked = zendor::kit::runtime::RunSync(
        client.BulkWalk("1.3.6.1.2.1.2.2.1.2", [&rows](const snmplib::Variable& v) {
          rows += !v.Name.empty();
          return zendor::kit::errors::Error{};
        }));
    if (err || walked || rows != 10000) state.SkipWithError("walk failed");
  }
}
BENCHMARK(BM_Walk10kOurs)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The CPU time of the snmpbulkwalk child, from the kernel's accounting.
void BM_Walk10kSnmpbulkwalk(benchmark::State& state) {
  std::uint16_t port = TableAgent::Get().Port();
  std::string command = "MIBS= SNMP_PERSISTENT_DIR=/tmp/snmp-bench-tools snmpbulkwalk -v2c -c public -Cr50 -t 10 -On 127.0.0.1:" +
                        std::to_string(port) + " 1.3.6.1.2.1.2.2.1.2 > /dev/null";
  for (auto _ : state) {
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    if (std::system(command.c_str()) != 0) state.SkipWithError("snmpbulkwalk failed");
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    state.SetIterationTime(seconds(after.ru_utime) + seconds(after.ru_stime) -
                           seconds(before.ru_utime) - seconds(before.ru_stime));
  }
}
BENCHMARK(BM_Walk10kSnmpbulkwalk)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
