#include "influx/write_service.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <curl/curl.h>

#include "influx/gzip.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/compute.h"
#include "lib/kit/secret/redact_url.h"

namespace zendor::influx {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

constexpr std::size_t kMaxErrorBody = 512;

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
      destination_(kit::secret::RedactURL(url_.substr(0, url_.find('?')))) {}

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
    DropExpired();
    if (queue_.empty() || clock_.Now() < retry_at_) co_return errors::Error();
    // A destination that failed last is tried with one batch; once it takes
    // one, what waits goes joined, or the queue would fall behind.
    auto send = SendNext(ctx, failures_ == 0);
    errors::Error err = co_await std::move(send);
    if (err) co_return err;
  }
}

std::optional<runtime::Clock::TimePoint> WriteService::NextDue() const {
  if (queue_.empty()) return std::nullopt;
  return std::min(retry_at_, queue_.front().Expires);
}

runtime::Task<void> WriteService::Flush(runtime::Context ctx) {
  for (;;) {
    DropExpired();
    if (queue_.empty()) co_return;
    auto send = SendNext(ctx, true);
    co_await std::move(send);
  }
}

runtime::Task<errors::Error> WriteService::SendNext(runtime::Context ctx, bool join) {
  Take(join);
  std::string joined;
  if (sending_.size() > 1) {
    std::size_t size = 0;
    for (const Batch& batch : sending_) size += batch.Text.size();
    joined.reserve(size);
    for (const Batch& batch : sending_) joined += batch.Text;
  }
  const std::string& text = sending_.size() > 1 ? joined : sending_.front().Text;
  auto send = Send(ctx, text);
  errors::Error err = co_await std::move(send);
  if (err) {
    Settle(err, text);
  } else {
    Delivered();
  }
  co_return err;
}

void WriteService::Take(bool join) {
  std::size_t lines = 0;
  do {
    lines += queue_.front().Lines;
    sending_.push_back(std::move(queue_.front()));
    queue_.pop_front();
  } while (join && !queue_.empty() && lines + queue_.front().Lines <= options_.BatchSize);
}

void WriteService::Delivered() {
  for (const Batch& batch : sending_) {
    queued_lines_ -= batch.Lines;
    delivered_lines_ += batch.Lines;
  }
  sending_.clear();
}

void WriteService::Settle(const errors::Error& err, const std::string& text) {
  const bool retry = FailedAttempt(err, text);
  // Back to the front in their order, newest first.
  for (auto batch = sending_.rbegin(); batch != sending_.rend(); ++batch) {
    if (retry && batch->Attempts < options_.MaxRetries) {
      ++batch->Attempts;
      queue_.push_front(std::move(*batch));
      continue;
    }
    if (retry) log_.Warn("reached maximum number of retries, batch dropped", "lines", batch->Lines);
    queued_lines_ -= batch->Lines;
    CountDropped(batch->Lines);
  }
  sending_.clear();
  // Batches queued while these were sent may have filled the buffer.
  Evict();
}

bool WriteService::FailedAttempt(const errors::Error& err, const std::string& text) {
  std::size_t lines = 0;
  for (const Batch& batch : sending_) lines += batch.Lines;
  const auto* failure = errors::As<WriteFailure>(err);
  // Not a failed attempt: the send was given up (the writer is closing).
  if (failure == nullptr) {
    log_.Error("write failed, batch dropped", err, "lines", lines);
    return false;
  }
  WarnOfCause(*failure);
  // Every failed attempt is reported, also one that is not worth retrying.
  const bool keep = !on_failure_ || on_failure_(text, err, sending_.front().Attempts);
  if (!failure->Retryable()) {
    log_.Error("write failed, batch dropped", err, "lines", lines);
    return false;
  }
  // The destination waits out the back-off whatever becomes of these
  // batches: the next ones would find it no better.
  retry_at_ = clock_.Now() + RetryDelay(failures_, *failure);
  ++failures_;
  return keep;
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
  queued_lines_ += batch.Lines;
  queue_.push_back(std::move(batch));
  Evict();
}

void WriteService::DropExpired() {
  while (!queue_.empty() && clock_.Now() >= queue_.front().Expires) {
    log_.Warn("retry batch expired, dropped", "lines", queue_.front().Lines);
    CountDropped(PopFront().Lines);
  }
}

void WriteService::Evict() {
  while (queued_lines_ > options_.RetryBufferLimit && queue_.size() > 1) {
    log_.Warn("retry buffer full, oldest batch dropped", "lines", queue_.front().Lines);
    CountDropped(PopFront().Lines);
  }
}

Batch WriteService::PopFront() {
  Batch batch = std::move(queue_.front());
  queue_.pop_front();
  queued_lines_ -= batch.Lines;
  return batch;
}

void WriteService::CountDropped(std::size_t lines) { dropped_lines_ += lines; }

runtime::Task<errors::Error> WriteService::Send(runtime::Context ctx, const std::string& text) {
  auto compress = runtime::RunCompute(ctx, [this, &text] { return gzip_.Compress(text); });
  errors::Result<std::string> body = co_await std::move(compress);
  if (!body) co_return body.error();
  Request request;
  request.Url = url_;
  request.Header.Set("Content-Type", "text/plain; charset=utf-8");
  request.Header.Set("Content-Encoding", "gzip");
  request.Header.Set("Accept", "application/json");
  request.Header.Set("User-Agent", "zendor");
  if (!token_.empty()) request.Header.Set("Authorization", "Token " + token_);
  request.Body = std::move(*body);
  request.MaxResponseBody = kMaxErrorBody;

  auto call = runtime::RunBlocking(
      ctx, [transport = transport_, request = std::move(request), ctx]() mutable {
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
  if (response->Status >= 200 && response->Status < 300) {
    warned_cause_.clear();
    failures_ = 0;
    co_return errors::Error();
  }
  co_return errors::Typed(WriteFailure{
      response->Status, ParseRetryAfter(response->Header.Get("Retry-After")),
      fmt::format("HTTP status {}: {}", response->Status, response->Body),
      fmt::format("HTTP status {}", response->Status)});
}

}  // namespace zendor::influx
