// The merge rules, row by row: device data is outside input.
#include <gtest/gtest.h>

#include "legacymetadata/metadata/interface_metadata.h"
#include "legacymetadata/metadata/oids.h"
#include "legacymetadata/metadata/testing/recorded_device.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/global_level.h"
#include "logger/testing/capture_writer.h"

namespace zendor::legacymetadata::metadata {
namespace {

using kit::runtime::Await;
using snmplib::Asn1BER;
using snmplib::Variable;
using namespace std::string_literals;

// The fields of the records that differ from a fresh record, by index.
nlohmann::json Changed(const ifDataMap& records) {
  // Each record is copied into a DeviceData and rendered through the upload form, so the keys are
  // upload field names such as desc and extra_info. Fields equal to "", 0 or null, and the index
  // itself, are dropped; a record with nothing set still appears, as {}.
  api::DeviceData d;
  for (const auto& [index, rec] : records) d.InterfaceData[index] = *rec;
  nlohmann::json out = nlohmann::json::object();
  const nlohmann::json upload = testing::UploadOf(d);
  for (const auto& [index, rec] : upload["interface_data"].items()) {
    out[index] = nlohmann::json::object();
    for (const auto& [key, value] : rec.items()) {
      if (key != "index" && value != "" && value != 0 && !value.is_null()) out[index][key] = value;
    }
  }
  return out;
}

// Builds a logger whose lines are captured in memory; All joins them with no separator, so tests
// search it for a substring.
struct Logged {
  std::shared_ptr<logger::CaptureWriter> writer = std::make_shared<logger::CaptureWriter>();
  zendorlog::Logger log = zendorlog::New(logger::Logger::New(writer));
  std::string All() const {
    std::string all;
    for (const auto& entry : writer->Entries()) all += entry;
    return all;
  }
};

TEST(ProcessInterfaceMetadata, HostileRowsAreSkippedNotFatal) {
  struct Case {
    const char* name;
    const char* column;
    std::vector<Variable> rows;
    const char* want;  // the records' changed fields
    const char* log;   // a text of the lines, when one is due
  };
  // Sixteen index parts, one per byte of an IPv6 address, appended after the prefix column's
  // interface index.
  const std::string v6_16 = "32.1.13.184.0.0.0.0.0.0.0.0.0.0.0.1";
  // A row under .180 lies outside column .18 even though it shares its text. A number in ifDescr
  // still creates an empty record 2, and text in ifMtu stores "0". An IPv6 mask on an IPv4 address
  // is ignored without a log line. An IPv4 prefix typed as IPv6 is accepted, with length 24 giving
  // 255.255.255.0. Names with and without a leading dot are both read.
  const Case cases[] = {
      {"name outside the column", "ifAlias", {{".1.3.6.1.2.1.31.1.1.1.180.1", Asn1BER::OctetString, "x"s}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", "error parsing oidIndex: invalid OID Index from result"},
      {"nothing after the column", "ifAlias", {{".1.3.6.1.2.1.31.1.1.1.18", Asn1BER::OctetString, "x"s}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", "error parsing oidIndex"},
      {"exception value", "ifMtu", {{".1.3.6.1.2.1.2.2.1.4.9", Asn1BER::NoSuchInstance, std::monostate()}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", "skipping .1.3.6.1.2.1.2.2.1.4.9: no value"},
      {"text where a number belongs", "ifMtu", {{".1.3.6.1.2.1.2.2.1.4.1", Asn1BER::OctetString, "big"s}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0","extra_info":{"ifMtu":"0"}}})", nullptr},
      {"number where a text belongs", "ifDescr", {{"1.3.6.1.2.1.2.2.1.2.2", Asn1BER::Integer, std::int64_t{7}}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"},"2":{}})", nullptr},
      {"address index that is no address", "ipAdEntIfIndex",
       {{".1.3.6.1.2.1.4.20.1.2.10.0", Asn1BER::Integer, std::int64_t{1}}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", "invalid ip address from .1.3.6.1.2.1.4.20.1.2.10.0"},
      {"ifIndex given as text", "ipAdEntIfIndex",
       {{".1.3.6.1.2.1.4.20.1.2.10.0.0.2", Asn1BER::OctetString, "1"s}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", nullptr},
      {"mask of the wrong length", "ipAdEntNetMask",
       {{".1.3.6.1.2.1.4.20.1.3.10.0.0.1", Asn1BER::IPAddress, "?ffff"s}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", "not a mask of the address's family"},
      {"IPv6 mask for an IPv4 address", "ipAdEntNetMask",
       {{".1.3.6.1.2.1.4.20.1.3.10.0.0.1", Asn1BER::IPAddress, "ffff::"s}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", nullptr},
      {"truncated IPv6 index", "ipAddressIfIndex",
       {{".1.3.6.1.2.1.4.34.1.3.2.16.32.1.13.184", Asn1BER::Integer, std::int64_t{1}}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", "invalid ip address"},
      {"IPv6 index byte above 255", "ipAddressIfIndex",
       {{".1.3.6.1.2.1.4.34.1.3.2.16.300.1.13.184.0.0.0.0.0.0.0.0.0.0.0.1", Asn1BER::Integer, std::int64_t{1}}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", "invalid ip address"},
      {"prefix pointer that points nowhere", "ipAddressPrefix",
       {{".1.3.6.1.2.1.4.34.1.5.1.4.10.0.0.1", Asn1BER::ObjectIdentifier, "0.0"s}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})",
       "error parsing netmask: invalid result 0.0 for oidName ipAddressPrefix"},
      {"prefix longer than the address", "ipAddressPrefix",
       {{".1.3.6.1.2.1.4.34.1.5.1.4.10.0.0.1", Asn1BER::ObjectIdentifier, ".1.3.6.1.2.1.4.32.1.5.1.2.16.10.0.0.0.64"s}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", "invalid netmask from"},
      {"IPv4 prefix typed as IPv6", "ipAddressPrefix",
       {{".1.3.6.1.2.1.4.34.1.5.1.4.10.0.0.1", Asn1BER::ObjectIdentifier, ".1.3.6.1.2.1.4.32.1.5.1.2.16.10.0.0.0.24"s}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0","netmask":"255.255.255.0"}})", nullptr},
      {"IPv6 prefix index too short", "ipv6AddrPrefix",
       {{".1.3.6.1.2.1.55.1.8.1.2.1.32.1.13.184", Asn1BER::Integer, std::int64_t{64}}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", nullptr},
      {"IPv6 prefix length above 128", "ipv6AddrPrefix",
       {{".1.3.6.1.2.1.55.1.8.1.2.1." + v6_16, Asn1BER::Integer, std::int64_t{200}}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", nullptr},
      {"stack index of three parts", "ifStackStatus",
       {{".1.3.6.1.2.1.31.1.2.1.3.1.2.3", Asn1BER::Integer, std::int64_t{1}}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", "incorrectly-indexed ifStackStatus instance"},
      {"stack status out of range", "ifStackStatus",
       {{".1.3.6.1.2.1.31.1.2.1.3.1.2", Asn1BER::Integer, std::int64_t{6}}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", "bad ifStackStatus value"},
      {"route target without its type", "mplsL3VpnVrfRT",
       {{".1.3.6.1.2.1.10.166.11.1.2.3.1.4.3.1", Asn1BER::OctetString, "65000:1"s}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", nullptr},
      {"remote LLDP row of two parts", "lldpRemSysName",
       {{".1.0.8802.1.1.2.1.4.1.1.9.0.1", Asn1BER::OctetString, "peer"s}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", "incorrectly-indexed lldpRemTable instance"},
      {"local LLDP port id of the wrong type", "lldpLocPortId",
       {{".1.0.8802.1.1.2.1.3.7.1.3.1", Asn1BER::Integer, std::int64_t{1}}},
       R"({"1":{"address":"10.0.0.1","desc":"eth0"}})", "unexpected type on lldpLocPortId"},
      {"names with and without a leading dot", "ifAlias",
       {{"1.3.6.1.2.1.31.1.1.1.18.1", Asn1BER::OctetString, "a"s},
        {".1.3.6.1.2.1.31.1.1.1.18.2", Asn1BER::OctetString, "b"s}},
       R"({"1":{"address":"10.0.0.1","alias":"a","desc":"eth0"},"2":{"alias":"b"}})", nullptr},
  };
  // The level is global: Debug lets debug-level lines be captured, and it is set back to Info
  // after the loop.
  logger::SetGlobalLevel(logger::Level::Debug);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Logged logged;
    // Both flags are off: no copying from logical units and no 16-bit fix.
    InterfaceMetadata metadata(logged.log, 1, false, false);
    PollState state;
    auto eth0 = std::make_shared<api::InterfaceData>();
    eth0->Index = "1";
    eth0->Description = "eth0";
    eth0->Address = "10.0.0.1";
    state.ifIndexToInterface["1"] = eth0;
    state.ifIpAddressToIfIndex["10.0.0.1"] = "1";
    // A column not found among the standard interface OIDs is looked up among the Arista IP ones.
    std::string oid(SNMP_Interface_OIDS().OidOf(c.column));
    if (oid.empty()) oid = SNMP_Arista_IP_OIDS().OidOf(c.column);
    metadata.ProcessInterfaceMetadata("dev", oid, c.column, c.rows, state);
    EXPECT_EQ(Changed(state.ifIndexToInterface), nlohmann::json::parse(c.want));
    if (c.log != nullptr) {
      EXPECT_NE(logged.All().find(c.log), std::string::npos) << logged.All();
    }
  }
  logger::SetGlobalLevel(logger::Level::Info);
}

// Which vendor tables a poll walks, from the device's sysDescr.
class WalkRecordingGetter : public snmp::snmprec::StaticSNMPGetter {
 public:
  using StaticSNMPGetter::StaticSNMPGetter;
  // Notes each listed enterprise number whose subtree the poll walks, then answers from the
  // recorded data.
  Task<Bindings> BulkWalkAll(std::string oid) override {
    for (const char* vendor : {"6527", "42359", "30065"}) {
      if (oid.find(std::string("1.3.6.1.4.1.") + vendor + ".") == 0) walked.insert(vendor);
    }
    return StaticSNMPGetter::BulkWalkAll(std::move(oid));
  }
  std::set<std::string> walked;
};

// A device without sysDescr still walks the first vendor branch, a description naming two vendors
// takes the branch checked first, and a description that matches none walks no vendor table,
// giving an empty joined text.
TEST(PollVendorBranch, FirstMatchOfTheLowerCasedSysDescrRuns) {
  struct Case {
    const char* sysDescr;  // empty: no sysDescr at all
    const char* walked;
  };
  const Case cases[] = {
      {"", "6527"},
      {"TiMOS-B-9.0", "6527"},
      {"Arista switch managed by a NOKIA controller", "6527"},
      {"Huawei Versatile Routing Platform", "42359"},
      {"Arista Networks EOS", "30065"},
      {"Cisco IOS XE", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sysDescr);
    std::string snmprec = "1.3.6.1.2.1.2.2.1.2.1|4|eth0\n";
    // The sysDescr row is prepended only when the case has one; the ifDescr row keeps the poll
    // from failing for lack of an interface or description.
    if (*c.sysDescr != '\0') snmprec = "1.3.6.1.2.1.1.1.0|4|" + std::string(c.sysDescr) + "\n" + snmprec;
    WalkRecordingGetter device(testing::Records(snmprec), testing::DeviceConfig("d"));
    auto result = Await(NewInterfaceMetadata({}, 1, false, false).Poll(device));
    ASSERT_TRUE(result) << result.error();
    // walked is an ordered set, so several vendors would be joined in sorted order.
    EXPECT_EQ(fmt::format("{}", fmt::join(device.walked, ",")), c.walked);
  }
}

// Records after a poll of the standard tables given as snmprec lines.
nlohmann::json PollChanged(const std::string& snmprec, bool copy_from_logical = false, std::int64_t company = 1) {
  // The sysDescr is fixed to a Juniper QFX, which the copy test's company rule depends on.
  auto device = snmp::snmprec::NewStaticSNMPGetter(
      testing::Records("1.3.6.1.2.1.1.1.0|4|Juniper Networks, Inc. qfx5100-48s-6q, JUNOS 18.4R2\n" + snmprec),
      testing::DeviceConfig("d"));
  auto result = Await(NewInterfaceMetadata({}, company, copy_from_logical, false).Poll(*device));
  // A failed poll marks the test failed and yields an empty object, so the caller's checks still
  // run.
  EXPECT_TRUE(result) << result.error();
  ifDataMap records;
  if (result) {
    for (auto& [index, rec] : result->Interfaces) records[index] = std::make_shared<api::InterfaceData>(rec);
  }
  return Changed(records);
}

TEST(CopyInterfaceMetadata, PhysicalTakesFromItsOnlyLogicalUnit) {
  const std::string physical_and_unit =
      "1.3.6.1.2.1.2.2.1.2.1|4|xe-0/0/1\n"
      "1.3.6.1.2.1.2.2.1.2.2|4|xe-0/0/1.0\n"
      "1.3.6.1.2.1.4.20.1.2.10.0.0.1|2|2\n"
      "1.3.6.1.2.1.4.20.1.2.10.0.0.2|2|2\n"
      "1.3.6.1.2.1.4.20.1.3.10.0.0.1|64x|fffffffe\n"
      "1.3.6.1.2.1.31.1.1.1.18.2|4|uplink\n";
  // When copying, the physical port takes the unit's address, netmask and alias addresses, and its
  // alias gains the suffix " (inherited from logical)".
  const auto copied = nlohmann::json::parse(R"json({
    "1":{"desc":"xe-0/0/1","alias":"uplink (inherited from logical)","address":"10.0.0.1",
         "netmask":"255.255.255.254","alias_address":[{"address":"10.0.0.2","netmask":""}]},
    "2":{"desc":"xe-0/0/1.0","alias":"uplink","address":"10.0.0.1","netmask":"255.255.255.254",
         "alias_address":[{"address":"10.0.0.2","netmask":""}]}})json");
  EXPECT_EQ(PollChanged(physical_and_unit, true), copied);
  // Company 64889 with this QFX sysDescr copies even with the flag off.
  EXPECT_EQ(PollChanged(physical_and_unit, false, 64889), copied) << "QFX of that company copies by default";

  auto not_copied = PollChanged(physical_and_unit, false);
  EXPECT_EQ(not_copied["1"], nlohmann::json::parse(R"({"desc":"xe-0/0/1"})"));

  // A second unit, xe-0/0/1.100 at index 3, gives the physical port two units, so it takes
  // nothing.
  auto two_units = PollChanged(physical_and_unit + "1.3.6.1.2.1.2.2.1.2.3|4|xe-0/0/1.100\n", true);
  EXPECT_EQ(two_units["1"], nlohmann::json::parse(R"({"desc":"xe-0/0/1"})"));
  EXPECT_EQ(two_units["3"], nlohmann::json::parse(R"({"desc":"xe-0/0/1.100"})"))
      << "a unit takes no alias from a physical without one";
}

// Interfaces 5, 17, 20 and 30; record 17 also has the ifName ge-0/0/1 and record 30 a physical
// address. Each case adds rows for local port 5, all cases share one neighbour on port 5 with time
// mark 0, and the test checks that exactly the expected record receives its system name.
TEST(LldpNeighbours, LocalPortsMapToInterfaces) {
  const std::string interfaces =
      "1.3.6.1.2.1.2.2.1.2.5|4|ge-0/0/5\n"
      "1.3.6.1.2.1.2.2.1.2.17|4|ge-0/0/1\n"
      "1.3.6.1.2.1.2.2.1.2.20|4|ae0\n"
      "1.3.6.1.2.1.2.2.1.2.30|4|xe-0/0/3\n"
      "1.3.6.1.2.1.2.2.1.6.30|4x|001122334455\n"
      "1.3.6.1.2.1.31.1.1.1.1.17|4|ge-0/0/1\n";
  const std::string neighbour_on_5 =
      "1.0.8802.1.1.2.1.4.1.1.6.0.5.1|2|5\n"
      "1.0.8802.1.1.2.1.4.1.1.9.0.5.1|4|peer\n";
  struct Case {
    const char* name;
    std::string lines;
    const char* record;  // the record that gets the neighbour
    const char* locPortId;
  };
  // Subtype 5 with id ge-0/0/1 matches record 17 by name before port record 5, and a bridge port
  // row tying port 5 to ifIndex 20 overrides that. Subtype 3 matches record 30 by physical
  // address. Subtype 2 is unhandled, so the unique description ae0 picks record 20. Subtype 7 with
  // id 30 falls through to port record 5.
  const Case cases[] = {
      {"name match beats the port number", "1.0.8802.1.1.2.1.3.7.1.2.5|2|5\n1.0.8802.1.1.2.1.3.7.1.3.5|4|ge-0/0/1\n",
       "17", "ge-0/0/1"},
      {"bridge port beats both",
       "1.0.8802.1.1.2.1.3.7.1.2.5|2|5\n1.0.8802.1.1.2.1.3.7.1.3.5|4|ge-0/0/1\n1.3.6.1.2.1.17.1.4.1.2.5|2|20\n",
       "20", "ge-0/0/1"},
      {"MAC address", "1.0.8802.1.1.2.1.3.7.1.2.5|2|3\n1.0.8802.1.1.2.1.3.7.1.3.5|4x|001122334455\n", "30",
       "0x001122334455"},
      {"unexpected subtype maps by description",
       "1.0.8802.1.1.2.1.3.7.1.2.5|2|2\n1.0.8802.1.1.2.1.3.7.1.4.5|4|ae0\n", "20", nullptr},
      {"local id naming an ifIndex", "1.0.8802.1.1.2.1.3.7.1.2.5|2|7\n1.0.8802.1.1.2.1.3.7.1.3.5|4|30\n", "5", "30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto records = PollChanged(interfaces + c.lines + neighbour_on_5);
    for (auto& [index, rec] : records.items()) {
      bool is_target = index == c.record;
      EXPECT_EQ(rec.contains("extra_info") && rec["extra_info"].contains("lldpRemSysName"), is_target) << index;
      if (is_target) {
        EXPECT_EQ(rec["extra_info"]["lldpRemSysName"], "peer");
        EXPECT_EQ(rec["extra_info"].value("lldpLocPortId", ""), c.locPortId ? c.locPortId : "");
      }
    }
  }
  // Without a remote row the mapping never runs, so no record gets extra_info.
  auto no_remote = PollChanged(interfaces + "1.0.8802.1.1.2.1.3.7.1.2.5|2|5\n1.0.8802.1.1.2.1.3.7.1.3.5|4|ge-0/0/1\n");
  EXPECT_FALSE(no_remote["17"].contains("extra_info")) << "ports are mapped only for remote rows";
}

// Port 5 has subtype 7 and no id or description, so it maps to record 5 through its port number.
// Its two neighbours share time mark 0: the first keeps port id et-1 and description first, while
// subtype and system name, written without that check, hold the second neighbour's 7 and two.
TEST(LldpNeighbours, SecondNeighbourWithTheSameTimeMarkKeepsTheFirstPort) {
  Logged logged;
  auto device = snmp::snmprec::NewStaticSNMPGetter(
      testing::Records("1.3.6.1.2.1.1.1.0|4|box\n"
                       "1.3.6.1.2.1.2.2.1.2.5|4|ge-0/0/5\n"
                       "1.0.8802.1.1.2.1.3.7.1.2.5|2|7\n"
                       "1.0.8802.1.1.2.1.4.1.1.6.0.5.1|2|5\n"
                       "1.0.8802.1.1.2.1.4.1.1.6.0.5.2|2|7\n"
                       "1.0.8802.1.1.2.1.4.1.1.7.0.5.1|4|et-1\n"
                       "1.0.8802.1.1.2.1.4.1.1.7.0.5.2|4|et-2\n"
                       "1.0.8802.1.1.2.1.4.1.1.8.0.5.1|4|first\n"
                       "1.0.8802.1.1.2.1.4.1.1.8.0.5.2|4|second\n"
                       "1.0.8802.1.1.2.1.4.1.1.9.0.5.1|4|one\n"
                       "1.0.8802.1.1.2.1.4.1.1.9.0.5.2|4|two\n"),
      testing::DeviceConfig("d"));
  auto result = Await(NewInterfaceMetadata(logged.log, 1, false, false).Poll(*device));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->Interfaces.at("5").ExtraInfo,
            (std::map<std::string, std::string>{{"lldpRemPortDesc", "first"},
                                                {"lldpRemPortId", "et-1"},
                                                {"lldpRemPortIdSubtype", "7"},
                                                {"lldpRemSysName", "two"}}));
  // Both refusals are logged; the port id message has no colon after the value text, while the
  // description message has one.
  EXPECT_NE(logged.All().find("lldp unsupported incrementing sequence number value d:"), std::string::npos);
  EXPECT_NE(logged.All().find("lldp unsupported incrementing sequence number value: d:"), std::string::npos);
}

}  // namespace
}  // namespace zendor::legacymetadata::metadata
