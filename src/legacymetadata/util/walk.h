#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "legacymetadata/zendorlog/logger.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/snmp/types.h"
#include "snmp/getter.h"

namespace zendor::legacymetadata::util {

// The pause before the last walk attempt.
inline constexpr std::chrono::seconds SNMP_POLL_SLEEP_TIME{60};

using Variables = std::vector<snmplib::Variable>;

// The subtree below oid: a bulk walk, then a plain walk, then a plain walk
// after SNMP_POLL_SLEEP_TIME on clock (a pause a stop does not cut short).
// Each failure is logged with a command line an operator can rerun; after the
// third the last error is returned. logName names the tables in the lines.
kit::runtime::Task<kit::errors::Result<Variables>> WalkOID(
    std::string oid, snmp::SNMPGetter& getter, zendorlog::Logger log, std::string logName,
    std::string logPrefix, const kit::runtime::Clock& clock = kit::runtime::RealClock());

// "<walkCmd> <version part> <target> <oid> -t<secs> -r<retries> -Cr<reps>";
// the community and v3 credentials appear only as placeholders.
std::string GenerateSNMPWalkCommand(std::string_view walkCmd, std::string_view oid,
                                    const snmp::SNMPGetter& getter);

}  // namespace zendor::legacymetadata::util
