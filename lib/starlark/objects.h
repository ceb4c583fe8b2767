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
  StringObj(Type t, std::string v) : Object(t, true), s(std::move(v)) {}
  std::string s;
};

struct FloatObj : Object {
  explicit FloatObj(double v) : Object(Type::kFloat, true), d(v) {}
  double d;
};

struct BigIntObj : Object {
  explicit BigIntObj(BigInt v) : Object(Type::kInt, true), i(std::move(v)) {}
  BigInt i;
};

struct ListObj : Object {
  ListObj() : Object(Type::kList) {}
  explicit ListObj(std::vector<Value> v) : Object(Type::kList), items(std::move(v)) {}
  // Fails when the list may not change: frozen, or iterated by a running loop.
  void CheckMutable(std::string_view verb) const;
  std::vector<Value> items;
  int iterating = 0;  // touched only while unfrozen, so by one thread

 protected:
  void FreezeChildren() override;
};

struct TupleObj : Object {
  TupleObj() : Object(Type::kTuple) {}
  explicit TupleObj(std::vector<Value> v) : Object(Type::kTuple), items(std::move(v)) {}
  std::vector<Value> items;

 protected:
  void FreezeChildren() override;
};

// Insertion-ordered hash table of dicts and sets.
class HashTable {
 public:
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

 private:
  size_t Slot(uint32_t hash, const Value& key, bool* found) const;
  void Rebuild(size_t capacity);
  std::vector<Entry> entries_;
  std::vector<int32_t> index_;  // open addressing over entries_; empty while small
  size_t live_ = 0;
};

struct DictObj : Object {
  DictObj() : Object(Type::kDict) {}
  void CheckMutable(std::string_view verb) const;
  HashTable table;
  int iterating = 0;

 protected:
  void FreezeChildren() override { table.FreezeAll(); }
};

struct SetObj : Object {
  SetObj() : Object(Type::kSet) {}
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

struct CellObj : Object {
  CellObj() : Object(Type::kCell) {}
  Value v;

 protected:
  void FreezeChildren() override { Freeze(v); }
};

// The state of one executed module: its globals, and the predeclared values its code uses.
struct ModuleState {
  std::shared_ptr<const void> program;  // keeps the syntax tree alive
  std::string filename;
  bool allow_recursion = false;
  std::vector<Value> globals;
  std::vector<Value> predeclared;
};

struct FunctionObj : Object {
  FunctionObj() : Object(Type::kFunction) {}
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

struct BuiltinObj : Object {
  BuiltinObj(std::string n, BuiltinFn f) : Object(Type::kBuiltin), name(std::move(n)), fn(f) {}
  std::string name;
  BuiltinFn fn = nullptr;
  Value recv;  // bound receiver of a method, else unbound
  std::shared_ptr<ExternalFn> external;  // set for application-defined built-ins
  std::shared_ptr<const void> data;      // built-in specific state

 protected:
  void FreezeChildren() override { Freeze(recv); }
};

struct ModuleObj : Object {
  ModuleObj() : Object(Type::kModule) {}
  std::string name;
  StringDict members;

 protected:
  void FreezeChildren() override;
};

struct StructObj : Object {
  StructObj() : Object(Type::kStruct) {}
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
