#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "export/ledger.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task_fwd.h"
#include "record/record.h"

namespace zendor::exporter {

// The records of one report run. Shared by every destination and never
// changed once sent.
using Batch = std::shared_ptr<const std::vector<record::Record>>;

// Where batches of records go.
class Exporter {
 public:
  virtual ~Exporter() = default;

  // Where the records are written to, with no credential in it: the text
  // that logs and inspection show.
  virtual std::string GetEndpoint() const = 0;
  // The queue of batches; a send waits while the exporter does not take it.
  virtual kit::runtime::Channel<Batch> Input() const = 0;
  // Fires once the exporter runs.
  virtual kit::runtime::Signal Ready() const = 0;
  // Runs until ctx ends; then writes out what it has already taken.
  virtual kit::runtime::Task<void> Start(kit::runtime::Context ctx) = 0;
  // The records it took and gave up on for good: a failed write to standard
  // output, a batch its write client dropped (refused, out of retries,
  // expired, pushed out of the retry buffer, cut off by the final flush), and
  // what it took but did not hand on (shards that never reached a worker's
  // client by the drain's end, and records a combined exporter pushed out of
  // a destination's full store or still held there at the drain's end,
  // counted once per destination that lost them), and what GiveUpHeld gave
  // up. Each record is named once, in a warning with its destination and
  // `records`, by the time it is counted. Complete once its final flush is
  // over (it has left the wait group it joined), or once GiveUpHeld has run.
  // Left out:
  //  - records it never took: a send that failed is the sender's to count;
  //  - batches with no destination (warned at start);
  //  - records and values a format cannot carry (see the writers).
  virtual std::size_t Undelivered() const = 0;
  // Past the stop's deadline, its tasks still running: gives up what each
  // destination took and has neither delivered nor counted yet, named by
  // destination in a warning, so that Undelivered is complete; what its
  // tasks give up later is neither named nor counted.
  virtual void GiveUpHeld() = 0;

  // What the destination took and what became of it; a Multi feeding it
  // counts in it what it takes for it.
  const std::shared_ptr<Ledger>& Books() const { return books_; }

 private:
  std::shared_ptr<Ledger> books_ = std::make_shared<Ledger>();
};

// The capacity of a destination's input queue, in batches.
inline constexpr std::size_t kQueueSize = 1000;

}  // namespace zendor::exporter
