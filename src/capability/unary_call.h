#pragma once

#include <functional>

#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/status.h>

#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace grpc {
class CallbackServerContext;
}  // namespace grpc

namespace zendor::capability {

using UnaryFunc = std::function<kit::runtime::Task<grpc::Status>(kit::runtime::Context ctx)>;

// Serves one unary call of gRPC's callback API as a task of its own on the
// process runtime, so that no gRPC thread waits: fn runs with a context that
// ends when the caller cancels, and its status finishes the call; an
// exception that escapes fn finishes it with INTERNAL and its text. Whatever
// fn reads or fills must outlive the call (the request and reply do).
grpc::ServerUnaryReactor* ServeUnary(grpc::CallbackServerContext* call, UnaryFunc fn);

// Answers a call at once, on the calling gRPC thread, with the status fn
// gives; an exception that escapes fn answers INTERNAL with its text.
grpc::ServerUnaryReactor* AnswerUnary(grpc::CallbackServerContext* call,
                                      const std::function<grpc::Status()>& fn);

// Finishes a call that is answered at once with status.
grpc::ServerUnaryReactor* FinishUnary(grpc::CallbackServerContext* call, grpc::Status status);

}  // namespace zendor::capability
