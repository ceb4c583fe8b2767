#pragma once

#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::socket {

// Where the local HTTP API listens.
struct Address {
  std::string network;  // "unix" or "tcp"
  std::string address;  // the socket's path, or host and port
};

// A bare port number or service name listens on TCP 127.0.0.1, any other
// text without ":" is a unix socket path; otherwise host and port, an empty
// host being 127.0.0.1 and an IPv6 host put in brackets.
kit::errors::Result<Address> ParseAddress(std::string_view text);

// The number of a TCP port given as a number or a service name; empty is 0.
kit::errors::Result<int> LookupPort(std::string_view text);

}  // namespace zendor::socket
