/*
 * Resolves every identifier in a parsed Starlark file to a Binding (global, local, cell, free,
 * predeclared or universal) and checks the rules the grammar alone does not enforce. Resolve
 * builds a Resolver whose Run walks the top-level statements, recording the names each block (Env)
 * binds and deferring name uses until the block is complete, so a use can see a binding made later
 * in the same block. Each def or lambda body is queued when it is met and resolved after the top
 * level, in a fresh Env chained to the block where it was defined. A lookup that crosses function
 * boundaries turns the outer local into a cell and adds free variables to every function in
 * between. Errors are collected rather than stopping the walk, then sorted by position and joined
 * into one message.
 */
#include "lib/starlark/resolver.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "lib/starlark/methods.h"

namespace starlark {

using namespace syntax;

const std::vector<std::string>& UniversalNames(bool with_set) {
  // Each universal binding's index is its position in the returned list; "set" is appended after
  // the core names, so every core name keeps the same index whether or not sets are enabled, and
  // "set" gets index 32.
  static const std::vector<std::string> core = {
      "None", "True", "False", "abs", "any", "all", "bool", "bytes", "chr", "dict", "dir",
      "enumerate", "fail", "float", "getattr", "hasattr", "hash", "int", "len", "list", "max",
      "min", "ord", "print", "range", "repr", "reversed", "sorted", "str", "tuple", "type", "zip"};
  static const std::vector<std::string> with = [] {
    auto v = core;
    v.push_back("set");
    return v;
  }();
  return with_set ? with : core;
}

namespace {

// One lexical block: the module, a function body, or a comprehension. Lookup walks parent links
// outward from the block where a name is used.
struct Env {
  Env* parent = nullptr;
  syntax::Function* fn = nullptr;  // the function whose frame holds this block's locals
  bool module = false;     // the module block (globals and file-local loads)
  // Names bound in this block; transparent comparison lets find take the identifier's name without
  // building a new key.
  std::map<std::string, Binding*, std::less<>> names;
  // Identifiers used in this block, resolved by ResolveUses only after every binding in the block
  // has been recorded.
  std::vector<Ident*> uses;
};

// Per-function resolution state; parent links give the chain of enclosing functions that Capture
// walks.
struct FuncInfo {
  syntax::Function* fn;
  FuncInfo* parent;
  Env* env;                  // the function's own block
  std::vector<Env*> blocks;  // comprehension blocks, resolved when the function ends
};

class Resolver {
 public:
  Resolver(File& f, const std::function<bool(std::string_view)>& is_predeclared, const FileOptions& opts)
      : file_(f), is_predeclared_(is_predeclared), opts_(opts) {}

  // Order matters: the top level is visited first so that every global is known before any
  // function body is resolved.
  Result<void> Run() {
    file_.toplevel = std::make_unique<Function>();
    file_.toplevel->name = "<toplevel>";
    Env* module = NewEnv(nullptr, file_.toplevel.get());
    module->module = true;
    module_ = module;
    FuncInfo* top = NewFunc(file_.toplevel.get(), nullptr, module);
    cur_func_ = top;
    env_ = module;
    for (auto& s : file_.stmts) VisitStmt(*s);
    ResolveUses(module);
    for (Env* e : top->blocks) ResolveUses(e);
    // Function bodies see every global, so they are resolved after the top level.
    for (size_t i = 0; i < pending_.size(); ++i) ResolveFunctionBody(pending_[i]);
    // A local becomes a cell only when an inner function captures it, so cells can be listed only
    // after all bodies are resolved; cells holds local slot numbers in ascending order.
    for (auto& fi : funcs_) {
      auto& cells = fi->fn->cells;
      cells.clear();
      for (size_t k = 0; k < fi->fn->locals.size(); ++k) {
        if (fi->fn->locals[k]->scope == Scope::kCell) cells.push_back(static_cast<int32_t>(k));
      }
    }
    if (errors_.empty()) return {};
    // Errors arrive grouped by block and phase rather than in source order, so they are sorted by
    // line and column before being joined one per line.
    std::sort(errors_.begin(), errors_.end(), [](const auto& a, const auto& b) {
      return std::tie(a.first.line, a.first.col) < std::tie(b.first.line, b.first.col);
    });
    std::string msg;
    for (const auto& [pos, text] : errors_) {
      if (!msg.empty()) msg += '\n';
      msg += fmt::format("{}:{}:{}: {}", file_.name, pos.line, pos.col, text);
    }
    return tl::unexpected(Error(msg));
  }

