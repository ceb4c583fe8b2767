#include "cmd/args.h"

#include <fmt/format.h>

#include "version/version.h"

namespace zendor::cmd {

std::string Args::Version() const {
  return fmt::format("version.BuildVersion {} [{}]", version::BuildVersion, version::BuildCommit);
}

}  // namespace zendor::cmd
