// Modules that resolve but whose functions this build does not provide.
#include <fmt/format.h>

#include "lib/starlark/modules/module_list.h"
#include "lib/starlark/starlark.h"

namespace starlark::modules {

namespace {

class Unavailable : public Custom {
 public:
  Unavailable(std::string name, std::string reason) : name_(std::move(name)), reason_(std::move(reason)) {
    frozen_.store(true);
  }
  std::string TypeName() const override { return "module"; }
  std::string Repr() const override { return "<module \"" + name_ + "\">"; }
  // Every member is a function that fails when called.
  Result<Value> Attr(std::string_view member) const override {
    std::string msg = fmt::format("cannot be called: {}", reason_);
    return NewBuiltin(name_ + "." + std::string(member),
                      [msg](Thread&, std::span<const Value>, std::span<const Kwarg>) -> Result<Value> {
                        return tl::unexpected(Error(msg));
                      });
  }

 private:
  std::string name_, reason_;
};

}  // namespace

Value UnavailableModule(std::string name, std::string reason) {
  return Value::Adopt(new Unavailable(std::move(name), std::move(reason)));
}

}  // namespace starlark::modules
