#pragma once

#include <string>

#include "lib/kit/errors/error.h"

namespace zendor::capability {

// A listening unix stream socket at path that only the owner can connect to
// (mode 0600). The directory must exist, belong to this user or root, and be
// writable by nobody else unless it is sticky. A socket left at path is
// replaced; any other file is left alone and refused with
// "failed to reset socket file: ...". Gives the descriptor (non-blocking,
// close-on-exec).
kit::errors::Result<int> ListenUnix(const std::string& path);

// Whether the connected peer on fd runs as this process's user or as root.
bool PeerAllowed(int fd);

}  // namespace zendor::capability
