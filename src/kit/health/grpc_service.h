#pragma once

#include <memory>

#include "kit/health/checker.h"

namespace grpc {
class Service;
}  // namespace grpc

namespace zendor::kit::health {

// The grpc.health.v1 Health service on the checker's latest result: Check
// with an empty service name answers its serving status (UNKNOWN when the
// result is too old); with a name, List and Watch answer UNIMPLEMENTED.
// Register it on a server builder; it must outlive the server.
std::unique_ptr<grpc::Service> NewGRPCService(Checker checker);

}  // namespace zendor::kit::health
