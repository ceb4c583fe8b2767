#pragma once

#include <memory>

#include "kit/metrics/handler.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task_fwd.h"
#include "socket/exchange.h"
#include "socket/profiles.h"
#include "socket/zendor.h"

namespace zendor::socket {

// The API's paths. "/zendor/control/" and "/zendor/metrics/" also match every
// path below them and redirect their name without the final "/"; any other
// path answers 404. Every method is accepted.
class Routes {
 public:
  // The metrics handler is taken from zendor's metrics manager now. Tested
  // devices are looked up on lookups, diagnose profiles taken on local_work;
  // both must outlive the routes.
  Routes(kit::runtime::BlockingPool& lookups, kit::runtime::BlockingPool& local_work,
         std::shared_ptr<Zendor> zendor, std::shared_ptr<ProcessProfiles> profiles,
         const kit::runtime::Clock& clock = kit::runtime::RealClock());

  kit::runtime::Task<Response> Serve(Request request) const;

 private:
  kit::runtime::BlockingPool& lookups_;
  kit::runtime::BlockingPool& local_work_;
  std::shared_ptr<Zendor> zendor_;
  std::shared_ptr<ProcessProfiles> profiles_;
  const kit::runtime::Clock& clock_;
  kit::metrics::HttpHandler metrics_;
};

}  // namespace zendor::socket
