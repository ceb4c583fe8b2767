/*
 * Implements Socket over an asio ICMP socket whose descriptor is opened by hand as a datagram or
 * raw socket. Each receive and send is spawned onto the socket's strand. A receive strips the IPv4
 * header that raw IPv4 sockets deliver and parses the rest. A send marshals the echo request
 * before it reaches the strand. NewSocket opens on the process runtime's io_context and falls back
 * from a datagram socket to a raw one.
 */
#include "sorvic/socket.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/icmp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "lib/kit/runtime/io.h"

namespace zendor::sorvic {

namespace asio = boost::asio;
namespace errors = kit::errors;
using kit::runtime::Task;

namespace {

constexpr std::size_t kMinIPv4HeaderSize = 20;

std::string Network(bool v6, SocketMode mode) {
  if (mode == SocketMode::kRaw) return v6 ? "ip6:ipv6-icmp" : "ip4:icmp";
  return v6 ? "udp6" : "udp4";
}

// Every call on the asio socket, Close included, runs on one strand, so a
// descriptor is never closed under an operation that is being started.
class IcmpSocket final : public Socket, public std::enable_shared_from_this<IcmpSocket> {
 public:
  IcmpSocket(asio::strand<asio::io_context::executor_type> strand, bool v6, SocketMode mode)
      : strand_(strand), socket_(strand), v6_(v6), mode_(mode) {}

  // Called once, right after construction and before the socket is shared. The descriptor is
  // created with ::socket so that its type can be SOCK_DGRAM or SOCK_RAW with the ICMP protocol,
  // and it is then handed to asio.
  errors::Error Open(const asio::ip::address& bind) {
    int type = mode_ == SocketMode::kRaw ? int{SOCK_RAW} : int{SOCK_DGRAM};
    int fd = ::socket(v6_ ? int{AF_INET6} : int{AF_INET}, type | SOCK_CLOEXEC,
                      v6_ ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
    if (fd < 0) return OpenError(bind, "socket", std::error_code(errno, std::system_category()));
    boost::system::error_code ec;
    socket_.assign(v6_ ? asio::ip::icmp::v6() : asio::ip::icmp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return OpenError(bind, "socket", ec);
    }
    // Port 0 because ICMP has no ports; only the address binds.
    socket_.bind(asio::ip::icmp::endpoint(bind, 0), ec);
    if (ec) {
      socket_.close();
      return OpenError(bind, "bind", ec);
    }
    return {};
  }

  void Close() override {
    // Posting puts the close behind operations already queued on the strand. The captured pointer
    // keeps the object alive until the close runs.
    asio::post(strand_, [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->socket_.close(ignored);
    });
  }

  // The buffer must stay valid until the returned task completes.
  Task<errors::Result<Received>> Recv(std::span<std::uint8_t> buffer) override {
    auto self = shared_from_this();
    auto read = asio::co_spawn(strand_, self->RecvOnStrand(buffer), asio::use_awaitable);
    co_return co_await std::move(read);
  }

  Task<errors::Error> Send(asio::ip::address to, Echo echo) override {
    auto self = shared_from_this();
    // The request is marshalled before the hop to the strand, so only the send itself runs there.
    auto write = asio::co_spawn(strand_, self->SendOnStrand(to, MarshalEchoRequest(v6_, echo)),
                                asio::use_awaitable);
    co_return co_await std::move(write);
  }

 private:
  errors::Error OpenError(const asio::ip::address& bind, std::string_view call,
                          const std::error_code& ec) const {
    return errors::New(fmt::format("listen {} {}: {}: {}", Network(v6_, mode_), bind.to_string(),
                                   call, ec.message()));
  }

  Task<errors::Result<Received>> RecvOnStrand(std::span<std::uint8_t> buffer) {
    // Closed before the read began: reports the same sentinel that ends the receive loop.
    if (!socket_.is_open()) co_return tl::unexpected(ErrSocketClosed);
    asio::ip::icmp::endpoint peer;
    boost::system::error_code ec;
    std::size_t size =
        co_await socket_.async_receive_from(asio::buffer(buffer.data(), buffer.size()), peer,
                                            asio::redirect_error(asio::use_awaitable, ec));
    // Closing cancels a pending read with operation_aborted, and a read issued on a closed
    // descriptor gets bad_descriptor. Both are reported as a closed socket.
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      co_return tl::unexpected(ErrSocketClosed);
    }
    if (ec) co_return tl::unexpected(errors::Errorf("packet receive: {}", ec.message()));
    auto payload = StripIPHeader(buffer.first(size));
    if (!payload) co_return tl::unexpected(errors::Errorf("ICMP message: {}", payload.error()));
    auto message = ParseMessage(v6_, *payload);
    if (!message) co_return tl::unexpected(errors::Errorf("ICMP message: {}", message.error()));
    co_return Received{.Msg = std::move(*message), .Peer = peer.address()};
  }

  Task<errors::Error> SendOnStrand(asio::ip::address to, std::vector<std::uint8_t> packet) {
    // The check runs on the strand, so a send ordered after Close fails with "packet transmit: use
    // of closed network connection".
    if (!socket_.is_open()) co_return errors::Errorf("packet transmit: {}", ErrSocketClosed);
    boost::system::error_code ec;
    co_await socket_.async_send_to(asio::buffer(packet), asio::ip::icmp::endpoint(to, 0),
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
      co_return errors::Errorf("packet transmit: sendto {}: {}", to.to_string(), ec.message());
    co_return errors::Error();
  }

  // A raw IPv4 socket reads whole datagrams; the others read the ICMP message alone.
  errors::Result<std::span<const std::uint8_t>> StripIPHeader(
      std::span<const std::uint8_t> bytes) const {
    if (v6_ || mode_ != SocketMode::kRaw) return bytes;
    // The high nibble of the first byte must be IP version 4.
    if (bytes.size() < kMinIPv4HeaderSize || (bytes[0] >> 4) != 4) {
      return tl::unexpected(errors::New("malformed IPv4 header"));
    }
    // The low nibble gives the header length in 32-bit words: 0x45 gives 20 bytes and 0x46 gives
    // 24.
    std::size_t header = (bytes[0] & 0x0f) * 4u;
    // Rejects a length under the 20-byte minimum or longer than the bytes read.
    if (header < kMinIPv4HeaderSize || header > bytes.size()) {
      return tl::unexpected(errors::New("malformed IPv4 header"));
    }
    return bytes.subspan(header);
  }

  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::icmp::socket socket_;
  const bool v6_;
  const SocketMode mode_;
};

// The socket family follows the bind address.
errors::Result<std::shared_ptr<Socket>> OpenSocket(const asio::ip::address& bind, SocketMode mode) {
  auto& io = kit::runtime::Runtime::Process().IoContext();
  auto socket = std::make_shared<IcmpSocket>(asio::make_strand(io), bind.is_v6(), mode);
  if (auto err = socket->Open(bind)) return tl::unexpected(err);
  return socket;
}

}  // namespace

errors::Result<std::shared_ptr<Socket>> NewSocket(const asio::ip::address& bind, SocketMode mode) {
  auto socket = OpenSocket(bind, mode);
  // A failed raw request is returned as it is; only a datagram failure tries a raw socket.
  if (socket || mode == SocketMode::kRaw) return socket;
  auto raw = OpenSocket(bind, SocketMode::kRaw);
  if (raw) return raw;
  return tl::unexpected(errors::Errorf(
      "{}; raw fall-back: {} (allow the process's group in net.ipv4.ping_group_range, or grant "
      "CAP_NET_RAW)",
      socket.error(), raw.error()));
}

}  // namespace zendor::sorvic
