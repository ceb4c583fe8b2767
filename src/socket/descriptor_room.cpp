/*
 * Estimates how many more client connections fit under the soft descriptor limit: it counts this
 * process's open descriptors in /proc/self/fd, then subtracts them and a reserve from the limit,
 * with the arithmetic in the two-argument overload.
 */
#include "socket/descriptor_room.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

namespace zendor::socket {

namespace {

constexpr std::size_t kReserve = 64;
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

}  // namespace

// A limit of 96 reserves 24; a limit of 300 reserves 64.
std::size_t DescriptorReserve(std::size_t limit) { return std::min(kReserve, limit / 4); }

std::size_t ClientRoom(std::size_t limit, std::size_t taken) {
  const std::size_t kept = taken + DescriptorReserve(limit);
  // Guards the unsigned subtraction: a limit of 300 with 237 taken keeps 301, so the room is 0.
  return limit > kept ? limit - kept : 0;
}

std::size_t ClientRoom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kUnbounded;
  }
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return errno == EMFILE || errno == ENFILE ? 0 : kUnbounded;
  // The listing's own descriptor is skipped, since it is closed before the room is used.
  const int own = ::dirfd(dir);
  // Descriptors at or above the limit, opened before it was lowered, take no
  // number a new one could have.
  std::size_t taken = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    unsigned long long fd = 0;
    const auto [end, ec] = std::from_chars(name, name + std::strlen(name), fd);
    // Entries such as . and .. fail to parse as numbers and are skipped.
    if (ec != std::errc() || *end != '\0' || fd == static_cast<unsigned long long>(own)) continue;
    if (fd < limit.rlim_cur) ++taken;
  }
  ::closedir(dir);
  return ClientRoom(static_cast<std::size_t>(limit.rlim_cur), taken);
}

}  // namespace zendor::socket
