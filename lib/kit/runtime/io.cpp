#include "lib/kit/runtime/io.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

namespace zendor::kit::runtime {

// An io_context and the threads that run it; restartable.
class Runtime::Pool {
 public:
  void Start(int threads) {
    std::lock_guard lock(mu_);
    if (!threads_.empty()) return;
    io_.restart();
    work_.emplace(io_.get_executor());
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void Stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      work_.reset();
      io_.stop();
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }

  bool Running() const {
    std::lock_guard lock(mu_);
    return !threads_.empty();
  }

  boost::asio::io_context& Io() { return io_; }

 private:
  boost::asio::io_context io_;
  mutable std::mutex mu_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

Runtime::Runtime() : io_(std::make_unique<Pool>()), blocking_(std::make_unique<Pool>()) {}

Runtime::~Runtime() { Stop(); }

Runtime& Runtime::Process() {
  // Never destroyed: tasks and timers may still refer to it while the process exits.
  static Runtime* const process = new Runtime();
  return *process;
}

void Runtime::Start(int io_threads, int blocking_threads) {
  if (io_threads <= 0) {
    io_threads = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
  }
  io_->Start(io_threads);
  blocking_->Start(std::max(1, blocking_threads));
}

void Runtime::Stop() {
  io_->Stop();
  blocking_->Stop();
}

bool Runtime::Running() const { return io_->Running(); }

boost::asio::io_context& Runtime::IoContext() { return io_->Io(); }

boost::asio::io_context::executor_type Runtime::Executor() { return io_->Io().get_executor(); }

void Runtime::SubmitBlocking(std::function<void()> job) {
  boost::asio::post(blocking_->Io(), std::move(job));
}

}  // namespace zendor::kit::runtime
