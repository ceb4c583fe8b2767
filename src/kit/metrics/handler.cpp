/*
 * Builds the metrics exposition handler. Each request gathers the registry, renders the families
 * as text and gzips the body when the client accepts gzip. A gathering or encoding failure becomes
 * a 500 plain-text response and is logged and counted by cause. Every copy of the returned closure
 * shares one const Exposition, whose only mutable state is an atomic size hint.
 */
#include "kit/metrics/handler.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "kit/metrics/handles.h"
#include "kit/metrics/text_format.h"
#include "kit/precond/precond.h"

namespace zendor::kit::metrics {
namespace {

// Case-insensitive equality. The four-iterator std::equal returns false when the lengths differ,
// and the cast to unsigned char keeps negative values away from tolower.
bool EqualFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The first Accept-Encoding header lists "gzip", bare or with parameters.
bool GzipAccepted(const std::vector<HttpHeader>& headers) {
  // Only the first header of that name is read, matched without regard to case, so accept-encoding
  // counts too.
  auto header = std::find_if(headers.begin(), headers.end(), [](const HttpHeader& h) {
    return EqualFold(h.name, "Accept-Encoding");
  });
  if (header == headers.end()) return false;
  std::string_view list = header->value;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    // Each comma-separated entry is trimmed and tested. In " br , gzip " the parts are br and
    // gzip, so it matches, while gzipx fails both tests.
    const std::string_view part = Trim(list.substr(0, comma));
    if (part == "gzip" || part.starts_with("gzip;")) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

errors::Result<std::string> Gzip(std::string_view data) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip header and trailer around the deflate data.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return tl::unexpected(errors::New("could not start gzip compression"));
  }
  // deflateBound sizes the buffer for the worst case, so a single deflate call with Z_FINISH can
  // end the stream; total_out then trims the unused tail.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    return tl::unexpected(errors::Errorf("gzip compression failed with code {}", result));
  }
  return out;
}

HttpResponse ErrorResponse(const errors::Error& err) {
  return HttpResponse{500,
                      {{"Content-Type", "text/plain; charset=utf-8"},
                       {"X-Content-Type-Options", "nosniff"}},
                      "An error has occurred while serving metrics:\n\n" + err.Message() + "\n"};
}

struct Exposition {
  std::shared_ptr<Registry> registry;
  Counter gathering_errors;
  Counter encoding_errors;
  logger::Logger log;
  // The previous body's size: the next one is about as large, and growing a
  // body of megabytes step by step costs more than writing it.
  mutable std::atomic<size_t> last_size{0};

  HttpResponse Serve(const std::vector<HttpHeader>& request_headers) const {
    Gathered gathered = registry->Gather();
    // Any gathering error drops the whole gathered output, so no partial set of families is
    // served.
    if (!gathered.errors.empty()) {
      const errors::Error err = errors::Join(gathered.errors);
      log.Info("error gathering metrics: " + err.Message());
      gathering_errors.Inc();
      return ErrorResponse(err);
    }
    HttpResponse response;
    response.headers.push_back({"Content-Type", kTextContentType});
    // Reserving 110% of the last size leaves room for growth: a previous 1000-byte body reserves
    // 1100. The first request reserves nothing, and relaxed order is enough for a hint.
    response.body.reserve(last_size.load(std::memory_order_relaxed) * 11 / 10);
    if (auto err = WriteText(gathered.families, response.body)) return EncodingFailed(err);
    // The uncompressed size is kept, since that is the size the next body is built up to.
    last_size.store(response.body.size(), std::memory_order_relaxed);
    if (GzipAccepted(request_headers)) {
      auto compressed = Gzip(response.body);
      if (!compressed) return EncodingFailed(compressed.error());
      response.body = *std::move(compressed);
      response.headers.push_back({"Content-Encoding", "gzip"});
    }
    return response;
  }

  HttpResponse EncodingFailed(const errors::Error& err) const {
    log.Info("error encoding and sending metric family: " + err.Message());
    encoding_errors.Inc();
    return ErrorResponse(err);
  }
};

}  // namespace

HttpHandler NewHandler(std::shared_ptr<Registry> registry, const Registerer& errors_registerer,
                       logger::Logger log) {
  // RegisterOrGetVec lets a second handler on the same registerer reuse the family that is already
  // there instead of failing.
  auto vec = errors_registerer.RegisterOrGetVec<prometheus::Counter>(
      MetricOpts{"", "promhttp_metric_handler_errors_total",
                 "Total number of internal errors encountered by the promhttp metric handler.",
                 {}},
      {"cause"});
  if (!vec) precond::CheckNoErr(vec.error());
  const CounterVec errors_total(*vec, {});
  // Both cause series are bound here, so each exists at zero before any error and Serve only has
  // to increment.
  auto exposition = std::make_shared<const Exposition>(
      std::move(registry), errors_total.With({{"cause", "gathering"}}),
      errors_total.With({{"cause", "encoding"}}), std::move(log));
  return [exposition](const std::vector<HttpHeader>& request_headers) {
    return exposition->Serve(request_headers);
  };
}

}  // namespace zendor::kit::metrics
