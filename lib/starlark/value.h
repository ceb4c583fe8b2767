// Starlark values: a tagged word that is either an immediate (None, bool, small int) or a
// reference-counted heap object. Reference counts are atomic so that frozen values can be
// shared by threads running in parallel; a frozen value is never written again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/starlark/error.h"
#include "lib/starlark/memory.h"

namespace starlark {

class Thread;

enum class Type : uint8_t {
  kNone, kBool, kInt, kFloat, kString, kBytes, kList, kTuple, kDict, kSet, kRange,
  kFunction, kBuiltin, kModule, kStruct, kCell, kCustom,
};

class Object {
 public:
  explicit Object(Type t, bool immutable = false) : frozen_(immutable), type_(t) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Objects charge their size to the running execution's memory budget (memory.h).
  static void* operator new(std::size_t size) {
    ChargeMemory(static_cast<int64_t>(size));
    return ::operator new(size);
  }
  static void operator delete(void* p, std::size_t size) {
    RefundMemory(static_cast<int64_t>(size));
    ::operator delete(p, size);
  }

  Type type() const { return type_; }
  bool IsFrozen() const { return frozen_.load(std::memory_order_acquire); }

  void Ref() const { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Unref() const {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy(this);
  }
  // The current reference count, read by the cycle collector.
  uint32_t Refs() const { return refs_.load(std::memory_order_relaxed); }
  // Makes the object live for the whole process (shared constants).
  void MakeImmortal() { refs_.store(1u << 30, std::memory_order_relaxed); }

 protected:
  friend void Freeze(class Value v);
  // Freezes what the object references; called once, after the object is marked frozen.
  virtual void FreezeChildren() {}
  std::atomic<bool> frozen_{false};

 private:
  // Deletes o. Objects whose last reference goes while it is deleted are deleted after it,
  // by the same call, so that freeing a deeply nested value does not recurse.
  static void Destroy(const Object* o);

  mutable std::atomic<uint32_t> refs_{1};
  Type type_;
};

// A Starlark value. The default-constructed value is "unbound" (not a Starlark value; used
// for uninitialized variables and missing results); Value::None() is None.
class Value {
 public:
  constexpr Value() = default;
  __attribute__((always_inline)) Value(const Value& o) : bits_(o.bits_) {
    if (IsObject()) Ptr()->Ref();
  }
  Value(Value&& o) noexcept : bits_(o.bits_) { o.bits_ = 0; }
  Value& operator=(const Value& o) {
    Value tmp(o);
    std::swap(bits_, tmp.bits_);
    return *this;
  }
  __attribute__((always_inline)) Value& operator=(Value&& o) noexcept {
    std::swap(bits_, o.bits_);
    return *this;
  }
  __attribute__((always_inline)) ~Value() {
    if (IsObject()) Ptr()->Unref();
  }

  // Takes ownership of one reference to o (as returned by new).
  static Value Adopt(Object* o) { return Value(reinterpret_cast<uintptr_t>(o)); }
  // Shares o, adding a reference.
  static Value Share(const Object* o) {
    o->Ref();
    return Value(reinterpret_cast<uintptr_t>(o));
  }
  static Value None() { return Value(kNoneBits); }
  static Value Bool(bool b) { return Value(b ? kTrueBits : kFalseBits); }
  // Small ints are immediate; others become big integers.
  static Value Int(int64_t v) {
    if (FitsSmall(v)) [[likely]] return SmallInt(v);
    return BigFromInt64(v);
  }
  static Value Uint(uint64_t v);
  static Value Float(double d);
  static Value String(std::string_view s);
  static Value Bytes(std::string_view s);

  static constexpr int64_t kMinSmall = -(int64_t{1} << 61);
  static constexpr int64_t kMaxSmall = (int64_t{1} << 61) - 1;
  static bool FitsSmall(int64_t v) { return v >= kMinSmall && v <= kMaxSmall; }
  static Value SmallInt(int64_t v) { return Value((static_cast<uint64_t>(v) << 1) | 1); }

  bool IsBound() const { return bits_ != 0; }
  bool IsNone() const { return bits_ == kNoneBits; }
  bool IsBool() const { return bits_ == kTrueBits || bits_ == kFalseBits; }
  bool IsTrue() const { return bits_ == kTrueBits; }
  bool IsSmallInt() const { return (bits_ & 1) != 0; }
  int64_t AsSmallInt() const { return static_cast<int64_t>(bits_) >> 1; }
  bool IsObject() const { return (bits_ & 7) == 0 && bits_ != 0; }
  Object* Ptr() const { return reinterpret_cast<Object*>(bits_); }
  template <class T>
  T* As() const { return static_cast<T*>(Ptr()); }

