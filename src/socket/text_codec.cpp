/*
 * Compresses a whole buffer into a gzip stream with a single zlib deflate call.
 */
#include "socket/text_codec.h"

#include <zlib.h>

namespace zendor::socket {

namespace errors = kit::errors;

errors::Result<std::string> Gzip(std::string_view bytes) {
  z_stream stream{};
  // 16 above the window bits asks zlib for the gzip wrapper.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return tl::unexpected(errors::Errorf("failed to write to gzip writer: {}",
                                         stream.msg ? stream.msg : "deflate init"));
  }
  // deflateBound gives the worst-case output size, so one Z_FINISH call can always finish; the
  // string is then cut to total_out.
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // deflateEnd runs before rc is checked, so the stream's memory is released on the failure path
  // too.
  const bool ended = deflateEnd(&stream) == Z_OK;
  if (rc != Z_STREAM_END) {
    return tl::unexpected(errors::Errorf("failed to write to gzip writer: zlib error {}", rc));
  }
  if (!ended) return tl::unexpected(errors::New("failed to close gzip writer: zlib error"));
  return out;
}

}  // namespace zendor::socket
