#include "lib/snmp/transport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "lib/kit/netlookup/shared_lookup.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task.h"

namespace snmplib {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// A UDP datagram's payload is at most this long.
constexpr std::size_t kMaxDatagram = 65536;

// SNMP over TCP has no size limit of its own; this bounds what one message
// from an agent may make us allocate.
constexpr std::size_t kMaxTcpMessage = 1 << 20;

// Times the waits of one transport. A timer per wait would cost the runtime
// a wake-up per answer just to cancel it; instead one timer stays armed across
// waits, and when it fires before the current wait's deadline it re-arms itself
// for the rest. Timer and context callbacks run on other threads: they post
// the cancellation to the waiting coroutine's executor, where a stale
// generation makes it do nothing.
struct WaitState {
  WaitState(asio::any_io_executor socket_executor, const runtime::Clock& clock)
      : socket_executor(std::move(socket_executor)), clock(clock) {}

  const asio::any_io_executor socket_executor;  // the one the sockets were opened on
  const runtime::Clock& clock;

  std::mutex mu;
  // The current wait; cancel_io is empty between waits.
  asio::any_io_executor executor;
  std::function<void()> cancel_io;
  std::uint64_t generation = 0;
  runtime::Clock::TimePoint deadline{};
  bool timed_out = false;
  // When the timer fires, while it is armed.
  std::optional<runtime::Clock::TimePoint> armed_for;
  runtime::Timer timer;
};

// Called with state->mu held.
void CancelWait(const std::shared_ptr<WaitState>& state, bool timed_out) {
  asio::post(state->executor, [state, generation = state->generation, timed_out] {
    std::lock_guard lock(state->mu);
    if (state->generation != generation || !state->cancel_io) return;
    state->timed_out = state->timed_out || timed_out;
    state->cancel_io();
  });
}

void ArmTimer(const std::shared_ptr<WaitState>& state) {
  auto now = state->clock.Now();
  state->armed_for = state->deadline;
  state->timer = state->clock.AfterFunc(
      runtime::SaturatingSub(state->deadline, now), [weak = std::weak_ptr<WaitState>(state)] {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mu);
        state->armed_for.reset();
        if (!state->cancel_io) return;
        if (state->clock.Now() < state->deadline) {
          ArmTimer(state);
          return;
        }
        CancelWait(state, true);
      });
}

// Cancels the I/O of one wait when the timeout passes or the context ends.
class WaitGuard {
 public:
  // executor is the waiting coroutine's: a later request may run on another
  // strand than the one that opened the transport.
  WaitGuard(asio::any_io_executor executor, std::shared_ptr<WaitState> state,
            std::chrono::nanoseconds timeout, const runtime::Context& ctx,
            std::function<void()> cancel_io)
      : state_(std::move(state)) {
    std::uint64_t generation;
    {
      std::lock_guard lock(state_->mu);
      generation = ++state_->generation;
      state_->executor = std::move(executor);
      state_->cancel_io = std::move(cancel_io);
      state_->timed_out = false;
      state_->deadline = runtime::SaturatingAdd(state_->clock.Now(), timeout);
      if (!state_->armed_for || *state_->armed_for > state_->deadline) ArmTimer(state_);
    }
    // Outside the lock: the callback runs at once when ctx has ended.
    done_ = ctx.OnDone([state = state_, generation] {
      std::lock_guard lock(state->mu);
      if (state->generation == generation) CancelWait(state, false);
    });
  }
  ~WaitGuard() {
    std::lock_guard lock(state_->mu);
    ++state_->generation;
    state_->cancel_io = nullptr;
  }

  // Why an operation was aborted.
  errors::Error Reason(const runtime::Context& ctx, const boost::system::error_code& ec) const {
    if (auto err = ctx.Err()) return err;
    std::lock_guard lock(state_->mu);
    if (state_->timed_out) return ErrTransportTimeout;
    return errors::Errorf("{}", ec.message());
  }

 private:
  std::shared_ptr<WaitState> state_;
  runtime::DoneRegistration done_;
};

