// Freeing and freezing values without recursing as deep as the value: a script can nest a
// list a million levels deep in a loop. The first call on a thread handles the value it was
// given; what that causes further down is queued and handled by the same call in a loop.
#include "lib/starlark/value.h"

#include <new>
#include <vector>

#include "lib/starlark/objects.h"

namespace starlark {

namespace {

// Work waiting for the outermost call of this thread; null when none is running. A value
// waiting to be frozen is held, since what made it wait may not hold it.
thread_local std::vector<const Object*>* pending_deletes = nullptr;
thread_local std::vector<Value>* pending_freezes = nullptr;

// Points the queue of this thread at a local vector while the outermost call runs.
template <class E>
class QueueScope {
 public:
  QueueScope(std::vector<E>*& slot, std::vector<E>& queue) : slot_(slot) { slot_ = &queue; }
  ~QueueScope() { slot_ = nullptr; }
  QueueScope(const QueueScope&) = delete;
  QueueScope& operator=(const QueueScope&) = delete;

 private:
  std::vector<E>*& slot_;
};

}  // namespace

void Object::Destroy(const Object* o) {
  if (pending_deletes != nullptr) {
    try {
      pending_deletes->push_back(o);
      return;
    } catch (const std::bad_alloc&) {
      // Without room to queue it, free it here, recursing one level.
    }
    delete o;
    return;
  }
  std::vector<const Object*> queue;
  QueueScope<const Object*> scope(pending_deletes, queue);
  delete o;
  while (!queue.empty()) {
    const Object* next = queue.back();
    queue.pop_back();
    delete next;
  }
}

void Freeze(Value v) {
  if (!v.IsObject()) return;
  Object* o = v.Ptr();
  if (o->IsFrozen()) return;
  if (o->frozen_.exchange(true, std::memory_order_acq_rel)) return;
  if (pending_freezes != nullptr) {
    pending_freezes->push_back(std::move(v));
    return;
  }
  auto freeze_children = [](Object* o) {
    if (auto* t = dynamic_cast<TracedObject*>(o)) t->Untrace();
    o->FreezeChildren();
  };
  std::vector<Value> queue;
  QueueScope<Value> scope(pending_freezes, queue);
  freeze_children(o);
  while (!queue.empty()) {
    Value next = std::move(queue.back());
    queue.pop_back();
    freeze_children(next.Ptr());
  }
}

}  // namespace starlark
