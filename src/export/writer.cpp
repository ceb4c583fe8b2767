#include <cerrno>
#include <cstring>

#include "export/writer.h"

namespace zendor::exporter::detail {

kit::errors::Error StreamFailure(std::ostream& out) {
  if (out) return {};
  const int cause = errno;
  out.clear();
  if (cause == 0) return kit::errors::New("write failed");
  return kit::errors::Errorf("write failed: {}", std::strerror(cause));
}

}  // namespace zendor::exporter::detail
