/*
 * Returns a handler that ignores the request headers and answers each call from the checker's
 * latest cached result: its HTTP status, a JSON content type and its JSON body.
 */
#include "kit/health/http_handler.h"

namespace zendor::kit::health {

metrics::HttpHandler NewHTTPHandler(Checker checker) {
  return [checker = std::move(checker)](const std::vector<metrics::HttpHeader>&) {
    auto latest = checker.Latest();
    return metrics::HttpResponse{.status = latest->HTTPStatus,
                                 .headers = {{"Content-Type", "application/json"}},
                                 .body = latest->JSON};
  };
}

}  // namespace zendor::kit::health
