/*
 * Assigns each record of a batch to a worker by its device-id hash, making one shard per worker
 * that points into the batch.
 */
#include "export/shard.h"

namespace zendor::exporter {

std::size_t WorkerOf(std::int32_t hash, std::size_t n) {
  const auto count = static_cast<std::int64_t>(n);
  // % keeps the sign of hash, so hash -7 with n 3 gives -1, which becomes 2.
  std::int64_t r = hash % count;
  if (r < 0) r += count;
  return static_cast<std::size_t>(r);
}

std::vector<Shard> Split(const Batch& batch, std::size_t n) {
  std::vector<Shard> shards(n);
  for (Shard& shard : shards) shard.Source = batch;
  for (const record::Record& record : *batch) {
    shards[WorkerOf(record.DeviceIdHash, n)].Records.push_back(&record);
  }
  return shards;
}

}  // namespace zendor::exporter
