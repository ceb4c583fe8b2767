/*
 * Reads the calling process's capability set with libcap as text, freeing both libcap allocations.
 */
#include "capability/privileges.h"

#include <sys/capability.h>
#include <unistd.h>

namespace zendor::capability {

std::string GetPrivileges() {
  cap_t caps = cap_get_pid(getpid());
  if (caps == nullptr) return "";
  std::string text;
  if (char* raw = cap_to_text(caps, nullptr)) {
    text = raw;
    cap_free(raw);
  }
  cap_free(caps);
  return text;
}

}  // namespace zendor::capability
