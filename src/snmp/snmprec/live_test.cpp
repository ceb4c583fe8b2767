// Against real peers: Debian's snmpd, snmpsim's recorder and simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "snmp/client/live_getter.h"
#include "snmp/snmprec/loader.h"
#include "snmp/snmprec/reader.h"
#include "snmp/snmprec/static_getter.h"
#include "snmp/snmprec/testing/snmpsim_peer.h"
#include "snmp/snmprec_record.h"
#include "snmp/value.h"

namespace zendor::snmp::snmprec {
namespace {

using namespace std::chrono_literals;
using snmplib::Asn1BER;
using snmplib::Variable;
using kit::runtime::Await;

config::snmp_client::Config PeerConfig(std::uint16_t port) {
  config::snmp_client::Config config;
  config.Host = "127.0.0.1";
  config.Port = port;
  config.Community = kit::secret::Secret("public");
  config.Timeout = 250ms;
  config.Retries = 0;
  config.MaxRepetitions = 10;
  return config;
}

// A connected live getter, once the peer answers.
std::unique_ptr<client::LiveSNMPGetter> Connect(std::uint16_t port) {
  auto client = PeerConfig(port).MakeSNMPClient(kit::runtime::Runtime::Process().Blocking(),
                                                kit::runtime::Background(), {});
  if (auto err = Await(client->Connect())) {
    ADD_FAILURE() << err.Message();
    return nullptr;
  }
  auto getter = client::NewLiveSNMPGetter(std::move(client));
  for (int attempt = 0; attempt < 80; ++attempt) {
    if (Await(getter->Get({"1.3.6.1.2.1.1.1.0"}))) {
      GetterSettings settings = getter->Settings();
      settings.Timeout = 2s;
      settings.Retries = 1;
      getter->Configure(settings);
      return getter;
    }
  }
  ADD_FAILURE() << "peer on port " << port << " never answered";
  return nullptr;
}

std::string WithoutDot(const std::string& name) { return name.starts_with('.') ? name.substr(1) : name; }

// Received names and OID values carry a leading dot that snmprec lines drop.
std::vector<Variable> Undotted(std::vector<Variable> bindings) {
  for (Variable& pdu : bindings) {
    pdu.Name = WithoutDot(pdu.Name);
    if (pdu.Type == Asn1BER::ObjectIdentifier) {
      pdu.Value = WithoutDot(std::get<std::string>(pdu.Value));
    }
  }
  return bindings;
}

// One recording served by snmpsim and parsed for the replaying getter.
struct Recording {
  testing::TempDir dir;
  std::unique_ptr<testing::SnmpsimPeer> simulator;
  std::shared_ptr<const common::ParsedOIDs> records;
};

std::unique_ptr<Recording> Serve(const std::string& file) {
  auto recording = std::make_unique<Recording>();
  recording->dir.Write("public.snmprec", file);
  recording->simulator = std::make_unique<testing::SnmpsimPeer>(recording->dir.Path());
  auto records = ParseSnmprec(file, "public.snmprec", {}, {});
  if (!records) {
    ADD_FAILURE() << records.error().Message();
    return nullptr;
  }
  recording->records = std::make_shared<const common::ParsedOIDs>(std::move(*records));
  return recording;
}

TEST(LiveTest, SnmpsimRecordingReadByLoader) {
  testing::SnmpdPeer agent;
  auto live = Connect(agent.Port());
  ASSERT_NE(live, nullptr);
  testing::TempDir dir;
  std::string out = dir.Path() + "/agent.snmprec";
  ASSERT_EQ(testing::RunCommand("/usr/bin/snmprec --logging-method=null --protocol-version=2c "
                                "--community=public --agent-udpv4-endpoint=127.0.0.1:" +
                                std::to_string(agent.Port()) +
                                " --start-object=1.3.6.1.2.1.1 --stop-object=1.3.6.1.2.1.2 "
                                "--output-file=" + out + " >/dev/null 2>&1"),
            0);

  auto data = LoadSnmprecs({dir.Path()}, "", {});
  ASSERT_TRUE(data.has_value()) << data.error().Message();
  std::shared_ptr<const common::ParsedOIDs> records;
  data->Traverse([&records](const std::string& device, const SNMPSimulatedData::Records& r) {
    if (device == "agent") records = r;
    return kit::errors::Error();
  });
  ASSERT_NE(records, nullptr);

  // The recording replays as the agent answers, apart from the clock.
  auto want = Await(live->WalkAll("1.3.6.1.2.1.1"));
  ASSERT_TRUE(want.has_value()) << want.error().Message();
  StaticSNMPGetter replay(records, {});
  auto got = Await(replay.WalkAll("1.3.6.1.2.1.1"));
  ASSERT_EQ(got->size(), want->size());
  for (std::size_t i = 0; i < got->size(); ++i) {
    Variable expected = Undotted(*want)[i];
    EXPECT_EQ((*got)[i].Name, expected.Name);
    EXPECT_EQ((*got)[i].Type, expected.Type) << expected.Name;
    if (expected.Name != "1.3.6.1.2.1.1.3.0") {
      EXPECT_EQ((*got)[i], expected);
    }
  }
  auto contact = Await(replay.Get({"1.3.6.1.2.1.1.4.0"}));
  EXPECT_EQ(contact->Variables.at(0).Value, snmplib::VariableValue(std::string("ops")));
}

TEST(LiveTest, WrittenFileServedBySnmpsimMatchesReplay) {
  testing::SnmpdPeer agent;
  auto source = Connect(agent.Port());
  ASSERT_NE(source, nullptr);
  auto walked = Await(source->BulkWalkAll("1.3.6.1.2.1.1"));
  ASSERT_TRUE(walked.has_value()) << walked.error().Message();
  // Kinds the agent's system group lacks, in OID order after it.
  std::vector<Variable> extra = {
      {".1.3.6.1.2.1.4.20.1.1.10.0.0.1", Asn1BER::IPAddress, std::string("10.0.0.1")},
      {".1.3.6.1.2.1.31.1.1.1.6.1", Asn1BER::Counter64, std::numeric_limits<std::uint64_t>::max()},
      {".1.3.6.1.2.1.31.1.1.1.15.1", Asn1BER::Gauge32, std::uint32_t{1000}},
      {".1.3.6.1.4.1.99.1.0", Asn1BER::Integer, std::int64_t{-5}},
      {".1.3.6.1.4.1.99.2.0", Asn1BER::OctetString, std::string("\x00\xff|\n", 4)},
  };
  std::string file;
  for (const Variable& pdu : *walked) file += PDUToSnmpRec(pdu) + "\n";
  for (const Variable& pdu : extra) file += PDUToSnmpRec(pdu) + "\n";

  auto recording = Serve(file);
  ASSERT_NE(recording, nullptr);
  auto live = Connect(recording->simulator->Port());
  ASSERT_NE(live, nullptr);
  config::snmp_client::Config config = PeerConfig(recording->simulator->Port());
  config.MaxRepetitions = 4;
  StaticSNMPGetter replay(recording->records, config);

  for (const char* root : {"1.3.6.1.2.1.1", "1.3.6.1"}) {
    SCOPED_TRACE(root);
    auto served = Await(live->BulkWalkAll(root));
    ASSERT_TRUE(served.has_value()) << served.error().Message();
    auto replayed = Await(replay.BulkWalkAll(root));
    EXPECT_GE(replayed->size(), walked->size());
    EXPECT_EQ(Undotted(*served), *replayed);
  }
  auto served = Await(live->Get({"1.3.6.1.2.1.1.4.0", "1.3.6.1.4.1.99.2.0"}));
  auto replayed = Await(replay.Get({"1.3.6.1.2.1.1.4.0", "1.3.6.1.4.1.99.2.0"}));
  EXPECT_EQ(Undotted(served->Variables), replayed->Variables);
}

// One recording in the simulator's own forms, every type it serves in plain,
// hex and escaped encodings, and lines of tags it serves no value of: the
// replaying getter answers what it answers.
TEST(LiveTest, EveryTagAndEncodingAnswersAsTheSimulator) {
  const std::vector<std::string> values = {
      "2|-5",
      "2|2147483647",
      "4|router one",
      "4x|0102ff",
      R"(4e|a\x01b\n)",
      "5|",
      "6|1.3.6.1.4.1.9.1.1",
      "64|10.1.2.3",
      "64|010.001.002.255",
      "64x|0a010204",
      R"(64e|\x0a\x01\x02\x05)",
      "65|4294967295",
      "66|7",
      "67|123456",
      "68|abc",
      "68x|0102",
      R"(68e|\x01\x02)",
      "68x|9f780441200000",
      "68x|9f79083ff8000000000000",
      "70|18446744073709551615",
      R"(4|say "hi")",
      "4|a|b",
  };
  // Exceptions answer a get only; walks step over them.
  const std::vector<std::string> exceptions = {"128|", "129|", "130|"};
  // Tags it serves no value of, whatever the line holds: a get answers
  // noSuchInstance.
  const std::vector<std::string> unserved = {"99|x", "1|1",  "3|abc", "71|5", "7|1",
                                             "69|1", "120x|9f780441200000", "258|7"};
  std::string file;
  std::vector<std::string> oids;
  for (std::size_t i = 0; i < values.size(); ++i) {
    oids.push_back("1.3.6.1.4.1.99999.1." + std::to_string(i + 1) + ".0");
    file += oids.back() + "|" + values[i] + "\n";
  }
  for (std::size_t i = 0; i < exceptions.size(); ++i) {
    oids.push_back("1.3.6.1.4.1.99999.2." + std::to_string(i + 1) + ".0");
    file += oids.back() + "|" + exceptions[i] + "\n";
  }
  for (std::size_t i = 0; i < unserved.size(); ++i) {
    oids.push_back("1.3.6.1.4.1.99999.3." + std::to_string(i + 1) + ".0");
    file += oids.back() + "|" + unserved[i] + "\n";
  }

  auto recording = Serve(file);
  ASSERT_NE(recording, nullptr);
  auto live = Connect(recording->simulator->Port());
  ASSERT_NE(live, nullptr);
  StaticSNMPGetter replay(recording->records, PeerConfig(recording->simulator->Port()));

  for (const std::string& oid : oids) {
    SCOPED_TRACE(oid);
    auto served = Await(live->Get({oid}));
    ASSERT_TRUE(served.has_value()) << served.error().Message();
    auto replayed = Await(replay.Get({oid}));
    ASSERT_TRUE(replayed.has_value()) << replayed.error().Message();
    std::vector<Variable> expected = Undotted(served->Variables);
    // The one difference by design: the replay answers a get of a recorded
    // NoSuchObject with NoSuchInstance.
    if (expected.at(0).Type == Asn1BER::NoSuchObject) expected[0].Type = Asn1BER::NoSuchInstance;
    EXPECT_EQ(expected, replayed->Variables);
  }
  auto served = Await(live->BulkWalkAll("1.3.6.1.4.1.99999.1"));
  ASSERT_TRUE(served.has_value()) << served.error().Message();
  auto replayed = Await(replay.BulkWalkAll("1.3.6.1.4.1.99999.1"));
  EXPECT_EQ(Undotted(*served), *replayed);
  // The line that started it: an address in the simulator's dotted form.
  auto address = Await(replay.Get({"1.3.6.1.4.1.99999.1.8.0"}));
  EXPECT_EQ(address->Variables.at(0),
            (Variable{"1.3.6.1.4.1.99999.1.8.0", Asn1BER::IPAddress, std::string("10.1.2.3")}));

  // Served and replayed bindings read as the same typed values: an Opaque
  // float or double as a float, other Opaque content as bytes, a text with
  // quotes or "|" whole, endOfMibView and lines not served as no value (never
  // 0, false or the recorded number).
  const std::vector<std::pair<std::string, std::pair<TypedValue, bool>>> typed = {
      {"68|abc", {OpaqueBytes{"abc"}, true}},
      {"68x|0102", {OpaqueBytes{"\x01\x02"}, true}},
      {R"(68e|\x01\x02)", {OpaqueBytes{"\x01\x02"}, true}},
      {"68x|9f780441200000", {10.0, true}},
      {"68x|9f79083ff8000000000000", {1.5, true}},
      {R"(4|say "hi")", {std::string("say \"hi\""), true}},
      {"4|a|b", {std::string("a|b"), true}},
      {"130|", {std::monostate(), false}},
      {"99|x", {std::monostate(), false}},
      {"1|1", {std::monostate(), false}},
      {"3|abc", {std::monostate(), false}},
      {"71|5", {std::monostate(), false}},
  };
  // The file's lines in the order of oids.
  std::vector<std::string> lines = values;
  lines.insert(lines.end(), exceptions.begin(), exceptions.end());
  lines.insert(lines.end(), unserved.begin(), unserved.end());
  for (const auto& [line, want] : typed) {
    SCOPED_TRACE(line);
    const std::string& oid =
        oids.at(static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin()));
    auto served_get = Await(live->Get({oid}));
    auto replayed_get = Await(replay.Get({oid}));
    ASSERT_TRUE(served_get.has_value() && replayed_get.has_value());
    const Variable& live_binding = served_get->Variables.at(0);
    EXPECT_EQ(snmp::Value(OID(oid), live_binding, {}).Get(), want);
    EXPECT_EQ(snmp::Value(OID(oid), replayed_get->Variables.at(0), {}).Get(), want);
  }
}

// Lines snmpsim serves no value for although their tag is one it serves: an
// IpAddress of neither 4 nor 16 bytes and an OID with a sub-identifier past
// 32 bits. The load refuses each with its file and line rather than replay a
// value made up for it.
TEST(LiveTest, ValuesSnmpsimCannotServeAreRefusedAtLoad) {
  const std::string served = "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.9\n";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"1.3.6.1.4.1.99999.1.1.0|64x|c000020101",
       "value \"\\xc0\\x00\\x02\\x01\\x01\": an IpAddress is 4 or 16 bytes, not 5"},
      {"1.3.6.1.4.1.99999.1.2.0|64x|c00002",
       "value \"\\xc0\\x00\\x02\": an IpAddress is 4 or 16 bytes, not 3"},
      {"1.3.6.1.4.1.99999.1.3.0|6|1.3.6.1.4294967296",
       "value \"1.3.6.1.4294967296\": parsing \"4294967296\": value out of range"},
  };
  std::string file = served;
  for (const auto& [line, _] : refused) file += line + "\n";
  testing::TempDir dir;
  dir.Write("public.snmprec", file);
  testing::SnmpsimPeer simulator(dir.Path());
  auto live = Connect(simulator.Port());
  ASSERT_NE(live, nullptr);
  GetterSettings settings = live->Settings();
  settings.Timeout = 1s;
  settings.Retries = 0;
  live->Configure(settings);
  for (const auto& [line, error] : refused) {
    SCOPED_TRACE(line);
    const std::string oid = line.substr(0, line.find('|'));
    // No value: noSuchInstance, or no answer at all.
    auto got = Await(live->Get({oid}));
    if (got.has_value()) {
      EXPECT_EQ(got->Variables.at(0).Type, Asn1BER::NoSuchInstance);
    }
    auto records = ParseSnmprec(served + line + "\n", "public.snmprec", {}, {});
    ASSERT_FALSE(records.has_value());
    EXPECT_EQ(records.error().Message(), "source public.snmprec line 2: " + error);
  }
  // The lines it serves a value for still answer as it does.
  auto system = Await(live->Get({"1.3.6.1.2.1.1.2.0"}));
  ASSERT_TRUE(system.has_value()) << system.error().Message();
  EXPECT_EQ(Undotted(system->Variables),
            (std::vector<Variable>{{"1.3.6.1.2.1.1.2.0", Asn1BER::ObjectIdentifier,
                                    std::string("1.3.6.1.4.1.9")}}));
}

