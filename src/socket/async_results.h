#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/clock.h"

namespace zendor::socket {

// Bounds of the asynchronous results, so that a client that never fetches
// cannot grow memory.
struct AsyncLimits {
  // Ids held at once, running or completed.
  std::size_t max_results = 256;
  // A larger body is stored as an error instead.
  std::size_t max_body = 64 << 20;
  // How long a result is kept.
  std::chrono::nanoseconds keep = std::chrono::minutes(10);
};

// One fetch of a result: the bytes [offset, offset+limit) of the body, never
// cut inside a UTF-8 character.
struct AsyncChunk {
  bool completed = false;
  bool error = false;
  std::string reason;
  std::string chunk;
  std::uint32_t total_size = 0;
};

// The table of asynchronous jobs' results by id. Thread-safe.
class AsyncResults {
 public:
  // clock times the removals and must outlive the table.
  explicit AsyncResults(AsyncLimits limits = {},
                        const kit::runtime::Clock& clock = kit::runtime::RealClock());
  AsyncResults(const AsyncResults&) = delete;
  AsyncResults& operator=(const AsyncResults&) = delete;

  // A new random id holding a running result. Fails with "too many async
  // results pending (limit N)" when the table is full.
  kit::errors::Result<std::string> Begin();
  // Replaces the id's record with the completed one; a body over the limit
  // becomes the error "async result too large: N bytes (limit M)". Nothing
  // when the id was removed meanwhile.
  void Complete(const std::string& id, kit::errors::Error err, std::string body);
  // Removes the id once the keeping time has passed from now.
  void ExpireLater(const std::string& id);

  // The chunk of the id's result; none for an unknown id. A running job
  // answers an empty, incomplete chunk.
  std::optional<AsyncChunk> Chunk(const std::string& id, std::uint32_t offset,
                                  std::uint32_t limit) const;

 private:
  struct Entry {
    bool completed = false;
    kit::errors::Error err;
    std::string body;
    kit::runtime::Timer removal;
  };

  const AsyncLimits limits_;
  const kit::runtime::Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// Byte positions [start, end) of body for offset and limit, moved so that
// neither cuts a UTF-8 character: a cut inside a character moves back to its
// start, and a chunk that would then be empty holds that one character
// whole, so that a reader advancing by what it got always progresses.
std::pair<std::size_t, std::size_t> Utf8ChunkBounds(std::string_view body, std::uint64_t offset,
                                                    std::uint64_t limit);

// text with every byte that is not part of a valid UTF-8 character replaced
// by U+FFFD: reply strings must be valid UTF-8.
std::string ValidUtf8(std::string_view text);

}  // namespace zendor::socket
