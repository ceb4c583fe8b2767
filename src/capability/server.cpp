/*
 * Runs a gRPC server whose connections arrive only from a unix socket that this code accepts
 * itself. Run resolves the path, listens, builds a server with no listening port, and hands the
 * server to Accept. Accept passes each allowed peer's descriptor to the server until ctx ends. Run
 * then closes the acceptor, removes the socket file if it is still its own, and shuts the server
 * down on the blocking pool.
 */
#include "capability/server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <grpcpp/grpcpp.h>
#include <grpcpp/server_posix.h>

#include "capability/unix_listener.h"
#include "lib/kit/env/env.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/cancel_on_done.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"

namespace zendor::capability {
namespace {

namespace asio = boost::asio;
namespace errors = kit::errors;
namespace runtime = kit::runtime;
using Local = asio::local::stream_protocol;

constexpr const char* kSocketPathVariable = "TARVIX_SERVER_SOCKET_PATH";

// Whether accepting may work again later, as when descriptors run out.
bool Temporary(const boost::system::error_code& ec) {
  // These errors can clear up on their own, so the loop retries. Any other error ends serving.
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
      return true;
    default:
      return false;
  }
}

// Hands each accepted connection of an allowed peer to the gRPC server until
// ctx ends, a connection accepted as it ends included; gives the accept error
// that ends serving early.
runtime::Task<errors::Error> Accept(runtime::Context ctx,
                                    std::shared_ptr<Local::acceptor> acceptor,
                                    grpc::Server& server) {
  // Retries back off by doubling, capped at 1 s: 5, 10, 20, ... 640, then 1000 ms.
  constexpr std::chrono::milliseconds kFirstDelay{5}, kMaxDelay{1000};
  std::chrono::milliseconds delay{0};
  // When ctx ends, the pending accept is cancelled, so the loop wakes and sees ctx.Err().
  runtime::DoneRegistration stop = runtime::CancelOnDone(ctx, acceptor);
  while (!ctx.Err()) {
    auto accept = acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    auto [ec, socket] = co_await std::move(accept);
    // An accept error that comes with ctx ending is the normal stop, not a failure.
    if (ec && ctx.Err()) break;
    if (ec && !Temporary(ec)) co_return errors::Errorf("accept unix: {}", ec.message());
    if (ec) {
      delay = delay == delay.zero() ? kFirstDelay : std::min(2 * delay, kMaxDelay);
      logger::Warn("control socket accept failed, retrying", "error", ec.message());
      auto pause = runtime::RealClock().Sleep(ctx, delay);
      co_await std::move(pause);
      continue;
    }
    // A success resets the backoff, so the next failure starts again at 5 ms.
    delay = delay.zero();
    if (!PeerAllowed(socket.native_handle())) {
      logger::Warn("refused a connection from another user on the control socket");
      continue;
    }
    // Once released, asio no longer closes the descriptor; it belongs to the gRPC server from here
    // on.
    const int fd = socket.release();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    grpc::AddInsecureChannelFromFd(&server, fd);
  }
  co_return errors::Error();
}

// Removes the socket file unless something else took the path meanwhile.
void RemoveSocket(const std::string& path, const struct stat& ours) {
  struct stat now {};
  // Matching both inode and device makes sure the file is the socket this server made. A file that
  // replaced it at the same path is left alone.
  if (::lstat(path.c_str(), &now) == 0 && now.st_ino == ours.st_ino && now.st_dev == ours.st_dev) {
    ::unlink(path.c_str());
  }
}

}  // namespace

Server::Server(runtime::BlockingPool& stop_threads, std::string socket_path)
    : stop_threads_(stop_threads), socket_path_(std::move(socket_path)) {}

void Server::RegisterService(grpc::Service* service) { services_.push_back(service); }

runtime::Task<errors::Error> Server::Run(runtime::Context ctx) {
  std::string path = socket_path_;
  // The path falls back to the environment only when none was given to the constructor.
  if (path.empty()) path = kit::env::Get(kSocketPathVariable).value_or("");
  if (path.empty()) co_return errors::Errorf("missing {}", kSocketPathVariable);

  auto listening = ListenUnix(path);
  if (!listening) co_return listening.error();
  auto executor = co_await asio::this_coro::executor;
  // The acceptor is shared so that the cancel hook in Accept can reach it.
  auto acceptor = std::make_shared<Local::acceptor>(executor, Local(), *listening);
  // The file, not the socket: a descriptor's stat shows the socket's inode.
  struct stat ours {};
  ::lstat(path.c_str(), &ours);

  grpc::ServerBuilder builder;
  for (grpc::Service* service : services_) builder.RegisterService(service);
  // No listening port was added, so connections reach the server only through Accept.
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr) {
    // The socket file made by ListenUnix is removed when the server cannot start.
    RemoveSocket(path, ours);
    co_return errors::New("failed to start the gRPC server");
  }

  auto accept = Accept(ctx, acceptor, *server);
  errors::Error served = co_await std::move(accept);
  acceptor->close();
  RemoveSocket(path, ours);
  // Shutdown waits for the calls in flight, past the grace for those that
  // end once cancelled.
  auto stop = runtime::RunBlocking(stop_threads_, runtime::Background(), [&server] {
    server->Shutdown(std::chrono::system_clock::now() + kStopGrace);
    server->Wait();
  });
  auto stopped = co_await std::move(stop);
  // An accept error that ended serving comes before any error from the stop.
  co_return served ? served : stopped;
}

}  // namespace zendor::capability
