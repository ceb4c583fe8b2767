#include "lib/snmp/transport.h"

#include <algorithm>
#include <atomic>
#include <functional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace snmp {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// SNMP over TCP has no size limit of its own; this bounds what one message
// from an agent may make us allocate.
constexpr std::size_t kMaxTcpMessage = 1 << 20;

// Which wait a timer or context callback may still cancel. Callbacks run on
// other threads; they post to the waiting coroutine's executor, where a stale
// generation makes them do nothing.
struct WaitState {
  asio::any_io_executor executor;  // the one the sockets were opened on
  std::uint64_t generation = 0;
  bool timed_out = false;
};

// Cancels the I/O of one wait when the timeout passes or the context ends.
class WaitGuard {
 public:
  // executor is the waiting coroutine's: a later request may run on another
  // strand than the one that opened the transport.
  WaitGuard(asio::any_io_executor executor, std::shared_ptr<WaitState> state,
            const runtime::Clock& clock, std::chrono::nanoseconds timeout,
            const runtime::Context& ctx, std::function<void()> cancel_io)
      : state_(std::move(state)) {
    std::uint64_t generation = ++state_->generation;
    state_->timed_out = false;
    auto cancel = [executor, state = state_, generation,
                   cancel_io = std::move(cancel_io)](bool timed_out) {
      asio::post(executor, [state, generation, cancel_io, timed_out] {
        if (state->generation != generation) return;
        state->timed_out = state->timed_out || timed_out;
        cancel_io();
      });
    };
    timer_ = clock.AfterFunc(timeout, [cancel] { cancel(true); });
    done_ = ctx.OnDone([cancel] { cancel(false); });
  }
  ~WaitGuard() { ++state_->generation; }

  // Why an operation was aborted.
  errors::Error Reason(const runtime::Context& ctx, const boost::system::error_code& ec) const {
    if (auto err = ctx.Err()) return err;
    if (state_->timed_out) return ErrTransportTimeout;
    return errors::Errorf("{}", ec.message());
  }

 private:
  std::shared_ptr<WaitState> state_;
  runtime::Timer timer_;
  runtime::DoneRegistration done_;
};

std::string StripBrackets(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

template <class Protocol>
runtime::Task<errors::Result<typename Protocol::endpoint>> Resolve(const std::string& host,
                                                                   std::uint16_t port) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (!ec) co_return typename Protocol::endpoint(address, port);
  typename Protocol::resolver resolver(co_await asio::this_coro::executor);
  auto [rec, results] = co_await resolver.async_resolve(host, std::to_string(port), kAwait);
  if (rec || results.empty()) {
    co_return tl::unexpected(errors::Errorf("resolve {}: {}", host, rec ? rec.message() : "no address"));
  }
  co_return results.begin()->endpoint();
}

class UdpTransport : public Transport {
 public:
  UdpTransport(std::string host, std::uint16_t port, const runtime::Clock& clock)
      : host_(std::move(host)), port_(port), clock_(clock) {}

  runtime::Task<errors::Error> Open(const runtime::Context&, std::chrono::nanoseconds) override {
    auto executor = co_await asio::this_coro::executor;
    state_ = std::make_shared<WaitState>(WaitState{executor});
    auto endpoint = co_await Resolve<udp>(host_, port_);
    if (!endpoint) co_return endpoint.error();
    socket_.emplace(executor);
    boost::system::error_code ec;
    socket_->open(endpoint->protocol(), ec);
    // A connected socket takes datagrams from the agent's address only.
    if (!ec) socket_->connect(*endpoint, ec);
    if (!ec) socket_->non_blocking(true, ec);
    if (ec) co_return errors::Errorf("udp {}: {}", host_, ec.message());
    co_return errors::Error{};
  }

  runtime::Task<errors::Error> Send(const runtime::Context& ctx, std::chrono::nanoseconds timeout,
                                    std::string message) override {
    if (!socket_) co_return errors::New("transport not open");
    boost::system::error_code ec;
    // An ICMP error left by an earlier datagram is reported once; the send goes
    // through on the second try.
    for (int attempt = 0; attempt < 2; ++attempt) {
      socket_->send(asio::buffer(message), 0, ec);
      if (ec != asio::error::connection_refused) break;
    }
    if (ec == asio::error::would_block) {
      auto executor = co_await asio::this_coro::executor;
      WaitGuard guard(executor, state_, clock_, timeout, ctx, [socket = &*socket_] { socket->cancel(); });
      auto [wec] = co_await socket_->async_wait(udp::socket::wait_write, kAwait);
      if (wec) co_return guard.Reason(ctx, wec);
      socket_->send(asio::buffer(message), 0, ec);
    }
    if (ec) co_return errors::Errorf("udp send: {}", ec.message());
    co_return errors::Error{};
  }

  runtime::Task<errors::Result<std::string>> Receive(const runtime::Context& ctx,
                                                     std::chrono::nanoseconds timeout) override {
    if (!socket_) co_return tl::unexpected(errors::New("transport not open"));
    if (auto err = ctx.Err()) co_return tl::unexpected(err);
    auto executor = co_await asio::this_coro::executor;
    WaitGuard guard(executor, state_, clock_, timeout, ctx, [socket = &*socket_] { socket->cancel(); });
    for (;;) {
      auto [ec] = co_await socket_->async_wait(udp::socket::wait_read, kAwait);
      if (ec) co_return tl::unexpected(guard.Reason(ctx, ec));
      boost::system::error_code rec;
      // The size of the next datagram, so that idle clients hold no buffer.
      std::size_t available = socket_->available(rec);
      std::string datagram(std::max<std::size_t>(available, 1), '\0');
      std::size_t n = socket_->receive(asio::buffer(datagram), 0, rec);
      // Refusals (nothing listening yet) read as silence, left to the timeout.
      if (rec == asio::error::would_block || rec == asio::error::connection_refused) continue;
      if (rec) co_return tl::unexpected(errors::Errorf("udp receive: {}", rec.message()));
      datagram.resize(n);
      co_return datagram;
    }
  }