 private:
  // A queued function body together with the function and block that were current where it was
  // defined, so its names can later be looked up from the right place.
  struct Pending {
    FuncInfo* parent;
    Env* env;
    Function* fn;
  };

  Env* NewEnv(Env* parent, Function* fn) {
    envs_.push_back(std::make_unique<Env>());
    Env* e = envs_.back().get();
    e->parent = parent;
    e->fn = fn;
    return e;
  }

  FuncInfo* NewFunc(Function* fn, FuncInfo* parent, Env* env) {
    funcs_.push_back(std::make_unique<FuncInfo>(FuncInfo{fn, parent, env, {}}));
    func_of_[fn] = funcs_.back().get();
    return funcs_.back().get();
  }

  // Records the error and continues, so one run can report many problems.
  void Errorf(Position pos, std::string msg) { errors_.emplace_back(pos, std::move(msg)); }

  std::string PosText(Position p) const { return fmt::format("{}:{}:{}", file_.name, p.line, p.col); }

  Binding* NewBinding(Scope scope, int32_t index, Ident& id) {
    file_.bindings.push_back(std::make_unique<Binding>());
    Binding* b = file_.bindings.back().get();
    b->scope = scope;
    b->index = index;
    b->first = id.pos;
    b->name = id.name;
    return b;
  }

  // The slot is the next index in the frame of the function that owns the current block;
  // comprehension variables therefore become locals of the enclosing function (or of the top-level
  // pseudo-function).
  Binding* NewLocal(Ident& id) {
    Function* fn = env_->fn;
    Binding* b = NewBinding(Scope::kLocal, static_cast<int32_t>(fn->locals.size()), id);
    fn->locals.push_back(b);
    return b;
  }

  // Binds id in the current block; is_load marks a load statement's name.
  void Bind(Ident& id, bool is_load = false) {
    // Inside a function or comprehension, binding an existing name again reuses its slot, so `x =
    // 1; x = 2` shares one local.
    if (!env_->module) {
      auto it = env_->names.find(id.name);
      if (it != env_->names.end()) {
        id.binding = it->second;
        return;
      }
      Binding* b = NewLocal(id);
      env_->names.emplace(id.name, b);
      id.binding = b;
      return;
    }
    auto it = env_->names.find(id.name);
    if (it != env_->names.end()) {
      Binding* prev = it->second;
      // With global_reassign, a repeated top-level binding silently reuses the earlier one;
      // otherwise the message names the kind of the second binding (a load) or of the first one.
      if (!opts_.global_reassign) {
        if (is_load && !opts_.load_binds_globally) {
          Errorf(id.pos, fmt::format("cannot reassign top-level {} declared at {}", id.name, PosText(prev->first)));
        } else if (prev->scope == Scope::kGlobal) {
          Errorf(id.pos, fmt::format("cannot reassign global {} declared at {}", id.name, PosText(prev->first)));
        } else {
          Errorf(id.pos, fmt::format("cannot reassign local {} declared at {}", id.name, PosText(prev->first)));
        }
      }
      id.binding = prev;
      return;
    }
    Binding* b;
    // When loads are file-local, a loaded name takes a slot in the top-level function's frame
    // rather than a global index.
    if (is_load && !opts_.load_binds_globally) {
      b = NewLocal(id);
    } else {
      b = NewBinding(Scope::kGlobal, static_cast<int32_t>(file_.globals.size()), id);
      file_.globals.push_back(b);
    }
    env_->names.emplace(id.name, b);
    id.binding = b;
  }

