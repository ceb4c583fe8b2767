/*
 * Test helpers that turn recorded snmprec text into a replaying SNMP getter, and device data into
 * its parsed upload JSON. ReadTestdata loads a file under TESTDATA_DIR, Records parses it,
 * DeviceConfig builds the client settings, and RecordedDevice chains all three. Each failure is a
 * non-fatal test failure, after which the helper returns empty text, empty records or an empty
 * JSON object so the test runs on.
 */
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "legacymetadata/api/device_data.h"
#include "snmp/snmprec/reader.h"
#include "snmp/snmprec/static_getter.h"

namespace zendor::legacymetadata::metadata::testing {

inline std::string ReadTestdata(const std::string& name) {
  std::ifstream in(std::string(TESTDATA_DIR) + "/" + name);
  EXPECT_TRUE(in) << "no testdata " << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::shared_ptr<const common::ParsedOIDs> Records(std::string_view snmprec) {
  auto records = snmp::snmprec::ParseSnmprec(snmprec, "device.snmprec", {}, {});
  EXPECT_TRUE(records.has_value()) << records.error().Message();
  // make_shared here means callers always get a non-null record set, which is empty when parsing
  // failed.
  return std::make_shared<const common::ParsedOIDs>(records ? std::move(*records) : common::ParsedOIDs{});
}

inline snmp::client_config::Config DeviceConfig(std::string host) {
  snmp::client_config::Config config;
  config.Host = std::move(host);
  config.Community = kit::secret::Secret("c");
  config.MaxRepetitions = 10;
  return config;
}

// A device replayed from testdata/<name>.snmprec.
inline std::unique_ptr<snmp::snmprec::StaticSNMPGetter> RecordedDevice(const std::string& name) {
  return snmp::snmprec::NewStaticSNMPGetter(Records(ReadTestdata(name + ".snmprec")), DeviceConfig(name));
}

// The upload body of the records, parsed.
inline nlohmann::json UploadOf(const api::DeviceData& d) {
  auto body = api::MarshalDeviceData(d);
  EXPECT_TRUE(body.has_value());
  return nlohmann::json::parse(body ? *body : "{}");
}

}  // namespace zendor::legacymetadata::metadata::testing
