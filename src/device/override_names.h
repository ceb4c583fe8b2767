#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/device_override.h"
#include "config/report.h"
#include "config/source.h"

namespace zendor::device {

// The source that polls an OID, as the device looks it up: the source stored
// under the OID or its nearest ancestor, from any sources document.
using SourceOf = std::function<std::optional<config::Source>(const std::string& oid)>;

// A warning for each name of the override that the device's selected reports
// do not have: a report, a metric that is no field of its report (scripted
// reports are left out: a script may append fields), or a filter that is no
// join index OID of the sources polling the report's fields; and for each
// filter that narrows a table its report pairs by position with another
// (their index names differ). Each names its place and, for a name, the
// nearest known one.
std::vector<std::string> UnknownOverrideNames(
    const config::Override& override_block,
    const std::vector<std::shared_ptr<const config::Report>>& reports, const SourceOf& source_of);

}  // namespace zendor::device