  void Use(Ident& id) {
    // Under global_reassign, a top-level use is looked up at once, so it sees only names bound
    // before it; otherwise it is deferred to ResolveUses.
    if (opts_.global_reassign && env_->module) {
      // Legacy semantics: a top-level use sees only the bindings made before it.
      Lookup(env_, id);
      return;
    }
    env_->uses.push_back(&id);
  }

  // Called once per block after the whole block has been visited; clearing prevents a second pass
  // over the same uses.
  void ResolveUses(Env* env) {
    for (Ident* id : env->uses) Lookup(env, *id);
    env->uses.clear();
  }

  // Returns the binding of a variable of the function owning `owner_env` as seen from fi,
  // adding free variables along the chain of enclosing functions.
  Binding* Capture(FuncInfo* fi, Binding* b, Function* owner) {
    // Recurses up the FuncInfo chain to the function that owns the binding; owner must be fi or
    // one of its ancestors, which holds because each body's Env chain follows the functions it is
    // nested in.
    if (fi->fn == owner) return b;
    Binding* outer = Capture(fi->parent, b, owner);
    // The owner's local becomes a cell so inner functions share the variable instead of holding a
    // copy.
    if (outer->scope == Scope::kLocal) outer->scope = Scope::kCell;
    auto& free = fi->fn->freevars;
    auto& free_bindings = free_bindings_[fi->fn];
    // free_bindings_[fn] runs in step with fn->freevars, so a variable captured twice by the same
    // function gets the same free binding. Example: x local in f, used in h nested in g nested in
    // f: x turns into a cell in f, g gets free slot 0 for it, and h gets free slot 0 pointing at
    // g's one.
    for (size_t i = 0; i < free.size(); ++i) {
      if (free[i] == outer) return free_bindings[i];
    }
    free.push_back(outer);
    file_.bindings.push_back(std::make_unique<Binding>());
    Binding* fb = file_.bindings.back().get();
    fb->scope = Scope::kFree;
    fb->index = static_cast<int32_t>(free.size() - 1);
    fb->first = b->first;
    fb->name = b->name;
    free_bindings.push_back(fb);
    return fb;
  }

  void Lookup(Env* env, Ident& id) {
    for (Env* e = env; e != nullptr; e = e->parent) {
      auto it = e->names.find(id.name);
      if (it == e->names.end()) continue;
      Binding* b = it->second;
      // Globals are reached by index from any depth, so they are never captured.
      if (b->scope == Scope::kGlobal) {
        id.binding = b;
      } else {
        id.binding = Capture(func_of_[env->fn], b, e->fn);
      }
      return;
    }
    // Search order: enclosing blocks, then predeclared names, then universal names; anything else
    // is an error.
    if (is_predeclared_ && is_predeclared_(id.name)) {
      id.binding = PredeclaredBinding(id, Scope::kPredeclared, file_.predeclared);
      return;
    }
    const auto& universe = UniversalNames(opts_.set);
    auto u = std::find(universe.begin(), universe.end(), id.name);
    if (u != universe.end()) {
      file_.bindings.push_back(std::make_unique<Binding>());
      Binding* b = file_.bindings.back().get();
      b->scope = Scope::kUniversal;
      b->index = static_cast<int32_t>(u - universe.begin());
      b->name = id.name;
      id.binding = b;
      return;
    }
    // Candidates for the suggestion are every name bound in any visible block plus the universal
    // names.
    std::vector<std::string> candidates;
    for (Env* e = env; e != nullptr; e = e->parent) {
      for (const auto& [name, b] : e->names) candidates.push_back(name);
    }
    candidates.insert(candidates.end(), universe.begin(), universe.end());
    std::string msg = "undefined: " + id.name;
    std::string near = SpellingSuggestion(id.name, candidates);
    if (!near.empty()) msg += " (did you mean " + near + "?)";
    Errorf(id.pos, msg);
    // The identifier still gets a fresh Binding after the error, so its binding is never left
    // null.
    file_.bindings.push_back(std::make_unique<Binding>());
    id.binding = file_.bindings.back().get();
  }

