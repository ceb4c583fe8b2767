/*
 * Compresses each whole input into one gzip stream with zlib. One deflate state and one output
 * buffer are kept across calls: the first call initialises the state, later calls reset it, and
 * the destructor frees it only when set-up succeeded.
 */
#include "influx/gzip.h"

#include <zlib.h>

namespace zendor::influx {

struct Gzipper::Stream {
  z_stream z{};
  bool ready = false;
};

Gzipper::Gzipper() : stream_(std::make_unique<Stream>()) {}

Gzipper::~Gzipper() {
  if (stream_->ready) deflateEnd(&stream_->z);
}

kit::errors::Result<std::string> Gzipper::Compress(std::string_view data) {
  z_stream& z = stream_->z;
  if (!stream_->ready) {
    // Adding 16 to the 15-bit window asks zlib for a gzip header and trailer instead of the zlib
    // wrapper.
    constexpr int kGzipWindow = 15 + 16;
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      return tl::unexpected(kit::errors::New("gzip: cannot initialise the compressor"));
    }
    stream_->ready = true;
  } else {
    deflateReset(&z);
  }
  // deflateBound sizes the buffer so that a single Z_FINISH call can hold the whole stream; the
  // buffer only grows.
  const std::size_t bound = deflateBound(&z, data.size());
  if (scratch_.size() < bound) scratch_.resize(bound);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(scratch_.data());
  z.avail_out = static_cast<uInt>(scratch_.size());
  const int status = deflate(&z, Z_FINISH);
  if (status != Z_STREAM_END) {
    return tl::unexpected(kit::errors::Errorf("gzip: deflate failed with status {}", status));
  }
  // deflateReset zeroes total_out, so it counts only this call's output.
  return std::string(scratch_.data(), z.total_out);
}

}  // namespace zendor::influx
