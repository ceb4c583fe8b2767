/*
 * Moves HTTP/1 messages over a stream socket by driving a Beast parser or serializer in a loop,
 * with one awaited read or write per step. RequestReader's buffer lives as long as the connection,
 * so bytes read past one request are kept for the next.
 */
#include "socket/http_io.h"

#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/serializer.hpp>

#include "lib/kit/runtime/task.h"

namespace zendor::socket {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using kit::runtime::Task;

namespace {

// Named apart from the listener's constants: a unity build joins the sources.
constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxRead = 64 * 1024;

}  // namespace

Task<error_code> RequestReader::ReadHeader(RequestParser& parser) {
  parser.header_limit(kMaxHeader);
  auto read = ReadUntil(parser, true);
  co_return co_await std::move(read);
}

Task<error_code> RequestReader::ReadRest(RequestParser& parser) {
  auto read = ReadUntil(parser, false);
  co_return co_await std::move(read);
}

Task<error_code> RequestReader::ReadUntil(RequestParser& parser, bool header_only) {
  for (;;) {
    if (header_only ? parser.is_header_done() : parser.is_done()) co_return error_code();
    if (buffer_.size() > 0) {
      error_code ec;
      // put returns how many bytes it took, and only those are consumed. need_more means the
      // buffered bytes end mid-element, so a read must add to them.
      buffer_.consume(parser.put(buffer_.data(), ec));
      if (!ec) continue;
      if (ec != http::error::need_more) co_return ec;
    }
    const std::size_t room = boost::beast::read_size(buffer_, kMaxRead);
    // read_size gives 0 only once the buffer already holds its limit of kMaxHeader unparsed bytes,
    // so an element that large fails here.
    if (room == 0) co_return error_code(http::error::buffer_overflow);
    auto read = socket_.async_read_some(buffer_.prepare(room), kAwaitTuple);
    auto [ec, n] = co_await std::move(read);
    buffer_.commit(n);
    if (ec == asio::error::eof) {
      if (!parser.got_some()) co_return error_code(http::error::end_of_stream);
      ec = {};
      // Once some bytes have been seen, EOF goes to the parser. The parser completes a body that
      // ends at close, or reports partial_message; the loop then checks whether the request is
      // done.
      parser.put_eof(ec);
      if (ec) co_return ec;
      continue;
    }
    if (ec) co_return ec;
  }
}

Task<error_code> WriteResponse(Protocol::socket& socket, HttpResponse& message, bool header_only) {
  http::response_serializer<http::string_body> serializer(message);
  serializer.split(header_only);
  std::vector<asio::const_buffer> pending;
  while (!(header_only ? serializer.is_header_done() : serializer.is_done())) {
    error_code ec;
    pending.clear();
    // The callback only collects the buffers. The bytes are written after it returns, and
    // consume(n) then moves the serializer past them.
    serializer.next(ec, [&pending](error_code&, const auto& buffers) {
      for (asio::const_buffer buffer : boost::beast::buffers_range_ref(buffers)) {
        pending.push_back(buffer);
      }
    });
    if (ec) co_return ec;
    auto write = asio::async_write(socket, pending, kAwaitTuple);
    auto [written, n] = co_await std::move(write);
    if (written) co_return written;
    serializer.consume(n);
  }
  co_return error_code();
}

}  // namespace zendor::socket
