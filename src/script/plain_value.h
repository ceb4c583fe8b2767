#pragma once

#include <cstdint>
#include <string>

#include "lib/starlark/value.h"

namespace zendor::script {

// A Custom value of this package: scripts may not hash it ("<type> is not
// hashable"); unless a type says otherwise it prints as its type name and
// reads false. Freezing leaves it changeable, so a frozen global holding one
// stays usable.
class PlainValue : public starlark::Custom {
 public:
  std::string Repr() const override { return TypeName(); }
  bool Truth() const override { return false; }
  starlark::Result<std::uint32_t> Hash() const override {
    return tl::unexpected(starlark::Error(TypeName() + " is not hashable"));
  }
};

}  // namespace zendor::script
