#include "lib/kit/runtime/descriptor_room.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

namespace zendor::kit::runtime {

namespace {

constexpr std::size_t kReserve = 64;
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// The soft limit and the descriptor numbers below it in use; nullopt when
// there is no limit or no count but for want of descriptors (taken is then
// the limit).
struct Count {
  std::size_t limit = 0;
  std::size_t taken = 0;
};

std::optional<Count> CountTaken() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  const auto soft = static_cast<std::size_t>(limit.rlim_cur);
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    if (errno == EMFILE || errno == ENFILE) return Count{soft, soft};
    return std::nullopt;
  }
  const int own = ::dirfd(dir);
  // Descriptors at or above the limit, opened before it was lowered, take no
  // number a new one could have.
  std::size_t taken = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    unsigned long long fd = 0;
    const auto [end, ec] = std::from_chars(name, name + std::strlen(name), fd);
    if (ec != std::errc() || *end != '\0' || fd == static_cast<unsigned long long>(own)) continue;
    if (fd < limit.rlim_cur) ++taken;
  }
  ::closedir(dir);
  return Count{soft, taken};
}

// The devices' claims. A count walks every descriptor, so it is made again
// only once half the room it found has been claimed, or before refusing.
struct Claims {
  std::mutex mu;
  std::size_t pending = 0;  // claimed and not given back
  bool counted = false;
  std::size_t room = 0;  // for devices at the last count, less what was pending then
  std::size_t claimed_since = 0;
  std::size_t limit = 0;
};

Claims& AllClaims() {
  static auto* const claims = new Claims();
  return *claims;
}

std::atomic<std::size_t> clients_held{0};

// What the clients may still take of their share.
std::size_t ClientShareLeft(std::size_t limit) {
  const std::size_t share = ClientShare(limit);
  const std::size_t held = clients_held.load();
  return share > held ? share - held : 0;
}

}  // namespace

std::size_t DescriptorReserve(std::size_t limit) { return std::min(kReserve, limit / 4); }

std::size_t ClientShare(std::size_t limit) {
  return std::max(DescriptorReserve(limit), limit / 8);
}

std::size_t ClientRoom(std::size_t limit, std::size_t taken) {
  const std::size_t kept = taken + DescriptorReserve(limit);
  return limit > kept ? limit - kept : 0;
}

std::size_t ClientRoom() {
  const auto count = CountTaken();
  if (!count) return kUnbounded;
  return std::min(ClientRoom(count->limit, count->taken), ClientShareLeft(count->limit));
}

ClientDescriptor::ClientDescriptor() { ++clients_held; }

ClientDescriptor::~ClientDescriptor() { --clients_held; }

DescriptorClaim::~DescriptorClaim() {
  if (count_ == 0) return;
  Claims& claims = AllClaims();
  std::lock_guard lock(claims.mu);
  claims.pending -= count_;
}

errors::Result<DescriptorClaim> ClaimDeviceDescriptors(std::size_t count) {
  Claims& claims = AllClaims();
  std::lock_guard lock(claims.mu);
  if (!claims.counted || claims.claimed_since + count > claims.room / 2) {
    const auto taken = CountTaken();
    if (!taken) {
      claims.room = kUnbounded;
    } else {
      const std::size_t kept = claims.pending + ClientShareLeft(taken->limit);
      const std::size_t free = ClientRoom(taken->limit, taken->taken);
      claims.room = free > kept ? free - kept : 0;
      claims.limit = taken->limit;
    }
    claims.counted = true;
    claims.claimed_since = 0;
    if (count > claims.room) {
      return tl::unexpected(errors::Errorf(
          "Too many open files: the last {} descriptors below the limit of {} are kept for the "
          "exporters, listeners and files and for the local API's clients",
          DescriptorReserve(claims.limit) + ClientShare(claims.limit), claims.limit));
    }
  }
  claims.claimed_since += count;
  claims.pending += count;
  return DescriptorClaim(count);
}

}  // namespace zendor::kit::runtime
