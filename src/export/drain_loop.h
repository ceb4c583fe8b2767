#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "export/drain.h"
#include "export/exporter.h"
#include "export/ledger.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task.h"

namespace zendor::exporter {

// When a value left the input.
enum class Taken {
  kRunning,   // before the stop
  kStopping,  // after the stop, within the drain's limit
  kLeftOver,  // still queued at the drain's limit
};

// A destination's input of batches as its loop reads it: each batch
// received is counted in books as taken, unless its feeder counts it
// (InputCloser::kFeeder: a Multi counts what it takes for the destination).
class CountedInput {
 public:
  CountedInput(kit::runtime::Channel<Batch> input, std::shared_ptr<Ledger> books,
               InputCloser closer)
      : input_(std::move(input)),
        books_(closer == InputCloser::kSelf ? std::move(books) : nullptr) {}

  kit::runtime::Task<std::optional<Batch>> Receive(kit::runtime::Context ctx) const {
    auto receive = input_.Receive(std::move(ctx));
    std::optional<Batch> batch = co_await std::move(receive);
    Count(batch);
    co_return batch;
  }
  std::optional<Batch> TryReceive() const {
    std::optional<Batch> batch = input_.TryReceive();
    Count(batch);
    return batch;
  }
  void Close() const { input_.Close(); }

 private:
  void Count(const std::optional<Batch>& batch) const {
    if (books_ && batch && *batch) books_->Took((*batch)->size());
  }

  kit::runtime::Channel<Batch> input_;
  std::shared_ptr<Ledger> books_;
};

// An exporter's loop and its stop: takes what input gives until ctx ends;
// then (closing input first when closer is kSelf) takes what is queued,
// calls stopping(how many that was) before handing those on, and goes on
// taking until input is closed and empty or drain_ctx ends; then closes input
// and hands on what is still queued. take(value, Taken) gives a Task<void>.
// input is a Channel, or what receives and closes as one does; it must
// outlive the loop.
template <class Input, class Take, class Stopping>
kit::runtime::Task<void> TakeUntilDrained(kit::runtime::Context ctx,
                                          kit::runtime::Context drain_ctx, Input& input,
                                          InputCloser closer, Take take, Stopping stopping) {
  using T = typename decltype(input.TryReceive())::value_type;
  for (;;) {
    auto receive = input.Receive(ctx);
    std::optional<T> value = co_await std::move(receive);
    if (!value) break;
    auto taken = take(std::move(*value), Taken::kRunning);
    co_await std::move(taken);
  }
  if (closer == InputCloser::kSelf) input.Close();
  std::vector<T> queued;
  while (std::optional<T> value = input.TryReceive()) queued.push_back(std::move(*value));
  stopping(queued.size());
  for (T& value : queued) {
    auto taken = take(std::move(value), Taken::kStopping);
    co_await std::move(taken);
  }
  for (;;) {
    auto receive = input.Receive(drain_ctx);
    std::optional<T> value = co_await std::move(receive);
    if (!value) break;
    auto taken = take(std::move(*value), Taken::kStopping);
    co_await std::move(taken);
  }
  // From now on a send fails and the value is its sender's to count.
  input.Close();
  while (std::optional<T> value = input.TryReceive()) {
    auto taken = take(std::move(*value), Taken::kLeftOver);
    co_await std::move(taken);
  }
}

}  // namespace zendor::exporter