  // Repeated names share one index: a name already in names keeps its position, and a new one gets
  // the index of the slot it is appended into.
  Binding* PredeclaredBinding(Ident& id, Scope scope, std::vector<std::string>& names) {
    auto it = std::find(names.begin(), names.end(), id.name);
    int32_t index = static_cast<int32_t>(it - names.begin());
    if (it == names.end()) names.push_back(id.name);
    Binding* b = NewBinding(scope, index, id);
    return b;
  }

  // ---- statements ----

  void VisitBlock(syntax::Block& b) {
    for (auto& s : b) VisitStmt(*s);
  }

  // True for statements directly in the file and for comprehensions there, false in any function
  // or lambda body.
  bool AtTopLevel() const { return cur_func_->fn == file_.toplevel.get(); }

  void VisitStmt(syntax::Stmt& s) {
    switch (s.kind) {
      case Kind::kExprStmt: VisitExpr(*static_cast<ExprStmt&>(s).x); return;
      case Kind::kBranch: {
        auto& b = static_cast<Branch&>(s);
        // loops_ counts enclosing for/while loops in the current function; pass is allowed
        // anywhere.
        if (b.tok != Tok::kPass && loops_ == 0) {
          Errorf(b.pos, fmt::format("{} not in a loop", b.tok == Tok::kBreak ? "break" : "continue"));
        }
        return;
      }
      case Kind::kIf: {
        auto& i = static_cast<If&>(s);
        if (AtTopLevel() && !opts_.top_level_control) Errorf(i.pos, "if statement not within a function");
        VisitExpr(*i.cond);
        // ifs_ is tracked only so load statements inside a conditional can be rejected.
        ++ifs_;
        VisitBlock(i.then_body);
        VisitBlock(i.else_body);
        --ifs_;
        return;
      }
      case Kind::kAssign: {
        auto& a = static_cast<Assign&>(s);
        // For plain assignment the right side is resolved before the target is bound.
        if (a.op == Tok::kEq) {
          VisitExpr(*a.rhs);
          AssignTarget(*a.lhs, false);
        } else {
          // Augmented assignment reads the target first, so `x += 1` resolves x as a use and then
          // binds it.
          if (a.lhs->kind == Kind::kIdent || a.lhs->kind == Kind::kIndex || a.lhs->kind == Kind::kDot) {
            VisitExpr(*a.lhs);
          }
          VisitExpr(*a.rhs);
          AssignTarget(*a.lhs, true);
        }
        return;
      }
      case Kind::kDef: {
        auto& d = static_cast<Def&>(s);
        // Default values are resolved in the enclosing block before the name is bound, and the
        // body is only queued here.
        VisitFunction(*d.fn);
        Bind(*d.name);
        return;
      }
      case Kind::kFor: {
        auto& f = static_cast<For&>(s);
        if (AtTopLevel() && !opts_.top_level_control) Errorf(f.pos, "for loop not within a function");
        // The iterable is resolved before the loop variables are bound.
        VisitExpr(*f.x);
        AssignTarget(*f.vars, false);
        ++loops_;
        VisitBlock(f.body);
        --loops_;
        return;
      }
      case Kind::kWhile: {
        auto& w = static_cast<While&>(s);
        if (!opts_.while_loops) Errorf(w.pos, "dialect does not support while loops");
        if (AtTopLevel() && !opts_.top_level_control) Errorf(w.pos, "while loop not within a function");
        VisitExpr(*w.cond);
        ++loops_;
        VisitBlock(w.body);
        --loops_;
        return;
      }
      case Kind::kReturn: {
        auto& r = static_cast<Return&>(s);
        if (AtTopLevel()) Errorf(r.pos, "return statement not within a function");
        if (r.x) VisitExpr(*r.x);
        return;
      }
      case Kind::kLoad: {
        auto& l = static_cast<Load&>(s);
        if (!AtTopLevel()) {
          Errorf(l.pos, "load statement within a function");
        } else if (loops_ > 0) {
          Errorf(l.pos, "load statement within a loop");
        } else if (ifs_ > 0) {
          Errorf(l.pos, "load statement within a conditional");
        }
        // Each rejected name is skipped and never bound.
        for (auto& name : l.names) {
          if (name.local->name.empty()) {
            Errorf(name.local->pos, "load: empty identifier");
            continue;
          }
          if (name.original.empty()) {
            Errorf(name.pos, "load: empty identifier");
            continue;
          }
          if (name.original[0] == '_') {
            Errorf(name.pos, "load: names with leading underscores are not exported: " + name.original);
            continue;
          }
          Bind(*name.local, true);
        }
        return;
      }
      default: return;
    }
  }

