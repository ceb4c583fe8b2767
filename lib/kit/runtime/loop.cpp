#include "lib/kit/runtime/loop.h"

#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

namespace zendor::kit::runtime {

namespace {

thread_local Loop* current_loop = nullptr;

}  // namespace

// An io_context for one thread, whose services can be shut down before it is
// destroyed.
class Loop::Context : public boost::asio::io_context {
 public:
  Context() : io_context(1) {}
  using io_context::shutdown;

  std::optional<boost::asio::executor_work_guard<executor_type>> work;  // guarded by Loop::mu_
};

Loop::Loop() : io_(std::make_unique<Context>()) {}

Loop::~Loop() {
  Stop();
  Shutdown();
}

Loop* Loop::Current() { return current_loop; }

errors::Error Loop::Open() {
  try {
    // A timer's service makes the loop's reactor, with all its descriptors.
    const boost::asio::steady_timer timer(*io_);
  } catch (const boost::system::system_error& e) {
    return errors::Errorf("could not open an event loop: {}", e.what());
  }
  return {};
}

void Loop::Start() {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) return;
  io_->restart();
  io_->work.emplace(io_->get_executor());
  thread_ = std::thread([this] {
    current_loop = this;
    io_->run();
    current_loop = nullptr;
  });
}

void Loop::Interrupt() {
  std::lock_guard lock(mu_);
  io_->work.reset();
  io_->stop();
}

void Loop::Stop() {
  Interrupt();
  std::thread thread;
  {
    std::lock_guard lock(mu_);
    thread.swap(thread_);
  }
  if (thread.joinable()) thread.join();
}

boost::asio::io_context& Loop::IoContext() { return *io_; }

boost::asio::io_context::executor_type Loop::Executor() { return io_->get_executor(); }

void Loop::Shutdown() { io_->shutdown(); }

}  // namespace zendor::kit::runtime
