#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task_fwd.h"
#include "socket/profiles.h"
#include "socket/zendor.h"

namespace zendor::socket {

class Listener;

// What Start gives once Stop has closed the server (or came first).
inline const kit::errors::Error& ErrServerClosed = kit::errors::Sentinel("http: Server closed");

// The local HTTP API's server. Started at most once; a Stop, even one that
// comes before Start, closes it for good.
class Server {
 public:
  // The listen address and tested devices are looked up on lookups, diagnose
  // profiles taken on local_work; both must outlive the server.
  Server(kit::runtime::BlockingPool& lookups, kit::runtime::BlockingPool& local_work,
         std::shared_ptr<Zendor> zendor, std::shared_ptr<ProcessProfiles> profiles,
         const kit::runtime::Clock& clock = kit::runtime::RealClock());
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on address (see ParseAddress) and serves until Stop: then gives
  // ErrServerClosed. A unix socket is made with mode 0600, replacing only a
  // stale socket at its path, and removed when the server closes. An address
  // that cannot be parsed or listened on is logged and given back.
  kit::runtime::Task<kit::errors::Error> Start(std::string address);

  // Stops listening, closes the connections that are idle or still reading
  // a request, ends the context of every request being answered and waits
  // until those have answered.
  kit::runtime::Task<void> Stop();

 private:
  // Why Start may not serve now; under mu_.
  kit::errors::Error Refusal() const;

  kit::runtime::BlockingPool& lookups_;
  kit::runtime::BlockingPool& local_work_;
  std::shared_ptr<Zendor> zendor_;
  std::shared_ptr<ProcessProfiles> profiles_;
  const kit::runtime::Clock& clock_;
  std::mutex mu_;
  std::shared_ptr<Listener> listener_;
  bool stopped_ = false;
};

}  // namespace zendor::socket
