/*
 * Keeps a per-thread chain of traces: each constructor makes itself innermost, its destructor
 * restores the outer one, and Note fills the innermost.
 */
#include "config/secret_variables.h"

namespace zendor::config {

namespace {

thread_local SecretVariableTrace* current = nullptr;

}  // namespace

SecretVariableTrace::SecretVariableTrace() : outer_(current) { current = this; }

SecretVariableTrace::~SecretVariableTrace() { current = outer_; }

void SecretVariableTrace::Note(std::string name) {
  if (current != nullptr) current->names_.insert(std::move(name));
}

}  // namespace zendor::config
