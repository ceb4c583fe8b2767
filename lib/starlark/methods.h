// Built-in methods of the built-in types, looked up by receiver type and name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/starlark/objects.h"

namespace starlark {

// The method of type t called name, or null.
BuiltinFn FindMethod(Type t, std::string_view name);
std::vector<std::string> MethodNames(Type t);

// The built-in methods that share a name, indexed by receiver type, so that a call site
// finds its method without a search.
struct MethodSet {
  BuiltinFn fn[static_cast<size_t>(Type::kCustom) + 1] = {};
};
// Lives as long as the process; null when no built-in type has a method called name.
const MethodSet* MethodsNamed(std::string_view name);

// The candidate closest to name by edit distance, or "" when none is close.
std::string SpellingSuggestion(std::string_view name, const std::vector<std::string>& candidates);

// Name of a Starlark function value.
std::string FunctionName(const Value& fn);

// String formatting: s % args and s.format(...).
Value FormatPercent(const std::string& format, const Value& args);

}  // namespace starlark
