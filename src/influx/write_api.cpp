#include "influx/write_api.h"

#include <exception>
#include <optional>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "influx/line_protocol.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/select.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/influx_adapter.h"

namespace zendor::influx {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

struct WriteAPIImpl::BufferCommand {
  enum class Kind { kEntry, kTick, kFlush, kStop };
  Kind kind = Kind::kEntry;
  std::string entry;
  runtime::Signal done;
  std::size_t lines = 0;  // of the entry
};

struct WriteAPIImpl::WriteCommand {
  enum class Kind { kBatch, kFlush, kStop };
  Kind kind = Kind::kBatch;
  Batch batch;
  runtime::Signal done;
};

struct WriteAPIImpl::WriteEvent {
  std::optional<WriteCommand> command;  // nothing once the queue is closed
  bool attempt_ended = false;
  bool retry_due = false;
};

namespace {

// How long a close that hit its deadline waits for the tasks to end: the
// write task ends the attempt it cancelled, so that the attempt's outcome is
// in the count, and both log what they drop.
constexpr std::chrono::seconds kTasksEndWait{2};

void Spawn(const boost::asio::any_io_executor& executor, runtime::Task<void> task) {
  boost::asio::co_spawn(executor, std::move(task), [](std::exception_ptr error) {
    if (error) runtime::OnTaskException(error, {});
  });
}

void Spawn(runtime::Task<void> task) {
  auto& process = runtime::Runtime::Process();
  process.Start();
  Spawn(boost::asio::make_strand(process.Executor()), std::move(task));
}

// Runs task while holding api: a member coroutine takes its own reference
// only when it first runs, and by then the caller may have dropped the api.
runtime::Task<void> Holding([[maybe_unused]] std::shared_ptr<WriteAPIImpl> api, runtime::Task<void> task) {
  co_await std::move(task);
}

}  // namespace

std::size_t CountLines(const std::string& entry) {
  std::size_t lines = 0;
  for (char c : entry) lines += c == '\n';
  if (entry.empty() || entry.back() != '\n') ++lines;
  return lines;
}

WriteAPIImpl::WriteAPIImpl(std::unique_ptr<WriteService> service, WriteOptions options,
                           const runtime::Clock& clock, logger::Logger log)
    : service_(std::move(service)),
      options_(options),
      clock_(clock),
      log_(std::move(log)),
      buffer_ch_(std::make_shared<runtime::Channel<BufferCommand>>(0)),
      write_ch_(std::make_shared<runtime::Channel<WriteCommand>>(0)) {
  write_buffer_.reserve(options_.BatchSize + 1);
  std::tie(send_ctx_, cancel_sends_) = runtime::WithCancel(runtime::Background());
}

std::shared_ptr<WriteAPIImpl> WriteAPIImpl::NewWriteAPI(std::unique_ptr<WriteService> service,
                                                        WriteOptions options,
                                                        const runtime::Clock& clock,
                                                        logger::Logger log) {
  std::shared_ptr<WriteAPIImpl> api(
      new WriteAPIImpl(std::move(service), options, clock, std::move(log)));
  auto [ticker_ctx, stop_ticker] = runtime::WithCancel(runtime::Background());
  api->stop_ticker_ = stop_ticker;
  Spawn(Holding(api, api->BufferProc()));
  Spawn(Holding(api, api->WriteProc()));
  Spawn(Holding(api, api->TickerProc(ticker_ctx)));
  return api;
}

runtime::Task<errors::Error> WriteAPIImpl::WritePoint(runtime::Context ctx,
                                                     std::vector<Point> points) {
  if (points.empty()) co_return errors::Error();
  std::string text;
  // Sized from the lines written before, so the text is not regrown and copied.
  text.reserve(points.size() * line_bytes_.load() * 9 / 8);
  std::size_t dropped_fields = 0;
  std::size_t lines = 0;
  for (const auto& point : points) {
    // One bad point must not cost the rest of the batch.
    if (auto err = AppendLine(text, point, &dropped_fields)) {
      log_.Error("point encoding error", err);
      continue;
    }
    ++lines;
  }
  if (lines > 0) line_bytes_ = text.size() / lines + 1;
  if (dropped_fields > 0 && !non_finite_logged_.exchange(true)) {
    log_.Warn("non-finite float fields left out of points", "fields", dropped_fields);
  }
  if (text.empty()) co_return errors::Error();
  auto send = HandOver(ctx, std::move(text));
  errors::Error err = co_await std::move(send);
  co_return err;
}

runtime::Task<void> WriteAPIImpl::WriteRecord(runtime::Context ctx, std::string line) {
  line.push_back('\n');
  auto send = HandOver(ctx, std::move(line));
  co_await std::move(send);
}

runtime::Task<errors::Error> WriteAPIImpl::HandOver(runtime::Context ctx, std::string entry) {
  auto self = shared_from_this();
  const std::size_t lines = CountLines(entry);
  auto send = buffer_ch_->Send(
      ctx, BufferCommand{BufferCommand::Kind::kEntry, std::move(entry), {}, lines});
  errors::Error err = co_await std::move(send);
  if (err) log_.Error("write dropped", err);
  co_return err;
}

runtime::Task<void> WriteAPIImpl::Flush(runtime::Context ctx) {
  auto self = shared_from_this();
  if (buffered_entries_.load() > 0) log_.Info("Waiting buffer is flushed");
  runtime::Signal done;
  auto send = buffer_ch_->Send(ctx, BufferCommand{BufferCommand::Kind::kFlush, {}, done});
  errors::Error err = co_await std::move(send);
  if (err) co_return;
  auto wait = done.Wait(ctx);
  co_await std::move(wait);
}

runtime::Task<std::size_t> WriteAPIImpl::Close(runtime::Context ctx) {
  auto self = shared_from_this();
  if (closing_.exchange(true)) co_return Undelivered();
  // One deadline for the whole close: with a dead server every queued batch
  // would otherwise wait out its own request time-out.
  auto [close_ctx, cancel_close] = runtime::WithTimeout(ctx, clock_, options_.HTTPRequestTimeout);
  auto give_up = close_ctx.OnDone(cancel_sends_);
  auto flush = Flush(close_ctx);
  co_await std::move(flush);
  runtime::Signal done;
  auto send =
      buffer_ch_->Send(close_ctx, BufferCommand{BufferCommand::Kind::kStop, {}, done});
  errors::Error err = co_await std::move(send);
  if (!err) {
    auto wait = done.Wait(close_ctx);
    co_await std::move(wait);
  }
  cancel_close();
  // Here, not in the buffer task: a close that gave up before the task took
  // the stop command must end the ticker too.
  stop_ticker_();
  buffer_ch_->Close();
  write_ch_->Close();
  // A close that gave up cancelled the attempt running: it ends soon, and
  // its batches count only once it has. The buffer task may still hold a
  // batch the write task did not take: it logs it as it ends.
  auto [wait_ctx, cancel_wait] = runtime::WithTimeout(runtime::Background(), clock_, kTasksEndWait);
  auto write_ended = write_ended_.Wait(wait_ctx);
  co_await std::move(write_ended);
  auto buffer_ended = buffer_ended_.Wait(wait_ctx);
  co_await std::move(buffer_ended);
  cancel_wait();
  err_ch_.Close();
  co_return Undelivered();
}

std::size_t WriteAPIImpl::Undelivered() const {
  return taken_lines_.load() - service_->DeliveredLines();
}

runtime::Channel<errors::Error> WriteAPIImpl::Errors() {
  is_err_ch_reader_ = true;
  return err_ch_;
}

void WriteAPIImpl::SetWriteFailedCallback(WriteFailedCallback callback) {
  service_->SetWriteFailedCallback(std::move(callback));
}

runtime::Task<void> WriteAPIImpl::TickerProc(runtime::Context ctx) {
  auto self = shared_from_this();
  for (;;) {
    auto sleep = clock_.Sleep(ctx, options_.FlushInterval);
    errors::Error err = co_await std::move(sleep);
    if (err) co_return;
    // Waits for a busy buffer task rather than dropping the tick: a tick
    // offered just as the task went back to its queue would otherwise be lost
    // until the next one. Ticks due meanwhile fold into this one.
    auto send = buffer_ch_->Send(ctx, BufferCommand{BufferCommand::Kind::kTick, {}, {}});
    errors::Error sent = co_await std::move(send);
    if (sent) co_return;
  }
}

runtime::Task<void> WriteAPIImpl::BufferProc() {
  auto self = shared_from_this();
  log_.Info("Buffer proc started");
  for (;;) {
    auto receive = buffer_ch_->Receive(runtime::Background());
    std::optional<BufferCommand> command = co_await std::move(receive);
    if (!command) {
      // Closed by a close that gave up before the stop came.
      if (!write_buffer_.empty()) {
        log_.Warn("unsent at the stop, batches dropped", "batches", 1, "lines", buffered_lines_,
                  "destination", service_->Destination());
      }
      buffer_ended_.Fire();
      co_return;
    }
    switch (command->kind) {
      case BufferCommand::Kind::kEntry: {
        // Counted here, not by the writer once its send returns: a close
        // must not count fewer lines than it logs as dropped.
        taken_lines_ += command->lines;
        buffered_lines_ += command->lines;
        write_buffer_.push_back(std::move(command->entry));
        buffered_entries_ = write_buffer_.size();
        if (buffered_lines_ >= options_.BatchSize) {
          auto flush = FlushBuffer();
          co_await std::move(flush);
        }
        break;
      }
      case BufferCommand::Kind::kTick: {
        auto flush = FlushBuffer();
        co_await std::move(flush);
        break;
      }
      case BufferCommand::Kind::kFlush: {
        auto flush = FlushBuffer();
        co_await std::move(flush);
        auto send = write_ch_->Send(runtime::Background(),
                                    WriteCommand{WriteCommand::Kind::kFlush, {}, command->done});
        co_await std::move(send);
        break;
      }
      case BufferCommand::Kind::kStop: {
        auto flush = FlushBuffer();
        co_await std::move(flush);
        log_.Info("Buffer proc finished");
        auto send = write_ch_->Send(runtime::Background(),
                                    WriteCommand{WriteCommand::Kind::kStop, {}, command->done});
        co_await std::move(send);
        buffer_ended_.Fire();
        co_return;
      }
    }
  }
}

runtime::Task<void> WriteAPIImpl::FlushBuffer() {
  if (write_buffer_.empty()) co_return;
  logger::InfluxAdapter(log_).Info("sending batch");
  Batch batch;
  if (write_buffer_.size() == 1) {
    // The usual case, one export batch: sent as it is, without a copy.
    batch.Text = std::move(write_buffer_.front());
  } else {
    std::size_t size = 0;
    for (const auto& entry : write_buffer_) size += entry.size();
    batch.Text.reserve(size);
    for (const auto& entry : write_buffer_) batch.Text += entry;
  }
  batch.Lines = buffered_lines_;
  batch.Expires = clock_.Now() + options_.MaxRetryTime;
  write_buffer_.clear();
  buffered_lines_ = 0;
  buffered_entries_ = 0;
  const std::size_t lines = batch.Lines;
  auto send = write_ch_->Send(runtime::Background(),
                              WriteCommand{WriteCommand::Kind::kBatch, std::move(batch), {}});
  errors::Error err = co_await std::move(send);
  // Only a close that gave up ends the write queue while a batch waits for it.
  if (err) {
    log_.Warn("unsent at the stop, batches dropped", "batches", 1, "lines", lines, "destination",
              service_->Destination());
  }
}

runtime::Task<void> WriteAPIImpl::WriteProc() {
  auto self = shared_from_this();
  log_.Info("Write proc started");
  const auto executor = co_await boost::asio::this_coro::executor;
  auto start_attempt = [&] {
    service_->State().AttemptStarted();
    Spawn(executor, Holding(self, Attempt()));
  };
  for (;;) {
    auto next = NextWriteEvent();
    WriteEvent event = co_await std::move(next);
    if (event.attempt_ended) continue;
    if (event.retry_due) {
      start_attempt();
      continue;
    }
    if (!event.command) break;
    if (event.command->kind == WriteCommand::Kind::kBatch) {
      if (Enqueue(std::move(event.command->batch)) && !service_->State().Attempting()) {
        start_attempt();
      }
      continue;
    }
    // A flush sends what waits joined in one request: against a slow
    // endpoint the attempt running would take one request per batch size.
    if (event.command->kind == WriteCommand::Kind::kFlush) service_->EndSendDue();
    auto end = EndAttempt();
    co_await std::move(end);
    if (event.command->kind == WriteCommand::Kind::kStop) {
      log_.Info("Write proc: received stop");
      event.command->done.Fire();
      break;
    }
    auto flush = service_->Flush(send_ctx_);
    co_await std::move(flush);
    event.command->done.Fire();
  }
  // Closed by a close that gave up: the cancelled attempt still counts.
  auto end = EndAttempt();
  co_await std::move(end);
  service_->DropQueued();
  log_.Info("Write proc finished");
  write_ended_.Fire();
}

runtime::Task<WriteAPIImpl::WriteEvent> WriteAPIImpl::NextWriteEvent() {
  WriteEvent event;
  std::optional<errors::Error> outcome;
  runtime::Select select;
  std::optional<std::size_t> done;
  std::optional<std::size_t> retry;
  // Batches are taken also during an attempt, into the capped retry buffer:
  // waiting for a slow or hung endpoint would hold every writer back.
  select.Receive(*write_ch_, event.command);
  if (service_->State().Attempting()) {
    done = select.Receive(attempt_done_, outcome);
  } else if (auto due = service_->NextDue()) {
    // The retry queue runs on its own time: a failed batch is retried when
    // due, not when the next batch comes, which may be an hour away.
    retry = select.Until(clock_, *due);
  }
  auto wait = select.Wait();
  const std::size_t fired = co_await std::move(wait);
  if (fired == done) {
    AttemptEnded(outcome);
    event.attempt_ended = true;
  }
  event.retry_due = fired == retry;
  co_return event;
}

bool WriteAPIImpl::Enqueue(Batch batch) {
  service_->Enqueue(std::move(batch));
  const auto due = service_->NextDue();
  return due && *due <= clock_.Now();
}

runtime::Task<void> WriteAPIImpl::EndAttempt() {
  if (!service_->State().Attempting()) co_return;
  auto receive = attempt_done_.Receive(runtime::Background());
  std::optional<errors::Error> outcome = co_await std::move(receive);
  AttemptEnded(outcome);
}

void WriteAPIImpl::AttemptEnded(const std::optional<errors::Error>& outcome) {
  service_->State().AttemptEnded();
  if (outcome) PassOn(*outcome);
}

runtime::Task<void> WriteAPIImpl::Attempt() {
  auto send = service_->SendDue(send_ctx_);
  errors::Error err = co_await std::move(send);
  attempt_done_.TrySend(std::move(err));  // room for it: one attempt at a time
}

void WriteAPIImpl::PassOn(const errors::Error& err) {
  // Only to a reader waiting: the failure is logged where it happened.
  if (err && is_err_ch_reader_) err_ch_.TrySend(err);
}

}  // namespace zendor::influx