  Type type() const {
    if (IsSmallInt()) return Type::kInt;
    if (IsObject()) return Ptr()->type();
    return bits_ == kNoneBits ? Type::kNone : Type::kBool;
  }
  bool Is(Type t) const { return IsObject() ? Ptr()->type() == t : type() == t; }
  bool IsInt() const { return IsSmallInt() || Is(Type::kInt); }

  // Identity (same immediate or same object).
  bool Same(const Value& o) const { return bits_ == o.bits_; }
  uintptr_t Bits() const { return bits_; }

 private:
  explicit constexpr Value(uintptr_t bits) : bits_(bits) {}
  static Value BigFromInt64(int64_t v);
  static constexpr uintptr_t kNoneBits = 2;
  static constexpr uintptr_t kFalseBits = 4;
  static constexpr uintptr_t kTrueBits = 6;
  uintptr_t bits_ = 0;
};

// A keyword argument: name (a string value) and value.
using Kwarg = std::pair<Value, Value>;

// Freezes v and everything reachable from it. Idempotent.
void Freeze(Value v);

// Text forms and properties of any value.
std::string Repr(const Value& v);
std::string Str(const Value& v);  // strings unquoted
std::string TypeName(const Value& v);
bool Truth(const Value& v);

// Ordered names to values, as module globals and predeclared environments.
class StringDict {
 public:
  void Set(std::string_view name, Value v);
  // Unbound value when absent.
  Value Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).IsBound(); }
  const std::vector<std::pair<std::string, Value>>& Items() const { return items_; }
  std::vector<std::string> Keys() const;
  size_t size() const { return items_.size(); }

  // Ties the lifetime of whatever produced these values (an executed module) to the dict:
  // it lives as long as any copy of the dict does.
  void KeepAlive(std::shared_ptr<const void> owner) { owner_ = std::move(owner); }

 private:
  // Declared first so that it goes last: the owner sees the dict's values already dropped.
  std::shared_ptr<const void> owner_;
  std::vector<std::pair<std::string, Value>> items_;
};

class Iterator {
 public:
  virtual ~Iterator() = default;
  // Stores the next element in out and returns true, or returns false at the end.
  virtual bool Next(Value& out) = 0;
};

// Application-defined values. Override the hooks a type supports; the defaults describe a
// hashable-by-identity, attribute-less, non-iterable, non-callable value. Hooks report
// failure as an Error whose message becomes the script's error.
class Custom : public Object {
 public:
  Custom() : Object(Type::kCustom) {}

  virtual std::string TypeName() const = 0;
  virtual std::string Repr() const;
  virtual std::string Str() const { return Repr(); }
  virtual bool Truth() const { return true; }
  // An error means unhashable.
  virtual Result<uint32_t> Hash() const;

  // Field or method named name; an unbound value means "no such field".
  virtual Result<Value> Attr(std::string_view name) const;
  // Assigns a field; the default refuses.
  virtual Result<void> SetField(std::string_view name, const Value& v);
  virtual std::vector<std::string> AttrNames() const { return {}; }

  // x[key]; the default refuses.
  virtual Result<Value> Index(const Value& key) const;
  virtual Result<void> SetIndex(const Value& key, const Value& v);
  // Length, when the value has one.
  virtual std::optional<int64_t> Len() const { return std::nullopt; }
  // An iterator, or null when the value is not iterable.
  virtual std::unique_ptr<Iterator> Iterate() const { return nullptr; }
  // "key in x" for a value that maps keys to values; nullopt for the others,
  // whose membership test iterates them.
  virtual std::optional<Result<bool>> Contains(const Value&) const { return std::nullopt; }

  virtual bool Callable() const { return false; }
  virtual Result<Value> Call(Thread& thread, std::span<const Value> args,
                             std::span<const Kwarg> kwargs);

  // Compares with another value of the same TypeName; op is one of "==", "!=", "<", "<=",
  // ">", ">=". The default supports only equality, by identity.
  virtual Result<bool> Compare(std::string_view op, const Custom& other) const;

  // x op y for an arithmetic or bitwise operator ("+", "-", "*", "/", "//", "%", "&", "|",
  // "^", "<<", ">>"), this value being y when on_right. Called when the built-in types do
  // not define the operation: on the left operand first, then on the right one. An unbound
  // result means the operation is not supported.
  virtual Result<Value> Binary(std::string_view op, const Value& other, bool on_right) const;

 protected:
  // Freezes the values this object holds.
  void FreezeChildren() override {}
};

}  // namespace starlark
