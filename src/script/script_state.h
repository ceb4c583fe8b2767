#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/starlark/thread.h"
#include "script/script.h"

namespace zendor::script {

struct Script::State {
  // The frozen globals shared by every Script of the same text.
  starlark::StringDict module;
  std::unique_ptr<starlark::Thread> thread;
  // The name the script was compiled under, for the reason of a cancel.
  std::string source_name;
  // The fields of the last call whose integer left as its decimal text.
  std::vector<std::string> text_integers;
};

}  // namespace zendor::script
