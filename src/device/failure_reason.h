#pragma once

#include <string>

#include "config/device.h"
#include "lib/kit/errors/error.h"

namespace zendor::device {

// Why the device could not be read, in the operator's words: the address
// with its port, the time limit and retries of a request nobody answered,
// and the SNMPv3 report by name with its likely cause. Errors of another
// kind are given after the address.
std::string FailureReason(const kit::errors::Error& err, const config::Device& device);

}  // namespace zendor::device
