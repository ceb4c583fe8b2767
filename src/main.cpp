#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "capability/grpc_log.h"
#include "capability/log_writer.h"
#include "cmd/run.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/wait_group.h"
#include "logger/process.h"
#include "system/huge_page_heap.h"

#if defined(ZENDOR_SANITIZE_ADDRESS)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  using namespace zendor;
  // A reader that goes away (standard output piped to `head`, the host
  // agent's log descriptor) makes the next write fail with EPIPE, which the
  // writer handles, instead of ending the process before its final flush.
  std::signal(SIGPIPE, SIG_IGN);
  // Before the heap grows: the first poll of a large table touches megabytes of fresh memory.
  system::UseHugePageHeap();
  // First, before anything opens a descriptor: the host agent's log
  // descriptor 3 must still be the one it handed over.
  logger::SetUpProcessLogger(capability::LogWriter());
  capability::RouteGrpcLog();

  auto [root, cancel_root] = kit::runtime::WithCancel(kit::runtime::Background());
  kit::runtime::WaitGroup wait_group;
  const int status =
      cmd::Run(root, cancel_root, wait_group, std::vector<std::string>(argv, argv + argc));
  logger::Close();
#if defined(ZENDOR_SANITIZE_ADDRESS)
  // _exit skips LeakSanitizer's check at exit: a sanitized run checks here, and a leak fails it
  // with LeakSanitizer's own status whatever the run's was.
  constexpr int kLeakStatus = 23;
  if (__lsan_do_recoverable_leak_check() != 0) _exit(kLeakStatus);
#endif
  // Static destructors must not race threads that may still be parked.
  _exit(status);
}