  void AssignTarget(syntax::Expr& lhs, bool augmented) {
    switch (lhs.kind) {
      case Kind::kIdent: Bind(static_cast<Ident&>(lhs)); return;
      case Kind::kIndex: case Kind::kDot:
        // Subscript and attribute targets bind nothing, but their operands are uses; the augmented
        // path has already visited them.
        if (!augmented) VisitExpr(lhs);
        return;
      case Kind::kList: case Kind::kTuple: {
        if (augmented) {
          Errorf(lhs.pos, fmt::format("can't use {} expression in augmented assignment",
                                      lhs.kind == Kind::kList ? "list" : "tuple"));
          return;
        }
        // List and tuple targets are unpacked recursively, so nested patterns like `(a, [b, c]) =
        // ...` bind every leaf identifier.
        for (auto& x : static_cast<ListExpr&>(lhs).items) AssignTarget(*x, false);
        return;
      }
      default: {
        // The message names the kind of expression that cannot be assigned, such as "can't assign
        // to callexpr".
        const char* what = "expression";
        switch (lhs.kind) {
          case Kind::kLiteral: what = "literal"; break;
          case Kind::kBinary: what = "binaryexpr"; break;
          case Kind::kUnary: what = "unaryexpr"; break;
          case Kind::kCall: what = "callexpr"; break;
          case Kind::kCond: what = "condexpr"; break;
          case Kind::kSlice: what = "sliceexpr"; break;
          case Kind::kDict: what = "dictexpr"; break;
          case Kind::kComprehension: what = "comprehension"; break;
          case Kind::kLambda: what = "lambdaexpr"; break;
          default: break;
        }
        Errorf(lhs.pos, fmt::format("can't assign to {}", what));
      }
    }
  }

  // ---- expressions ----

  void VisitExpr(syntax::Expr& e) {
    switch (e.kind) {
      // Identifiers are the only leaves that need resolving; every other case recurses into its
      // operands.
      case Kind::kIdent: Use(static_cast<Ident&>(e)); return;
      case Kind::kLiteral: return;
      case Kind::kUnary: VisitExpr(*static_cast<syntax::Unary&>(e).x); return;
      case Kind::kBinary: {
        auto& b = static_cast<syntax::Binary&>(e);
        VisitExpr(*b.x);
        VisitExpr(*b.y);
        return;
      }
      case Kind::kCond: {
        auto& c = static_cast<Cond&>(e);
        VisitExpr(*c.cond);
        VisitExpr(*c.then_x);
        VisitExpr(*c.else_x);
        return;
      }
      case Kind::kCall: VisitCall(static_cast<syntax::Call&>(e)); return;
      case Kind::kDot: VisitExpr(*static_cast<Dot&>(e).x); return;
      case Kind::kIndex: {
        auto& i = static_cast<Index&>(e);
        VisitExpr(*i.x);
        VisitExpr(*i.index);
        return;
      }
      case Kind::kSlice: {
        auto& s = static_cast<syntax::Slice&>(e);
        VisitExpr(*s.x);
        if (s.lo) VisitExpr(*s.lo);
        if (s.hi) VisitExpr(*s.hi);
        if (s.step) VisitExpr(*s.step);
        return;
      }
      case Kind::kList: case Kind::kTuple:
        for (auto& x : static_cast<ListExpr&>(e).items) VisitExpr(*x);
        return;
      case Kind::kDict:
        for (auto& en : static_cast<DictExpr&>(e).entries) {
          VisitExpr(*en.key);
          VisitExpr(*en.value);
        }
        return;
      case Kind::kComprehension: VisitComprehension(static_cast<syntax::Comprehension&>(e)); return;
      // A lambda is handled like a def: defaults now, body queued.
      case Kind::kLambda: VisitFunction(*static_cast<Lambda&>(e).fn); return;
      default: return;
    }
  }

