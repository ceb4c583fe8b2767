#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::socket {

// One HTTP request as the handlers see it, apart from the server that read it.
struct Request {
  std::string method;
  std::string path;   // decoded path of the target
  std::string query;  // raw text after "?", without it
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Ends when the client goes away or the server stops.
  kit::runtime::Context ctx;

  // The first header of that name, any letter case; empty when absent.
  std::string Header(std::string_view name) const;
};

// One HTTP response. A body without a Content-Type header is sent as
// "text/plain; charset=utf-8".
struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers one request of a server.
using Handler = std::function<kit::runtime::Task<Response>(Request)>;

// The error's text and a line feed as plain text.
Response TextError(int status, std::string_view text);

}  // namespace zendor::socket
