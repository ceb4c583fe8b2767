// The tree-walking evaluator over resolved syntax trees.
#include <pthread.h>

#include <cstring>
#include <new>

#include "lib/starlark/cycles.h"
#include "lib/starlark/interp.h"
#include "lib/starlark/methods.h"
#include "lib/starlark/ops.h"
#include "lib/starlark/parser.h"
#include "lib/starlark/starlark.h"
#include "lib/starlark/walk.h"

namespace starlark {

using namespace syntax;

namespace {

// An allocation that a script sized fails the script, not the process.
constexpr const char* kOutOfMemory = "out of memory";

// Stack kept free below the deepest evaluation, for built-ins and the C++ runtime.
constexpr uintptr_t kStackReserve = 256 * 1024;
// Caps the depth allowed below the current frame, so a thread whose stack bounds cannot be read
// still stops recursing after 64 MiB.
constexpr uintptr_t kMaxStackUse = 64 * 1024 * 1024;

// The limit depends only on the OS thread, whose stack bounds are costly to read.
uintptr_t ComputeStackLimit() {
  // Zero marks the cache as empty; a computed limit of 0 is therefore recomputed on every call.
  thread_local uintptr_t cached = 0;
  if (cached != 0) return cached;
  char probe;
  // The address of a local stands for the current stack position; the limit is a lower address, as
  // the code assumes stacks grow toward lower addresses.
  auto here = reinterpret_cast<uintptr_t>(&probe);
  pthread_attr_t attr;
  // If the probe sits below 64 MiB the subtraction would wrap, so the fallback limit becomes 0,
  // which disables the check.
  uintptr_t limit = here > kMaxStackUse ? here - kMaxStackUse : 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
      // addr is the lowest address of the stack; keeping kStackReserve (256 KiB) above it leaves
      // room for built-ins, and the larger of the two candidates wins. Example: an 8 MiB stack
      // gives base+256 KiB, which is above probe-64 MiB and so is used.
      limit = std::max(limit, reinterpret_cast<uintptr_t>(addr) + kStackReserve);
    }
    // pthread_getattr_np initialized attr, so it is destroyed only on that success path.
    pthread_attr_destroy(&attr);
  }
  cached = limit;
  return limit;
}

// Checked on each script-function entry against th.stack_limit, which AtBoundary sets at the
// outermost entry of th.
void CheckStack(Thread& th) {
  char probe;
  if (reinterpret_cast<uintptr_t>(&probe) < th.stack_limit) Fail("maximum recursion depth exceeded");
}

// A few arguments live on the C++ stack; more spill to the heap.
class ArgList {
 public:
  // The first kInline (6) values go to inline_; the seventh moves all six into heap_, which from
  // then on holds every argument, so Span reads one array or the other, never both.
  void Push(Value v) {
    if (n_ < kInline) {
      inline_[n_++] = std::move(v);
      return;
    }
    // heap_ is empty only before the first spill, since each spill leaves at least seven values in
    // it.
    if (heap_.empty()) {
      heap_.reserve(kInline * 2);
      for (auto& x : inline_) heap_.push_back(std::move(x));
    }
    heap_.push_back(std::move(v));
    ++n_;
  }
  std::span<const Value> Span() const {
    // After a spill n_ equals heap_.size(), so the test on n_ also tells which storage is live.
    return n_ <= kInline ? std::span<const Value>(inline_, n_) : std::span<const Value>(heap_);
  }

 private:
  static constexpr size_t kInline = 6;
  Value inline_[kInline];
  size_t n_ = 0;
  std::vector<Value> heap_;
};

// How a statement ended: loops consume kBreak and kContinue, while kReturn climbs to the function
// body with the value already in EvalFrame::ret.
enum class Ctrl { kNormal, kBreak, kContinue, kReturn };

// State of one running function body or top-level block: locals is indexed by Binding::index, and
// cf sits on th's stack so a failure can report cf.pos, which is updated just before each step
// that may fail.
struct EvalFrame {
  Thread& th;
  Value* locals;
  FunctionObj* fn;  // null at top level
  const std::shared_ptr<ModuleState>& mod;
  CallFrame cf;
  Value ret;
};

// Example: file "a.star" and position 3:7 give "a.star:3:7", the location used in backtrace
// frames.
std::string Location(const std::string& file, Position p) {
  return fmt::format("{}:{}:{}", file, p.line, p.col);
}

Value Eval(EvalFrame& fr, const Expr* e);
Ctrl ExecBlock(EvalFrame& fr, const syntax::Block& b);

// Only global bindings are reported as global; local, cell and free variables are all reported as
// local.
[[noreturn]] void Unbound(const Binding* b) {
  const char* kind = b->scope == Scope::kGlobal ? "global" : "local";
  Failf("{} variable {} referenced before assignment", kind, b->name);
}

// Locals are read by slot, cells and free variables through their CellObj box, globals from the
// module, predeclared and universal names by index; an unset variable fails after fr.cf.pos is
// set, so the error points at the identifier.
Value ReadVar(EvalFrame& fr, const Ident* id) {
  const Binding* b = id->binding;
  switch (b->scope) {
    case Scope::kLocal: {
      const Value& v = fr.locals[b->index];
      if (!v.IsBound()) {
        fr.cf.pos = id->pos;
        Unbound(b);
      }
      return v;
    }
    case Scope::kCell: case Scope::kFree: {
      // A kCell box lives in this frame's locals, created by CallFunction or Init; a kFree box was
      // captured into fn->freevars by MakeClosure.
      const Value& cell = b->scope == Scope::kCell ? fr.locals[b->index] : fr.fn->freevars[static_cast<size_t>(b->index)];
      const Value& v = cell.As<CellObj>()->v;
      if (!v.IsBound()) {
        fr.cf.pos = id->pos;
        Unbound(b);
      }
      return v;
    }
    case Scope::kGlobal: {
      const Value& v = fr.mod->globals[static_cast<size_t>(b->index)];
      if (!v.IsBound()) {
        fr.cf.pos = id->pos;
        Unbound(b);
      }
      return v;
    }
    // Predeclared values are not checked for binding here; Init has already failed if any
    // predeclared name was missing.
    case Scope::kPredeclared: return fr.mod->predeclared[static_cast<size_t>(b->index)];
    case Scope::kUniversal: return Universe()[static_cast<size_t>(b->index)];
    case Scope::kUndefined: break;
  }
  Failf("undefined: {}", id->name);
}

