#pragma once

#include <string_view>

#include "lib/kit/errors/error.h"

namespace gnmi {
class Path;
}

namespace gnmilib {

// Reads a gNMI path text such as "origin:/a/b[k=v][k2=v2]/c" into out:
// elements split at "/" outside brackets, keys in brackets, "\" escaping the
// next character. Fails for unbalanced brackets and keys without "=".
zendor::kit::errors::Error ParsePath(std::string_view text, ::gnmi::Path& out);

}  // namespace gnmilib
