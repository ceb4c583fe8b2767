#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kit/errors/error.h"

namespace zendor::common {

// The paths of the recordings with this extension (".snmprec", ".gnmirec")
// among the given paths: a file is taken when its name ends in the extension
// (counted from the last "."), a directory is searched recursively. Sorted.
// A path that cannot be read fails with "failed to access <quoted path>: ...".
kit::errors::Result<std::set<std::string>> FindRecordings(const std::vector<std::string>& paths,
                                                          std::string_view extension);

}  // namespace zendor::common
