#pragma once

#include <functional>
#include <set>
#include <string>

namespace zendor::config {

// The environment variables that secret settings read through ${env:NAME}:
// their values are secrets too, whatever their names, so the environment
// listing must not show them.
using SecretVariables = std::set<std::string, std::less<>>;

// Collects the variables that secret settings read while it lives on this
// thread. A load of the main file or of a document holds one and hands what
// it collected on with what it loaded.
class SecretVariableTrace {
 public:
  SecretVariableTrace();
  ~SecretVariableTrace();
  SecretVariableTrace(const SecretVariableTrace&) = delete;
  SecretVariableTrace& operator=(const SecretVariableTrace&) = delete;

  // Adds name to the innermost trace of this thread; does nothing without one.
  static void Note(std::string name);

  const SecretVariables& Names() const { return names_; }

 private:
  SecretVariables names_;
  SecretVariableTrace* outer_;
};

}  // namespace zendor::config
