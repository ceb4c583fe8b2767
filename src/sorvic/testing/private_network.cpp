/*
 * Test helper that moves the process into a network namespace of its own, adding a user namespace
 * when not running as root. It brings lo up and allows ping sockets for the effective group. The
 * outcome is computed once and kept in a function-local static. WriteSysctl writes files under
 * /proc/sys.
 */
#include "sorvic/testing/private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace zendor::sorvic {

namespace {

// Reads errno, so it must be called right after the failing call.
std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // Flushing before the check surfaces write errors that would otherwise appear only on close.
  out.flush();
  if (!out) return Failure("write " + path);
  return "";
}

std::string Unshare() {
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNET) != 0) return Failure("unshare(CLONE_NEWNET)");
    return "";
  }
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  // Unprivileged: a user namespace maps the caller's effective uid and gid to root inside it,
  // which lets it own the new network namespace.
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    return Failure("unshare(CLONE_NEWUSER|CLONE_NEWNET)");
  }
  // The kernel requires setgroups to be denied before an unprivileged process may write gid_map.
  if (auto err = WriteFile("/proc/self/setgroups", "deny"); !err.empty()) return err;
  if (auto err = WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"); !err.empty()) {
    return err;
  }
  return WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

std::string LoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failure("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string err;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    err = Failure("SIOCGIFFLAGS lo");
  } else {
    // The current flags are read first so that only IFF_UP is added to them.
    request.ifr_flags |= IFF_UP;
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) err = Failure("SIOCSIFFLAGS lo");
  }
  ::close(fd);
  return err;
}

std::string Enter() {
  if (auto err = Unshare(); !err.empty()) return "no private network namespace: " + err;
  if (auto err = LoopbackUp(); !err.empty()) return "private network namespace: " + err;
  std::string group = std::to_string(::getegid());
  // A range from the group to itself allows ping sockets for that one group.
  if (auto err = WriteSysctl("net/ipv4/ping_group_range", group + " " + group); !err.empty()) {
    return "private network namespace: " + err;
  }
  return "";
}

}  // namespace

const std::string& EnterPrivateNetwork() {
  // Static initialisation runs Enter only once, even across threads; later calls return the same
  // reason.
  static const std::string reason = Enter();
  return reason;
}

std::string WriteSysctl(const std::string& name, const std::string& value) {
  return WriteFile("/proc/sys/" + name, value);
}

}  // namespace zendor::sorvic
