/*
 * Walks an SNMP subtree in up to three attempts and logs each failure together with a
 * snmpwalk-style command line built from the getter's settings. The command line shows the SNMP
 * version with placeholders in place of community and credentials, then the target, the OID, the
 * timeout in whole seconds, the retries and the max repetitions.
 */
#include "legacymetadata/util/walk.h"

#include <fmt/format.h>

#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task.h"

namespace zendor::legacymetadata::util {

namespace {

// Truncates to whole seconds, so a 5500 ms timeout shows as 5.
long long TimeoutSecs(const snmp::GetterSettings& settings) {
  return std::chrono::duration_cast<std::chrono::seconds>(settings.Timeout).count();
}

std::string_view VersionPart(snmplib::Version version) {
  switch (version) {
    case snmplib::Version::V1:
      return "-v1";
    case snmplib::Version::V2c:
      return "-v2c -c <community>";
    case snmplib::Version::V3:
      return "-v3 <creds>";
  }
  // Reached only for a version value outside the three cases, giving no version flags.
  return "";
}

}  // namespace

std::string GenerateSNMPWalkCommand(std::string_view walkCmd, std::string_view oid,
                                    const snmp::SNMPGetter& getter) {
  const snmp::GetterSettings& settings = getter.Settings();
  return fmt::format("{} {} {} {} -t{} -r{} -Cr{}", walkCmd, VersionPart(settings.Version),
                     getter.Target(), oid, TimeoutSecs(settings), settings.Retries,
                     settings.MaxRepetitions);
}

kit::runtime::Task<kit::errors::Result<Variables>> WalkOID(std::string oid, snmp::SNMPGetter& getter,
                                                           zendorlog::Logger log, std::string logName,
                                                           std::string logPrefix,
                                                           const kit::runtime::Clock& clock) {
  kit::errors::Result<Variables> result;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Attempt 0 bulk-walks and attempts 1 and 2 plain-walk; the name chosen here feeds both the
    // warning and the command line.
    std::string_view walk_type = attempt == 0 ? "snmpbulkwalk" : "snmpwalk";
    // Only the last attempt waits SNMP_POLL_SLEEP_TIME first; attempts 0 and 1 run back to back.
    if (attempt == 2) {
      auto pause = clock.Sleep(kit::runtime::Background(), SNMP_POLL_SLEEP_TIME);
      co_await std::move(pause);
    }
    if (attempt == 0) {
      auto walk = getter.BulkWalkAll(oid);
      result = co_await std::move(walk);
    } else {
      auto walk = getter.WalkAll(oid);
      result = co_await std::move(walk);
    }
    // A success on attempt 0 is silent; later successes log an info line naming the retry number.
    if (result) {
      if (attempt > 0) log.Infof(logPrefix, "{} SNMP retry {} on OID {} succeeded", logName, attempt, oid);
      co_return result;
    }
    const snmp::GetterSettings& settings = getter.Settings();
    log.Warnf(logPrefix,
              "{} SNMP retry {}, walk type {}, poll err '{}' walking OID {}. SNMP settings retries {}, "
              "timeout {} secs, max repetitions {}, max oids {}. {}",
              logName, attempt, walk_type, result.error(), oid, settings.Retries, TimeoutSecs(settings),
              settings.MaxRepetitions, settings.MaxOIDs, GenerateSNMPWalkCommand(walk_type, oid, getter));
  }
  // After three logged failures one more warning closes the run, and the third attempt's error is
  // returned.
  const snmp::GetterSettings& settings = getter.Settings();
  log.Warnf(logPrefix,
            "{} SNMP retry on OID {} failed - giving up. SNMP settings retries {}, timeout {} secs, "
            "max repetitions {}, max oids {}.",
            logName, oid, settings.Retries, TimeoutSecs(settings), settings.MaxRepetitions,
            settings.MaxOIDs);
  co_return result;
}

}  // namespace zendor::legacymetadata::util