// Writes to cell and free variables go into the box rather than the slot, so closures sharing the
// box see the new value; predeclared and universal names cannot be assigned.
void WriteVar(EvalFrame& fr, const Ident* id, Value v) {
  const Binding* b = id->binding;
  switch (b->scope) {
    case Scope::kLocal: fr.locals[b->index] = std::move(v); return;
    case Scope::kCell: fr.locals[b->index].As<CellObj>()->v = std::move(v); return;
    case Scope::kFree: fr.fn->freevars[static_cast<size_t>(b->index)].As<CellObj>()->v = std::move(v); return;
    case Scope::kGlobal: fr.mod->globals[static_cast<size_t>(b->index)] = std::move(v); return;
    default: Failf("cannot assign to {}", id->name);
  }
}

// The target's subexpressions are evaluated only now, after the right-hand side, e.g. for x[i] = v
// first x, then i, then the store.
void Assign(EvalFrame& fr, const Expr* lhs, Value v) {
  switch (lhs->kind) {
    case Kind::kIdent: WriteVar(fr, static_cast<const Ident*>(lhs), std::move(v)); return;
    case Kind::kIndex: {
      auto* ix = static_cast<const syntax::Index*>(lhs);
      Value x = Eval(fr, ix->x.get());
      Value i = Eval(fr, ix->index.get());
      // Set after x and i are evaluated, since their evaluation may move it, so a failing SetIndex
      // is blamed on the index expression.
      fr.cf.pos = ix->pos;
      SetIndex(x, i, v);
      return;
    }
    case Kind::kDot: {
      auto* dot = static_cast<const Dot*>(lhs);
      Value x = Eval(fr, dot->x.get());
      fr.cf.pos = dot->pos;
      SetField(x, dot->name, v);
      return;
    }
    case Kind::kList: case Kind::kTuple: {
      auto& targets = static_cast<const ListExpr*>(lhs)->items;
      std::vector<Value> items;
      {
        // The whole sequence is read before any element is assigned.
        auto it = Iter::TryNew(v);
        // Besides being iterable, v must report a non-negative Len.
        if (!it || Len(v) < 0) Failf("got {} in sequence assignment", TypeName(v));
        Value x;
        while (it->Next(x)) items.push_back(std::move(x));
      }
      // Example: (a, b) = [1, 2, 3] reads three items for two targets and fails with too many
      // values; nested targets recurse through Assign.
      if (items.size() < targets.size()) Fail("too few values to unpack");
      if (items.size() > targets.size()) Fail("too many values to unpack");
      for (size_t i = 0; i < targets.size(); ++i) Assign(fr, targets[i].get(), std::move(items[i]));
      return;
    }
    default: Fail("cannot assign");
  }
}

// Assign with the common local-variable target first.
inline void AssignFast(EvalFrame& fr, const Expr* lhs, Value&& v) {
  if (lhs->kind == Kind::kIdent) {
    const Binding* b = static_cast<const Ident*>(lhs)->binding;
    if (b->scope == Scope::kLocal) {
      fr.locals[b->index] = std::move(v);
      return;
    }
  }
  Assign(fr, lhs, std::move(v));
}

// Defaults are evaluated once, at definition time, in the defining frame; freevars takes each cell
// itself, from this frame's locals (kCell) or the enclosing closure's freevars (kFree), not the
// variable's current content.
Value MakeClosure(EvalFrame& fr, const syntax::Function* code) {
  auto* f = new FunctionObj();
  // The object is adopted into result before any default runs, so a throwing default leaves no
  // half-built function unowned.
  Value result = Value::Adopt(f);
  f->code = code;
  f->module = fr.mod;
  f->defaults.reserve(code->defaults.size());
  // A null entry marks a parameter without a default; its entry stays unbound, which BindArgs
  // reads as required.
  for (const Expr* d : code->defaults) f->defaults.push_back(d ? Eval(fr, d) : Value());
  f->freevars.reserve(code->freevars.size());
  for (const Binding* b : code->freevars) {
    f->freevars.push_back(b->scope == Scope::kCell ? fr.locals[b->index]
                                                   : fr.fn->freevars[static_cast<size_t>(b->index)]);
  }
  return result;
}

// Arguments are evaluated left to right in source order, with *seq flattened into positional and
// **dict into keyword arguments; repeated names are not checked here but by the callee, e.g.
// BindArgs for script functions.
void EvalArgs(EvalFrame& fr, const syntax::Call* call, ArgList& pos, std::vector<Kwarg>& kw) {
  for (const Arg& a : call->args) {
    switch (a.kind) {
      case Arg::Kind::kPositional: pos.Push(Eval(fr, a.value.get())); break;
      case Arg::Kind::kNamed: kw.emplace_back(a.name_value, Eval(fr, a.value.get())); break;
      case Arg::Kind::kStar: {
        Value seq = Eval(fr, a.value.get());
        auto it = Iter::TryNew(seq);
        // Reset after the argument's own evaluation may have moved it, so the error names the
        // call.
        fr.cf.pos = call->pos;
        if (!it) Failf("argument after * must be iterable, not {}", TypeName(seq));
        Value v;
        while (it->Next(v)) pos.Push(std::move(v));
        break;
      }
      case Arg::Kind::kStarStar: {
        Value d = Eval(fr, a.value.get());
        fr.cf.pos = call->pos;
        if (!d.Is(Type::kDict)) Failf("argument after ** must be a mapping, not {}", TypeName(d));
        for (const auto& e : d.As<DictObj>()->table.entries()) {
          if (!e.key.IsBound()) continue;
          // f(**{1: 2}) fails here, before the callee is entered.
          if (!e.key.Is(Type::kString)) Failf("keywords must be strings, not {}", TypeName(e.key));
          kw.emplace_back(e.key, e.value);
        }
        break;
      }
    }
  }
}

