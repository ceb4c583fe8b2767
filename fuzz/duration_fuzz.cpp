// Durations are read from configuration and the environment: parsing must never crash, and
// a parsed duration must read back the same from its text form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/kit/gotext/duration.h"

namespace gotext = zendor::kit::gotext;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = gotext::ParseDuration(text);
  if (!parsed) return 0;
  auto again = gotext::ParseDuration(gotext::FormatDuration(*parsed));
  if (!again || *again != *parsed) __builtin_trap();
  return 0;
}
