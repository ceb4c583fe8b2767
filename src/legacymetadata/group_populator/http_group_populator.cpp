/*
 * Batches dynamic-group repopulation requests into at most one backend call per tick.
 * NeedsPopulating sets an atomic flag and counts the raw signal. Run fires IsReady, then sleeps on
 * the clock to a grid of PollInterval ticks. At each tick it clears the flag if it was set and
 * awaits Populate, which sends one GET with the company header and credentials through a fresh
 * backend Client, then records its duration and a success or failure counter. SetAuthInfo must
 * come before Run, because Populate reads the credentials with no lock.
 */
#include "legacymetadata/group_populator/http_group_populator.h"

#include <fmt/format.h>

#include "kit/metrics/manager.h"
#include "legacymetadata/backend/client.h"
#include "legacymetadata/backend/endpoint.h"
#include "lib/kit/runtime/task.h"
#include "metrics/populate_dynamic_interface_group_metrics.h"

namespace zendor::legacymetadata::group_populator {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

// Only 400–599 count as failures. 200 and 304 pass; 404 and 503 fail.
bool OkStatus(long status) { return status < 400 || status > 599; }

}  // namespace

HttpGroupPopulator::HttpGroupPopulator(
    runtime::Context ctx, runtime::BlockingPool& calls, std::string api_url, std::string cid,
    const runtime::Clock& clock,
    std::shared_ptr<metrics::PopulateDynamicInterfaceGroupMetrics> metrics, logger::Logger log)
    : ctx_(std::move(ctx)),
      calls_(calls),
      cid_(std::move(cid)),
      api_url_(std::move(api_url)),
      clock_(clock),
      metrics_(std::move(metrics)),
      log_(log.Context({"company_id", cid_})) {}

void HttpGroupPopulator::SetAuthInfo(kit::secret::Secret email, kit::secret::Secret token) {
  api_email_ = std::move(email);
  api_token_ = std::move(token);
}

void HttpGroupPopulator::NeedsPopulating() {
  needs_populating_.store(true);
  metrics_->PopulateInterfaceGroupRawRequests.Inc();
}

runtime::Task<void> HttpGroupPopulator::Run() {
  log_.Info("HttpGroupPopulator starting");
  // Ticks stay on the grid of the start; those missed during a request
  // collapse into the next one.
  runtime::Clock::TimePoint next = clock_.Now() + PollInterval;
  is_ready_.Fire();
  while (true) {
    auto sleep = clock_.Sleep(ctx_, next - clock_.Now());
    // The sleep yields an error only when ctx_ ends, and that ends Run.
    errors::Error ended = co_await std::move(sleep);
    if (ended) co_return;
    while (next <= clock_.Now()) next += PollInterval;
    bool pending = true;
    // The flag is cleared only if it was set, in one atomic step. A NeedsPopulating that arrives
    // during Populate therefore stays set for the next tick.
    if (needs_populating_.compare_exchange_strong(pending, false)) {
      log_.Debug("timer fired for interface group change, servicing pending repopulation request");
      auto populate = Populate();
      co_await std::move(populate);
    } else {
      log_.Debug("timer fired for interface group change, no pending repopulating request");
    }
  }
}

runtime::Task<void> HttpGroupPopulator::Populate() {
  const auto start = std::chrono::steady_clock::now();
  backend::Request request{
      .Method = "GET",
      .Url = api_url_,
      .Headers = {{"X-Tv-Cid", cid_}},
      .Auth = backend::Credentials{api_email_.Value(), api_token_},
  };
  log_.Debug("making request");
  // A Client is built per request, so every call gets a fresh transport.
  backend::Client client(calls_);
  auto call = client.Do(ctx_, std::move(request));
  errors::Result<backend::Response> response = co_await std::move(call);
  // The elapsed time includes waiting for a pool thread, since start is taken before the request
  // is built.
  metrics_->PopulateInterfaceGroupDurationMs.Observe(static_cast<double>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                            start)
          .count()));
  // A failure does not set the flag again, so nothing is retried until the next NeedsPopulating.
  if (!response || !OkStatus(response->Status)) {
    metrics_->PopulateInterfaceGroupRequestsFailed.Inc();
    log_.Error("http request to populateDynamicInterfaceGroups failed",
               response ? errors::Error() : response.error(), "body",
               response ? response->Body : std::string("(empty)"));
    co_return;
  }
  // The status was acceptable but the body was not read to the end, which still counts as a
  // failure.
  if (response->ReadError) {
    metrics_->PopulateInterfaceGroupRequestsFailed.Inc();
    log_.Error("http request to populateDynamicInterfaceGroups saw error when reading body after "
               "success",
               response->ReadError);
    co_return;
  }
  metrics_->PopulateInterfaceGroupRequestsSucceeded.Inc();
  log_.Info("http request to populateDynamicInterfaceGroups succeeded", "body", response->Body);
}

std::shared_ptr<HttpGroupPopulator> NewHttpGroupPopulator(
    runtime::Context ctx, runtime::BlockingPool& calls, std::string proto_and_domain,
    std::string cid, const runtime::Clock& clock, const kit::metrics::Manager& manager,
    const logger::Logger& log) {
  if (proto_and_domain.empty()) proto_and_domain = backend::APIBaseURL();
  auto metrics = metrics::NewPopulateDynamicInterfaceGroupMetrics(manager);
  // Fatal, so the make_shared call below never sees an empty metrics result.
  if (!metrics) log.Fatal("failed to initialize metrics for HttpGroupPopulator", metrics.error());
  return std::make_shared<HttpGroupPopulator>(
      std::move(ctx), calls,
      proto_and_domain + "/api/internal/interfaceGroup/populateDynamicInterfaceGroups",
      std::move(cid), clock, std::move(*metrics), log);
}

}  // namespace zendor::legacymetadata::group_populator
