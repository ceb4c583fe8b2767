#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "influx/point.h"
#include "influx/write_options.h"
#include "influx/write_service.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task_fwd.h"
#include "logger/logger.h"

namespace zendor::influx {

// The batching write buffer. Each write is one entry that is never split
// across requests; the buffer is flushed when its lines reach the batch size,
// on every flush interval, on Flush and on Close. A buffer task gathers
// entries and a write task hands batches to the write service, which sends
// one request at a time and retries failed batches when they are due. The
// write task takes every batch at once, also while a request is in flight,
// into the service's retry buffer, capped in lines: a slow or hung endpoint
// holds no writer back, loses only what the cap cannot hold (the oldest
// lines, each drop logged), and gets what waited joined into full requests.
class WriteAPIImpl : public std::enable_shared_from_this<WriteAPIImpl> {
 public:
  // Starts the buffer task, its ticker and the write task on the process runtime.
  static std::shared_ptr<WriteAPIImpl> NewWriteAPI(std::unique_ptr<WriteService> service,
                                                   WriteOptions options,
                                                   const kit::runtime::Clock& clock,
                                                   logger::Logger log);

  // Encodes the points, one line each, into one entry and waits until the
  // buffer takes it. A point that cannot be encoded is logged and left out.
  // The error tells that the entry was dropped (ctx ended first, or the
  // buffer is closed).
  kit::runtime::Task<kit::errors::Error> WritePoint(kit::runtime::Context ctx,
                                                    std::vector<Point> points);
  // One line of line protocol as one entry.
  kit::runtime::Task<void> WriteRecord(kit::runtime::Context ctx, std::string line);

  // Returns once everything written before has been handed to the write
  // service and its retry queue has been flushed.
  kit::runtime::Task<void> Flush(kit::runtime::Context ctx);
  // Flushes and stops both tasks; later calls give the same number. Bounded
  // by one request time-out in all (and by ctx), and then by a short wait for
  // both tasks to end: sends still running at the deadline are given up and
  // their batches dropped. The lines taken and not acknowledged, whatever
  // became of them; each of them is logged as dropped, with the destination,
  // by the time it returns.
  kit::runtime::Task<std::size_t> Close(kit::runtime::Context ctx);

  // The lines the destination acknowledged so far. Read from any thread.
  std::size_t Acknowledged() const { return service_->DeliveredLines(); }

  // The queue of write errors (capacity 1); from now on errors are put on it.
  kit::runtime::Channel<kit::errors::Error> Errors();
  // Installs the callback before anything is written.
  void SetWriteFailedCallback(WriteFailedCallback callback);

  struct BufferCommand;
  struct WriteCommand;
  struct WriteEvent;

 private:
  WriteAPIImpl(std::unique_ptr<WriteService> service, WriteOptions options,
               const kit::runtime::Clock& clock, logger::Logger log);

  kit::runtime::Task<void> BufferProc();
  kit::runtime::Task<void> WriteProc();
  // The write task's next command, or the end of the attempt, or a retry due.
  kit::runtime::Task<WriteEvent> NextWriteEvent();
  // Hands a batch to the write service; true when it is due at once.
  bool Enqueue(Batch batch);
  // Waits for the attempt running, if any, to end.
  kit::runtime::Task<void> EndAttempt();
  // The attempt running ended with outcome (nothing: its channel closed).
  void AttemptEnded(const std::optional<kit::errors::Error>& outcome);
  // Sends what is due through the write service and puts the outcome on
  // attempt_done_.
  kit::runtime::Task<void> Attempt();
  kit::runtime::Task<void> TickerProc(kit::runtime::Context ctx);
  // Hands the buffer to the write task, waiting until the task takes it.
  kit::runtime::Task<void> FlushBuffer();
  kit::runtime::Task<kit::errors::Error> HandOver(kit::runtime::Context ctx, std::string entry);
  // Puts a write error on the error queue when someone reads it.
  void PassOn(const kit::errors::Error& err);
  std::size_t Undelivered() const;

  std::unique_ptr<WriteService> service_;
  const WriteOptions options_;
  const kit::runtime::Clock& clock_;
  logger::Logger log_;

  // Owned by the buffer task.
  std::vector<std::string> write_buffer_;
  std::size_t buffered_lines_ = 0;

  // Owned by the write task: one attempt at a time runs beside it, on its
  // strand, marked in the service's DestinationState, and reports on
  // attempt_done_ when it ends.
  kit::runtime::Channel<kit::errors::Error> attempt_done_{1};
  kit::runtime::Signal buffer_ended_;
  kit::runtime::Signal write_ended_;

  std::shared_ptr<kit::runtime::Channel<BufferCommand>> buffer_ch_;
  std::shared_ptr<kit::runtime::Channel<WriteCommand>> write_ch_;
  kit::runtime::Channel<kit::errors::Error> err_ch_{1};
  kit::runtime::CancelFunc stop_ticker_;
  // The write task sends under this context; Close ends it at its deadline.
  kit::runtime::Context send_ctx_;
  kit::runtime::CancelFunc cancel_sends_;
  std::atomic<bool> is_err_ch_reader_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> non_finite_logged_{false};
  std::atomic<std::size_t> line_bytes_{256};  // bytes per line of the last write
  std::atomic<std::size_t> buffered_entries_{0};
  std::atomic<std::size_t> taken_lines_{0};  // of the entries the buffer took
};

// The number of lines of an entry: its line feeds, plus one when it is empty
// or does not end in a line feed.
std::size_t CountLines(const std::string& entry);

}  // namespace zendor::influx
