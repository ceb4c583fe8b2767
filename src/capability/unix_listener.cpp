/*
 * Opens the unix stream socket the capability services listen on, and decides which connected
 * peers to admit. ListenUnix checks the path length, vets the parent directory's type, owner and
 * mode, and removes a socket left at the path. It then binds, restricts the mode to 0600 and
 * listens, in that order. PeerAllowed reads the kernel's credentials of a connected peer and
 * admits only this process's effective user or root.
 */
#include "capability/unix_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zendor::capability {
namespace {

namespace errors = kit::errors;

errors::Error SystemError(std::string_view what, const std::string& path, int err) {
  return errors::Errorf("{} {}: {}", what, path, std::strerror(err));
}

// Anyone who could replace entries of the directory could swap the socket
// for one of their own.
errors::Error CheckDirectory(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return SystemError("socket directory", dir, errno);
  // lstat rather than stat, so a symlink standing in for the directory is refused instead of
  // followed.
  if (!S_ISDIR(st.st_mode)) return errors::Errorf("socket directory {}: not a directory", dir);
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return errors::Errorf("socket directory {}: owned by another user", dir);
  }
  // Write access for group or others is tolerated only with the sticky bit, which keeps other
  // users from removing or renaming entries they do not own; e.g. mode 1777 passes, 0777 fails.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return errors::Errorf("socket directory {}: writable by other users", dir);
  }
  return {};
}

errors::Error RemoveStaleSocket(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return errors::Errorf("failed to reset socket file: {}", std::strerror(errno));
  }
  // Only a socket is unlinked; a regular file or a symlink at path is never removed.
  if (!S_ISSOCK(st.st_mode)) {
    return errors::Errorf("failed to reset socket file: {} exists and is not a socket", path);
  }
  if (::unlink(path.c_str()) != 0) {
    return errors::Errorf("failed to reset socket file: {}", std::strerror(errno));
  }
  return {};
}

}  // namespace

errors::Result<int> ListenUnix(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must keep a terminating zero byte, so a path of exactly sizeof sun_path bytes is
  // refused too; the zero-initialised address supplies that byte.
  if (path.size() >= sizeof address.sun_path) {
    return tl::unexpected(errors::Errorf("socket path {}: too long", path));
  }
  std::memcpy(address.sun_path, path.data(), path.size());

  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent, so the working directory is the one checked.
  if (dir.empty()) dir = std::filesystem::current_path();
  if (auto err = CheckDirectory(dir.string())) return tl::unexpected(err);
  if (auto err = RemoveStaleSocket(path)) return tl::unexpected(err);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected(SystemError("socket", path, errno));
  // The mode is set before listen, so no connection is accepted while the
  // socket still carries the umask's mode.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    return tl::unexpected(SystemError("listen unix", path, err));
  }
  return fd;
}

bool PeerAllowed(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // If the credentials cannot be read, the peer is refused.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == ::geteuid() || peer.uid == 0;
}

}  // namespace zendor::capability
