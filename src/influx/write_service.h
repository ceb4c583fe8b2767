#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "influx/destination_state.h"
#include "influx/gzip.h"
#include "influx/http.h"
#include "influx/line_rate.h"
#include "influx/write_options.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "logger/logger.h"

namespace zendor::influx {

// One batch of line protocol text.
struct Batch {
  std::string Text;
  std::size_t Lines = 0;
  kit::runtime::Clock::TimePoint Expires;
  unsigned Attempts = 0;  // failed attempts so far
  kit::runtime::Clock::TimePoint RetryAt{};  // not sent before this
  // Sent in a request of its own: it was in a joined request that was
  // refused for good, and may hold the line that was refused.
  bool Alone = false;
  std::uint64_t Seq = 0;  // its place in the queue, set by Enqueue
};

// The failure of one write attempt.
struct WriteFailure {
  long Status = 0;  // 0: no HTTP answer
  std::optional<std::chrono::seconds> RetryAfter;
  std::string Text;
  // The kind of failure, alike for every attempt that failed so: the HTTP
  // status, or why no answer came.
  std::string Cause;

  std::string Message() const { return Text; }
  // 429, 5xx and transport failures are worth another attempt.
  bool Retryable() const { return Status == 0 || Status == 429 || Status >= 500; }
};

// Called for every failed attempt, with the request's text, the failure and
// the attempts its oldest batch made before; false drops its batches (those
// not worth another attempt are dropped anyway).
using WriteFailedCallback =
    std::function<bool(const std::string& batch, const kit::errors::Error& err, unsigned attempts)>;

// "<endpoint>/api/v2/write?org=..&bucket=..&precision=ns".
std::string WriteURL(std::string_view endpoint, std::string_view org, std::string_view bucket);

// Sends batches gzip-compressed, oldest first, and keeps failed ones in a
// retry queue. Each batch waits out its own back-off, growing with its failed
// attempts, while newer ones go on being sent: a destination that refuses
// some posts keeps up with its writers. The whole destination pauses only
// while it looks down: a post got no answer, or a Retry-After, or the last
// DestinationState::kDownAfter posts were all refused; the pause grows with
// the pauses in a row, but outlasts neither what the retry buffer can still
// take at the rate lines come in nor, once it is full, the first back-off; a
// down destination is tried with one batch at a time, and once it answers,
// every batch waiting is due at once. Otherwise the batches due go joined
// into requests as large as the options' request size allows. A
// joined request refused for good is split: its batches are sent again each
// on its own, several side by side, so only a batch refused on its own is
// dropped, and a slow endpoint is not left behind meanwhile. The queue does not
// wait for the next batch: its owner calls SendDue at NextDue. Not safe for
// concurrent use: one write task owns it, and may Enqueue on its strand while
// SendDue waits for an answer.
class WriteService {
 public:
  // random gives numbers in [0, 1) for the back-off jitter.
  WriteService(std::string url, std::string token, std::shared_ptr<Transport> transport,
               WriteOptions options, const kit::runtime::Clock& clock,
               std::function<double()> random, logger::Logger log);

  void SetWriteFailedCallback(WriteFailedCallback callback);
  // How warnings name the destination (by default the write URL without its
  // credentials and query); set it when an interceptor sends elsewhere,
  // before the service is used.
  void SetDestination(std::string shown);
  const std::string& Destination() const { return destination_; }

  // Queues batch behind the others. While more lines than the retry buffer
  // limit wait, the batch being sent among them, the oldest waiting batch is
  // dropped; the newest is always kept.
  void Enqueue(Batch batch);

  // Drops the expired batches at the front of the queue and sends those that
  // are due, oldest first, until a request fails. The error of that attempt,
  // if any. One call at a time.
  kit::runtime::Task<kit::errors::Error> SendDue(kit::runtime::Context ctx);
  // Makes a SendDue running return once its request in flight is answered,
  // leaving the rest to Flush, which sends it in fewer requests.
  void EndSendDue() { end_send_due_ = true; }
  // When SendDue has work next: once a batch's back-off has passed and the
  // destination is not paused, or at the oldest batch's expiry when that
  // comes first. Nothing while the queue is empty.
  std::optional<kit::runtime::Clock::TimePoint> NextDue() const;
  // Where the destination stands; the owner marks its attempts in it.
  DestinationState& State() { return state_; }
  const DestinationState& State() const { return state_; }

