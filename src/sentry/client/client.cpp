/*
 * Builds a client from options and sends each captured error as an envelope through the configured
 * transport, after a sample-rate check. Flush and Close defer to the transport.
 */
#include "sentry/client/client.h"

#include <nlohmann/json.hpp>

#include "lib/kit/errors/stack.h"
#include "logger/process.h"
#include "sentry/client/event.h"

namespace zendor::sentry::client {

kit::errors::Result<std::shared_ptr<Client>> Client::New(ClientOptions options) {
  std::optional<Dsn> dsn;
  // An empty DSN is allowed. The client is then built without one and captures nothing.
  if (!options.Dsn.Value().empty()) {
    auto parsed = Dsn::Parse(options.Dsn.Value());
    if (!parsed) return tl::unexpected(parsed.error());
    dsn = std::move(*parsed);
  }
  // A transport is required even without a DSN, since Flush and Close use it.
  if (!options.Transport) return tl::unexpected(kit::errors::New("error reports: no transport"));
  return std::make_shared<Client>(std::move(options), std::move(dsn));
}

Client::Client(ClientOptions options, std::optional<Dsn> dsn)
    : options_(std::move(options)), dsn_(std::move(dsn)), random_(std::random_device{}()) {}

bool Client::SampledOut() {
  const double rate = options_.SampleRate;
  // A rate of 0, or of 1 or more, keeps every event. With rate 0.25, a draw of 0.3 is dropped and
  // a draw of 0.1 is kept.
  if (rate == 0 || rate >= 1) return false;
  std::lock_guard lock(random_mutex_);
  // The lock guards the shared generator across concurrent captures.
  return std::uniform_real_distribution<double>(0, 1)(random_) >= rate;
}

[[gnu::noinline]] void Client::CaptureException(const kit::errors::Error& err, const Scope& scope) {
  if (!err || !dsn_) return;
  if (SampledOut()) {
    if (options_.Debug) logger::Secondary().Info("sentry: event dropped by the sample rate");
    return;
  }
  std::vector<std::uintptr_t> stack;
  if (options_.AttachStacktrace) stack = kit::errors::CaptureStack(1);
  const auto now = std::chrono::system_clock::now();
  const auto event = NewEvent(err, stack, options_, scope, NewEventId(), now);
  options_.Transport->Send(
      {.URL = dsn_->EnvelopeURL(), .Auth = dsn_->AuthHeader(), .Body = EncodeEnvelope(event, now)});
}

bool Client::Flush(std::chrono::nanoseconds timeout) {
  return options_.Transport->Flush(timeout);
}

std::size_t Client::Close(std::chrono::nanoseconds timeout) {
  return options_.Transport->Close(timeout);
}

}  // namespace zendor::sentry::client
