#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "config/address_prefix.h"

namespace zendor::disco {

// The addresses of a prefix, from the prefix's own address upwards while the
// prefix holds them: network and broadcast addresses included, and no wrap
// past the top of the address space.
class AddressWalk {
 public:
  explicit AddressWalk(const config::AddressPrefix& prefix);

  // The next address as text, or none once the walk has left the prefix.
  std::optional<std::string> Next();

 private:
  bool InPrefix() const;

  config::AddressPrefix prefix_;
  std::array<std::uint8_t, 16> current_;
  int width_;  // address bytes: 4 or 16
  bool done_ = false;
};

}  // namespace zendor::disco