  // Sends every queued batch that has not expired, joined up to the request
  // size whatever the back-off (a stop leaves time for few requests): a
  // request that fails worth a retry is sent again at once while
  // its batches have retries left (ctx bounds it), unless the destination
  // looks down, when each request gets one attempt and its batches stay
  // queued; a joined one refused for good is sent batch by batch; the rest is
  // dropped.
  kit::runtime::Task<void> Flush(kit::runtime::Context ctx);

  // Drops the batches still queued, logged with their lines: their writer
  // has stopped.
  void DropQueued();

  // Batches waiting or being sent.
  std::size_t QueuedBatches() const {
    std::size_t batches = queue_.size();
    for (const auto& request : sending_) batches += request.size();
    return batches;
  }
  // Lines the destination acknowledged. Read from any thread.
  std::size_t DeliveredLines() const { return delivered_lines_.load(); }

 private:
  // Sends the requests Take took, side by side, and settles each; the error
  // of the first that failed, if any.
  kit::runtime::Task<kit::errors::Error> SendNext(kit::runtime::Context ctx);
  kit::runtime::Task<kit::errors::Error> Post(kit::runtime::Context ctx, std::string body);
  // Moves the next requests to sending_: the oldest batch due (any, when
  // all_due), and when join is true, either the next ones due that may go
  // joined, as long as the request stays within the options' request size,
  // or, when it goes alone, the next ones due that go alone, each a request
  // of its own. False when none is due.
  bool Take(bool join, bool all_due);
  bool Due(const Batch& batch, bool all_due) const;
  // Puts a batch back in its place in the queue.
  void Requeue(Batch batch);
  // The moment a batch that failed its attempt now is tried again.
  kit::runtime::Clock::TimePoint RetryAt(const Batch& batch, const WriteFailure& failure);
  // The batches sent were acknowledged.
  void Delivered(const std::vector<Batch>& sent);
  // The request of the batches sent failed with err, its text being text:
  // each is queued again in its place for a retry, or dropped and counted.
  void Settle(std::vector<Batch> sent, const kit::errors::Error& err, const std::string& text);
  // Drops batches, logged with err and their lines.
  void Drop(const std::vector<Batch>& batches, const kit::errors::Error& err);
  // Batches refused for good: a joined request kept goes again batch by
  // batch, the rest is dropped.
  void SettleRefused(std::vector<Batch> sent, const kit::errors::Error& err, bool keep);
  // Pauses the destination when the failure makes it look down.
  void PauseIfDown(const WriteFailure& failure);
  // Queues each batch again for its retry, or drops it when it has none left.
  void SettleRetryable(std::vector<Batch> sent, const WriteFailure& failure, bool keep);
  // How long a destination that looks down is left alone after failure.
  std::chrono::nanoseconds PauseLength(const WriteFailure& failure);
  // How soon the retry buffer is full at the rate lines come in; nothing
  // when no rate is known or it is further off than the longest back-off.
  std::optional<std::chrono::nanoseconds> TimeToFill() const;
  // Warns of a failed attempt once per cause in a row: a destination that
  // stays down gives one warning, not one per batch.
  void WarnOfCause(const WriteFailure& failure);
  std::chrono::nanoseconds RetryDelay(unsigned failures_before, const WriteFailure& failure);
  // Drops the oldest waiting batches while over the line limit.
  void Evict();
  void DropExpired();
  Batch PopFront();

  const std::string url_;
  const std::string token_;
  std::shared_ptr<Transport> transport_;
  const WriteOptions options_;
  const kit::runtime::Clock& clock_;
  std::function<double()> random_;
  logger::Logger log_;
  WriteFailedCallback on_failure_;
  std::string destination_;
  std::string warned_cause_;  // empty once an attempt succeeds
  Gzipper gzip_;
  std::deque<Batch> queue_;  // in the order enqueued, the oldest first
  // The requests being sent, each its batches, out of the queue so that
  // batches queued meanwhile do not evict them.
  std::vector<std::vector<Batch>> sending_;
  std::size_t queued_lines_ = 0;  // of the queue and the batches being sent
  std::uint64_t next_seq_ = 0;
  DestinationState state_;
  bool end_send_due_ = false;  // until the next Flush
  LineRate incoming_;  // of the batches enqueued
  std::atomic<std::size_t> delivered_lines_{0};
  // The writer's own threads: a destination that hangs holds no other call.
  kit::runtime::BlockingPool pool_;
};

}  // namespace zendor::influx
