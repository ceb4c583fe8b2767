/*
 * Downloads one bundle archive with libcurl into a file descriptor the caller owns. FetchArchive
 * refuses non-TLS URLs except to loopback, resets the file, and lets the HTTP transport configure
 * the handle. It then sets size, time, protocol and redirect bounds and streams the body through
 * WriteBody into a FileSink. After the transfer it checks, in order, the context, the status, the
 * size limit, write errors, the transport's abort and the curl code, so the most specific cause is
 * reported.
 */
#include "config/bundle/archive_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "capability/hostmap/http_transport.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// The URL's scheme and host; no host for a URL without one.
struct UrlTarget {
  std::string scheme;
  std::string host;
};

errors::Result<UrlTarget> ParseUrl(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return tl::unexpected(errors::New("invalid download URL"));
  }
  UrlTarget target;
  char* part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) target.scheme = part;
  curl_free(part);
  part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) target.host = part;
  curl_free(part);
  // A bracketed IPv6 host such as "[::1]" becomes "::1", so inet_pton in IsLoopback can parse it.
  if (target.host.starts_with('[')) target.host = target.host.substr(1, target.host.size() - 2);
  return target;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Archives are outside input that replaces the device profiles: they travel
// over TLS, except from a server on this host.
errors::Error CheckScheme(const std::string& url) {
  auto target = ParseUrl(url);
  if (!target) return target.error();
  if (target->scheme == "https") return {};
  if (target->scheme == "http" && IsLoopback(target->host)) return {};
  return errors::Errorf("refusing to download device profile bundle over {}: https is required",
                        target->scheme);
}

struct FileSink {
  int fd;
  std::size_t limit;
  std::size_t written = 0;
  bool too_large = false;
  int write_errno = 0;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const std::size_t total = size * count;
  // The remaining room is compared instead of written + total, and this cannot overflow because
  // written never exceeds limit.
  if (total > sink->limit - sink->written) {
    sink->too_large = true;
    // Returning fewer bytes than given makes curl abort the transfer; too_large lets the caller
    // report the size instead of a write error.
    return 0;
  }
  for (std::size_t done = 0; done < total;) {
    const ssize_t n = ::write(sink->fd, data + done, total - done);
    // Partial writes loop until the whole chunk is written, and an interrupted write is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      sink->write_errno = errno;
      return 0;
    }
    done += static_cast<std::size_t>(n);
  }
  sink->written += total;
  return total;
}

errors::Error Rewind(int fd) {
  // Truncating and seeking to the start let each URL's attempt overwrite any partial body an
  // earlier attempt left in the same file.
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    return errors::Errorf("could not reset download file: {}", std::strerror(errno));
  }
  return {};
}

}  // namespace

errors::Error FetchArchive(const kit::runtime::Context& ctx,
                           const capability::hostmap::HTTPTransport& http, const std::string& url,
                           int fd, const DownloadLimits& limits) {
  if (auto err = CheckScheme(url)) return err;
  if (auto err = Rewind(fd)) return err;
  static std::once_flag curl_ready;
  // curl_global_init is not thread-safe, so call_once runs it a single time for the process.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return errors::New("curl: cannot make a handle");
  CURL* curl = handle.get();
  auto dial = http.Configure(curl, url, ctx);
  if (!dial) return dial.error();

  FileSink sink{fd, limits.MaxBytes};
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Redirects may only lead to https, so even a loopback http start cannot be sent on to a plain
  // http host.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // This stops early when the server announces a length; WriteBody enforces the same limit when it
  // does not.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.MaxBytes));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(limits.Timeout).count()));
  // Keeps curl's timeouts from using signals, which is required when transfers run on worker
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(curl);

  if (auto ended = ctx.Err()) return ended;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Status 0 means no response arrived; that case is left to the curl code below.
  if (status != 0 && status != 200) {
    return errors::Errorf("could not download device profile bundle, unexpected status code {}",
                          status);
  }
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return errors::Errorf("device profile bundle larger than {} bytes", limits.MaxBytes);
  }
  if (sink.write_errno != 0) {
    return errors::Errorf("could not write device profile bundle: {}",
                          std::strerror(sink.write_errno));
  }
  if (auto err = capability::hostmap::HTTPTransport::Aborted(**dial, code)) return err;
  if (code != CURLE_OK) {
    // The message names no URL: download URLs may carry signatures.
    return errors::New(error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
  }
  return {};
}

}  // namespace zendor::config
