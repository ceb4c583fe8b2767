#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "lib/kit/errors/error.h"

namespace zendor::kit::runtime {

// One event loop: an io_context that one thread runs, so that a completion
// resumes its coroutine on the thread that saw it ready. Handlers of one loop
// never run at the same time: its tasks need no strand. Restartable.
class Loop {
 public:
  Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  // Stops the loop and destroys what it still queues.
  ~Loop();

  // The loop whose thread calls, or nullptr on any other thread.
  static Loop* Current();

  // Takes the descriptors the loop waits on (its epoll instance, its wake-up
  // event, its timer), which Asio would otherwise take at the loop's first
  // timer or socket and, finding none free, throw from wherever that is. An
  // error names what could not be opened; nothing once opened.
  errors::Error Open();
  // Starts its thread; does nothing while running.
  void Start();
  // Stops the loop without waiting for its thread; queued work stays for a
  // later Start.
  void Interrupt();
  // Interrupt, then joins the thread; never call it from the loop's own.
  void Stop();

  boost::asio::io_context& IoContext();
  boost::asio::io_context::executor_type Executor();

  // Shuts down the io_context's services, destroying the handlers (and the
  // coroutine frames) it still holds, while every other loop is still whole:
  // a frame destroyed here may hold a timer or socket of another loop.
  void Shutdown();

 private:
  class Context;
  std::unique_ptr<Context> io_;
  std::mutex mu_;
  std::thread thread_;  // guarded by mu_
};

}  // namespace zendor::kit::runtime
