/*
 * Tests the comparison helpers and Comparer by capturing log output. The fixture's CaptureWriter
 * keeps each entry as JSON, Messages reads its level and text, and Changes pulls out the
 * difference texts that InterfacesAreEqual logs at debug level. Cases start from the same baseline
 * record on both sides and change one side, so each expected text traces one branch of the
 * comparison.
 */
#include "legacymetadata/metadata/comparison.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logger/global_level.h"
#include "logger/testing/capture_writer.h"

namespace zendor::legacymetadata::metadata {
namespace {

using api::InterfaceData;

// Baseline with a speed of 1000 and type 6, which show in hex as 0x3e8 and 0x6 in the change
// texts.
InterfaceData Record(std::string index) {
  InterfaceData r;
  r.Index = std::move(index);
  r.Address = "10.0.0.1";
  r.Netmask = "255.0.0.0";
  r.Description = "Gi0/1";
  r.Alias = "uplink";
  r.Speed = 1000;
  r.Type = 6;
  return r;
}

class ComparisonTest : public ::testing::Test {
 protected:
  // Debug level is needed because the change texts are logged at debug; TearDown restores info
  // level.
  void SetUp() override { logger::SetGlobalLevel(logger::Level::Debug); }
  void TearDown() override { logger::SetGlobalLevel(logger::Level::Info); }

  Comparer Make(InterfaceMetadataComparison mode) const {
    // The comparer writes to whatever writer log_ points at now, so after log_ is replaced a
    // comparer must be made anew. Company 42 and device 7 appear in every label.
    return Comparer(zendorlog::New(logger::Logger::New(log_)), 42, 7, mode);
  }
  // The messages of the entries at level, in order.
  std::vector<std::string> Messages(std::string_view level) const {
    std::vector<std::string> out;
    for (const auto& entry : log_->Entries()) {
      auto json = nlohmann::json::parse(entry);
      // Entries carry the level under l and the message under m.
      if (json["l"] == level) out.push_back(json["m"]);
    }
    return out;
  }
  std::vector<std::string> Changes() const {
    std::vector<std::string> out;
    const std::string marker = "change found: ";
    for (const auto& m : Messages("debug")) {
      auto at = m.find(marker);
      if (at != std::string::npos) out.push_back(m.substr(at + marker.size()));
    }
    return out;
  }

