#include "influx/write_service.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <curl/curl.h>

#include "influx/gzip.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/compute.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/wait_group.h"
#include "lib/kit/secret/redact_url.h"

namespace zendor::influx {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

constexpr std::size_t kMaxErrorBody = 512;
// How long before its expiry a batch gets its last retry.
constexpr std::chrono::seconds kLastChance{1};
// Batches of a refused request sent again side by side, each on its own.
constexpr std::size_t kSideBySide = 8;

std::string Escape(std::string_view text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  std::string out = escaped != nullptr ? escaped : "";
  curl_free(escaped);
  return out;
}

std::optional<std::chrono::seconds> ParseRetryAfter(const std::string& text) {
  long seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

// The lines of the batches of a queue or request.
template <class Batches>
std::size_t LinesOf(const Batches& batches) {
  std::size_t lines = 0;
  for (const Batch& batch : batches) lines += batch.Lines;
  return lines;
}

}  // namespace

std::string WriteURL(std::string_view endpoint, std::string_view org, std::string_view bucket) {
  std::string url(endpoint);
  if (url.empty() || url.back() != '/') url.push_back('/');
  url += "api/v2/write?org=" + Escape(org) + "&bucket=" + Escape(bucket) + "&precision=ns";
  return url;
}

WriteService::WriteService(std::string url, std::string token,
                           std::shared_ptr<Transport> transport, WriteOptions options,
                           const runtime::Clock& clock, std::function<double()> random,
                           logger::Logger log)
    : url_(std::move(url)),
      token_(std::move(token)),
      transport_(std::move(transport)),
      options_(options),
      clock_(clock),
      random_(std::move(random)),
      log_(std::move(log)),
      destination_(kit::secret::RedactURL(url_.substr(0, url_.find('?')))),
      pool_("write to " + destination_, static_cast<int>(kSideBySide)) {}

void WriteService::SetWriteFailedCallback(WriteFailedCallback callback) {
  on_failure_ = std::move(callback);
}

void WriteService::SetDestination(std::string shown) { destination_ = std::move(shown); }

void WriteService::WarnOfCause(const WriteFailure& failure) {
  if (failure.Cause == warned_cause_) return;
  warned_cause_ = failure.Cause;
  log_.Warn(fmt::format("export to {} failed: {}", destination_, failure.Cause), "error",
            failure.Text);
}

runtime::Task<errors::Error> WriteService::SendDue(runtime::Context ctx) {
  for (;;) {
    if (end_send_due_) co_return errors::Error();
    DropExpired();
    if (clock_.Now() < state_.PausedUntil()) co_return errors::Error();
    // A destination that looks down is tried with one batch at a time.
    if (!Take(!state_.LooksDown(), false)) co_return errors::Error();
    auto send = SendNext(ctx);
    errors::Error err = co_await std::move(send);
    if (err) co_return err;
  }
}

std::optional<runtime::Clock::TimePoint> WriteService::NextDue() const {
  if (queue_.empty()) return std::nullopt;
  auto earliest = queue_.front().RetryAt;
  for (const Batch& batch : queue_) earliest = std::min(earliest, batch.RetryAt);
  return std::min(std::max(earliest, state_.PausedUntil()), queue_.front().Expires);
}

runtime::Task<void> WriteService::Flush(runtime::Context ctx) {
  // While the destination looks down, a request it failed waits for the
  // owner's retries: sent again at once it would only flood an endpoint that
  // refuses or ignores every post.
  end_send_due_ = false;
  std::vector<Batch> tried;
  for (;;) {
    DropExpired();
    // Requests as large as a server takes: against a slow endpoint the stop
    // has time for few.
    if (!Take(true, true)) break;
    std::vector<std::uint64_t> sent;
    for (const auto& request : sending_) {
      for (const Batch& batch : request) sent.push_back(batch.Seq);
    }
    auto send = SendNext(ctx);
    errors::Error err = co_await std::move(send);
    const auto* failure = errors::As<WriteFailure>(err);
    if (failure == nullptr || !failure->Retryable() || !state_.LooksDown()) continue;
    auto retried = std::stable_partition(queue_.begin(), queue_.end(), [&](const Batch& batch) {
      return std::find(sent.begin(), sent.end(), batch.Seq) == sent.end();
    });
    std::move(retried, queue_.end(), std::back_inserter(tried));
    queue_.erase(retried, queue_.end());
  }
  for (Batch& batch : tried) Requeue(std::move(batch));
}

void WriteService::DropQueued() {
  if (queue_.empty()) return;
  const std::size_t lines = LinesOf(queue_);
  log_.Warn("unsent at the stop, batches dropped", "batches", queue_.size(), "lines", lines,
            "destination", destination_);
  queued_lines_ -= lines;
  queue_.clear();
}

runtime::Task<errors::Error> WriteService::SendNext(runtime::Context ctx) {
  const std::size_t count = sending_.size();
  std::vector<std::string> joined(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (sending_[i].size() < 2) continue;
    std::size_t size = 0;
    for (const Batch& batch : sending_[i]) size += batch.Text.size();
    joined[i].reserve(size);
    for (const Batch& batch : sending_[i]) joined[i] += batch.Text;
  }
  // Side by side: one after the other, a slow endpoint would let the lines
  // behind them pile up.
  struct Posts {
    std::vector<errors::Error> outcomes;
    runtime::WaitGroup done;
  };
  auto posts = std::make_shared<Posts>();
  posts->outcomes.resize(count);
  const auto executor = co_await boost::asio::this_coro::executor;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& request = sending_[i].size() > 1 ? joined[i] : sending_[i].front().Text;
    auto compress = runtime::RunCompute(ctx, [this, &request] { return gzip_.Compress(request); });
    errors::Result<std::string> body = co_await std::move(compress);
    if (!body) {
      posts->outcomes[i] = body.error();
      continue;
    }
    posts->done.Add();
    boost::asio::co_spawn(executor, Post(ctx, std::move(*body)),
                          [posts, i](std::exception_ptr error, errors::Error err) {
                            if (error) {
                              runtime::OnTaskException(error, {});
                              err = errors::New("post failed");
                            }
                            posts->outcomes[i] = std::move(err);
                            posts->done.Done();
                          });
  }
  auto wait = posts->done.Wait();
  co_await std::move(wait);
  std::vector<errors::Error> outcomes = std::move(posts->outcomes);
  std::vector<std::vector<Batch>> requests = std::move(sending_);
  sending_.clear();
  errors::Error first;
  for (std::size_t i = 0; i < count; ++i) {
    if (!outcomes[i]) {
      Delivered(requests[i]);
      continue;
    }
    const std::string& request = requests[i].size() > 1 ? joined[i] : requests[i].front().Text;
    Settle(std::move(requests[i]), outcomes[i], request);
    if (!first) first = outcomes[i];
  }
  co_return first;
}

