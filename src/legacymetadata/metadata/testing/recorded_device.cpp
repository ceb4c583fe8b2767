/*
 * Out-of-line definitions of the replay helpers: testdata text under TESTDATA_DIR, snmprec parsing
 * into a shared record set, the client settings, their combination into a replaying getter, and
 * the marshalled upload parsed back to JSON. Failures are recorded with EXPECT, so the test
 * continues with empty text, empty records or an empty JSON object.
 */
#include "legacymetadata/metadata/testing/recorded_device.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace zendor::legacymetadata::metadata::testing {

std::string ReadTestdata(const std::string& name) {
  std::ifstream in(std::string(TESTDATA_DIR) + "/" + name);
  EXPECT_TRUE(in) << "no testdata " << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::shared_ptr<const common::ParsedOIDs> Records(std::string_view snmprec) {
  auto records = snmp::snmprec::ParseSnmprec(snmprec, "device.snmprec", {}, {});
  EXPECT_TRUE(records.has_value()) << records.error().Message();
  return std::make_shared<const common::ParsedOIDs>(records ? std::move(*records) : common::ParsedOIDs{});
}

config::snmp_client::Config DeviceConfig(std::string host) {
  config::snmp_client::Config config;
  config.Host = std::move(host);
  config.Community = kit::secret::Secret("c");
  config.MaxRepetitions = 10;
  return config;
}

// A device replayed from testdata/<name>.snmprec.
std::unique_ptr<snmp::snmprec::StaticSNMPGetter> RecordedDevice(const std::string& name) {
  return snmp::snmprec::NewStaticSNMPGetter(Records(ReadTestdata(name + ".snmprec")), DeviceConfig(name));
}

// The upload body of the records, parsed.
nlohmann::json UploadOf(const api::DeviceData& d) {
  auto body = api::MarshalDeviceData(d);
  EXPECT_TRUE(body.has_value());
  // A marshal failure parses "{}", so the caller compares against an empty object instead of the
  // parser throwing.
  return nlohmann::json::parse(body ? *body : "{}");
}

}  // namespace zendor::legacymetadata::metadata::testing
