/*
 * Implements the echo engine. One receive task per socket, started by Start, parses each incoming
 * message. It looks up the reply's 16-byte data token in the shared State and hands the reply to
 * the channel of the Probe that registered that token. Probe registers, sends and waits. Ping runs
 * probes one after another and totals them. Impl is held by shared_ptr, so the engine, the running
 * tasks and Start's coroutine all share it; replies are only routed while Start's tasks run.
 */
#include "sorvic/pinger.h"

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <random>

#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/wait_group.h"
#include "sorvic/socket.h"
#include "sorvic/state.h"

namespace zendor::sorvic {

namespace asio = boost::asio;
namespace errors = kit::errors;
namespace runtime = kit::runtime;
using runtime::Task;

namespace {

constexpr std::size_t kReceiveBufferSize = 1500;

// The engine is seeded once per thread. The value becomes the ICMP identifier shared by every
// probe of one Ping burst.
std::uint16_t RandomIdentifier() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 65535)(engine));
}

// Uses at most the first 16 data bytes. Shorter data leaves the remaining token bytes zero; longer
// data is cut to the token size.
Token TokenOf(const Echo& echo) {
  Token token{};
  std::copy_n(echo.Data.begin(), std::min(echo.Data.size(), token.size()), token.begin());
  return token;
}

}  // namespace

// Shared by the Pinger, Start's receive tasks and each running Probe, so it lives as long as any
// of them.
struct Pinger::Impl {
  Impl(std::shared_ptr<Socket> s4, std::shared_ptr<Socket> s6, const runtime::Clock& c)
      : sock4(std::move(s4)), sock6(std::move(s6)), clock(c) {}

  std::shared_ptr<Socket> sock4;
  std::shared_ptr<Socket> sock6;
  State state;
  // Capacity zero keeps a receive error from ever queueing, and the read loop goes on either way.
  runtime::Channel<errors::Error> error{0};
  // Only a reference: the clock given to NewPinger must outlive every holder of Impl.
  const runtime::Clock& clock;

  // Loops until the socket reports ErrSocketClosed. Any other receive error is passed to the error
  // channel and reading goes on.
  Task<void> Receive(std::shared_ptr<Socket> socket, bool v6) {
    std::array<std::uint8_t, kReceiveBufferSize> buffer;
    for (;;) {
      auto read = socket->Recv(buffer);
      auto received = co_await std::move(read);
      if (!received) {
        if (errors::Is(received.error(), ErrSocketClosed)) co_return;
        error.TrySend(received.error());
        continue;
      }
      // A raw socket also reads the requests looped back to this host; only a
      // reply answers a probe.
      if (!IsEchoReply(v6, received->Msg)) continue;
      // Dereferencing the body relies on an echo reply being parsed with its echo body.
      auto stream = state.Lookup(TokenOf(*received->Msg.Body));
      // No stream means the probe already returned, by reply, timeout or send error, so a late
      // reply is dropped instead of answering a later probe.
      if (!stream) continue;
      // The timestamp is taken here, at read time, not when the waiting probe resumes.
      stream->TrySend(Reply{
          .Addr = received->Peer, .Echo = std::move(*received->Msg.Body), .Time = clock.Now()});
    }
  }
};

Config DefaultConfig() {
  return Config{.BindAddr4 = asio::ip::address_v4::any(),
                .BindAddr6 = asio::ip::address_v6::any(),
                .RawSocket = false};
}

errors::Result<std::shared_ptr<Pinger>> NewPinger(const Config& config,
                                                  const runtime::Clock& clock) {
  SocketMode mode = config.RawSocket ? SocketMode::kRaw : SocketMode::kDatagram;
  auto sock4 = NewSocket(config.BindAddr4, mode);
  if (!sock4) return tl::unexpected(errors::Errorf("IPv4 socket: {}", sock4.error()));
  auto sock6 = NewSocket(config.BindAddr6, mode);
  // Closes the already opened IPv4 socket so it does not outlive the failed construction.
  if (!sock6) {
    (*sock4)->Close();
    return tl::unexpected(errors::Errorf("IPv6 socket: {}", sock6.error()));
  }
  return std::make_shared<Pinger>(std::make_shared<Pinger::Impl>(*sock4, *sock6, clock));
}

