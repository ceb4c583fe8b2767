/*
 * Exposes a Checker as the grpc.health.v1 Health service. Check reads the latest cached result on
 * each call, without running any check, and answers its serving status. List and Watch always
 * answer UNIMPLEMENTED.
 */
#include "kit/health/grpc_service.h"

#include "grpc/health/v1/health.grpc.pb.h"

namespace zendor::kit::health {
namespace {

namespace v1 = ::grpc::health::v1;

class HealthService final : public v1::Health::Service {
 public:
  explicit HealthService(Checker checker) : checker_(std::move(checker)) {}

  ::grpc::Status Check(::grpc::ServerContext*, const v1::HealthCheckRequest* request,
                       v1::HealthCheckResponse* response) override {
    // Only the whole-server query, with an empty service name, is answered.
    if (!request->service().empty()) {
      return {::grpc::StatusCode::UNIMPLEMENTED,
              "Check method with service parameter not implemented"};
    }
    // The cast relies on ServingStatus using the protocol's numbers: UNKNOWN 0, SERVING 1,
    // NOT_SERVING 2.
    response->set_status(
        static_cast<v1::HealthCheckResponse::ServingStatus>(checker_.Latest()->GRPC));
    return ::grpc::Status::OK;
  }

  ::grpc::Status List(::grpc::ServerContext*, const v1::HealthListRequest*,
                      v1::HealthListResponse*) override {
    return {::grpc::StatusCode::UNIMPLEMENTED, "method List not implemented"};
  }

  ::grpc::Status Watch(::grpc::ServerContext*, const v1::HealthCheckRequest*,
                       ::grpc::ServerWriter<v1::HealthCheckResponse>*) override {
    return {::grpc::StatusCode::UNIMPLEMENTED, "method Watch not implemented"};
  }

 private:
  // A handle that shares state with the checker it was built from, so runs made elsewhere show up
  // here.
  const Checker checker_;
};

}  // namespace

std::unique_ptr<::grpc::Service> NewGRPCService(Checker checker) {
  return std::make_unique<HealthService>(std::move(checker));
}

}  // namespace zendor::kit::health
