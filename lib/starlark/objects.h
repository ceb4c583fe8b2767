// The built-in heap types of the interpreter and the failure signal its operations raise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/starlark/bigint.h"
#include "lib/starlark/value.h"

namespace starlark {

namespace syntax {
struct Function;
}

// Raised by operations inside the interpreter; becomes an Error at its boundary.
struct EvalFail {
  std::string message;
};

[[noreturn]] void Fail(std::string message);

template <class... Args>
[[noreturn]] void Failf(fmt::format_string<Args...> f, Args&&... args) {
  Fail(fmt::format(f, std::forward<Args>(args)...));
}

struct StringObj : Object {
  StringObj(Type t, std::string v) : Object(t, true), s(std::move(v)) {
    ChargeMemory(static_cast<int64_t>(s.size()));
  }
  ~StringObj() override { RefundMemory(static_cast<int64_t>(s.size())); }
  std::string s;
};

struct FloatObj : Object {
  explicit FloatObj(double v) : Object(Type::kFloat, true), d(v) {}
  double d;
};

struct BigIntObj : Object {
  explicit BigIntObj(BigInt v) : Object(Type::kInt, true), i(std::move(v)) { ChargeMemory(i.Bytes()); }
  ~BigIntObj() override { RefundMemory(i.Bytes()); }
  BigInt i;
};

// Links of the objects made during one execution, for the cycle collector (cycles.h).
struct TraceLink {
  TraceLink* prev = nullptr;
  TraceLink* next = nullptr;
};

// An object that holds references to other values and so may take part in a cycle. While
// an execution runs on the creating OS thread, it is linked into that execution's list.
class TracedObject : public Object, public TraceLink {
 public:
  explicit TracedObject(Type t);
  ~TracedObject() override;
  // Calls fn on each value the object references.
  virtual void VisitRefs(const std::function<void(const Value&)>& fn) const = 0;
  // Drops every reference; used only on unreachable objects.
  virtual void ClearRefs() = 0;
  // Leaves the execution's list, as a frozen object may be shared with other threads.
  void Untrace();
};

// Lists and tuples charge the capacity of items: a list grows only through Reserve, which
// charges before the room is made.
struct ListObj : TracedObject {
  ListObj() : TracedObject(Type::kList) {}
  explicit ListObj(std::vector<Value> v) : TracedObject(Type::kList), items(std::move(v)) {
    ChargeMemory(ItemBytes());
  }
  ~ListObj() override { RefundMemory(ItemBytes()); }
  // Makes room for n more items.
  void Reserve(size_t n) {
    if (n > items.capacity() - items.size()) Grow(n);
  }
  int64_t ItemBytes() const { return static_cast<int64_t>(items.capacity() * sizeof(Value)); }
  void VisitRefs(const std::function<void(const Value&)>& fn) const override;
  void ClearRefs() override { items.clear(); }
  // Fails when the list may not change: frozen, or iterated by a running loop.
  void CheckMutable(std::string_view verb) const;
  std::vector<Value> items;
  int iterating = 0;  // touched only while unfrozen, so by one thread

 protected:
  void FreezeChildren() override;

 private:
  void Grow(size_t n);
};

struct TupleObj : TracedObject {
  TupleObj() : TracedObject(Type::kTuple) {}
  explicit TupleObj(std::vector<Value> v) : TracedObject(Type::kTuple), items(std::move(v)) {
    ChargeMemory(ItemBytes());
  }
  ~TupleObj() override { RefundMemory(ItemBytes()); }
  int64_t ItemBytes() const { return static_cast<int64_t>(items.capacity() * sizeof(Value)); }
  void VisitRefs(const std::function<void(const Value&)>& fn) const override;
  void ClearRefs() override { items.clear(); }
  std::vector<Value> items;

 protected:
  void FreezeChildren() override;
};

// Insertion-ordered hash table of dicts and sets. It charges its storage to the memory
// budget as it grows and refunds it when it goes.
class HashTable {
 public:
  HashTable() = default;
  ~HashTable() { RefundMemory(Bytes()); }
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;
  HashTable(HashTable&& o) noexcept
      : entries_(std::move(o.entries_)), index_(std::move(o.index_)), live_(std::exchange(o.live_, 0)) {}
  HashTable& operator=(HashTable&& o) noexcept {
    RefundMemory(Bytes());
    entries_ = std::move(o.entries_);
    index_ = std::move(o.index_);
    live_ = std::exchange(o.live_, 0);
    return *this;
  }
  struct Entry {
    Value key;  // unbound for a deleted entry
    Value value;
    uint32_t hash = 0;
  };

  // The entry of key, or null. Fails when key is unhashable.
  const Entry* Find(const Value& key) const;
  // Inserts or replaces; the caller checks mutability.
  void Insert(const Value& key, const Value& value);
  // Removes key; returns whether it was present and stores its value in removed.
  bool Erase(const Value& key, Value* removed);
  void Clear();
  size_t size() const { return live_; }
  // Entries in insertion order, including deleted ones (skip those with an unbound key).
  const std::vector<Entry>& entries() const { return entries_; }
  void FreezeAll();
  // Calls fn on every key and value.
  void Visit(const std::function<void(const Value&)>& fn) const;

