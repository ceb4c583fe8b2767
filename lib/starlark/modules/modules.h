// The standard modules that scripts reach through load().
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "lib/starlark/error.h"
#include "lib/starlark/value.h"

namespace starlark::modules {

// The globals that load(name, ...) binds for a standard module name such as "time.star" or
// "encoding/json.star"; an error for any other name. The result is frozen, built once and
// shared by every caller and thread.
Result<StringDict> Load(std::string_view name);

// Sets the clock behind time.now() for the whole process (a frozen clock makes script time
// fixed); an empty function restores the system clock. Safe to call at any time.
using NowFunc = std::function<std::chrono::system_clock::time_point()>;
void SetNow(NowFunc now);

}  // namespace starlark::modules