// Pushes a CallFrame so th's stack records the built-in, then converts failures: an EvalFail
// becomes a ScriptError prefixed with the built-in's name, a ScriptError from a nested call gains
// a "<builtin>" frame, and bad_alloc becomes out of memory; each path pops the frame first so the
// stack stays balanced.
Value CallBuiltinFn(Thread& th, std::string_view name, BuiltinFn fn, const Value& recv, const Args& args) {
  CallFrame cf;
  th.Stack().push_back(&cf);
  Value result;
  try {
    result = fn(th, recv, args);
  } catch (EvalFail& f) {
    th.Stack().pop_back();
    // Example: a built-in named len failing with "bad arg" is reported as "len: bad arg".
    throw ScriptError{fmt::format("{}: {}", name, f.message), {Frame{std::string(name), "<builtin>"}}};
  } catch (ScriptError& e) {
    th.Stack().pop_back();
    e.frames.push_back(Frame{std::string(name), "<builtin>"});
    throw;
  } catch (const std::bad_alloc&) {
    th.Stack().pop_back();
    throw ScriptError{fmt::format("{}: {}", name, kOutOfMemory), {Frame{std::string(name), "<builtin>"}}};
  }
  th.Stack().pop_back();
  return result;
}

Value EvalCall(EvalFrame& fr, const syntax::Call* call) {
  ArgList pos;
  std::vector<Kwarg> kw;
  // Method calls on built-in values skip creating a bound method object.
  if (call->fn->kind == Kind::kDot) {
    auto* dot = static_cast<const Dot*>(call->fn.get());
    Value recv = Eval(fr, dot->x.get());
    Type t = recv.type();
    // Modules, structs and custom values resolve attributes through GetAttr; every other type
    // takes its method from the table Compile attached to the Dot node, indexed by type.
    if (t != Type::kModule && t != Type::kStruct && t != Type::kCustom) {
      // dot->methods may be null; then, as with a null entry for this type, the attribute is
      // missing.
      BuiltinFn m = dot->methods ? dot->methods->fn[static_cast<size_t>(t)] : nullptr;
      if (m == nullptr) {
        fr.cf.pos = dot->pos;
        // The receiver is evaluated first and the missing method reported before any argument is
        // evaluated.
        FailNoAttr(recv, dot->name);
      }
      EvalArgs(fr, call, pos, kw);
      fr.cf.pos = call->pos;
      return CallBuiltinFn(fr.th, dot->name, m, recv, Args{pos.Span(), kw});
    }
    fr.cf.pos = dot->pos;
    // The attribute is looked up before the arguments run, so a missing one fails without
    // evaluating them.
    Value fn = GetAttr(recv, dot->name);
    if (!fn.IsBound()) FailNoAttr(recv, dot->name);
    EvalArgs(fr, call, pos, kw);
    fr.cf.pos = call->pos;
    return CallValue(fr.th, fn, Args{pos.Span(), kw});
  }
  Value fn = Eval(fr, call->fn.get());
  EvalArgs(fr, call, pos, kw);
  fr.cf.pos = call->pos;
  return CallValue(fr.th, fn, Args{pos.Span(), kw});
}

// Runs clause i and recurses for the next; past the last clause it evaluates the body and adds it
// to out. For [x*y for x in a if x for y in b] the clauses are for, if, for, so the body runs once
// per (x, y) pair with a truthy x.
void CompClauses(EvalFrame& fr, const Comprehension* c, size_t i, const Value& out) {
  if (i == c->clauses.size()) {
    if (c->is_dict) {
      Value k = Eval(fr, c->body.get());
      Value v = Eval(fr, c->value.get());
      fr.cf.pos = c->body->pos;
      // Hash is called so an unhashable key fails before insertion; unlike dict displays, repeated
      // keys are not rejected here.
      Hash(k);
      out.As<DictObj>()->table.Insert(k, v);
    } else {
      Value x = Eval(fr, c->body.get());
      auto* list = out.As<ListObj>();
      list->Reserve(1);
      list->items.push_back(std::move(x));
    }
    return;
  }
  const Clause& cl = c->clauses[i];
  if (!cl.is_for) {
    if (Truth(Eval(fr, cl.x.get()))) CompClauses(fr, c, i + 1, out);
    return;
  }
  Value seq = Eval(fr, cl.x.get());
  fr.cf.pos = cl.pos;
  Iter it(seq);
  Value v;
  while (it.Next(v)) {
    // Each iteration counts a step, as for loops do.
    fr.th.Step();
    AssignFast(fr, cl.vars.get(), std::move(v));
    CompClauses(fr, c, i + 1, out);
  }
}

