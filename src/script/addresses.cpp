/*
 * Lets OID script values serve as dict keys: each hashes as its dotted text, and two compare equal
 * exactly when that text matches.
 */
#include "script/addresses.h"

#include "lib/starlark/ops.h"

namespace zendor::script {

starlark::Result<std::uint32_t> Oid::Hash() const {
  return starlark::Hash(starlark::Value::String(dotted_));
}

starlark::Result<bool> Oid::Compare(std::string_view op, const starlark::Custom& other) const {
  const auto& o = static_cast<const Oid&>(other);
  if (op == "==") return dotted_ == o.dotted_;
  if (op == "!=") return dotted_ != o.dotted_;
  // Any other comparison operator is left to the base Custom.
  return starlark::Custom::Compare(op, other);
}

}  // namespace zendor::script
