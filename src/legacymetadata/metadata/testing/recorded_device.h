#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "legacymetadata/api/device_data.h"
#include "snmp/snmprec/reader.h"
#include "snmp/snmprec/static_getter.h"

namespace zendor::legacymetadata::metadata::testing {

// The contents of testdata/<name> beside these tests.
std::string ReadTestdata(const std::string& name);

std::shared_ptr<const common::ParsedOIDs> Records(std::string_view snmprec);

// Host as given, community "c", ten repetitions.
config::snmp_client::Config DeviceConfig(std::string host);

// A device replayed from testdata/<name>.snmprec.
std::unique_ptr<snmp::snmprec::StaticSNMPGetter> RecordedDevice(const std::string& name);

// The upload body of the records, parsed.
nlohmann::json UploadOf(const api::DeviceData& d);

}  // namespace zendor::legacymetadata::metadata::testing
