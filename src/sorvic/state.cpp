/*
 * Keeps the registry of probes waiting for replies, keyed by random tokens. A single mutex guards
 * the map in all three calls. The token is drawn before the lock is taken, so a slow draw does not
 * block lookups.
 */
#include "sorvic/state.h"

#include <sys/random.h>

namespace zendor::sorvic {

namespace {

Token RandomToken() {
  Token token;
  std::size_t filled = 0;
  // getrandom without flags only returns short or fails on a signal.
  while (filled < token.size()) {
    // A failed or short call simply loops until all 16 bytes are filled.
    ssize_t n = ::getrandom(token.data() + filled, token.size() - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  return token;
}

}  // namespace

Token State::Insert(kit::runtime::Channel<Reply> stream) {
  Token token = RandomToken();
  std::lock_guard lock(mutex_);
  // A duplicate token replaces the earlier stream instead of failing.
  state_.insert_or_assign(token, std::move(stream));
  return token;
}

std::optional<kit::runtime::Channel<Reply>> State::Lookup(const Token& token) const {
  std::lock_guard lock(mutex_);
  auto it = state_.find(token);
  if (it == state_.end()) return std::nullopt;
  // Returns the channel by value, so the caller can use it after the lock is released.
  return it->second;
}

void State::Remove(const Token& token) {
  std::lock_guard lock(mutex_);
  state_.erase(token);
}

}  // namespace zendor::sorvic
