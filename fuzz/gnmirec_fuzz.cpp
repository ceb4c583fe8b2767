// Recorded gNMI responses are read from files that users supply: parsing them must never
// crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gnmi/gnmirec/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zendor::gnmi::gnmirec::Parsegnmirec(text, "fuzz");
  return 0;
}
