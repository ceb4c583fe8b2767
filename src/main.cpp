#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "capability/log_writer.h"
#include "cmd/run.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/wait_group.h"
#include "logger/process.h"
#include "system/huge_page_heap.h"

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

  auto [root, cancel_root] = kit::runtime::WithCancel(kit::runtime::Background());
  kit::runtime::WaitGroup wait_group;
  const int status =
      cmd::Run(root, cancel_root, wait_group, std::vector<std::string>(argv, argv + argc));
  logger::Close();
  // Static destructors must not race threads that may still be parked.
  _exit(status);
}
