// Methods of lists, dicts and sets.
#include "lib/starlark/collection_methods.h"

#include "lib/starlark/ops.h"
#include "lib/starlark/unpack.h"

namespace starlark {

// Declared for DictUpdate, which passes both the positional and the keyword arguments; DictUpdate
// itself only limits the positional count to one.
void UpdateDictFromArgs(const Value& d, const Args& a);

namespace {

// Shorthands that view the receiver as a list, dict or set object. Every method below reaches its
// receiver's storage through one of them.
ListObj* L(const Value& v) { return v.As<ListObj>(); }
DictObj* D(const Value& v) { return v.As<DictObj>(); }
SetObj* S(const Value& v) { return v.As<SetObj>(); }

// CheckMutable runs before any growth, so a frozen list fails without being changed.
Value ListAppend(Thread&, const Value& recv, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  L(recv)->CheckMutable("append to");
  L(recv)->Reserve(1);
  L(recv)->items.push_back(x);
  return Value::None();
}

Value ListClear(Thread&, const Value& recv, const Args& a) {
  UnpackPositional(a, 0, {});
  L(recv)->CheckMutable("clear");
  L(recv)->items.clear();
  return Value::None();
}

// The iterable is copied into a separate vector before insertion, so extending a list with itself
// appends a snapshot: extending [1, 2] with itself gives [1, 2, 1, 2].
Value ListExtend(Thread&, const Value& recv, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  L(recv)->CheckMutable("extend");
  RequireIterable(x, "iterable");
  std::vector<Value> items = ToVector(x);
  L(recv)->Reserve(items.size());
  auto& dst = L(recv)->items;
  dst.insert(dst.end(), items.begin(), items.end());
  return Value::None();
}

// Clamps optional start and end arguments to [0, n].
void Bounds(const Value& start, const Value& end, int64_t n, int64_t* lo, int64_t* hi) {
  // Unbound or None keeps the default. A negative value counts from the end before clamping, so
  // with n = 5 a start of -2 becomes 3, -9 becomes 0, and an end of 10 becomes 5.
  auto clamp = [n](const Value& v, int64_t dflt, const char* what) {
    if (!v.IsBound() || v.IsNone()) return dflt;
    int64_t i = AsInt(v, what);
    if (i < 0) i += n;
    return std::clamp<int64_t>(i, 0, n);
  };
  *lo = clamp(start, 0, "start");
  *hi = clamp(end, n, "end");
}

// Returns the first position in [lo, hi) whose element equals x, counted from the start of the
// whole list: [7, 8, 7].index(7, 1) is 2. An empty range, as when start is past end, fails like a
// missing value.
Value ListIndex(Thread&, const Value& recv, const Args& a) {
  Value x, start, end;
  UnpackPositional(a, 1, {&x, &start, &end});
  auto& items = L(recv)->items;
  int64_t lo, hi;
  Bounds(start, end, static_cast<int64_t>(items.size()), &lo, &hi);
  for (int64_t i = lo; i < hi; ++i) {
    if (Equal(items[static_cast<size_t>(i)], x)) return Value::Int(i);
  }
  Fail("value not in list");
}

// Out-of-range indices are clamped rather than rejected. On a list of 3, index -1 inserts before
// the last element and index 100 appends.
Value ListInsert(Thread&, const Value& recv, const Args& a) {
  Value index, x;
  UnpackPositional(a, 2, {&index, &x});
  L(recv)->CheckMutable("insert into");
  auto& items = L(recv)->items;
  int64_t n = static_cast<int64_t>(items.size());
  int64_t i = AsInt(index, "index");
  if (i < 0) i += n;
  i = std::clamp<int64_t>(i, 0, n);
  L(recv)->Reserve(1);
  items.insert(items.begin() + i, x);
  return Value::None();
}

Value ListPop(Thread&, const Value& recv, const Args& a) {
  Value index;
  UnpackPositional(a, 0, {&index});
  L(recv)->CheckMutable("pop from");
  auto& items = L(recv)->items;
  int64_t n = static_cast<int64_t>(items.size());
  // Without an argument the last element is taken. On an empty list this gives i = -1 and k = -1,
  // which reaches the empty-list message.
  int64_t i = index.IsBound() ? AsInt(index, "index") : n - 1;
  int64_t k = i < 0 ? i + n : i;
  // With n = 3, index -1 maps to k = 2, while index 5 fails as "index 5 out of range [-3:2]". The
  // message shows the caller's i, not k.
  if (k < 0 || k >= n) {
    if (n == 0) Fail("pop from empty list");
    Failf("index {} out of range [{}:{}]", i, -n, n - 1);
  }
  Value v = std::move(items[static_cast<size_t>(k)]);
  items.erase(items.begin() + k);
  return v;
}

// Only the first equal element is removed, so [1, 2, 1].remove(1) leaves [2, 1].
Value ListRemove(Thread&, const Value& recv, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  L(recv)->CheckMutable("remove from");
  auto& items = L(recv)->items;
  for (size_t i = 0; i < items.size(); ++i) {
    if (Equal(items[i], x)) {
      items.erase(items.begin() + static_cast<ptrdiff_t>(i));
      return Value::None();
    }
  }
  Fail("element not found");
}

Value DictClear(Thread&, const Value& recv, const Args& a) {
  UnpackPositional(a, 0, {});
  D(recv)->CheckMutable("clear");
  D(recv)->table.Clear();
  return Value::None();
}

// A missing key yields the default, or None without one. There is no mutability check because
// nothing changes.
Value DictGet(Thread&, const Value& recv, const Args& a) {
  Value key, dflt;
  UnpackPositional(a, 1, {&key, &dflt});
  const HashTable::Entry* e = D(recv)->table.Find(key);
  if (e) return e->value;
  return dflt.IsBound() ? dflt : Value::None();
}

// Here and in the next two methods, entries with an unbound key are skipped and the rest follow
// entries() order, so items, keys and values line up position by position.
Value DictItems(Thread&, const Value& recv, const Args& a) {
  UnpackPositional(a, 0, {});
  std::vector<Value> out;
  for (const auto& e : D(recv)->table.entries()) {
    if (e.key.IsBound()) out.push_back(MakeTuple({e.key, e.value}));
  }
  return MakeList(std::move(out));
}

Value DictKeys(Thread&, const Value& recv, const Args& a) {
  UnpackPositional(a, 0, {});
  std::vector<Value> out;
  for (const auto& e : D(recv)->table.entries()) {
    if (e.key.IsBound()) out.push_back(e.key);
  }
  return MakeList(std::move(out));
}

Value DictValues(Thread&, const Value& recv, const Args& a) {
  UnpackPositional(a, 0, {});
  std::vector<Value> out;
  for (const auto& e : D(recv)->table.entries()) {
    if (e.key.IsBound()) out.push_back(e.value);
  }
  return MakeList(std::move(out));
}

// Mutability is checked before the lookup, so a frozen dict fails even when the key is absent and
// a default was given.
Value DictPop(Thread&, const Value& recv, const Args& a) {
  Value key, dflt;
  UnpackPositional(a, 1, {&key, &dflt});
  D(recv)->CheckMutable("delete from");
  Value removed;
  if (D(recv)->table.Erase(key, &removed)) return removed;
  if (dflt.IsBound()) return dflt;
  Fail("missing key");
}

// Removes the first bound entry in entries() order and returns it as a (key, value) tuple. A dict
// with no bound entry fails.
Value DictPopitem(Thread&, const Value& recv, const Args& a) {
  UnpackPositional(a, 0, {});
  D(recv)->CheckMutable("delete from");
  for (const auto& e : D(recv)->table.entries()) {
    if (!e.key.IsBound()) continue;
    // The key is copied out before Erase, and the loop returns at once, so neither the entry
    // reference nor the iteration is used after the table changes.
    Value k = e.key, v;
    D(recv)->table.Erase(k, &v);
    return MakeTuple({k, v});
  }
  Fail("empty dict");
}

// Mutability is checked only on the insert path, so setdefault on a frozen dict still returns the
// value of a present key.
Value DictSetdefault(Thread&, const Value& recv, const Args& a) {
  Value key, dflt;
  UnpackPositional(a, 1, {&key, &dflt});
  if (!dflt.IsBound()) dflt = Value::None();
  const HashTable::Entry* e = D(recv)->table.Find(key);
  if (e) return e->value;
  D(recv)->CheckMutable("insert into");
  D(recv)->table.Insert(key, dflt);
  return dflt;
}

Value DictUpdate(Thread&, const Value& recv, const Args& a) {
  if (a.pos.size() > 1) Failf("got {} arguments, want at most 1", a.pos.size());
  D(recv)->CheckMutable("insert into");
  UpdateDictFromArgs(recv, a);
  return Value::None();
}

// ---- sets ----

void AddAll(HashTable& t, const Value& iterable) {
  // Each element is inserted with a None value, so duplicates in the iterable collapse into one
  // key.
  Iter it(iterable);
  Value v;
  while (it.Next(v)) t.Insert(v, Value::None());
}

// The elements of an iterable argument as a temporary set.
HashTable AsTable(const Value& x) {
  RequireIterable(x, "other");
  HashTable t;
  AddAll(t, x);
  return t;
}

// Adding an element that is already present returns before the mutability check, so it succeeds
// even on a frozen set.
Value SetAdd(Thread&, const Value& recv, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  if (S(recv)->table.Find(x)) return Value::None();
  S(recv)->CheckMutable("insert into");
  S(recv)->table.Insert(x, Value::None());
  return Value::None();
}

Value SetClear(Thread&, const Value& recv, const Args& a) {
  UnpackPositional(a, 0, {});
  S(recv)->CheckMutable("clear");
  S(recv)->table.Clear();
  return Value::None();
}

// Uses the same order as SetAdd: discarding an absent element is a no-op even when the set is
// frozen.
Value SetDiscard(Thread&, const Value& recv, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  if (!S(recv)->table.Find(x)) return Value::None();
  S(recv)->CheckMutable("delete from");
  S(recv)->table.Erase(x, nullptr);
  return Value::None();
}

// Absence is checked before mutability, so a frozen set that lacks x fails with the missing-key
// message showing x's repr.
Value SetRemove(Thread&, const Value& recv, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  if (!S(recv)->table.Find(x)) Failf("missing key {}", Repr(x));
  S(recv)->CheckMutable("delete from");
  S(recv)->table.Erase(x, nullptr);
  return Value::None();
}

// Removes and returns the first bound key in entries() order. The key is copied before Erase and
// the loop exits at once.
Value SetPop(Thread&, const Value& recv, const Args& a) {
  UnpackPositional(a, 0, {});
  S(recv)->CheckMutable("delete from");
  for (const auto& e : S(recv)->table.entries()) {
    if (!e.key.IsBound()) continue;
    Value k = e.key;
    S(recv)->table.Erase(k, nullptr);
    return k;
  }
  Fail("empty set");
}

// Builds a new set from the receiver and every argument with keep(in_recv, in_other).
template <class Keep>
Value Combine(const Value& recv, const Args& a, Keep keep, bool symmetric) {
  // Only keyword arguments are rejected. Any number of positional arguments is accepted, and none
  // returns a copy of the receiver.
  if (!a.kw.empty()) Fail("unexpected keyword arguments");
  Value out = MakeSet();
  HashTable& r = out.As<SetObj>()->table;
  for (const auto& e : S(recv)->table.entries()) {
    if (e.key.IsBound()) r.Insert(e.key, Value::None());
  }
  // Folds one argument per round and rebuilds the result from scratch each time. For example,
  // intersecting {1, 2, 3} with [2, 3] and then [3, 4] gives {2, 3} and then {3}. The symmetric
  // difference of {1, 2} and [2, 3] keeps 1 from r and adds 3 from other.
  for (const Value& x : a.pos) {
    HashTable other = AsTable(x);
    HashTable next;
    for (const auto& e : r.entries()) {
      if (e.key.IsBound() && keep(true, other.Find(e.key) != nullptr)) next.Insert(e.key, Value::None());
    }
    if (symmetric) {
      for (const auto& e : other.entries()) {
        if (e.key.IsBound() && keep(r.Find(e.key) != nullptr, true)) next.Insert(e.key, Value::None());
      }
    }
    // r refers to out's table, so moving next into it lets the following argument see the result
    // so far and leaves out holding the final set.
    r = std::move(next);
  }
  return out;
}

Value SetUnion(Thread&, const Value& recv, const Args& a) {
  // The symmetric flag is true only for union and symmetric difference, the two results that can
  // contain elements found in other but not in r.
  return Combine(recv, a, [](bool x, bool y) { return x || y; }, true);
}
Value SetIntersection(Thread&, const Value& recv, const Args& a) {
  return Combine(recv, a, [](bool x, bool y) { return x && y; }, false);
}
Value SetDifference(Thread&, const Value& recv, const Args& a) {
  return Combine(recv, a, [](bool, bool y) { return !y; }, false);
}
Value SetSymmetricDifference(Thread&, const Value& recv, const Args& a) {
  Value x;
  // Exactly one argument is enforced here, although Combine would accept several.
  UnpackPositional(a, 1, {&x});
  return Combine(recv, a, [](bool p, bool q) { return p != q; }, true);
}

// In-place forms replace the receiver's contents with the combined set.
Value ReplaceContents(const Value& recv, const Value& combined) {
  // The combined set was computed from the receiver before this check, and its table is moved in
  // whole, so the receiver takes the result's contents and entry order.
  S(recv)->CheckMutable("insert into");
  S(recv)->table = std::move(combined.As<SetObj>()->table);
  return Value::None();
}

Value SetUpdate(Thread& th, const Value& recv, const Args& a) { return ReplaceContents(recv, SetUnion(th, recv, a)); }
Value SetIntersectionUpdate(Thread& th, const Value& recv, const Args& a) {
  return ReplaceContents(recv, SetIntersection(th, recv, a));
}
Value SetDifferenceUpdate(Thread& th, const Value& recv, const Args& a) {
  return ReplaceContents(recv, SetDifference(th, recv, a));
}
Value SetSymmetricDifferenceUpdate(Thread& th, const Value& recv, const Args& a) {
  return ReplaceContents(recv, SetSymmetricDifference(th, recv, a));
}

// Every bound element of the receiver must be in the argument, so an empty receiver gives True.
Value SetIsSubset(Thread&, const Value& recv, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  HashTable other = AsTable(x);
  for (const auto& e : S(recv)->table.entries()) {
    if (e.key.IsBound() && !other.Find(e.key)) return Value::Bool(false);
  }
  return Value::Bool(true);
}

// Every element of the argument must be in the receiver, so an empty argument gives True.
Value SetIsSuperset(Thread&, const Value& recv, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  HashTable other = AsTable(x);
  for (const auto& e : other.entries()) {
    if (e.key.IsBound() && !S(recv)->table.Find(e.key)) return Value::Bool(false);
  }
  return Value::Bool(true);
}

// Returns False at the first element of the argument that is found in the receiver, and True when
// either side is empty.
Value SetIsDisjoint(Thread&, const Value& recv, const Args& a) {
  Value x;
  UnpackPositional(a, 1, {&x});
  HashTable other = AsTable(x);
  for (const auto& e : other.entries()) {
    if (e.key.IsBound() && S(recv)->table.Find(e.key)) return Value::Bool(false);
  }
  return Value::Bool(true);
}

}  // namespace

const std::vector<MethodEntry>& ListMethods() {
  // Built once on first call. Entries are in alphabetical order, and a new method belongs at its
  // sorted place.
  static const std::vector<MethodEntry> m = {
      {"append", ListAppend}, {"clear", ListClear}, {"extend", ListExtend}, {"index", ListIndex},
      {"insert", ListInsert}, {"pop", ListPop},     {"remove", ListRemove},
  };
  return m;
}

const std::vector<MethodEntry>& DictMethods() {
  static const std::vector<MethodEntry> m = {
      {"clear", DictClear},   {"get", DictGet},         {"items", DictItems},
      {"keys", DictKeys},     {"pop", DictPop},         {"popitem", DictPopitem},
      {"setdefault", DictSetdefault}, {"update", DictUpdate}, {"values", DictValues},
  };
  return m;
}

const std::vector<MethodEntry>& SetMethods() {
  static const std::vector<MethodEntry> m = {
      {"add", SetAdd},
      {"clear", SetClear},
      {"difference", SetDifference},
      {"difference_update", SetDifferenceUpdate},
      {"discard", SetDiscard},
      {"intersection", SetIntersection},
      {"intersection_update", SetIntersectionUpdate},
      {"isdisjoint", SetIsDisjoint},
      {"issubset", SetIsSubset},
      {"issuperset", SetIsSuperset},
      {"pop", SetPop},
      {"remove", SetRemove},
      {"symmetric_difference", SetSymmetricDifference},
      {"symmetric_difference_update", SetSymmetricDifferenceUpdate},
      {"union", SetUnion},
      {"update", SetUpdate},
  };
  return m;
}

}  // namespace starlark