bool WriteService::Due(const Batch& batch, bool all_due) const {
  return all_due || batch.RetryAt <= clock_.Now();
}

bool WriteService::Take(bool join, bool all_due) {
  const auto first = std::find_if(queue_.begin(), queue_.end(),
                                  [&](const Batch& batch) { return Due(batch, all_due); });
  if (first == queue_.end()) return false;
  // A batch sent on its own goes beside others like it, a joined request
  // with all else that is due.
  const bool alone = first->Alone;
  std::deque<Batch> rest;
  std::vector<Batch> request;
  std::size_t lines = 0;
  std::size_t bytes = 0;
  bool more = join;
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    Batch& batch = *it;
    bool take = it == first;
    if (!take && more && batch.Alone == alone && Due(batch, all_due)) {
      // All that waits, up to what a server takes: one writer's requests
      // follow each other, so a slow endpoint keeps up only if each carries
      // everything that came in during the one before.
      take = alone ? sending_.size() < kSideBySide
                   : lines + batch.Lines <= options_.MaxRequestLines &&
                         bytes + batch.Text.size() <= options_.MaxRequestBytes;
      more = take;
    }
    if (!take) {
      rest.push_back(std::move(batch));
      continue;
    }
    if (alone) {
      sending_.emplace_back().push_back(std::move(batch));
      continue;
    }
    lines += batch.Lines;
    bytes += batch.Text.size();
    request.push_back(std::move(batch));
  }
  if (!alone) sending_.push_back(std::move(request));
  queue_.swap(rest);
  return true;
}

void WriteService::Requeue(Batch batch) {
  auto place = std::upper_bound(
      queue_.begin(), queue_.end(), batch.Seq,
      [](std::uint64_t seq, const Batch& queued) { return seq < queued.Seq; });
  queue_.insert(place, std::move(batch));
}

