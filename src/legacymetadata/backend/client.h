#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/secret/secret.h"

namespace zendor::capability::hostmap {
class HTTPTransport;
}

// The HTTP calls of the interface-metadata subsystem to the backend's REST API.
namespace zendor::legacymetadata::backend {

// Every call is bounded: a backend that does not answer must not hold a poll
// or an upload task.
struct Timeouts {
  std::chrono::milliseconds Connect{std::chrono::seconds(30)};
  std::chrono::milliseconds Total{std::chrono::minutes(2)};
};

// The API user; sent as X-QV-Auth-Email and X-QV-Auth-API-Token.
struct Credentials {
  std::string Email;
  kit::secret::Secret Token;
};

struct Request {
  std::string Method = "GET";
  std::string Url = "";
  std::vector<std::pair<std::string, std::string>> Headers = {};
  std::optional<Credentials> Auth = std::nullopt;
  std::string Body = "";
};

struct Response {
  long Status = 0;
  std::string Body;
  // Set when the answer came but its body could not be read to the end.
  kit::errors::Error ReadError;
};

// Given, without sending anything, for credentials bound for a URL that is
// neither HTTPS nor loopback.
extern const kit::errors::Error ErrInsecureCredentials;

// Whether url may carry credentials: HTTPS, or any scheme to a loopback host.
bool MayCarryCredentials(std::string_view url);

// Whether url parses as an absolute URL with a host.
bool IsValidURL(std::string_view url);

class Client {
 public:
  // Over a fresh backend transport (the process's reliable dialer, the
  // shared CA read now); proxy, when not empty, carries every request. Calls
  // run on calls' threads, which must outlive every call.
  explicit Client(kit::runtime::BlockingPool& calls, Timeouts timeouts = {},
                  std::string proxy = "");
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Sends request on the calls' threads. No answer:
  // the transfer's error ("context canceled" and the like when ctx ends
  // first).
  kit::runtime::Task<kit::errors::Result<Response>> Do(kit::runtime::Context ctx,
                                                      Request request) const;

 private:
  kit::runtime::BlockingPool* calls_;
  std::shared_ptr<const capability::hostmap::HTTPTransport> transport_;
  Timeouts timeouts_;
  std::string proxy_;
};

}  // namespace zendor::legacymetadata::backend