std::string StripBrackets(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// The agent's first address, looked up on lookups within timeout
// (a hung name costs the device its timeout and nothing more).
template <class Protocol>
runtime::Task<errors::Result<typename Protocol::endpoint>> Resolve(
    runtime::BlockingPool& lookups, const runtime::Context& ctx, const runtime::Clock& clock,
    std::chrono::nanoseconds timeout, const std::string& host, std::uint16_t port) {
  auto [limit, cancel] = runtime::WithTimeout(ctx, clock, timeout);
  auto lookup = zendor::kit::netlookup::SharedLookup(lookups, limit, host);
  auto found = co_await std::move(lookup);
  cancel();
  if (!found) co_return tl::unexpected(errors::Wrap(found.error(), "resolve"));
  const auto& first = found->front();
  typename Protocol::endpoint endpoint;
  std::memcpy(endpoint.data(), first.Get(), first.Length);
  endpoint.resize(first.Length);
  endpoint.port(port);
  co_return endpoint;
}

class UdpTransport : public Transport {
 public:
  UdpTransport(runtime::BlockingPool& lookups, std::string host, std::uint16_t port,
               const runtime::Clock& clock)
      : lookups_(lookups), host_(std::move(host)), port_(port), clock_(clock) {}

  runtime::Task<errors::Error> Open(const runtime::Context& ctx,
                                    std::chrono::nanoseconds timeout) override {
    auto executor = co_await asio::this_coro::executor;
    state_ = std::make_shared<WaitState>(executor, clock_);
    auto resolve = Resolve<udp>(lookups_, ctx, clock_, timeout, host_, port_);
    auto endpoint = co_await std::move(resolve);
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
                                    std::string_view message) override {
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
      WaitGuard guard(executor, state_, timeout, ctx, [socket = &*socket_] { socket->cancel(); });
      auto [wec] = co_await socket_->async_wait(udp::socket::wait_write, kAwait);
      if (wec) co_return guard.Reason(ctx, wec);
      socket_->send(asio::buffer(message), 0, ec);
    }
    if (ec) co_return errors::Errorf("udp send: {}", ec.message());
    co_return errors::Error{};
  }

  runtime::Task<errors::Error> Receive(const runtime::Context& ctx, std::chrono::nanoseconds timeout,
                                       std::string& message) override {
    if (!socket_) co_return errors::New("transport not open");
    if (auto err = ctx.Err()) co_return err;
    auto executor = co_await asio::this_coro::executor;
    WaitGuard guard(executor, state_, timeout, ctx, [socket = &*socket_] { socket->cancel(); });
    for (;;) {
      auto [ec] = co_await socket_->async_wait(udp::socket::wait_read, kAwait);
      if (ec) co_return guard.Reason(ctx, ec);
      boost::system::error_code rec;
      // Read into the thread's scratch buffer, which holds any datagram, and
      // copied out at its size: idle clients hold no buffer, and no call asks
      // for the size first.
      thread_local std::array<char, kMaxDatagram> scratch;
      std::size_t n = socket_->receive(asio::buffer(scratch), 0, rec);
      // Refusals (nothing listening yet) read as silence, left to the timeout.
      if (rec == asio::error::would_block || rec == asio::error::connection_refused) continue;
      if (rec) co_return errors::Errorf("udp receive: {}", rec.message());
      message.assign(scratch.data(), n);
      co_return errors::Error{};
    }
  }

 private:
  runtime::BlockingPool& lookups_;
  std::string host_;
  std::uint16_t port_;
  const runtime::Clock& clock_;
  std::shared_ptr<WaitState> state_;
  std::optional<udp::socket> socket_;
};

class TcpTransport : public Transport {
 public:
  TcpTransport(runtime::BlockingPool& lookups, std::string host, std::uint16_t port,
               const runtime::Clock& clock)
      : lookups_(lookups), host_(std::move(host)), port_(port), clock_(clock) {}

  runtime::Task<errors::Error> Open(const runtime::Context& ctx,
                                    std::chrono::nanoseconds timeout) override {
    auto executor = co_await asio::this_coro::executor;
    state_ = std::make_shared<WaitState>(executor, clock_);
    auto resolve = Resolve<tcp>(lookups_, ctx, clock_, timeout, host_, port_);
    auto endpoint = co_await std::move(resolve);
    if (!endpoint) co_return endpoint.error();
    endpoint_ = *endpoint;
    auto connect = Connect(ctx, timeout);
    co_return co_await std::move(connect);
  }

  runtime::Task<errors::Error> Send(const runtime::Context& ctx, std::chrono::nanoseconds timeout,
                                    std::string_view message) override {
    if (!state_) co_return errors::New("transport not open");
    // The stream was dropped after a broken or abandoned read: reconnect.
    if (!socket_) {
      auto connect = Connect(ctx, timeout);
      auto err = co_await std::move(connect);
      if (err) co_return err;
    }
    auto executor = co_await asio::this_coro::executor;
    WaitGuard guard(executor, state_, timeout, ctx, [socket = &*socket_] { socket->cancel(); });
    auto [ec, n] = co_await asio::async_write(*socket_, asio::buffer(message), kAwait);
    if (ec) {
      socket_.reset();
      co_return errors::Wrap(guard.Reason(ctx, ec), "tcp send");
    }
    co_return errors::Error{};
  }

  runtime::Task<errors::Error> Receive(const runtime::Context& ctx, std::chrono::nanoseconds timeout,
                                       std::string& message) override {
    if (!socket_) co_return errors::New("tcp connection closed");
    if (auto err = ctx.Err()) co_return err;
    auto executor = co_await asio::this_coro::executor;
    WaitGuard guard(executor, state_, timeout, ctx, [socket = &*socket_] { socket->cancel(); });
    auto read = ReadMessage(guard, ctx);
    auto read_message = co_await std::move(read);
    // Part of a message may have been read: the stream cannot be trusted any more.
    if (!read_message) {
      socket_.reset();
      co_return read_message.error();
    }
    message = std::move(*read_message);
    co_return errors::Error{};
  }

 private:
  runtime::Task<errors::Error> Connect(const runtime::Context& ctx,
                                      std::chrono::nanoseconds timeout) {
    if (auto err = ctx.Err()) co_return err;
    socket_.emplace(state_->socket_executor);
    auto executor = co_await asio::this_coro::executor;
    WaitGuard guard(executor, state_, timeout, ctx, [socket = &*socket_] { socket->cancel(); });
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

  runtime::BlockingPool& lookups_;
  std::string host_;
  std::uint16_t port_;
  const runtime::Clock& clock_;
  std::shared_ptr<WaitState> state_;
  tcp::endpoint endpoint_;
  std::optional<tcp::socket> socket_;
};

}  // namespace

errors::Result<std::unique_ptr<Transport>> MakeTransport(runtime::BlockingPool& lookups,
                                                         std::string_view kind, std::string host,
                                                         std::uint16_t port,
                                                         const runtime::Clock& clock) {
  if (kind == "udp")
    return std::make_unique<UdpTransport>(lookups, StripBrackets(std::move(host)), port, clock);
  if (kind == "tcp")
    return std::make_unique<TcpTransport>(lookups, StripBrackets(std::move(host)), port, clock);
  return tl::unexpected(errors::Errorf("unknown transport {:?}", kind));
}

}  // namespace snmplib
