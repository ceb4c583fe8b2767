// Recorded SNMP data and variation definitions are read from files that users supply:
// parsing them must never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "logger/logger.h"
#include "snmp/snmprec/reader.h"
#include "snmp/snmprec/variation.h"

namespace snmprec = zendor::snmp::snmprec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const zendor::logger::Logger discard;
  (void)snmprec::ParseSnmprec(text, "fuzz.snmprec", {}, discard);
  // The same text as a variation definitions file, then applied to itself as records.
  if (auto rules = snmprec::ParseVariationRules(text)) {
    (void)snmprec::ParseSnmprec(text, "fuzz.snmprec", *rules, discard);
  }
  return 0;
}