  std::shared_ptr<logger::CaptureWriter> log_ = std::make_shared<logger::CaptureWriter>();
};

TEST_F(ComparisonTest, DifferenceTexts) {
  struct Case {
    std::string name;
    std::function<void(InterfaceData& old_record, InterfaceData& new_record)> change;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"same", [](auto&, auto&) {}, {}},
      {"address, and the type that is then not looked at",
       [](auto&, auto& n) {
         n.Address = "10.0.0.2";
         n.Type = 24;
       },
       {R"(address old "10.0.0.1" new "10.0.0.2")"}},
      {"netmask", [](auto&, auto& n) { n.Netmask = "255.255.0.0"; },
       {R"(netmask: old "255.0.0.0", new "255.255.0.0")"}},
      {"route distinguisher", [](auto&, auto& n) { n.VrfExtRD = 16; },
       {"vrfextrd: old 0x0, new 0x10"}},
      {"type", [](auto&, auto& n) { n.Type = 24; }, {"type: old 0x6, new 0x18"}},
      {"speed", [](auto&, auto& n) { n.Speed = 10000; },
       {"speed: old 0x3e8, new 0x2710, oldinitial 0x0"}},
      {"speed back at its initial value",
       [](auto& o, auto& n) {
         o.InitialSpeed = 100;
         // New speed 100 equals the old initial speed, so it is no change even though the old
         // Speed is 1000.
         n.Speed = 100;
       },
       {}},
      {"description in another case",
       [](auto&, auto& n) { n.Description = "GI0/1"; },
       {R"(description-and-alias: old '"uplink"'/'"Gi0/1"', new '"uplink"'/'"GI0/1"')"}},
      {"description back at its initial value",
       [](auto& o, auto& n) {
         o.InitialDesc = "Gi0/1 core";
         n.Description = "Gi0/1 core";
       },
       {}},
      {"LLDP neighbour gone",
       [](auto& o, auto&) { o.ExtraInfo["lldpRemSysName"] = ""; },
       {R"(LLDP: old (lldpRemSysName="", lldpRemPortId="", lldpRemPortDesc="", lldpRemPortIdSubtype=""), new (lldpRemSysName="", lldpRemPortId="", lldpRemPortDesc="", lldpRemPortIdSubtype=""))"}},
      {"alias addresses and extra facts come on top",
       [](auto&, auto& n) {
         n.AliasAddr = {{"10.9.9.9", "255.255.255.0"}};
         n.ExtraInfo["k"] = "v";
         // Alias addresses and ExtraInfo are checked outside the first-difference chain, so their
         // texts come before the type change.
         n.Type = 24;
       },
       {R"(aliasaddr len (old 0 new 1) all-new []api.IPAddr{api.IPAddr{Address:"10.9.9.9", Netmask:"255.255.255.0"}})",
        R"(extrainfo key k old "" new "v")", "type: old 0x6, new 0x18"}},
      {"alias address content",
       [](auto& o, auto& n) {
         o.AliasAddr = {{"10.9.9.9", "255.255.255.0"}};
         // The counts are equal, so the addresses are compared at each position and index 0 is
         // reported.
         n.AliasAddr = {{"10.9.9.8", "255.255.255.0"}};
       },
       {R"(aliasaddr content index 0 old api.IPAddr{Address:"10.9.9.9", Netmask:"255.255.255.0"} new api.IPAddr{Address:"10.9.9.8", Netmask:"255.255.255.0"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh writer per case keeps earlier cases' messages out of Changes; Make is called after
    // it for the reason given at Make.
    log_ = std::make_shared<logger::CaptureWriter>();
    InterfaceData old_record = Record("1");
    InterfaceData new_record = Record("1");
    c.change(old_record, new_record);
    EXPECT_EQ(Make(InterfaceMetadataComparison::MatcherAZ09Only)
                  .InterfacesAreEqual(new_record, old_record),
              c.want.empty());
    EXPECT_EQ(Changes(), c.want);
  }
}

TEST_F(ComparisonTest, DescriptionModes) {
  struct Case {
    Noi noi;
    bool az09, no_spaces, full;
  };
  // Each case lists New, Old and Initial, then the expected result at each tolerance. A quote
  // written as &#39; or &#x27; matches only once references are decoded, and a hyphen survives the
  // no-spaces form but not the az09 one.
  for (const auto& c : std::vector<Case>{
           {{"Gi0/1  uplink", "Gi0/1 uplink", ""}, true, true, false},
           {{"AT&T link", "AT&amp;T link", ""}, true, true, false},
           {{"it's", "it&#39;s", ""}, true, true, false},
           {{"it's", "it&#x27;s", ""}, true, true, false},
           {{"Uplink-to-core", "Uplink to core", ""}, true, false, false},
           {{"Uplink", "uplink", ""}, false, false, false},
           {{"core", "edge", "core"}, true, true, true},
       }) {
    SCOPED_TRACE(c.noi.New + " / " + c.noi.Old);
    const IsEquals got = GetIsEquals(c.noi);
    EXPECT_EQ(got.Az09Only, c.az09);
    EXPECT_EQ(got.NoSpaces, c.no_spaces);
    EXPECT_EQ(got.Full, c.full);
  }

  InterfaceData old_record = Record("1");
  InterfaceData new_record = Record("1");
  // A trailing blank: equal once blanks are stripped, unequal when compared exactly.
  new_record.Description = "Gi0/1 ";
  EXPECT_TRUE(Make(InterfaceMetadataComparison::MatcherNoSpaces)
                  .DescriptionAndAliasMatch(old_record, new_record));
  EXPECT_FALSE(Make(InterfaceMetadataComparison::MatcherFull)
                   .DescriptionAndAliasMatch(old_record, new_record));
  const auto warnings = Messages("warn");
  // There is one warning from each comparer, both for Description. Alias is identical at every
  // tolerance, so it never warns.
  ASSERT_EQ(warnings.size(), 2u);
  // The first warning comes from the no_spaces comparer. The double blank is the trailing blank of
  // new plus the separator.
  EXPECT_EQ(warnings[0],
            "discrepancy in {field:Description noi:{new:Gi0/1  old:Gi0/1 initial:}}, "
            "isEqualAz09Only:true isEqualNoSpaces:true isEqualFull:false "
            "interfaceMetadataComparison:no_spaces");
}

TEST_F(ComparisonTest, ParsesTheSetting) {
  const auto log = zendorlog::New(logger::Logger::New(log_));
  EXPECT_EQ(ParseComparison(log, ""), InterfaceMetadataComparison::MatcherAZ09Only);
  EXPECT_EQ(ParseComparison(log, "az09_only"), InterfaceMetadataComparison::MatcherAZ09Only);
  EXPECT_EQ(ParseComparison(log, "no_spaces"), InterfaceMetadataComparison::MatcherNoSpaces);
  EXPECT_EQ(ParseComparison(log, "full"), InterfaceMetadataComparison::MatcherFull);
  EXPECT_TRUE(Messages("warn").empty());
  // Matching is case-sensitive, so FULL warns once and falls back.
  EXPECT_EQ(ParseComparison(log, "FULL"), InterfaceMetadataComparison::MatcherAZ09Only);
  EXPECT_EQ(Messages("warn"),
            std::vector<std::string>{"Unrecognized comparison type FULL, defaulting to az09_only"});
  EXPECT_EQ(ToString(static_cast<InterfaceMetadataComparison>(7)), "7");
}

TEST_F(ComparisonTest, FilterKeepsNewAndChangedAndListsDeleted) {
  api::DeviceData polled = api::NewDeviceData();
  polled.Manufacturer = "Cisco IOS";
  polled.DeviceMetricsMetadata.emplace();
  polled.DeviceMetricsMetadata->SysName = "r1";
  polled.InterfaceData["1"] = Record("1");
  polled.InterfaceData["2"] = Record("2");
  polled.InterfaceData["2"].Alias = "to core";
  polled.InterfaceData["3"] = Record("3");
  api::DeviceData old = api::NewDeviceData();
  // Interface 1 is identical and left out, and 2 has a new alias and has lost its LLDP neighbour.
  // Interface 3 exists only in the poll and 4 only in the backend.
  old.InterfaceData["1"] = Record("1");
  old.InterfaceData["2"] = Record("2");
  old.InterfaceData["2"].ExtraInfo["lldpRemSysName"] = "sw1";
  old.InterfaceData["4"] = Record("4");

  const api::DeviceData upload =
      Make(InterfaceMetadataComparison::MatcherAZ09Only).FilterDeviceData(polled, old);
  EXPECT_EQ(upload.Manufacturer, "Cisco IOS");
  // Device-level metrics are not carried into the upload, only the manufacturer.
  EXPECT_FALSE(upload.DeviceMetricsMetadata);
  ASSERT_EQ(upload.InterfaceData.size(), 2u);
  EXPECT_EQ(upload.InterfaceData.at("3"), polled.InterfaceData["3"]);
  EXPECT_EQ(upload.InterfaceData.at("2").Alias, "to core");
  const std::map<std::string, std::string> cleared = {{"lldpRemSysName", ""},
                                                      {"lldpRemPortId", ""},
                                                      {"lldpRemPortDesc", ""},
                                                      {"lldpRemPortIdSubtype", ""}};
  // Record sets no ExtraInfo, so interface 2's extra facts are exactly the four cleared LLDP keys.
  EXPECT_EQ(upload.InterfaceData.at("2").ExtraInfo, cleared);
  ASSERT_EQ(upload.InterfaceDataDeleted.size(), 1u);
  EXPECT_EQ(upload.InterfaceDataDeleted.at("4"), old.InterfaceData["4"]);
}

}  // namespace
}  // namespace zendor::legacymetadata::metadata
