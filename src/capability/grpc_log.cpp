/*
 * Installs a gRPC log callback that strips trailing newlines and spaces from each message. It
 * re-emits the message on a grpc-tagged child of the secondary logger, with file:line as the
 * caller.
 */
#include "capability/grpc_log.h"

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <grpc/support/log.h>

#include "logger/process.h"

namespace zendor::capability {

namespace {

void ForwardGrpcLog(gpr_log_func_args* args) {
  std::string_view message = args->message ? args->message : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.remove_suffix(1);
  }
  const std::string caller = fmt::format("{}:{}", args->file ? args->file : "", args->line);
  // Built on the first logged line and shared by every later call.
  static const logger::Logger log = logger::Secondary().Context({"library", "grpc"});
  // Severities other than these three are dropped.
  switch (args->severity) {
    case GPR_LOG_SEVERITY_DEBUG:
      log.Debug(message, "caller", caller);
      break;
    case GPR_LOG_SEVERITY_INFO:
      log.Info(message, "caller", caller);
      break;
    case GPR_LOG_SEVERITY_ERROR:
      log.Error(message, kit::errors::Error(), "caller", caller);
      break;
  }
}

}  // namespace

void RouteGrpcLog() { gpr_set_log_function(ForwardGrpcLog); }

}  // namespace zendor::capability
