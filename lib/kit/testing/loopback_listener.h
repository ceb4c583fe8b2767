#pragma once

namespace zendor::kit::testing {

// A listening TCP socket on 127.0.0.1, on a port the system chose, which is
// stored in *port. Returns the descriptor, or -1 when the socket cannot be made.
int ListenOnLoopback(int* port);

}  // namespace zendor::kit::testing
