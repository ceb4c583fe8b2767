#include <cerrno>
#include <cstring>

#include "export/writer.h"

namespace zendor::exporter::detail {

namespace {

// out's call that just failed left its cause in errno: read before anything
// else can set it.
kit::errors::Error Failure(std::ostream& out) {
  const int cause = errno;
  out.clear();
  if (cause == 0) return kit::errors::New("write failed");
  return kit::errors::Errorf("write failed: {}", std::strerror(cause));
}

}  // namespace

kit::errors::Error WriteOut(std::ostream& out, std::string_view bytes) {
  errno = 0;
  if (out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return {};
  return Failure(out);
}

kit::errors::Error FlushOut(std::ostream& out) {
  errno = 0;
  if (out.flush()) return {};
  return Failure(out);
}

}  // namespace zendor::exporter::detail
