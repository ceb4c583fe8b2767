#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::influx {

// Makes gzip forms at zlib's default level. The compressor state and its
// scratch space are kept between calls, so a batch costs no fresh set-up or
// large allocation. Not safe for concurrent use.
class Gzipper {
 public:
  Gzipper();
  ~Gzipper();
  Gzipper(const Gzipper&) = delete;
  Gzipper& operator=(const Gzipper&) = delete;

  kit::errors::Result<std::string> Compress(std::string_view data);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::string scratch_;
};

}  // namespace zendor::influx
