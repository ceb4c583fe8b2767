/*
 * Implements the REST client of one device. URLs come from templates with the company and device
 * ids filled in, and Request runs one authenticated call on a client built from the pool and
 * proxy. AsyncWriter drains the upload queue through Request: it backs off and requeues requests
 * refused with 401, and hands every other answer to the request's handler.
 */
#include "legacymetadata/api/writer.h"

#include <algorithm>

#include <fmt/format.h>

#include "legacymetadata/api/interface_source.h"
#include "lib/kit/runtime/task.h"

namespace zendor::legacymetadata::api {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

constexpr std::string_view kWriterPrefix = "[Legacy Metadata]";

void ReplaceFirst(std::string& text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

}  // namespace

Writer::Writer(kit::runtime::BlockingPool& calls, zendorlog::Logger log, std::int64_t company_id,
               std::uint32_t device_id, std::string email, kit::secret::Secret password,
               std::string proxy_url, UnauthorizedRetry retry)
    : calls_(&calls),
      log_(std::move(log)),
      company_id_(company_id),
      device_id_(device_id),
      email_(std::move(email)),
      password_(std::move(password)),
      retry_(retry) {
  // An empty or unparsable proxy leaves proxy_ empty. A bad one is only logged, so construction
  // never fails.
  if (proxy_url.empty()) return;
  if (!backend::IsValidURL(proxy_url)) {
    log_.Errorf(kWriterPrefix, "Error setting proxy: {}", errors::Errorf("invalid proxy URL {}", proxy_url));
    return;
  }
  proxy_ = std::move(proxy_url);
  log_.Infof(kWriterPrefix, "Set outbound proxy on SNMP: {}", proxy_);
}

std::string Writer::InstantiateURL(std::string_view url_template) const {
  std::string url(url_template);
  // Only the first occurrence is replaced. With company 42 and device 7,
  // ".../company/COMPANY_ID/device/DEVICE_ID/tags" becomes ".../company/42/device/7/tags".
  ReplaceFirst(url, "COMPANY_ID", std::to_string(company_id_));
  ReplaceFirst(url, "DEVICE_ID", std::to_string(device_id_));
  log_.Infof(kWriterPrefix, "base API URL for SNMP: {}", url);
  return url;
}

InterfaceSource Writer::NewInterfaceSource(std::string_view url_template) const {
  std::string url(url_template);
  // ".../internal/company/COMPANY_ID/device/DEVICE_ID/tags" becomes
  // ".../internal/device/DEVICE_ID/interfaces". DEVICE_ID stays a placeholder here, and the source
  // receives its own copy of this writer.
  ReplaceFirst(url, "/internal/company/COMPANY_ID", "/internal");
  ReplaceFirst(url, "/tags", "/interfaces");
  return InterfaceSource(std::move(url), *this);
}

backend::Client Writer::GetClient() const {
  return backend::Client(*calls_, backend::Timeouts{}, proxy_);
}

runtime::Task<Answer> Writer::Request(runtime::Context ctx, const backend::Client& client,
                                      std::string url, std::string method,
                                      std::string body) const {
  // The body holds interface records only; the credentials go in headers.
  log_.Infof(kWriterPrefix, "legacy-metadata request: URL {}, method {}, body {}", url, method, body);
  backend::Request request{
      .Method = std::move(method),
      .Url = url,
      .Headers = {{"Content-Type", "application/json"}},
      .Auth = backend::Credentials{email_, password_},
      .Body = std::move(body),
  };
  auto call = client.Do(std::move(ctx), std::move(request));
  errors::Result<backend::Response> response = co_await std::move(call);
  // Each failure keeps the URL and email in its message. A transport error leaves Status 0, while
  // a read error keeps the status received.
  if (!response) {
    co_return Answer{.Err = errors::Errorf("{}| Error submitting API request for SNMP with API email {}: {}",
                                           url, email_, response.error())};
  }
  if (response->ReadError) {
    co_return Answer{
        .Status = response->Status,
        .Err = errors::Errorf("{}| Error reading response body for API request for SNMP with API email {}: {}",
                              url, email_, response->ReadError)};
  }
  if (response->Status == 401) {
    co_return Answer{.Status = 401,
                     .Err = errors::Errorf("{}| Received unauthorized response from API request with email {}",
                                           url, email_)};
  }
  // Any other status, 500 included, comes back without Err, so the handler decides from the body.
  co_return Answer{.Body = std::move(response->Body), .Status = response->Status};
}

runtime::Task<Answer> Writer::SyncGet(runtime::Context ctx, std::string_view url_template) const {
  const std::string url = InstantiateURL(url_template);
  const backend::Client client = GetClient();
  auto call = Request(std::move(ctx), client, url, "GET", "");
  co_return co_await std::move(call);
}

runtime::Task<errors::Error> Writer::AsyncWriter(runtime::Context ctx, APIQueue queue,
                                                 std::string url_template,
                                                 const runtime::Clock& clock) const {
  const std::string base = InstantiateURL(url_template);
  const backend::Client client = GetClient();
  while (true) {
    auto receive = queue.Receive(ctx);
    std::optional<std::shared_ptr<APIRequest>> next = co_await std::move(receive);
    // An empty receive ends the task with ctx's error.
    if (!next) co_return ctx.Err();
    std::shared_ptr<APIRequest> request = std::move(*next);
    // With the template ending in "/", a Type of "snmp" gives ".../tags/snmp".
    const std::string url = base + request->Type;
    const std::string method = request->Method.empty() ? "PUT" : request->Method;
    auto call = Request(ctx, client, url, method, request->JSONData);
    Answer answer = co_await std::move(call);
    // Once ctx has ended, the answer is discarded without calling the handler or retrying.
    if (ctx.Err()) co_return ctx.Err();

    if (answer.Status == 401) {
      // AttemptCount lives on the shared request, so it keeps counting across requeues.
      ++request->AttemptCount;
      if (request->AttemptCount >= retry_.MaxAttempts) {
        // The next poll's comparison sends the same changes again.
        log_.Errorf(kWriterPrefix, "{}| Dropping API request after {} unauthorized answers", url,
                    request->AttemptCount);
        continue;
      }
      log_.Infof(kWriterPrefix, "Queueing SNMP API request for retry. Attempts so far for this request: {}",
                 request->AttemptCount);
      // Every upload of the device shares the credentials: the whole queue
      // waits out the back-off.
      const int doublings = std::min(request->AttemptCount - 1, 16);
      // With FirstDelay 5s and MaxAttempts 3, the first 401 sleeps 5s and the second 10s. The
      // third reaches the limit and is dropped. The shift is capped at 16 doublings.
      auto pause = clock.Sleep(ctx, retry_.FirstDelay * (1 << doublings));
      errors::Error ended = co_await std::move(pause);
      if (ended) co_return ended;
      // If TrySend refuses, for example because the queue filled during the pause, the request is
      // lost and only this error line remains.
      if (!queue.TrySend(request)) log_.Errorf(kWriterPrefix, "{}| Failed to requeued API request", url);
      continue;
    }
    if (answer.Err) log_.Errorf(kWriterPrefix, "{}", answer.Err);
    // Non-401 failures are logged and the handler still runs with the status and body. The body is
    // empty when the request failed.
    if (request->ResponseHandler) request->ResponseHandler(url, answer.Status, answer.Body);
  }
}

}  // namespace zendor::legacymetadata::api
