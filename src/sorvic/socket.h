#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <memory>
#include <span>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/task_fwd.h"
#include "sorvic/echo.h"

namespace zendor::sorvic {

// What Recv gives once the socket is closed.
inline const kit::errors::Error& ErrSocketClosed =
    kit::errors::Sentinel("use of closed network connection");

// How an ICMP socket is opened: a datagram "ping" socket (the kernel keeps the
// identifier and routes replies) or a raw socket (needs CAP_NET_RAW).
enum class SocketMode { kDatagram = 0, kRaw = 1 };

// One message read from a socket and who sent it (IPv6: with its scope).
struct Received {
  Message Msg;
  boost::asio::ip::address Peer;
};

// One ICMP socket. Every operation is safe from any task; Close wakes a
// pending Recv, and sends after Close fail without touching the descriptor.
class Socket {
 public:
  virtual ~Socket() = default;

  virtual void Close() = 0;

  // Reads one message into buffer: ErrSocketClosed once closed, else
  // "packet receive: ..." or "ICMP message: ...".
  virtual kit::runtime::Task<kit::errors::Result<Received>> Recv(
      std::span<std::uint8_t> buffer) = 0;

  // Sends an echo request: "packet transmit: ..." on failure.
  virtual kit::runtime::Task<kit::errors::Error> Send(boost::asio::ip::address to, Echo echo) = 0;
};

// Opens an ICMP socket of bind's family, bound to bind, on the process
// runtime. A datagram socket that the kernel refuses falls back to a raw one;
// when neither opens, the error names both and how to allow one of them.
kit::errors::Result<std::shared_ptr<Socket>> NewSocket(const boost::asio::ip::address& bind,
                                                       SocketMode mode);

}  // namespace zendor::sorvic
