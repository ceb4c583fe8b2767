#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kit/errors/error.h"

// The process environment, read and written under one lock: the environment
// file and the host agent's reload change variables while threads run, and
// setenv/getenv are not safe against each other. Nothing else in the program
// calls getenv, setenv or unsetenv.
namespace zendor::kit::env {

// The value of name, or nullopt when it is not set (an empty value is set).
std::optional<std::string> Get(std::string_view name);

// Sets name to value. Fails for an empty name or one holding '=' or NUL.
errors::Error Set(std::string_view name, std::string_view value);

// Removes name; removing an unset variable is no error. Fails for a name that
// Set refuses.
errors::Error Unset(std::string_view name);

// A snapshot of the whole environment as "NAME=value" entries, in the
// environment's order.
std::vector<std::string> Environ();

}  // namespace zendor::kit::env
