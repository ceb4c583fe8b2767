/*
 * Reads this process's id from getpid and its arguments from proc_root's self/cmdline, split at
 * zero bytes.
 */
#include "system/process.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "lib/kit/file/read.h"

namespace zendor::system {

void to_json(nlohmann::ordered_json& json, const Process& process) {
  json = {{"Id", process.Id}, {"Args", process.Args}};
}

Process GetProcess(const std::filesystem::path& proc_root) {
  Process process{.Id = static_cast<int>(::getpid()), .Args = {}};
  std::string raw = kit::file::ReadWholeFile((proc_root / "self" / "cmdline").string()).value_or("");
  // NUL-terminated arguments, one after another.
  std::size_t begin = 0;
  while (begin < raw.size()) {
    std::size_t end = raw.find('\0', begin);
    // A last argument without a trailing zero still counts, and an empty argument stays:
    // "a\0\0b\0" gives "a", "" and "b".
    if (end == std::string::npos) end = raw.size();
    process.Args.push_back(raw.substr(begin, end - begin));
    begin = end + 1;
  }
  return process;
}

}  // namespace zendor::system
