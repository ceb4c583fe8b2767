#pragma once

#include <memory>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::logger {

// The output of a logger. Each call carries one whole entry (a complete line
// with its newline); implementations must hand it on in one piece so entries
// of concurrent callers never interleave. Thread-safe.
class Writer {
 public:
  virtual ~Writer() = default;

  virtual kit::errors::Error Write(std::string_view entry) = 0;

  // Releases the output when it can be released; later writes may fail.
  virtual void Close() {}
};

// Writes each entry to standard error with one write(2), looping on partial
// writes. Never closes standard error.
std::shared_ptr<Writer> StderrWriter();

}  // namespace zendor::logger
