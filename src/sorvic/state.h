#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "lib/kit/runtime/channel.h"
#include "sorvic/reply.h"

namespace zendor::sorvic {

// The random tag an echo request carries in its data; the reply echoes it.
using Token = std::array<std::uint8_t, 16>;

// The probes waiting for a reply, by token. Safe from any thread.
class State {
 public:
  // Stores stream under a fresh token drawn from the kernel's cryptographic source.
  Token Insert(kit::runtime::Channel<Reply> stream);
  std::optional<kit::runtime::Channel<Reply>> Lookup(const Token& token) const;
  void Remove(const Token& token);

 private:
  mutable std::mutex mutex_;
  std::map<Token, kit::runtime::Channel<Reply>> state_;
};

}  // namespace zendor::sorvic
