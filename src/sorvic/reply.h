#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>

#include "sorvic/echo.h"

namespace zendor::sorvic {

// An echo reply as the receive side read it.
struct Reply {
  boost::asio::ip::address Addr;  // the sender; IPv6 with its scope
  sorvic::Echo Echo;
  std::chrono::system_clock::time_point Time;  // when the receive task read it
};

}  // namespace zendor::sorvic