void WriteService::Delivered(const std::vector<Batch>& sent) {
  for (const Batch& batch : sent) {
    queued_lines_ -= batch.Lines;
    delivered_lines_ += batch.Lines;
  }
  warned_cause_.clear();
  // A probe taken ends the outage: what waited out back-offs meanwhile goes
  // now, not when each batch's own back-off ends.
  if (state_.Answered()) {
    for (Batch& batch : queue_) batch.RetryAt = {};
  }
}

void WriteService::Settle(std::vector<Batch> sent, const errors::Error& err,
                          const std::string& text) {
  const auto* failure = errors::As<WriteFailure>(err);
  // Not a failed attempt: the send was given up (the writer is closing).
  if (failure == nullptr) {
    Drop(sent, err);
    return;
  }
  WarnOfCause(*failure);
  // Every failed attempt is reported, also one that is not worth retrying.
  const bool keep = !on_failure_ || on_failure_(text, err, sent.front().Attempts);
  if (!failure->Retryable()) {
    SettleRefused(std::move(sent), err, keep);
    return;
  }
  PauseIfDown(*failure);
  SettleRetryable(std::move(sent), *failure, keep);
  // Batches queued while these were sent may have filled the buffer.
  Evict();
}

void WriteService::Drop(const std::vector<Batch>& batches, const errors::Error& err) {
  const std::size_t lines = LinesOf(batches);
  log_.Error("write failed, batch dropped", err, "lines", lines, "destination", destination_);
  queued_lines_ -= lines;
}

void WriteService::SettleRefused(std::vector<Batch> sent, const errors::Error& err, bool keep) {
  if (keep && sent.size() > 1) {
    // One line the endpoint cannot parse refuses the whole request: each
    // batch goes again on its own, side by side, so that only the one
    // holding it is lost.
    const std::size_t lines = LinesOf(sent);
    log_.Info("refused request sent again batch by batch", "batches", sent.size(), "lines",
              lines);
    for (Batch& batch : sent) {
      batch.Alone = true;
      Requeue(std::move(batch));
    }
    return;
  }
  Drop(sent, err);
}

void WriteService::PauseIfDown(const WriteFailure& failure) {
  // A refusal now and then holds back only its own batches; a destination
  // that looks down is left alone for a while, whichever batch is next.
  const bool alarming = failure.Status == 0 || failure.RetryAfter.has_value();
  const bool down = state_.Refused(alarming);
  const auto now = clock_.Now();
  // Requests sent side by side fail together: one pause for them all.
  if (!down || now < state_.PausedUntil()) return;
  const auto length = PauseLength(failure);
  // A retry buffer that fills ends the pause, but not before the first
  // back-off: the server's own word stands.
  const auto shortest =
      failure.RetryAfter ? length : std::min<std::chrono::nanoseconds>(length, options_.RetryInterval);
  state_.Pause(now + length, now + shortest);
}

void WriteService::SettleRetryable(std::vector<Batch> sent, const WriteFailure& failure,
                                   bool keep) {
  for (Batch& batch : sent) {
    if (keep && batch.Attempts < options_.MaxRetries) {
      batch.RetryAt = RetryAt(batch, failure);
      ++batch.Attempts;
      Requeue(std::move(batch));
      continue;
    }
    if (keep) {
      log_.Warn("reached maximum number of retries, batch dropped", "lines", batch.Lines,
                "destination", destination_);
    }
    queued_lines_ -= batch.Lines;
  }
}

std::chrono::nanoseconds WriteService::PauseLength(const WriteFailure& failure) {
  const auto backoff = RetryDelay(state_.Pauses(), failure);
  // The server's own word stands; so does a first pause, the shortest.
  if (failure.RetryAfter || state_.Pauses() == 0) return backoff;
  // A pause longer than the retry buffer can take the lines coming in would
  // only drop them: it ends when the buffer fills, and once it is full,
  // after a first back-off.
  const auto fill = TimeToFill();
  if (!fill || backoff <= *fill) return backoff;
  return std::min(backoff, std::max(*fill, RetryDelay(0, failure)));
}

std::optional<std::chrono::nanoseconds> WriteService::TimeToFill() const {
  const auto rate = incoming_.PerSecond(clock_.Now());
  if (!rate || *rate <= 0) return std::nullopt;
  const std::size_t limit = options_.RetryBufferLimit;
  const double room = queued_lines_ >= limit ? 0.0 : static_cast<double>(limit - queued_lines_);
  const std::chrono::duration<double> fill(room / *rate);
  // Compared before the cast: a trickle would overflow nanoseconds.
  if (fill >= options_.MaxRetryInterval) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(fill);
}

