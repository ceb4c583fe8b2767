#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace zendor::kit::runtime {

// A FIFO of at most `capacity` items that allocates nothing until the first
// push and then grows by doubling up to `capacity`: tens of thousands of
// channels live at once and most hold one item or none. Not thread-safe.
template <class T>
class Ring {
 public:
  explicit Ring(std::size_t capacity) : capacity_(capacity) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == capacity_; }

  // Requires !full().
  void push_back(T value) {
    if (size_ == room_) Grow();
    slots_[(head_ + size_) % room_].emplace(std::move(value));
    ++size_;
  }

  // Requires !empty().
  T pop_front() {
    std::optional<T>& slot = slots_[head_];
    T value = std::move(*slot);
    slot.reset();
    head_ = (head_ + 1) % room_;
    --size_;
    return value;
  }

 private:
  void Grow() {
    std::size_t room = std::min(capacity_, std::max<std::size_t>(1, room_ * 2));
    auto slots = std::make_unique<std::optional<T>[]>(room);
    for (std::size_t i = 0; i < size_; ++i) slots[i] = std::move(slots_[(head_ + i) % room_]);
    slots_ = std::move(slots);
    room_ = room;
    head_ = 0;
  }

  const std::size_t capacity_;
  std::unique_ptr<std::optional<T>[]> slots_;
  std::size_t room_ = 0;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace zendor::kit::runtime
