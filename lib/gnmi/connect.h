#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/gnmi/target.h"

namespace gnmilib {

// The transport credentials the settings ask for; fails, naming the file,
// when a certificate or key file cannot be read or used (CheckKeyPair).
errors::Result<std::shared_ptr<grpc::ChannelCredentials>> Credentials(const TargetConfig& config);

// Waits until channel is READY; fails at deadline or when ctx ends. The state
// changes are collected on one of watchers' threads.
runtime::Task<errors::Error> WaitReady(runtime::BlockingPool& watchers, runtime::Context ctx,
                                       std::shared_ptr<grpc::Channel> channel,
                                       std::chrono::system_clock::time_point deadline);

// The name of a connectivity state ("READY").
std::string StateName(grpc_connectivity_state state);

}  // namespace gnmilib
