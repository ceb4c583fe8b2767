// The remote operations over a running registry whose devices replay the
// bundled example's recordings.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "capability/testing/running_server.h"
#include "cmd/registry_front_doors.h"
#include "config/device.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/process.h"
#include "snmp/snmprec/testing/snmpsim_peer.h"
#include "socket/pvx_server.h"
#include "socket/testing/remote_ops_client.h"
#include "socket/testing/status_calls.h"
#include "zendor/testing/example_registry.h"
#include "zendor/zendor.h"

namespace zendor::cmd {
namespace {

namespace runtime = kit::runtime;
using capability::testing::RunningServer;
using capability::testing::TempDir;
using socket::PVXServer;
using socket::testing::AskRemoteOps;
using socket::testing::RemoteOpsStubs;

// The data subdirectory of this example directory is replayed both by the registry's devices and
// by the reference simulator the walk is compared with.
const std::string kExamples = EXAMPLES_DIR;

// The OIDs, in order, of the first field of each line (snmprec) or of the
// first word (snmpbulkwalk -On), without a leading dot.
std::vector<std::string> Oids(const std::string& text, char separator) {
  std::vector<std::string> oids;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // With no separator, find gives npos and the whole line is taken. For example,
    // ".1.3.6.1.2.1.2.1.0 = INTEGER: 8" split at ' ' gives "1.3.6.1.2.1.2.1.0".
    std::string oid = line.substr(0, line.find(separator));
    if (!oid.empty() && oid[0] == '.') oid.erase(0, 1);
    // Blank lines give an empty OID and are skipped, so a trailing newline adds nothing.
    if (!oid.empty()) oids.push_back(oid);
  }
  return oids;
}

// Runs a shell command and returns its standard output. It returns an empty string when the pipe
// can't be opened, which the retry below treats as no answer yet.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

// Serves the example registry through its front doors on a socket and sends six requests: an
// inspect, a walk of the interfaces subtree for a known and an unknown device, a cancel with no
// walk running, and capabilities and legacy-metadata polls for an unknown device. The error
// details come back from the registry.
TEST(RegistryRemoteOpsTest, DeviceOperationsReachTheRunningRegistry) {
  zendor::testing::ExampleRegistry example(kExamples);
  ASSERT_NE(example.registry, nullptr);
  const std::shared_ptr<zendor::Zendor>& registry = example.registry;
  const runtime::Context& ctx = example.ctx;

  TempDir dir;
  RemoteOpsStubs stubs;
  const std::string socket = dir.Path() + "/agent.sock";
  auto server = std::make_shared<PVXServer>(socket::testing::StatusCalls(),
                                            kit::runtime::Runtime::Process().Blocking(),
                                            kit::runtime::Runtime::Process().Blocking());
  server->Start(ctx, NewRegistryFrontDoors(registry));
  RunningServer running(socket, {server.get()}, socket);
  auto replies = AskRemoteOps(
      stubs, socket,
      {R"(Inspect={"devices":[{"device":"router1"}]})",
       R"(SnmpWalk={"device":"router1","oid":"1.3.6.1.2.1.2"})",
       R"(SnmpWalk={"device":"nope","oid":"1.3.6.1.2.1.2"})",
       R"(SnmpWalkCancel={"device":"router1"})", R"(GnmiCapabilities={"device":"nope"})",
       R"(PollLegacyMetadata={"device":"nope"})"});
  ASSERT_EQ(replies.size(), 6u);
  auto inspected = nlohmann::json::parse(replies[0]["reply"]["json_blob"].get<std::string>());
  EXPECT_TRUE(inspected["devices"].contains("router1")) << inspected;
  EXPECT_EQ(replies[2]["details"], "snmp walk requested for unknown device nope");
  EXPECT_EQ(replies[3]["details"], "no remote SNMP walk in progress");
  EXPECT_EQ(replies[4]["details"], "gnmi capabilities requested for unknown device nope");
  EXPECT_EQ(replies[5]["details"], "poll legacy metadata requested for unknown device nope");

  // The walk gives what snmpbulkwalk reads from an agent serving the same recording.
  ASSERT_EQ(replies[1]["code"], "OK") << replies[1];
  const std::string walked = replies[1]["reply"]["snmprec"];
  snmp::snmprec::testing::SnmpsimPeer agent(kExamples + "/data");
  std::string expected;
  // The simulator may not answer at once, so snmpbulkwalk is rerun until it prints something; -r0
  // -t1 keep each try to one short attempt. The community router1 selects the recording of the
  // device of that name.
  runtime::WaitFor("the simulator to answer", [&] {
    expected = Output("snmpbulkwalk -v2c -c router1 -On -r0 -t1 127.0.0.1:" +
                      std::to_string(agent.Port()) + " 1.3.6.1.2.1.2 2>/dev/null");
    return !expected.empty();
  });
  // Only the OIDs and their order are compared, because the two texts format values differently;
  // this recording's subtree holds eight OIDs.
  EXPECT_EQ(Oids(walked, '|'), Oids(expected, ' ')) << walked << "\n" << expected;
  EXPECT_EQ(Oids(walked, '|').size(), 8u);

  // Stops the registry explicitly while the server, the stubs and the temporary directory declared
  // after it still exist.
  example.Stop();
}

}  // namespace
}  // namespace zendor::cmd
