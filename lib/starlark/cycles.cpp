/*
 * Frees reference cycles among traced objects by trial deletion. While the outermost CycleScope on
 * a thread is alive, each TracedObject built on that thread joins the scope's circular intrusive
 * list. When the scope ends, that list is emptied and its garbage objects have ClearRefs called.
 * FreeCyclesOf does the same for the objects reachable from given roots. In both cases an object
 * with a reference from outside the group is live, and so is everything it reaches.
 */
#include "lib/starlark/cycles.h"

#include <unordered_map>

namespace starlark {

namespace {

thread_local TraceLink* current_list = nullptr;

void Unlink(TraceLink* l) {
  l->prev->next = l->next;
  l->next->prev = l->prev;
  // Null links make a later Untrace, including the destructor's, a no-op.
  l->prev = l->next = nullptr;
}

// Trial deletion: an object whose references all come from other objects of objs (or are
// given up, counted in released), and that no externally referenced object reaches, is
// garbage.
void CollectAmong(const std::vector<TracedObject*>& objs,
                  const std::unordered_map<const Object*, int64_t>& released) {
  std::unordered_map<const Object*, size_t> index;
  index.reserve(objs.size());
  for (size_t i = 0; i < objs.size(); ++i) index.emplace(objs[i], i);
  auto each_child = [&](size_t i, auto&& fn) {
    objs[i]->VisitRefs([&](const Value& v) {
      if (!v.IsObject()) return;
      auto it = index.find(v.Ptr());
      if (it != index.end()) fn(it->second);
    });
  };
  // The count starts at the reference count minus released references, then loses one per
  // reference from a group member. For example, A and B held only by each other end at 0 and are
  // garbage. If a variable also holds A, A ends at 1, so A and B both live.
  std::vector<int64_t> external(objs.size());
  for (size_t i = 0; i < objs.size(); ++i) {
    external[i] = objs[i]->Refs();
    auto it = released.find(objs[i]);
    if (it != released.end()) external[i] -= it->second;
  }
  for (size_t i = 0; i < objs.size(); ++i) each_child(i, [&](size_t c) { --external[c]; });
  std::vector<bool> live(objs.size());
  std::vector<size_t> work;
  for (size_t i = 0; i < objs.size(); ++i) {
    if (external[i] > 0) work.push_back(i);
  }
  while (!work.empty()) {
    size_t i = work.back();
    work.pop_back();
    if (live[i]) continue;
    live[i] = true;
    each_child(i, [&](size_t c) {
      if (!live[c]) work.push_back(c);
    });
  }
  // Hold every garbage object while their references are dropped, then let them go.
  std::vector<Value> garbage;
  for (size_t i = 0; i < objs.size(); ++i) {
    if (!live[i]) garbage.push_back(Value::Share(objs[i]));
  }
  for (const Value& g : garbage) g.As<TracedObject>()->ClearRefs();
}

void Collect(TraceLink& head) {
  std::vector<TracedObject*> objs;
  while (head.next != &head) {
    auto* o = static_cast<TracedObject*>(head.next);
    Unlink(o);
    objs.push_back(o);
  }
  CollectAmong(objs, {});
}

const TracedObject* Traced(const Value& v) {
  return v.IsObject() ? dynamic_cast<const TracedObject*>(v.Ptr()) : nullptr;
}

}  // namespace

void FreeCyclesOf(std::vector<Value> roots) {
  std::unordered_map<const Object*, int64_t> released;
  std::vector<TracedObject*> objs;
  std::vector<const TracedObject*> work;
  auto reach = [&](const Value& v) {
    const TracedObject* o = Traced(v);
    if (o == nullptr) return;
    auto [it, fresh] = released.try_emplace(o, 0);
    if (!fresh) return;
    objs.push_back(const_cast<TracedObject*>(o));
    work.push_back(o);
  };
  for (const Value& root : roots) reach(root);
  while (!work.empty()) {
    const TracedObject* o = work.back();
    work.pop_back();
    o->VisitRefs(reach);
  }
  for (const Value& root : roots) {
    // The roots vector's own references are counted as released, so holding the roots here does
    // not keep them alive.
    if (const TracedObject* o = Traced(root)) ++released[o];
  }
  CollectAmong(objs, released);
}

TracedObject::TracedObject(Type t) : Object(t) {
  TraceLink* head = current_list;
  if (head == nullptr) return;
  prev = head;
  next = head->next;
  head->next->prev = this;
  head->next = this;
}

TracedObject::~TracedObject() { Untrace(); }

void TracedObject::Untrace() {
  if (prev != nullptr) Unlink(this);
}

CycleScope::CycleScope() {
  if (current_list != nullptr) return;
  head_.prev = head_.next = &head_;
  current_list = &head_;
  active_ = true;
}

CycleScope::~CycleScope() {
  if (!active_) return;
  // Tracing stops before collection, so objects made while collecting are not listed. Nested
  // scopes are inactive and leave collection to the outermost one.
  current_list = nullptr;
  Collect(head_);
}

}  // namespace starlark
