// Pre-order traversal of a syntax tree.
#pragma once

#include <functional>

#include "lib/starlark/syntax.h"

namespace starlark::syntax {

// Calls visit for n and, while visit returns true, for each node below it in source order.
void Walk(const Node& n, const std::function<bool(const Node&)>& visit);

// Walks every statement of a file.
void Walk(const File& f, const std::function<bool(const Node&)>& visit);

}  // namespace starlark::syntax
