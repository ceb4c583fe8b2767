#pragma once

#include <map>
#include <string>

#include <google/protobuf/struct.pb.h>
#include <nlohmann/json_fwd.hpp>

#include "lib/kit/errors/error.h"

namespace zendor::capability {

// The checks' details as a protobuf Struct, one member per check. Fails with
// "value is not json marshallable: ..." for a value that JSON cannot carry
// (text that is not UTF-8).
kit::errors::Result<google::protobuf::Struct> ParseHealthDetails(
    const std::map<std::string, nlohmann::json>& details);

}  // namespace zendor::capability
