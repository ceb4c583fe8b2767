/*
 * Turns the uname(2) record and gethostname(2) into strings, making either call's failure an error
 * that carries strerror's text.
 */
#include "system/operating_system.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zendor::system {
namespace {

template <std::size_t N>
std::string PrintableText(const char (&field)[N]) {
  std::string text;
  // Stops at the first zero byte, or at N when the field fills its array without one; tabs and
  // non-ASCII bytes are dropped, not replaced.
  for (char c : field) {
    if (c == '\0') break;
    if (c >= 32 && c <= 126) text.push_back(c);
  }
  return text;
}

}  // namespace

OperatingSystem FromUname(const struct utsname& record) {
  return {PrintableText(record.sysname), PrintableText(record.version),
          PrintableText(record.release), PrintableText(record.machine)};
}

void to_json(nlohmann::ordered_json& json, const OperatingSystem& os) {
  json = {{"Name", os.Name}, {"Version", os.Version}, {"Release", os.Release},
          {"Machine", os.Machine}};
}

kit::errors::Result<OperatingSystem> GetOperatingSystem() {
  struct utsname record {};
  if (::uname(&record) != 0) {
    return tl::unexpected(kit::errors::Errorf("uname: {}", std::strerror(errno)));
  }
  return FromUname(record);
}

kit::errors::Result<std::string> GetHostname() {
  // Passing one byte less than the buffer keeps its last zero, so the name stays terminated even
  // if gethostname cuts it short.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return tl::unexpected(kit::errors::Errorf("gethostname: {}", std::strerror(errno)));
  }
  return std::string(name);
}

}  // namespace zendor::system
