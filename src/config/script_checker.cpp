#include "config/script_checker.h"

namespace zendor::config {

namespace {

class AcceptAll final : public ScriptChecker {
 public:
  kit::errors::Error CheckSyntax(std::string_view, std::string_view) const override { return {}; }
  kit::errors::Error CheckLibrary(std::string_view, std::string_view) const override { return {}; }
};

}  // namespace

const ScriptChecker& AcceptAllScripts() {
  static const AcceptAll checker;
  return checker;
}

}  // namespace zendor::config