 private:
  int64_t Bytes() const {
    return static_cast<int64_t>(entries_.capacity() * sizeof(Entry) + index_.capacity() * sizeof(int32_t));
  }
  size_t Slot(uint32_t hash, const Value& key, bool* found) const;
  void Rebuild(size_t capacity);
  // Makes room for one more entry.
  void ReserveEntry();
  std::vector<Entry> entries_;
  std::vector<int32_t> index_;  // open addressing over entries_; empty while small
  size_t live_ = 0;
};

struct DictObj : TracedObject {
  DictObj() : TracedObject(Type::kDict) {}
  void VisitRefs(const std::function<void(const Value&)>& fn) const override { table.Visit(fn); }
  void ClearRefs() override { table.Clear(); }
  void CheckMutable(std::string_view verb) const;
  HashTable table;
  int iterating = 0;

 protected:
  void FreezeChildren() override { table.FreezeAll(); }
};

struct SetObj : TracedObject {
  SetObj() : TracedObject(Type::kSet) {}
  void VisitRefs(const std::function<void(const Value&)>& fn) const override { table.Visit(fn); }
  void ClearRefs() override { table.Clear(); }
  void CheckMutable(std::string_view verb) const;
  HashTable table;
  int iterating = 0;

 protected:
  void FreezeChildren() override { table.FreezeAll(); }
};

struct RangeObj : Object {
  RangeObj(int64_t a, int64_t b, int64_t c);
  int64_t start, stop, step, len;
};

struct CellObj : TracedObject {
  CellObj() : TracedObject(Type::kCell) {}
  void VisitRefs(const std::function<void(const Value&)>& fn) const override { fn(v); }
  void ClearRefs() override { v = Value(); }
  Value v;

 protected:
  void FreezeChildren() override { Freeze(v); }
};

// The state of one executed module: its globals, and the predeclared values its code uses.
// Its functions and its globals reference each other, which reference counting never frees:
// the module is released (globals dropped) when the last copy of the globals that Init
// returned goes, and a function of it called after that fails.
struct ModuleState {
  std::shared_ptr<const void> program;  // keeps the syntax tree alive
  std::string filename;
  bool allow_recursion = false;
  bool released = false;
  std::vector<Value> globals;
  std::vector<Value> predeclared;
  std::vector<StringDict> loaded;  // modules that load() brought in, used by the globals
};

struct FunctionObj : TracedObject {
  FunctionObj() : TracedObject(Type::kFunction) {}
  // The module's globals are not visited: they outlive any one execution.
  void VisitRefs(const std::function<void(const Value&)>& fn) const override;
  void ClearRefs() override {
    defaults.clear();
    freevars.clear();
  }
  const syntax::Function* code = nullptr;
  std::shared_ptr<ModuleState> module;
  std::vector<Value> defaults;  // one per named parameter; unbound when required
  std::vector<Value> freevars;  // cells

 protected:
  void FreezeChildren() override;
};

struct Args {
  std::span<const Value> pos;
  std::span<const Kwarg> kw;
};

// A built-in function or method; recv is the receiver of a method, else unbound.
using BuiltinFn = Value (*)(Thread& thread, const Value& recv, const Args& args);
using ExternalFn =
    std::function<Result<Value>(Thread&, std::span<const Value>, std::span<const Kwarg>)>;

struct BuiltinObj : TracedObject {
  BuiltinObj(std::string n, BuiltinFn f) : TracedObject(Type::kBuiltin), name(std::move(n)), fn(f) {}
  void VisitRefs(const std::function<void(const Value&)>& fn) const override { fn(recv); }
  void ClearRefs() override { recv = Value(); }
  std::string name;
  BuiltinFn fn = nullptr;
  Value recv;  // bound receiver of a method, else unbound
  std::shared_ptr<ExternalFn> external;  // set for application-defined built-ins
  std::shared_ptr<const void> data;      // built-in specific state

 protected:
  void FreezeChildren() override { Freeze(recv); }
};

struct ModuleObj : TracedObject {
  ModuleObj() : TracedObject(Type::kModule) {}
  void VisitRefs(const std::function<void(const Value&)>& fn) const override;
  void ClearRefs() override { members = StringDict(); }
  std::string name;
  StringDict members;

 protected:
  void FreezeChildren() override;
};

struct StructObj : TracedObject {
  StructObj() : TracedObject(Type::kStruct) {}
  void VisitRefs(const std::function<void(const Value&)>& fn) const override;
  void ClearRefs() override {
    fields.clear();
    constructor = Value();
  }
  std::vector<std::pair<std::string, Value>> fields;  // sorted by name
  Value constructor;  // the value that made a branded struct, else unbound

 protected:
  void FreezeChildren() override;
};

// Constructors.
Value MakeList(std::vector<Value> items = {});
Value MakeTuple(std::vector<Value> items);
Value EmptyTuple();
Value MakeDict();
Value MakeSet();
Value MakeBigInt(BigInt i);  // small when it fits
Value MakeBuiltin(std::string name, BuiltinFn fn);
// One-byte strings come from a shared table.
Value MakeString(std::string s);

inline const std::string& StringOf(const Value& v) { return v.As<StringObj>()->s; }
inline double FloatOf(const Value& v) { return v.As<FloatObj>()->d; }

}  // namespace starlark