  void VisitCall(syntax::Call& c) {
    VisitExpr(*c.fn);
    // These flags enforce the argument order positional, named, *args, **kwargs; a named argument
    // after *args is also reported.
    bool seen_varargs = false, seen_kwargs = false, seen_name = false;
    std::set<std::string> names;
    for (auto& a : c.args) {
      switch (a.kind) {
        case Arg::Kind::kPositional:
          if (seen_kwargs) Errorf(a.pos, "positional argument may not follow **kwargs");
          else if (seen_varargs) Errorf(a.pos, "positional argument may not follow *args");
          else if (seen_name) Errorf(a.pos, "positional argument may not follow named");
          break;
        case Arg::Kind::kNamed:
          if (seen_kwargs) Errorf(a.pos, "keyword argument may not follow **kwargs");
          else if (seen_varargs) Errorf(a.pos, "keyword argument may not follow *args");
          // Named arguments are checked for repeats with a set of names seen so far in this call.
          if (!names.insert(a.name).second) Errorf(a.pos, fmt::format("keyword argument {} repeated", a.name));
          seen_name = true;
          a.name_value = MakeString(a.name);
          break;
        case Arg::Kind::kStar:
          if (seen_kwargs) Errorf(a.pos, "*args may not follow **kwargs");
          else if (seen_varargs) Errorf(a.pos, "multiple *args not allowed");
          seen_varargs = true;
          break;
        case Arg::Kind::kStarStar:
          if (seen_kwargs) Errorf(a.pos, "multiple **kwargs not allowed");
          seen_kwargs = true;
          break;
      }
      VisitExpr(*a.value);
    }
  }

  void VisitComprehension(syntax::Comprehension& c) {
    // The first iterable is evaluated in the enclosing block; everything else in a new one.
    VisitExpr(*c.clauses[0].x);
    Env* saved = env_;
    // The new block shares the enclosing function, so its variables take slots in that function's
    // frame.
    env_ = NewEnv(saved, saved->fn);
    for (size_t i = 0; i < c.clauses.size(); ++i) {
      Clause& cl = c.clauses[i];
      if (cl.is_for) {
        if (i > 0) VisitExpr(*cl.x);
        AssignTarget(*cl.vars, false);
      } else {
        VisitExpr(*cl.x);
      }
    }
    VisitExpr(*c.body);
    if (c.value) VisitExpr(*c.value);
    // The block's uses are resolved when the current function's body (or the top level) finishes,
    // after all its bindings are known.
    cur_func_->blocks.push_back(env_);
    env_ = saved;
  }

  // Resolves default values now and queues the body.
  void VisitFunction(syntax::Function& fn) {
    for (auto& p : fn.params) {
      if (p.default_value) VisitExpr(*p.default_value);
    }
    CheckParams(fn);
    pending_.push_back(Pending{cur_func_, env_, &fn});
  }

  // Enforces parameter order: required, optional, *args or bare *, keyword-only, **kwargs. For
  // example, `def f(a, b=1, c)` reports a required parameter after an optional one, and `def f(*)`
  // reports a bare * with no keyword-only parameters after it.
  void CheckParams(syntax::Function& fn) {
    const Param* star = nullptr;
    const Param* starstar = nullptr;
    bool optional = false;
    int kwonly = 0;
    std::set<std::string> seen;
    for (const Param& p : fn.params) {
      if (p.name && !seen.insert(p.name->name).second) {
        Errorf(p.pos, "duplicate parameter: " + p.name->name);
      }
      switch (p.kind) {
        case Param::Kind::kPlain: case Param::Kind::kDefault:
          if (starstar) {
            Errorf(p.pos, "parameter may not follow **" + starstar->name->name);
          } else if (star) {
            // Any plain or default parameter after * is keyword-only, so a required one there does
            // not trigger the required-after-optional error.
            ++kwonly;
          } else if (p.kind == Param::Kind::kPlain && optional) {
            Errorf(p.pos, "required parameter may not follow optional");
          }
          if (p.kind == Param::Kind::kDefault) optional = true;
          break;
        case Param::Kind::kStar:
          if (starstar) Errorf(p.pos, "* parameter may not follow **" + starstar->name->name);
          else if (star) Errorf(p.pos, "multiple * parameters not allowed");
          else star = &p;
          break;
        case Param::Kind::kStarStar:
          if (starstar) Errorf(p.pos, "multiple ** parameters not allowed");
          else starstar = &p;
          break;
      }
    }
    if (star && !star->name && kwonly == 0) {
      Errorf(star->pos, "bare * must be followed by keyword-only parameters");
    }
  }

