#pragma once

#include <string>

namespace zendor::sorvic {

// Moves the whole process, once, into a network namespace of its own (with a
// user namespace when not root) holding only `lo`, brought up, with ping
// sockets allowed for the process's group. Call it before any thread starts.
// Empty when the process is there; otherwise why it could not get there.
const std::string& EnterPrivateNetwork();

// Writes value to the sysctl file under /proc/sys; empty or why it failed.
std::string WriteSysctl(const std::string& name, const std::string& value);

}  // namespace zendor::sorvic
