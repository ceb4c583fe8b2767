/*
 * Runs the API server as a detached coroutine on its own strand and ties its life to a context.
 * Start spawns Serve, waits for ctx to end, stops the server and waits for Serve to finish before
 * marking the wait group done. Two signals carry that order: started fires before Server::Start is
 * called, and stopped fires after it returns.
 */
#include "socket/start.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"
#include "socket/server.h"

namespace zendor::socket {

namespace errors = kit::errors;
using kit::runtime::Task;

namespace {

Task<void> Serve(std::shared_ptr<Server> server, std::string address, kit::runtime::Signal started,
                 kit::runtime::Signal stopped) {
  started.Fire();
  auto start = server->Start(std::move(address));
  errors::Error err = co_await std::move(start);
  // ErrServerClosed is the normal end after Stop, so only other errors are reported.
  if (err && !errors::Is(err, ErrServerClosed)) logger::CaptureError("socket server error", err);
  stopped.Fire();
}

}  // namespace

Task<void> Start(kit::runtime::Context ctx, kit::runtime::WaitGroup& wait_group,
                 std::string address, std::shared_ptr<Zendor> zendor,
                 std::shared_ptr<ProcessProfiles> profiles, kit::runtime::BlockingPool& lookups,
                 kit::runtime::BlockingPool& local_work) {
  auto server =
      std::make_shared<Server>(lookups, local_work, std::move(zendor), std::move(profiles));
  kit::runtime::Signal started;
  kit::runtime::Signal stopped;
  // A fresh strand of the process executor. An exception that escapes Serve goes to the runtime's
  // task-exception hook.
  boost::asio::co_spawn(boost::asio::make_strand(kit::runtime::Runtime::Process().Executor()),
                        Serve(server, std::move(address), started, stopped),
                        [](std::exception_ptr error) {
                          if (error) kit::runtime::OnTaskException(error, {});
                        });

  auto done = ctx.Done();
  co_await std::move(done);
  logger::Info("shutting down socket server");
  // Waiting for started means Serve has been entered before Stop runs.
  auto wait_started = started.Wait(kit::runtime::Background());
  co_await std::move(wait_started);
  // A stop that comes before the server listens closes it too (Server::Stop).
  auto stop = server->Stop();
  co_await std::move(stop);
  // stopped fires only after Server::Start returns, so the group is marked done only once serving
  // has ended.
  auto wait_stopped = stopped.Wait(kit::runtime::Background());
  co_await std::move(wait_stopped);
  wait_group.Done();
}

}  // namespace zendor::socket