// snmpd serves its UCD load averages as Opaque floats: they read as floats.
TEST(LiveTest, SnmpdOpaqueFloatReadsAsAFloat) {
  testing::SnmpdPeer agent;
  auto live = Connect(agent.Port());
  ASSERT_NE(live, nullptr);
  const std::string oid = "1.3.6.1.4.1.2021.10.1.6.1";  // laLoadFloat.1
  auto got = Await(live->Get({oid}));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  const Variable& binding = got->Variables.at(0);
  ASSERT_EQ(binding.Type, Asn1BER::OpaqueFloat);
  auto [typed, ok] = snmp::Value(OID(oid), binding, {}).Get();
  EXPECT_TRUE(ok);
  ASSERT_TRUE(std::holds_alternative<double>(typed));
  EXPECT_EQ(std::get<double>(typed), static_cast<double>(std::get<float>(binding.Value)));
  EXPECT_GE(std::get<double>(typed), 0.0);
}

TEST(LiveTest, ConfiguredCommunityAppliesToLaterWalks) {
  testing::SnmpdPeer agent;
  auto live = Connect(agent.Port());
  ASSERT_NE(live, nullptr);
  GetterSettings settings = live->Settings();
  settings.Timeout = 200ms;
  settings.Retries = 0;
  live->Configure(settings);
  EXPECT_TRUE(Await(live->WalkAll("1.3.6.1.2.1.1.4")).has_value());
  settings.Community = "wrong";
  live->Configure(settings);
  auto refused = Await(live->WalkAll("1.3.6.1.2.1.1.4"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "request timeout (after 0 retries)");
  settings.Community = "public";
  live->Configure(settings);
  auto again = Await(live->WalkAll("1.3.6.1.2.1.1.4"));
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(again->at(0).Value, snmplib::VariableValue(std::string("ops")));
}

}  // namespace
}  // namespace zendor::snmp::snmprec