runtime::Clock::TimePoint WriteService::RetryAt(const Batch& batch, const WriteFailure& failure) {
  const auto now = clock_.Now();
  const auto at = now + RetryDelay(batch.Attempts, failure);
  // A retry due after the batch's expiry would never come: it comes just
  // before instead, as long as that still waits the retry interval, so that
  // the retries fit in the batch's time whatever the jitter drew.
  const auto last_chance = batch.Expires - kLastChance;
  if (at >= batch.Expires && last_chance >= now + options_.RetryInterval) return last_chance;
  return at;
}

std::chrono::nanoseconds WriteService::RetryDelay(unsigned failures_before,
                                                  const WriteFailure& failure) {
  if (failure.RetryAfter) {
    // Compared in whole seconds: the server's number may not fit in nanoseconds.
    const auto cap = std::chrono::ceil<std::chrono::seconds>(options_.MaxRetryInterval);
    if (*failure.RetryAfter >= cap) return options_.MaxRetryInterval;
    // The retry interval is the least wait: a Retry-After of 0 would loop with the server.
    return std::max<std::chrono::nanoseconds>(*failure.RetryAfter, options_.RetryInterval);
  }
  using Millis = std::chrono::duration<double, std::milli>;
  const double base = options_.ExponentialBase;
  const double low = Millis(options_.RetryInterval).count() * std::pow(base, failures_before);
  // Also once the power overflows: a destination may fail for days.
  if (low >= Millis(options_.MaxRetryInterval).count()) return options_.MaxRetryInterval;
  const double high = low * base;
  const double delay = std::min(low + random_() * (high - low),
                                Millis(options_.MaxRetryInterval).count());
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Millis(delay));
}

void WriteService::Enqueue(Batch batch) {
  incoming_.Count(clock_.Now(), batch.Lines);
  batch.Seq = next_seq_++;
  queued_lines_ += batch.Lines;
  queue_.push_back(std::move(batch));
  // A pause that began at a lower rate would outlast the buffer: once it is
  // full, waiting only drops lines.
  if (queued_lines_ >= options_.RetryBufferLimit) state_.CutPause(clock_.Now());
  Evict();
}

void WriteService::DropExpired() {
  while (!queue_.empty() && clock_.Now() >= queue_.front().Expires) {
    log_.Warn("retry batch expired, dropped", "lines", queue_.front().Lines, "destination",
              destination_);
    PopFront();
  }
}

void WriteService::Evict() {
  while (queued_lines_ > options_.RetryBufferLimit && queue_.size() > 1) {
    log_.Warn("retry buffer full, oldest batch dropped", "lines", queue_.front().Lines,
              "destination", destination_);
    PopFront();
  }
}

Batch WriteService::PopFront() {
  Batch batch = std::move(queue_.front());
  queue_.pop_front();
  queued_lines_ -= batch.Lines;
  return batch;
}

runtime::Task<errors::Error> WriteService::Post(runtime::Context ctx, std::string body) {
  Request request;
  request.Url = url_;
  request.Header.Set("Content-Type", "text/plain; charset=utf-8");
  request.Header.Set("Content-Encoding", "gzip");
  request.Header.Set("Accept", "application/json");
  request.Header.Set("User-Agent", "zendor");
  if (!token_.empty()) request.Header.Set("Authorization", "Token " + token_);
  request.Body = std::move(body);
  request.MaxResponseBody = kMaxErrorBody;

  auto call = runtime::RunBlocking(
      pool_, ctx, [transport = transport_, request = std::move(request), ctx]() mutable {
        return transport->RoundTrip(ctx, std::move(request));
      });
  errors::Result<Response> response = co_await std::move(call);
  if (!response) {
    if (auto err = ctx.Err()) co_return err;  // given up, not a failed attempt
    const std::string text = response.error().Message();
    const auto* transport = errors::As<TransportFailure>(response.error());
    co_return errors::Typed(
        WriteFailure{0, std::nullopt, text, transport ? transport->Cause : text});
  }
  if (response->Status >= 200 && response->Status < 300) co_return errors::Error();
  co_return errors::Typed(WriteFailure{
      response->Status, ParseRetryAfter(response->Header.Get("Retry-After")),
      fmt::format("HTTP status {}: {}", response->Status, response->Body),
      fmt::format("HTTP status {}", response->Status)});
}

}  // namespace zendor::influx
