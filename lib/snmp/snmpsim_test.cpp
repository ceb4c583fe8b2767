/*
 * Starts snmpsimd on a loopback port serving a fixed recording, then checks that the client reads
 * each recorded value back with the expected type. SnmpsimPeer writes the recording into a
 * temporary data directory, spawns the simulator, and on destruction terminates it and deletes the
 * directory. The test first polls with short Gets until the simulator answers. It then bulk-walks
 * from 1 and walks the 1.3.6.1.2.1 subtree again as SNMPv1.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "lib/kit/runtime/io.h"
#include "lib/snmp/client.h"
#include "lib/kit/runtime/testing/wait_for.h"

// Handed to posix_spawn so the simulator inherits this process's environment.
extern char** environ;

namespace snmplib {
namespace {

using namespace std::chrono_literals;
using Vars = std::vector<Variable>;

// Each line is OID|tag|value, and kExpected lists the same ten rows in the same order with the
// type and value the client must decode; for example, the 4x row's hex text 00ff10 becomes the
// three bytes 00 ff 10.
constexpr char kRecording[] =
    "1.3.6.1.2.1.1.1.0|4|Simulated router\n"
    "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.9.1.1\n"
    "1.3.6.1.2.1.1.3.0|67|12345\n"
    "1.3.6.1.2.1.2.2.1.2.1|4|eth0\n"
    "1.3.6.1.2.1.2.2.1.10.1|65|4294967295\n"
    "1.3.6.1.2.1.4.20.1.1.10.0.0.1|64|10.0.0.1\n"
    "1.3.6.1.2.1.31.1.1.1.6.1|70|18446744073709551615\n"
    "1.3.6.1.2.1.31.1.1.1.15.1|66|1000\n"
    "1.3.6.1.4.1.99.1.0|2|-5\n"
    "1.3.6.1.4.1.99.2.0|4x|00ff10\n";

// BulkWalkAll must return exactly this vector, with its leading-dot OIDs and this row order, for
// the equality check to pass.
const Vars kExpected = {
    {".1.3.6.1.2.1.1.1.0", Asn1BER::OctetString, std::string("Simulated router")},
    {".1.3.6.1.2.1.1.2.0", Asn1BER::ObjectIdentifier, std::string(".1.3.6.1.4.1.9.1.1")},
    {".1.3.6.1.2.1.1.3.0", Asn1BER::TimeTicks, std::uint32_t{12345}},
    {".1.3.6.1.2.1.2.2.1.2.1", Asn1BER::OctetString, std::string("eth0")},
    {".1.3.6.1.2.1.2.2.1.10.1", Asn1BER::Counter32, std::uint32_t{4294967295u}},
    {".1.3.6.1.2.1.4.20.1.1.10.0.0.1", Asn1BER::IPAddress, std::string("10.0.0.1")},
    {".1.3.6.1.2.1.31.1.1.1.6.1", Asn1BER::Counter64, std::uint64_t{18446744073709551615ull}},
    {".1.3.6.1.2.1.31.1.1.1.15.1", Asn1BER::Gauge32, std::uint32_t{1000}},
    {".1.3.6.1.4.1.99.1.0", Asn1BER::Integer, std::int64_t{-5}},
    {".1.3.6.1.4.1.99.2.0", Asn1BER::OctetString, std::string("\x00\xff\x10", 3)},
};

// snmpsimd serving kRecording as community "public" on a loopback port.
class SnmpsimPeer {
 public:
  SnmpsimPeer() {
    char pattern[] = "/tmp/snmpsim-peer-XXXXXX";
    dir_ = mkdtemp(pattern);
    // The simulator drops to nobody, who must read the data.
    chmod(dir_.c_str(), 0755);
    std::filesystem::create_directory(dir_ + "/data");
    chmod((dir_ + "/data").c_str(), 0755);
    std::ofstream(dir_ + "/data/public.snmprec") << kRecording;
    chmod((dir_ + "/data/public.snmprec").c_str(), 0644);
    // Derived from the pid, so the port falls between 20000 and 39999; for example, pid 12345
    // gives 32345.
    port_ = static_cast<std::uint16_t>(20000 + getpid() % 20000);
    std::vector<std::string> args = {
        "/usr/bin/snmpsimd", "--data-dir=" + dir_ + "/data",
        "--agent-udpv4-endpoint=127.0.0.1:" + std::to_string(port_),
        "--cache-dir=" + dir_ + "/cache", "--process-user=nobody", "--process-group=nogroup",
        "--logging-method=null"};
    std::filesystem::create_directory(dir_ + "/cache");
    chmod((dir_ + "/cache").c_str(), 0777);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // On spawn failure pid_ stays -1, so the destructor signals nothing and the Get loop below
    // ends without an answer.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  // SIGTERM then waitpid reaps the child before its data and cache directories are removed.
  ~SnmpsimPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  std::string dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST(Snmpsim, WalksAndGetsTheRecordedTypes) {
  SnmpsimPeer peer;
  Client client(runtime::Runtime::Process().Blocking(), runtime::Background());
  client.Target = "127.0.0.1";
  client.Port = peer.Port();
  client.Community = "public";
  client.Timeout = 250ms;
  client.Retries = 0;
  ASSERT_FALSE(runtime::Await(client.Connect()));
  // The simulator takes a moment to start listening.
  errors::Result<Pdu> first;
  // With a 250 ms timeout and no retries, 60 tries give the simulator about 15 seconds to start
  // listening.
  for (int i = 0; i < 60; ++i) {
    first = runtime::Await(client.Get({"1.3.6.1.2.1.1.1.0"}));
    if (first) break;
  }
  ASSERT_TRUE(first) << first.error().Message();
  // Once it answers, a longer timeout and one retry keep the full walks from failing on a single
  // slow reply.
  client.Timeout = 2s;
  client.Retries = 1;

  auto bulk = runtime::Await(client.BulkWalkAll("1"));
  ASSERT_TRUE(bulk) << bulk.error().Message();
  EXPECT_EQ(*bulk, kExpected);
  client.Version = Version::V1;
  auto walk = runtime::Await(client.WalkAll("1.3.6.1.2.1"));
  ASSERT_TRUE(walk) << walk.error().Message();
  // SNMPv1 has no Counter64: the simulator skips it.
  Vars v1_expected(kExpected.begin(), kExpected.begin() + 8);
  std::erase_if(v1_expected, [](const Variable& v) { return v.Type == Asn1BER::Counter64; });
  EXPECT_EQ(*walk, v1_expected);
}

}  // namespace
}  // namespace snmplib
