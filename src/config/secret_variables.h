#pragma once

#include <string>
#include <string_view>

namespace zendor::config {

// The environment variables that secret settings read through ${env:NAME}:
// their values are secrets too, whatever their names, so the environment
// listing must not show them.
void NoteSecretVariable(std::string name);
bool IsSecretVariable(std::string_view name);

}  // namespace zendor::config
