#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/metrics/registerer.h"
#include "kit/metrics/registry.h"
#include "logger/logger.h"

namespace zendor::kit::metrics {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponse {
  int status = 200;
  std::vector<HttpHeader> headers;
  std::string body;
};

// One exposition request, independent of the server that mounts it: the
// request's headers in, the whole response out. Safe for concurrent calls.
using HttpHandler = std::function<HttpResponse(const std::vector<HttpHeader>& request_headers)>;

// Serves everything in registry in the Prometheus text exposition format,
// gzip-compressed when the request's Accept-Encoding names gzip. A gathering
// or encoding error answers status 500 with its text, is logged at info level
// through log and is counted in "promhttp_metric_handler_errors_total" (label
// "cause": "gathering" or "encoding"), registered through errors_registerer
// or found there when another handler registered it first.
HttpHandler NewHandler(std::shared_ptr<Registry> registry, const Registerer& errors_registerer,
                       logger::Logger log);

}  // namespace zendor::kit::metrics
