#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kit/health/checker.h"
#include "kit/metrics/manager.h"
#include "tarvix/dravin/v202312/supervised.grpc.pb.h"

namespace zendor::capability {

struct SupervisedOptions {
  std::shared_ptr<kit::metrics::Manager> metrics_manager;
  std::optional<kit::health::Checker> checker;
};

using SupervisedOption = std::function<void(SupervisedOptions&)>;

SupervisedOption WithMetricsManager(std::shared_ptr<kit::metrics::Manager> manager);
SupervisedOption WithKitHealth(kit::health::Checker checker);

// The reply of GatherMetrics to what was gathered: the families, and one
// text per failed collector; when nothing was gathered, the failure alone.
grpc::Status GatherMetricsReply(const kit::metrics::Gathered& gathered,
                                tarvix::dravin::v202312::GatherMetricsResponse& reply);

// The service every capability offers the host agent. ReloadConfig and
// ReloadConfigBundle answer UNIMPLEMENTED until a capability overrides them.
class BaseSupervisedService : public tarvix::dravin::v202312::SupervisedService::CallbackService {
 public:
  // Applies the options in order; without a manager, uses NewMetricsManager().
  explicit BaseSupervisedService(const std::vector<SupervisedOption>& options = {});

  // Every family of the manager's registry. When some collectors fail, the
  // families gathered and one text per failure; when nothing was gathered,
  // the failure is the call's.
  grpc::ServerUnaryReactor* GatherMetrics(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::v202312::GatherMetricsRequest* request,
      tarvix::dravin::v202312::GatherMetricsResponse* response) override;

  // Runs the checker now: HEALTH_OK for "ok", HEALTH_FAILING for any other
  // status, with the failures and the details. Without a checker, HEALTH_OK.
  grpc::ServerUnaryReactor* CapabilityState(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::v202312::CapabilityStateRequest* request,
      tarvix::dravin::v202312::CapabilityStateResponse* response) override;

  grpc::ServerUnaryReactor* ReloadConfig(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::v202312::ReloadConfigRequest* request,
      tarvix::dravin::v202312::ReloadConfigResponse* response) override;

  grpc::ServerUnaryReactor* ReloadConfigBundle(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::v202312::ReloadConfigBundleRequest* request,
      tarvix::dravin::v202312::ReloadConfigBundleResponse* response) override;

 private:
  SupervisedOptions options_;
};

}  // namespace zendor::capability
