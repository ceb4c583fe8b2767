#pragma once

#include <string>

#include "lib/kit/errors/error.h"
#include "lib/gnmi/target.h"

namespace gnmilib {

// Why the client certificate and key texts read from the files of config
// cannot serve a handshake, naming the file at fault; no error when they can.
errors::Error CheckKeyPair(const TargetConfig& config, const std::string& cert,
                           const std::string& key);

}  // namespace gnmilib
