#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zendor::system {

// Facts about this process.
struct Process {
  int Id = 0;
  // The command-line arguments, program name first.
  std::vector<std::string> Args;
};

// {"Id", "Args"}.
void to_json(nlohmann::ordered_json& json, const Process& process);

// This process's id and arguments, the arguments read from "self/cmdline"
// under proc_root. Never fails: unreadable arguments come out empty.
Process GetProcess(const std::filesystem::path& proc_root = "/proc");

}  // namespace zendor::system
