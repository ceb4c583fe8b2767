/*
 * Builds the two kinds of Interceptor that stamp outgoing write requests. The header kind merges
 * configured headers with fixed ones once, at construction, and copies the result onto each
 * request. The backend kind replaces the URL and sets its auth and shard headers on every request,
 * calling agent_id each time. NewTarvixInterceptor parses the endpoint through curl's URL API only
 * to check it and to warn about clear-text http; requests carry the endpoint text unchanged.
 */
#include "influx/interceptors.h"

#include <curl/curl.h>

#include "lib/kit/errors/error.h"
#include "lib/kit/secret/redact_url.h"

namespace zendor::influx {

namespace errors = kit::errors;

namespace {

class HeaderInterceptor : public Interceptor {
 public:
  explicit HeaderInterceptor(Headers headers) : headers_(std::move(headers)) {}

  void Intercept(Request& request) const override {
    // Set replaces by canonical name, so these values override headers of the same name already on
    // the request.
    for (const auto& [name, value] : headers_.Items()) request.Header.Set(name, value);
  }

 private:
  const Headers headers_;
};

class TarvixInterceptor : public Interceptor {
 public:
  TarvixInterceptor(std::string url, TarvixCredentials credentials, std::string instance_id,
                    std::string user_agent, std::function<std::string()> agent_id)
      : url_(std::move(url)),
        credentials_(std::move(credentials)),
        instance_id_(std::move(instance_id)),
        user_agent_(std::move(user_agent)),
        agent_id_(std::move(agent_id)) {}

  void Intercept(Request& request) const override {
    // The URL is replaced whatever it was; when the endpoint did not parse it becomes empty.
    request.Url = url_;
    request.Header.Set("User-Agent", user_agent_);
    request.Header.Set("X-QV-Auth-Email", credentials_.Email);
    request.Header.Set("X-QV-Auth-API-Token", credentials_.Token.Value());
    // Called on every request, so a changed agent ID reaches the next post.
    request.Header.Set("X-QV-Agent-ID", agent_id_());
    request.Header.Set("X-Tv-Influx-Complete", "true");
    request.Header.Set("X-Tv-Device-Shard", instance_id_);
    // Empty IDs send no header at all rather than an empty one.
    if (!credentials_.CompanyID.empty()) request.Header.Set("X-Tv-Cid", credentials_.CompanyID);
    if (!credentials_.UserID.empty()) request.Header.Set("X-Tv-Uid", credentials_.UserID);
  }

 private:
  const std::string url_;  // empty when the endpoint did not parse
  const TarvixCredentials credentials_;
  const std::string instance_id_;
  const std::string user_agent_;
  const std::function<std::string()> agent_id_;
};

struct ParsedURL {
  std::string Scheme;
  std::string Host;
};

// Each step runs only while the previous one succeeded, so code holds the first failure; every
// part curl hands out is copied and then freed, and the handle is cleaned up on every path.
errors::Result<ParsedURL> ParseURL(std::string_view text) {
  CURLU* url = curl_url();
  ParsedURL parsed;
  CURLUcode code = curl_url_set(url, CURLUPART_URL, std::string(text).c_str(), 0);
  char* part = nullptr;
  if (code == CURLUE_OK) code = curl_url_get(url, CURLUPART_SCHEME, &part, 0);
  if (code == CURLUE_OK) {
    parsed.Scheme = part;
    curl_free(part);
    code = curl_url_get(url, CURLUPART_HOST, &part, 0);
  }
  if (code == CURLUE_OK) {
    parsed.Host = part;
    curl_free(part);
  }
  curl_url_cleanup(url);
  if (code != CURLUE_OK) return tl::unexpected(errors::New(curl_url_strerror(code)));
  return parsed;
}

bool IsLoopback(const std::string& host) {
  // Matches "localhost", "[::1]" and any 127.x.x.x host by its text.
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

}  // namespace

std::shared_ptr<const Interceptor> NewHeaderInterceptor(
    const std::vector<std::pair<std::string, kit::secret::Secret>>& configured, int worker,
    const std::string& user_agent, const std::string& agent_id) {
  Headers headers;
  // Configured headers go in first, so User-Agent and the shard below override any configured
  // ones; because Get folds case, a configured "x-qv-agent-id" with a value keeps its value.
  for (const auto& [name, value] : configured) headers.Set(name, value.Value());
  headers.Set("User-Agent", user_agent);
  if (headers.Get("X-QV-Agent-ID").empty()) headers.Set("X-QV-Agent-ID", agent_id);
  // Example: worker 3 sends "X-Tv-Device-Shard: 3".
  headers.Set("X-Tv-Device-Shard", std::to_string(worker));
  return std::make_shared<HeaderInterceptor>(std::move(headers));
}

std::shared_ptr<const Interceptor> NewTarvixInterceptor(std::string_view endpoint,
                                                        TarvixCredentials credentials, int worker,
                                                        std::string user_agent,
                                                        std::function<std::string()> agent_id,
                                                        const logger::Logger& log) {
  std::string url;
  auto parsed = ParseURL(endpoint);
  // On a parse failure the error is logged with the URL redacted, url stays empty, and the
  // interceptor is still made.
  if (!parsed) {
    log.CaptureError(fmt::format("invalid endpoint '{}'", kit::secret::RedactURL(endpoint)), parsed.error());
  } else {
    url = std::string(endpoint);
    if (parsed->Scheme == "http" && !IsLoopback(parsed->Host)) {
      log.Warn("backend endpoint is plain http: the API token is sent in clear", "endpoint",
               kit::secret::RedactURL(endpoint));
    }
  }
  return std::make_shared<TarvixInterceptor>(std::move(url), std::move(credentials),
                                             std::to_string(worker), std::move(user_agent),
                                             std::move(agent_id));
}

}  // namespace zendor::influx
