#pragma once

#include <chrono>
#include <cstddef>

namespace zendor::influx {

// How the write buffer batches and how the write service retries.
struct WriteOptions {
  std::size_t BatchSize = 5000;  // lines
  std::chrono::milliseconds FlushInterval{1000};
  std::size_t RetryBufferLimit = 50000;  // lines kept for retries
  // What one request joining waiting batches may hold: all that the retry
  // buffer holds at its usual limit, and well under the bodies servers take
  // (25 MB and more); a slow endpoint keeps up only with large requests.
  std::size_t MaxRequestLines = 50000;
  std::size_t MaxRequestBytes = 16 << 20;  // uncompressed
  unsigned MaxRetries = 5;
  std::chrono::milliseconds RetryInterval{5000};
  std::chrono::milliseconds MaxRetryInterval{125000};
  std::chrono::milliseconds MaxRetryTime{180000};  // a batch older than this is dropped
  unsigned ExponentialBase = 2;
  std::chrono::milliseconds HTTPRequestTimeout{20000};
};

}  // namespace zendor::influx