 private:
  std::string host_;
  std::uint16_t port_;
  const runtime::Clock& clock_;
  std::shared_ptr<WaitState> state_;
  std::optional<udp::socket> socket_;
};

class TcpTransport : public Transport {
 public:
  TcpTransport(std::string host, std::uint16_t port, const runtime::Clock& clock)
      : host_(std::move(host)), port_(port), clock_(clock) {}

  runtime::Task<errors::Error> Open(const runtime::Context& ctx,
                                    std::chrono::nanoseconds timeout) override {
    auto executor = co_await asio::this_coro::executor;
    state_ = std::make_shared<WaitState>(WaitState{executor});
    auto endpoint = co_await Resolve<tcp>(host_, port_);
    if (!endpoint) co_return endpoint.error();
    endpoint_ = *endpoint;
    co_return co_await Connect(ctx, timeout);
  }

  runtime::Task<errors::Error> Send(const runtime::Context& ctx, std::chrono::nanoseconds timeout,
                                    std::string message) override {
    if (!state_) co_return errors::New("transport not open");
    // The stream was dropped after a broken or abandoned read: reconnect.
    if (!socket_) {
      if (auto err = co_await Connect(ctx, timeout)) co_return err;
    }
    auto executor = co_await asio::this_coro::executor;
    WaitGuard guard(executor, state_, clock_, timeout, ctx, [socket = &*socket_] { socket->cancel(); });
    auto [ec, n] = co_await asio::async_write(*socket_, asio::buffer(message), kAwait);
    if (ec) {
      socket_.reset();
      co_return errors::Wrap(guard.Reason(ctx, ec), "tcp send");
    }
    co_return errors::Error{};
  }

  runtime::Task<errors::Result<std::string>> Receive(const runtime::Context& ctx,
                                                     std::chrono::nanoseconds timeout) override {
    if (!socket_) co_return tl::unexpected(errors::New("tcp connection closed"));
    if (auto err = ctx.Err()) co_return tl::unexpected(err);
    auto executor = co_await asio::this_coro::executor;
    WaitGuard guard(executor, state_, clock_, timeout, ctx, [socket = &*socket_] { socket->cancel(); });
    auto message = co_await ReadMessage(guard, ctx);
    // Part of a message may have been read: the stream cannot be trusted any more.
    if (!message) socket_.reset();
    co_return message;
  }

 private:
  runtime::Task<errors::Error> Connect(const runtime::Context& ctx,
                                      std::chrono::nanoseconds timeout) {
    if (auto err = ctx.Err()) co_return err;
    socket_.emplace(state_->executor);
    auto executor = co_await asio::this_coro::executor;
    WaitGuard guard(executor, state_, clock_, timeout, ctx, [socket = &*socket_] { socket->cancel(); });
    auto [ec] = co_await socket_->async_connect(endpoint_, kAwait);
    if (ec) {
      socket_.reset();
      co_return errors::Wrapf(guard.Reason(ctx, ec), "tcp connect {}", host_);
    }
    co_return errors::Error{};
  }

  runtime::Task<errors::Result<std::string>> ReadMessage(const WaitGuard& guard,
                                                         const runtime::Context& ctx) {
    std::string message(2, '\0');
    auto [ec, n] = co_await asio::async_read(*socket_, asio::buffer(message), kAwait);
    if (ec) co_return tl::unexpected(guard.Reason(ctx, ec));
    auto first = static_cast<std::uint8_t>(message[1]);
    if (static_cast<std::uint8_t>(message[0]) != 0x30 || first == 0x80 || first > 0x84) {
      co_return tl::unexpected(errors::New("tcp: stream does not carry an SNMP message"));
    }
    std::size_t length = first;
    if (first & 0x80) {
      std::string extra(first & 0x7f, '\0');
      auto [lec, ln] = co_await asio::async_read(*socket_, asio::buffer(extra), kAwait);
      if (lec) co_return tl::unexpected(guard.Reason(ctx, lec));
      length = 0;
      for (char c : extra) length = (length << 8) | static_cast<std::uint8_t>(c);
      message += extra;
    }
    if (length > kMaxTcpMessage) {
      co_return tl::unexpected(errors::Errorf("tcp: message of {} bytes too large", length));
    }
    std::size_t header = message.size();
    message.resize(header + length);
    auto [cec, cn] =
        co_await asio::async_read(*socket_, asio::buffer(message.data() + header, length), kAwait);
    if (cec) co_return tl::unexpected(guard.Reason(ctx, cec));
    co_return message;
  }

  std::string host_;
  std::uint16_t port_;
  const runtime::Clock& clock_;
  std::shared_ptr<WaitState> state_;
  tcp::endpoint endpoint_;
  std::optional<tcp::socket> socket_;
};

}  // namespace

errors::Result<std::unique_ptr<Transport>> MakeTransport(std::string_view kind, std::string host,
                                                         std::uint16_t port,
                                                         const runtime::Clock& clock) {
  if (kind == "udp") return std::make_unique<UdpTransport>(StripBrackets(std::move(host)), port, clock);
  if (kind == "tcp") return std::make_unique<TcpTransport>(StripBrackets(std::move(host)), port, clock);
  return tl::unexpected(errors::Errorf("unknown transport {:?}", kind));
}

}  // namespace snmp
