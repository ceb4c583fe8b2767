/*
 * Keeps the results of asynchronous jobs in a mutex-guarded map keyed by random UUID text, and
 * serves them in UTF-8-sound slices. Begin inserts a running entry, Complete fills in its error
 * and body (a body over the limit becomes an error), and ExpireLater arms a clock timer that
 * erases the entry after limits_.keep. Chunk reads an entry at any point without removing it. The
 * free helpers ValidUtf8 and Utf8ChunkBounds, built on CharLength and CharStart, keep every stored
 * body and every returned slice valid UTF-8.
 */
#include "socket/async_results.h"

#include <uuid/uuid.h>

#include <algorithm>

#include "logger/process.h"

namespace zendor::socket {
namespace {

namespace errors = kit::errors;

// Random (version 4) UUID in lowercase text: 36 characters plus the terminating NUL written by
// uuid_unparse_lower, hence the 37-byte buffer.
std::string NewId() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

// True for a UTF-8 continuation byte, whose bits are 10xxxxxx.
bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 character at the start of text, 0 when none.
std::size_t CharLength(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (n == 0) return 0;
  if (s[0] < 0x80) return 1;
  std::size_t len;
  unsigned min;
  unsigned cp;
  // The lead byte picks the sequence length and its payload bits; min is the smallest code point
  // that length may encode.
  if ((s[0] & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = s[0] & 0x1F;
  } else if ((s[0] & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = s[0] & 0x0F;
  } else if ((s[0] & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = s[0] & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if (!Continuation(s[i])) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), code points above U+10FFFF and
  // UTF-16 surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Moves pos back to the start of the character it falls in; body is valid UTF-8.
std::size_t CharStart(std::string_view body, std::size_t pos) {
  std::size_t start = pos;
  // At most three steps back, the longest run of continuation bytes in a valid character; a pos at
  // or past the end is returned unchanged.
  while (start > 0 && start < body.size() && pos - start < 3 &&
         Continuation(static_cast<unsigned char>(body[start]))) {
    --start;
  }
  return start;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t len = CharLength(text);
    // An invalid byte is replaced alone and decoding restarts at the next byte, so the first two
    // bytes of a three-byte sequence yield two replacements.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      len = 1;
    } else {
      out.append(text.data(), len);
    }
    text.remove_prefix(len);
  }
  return out;
}

std::pair<std::size_t, std::size_t> Utf8ChunkBounds(std::string_view body, std::uint64_t offset,
                                                    std::uint64_t limit) {
  const std::size_t size = body.size();
  std::size_t start = CharStart(body, std::min<std::uint64_t>(offset, size));
  // A limit of 0, or a start at the end, gives an empty range at start.
  if (limit == 0 || start >= size) return {start, start};
  // The arguments are 64-bit, so an offset plus a 32-bit limit cannot wrap.
  std::size_t end = std::min<std::uint64_t>(offset + limit, size);
  // An end at size needs no moving; an inner end moves back to its character's start.
  if (end < size) end = CharStart(body, end);
  if (end <= start) {
    // For the test's body, offset 3 and limit 1 give end 4, moved back to 3, so the range becomes
    // the whole three-byte character, [3, 6).
    end = std::min(size, start + std::max<std::size_t>(1, CharLength(body.substr(start))));
  }
  return {start, end};
}

AsyncResults::AsyncResults(AsyncLimits limits, const kit::runtime::Clock& clock)
    : limits_(limits), clock_(clock) {}

errors::Result<std::string> AsyncResults::Begin() {
  std::lock_guard lock(mu_);
  if (entries_.size() >= limits_.max_results) {
    return tl::unexpected(
        errors::Errorf("too many async results pending (limit {})", limits_.max_results));
  }
  std::string id = NewId();
  // Default-inserts a running entry (not completed, no error, empty body) that counts against
  // max_results until it expires.
  entries_[id];
  return id;
}

void AsyncResults::Complete(const std::string& id, errors::Error err, std::string body) {
  // The size check runs before taking the lock; a body of exactly max_body bytes is kept.
  if (body.size() > limits_.max_body) {
    err = errors::Errorf("async result too large: {} bytes (limit {})", body.size(),
                         limits_.max_body);
    body.clear();
  }
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  // An id already erased by its expiry timer stays erased.
  if (it == entries_.end()) return;
  it->second.completed = true;
  it->second.err = std::move(err);
  it->second.body = ValidUtf8(body);
}

void AsyncResults::ExpireLater(const std::string& id) {
  // The timer is armed outside the lock; its callback takes mu_ itself.
  auto timer = clock_.AfterFunc(limits_.keep, [this, id] {
    // Declared before the lock guard, so the moved-out timer handle is destroyed after mu_ is
    // released.
    kit::runtime::Timer fired;
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    // The handle of the running timer leaves the table before it goes.
    fired = std::move(it->second.removal);
    entries_.erase(it);
  });
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  // If the callback already ran and erased the entry, the new handle is not stored and is dropped
  // here.
  if (it != entries_.end()) it->second.removal = std::move(timer);
}

std::optional<AsyncChunk> AsyncResults::Chunk(const std::string& id, std::uint32_t offset,
                                              std::uint32_t limit) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  const Entry& entry = it->second;
  AsyncChunk chunk;
  chunk.completed = entry.completed;
  if (entry.err) {
    chunk.error = true;
    chunk.reason = ValidUtf8(entry.err.Message());
  }
  // total_size counts the whole stored body, not the chunk; a body over the limit was cleared, so
  // it reports 0.
  chunk.total_size = static_cast<std::uint32_t>(entry.body.size());
  auto [start, end] = Utf8ChunkBounds(entry.body, offset, limit);
  chunk.chunk = entry.body.substr(start, end - start);
  return chunk;
}

}  // namespace zendor::socket
