#pragma once

#include <ostream>
#include <string_view>
#include <vector>

#include "lib/kit/errors/error.h"
#include "logger/logger.h"
#include "record/record.h"

namespace zendor::exporter {

// An output format of the standard-output exporter.
class Writer {
 public:
  virtual ~Writer() = default;
  // Gives the stream's failure, if a write failed; what follows that write
  // in the batch is not written, and the stream is ready for the next batch.
  virtual kit::errors::Error Write(const std::vector<record::Record>& batch) = 0;
};

// One line of line protocol per record, timed in milliseconds; a record at
// the zero time has no timestamp. Fields holding a NaN or an infinity are
// left out, and so is a record with no field left.
class InfluxWriter final : public Writer {
 public:
  explicit InfluxWriter(std::ostream& out) : out_(out) {}
  kit::errors::Error Write(const std::vector<record::Record>& batch) override;

 private:
  std::ostream& out_;
};

// One JSON object per record and line. A record holding a value JSON cannot
// carry (a NaN or an infinity) is skipped with a warning; the others are
// written.
class JsonWriter final : public Writer {
 public:
  JsonWriter(std::ostream& out, logger::Logger log) : out_(out), log_(std::move(log)) {}
  kit::errors::Error Write(const std::vector<record::Record>& batch) override;

 private:
  std::ostream& out_;
  logger::Logger log_;
};

namespace detail {
// Writes bytes to out. A failed write gives "write failed: <cause>", the
// cause read from errno as the write returns, and clears out's state.
kit::errors::Error WriteOut(std::ostream& out, std::string_view bytes);
// Flushes out; a failure as WriteOut's.
kit::errors::Error FlushOut(std::ostream& out);
}  // namespace detail

}  // namespace zendor::exporter
