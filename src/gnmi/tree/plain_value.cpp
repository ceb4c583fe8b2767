/*
 * Writes a PlainValue into a script value builder by visiting its variant: each scalar goes to the
 * builder call of its own kind, monostate becomes None, and a list recurses between BeginList and
 * EndList.
 */
#include "gnmi/tree/plain_value.h"


namespace zendor::gnmi::tree {

namespace {

// Merges the lambdas into one visitor, so std::visit calls the lambda whose parameter matches the
// alternative held.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

}  // namespace

void ToScript(const PlainValue& value, scriptvalue::ScriptValueBuilder& out) {
  std::visit(Overloaded{
                 [&](std::monostate) { out.None(); },
                 [&](std::uint64_t v) { out.Uint(v); },
                 [&](std::int64_t v) { out.Int(v); },
                 [&](double v) { out.Float(v); },
                 [&](const std::string& v) { out.String(v); },
                 [&](bool v) { out.Bool(v); },
                 [&](const Bytes& v) { out.Bytes(v.Data); },
                 [&](const PlainList& list) {
                   out.BeginList();
                   for (const PlainValue& element : list) ToScript(element, out);
                   out.EndList();
                 },
             },
             value.V);
}

}  // namespace zendor::gnmi::tree