// and/or short-circuit and yield an operand, not a bool: 0 or 5 gives 5, and 0 and f() gives 0
// without calling f.
Value EvalBinary(EvalFrame& fr, const syntax::Binary* b) {
  if (b->op == Tok::kAnd) {
    Value x = Eval(fr, b->x.get());
    return Truth(x) ? Eval(fr, b->y.get()) : x;
  }
  if (b->op == Tok::kOr) {
    Value x = Eval(fr, b->x.get());
    return Truth(x) ? x : Eval(fr, b->y.get());
  }
  Value x = Eval(fr, b->x.get());
  Value y = Eval(fr, b->y.get());
  // Small-int fast path for + and - and the comparisons; other operators and types go to the
  // generic Binary, and only that path sets the error position.
  if (x.IsSmallInt() && y.IsSmallInt()) {
    int64_t a = x.AsSmallInt(), c = y.AsSmallInt();
    switch (b->op) {
      case Tok::kPlus: return Value::Int(a + c);
      case Tok::kMinus: return Value::Int(a - c);
      case Tok::kLt: return Value::Bool(a < c);
      case Tok::kLe: return Value::Bool(a <= c);
      case Tok::kGt: return Value::Bool(a > c);
      case Tok::kGe: return Value::Bool(a >= c);
      case Tok::kEqEq: return Value::Bool(a == c);
      case Tok::kNe: return Value::Bool(a != c);
      default: break;
    }
  }
  fr.cf.pos = b->pos;
  return starlark::Binary(b->op, x, y);
}

Value Eval(EvalFrame& fr, const Expr* e) {
  switch (e->kind) {
    case Kind::kIdent: return ReadVar(fr, static_cast<const Ident*>(e));
    // Literal values were built and frozen once by Compile.
    case Kind::kLiteral: return static_cast<const Literal*>(e)->value;
    case Kind::kBinary: return EvalBinary(fr, static_cast<const syntax::Binary*>(e));
    case Kind::kCall: return EvalCall(fr, static_cast<const syntax::Call*>(e));
    case Kind::kUnary: {
      auto* u = static_cast<const syntax::Unary*>(e);
      Value x = Eval(fr, u->x.get());
      fr.cf.pos = u->pos;
      return starlark::Unary(u->op, x);
    }
    case Kind::kCond: {
      auto* c = static_cast<const Cond*>(e);
      // Only the chosen branch is evaluated.
      return Truth(Eval(fr, c->cond.get())) ? Eval(fr, c->then_x.get()) : Eval(fr, c->else_x.get());
    }
    case Kind::kDot: {
      auto* dot = static_cast<const Dot*>(e);
      Value x = Eval(fr, dot->x.get());
      fr.cf.pos = dot->pos;
      Value v = GetAttr(x, dot->name);
      if (!v.IsBound()) FailNoAttr(x, dot->name);
      return v;
    }
    case Kind::kIndex: {
      auto* ix = static_cast<const syntax::Index*>(e);
      Value x = Eval(fr, ix->x.get());
      Value i = Eval(fr, ix->index.get());
      fr.cf.pos = ix->pos;
      return GetIndex(x, i);
    }
    case Kind::kSlice: {
      auto* s = static_cast<const syntax::Slice*>(e);
      Value x = Eval(fr, s->x.get());
      // Omitted bounds are passed as unbound Values, leaving SliceOf to apply its defaults.
      Value lo = s->lo ? Eval(fr, s->lo.get()) : Value();
      Value hi = s->hi ? Eval(fr, s->hi.get()) : Value();
      Value step = s->step ? Eval(fr, s->step.get()) : Value();
      fr.cf.pos = s->pos;
      return SliceOf(x, lo, hi, step);
    }
    case Kind::kList: case Kind::kTuple: {
      auto* l = static_cast<const ListExpr*>(e);
      std::vector<Value> items;
      items.reserve(l->items.size());
      for (const auto& x : l->items) items.push_back(Eval(fr, x.get()));
      return e->kind == Kind::kList ? MakeList(std::move(items)) : MakeTuple(std::move(items));
    }
    case Kind::kDict: {
      auto* d = static_cast<const DictExpr*>(e);
      Value out = MakeDict();
      HashTable& t = out.As<DictObj>()->table;
      for (const auto& en : d->entries) {
        Value k = Eval(fr, en.key.get());
        Value v = Eval(fr, en.value.get());
        fr.cf.pos = en.pos;
        // Dict displays reject repeated keys: {1: "a", 1: "b"} fails with a duplicate key error.
        if (t.Find(k) != nullptr) Failf("duplicate key: {}", Repr(k));
        t.Insert(k, v);
      }
      return out;
    }
    case Kind::kComprehension: {
      auto* c = static_cast<const Comprehension*>(e);
      // The container is made before the clauses run and is filled in place by CompClauses.
      Value out = c->is_dict ? MakeDict() : MakeList();
      CompClauses(fr, c, 0, out);
      return out;
    }
    case Kind::kLambda: return MakeClosure(fr, static_cast<const Lambda*>(e)->fn.get());
    default: Fail("unexpected expression");
  }
}

