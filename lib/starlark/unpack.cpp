/*
 * Checks a built-in's arguments and copies them into Value slots owned by the caller, failing
 * through Failf with a message for the script. The slots must start unbound, because a bound slot
 * is what marks a parameter as already given.
 */
#include "lib/starlark/unpack.h"

#include "lib/starlark/ops.h"

namespace starlark {

// Positional arguments fill params in order; each keyword is then matched by name with any
// trailing '?' dropped. For {"x", "y?"}, f(1, y=2) binds both, while f(1, x=2) fails as a repeated
// x.
void Unpack(const Args& args, std::initializer_list<ParamSpec> params) {
  size_t n = params.size();
  if (args.pos.size() > n) {
    Failf("got {} arguments, want at most {}", args.pos.size(), n);
  }
  size_t i = 0;
  for (const ParamSpec& p : params) {
    if (i < args.pos.size()) *p.out = args.pos[i];
    ++i;
  }
  for (const Kwarg& kw : args.kw) {
    const std::string& key = StringOf(kw.first);
    bool found = false;
    i = 0;
    for (const ParamSpec& p : params) {
      std::string_view name = p.name;
      if (!name.empty() && name.back() == '?') name.remove_suffix(1);
      if (name == key) {
        if (p.out->IsBound()) Failf("got multiple values for keyword argument \"{}\"", key);
        *p.out = kw.second;
        found = true;
        break;
      }
      ++i;
    }
    if (!found) Failf("unexpected keyword argument \"{}\"", key);
  }
  // Only names without a trailing '?' are required, so an optional slot may stay unbound.
  for (const ParamSpec& p : params) {
    if (!p.out->IsBound() && (p.name.empty() || p.name.back() != '?')) {
      Failf("missing argument for {}", p.name);
    }
  }
}

void UnpackPositional(const Args& args, size_t min, std::initializer_list<Value*> outs) {
  if (!args.kw.empty()) Fail("unexpected keyword arguments");
  if (args.pos.size() < min) {
    // With min 1 and three outs, a call with no arguments reports "want at least 1"; when min
    // equals the count, the qualifier is dropped.
    Failf("got {} arguments, want {}{}", args.pos.size(), min == outs.size() ? "" : "at least ", min);
  }
  if (args.pos.size() > outs.size()) {
    Failf("got {} arguments, want {}{}", args.pos.size(), min == outs.size() ? "" : "at most ", outs.size());
  }
  size_t i = 0;
  for (Value* out : outs) {
    if (i < args.pos.size()) *out = args.pos[i];
    ++i;
  }
}

void RequireIterable(const Value& v, std::string_view param) {
  Type t = v.type();
  bool ok = t == Type::kList || t == Type::kTuple || t == Type::kDict || t == Type::kSet ||
            t == Type::kRange || (t == Type::kCustom && Iter::TryNew(v) != nullptr);
  if (!ok) Failf("for parameter {}: got {}, want iterable", param, TypeName(v));
}

const std::string& RequireString(const Value& v, std::string_view param) {
  if (!v.Is(Type::kString)) Failf("for parameter {}: got {}, want string", param, TypeName(v));
  return StringOf(v);
}

}  // namespace starlark
