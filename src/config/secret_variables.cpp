#include "config/secret_variables.h"

#include <functional>
#include <mutex>
#include <set>

namespace zendor::config {

namespace {

struct Noted {
  std::mutex mu;
  std::set<std::string, std::less<>> names;  // guarded by mu; a reload only adds
};

Noted& SecretVariables() {
  static Noted& noted = *new Noted;
  return noted;
}

}  // namespace

void NoteSecretVariable(std::string name) {
  Noted& noted = SecretVariables();
  std::lock_guard lock(noted.mu);
  noted.names.insert(std::move(name));
}

bool IsSecretVariable(std::string_view name) {
  Noted& noted = SecretVariables();
  std::lock_guard lock(noted.mu);
  return noted.names.contains(name);
}

}  // namespace zendor::config