// Each statement counts a step and records its position before running, so a failure inside
// defaults to this statement's position.
Ctrl Exec(EvalFrame& fr, const Stmt* s) {
  fr.th.Step();
  fr.cf.pos = s->pos;
  switch (s->kind) {
    case Kind::kExprStmt: Eval(fr, static_cast<const ExprStmt*>(s)->x.get()); return Ctrl::kNormal;
    case Kind::kAssign: {
      auto* a = static_cast<const syntax::Assign*>(s);
      if (a->op == Tok::kEq) {
        // The right-hand side is evaluated before the target's subexpressions.
        AssignFast(fr, a->lhs.get(), Eval(fr, a->rhs.get()));
        return Ctrl::kNormal;
      }
      // Maps an augmented token to its plain operator by its offset from kPlusEq, which requires
      // the augmented tokens to be declared contiguously in kOps order; an offset of 2 selects
      // kStar.
      Tok op = static_cast<Tok>(static_cast<int>(a->op) - static_cast<int>(Tok::kPlusEq));
      static constexpr Tok kOps[] = {Tok::kPlus, Tok::kMinus, Tok::kStar, Tok::kSlash, Tok::kSlashSlash,
                                     Tok::kPercent, Tok::kAmp, Tok::kPipe, Tok::kCaret, Tok::kLtLt, Tok::kGtGt};
      op = kOps[static_cast<int>(op)];
      const Expr* lhs = a->lhs.get();
      // x[i] op= y evaluates x and i once, then reads, combines and writes back to that same x and
      // i, so x[f()] += 1 calls f once.
      if (lhs->kind == Kind::kIndex) {
        auto* ix = static_cast<const syntax::Index*>(lhs);
        Value x = Eval(fr, ix->x.get());
        Value i = Eval(fr, ix->index.get());
        fr.cf.pos = ix->pos;
        Value old = GetIndex(x, i);
        Value y = Eval(fr, a->rhs.get());
        // Positions switch so the read, the operator and the write each blame their own node on
        // failure.
        fr.cf.pos = a->pos;
        Value r = AugmentedBinary(op, old, y);
        fr.cf.pos = ix->pos;
        SetIndex(x, i, r);
      } else if (lhs->kind == Kind::kDot) {
        auto* dot = static_cast<const Dot*>(lhs);
        Value x = Eval(fr, dot->x.get());
        fr.cf.pos = dot->pos;
        Value old = GetAttr(x, dot->name);
        if (!old.IsBound()) FailNoAttr(x, dot->name);
        Value y = Eval(fr, a->rhs.get());
        fr.cf.pos = a->pos;
        Value r = AugmentedBinary(op, old, y);
        fr.cf.pos = dot->pos;
        SetField(x, dot->name, r);
      } else {
        // A plain name is read first, failing if unbound, then the right-hand side is evaluated.
        Value old = Eval(fr, lhs);
        Value y = Eval(fr, a->rhs.get());
        fr.cf.pos = a->pos;
        // Small-int += and -= skip AugmentedBinary; every other case goes through it.
        if (old.IsSmallInt() && y.IsSmallInt() && (op == Tok::kPlus || op == Tok::kMinus)) {
          int64_t r = op == Tok::kPlus ? old.AsSmallInt() + y.AsSmallInt() : old.AsSmallInt() - y.AsSmallInt();
          AssignFast(fr, lhs, Value::Int(r));
        } else {
          AssignFast(fr, lhs, AugmentedBinary(op, old, y));
        }
      }
      return Ctrl::kNormal;
    }
    case Kind::kIf: {
      auto* i = static_cast<const If*>(s);
      // An empty else_body makes ExecBlock return kNormal.
      return ExecBlock(fr, Truth(Eval(fr, i->cond.get())) ? i->then_body : i->else_body);
    }
    case Kind::kFor: {
      auto* f = static_cast<const For*>(s);
      Value seq = Eval(fr, f->x.get());
      fr.cf.pos = f->pos;
      // Iter fails on non-iterables; a kContinue from the body just moves to the next item, and
      // kReturn leaves with fr.ret already set.
      Iter it(seq);
      Value v;
      while (it.Next(v)) {
        fr.th.Step();
        AssignFast(fr, f->vars.get(), std::move(v));
        Ctrl c = ExecBlock(fr, f->body);
        if (c == Ctrl::kBreak) break;
        if (c == Ctrl::kReturn) return c;
      }
      return Ctrl::kNormal;
    }
    case Kind::kWhile: {
      auto* w = static_cast<const While*>(s);
      // The condition is re-evaluated before each iteration, and each iteration counts a step.
      while (Truth(Eval(fr, w->cond.get()))) {
        fr.th.Step();
        Ctrl c = ExecBlock(fr, w->body);
        if (c == Ctrl::kBreak) break;
        if (c == Ctrl::kReturn) return c;
      }
      return Ctrl::kNormal;
    }
    case Kind::kDef: {
      auto* d = static_cast<const Def*>(s);
      // def binds the new closure under its name like an assignment, so a later def of the same
      // name replaces it.
      WriteVar(fr, d->name.get(), MakeClosure(fr, d->fn.get()));
      return Ctrl::kNormal;
    }
    case Kind::kReturn: {
      auto* r = static_cast<const Return*>(s);
      // A bare return yields None.
      fr.ret = r->x ? Eval(fr, r->x.get()) : Value::None();
      return Ctrl::kReturn;
    }
    case Kind::kBranch: {
      Tok t = static_cast<const Branch*>(s)->tok;
      // Any other branch token is a no-op.
      return t == Tok::kBreak ? Ctrl::kBreak : t == Tok::kContinue ? Ctrl::kContinue : Ctrl::kNormal;
    }
    case Kind::kLoad: {
      auto* l = static_cast<const Load*>(s);
      // The loader comes from the embedding application; without one every load statement fails.
      const auto& load = fr.th.Load();
      if (!load) Fail("load not implemented by this application");
      auto mod = load(fr.th, l->module);
      fr.cf.pos = s->pos;
      if (!mod) Failf("cannot load {}: {}", l->module, mod.error().Message());
      for (const auto& name : l->names) {
        Value v = mod->Get(name.original);
        if (!v.IsBound()) {
          fr.cf.pos = name.pos;
          std::string msg = fmt::format("load: name {} not found in module {}", name.original, l->module);
          // The message adds the nearest existing name when SpellingSuggestion finds one.
          std::string near = SpellingSuggestion(name.original, mod->Keys());
          if (!near.empty()) msg += fmt::format(" (did you mean {}?)", near);
          Fail(msg);
        }
        WriteVar(fr, name.local.get(), std::move(v));
      }
      // Keeping the loaded dict in this module holds the loaded module alive as long as this one;
      // Release drops it only after the globals.
      fr.mod->loaded.push_back(std::move(*mod));
      return Ctrl::kNormal;
    }
    default: return Ctrl::kNormal;
  }
}

