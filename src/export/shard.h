#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "export/exporter.h"

namespace zendor::exporter {

// The records of one batch that one worker writes, in batch order. Holds
// the batch, so the records are shared rather than copied.
struct Shard {
  Batch Source;
  std::vector<const record::Record*> Records;
};

// The worker of a device-id hash among n: the hash modulo n, taken in 0..n-1.
std::size_t WorkerOf(std::int32_t hash, std::size_t n);

// One shard per worker, the empty ones too.
std::vector<Shard> Split(const Batch& batch, std::size_t n);

}  // namespace zendor::exporter
