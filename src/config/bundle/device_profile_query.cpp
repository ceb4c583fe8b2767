/*
 * Asks the backend which bundle the agent should run, with a per-call timeout and a retry loop
 * around it. QueryDeviceProfile makes one blocking client call on the backend's call pool under a
 * context that ends after the timeout. RetryQuery repeats any attempt, waiting between tries with
 * QueryBackoff on a clock whose sleep a stop can cut short. GetDeviceProfile joins the two using
 * the backend's clock, random source and retry count.
 */
#include "config/bundle/device_profile_query.h"

#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/clock.h"

namespace zendor::config {

namespace errors = kit::errors;
namespace runtime = kit::runtime;
using Answer = errors::Result<DeviceProfileConfig>;

namespace {

constexpr std::chrono::seconds kQueryTimeout{60};

}  // namespace

runtime::Task<Answer> QueryDeviceProfile(runtime::Context ctx, BundleBackend backend) {
  // A backend without a client fails at once, without using the clock or the pool.
  if (!backend.Client) {
    co_return tl::unexpected(
        errors::New("could not obtain device profile bundle version from tarvix api: no client"));
  }
  // The blocking call gets the timeout context so the client sees the deadline; cancel releases it
  // once the call has ended either way.
  auto [call_ctx, cancel] = runtime::WithTimeout(ctx, *backend.Clock, kQueryTimeout);
  auto call = runtime::RunBlocking(*backend.Calls, call_ctx, [call_ctx, backend] {
    return backend.Client->GetAgentDeviceProfile(
        call_ctx, backend.AgentID, backend.Credentials.Email, backend.Credentials.Token);
  });
  Answer answer = co_await std::move(call);
  cancel();
  if (!answer) {
    co_return tl::unexpected(errors::Errorf(
        "could not obtain device profile bundle version from tarvix api: {}", answer.error()));
  }
  co_return answer;
}

runtime::Task<Answer> RetryQuery(runtime::Context ctx, const runtime::Clock& clock, int retries,
                                 QueryBackoff backoff, QueryAttempt attempt) {
  // The back-off is given the time since the first attempt, so it can refuse a wait past its total
  // budget.
  const auto start = clock.Now();
  for (int attempts = 1;; ++attempts) {
    auto call = attempt(ctx);
    Answer answer = co_await std::move(call);
    // A success, or an ended ctx, returns the answer at once.
    if (answer || ctx.Err()) co_return answer;
    // retries counts extra attempts: with 4 the loop returns after attempt 5, while 0 leaves only
    // the back-off's time budget.
    if (retries > 0 && attempts > retries) co_return answer;
    const auto wait = backoff.Next(clock.Now() - start);
    // nullopt from the back-off means the time budget is spent.
    if (!wait) co_return answer;
    // A stop during the wait ends it, rather than holding the process for up
    // to a minute and a half.
    auto sleep = clock.Sleep(ctx, *wait);
    const errors::Error stopped = co_await std::move(sleep);
    // A stop during the sleep returns the last attempt's error, not the stop's.
    if (stopped) co_return answer;
  }
}

runtime::Task<Answer> GetDeviceProfile(runtime::Context ctx, BundleBackend backend) {
  // The clock, the random source and the retry count are read from backend before it is moved into
  // the attempt lambda.
  const runtime::Clock& clock = *backend.Clock;
  QueryBackoff backoff(backend.Random);
  const int retries = backend.Retries;
  auto retried = RetryQuery(ctx, clock, retries, std::move(backoff),
                            [backend = std::move(backend)](runtime::Context attempt_ctx) {
                              return QueryDeviceProfile(std::move(attempt_ctx), backend);
                            });
  co_return co_await std::move(retried);
}

}  // namespace zendor::config