  void ResolveFunctionBody(const Pending& p) {
    syntax::Function& fn = *p.fn;
    Env* env = NewEnv(p.env, &fn);
    FuncInfo* fi = NewFunc(&fn, p.parent, env);
    FuncInfo* saved_func = cur_func_;
    Env* saved_env = env_;
    // Loop and conditional counters restart at zero so a break inside a def nested in a loop is
    // still rejected, and are restored afterwards for the outer walk.
    int saved_loops = loops_, saved_ifs = ifs_;
    cur_func_ = fi;
    env_ = env;
    loops_ = ifs_ = 0;
    // Frame layout: named parameters, then *args, then **kwargs, then other locals.
    bool seen_star = false;
    // Named parameters bind first so they fill slots 0..num_params-1 in declaration order. For
    // `def f(a, *args, b, **kw)`: a=0, b=1, args=2, kw=3, num_params=2, num_kwonly=1.
    for (Param& prm : fn.params) {
      if (prm.kind == Param::Kind::kPlain || prm.kind == Param::Kind::kDefault) {
        Bind(*prm.name);
        // defaults has one entry per named parameter, null for a parameter without a default
        // value.
        fn.defaults.push_back(prm.default_value.get());
        ++fn.num_params;
        if (seen_star) ++fn.num_kwonly;
      } else if (prm.kind == Param::Kind::kStar) {
        seen_star = true;
      }
    }
    for (Param& prm : fn.params) {
      if (prm.kind == Param::Kind::kStar && prm.name) {
        Bind(*prm.name);
        fn.has_varargs = true;
      }
    }
    for (Param& prm : fn.params) {
      if (prm.kind == Param::Kind::kStarStar && prm.name) {
        Bind(*prm.name);
        fn.has_kwargs = true;
      }
    }
    VisitBlock(fn.body);
    // The body's own uses are resolved before its comprehension blocks; nested function bodies are
    // already queued and run later from Run.
    ResolveUses(env);
    for (Env* e : fi->blocks) ResolveUses(e);
    cur_func_ = saved_func;
    env_ = saved_env;
    loops_ = saved_loops;
    ifs_ = saved_ifs;
  }

  // The first line of the error text uses file_.name, and every binding created here is owned by
  // file_.bindings.
  File& file_;
  const std::function<bool(std::string_view)>& is_predeclared_;
  FileOptions opts_;
  std::vector<std::unique_ptr<Env>> envs_;
  std::vector<std::unique_ptr<FuncInfo>> funcs_;
  // Maps each resolved function to its FuncInfo so Lookup can start Capture from the function that
  // owns the using block.
  std::map<const syntax::Function*, FuncInfo*> func_of_;
  // For each function, the free bindings in step with its freevars list.
  std::map<const syntax::Function*, std::vector<Binding*>> free_bindings_;
  std::vector<Pending> pending_;
  FuncInfo* cur_func_ = nullptr;
  Env* env_ = nullptr;
  Env* module_ = nullptr;
  int loops_ = 0;
  int ifs_ = 0;
  std::vector<std::pair<Position, std::string>> errors_;
};

}  // namespace

// Entry point: one Resolver per file, whose Run fills in the file's bindings and reports the first
// failure as a combined error.
Result<void> Resolve(File& f, const std::function<bool(std::string_view)>& is_predeclared,
                     const FileOptions& opts) {
  Resolver r(f, is_predeclared, opts);
  return r.Run();
}

}  // namespace starlark
