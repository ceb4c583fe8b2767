#pragma once

#include <memory>
#include <string>

#include "lib/starlark/thread.h"
#include "script/script.h"

namespace zendor::script {

struct Script::State {
  // The frozen globals shared by every Script of the same text.
  starlark::StringDict module;
  std::unique_ptr<starlark::Thread> thread;
  // The name the script was compiled under, for the reason of a cancel.
  std::string source_name;
};

}  // namespace zendor::script
