/*
 * Pins the exact JSON body byte for byte. It covers member order, null for empty lists and fact
 * maps, omitted metadata members, sorted interface keys and UTF-8 repair, plus the
 * case-insensitive name index.
 */
#include "legacymetadata/api/device_data.h"

#include <gtest/gtest.h>

namespace zendor::legacymetadata::api {
namespace {

TEST(MarshalDeviceData, EmptyDeviceHasEmptyMapsAndNoMetadata) {
  auto json = MarshalDeviceData(NewDeviceData());
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"manufacturer":"","interface_data":{},"interface_data_delete":{}})");
}

TEST(MarshalDeviceData, WritesMembersInOrderKeysSortedAndEmptyListsAsNull) {
  DeviceData d;
  d.Manufacturer = "Cisco IOS";
  InterfaceData eth;
  eth.Index = "10";
  eth.Address = "10.0.0.1";
  eth.Netmask = "255.255.255.0";
  eth.AliasAddr = {{"10.0.0.2", ""}};
  eth.Speed = 1000;
  eth.Name = "Gi0/1";
  eth.Description = "GigabitEthernet0/1";
  eth.Alias = "uplink";
  eth.Type = 6;
  eth.VrfName = "red";
  eth.VrfRD = "65000:1";
  eth.VrfExtRD = 279172874241;
  eth.VrfRTs = {{3, "export", "65000:100"}};
  eth.ExtraInfo = {{"ifMtu", "1500"}, {"portMode", "unknown"}};
  // Network and AboveIfs are set to show that fields marked as not written stay out of the body.
  eth.Network = "internal";
  eth.AboveIfs = {"3"};
  InterfaceData bare;
  bare.Index = "9";
  // Keys sort by byte, so "10" is written before "9".
  d.InterfaceData = {{"10", eth}, {"9", bare}};
  // A deleted record with every field at zero still writes the full record, with zero values and
  // nulls, not an empty object.
  d.InterfaceDataDeleted = {{"4", InterfaceData{}}};
  DeviceMetricsMetadata system;
  system.SysName = "r1";
  // sys_services 72 is non-zero, so it is written; the empty text members are left out.
  system.SysServices = 72;
  d.DeviceMetricsMetadata = system;

  auto json = MarshalDeviceData(d);
  ASSERT_TRUE(json);
  const std::string empty_record =
      R"("address":"","netmask":"","alias_address":null,"index":"","speed":0,"name":"","desc":"",)"
      R"("alias":"","type":0,"top_nexthop_asns":null,"vrf_name":"","vrf_desc":"","vrf_rd":"",)"
      R"("vrf_ext_rd":0,"vrf_rt":"","vrf_rts":null,"extra_info":null)";
  std::string bare_record = empty_record;
  // Replaces the 10 characters of "index":"" so that the bare record differs from the empty one
  // only in its index.
  bare_record.replace(bare_record.find(R"("index":"")"), 10, R"("index":"9")");
  EXPECT_EQ(*json,
            R"({"manufacturer":"Cisco IOS","interface_data":{"10":{"address":"10.0.0.1",)"
            R"("netmask":"255.255.255.0","alias_address":[{"address":"10.0.0.2","netmask":""}],)"
            R"("index":"10","speed":1000,"name":"Gi0/1","desc":"GigabitEthernet0/1","alias":"uplink",)"
            R"("type":6,"top_nexthop_asns":null,"vrf_name":"red","vrf_desc":"","vrf_rd":"65000:1",)"
            R"("vrf_ext_rd":279172874241,"vrf_rt":"","vrf_rts":[{"index":3,"type":"export",)"
            R"("route_target":"65000:100"}],"extra_info":{"ifMtu":"1500","portMode":"unknown"}},)"
            R"("9":{)" + bare_record + R"(}},"interface_data_delete":{"4":{)" + empty_record +
                R"(}},"device_metrics_metadata":{"sys_name":"r1","sys_services":72}})");
}

TEST(MarshalDeviceData, DeviceTextThatIsNotUtf8IsReplacedNotFatal) {
  DeviceData d;
  // 0xff never occurs in valid UTF-8; the expected bytes are the UTF-8 encoding of U+FFFD.
  d.Manufacturer = "bad \xff byte";
  auto json = MarshalDeviceData(d);
  ASSERT_TRUE(json);
  EXPECT_NE(json->find("bad \xef\xbf\xbd byte"), std::string::npos);
}

TEST(DeviceData, NameIndexIgnoresLetterCase) {
  DeviceData d;
  EXPECT_EQ(d.GetInterfaceCount(), 0u);
  d.SetInterfaceName("ge-0/0/1", 17);
  // The same name in another letter case overwrites 17 with 18, leaving a single entry.
  d.SetInterfaceName("GE-0/0/1", 18);
  EXPECT_EQ(d.GetInterfaceByName("Ge-0/0/1"), 18u);
  EXPECT_EQ(d.GetInterfaceByName("ge-0/0/2"), 0u);
  EXPECT_EQ(d.GetInterfaceCount(), 1u);
}

}  // namespace
}  // namespace zendor::legacymetadata::api
