#include "capability/server.h"

#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/server_posix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "capability/unix_listener.h"
#include "lib/kit/env/env.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"

namespace zendor::capability {
namespace {

namespace asio = boost::asio;
namespace errors = kit::errors;
namespace runtime = kit::runtime;
using Local = asio::local::stream_protocol;

constexpr const char* kSocketPathVariable = "TARVIX_SERVER_SOCKET_PATH";

// Hands each accepted connection of an allowed peer to the gRPC server until
// ctx ends.
runtime::Task<void> Accept(runtime::Context ctx, Local::acceptor& acceptor, grpc::Server& server) {
  using asio::experimental::awaitable_operators::operator||;
  while (!ctx.Err()) {
    auto accept = acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    auto race = std::move(accept) || ctx.Done();
    auto outcome = co_await std::move(race);
    if (outcome.index() == 1) co_return;
    auto [ec, socket] = std::move(std::get<0>(outcome));
    if (ec) {
      logger::Warn("control socket accept failed", "error", ec.message());
      continue;
    }
    if (!PeerAllowed(socket.native_handle())) {
      logger::Warn("refused a connection from another user on the control socket");
      continue;
    }
    const int fd = socket.release();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    grpc::AddInsecureChannelFromFd(&server, fd);
  }
}

// Removes the socket file unless something else took the path meanwhile.
void RemoveSocket(const std::string& path, const struct stat& ours) {
  struct stat now {};
  if (::lstat(path.c_str(), &now) == 0 && now.st_ino == ours.st_ino && now.st_dev == ours.st_dev) {
    ::unlink(path.c_str());
  }
}

}  // namespace

Server::Server(std::string socket_path) : socket_path_(std::move(socket_path)) {}

void Server::RegisterService(grpc::Service* service) { services_.push_back(service); }

runtime::Task<errors::Error> Server::Run(runtime::Context ctx) {
  std::string path = socket_path_;
  if (path.empty()) path = kit::env::Get(kSocketPathVariable).value_or("");
  if (path.empty()) co_return errors::Errorf("missing {}", kSocketPathVariable);

  auto listening = ListenUnix(path);
  if (!listening) co_return listening.error();
  auto executor = co_await asio::this_coro::executor;
  Local::acceptor acceptor(executor, Local(), *listening);
  // The file, not the socket: a descriptor's stat shows the socket's inode.
  struct stat ours {};
  ::lstat(path.c_str(), &ours);

  grpc::ServerBuilder builder;
  for (grpc::Service* service : services_) builder.RegisterService(service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr) {
    RemoveSocket(path, ours);
    co_return errors::New("failed to start the gRPC server");
  }

  auto accept = Accept(ctx, acceptor, *server);
  co_await std::move(accept);
  acceptor.close();
  RemoveSocket(path, ours);
  // Shutdown waits for the calls in flight.
  auto stop = runtime::RunBlocking(runtime::Background(), [&server] {
    server->Shutdown();
    server->Wait();
  });
  auto stopped = co_await std::move(stop);
  co_return stopped;
}

}  // namespace zendor::capability
