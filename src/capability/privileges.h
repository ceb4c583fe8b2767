#pragma once

#include <string>

namespace zendor::capability {

// The process's own Linux capability set in libcap's text form ("=" when
// empty, "cap_net_raw=ep"); empty text when the set cannot be read.
std::string GetPrivileges();

}  // namespace zendor::capability