// Stops at the first statement that does not end normally and hands its Ctrl to the enclosing loop
// or function.
Ctrl ExecBlock(EvalFrame& fr, const syntax::Block& b) {
  for (const auto& s : b) {
    Ctrl c = Exec(fr, s.get());
    if (c != Ctrl::kNormal) return c;
  }
  return Ctrl::kNormal;
}

// PluralArgs(1) is "1 argument", PluralArgs(3) is "3 arguments".
std::string PluralArgs(size_t n) { return n == 1 ? "1 argument" : fmt::format("{} arguments", n); }

// Binds arguments to the parameters of f in locals.
void BindArgs(FunctionObj* f, const Args& args, Value* locals) {
  const syntax::Function* code = f->code;
  // Locals start with the num_params parameters, keyword-only ones last, followed by the *args and
  // **kwargs slots when present; every slot must start unbound.
  size_t nparams = static_cast<size_t>(code->num_params);
  size_t npos = nparams - static_cast<size_t>(code->num_kwonly);
  const std::string& name = code->name;
  size_t given = args.pos.size();
  // Example: def f(a, b) called with three positional arguments fails with at most 2 positional
  // arguments (3 given).
  if (given > npos && !code->has_varargs) {
    if (npos == 0) Failf("function {} accepts no arguments ({} given)", name, given);
    Failf("function {} accepts at most {} positional {} ({} given)", name, npos,
          npos == 1 ? "argument" : "arguments", given);
  }
  // Positional arguments beyond npos go into the *args tuple, which is always created, possibly
  // empty, when the function has varargs.
  size_t n = std::min(given, npos);
  for (size_t i = 0; i < n; ++i) locals[i] = args.pos[i];
  size_t next = nparams;
  if (code->has_varargs) {
    std::vector<Value> extra;
    for (size_t i = n; i < given; ++i) extra.push_back(args.pos[i]);
    locals[next++] = MakeTuple(std::move(extra));
  }
  Value kwdict;
  if (code->has_kwargs) {
    kwdict = MakeDict();
    locals[next] = kwdict;
  }
  // Keywords match parameter names by linear search over all parameters, keyword-only included; a
  // slot already bound positionally or by an earlier keyword is a duplicate.
  for (const Kwarg& kw : args.kw) {
    const std::string& key = StringOf(kw.first);
    size_t i = 0;
    for (; i < nparams; ++i) {
      if (code->locals[i]->name == key) break;
    }
    if (i < nparams) {
      if (locals[i].IsBound()) Failf("function {} got multiple values for parameter \"{}\"", name, key);
      locals[i] = kw.second;
      continue;
    }
    // A name matching no parameter goes into **kwargs, or fails if there is none.
    if (!kwdict.IsBound()) Failf("function {} got an unexpected keyword argument \"{}\"", name, key);
    HashTable& t = kwdict.As<DictObj>()->table;
    if (t.Find(kw.first) != nullptr) Failf("function {} got multiple values for parameter \"{}\"", name, key);
    t.Insert(kw.first, kw.second);
  }
  std::vector<std::string> missing;
  // Defaults are filled only after all arguments are placed, so a passed argument always overrides
  // one; f->defaults is indexed by parameter position, and missing names are gathered to report
  // them together, e.g. missing 2 arguments (a, b).
  for (size_t i = 0; i < nparams; ++i) {
    if (locals[i].IsBound()) continue;
    if (f->defaults[i].IsBound()) {
      locals[i] = f->defaults[i];
    } else {
      missing.push_back(code->locals[i]->name);
    }
  }
  if (!missing.empty()) {
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
    Failf("function {} missing {} ({})", name, PluralArgs(missing.size()), names);
  }
}

Value CallFunction(Thread& th, FunctionObj* f, const Args& args) {
  const syntax::Function* code = f->code;
  // A function whose module was released fails here instead of reading its emptied globals.
  if (f->module->released) Failf("function {} called after its module {} was released", code->name, f->module->filename);
  // Without allow_recursion, any active frame running the same code, direct or indirect, is
  // rejected; the scan is linear in stack depth.
  if (!f->module->allow_recursion) {
    for (const CallFrame* cf : th.Stack()) {
      if (cf->code == code) Failf("function {} called recursively", code->name);
    }
  }
  CheckStack(th);
  th.Step();
  size_t nlocals = code->locals.size();
  // Functions with at most 8 locals keep them on the C++ stack; larger ones allocate.
  Value inline_locals[8];
  std::unique_ptr<Value[]> heap_locals;
  Value* locals = inline_locals;
  if (nlocals > 8) {
    heap_locals = std::make_unique<Value[]>(nlocals);
    locals = heap_locals.get();
  }
  // Arguments are bound before cells are made, so a captured parameter's cell starts with the
  // argument's value.
  BindArgs(f, args, locals);
  for (int32_t c : code->cells) {
    auto* cell = new CellObj();
    // Each captured local is wrapped in a fresh CellObj holding its current value.
    cell->v = std::move(locals[c]);
    locals[c] = Value::Adopt(cell);
  }
  EvalFrame fr{th, locals, f, f->module, CallFrame{code, code->pos}, Value()};
  th.Stack().push_back(&fr.cf);
  try {
    ExecBlock(fr, code->body);
  } catch (EvalFail& e) {
    th.Stack().pop_back();
    // An EvalFail carries no frame, so it becomes a ScriptError whose first frame is this function
    // at the failing position; outer calls append theirs, so frames grow innermost first.
    throw ScriptError{std::move(e.message), {Frame{code->name, Location(f->module->filename, fr.cf.pos)}}};
  } catch (ScriptError& e) {
    th.Stack().pop_back();
    e.frames.push_back(Frame{code->name, Location(f->module->filename, fr.cf.pos)});
    throw;
  } catch (const std::bad_alloc&) {
    th.Stack().pop_back();
    throw ScriptError{kOutOfMemory, {Frame{code->name, Location(f->module->filename, fr.cf.pos)}}};
  }
  th.Stack().pop_back();
  // ret is unbound only if no return statement ran; the call then yields None.
  return fr.ret.IsBound() ? std::move(fr.ret) : Value::None();
}

