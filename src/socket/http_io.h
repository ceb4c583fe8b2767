#pragma once

#include <cstddef>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include "lib/kit/runtime/task_fwd.h"

// Heavy: included by the sources of the HTTP servers only.
namespace zendor::socket {

using Protocol = boost::asio::generic::stream_protocol;
using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The most a request's header may take, and apart from it its trailer.
inline constexpr std::size_t kMaxHeader = 8 * 1024;

// Reads the requests of one connection, one after another. The parse runs in
// the caller's coroutine: whatever it throws reaches the caller, never the
// event loop. What the parser has not taken yet is held in a buffer of
// kMaxHeader bytes, so that a header or a trailer larger than that fails with
// header_limit or buffer_overflow instead of growing without end.
class RequestReader {
 public:
  explicit RequestReader(Protocol::socket& socket) : socket_(socket) {}

  // Reads into parser up to the end of the request's header.
  kit::runtime::Task<boost::system::error_code> ReadHeader(RequestParser& parser);
  // Reads the rest of the request whose header parser holds.
  kit::runtime::Task<boost::system::error_code> ReadRest(RequestParser& parser);

 private:
  kit::runtime::Task<boost::system::error_code> ReadUntil(RequestParser& parser, bool header_only);

  Protocol::socket& socket_;
  boost::beast::flat_buffer buffer_{kMaxHeader};
};

// Writes message (its header alone when header_only), serialized in the
// caller's coroutine for the same reason.
kit::runtime::Task<boost::system::error_code> WriteResponse(Protocol::socket& socket,
                                                            HttpResponse& message,
                                                            bool header_only);

}  // namespace zendor::socket
