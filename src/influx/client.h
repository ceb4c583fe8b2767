#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "influx/http.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/secret/secret.h"
#include "logger/logger.h"
#include "record/record.h"

namespace zendor::kit::metrics {
class Manager;
}
namespace zendor::metrics {
struct ExporterReportingMetrics;
}

namespace zendor::influx {

class WriteAPIImpl;

struct Config {
  std::string Endpoint;
  kit::secret::Secret Token;  // "Authorization: Token <token>" when not empty
  std::string Organization;
  std::string Bucket;
  std::shared_ptr<const influx::Interceptor> Interceptor;
  unsigned BatchSize = 0;  // 0 keeps the default of 5000 lines
};

// The line protocol writer of one exporter worker.
class Client : public std::enable_shared_from_this<Client> {
 public:
  // exporter ("influx" or "tarvix") and instance label the worker's metrics.
  static std::shared_ptr<Client> NewClient(const Config& config,
                                           const kit::metrics::Manager& manager,
                                           std::string_view exporter, int instance,
                                           const logger::Logger& log);

  // Forwards write errors to Errors() until ctx ends or the client is closed.
  void Start(kit::runtime::Context ctx);
  // Flushes and closes the write buffer. When ctx ends first, the sends
  // still running are cancelled and their batches dropped. Returns the lines
  // (one per record) the buffer took and the destination did not
  // acknowledge: dropped, or still waiting when the close gave up; later
  // calls close nothing and return that count as it then stands.
  kit::runtime::Task<std::size_t> Close(kit::runtime::Context ctx);

  // Hands the records, as points in order, to the write buffer as one entry.
  // An error tells that the entry was dropped: ctx ended before the buffer
  // took it, or the client is closed.
  kit::runtime::Task<kit::errors::Error> Write(kit::runtime::Context ctx,
                                               std::vector<record::Record> batch);
  // The same for records that a caller shares and keeps alive until done.
  kit::runtime::Task<kit::errors::Error> Write(kit::runtime::Context ctx,
                                               std::vector<const record::Record*> batch);

  // The lines the destination acknowledged so far. Read from any thread.
  std::size_t Acknowledged() const;

  // Write errors, each passed on only when someone waits for it at that moment.
  kit::runtime::Channel<kit::errors::Error> Errors() const { return errors_; }

  // The endpoint as configured, with the user information and query of the
  // URL redacted: the only form that logs and inspection show.
  const std::string& GetEndpoint() const { return endpoint_; }

 private:
  Client(std::string endpoint, std::shared_ptr<WriteAPIImpl> write);

  const std::string endpoint_;
  std::shared_ptr<WriteAPIImpl> write_;
  kit::runtime::Channel<kit::errors::Error> errors_{0};
};

}  // namespace zendor::influx
