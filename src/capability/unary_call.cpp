#include "capability/unary_call.h"

#include <atomic>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <grpcpp/server_context.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"

namespace zendor::capability {
namespace {

namespace runtime = kit::runtime;

// Deletes itself once gRPC is done with the call and the task has finished
// it. gRPC hands the call between its threads out of ThreadSanitizer's sight,
// so the lock and the two holds order what the threads touch here.
class TaskReactor final : public grpc::ServerUnaryReactor {
 public:
  explicit TaskReactor(runtime::CancelFunc cancel) {
    std::lock_guard lock(mu_);
    cancel_ = std::move(cancel);
  }

  void OnCancel() override {
    runtime::CancelFunc cancel;
    {
      std::lock_guard lock(mu_);
      cancel = cancel_;
    }
    if (cancel) cancel();
  }

  void OnDone() override {
    {
      std::lock_guard lock(mu_);
      cancel_ = nullptr;
    }
    Release();
  }

  // Drops the hold of gRPC or that of the task; the last one deletes.
  void Release() {
    if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  std::mutex mu_;
  runtime::CancelFunc cancel_;  // guarded by mu_
  std::atomic<int> holds_{2};
};

// What escapes fn answers its call; the process goes on.
runtime::Task<void> Serve(TaskReactor* reactor, runtime::Context ctx, UnaryFunc fn) {
  grpc::Status status;
  try {
    auto task = fn(std::move(ctx));
    status = co_await std::move(task);
  } catch (...) {
    status = grpc::Status(grpc::StatusCode::INTERNAL,
                          runtime::ExceptionText(std::current_exception()));
  }
  reactor->Finish(status);
  reactor->Release();
}

}  // namespace

grpc::ServerUnaryReactor* ServeUnary(grpc::CallbackServerContext*, UnaryFunc fn) {
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto* reactor = new TaskReactor(cancel);
  runtime::Runtime& rt = runtime::Runtime::Process();
  rt.Start();
  boost::asio::co_spawn(boost::asio::make_strand(rt.Executor()),
                        Serve(reactor, std::move(ctx), std::move(fn)),
                        [](std::exception_ptr error) {
                          if (error) runtime::OnTaskException(error, {});
                        });
  return reactor;
}

grpc::ServerUnaryReactor* AnswerUnary(grpc::CallbackServerContext* call,
                                      const std::function<grpc::Status()>& fn) {
  grpc::Status status;
  try {
    status = fn();
  } catch (...) {
    status = grpc::Status(grpc::StatusCode::INTERNAL,
                          runtime::ExceptionText(std::current_exception()));
  }
  return FinishUnary(call, status);
}

grpc::ServerUnaryReactor* FinishUnary(grpc::CallbackServerContext* call, grpc::Status status) {
  grpc::ServerUnaryReactor* reactor = call->DefaultReactor();
  reactor->Finish(status);
  return reactor;
}

}  // namespace zendor::capability
