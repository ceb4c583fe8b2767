#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "legacymetadata/api/api_request.h"
#include "legacymetadata/backend/client.h"
#include "legacymetadata/zendorlog/logger.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/secret/secret.h"

namespace zendor::legacymetadata::api {

class InterfaceSource;

// How an upload answered with 401 is tried again: after FirstDelay, doubling
// each time, and dropped once it has been refused MaxAttempts times.
struct UnauthorizedRetry {
  int MaxAttempts = 5;
  std::chrono::nanoseconds FirstDelay = std::chrono::seconds(5);
};

// What one request gave. Err set with Status 401 means unauthorized.
struct Answer {
  std::string Body = "";
  long Status = 0;
  kit::errors::Error Err = {};
};

// The REST client of one device for its interface list.
class Writer {
 public:
  // A non-empty proxy_url that does not parse is logged and ignored. Calls
  // run on calls' threads, which must outlive every call.
  Writer(kit::runtime::BlockingPool& calls, zendorlog::Logger log, std::int64_t company_id,
         std::uint32_t device_id, std::string email, kit::secret::Secret password,
         std::string proxy_url, UnauthorizedRetry retry = {});

  // The template with the first COMPANY_ID and then DEVICE_ID filled in.
  std::string InstantiateURL(std::string_view url_template) const;
  // The download source for the upload URL template.
  InterfaceSource NewInterfaceSource(std::string_view url_template) const;

  // GET of the instantiated template.
  kit::runtime::Task<Answer> SyncGet(kit::runtime::Context ctx,
                                     std::string_view url_template) const;

  // The device's upload task: sends the queue's requests one at a time to the
  // instantiated template followed by each request's Type, until ctx ends
  // (its error is returned). clock times the retries. The writer and clock
  // must outlive the task.
  kit::runtime::Task<kit::errors::Error> AsyncWriter(kit::runtime::Context ctx, APIQueue queue,
                                                     std::string url_template,
                                                     const kit::runtime::Clock& clock) const;

  std::int64_t CompanyId() const { return company_id_; }
  std::uint32_t DeviceId() const { return device_id_; }
  const zendorlog::Logger& Log() const { return log_; }

 private:
  backend::Client GetClient() const;
  kit::runtime::Task<Answer> Request(kit::runtime::Context ctx, const backend::Client& client,
                                     std::string url, std::string method,
                                     std::string body) const;

  kit::runtime::BlockingPool* calls_;
  zendorlog::Logger log_;
  std::int64_t company_id_;
  std::uint32_t device_id_;
  std::string email_;
  kit::secret::Secret password_;
  std::string proxy_;
  UnauthorizedRetry retry_;
};

}  // namespace zendor::legacymetadata::api
