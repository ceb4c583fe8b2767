/*
 * Tests reading the system group and re-keying interface records to 16-bit indexes, against
 * snmprec text held in memory. Device wraps a static getter whose send hook counts requests, so a
 * test can check how many GETs a read needs under a given MaxOids.
 */
#include <gtest/gtest.h>

#include "legacymetadata/metadata/device_metadata.h"
#include "legacymetadata/metadata/interface_metadata.h"
#include "legacymetadata/metadata/testing/recorded_device.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::legacymetadata::metadata {
namespace {

using kit::runtime::Await;

// Device keeps this on the heap so the pointer captured by the send hook stays valid when the
// unique_ptr is moved; gets counts OnSent calls.
struct CountingDevice {
  std::unique_ptr<snmp::snmprec::StaticSNMPGetter> getter;
  int gets = 0;
};

std::unique_ptr<CountingDevice> Device(const std::string& snmprec, int max_oids) {
  auto device = std::make_unique<CountingDevice>();
  auto config = testing::DeviceConfig("d");
  config.MaxOids = max_oids;
  device->getter = snmp::snmprec::NewStaticSNMPGetter(testing::Records(snmprec), config);
  device->getter->SetHooks(
      {.OnSent = [raw = device.get()] { ++raw->gets; }, .OnReceived = {}, .OnRetry = {}});
  return device;
}

// Type 128 marks an absent OID, so the field at .6.0 stays empty; the six OIDs go out as requests
// of 4 and 2.
TEST(GetDeviceMetadata, ReadsTheSystemGroupWithinMaxOids) {
  auto device = Device(
      "1.3.6.1.2.1.1.1.0|4|Cisco IOS\n"
      "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.9.1.1\n"
      "1.3.6.1.2.1.1.4.0|4x|206f707320\n"  // " ops ": a line's end blanks are no value
      "1.3.6.1.2.1.1.5.0|4|r1\n"
      "1.3.6.1.2.1.1.6.0|128|\n"
      "1.3.6.1.2.1.1.7.0|66|72\n",
      4);
  auto m = Await(GetDeviceMetadata({}, *device->getter));
  ASSERT_TRUE(m) << m.error();
  ASSERT_TRUE(m->has_value());
  api::DeviceMetricsMetadata want;
  want.SysDescr = "Cisco IOS";
  want.SysObjectID = "1.3.6.1.4.1.9.1.1";
  want.SysContact = " ops ";
  want.SysName = "r1";
  want.SysServices = 72;
  EXPECT_EQ(**m, want);
  EXPECT_EQ(device->gets, 2) << "six OIDs, four per GET";
}

// A value of the wrong type leaves its field empty, and when no field is usable the outer optional
// is none; a tag 70 sysServices is still read as 72.
TEST(GetDeviceMetadata, UnusableValuesLeaveFieldsEmpty) {
  struct Case {
    const char* name;
    const char* snmprec;
    bool some;
    std::int64_t services;
  };
  const Case cases[] = {
      {"every OID absent", "1.3.6.1.2.1.1.1.0|128|\n1.3.6.1.2.1.1.5.0|128|\n", false, 0},
      {"sysServices as signed 64-bit integer", "1.3.6.1.2.1.1.7.0|70|72\n", true, 72},
      {"sysServices as text", "1.3.6.1.2.1.1.7.0|4|72\n", false, 0},
      {"sysName as a number", "1.3.6.1.2.1.1.5.0|2|5\n", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // MaxOids 60 lets each case fit in one GET.
    auto device = Device(c.snmprec, 60);
    auto m = Await(GetDeviceMetadata({}, *device->getter));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->has_value(), c.some);
    if (c.some) {
      EXPECT_EQ((*m)->SysServices, c.services);
    }
  }
}

// Only the first string, the long product wording with version 3.30, needs the fix; the short or
// upper-case wording, other versions and a missing version do not.
TEST(Huawei16BitFix, RequiredForOldHuaweiSoftwareOnly) {
  struct Case {
    const char* manufacturer;
    bool required;
  };
  const Case cases[] = {
      {"Huawei Versatile Routing Platform Software, Version 3.30", true},
      {"Huawei VRP, Version 5.170", false},
      {"HUAWEI VRP, Version 3.30", false},
      {"Huawei VRP, Version 10.1", false},
      {"Huawei VRP", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsHuawei16BitFixRequired(c.manufacturer), c.required) << c.manufacturer;
}

// Each walked value is an old index and its OID suffix is the new one. The record at 4194304 moves
// to 17, replacing the record already there, and the deleted record 4194305 moves to 18, with
// Index rewritten too; the x row leaves record 5 alone.
TEST(Huawei16BitFix, RekeysPolledAndDeletedRecords) {
  using snmplib::Asn1BER;
  auto record = [](std::string index, std::string desc) {
    api::InterfaceData r;
    r.Index = std::move(index);
    r.Description = std::move(desc);
    return r;
  };
  api::DeviceData d;
  d.InterfaceData = {{"4194304", record("4194304", "Gi1/0/0")}, {"17", record("17", "unmapped")},
                     {"5", record("5", "kept")}};
  d.InterfaceDataDeleted = {{"9", record("9", "old")}, {"4194305", record("4194305", "gone")}};
  const std::string oid = ".1.3.6.1.4.1.2011.5.25.110.1.2.1.2.";
  RekeyHuaweiTo16Bit({{oid + "17", Asn1BER::Integer, std::int64_t{4194304}},
                      {oid + "18", Asn1BER::Gauge32, std::uint32_t{4194305}},
                      {oid + "19", Asn1BER::OctetString, std::string("4194306")},
                      {oid + "x", Asn1BER::Integer, std::int64_t{5}}},
                     d, {});
  EXPECT_EQ(d.InterfaceData, (api::InterfaceMap{{"17", record("17", "Gi1/0/0")}, {"5", record("5", "kept")}}));
  EXPECT_EQ(d.InterfaceDataDeleted, (api::InterfaceMap{{"9", record("9", "old")}, {"18", record("18", "gone")}}));
}

// With no records at all the device answers nothing, and the one interface record stays in place.
TEST(Huawei16BitFix, WalkErrorLeavesTheRecords) {
  auto device = Device("", 60);
  api::DeviceData d;
  d.InterfaceData = {{"1", api::InterfaceData{}}};
  auto fix = UpdateHuaweiMetadataTo16Bit(*device->getter, d);
  EXPECT_FALSE(Await(std::move(fix)));
  EXPECT_EQ(d.InterfaceData.size(), 1u) << "no index map, nothing re-keyed";
}

}  // namespace
}  // namespace zendor::legacymetadata::metadata