// frames were appended innermost first while unwinding; Error lists the innermost last, so they
// are reversed.
Error ToError(ScriptError& e) {
  std::vector<Frame> frames(e.frames.rbegin(), e.frames.rend());
  return Error(std::move(e.message), std::move(frames));
}

// Runs fn at an entry point of the interpreter, turning failures into Errors and freeing
// the cycles left behind.
// Points the OS thread's memory budget at th's while a call runs; the outermost call of th
// starts its count afresh.
class MemoryScope {
 public:
  // Saves the thread-local current_budget and restores it on destruction, so the OS thread's
  // earlier budget is back once the call ends.
  MemoryScope(Thread& th, bool outermost) : prev_(current_budget) {
    MemoryBudget* budget = th.Memory();
    // Only the outermost boundary resets used to 0; a nested call from a built-in keeps adding to
    // the same count.
    if (budget != nullptr && outermost) budget->used = 0;
    current_budget = budget;
  }
  ~MemoryScope() { current_budget = prev_; }
  MemoryScope(const MemoryScope&) = delete;
  MemoryScope& operator=(const MemoryScope&) = delete;

 private:
  MemoryBudget* prev_;
};

// Each public entry runs here: CycleScope covers the values fn creates, the outermost entry of th
// (empty stack) computes the stack limit and resets memory, and every failure kind becomes an
// Error; the outermost entry clears th's stack on failure so the next call again counts as
// outermost.
template <class F>
auto AtBoundary(Thread& th, F fn) -> Result<decltype(fn())> {
  CycleScope cycles;
  bool outermost = th.Stack().empty();
  if (outermost) th.stack_limit = ComputeStackLimit();
  MemoryScope memory(th, outermost);
  try {
    return fn();
  } catch (ScriptError& e) {
    if (outermost) th.Stack().clear();
    return tl::unexpected(ToError(e));
  } catch (EvalFail& e) {
    if (outermost) th.Stack().clear();
    return tl::unexpected(Error(std::move(e.message)));
  } catch (const std::bad_alloc&) {
    if (outermost) th.Stack().clear();
    return tl::unexpected(Error(kOutOfMemory));
  }
}

}  // namespace

// Dispatches on the callee's type; external built-ins and custom callables report failure as a
// Result, which is turned back into an exception here so it unwinds like any script failure.
Value CallValue(Thread& th, const Value& fn, const Args& args) {
  switch (fn.type()) {
    case Type::kFunction: return CallFunction(th, fn.As<FunctionObj>(), args);
    case Type::kBuiltin: {
      auto* b = fn.As<BuiltinObj>();
      if (b->fn != nullptr) return CallBuiltinFn(th, b->name, b->fn, b->recv, args);
      // An external built-in (fn null) gets the argument spans directly and no CallFrame is pushed
      // for it.
      auto r = (*b->external)(th, args.pos, args.kw);
      if (!r) {
        // Its message is prefixed with the built-in's name and a "<builtin>" frame is added.
        throw ScriptError{fmt::format("{}: {}", b->name, r.error().Message()), {Frame{b->name, "<builtin>"}}};
      }
      return *r;
    }
    case Type::kCustom: {
      auto* c = fn.As<Custom>();
      if (!c->Callable()) Failf("invalid call of non-function ({})", c->TypeName());
      auto r = c->Call(th, args.pos, args.kw);
      // A custom callable's error becomes a plain failure, framed by the calling script function.
      if (!r) Fail(r.error().Message());
      return *r;
    }
    default: Failf("invalid call of non-function ({})", TypeName(fn));
  }
}

// ---- public entry points ----

Result<std::shared_ptr<const Program>> Compile(std::string_view filename, std::string_view src,
                                               const std::function<bool(std::string_view)>& is_predeclared,
                                               const FileOptions& opts) {
  // Parsing, then resolution; either one's Error is returned unchanged.
  auto file = Parse(filename, src);
  if (!file) return tl::unexpected(file.error());
  auto resolved = Resolve(**file, is_predeclared, opts);
  if (!resolved) return tl::unexpected(resolved.error());
  // Literal values and method tables are found once, here.
  syntax::Walk(**file, [](const Node& n) {
    if (n.kind == Kind::kDot) {
      // Walk hands out const nodes; the tree is not yet shared, since it is moved into the Program
      // only afterwards.
      auto& dot = const_cast<Dot&>(static_cast<const Dot&>(n));
      dot.methods = MethodsNamed(dot.name);
      return true;
    }
    if (n.kind != Kind::kLiteral) return true;
    auto& lit = const_cast<Literal&>(static_cast<const Literal&>(n));
    switch (lit.tok) {
      case Tok::kString: lit.value = MakeString(lit.text); break;
      case Tok::kBytes: lit.value = Value::Bytes(lit.text); break;
      case Tok::kFloat: lit.value = Value::Float(lit.float_value); break;
      // Any other literal is an integer in lit.int_base; the parse result is dereferenced
      // directly, relying on the parser having accepted the text.
      default: lit.value = MakeBigInt(*BigInt::Parse(lit.text, lit.int_base)); break;
    }
    // Frozen because one Value is shared by every evaluation of the node, on any thread.
    Freeze(lit.value);
    return true;
  });
  auto program = std::make_shared<Program>();
  program->file_ = std::move(*file);
  program->opts_ = opts;
  return std::shared_ptr<const Program>(std::move(program));
}