Task<void> Pinger::Start(runtime::Context ctx) const {
  // Copies the shared pointer into the coroutine frame and the task callbacks, keeping Impl alive
  // while they run.
  auto impl = impl_;
  auto stopped = std::make_shared<runtime::WaitGroup>();
  auto executor = co_await asio::this_coro::executor;
  for (auto [socket, v6] : {std::pair{impl->sock4, false}, std::pair{impl->sock6, true}}) {
    stopped->Add();
    // The completion handler counts the task done whether it ended normally or by exception, so
    // the final wait cannot hang on a crashed reader.
    asio::co_spawn(executor, impl->Receive(socket, v6), [impl, stopped](std::exception_ptr error) {
      if (error) runtime::OnTaskException(error, {});
      stopped->Done();
    });
  }
  auto done = ctx.Done();
  co_await std::move(done);
  // Closing makes each pending Recv end with ErrSocketClosed, which ends both receive tasks.
  impl->sock4->Close();
  impl->sock6->Close();
  auto wait = stopped->Wait();
  co_await std::move(wait);
}

// The token is registered before the send, so even an immediate reply finds its channel. The
// caller's echo data is replaced by the token.
Task<errors::Result<Reply>> Pinger::Probe(runtime::Context ctx, asio::ip::address address,
                                          Echo echo, std::chrono::nanoseconds timeout) const {
  auto impl = impl_;
  // Room for one reply, which the receive task can deliver even before this coroutine starts
  // waiting.
  runtime::Channel<Reply> stream(1);
  Token token = impl->state.Insert(stream);
  struct Removal {
    State& state;
    // Refers to the token declared just above, which is destroyed after this object, so the
    // reference stays valid inside the destructor.
    const Token& token;
    ~Removal() { state.Remove(token); }
  } removal{impl->state, token};

  echo.Data.assign(token.begin(), token.end());
  Socket& socket = address.is_v4() ? *impl->sock4 : *impl->sock6;
  auto send = socket.Send(address, std::move(echo));
  errors::Error sent = co_await std::move(send);
  if (sent) co_return tl::unexpected(sent);

  // A child context bounds only the wait. The caller's ctx is checked afterwards so that a
  // cancelled caller gets its own error and only an expired timeout gives ErrTimeout.
  auto [wait_ctx, cancel] = runtime::WithTimeout(ctx, impl->clock, timeout);
  auto receive = stream.Receive(wait_ctx);
  auto reply = co_await std::move(receive);
  cancel();
  if (reply) co_return std::move(*reply);
  if (auto err = ctx.Err()) co_return tl::unexpected(err);
  co_return tl::unexpected(ErrTimeout);
}

// Every probe uses the same identifier, and the sequence is the index truncated to 16 bits. The
// delay also follows the last probe, so two probes with a 10 ms delay sleep 20 ms in all. A count
// of zero or less sends nothing and returns an empty result at once.
Task<errors::Result<Result>> Pinger::Ping(runtime::Context ctx, asio::ip::address address,
                                          int count, std::chrono::nanoseconds delay,
                                          std::chrono::nanoseconds timeout) const {
  Result result;
  std::uint16_t id = RandomIdentifier();
  for (int i = 0; i < count; ++i) {
    // Taken before Probe, so each RTT also includes registration and the send.
    auto start = impl_->clock.Now();
    auto probe = Probe(ctx, address,
                       Echo{.ID = id, .Seq = static_cast<std::uint16_t>(i), .Data = {}}, timeout);
    auto reply = co_await std::move(probe);
    ++result.Sent;
    if (reply) {
      result.RTT.push_back(reply->Time - start);
    } else if (errors::Is(reply.error(), ErrTimeout)) {
      ++result.Lost;
    } else {
      co_return tl::unexpected(reply.error());
    }
    auto sleep = impl_->clock.Sleep(ctx, delay);
    errors::Error slept = co_await std::move(sleep);
    if (slept) co_return tl::unexpected(slept);
  }
  co_return result;
}

runtime::Channel<errors::Error> Pinger::Error() const { return impl_->error; }

}  // namespace zendor::sorvic