// Drops the module's globals, ending the cycle between them and its functions. The
// indexes stay valid, so a late call of one of its functions fails instead of reading
// freed memory.
void Release(const std::shared_ptr<ModuleState>& mod) {
  std::vector<StringDict> loaded = std::move(mod->loaded);  // goes after the values using it
  std::vector<Value> globals = std::move(mod->globals);
  // Set before FreeCyclesOf runs, so from here on any call of the module's functions fails in
  // CallFunction.
  mod->released = true;
  // globals keeps its size with every slot unbound, so each Binding index stays in range.
  mod->globals.assign(globals.size(), Value());
  FreeCyclesOf(std::move(globals));
}

Result<StringDict> Init(Thread& th, const std::shared_ptr<const Program>& program, const StringDict& predeclared) {
  const File& file = program->Syntax();
  auto mod = std::make_shared<ModuleState>();
  mod->program = program;
  mod->filename = file.name;
  mod->allow_recursion = program->Options().recursion;
  // Globals start unbound, one per module-level name, so reading one before its assignment fails.
  mod->globals.resize(file.globals.size());
  for (const std::string& name : file.predeclared) {
    Value v = predeclared.Get(name);
    // A predeclared name missing from the dict fails before any code runs.
    if (!v.IsBound()) return tl::unexpected(Error(fmt::format("{}: undefined predeclared name {}", file.name, name)));
    mod->predeclared.push_back(std::move(v));
  }
  auto result = AtBoundary(th, [&]() -> StringDict {
    const syntax::Function* top = file.toplevel.get();
    std::vector<Value> locals(top->locals.size());
    // Top-level cells are created up front; there are no parameters to bind first.
    for (int32_t c : top->cells) locals[static_cast<size_t>(c)] = Value::Adopt(new CellObj());
    EvalFrame fr{th, locals.data(), nullptr, mod, CallFrame{top, {}}, Value()};
    th.Stack().push_back(&fr.cf);
    try {
      ExecBlock(fr, file.stmts);
    } catch (EvalFail& e) {
      th.Stack().pop_back();
      throw ScriptError{std::move(e.message), {Frame{"<toplevel>", Location(file.name, fr.cf.pos)}}};
    } catch (ScriptError& e) {
      th.Stack().pop_back();
      e.frames.push_back(Frame{"<toplevel>", Location(file.name, fr.cf.pos)});
      throw;
    } catch (const std::bad_alloc&) {
      th.Stack().pop_back();
      throw ScriptError{kOutOfMemory, {Frame{"<toplevel>", Location(file.name, fr.cf.pos)}}};
    }
    th.Stack().pop_back();
    StringDict globals;
    // Unbound globals, such as one assigned only in a branch not taken, are left out; each
    // exported value is frozen before it is published.
    for (size_t i = 0; i < file.globals.size(); ++i) {
      if (!mod->globals[i].IsBound()) continue;
      Freeze(mod->globals[i]);
      globals.Set(file.globals[i]->name, mod->globals[i]);
    }
    // The aliasing shared_ptr owns nothing but carries mod in its deleter: when the last copy of
    // this keep-alive goes away, Release breaks the cycle between globals and functions.
    globals.KeepAlive(std::shared_ptr<const ModuleState>(mod.get(), [mod](const ModuleState*) { Release(mod); }));
    return globals;
  });
  // On failure no dict holds the module, so it is released at once.
  if (!result) Release(mod);
  return result;
}

Result<StringDict> ExecFile(Thread& th, std::string_view filename, std::string_view src,
                            const StringDict& predeclared, const FileOptions& opts) {
  // The resolver's predeclared names are exactly those present in predeclared, so Init finds each
  // of them.
  auto program = Compile(filename, src, [&](std::string_view name) { return predeclared.Has(name); }, opts);
  if (!program) return tl::unexpected(program.error());
  return Init(th, *program, predeclared);
}

Result<Value> Call(Thread& th, const Value& fn, std::span<const Value> args, std::span<const Kwarg> kwargs) {
  // Every public call passes through AtBoundary.
  return AtBoundary(th, [&] { return CallValue(th, fn, Args{args, kwargs}); });
}

Result<Value> CallGlobal(Thread& th, const StringDict& globals, std::string_view name,
                         std::span<const Value> args, std::span<const Kwarg> kwargs) {
  Value fn = globals.Get(name);
  // A missing name is an Error without backtrace; other failures come from Call.
  if (!fn.IsBound()) return tl::unexpected(Error(fmt::format("no global named {}", name)));
  return starlark::Call(th, fn, args, kwargs);
}

Value NewBuiltin(std::string name,
                 std::function<Result<Value>(Thread&, std::span<const Value>, std::span<const Kwarg>)> fn) {
  // fn is null, which routes CallValue to external and pushes no CallFrame.
  auto* b = new BuiltinObj(std::move(name), nullptr);
  b->external = std::make_shared<ExternalFn>(std::move(fn));
  return Value::Adopt(b);
}

Value NewModule(std::string name, const StringDict& members) {
  auto* m = new ModuleObj();
  m->name = std::move(name);
  m->members = members;
  return Value::Adopt(m);
}

Value NewStruct(const StringDict& fields, const Value& constructor) {
  auto* s = new StructObj();
  s->constructor = constructor;
  for (const auto& kv : fields.Items()) s->fields.push_back(kv);
  // Fields are sorted by name, so the struct's layout does not depend on the dict's order.
  std::sort(s->fields.begin(), s->fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return Value::Adopt(s);
}

}  // namespace starlark
