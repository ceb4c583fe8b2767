/*
 * Visits a syntax tree in pre-order by recursing through each node kind's child fields, so the
 * recursion goes as deep as the tree. The callback sees each node before its children, and
 * returning false prunes only that node's subtree; its siblings are still visited. Optional
 * children that are null are skipped rather than passed to the callback.
 */
#include "lib/starlark/walk.h"

namespace starlark::syntax {

namespace {

using Visit = std::function<bool(const Node&)>;

// Used for children that may be absent, such as slice bounds, parameter defaults and the value of
// a bare return.
void WalkIf(const Node* n, const Visit& visit) {
  if (n != nullptr) Walk(*n, visit);
}

void WalkBlock(const Block& b, const Visit& visit) {
  for (const StmtPtr& s : b) Walk(*s, visit);
}

// Shared by def and lambda: visits each parameter's name and default, then the body.
void WalkFunction(const Function& fn, const Visit& visit) {
  for (const Param& p : fn.params) {
    WalkIf(p.name.get(), visit);
    WalkIf(p.default_value.get(), visit);
  }
  WalkBlock(fn.body, visit);
}

}  // namespace

void Walk(const Node& n, const Visit& visit) {
  if (!visit(n)) return;
  switch (n.kind) {
    // These kinds have no child nodes, so only the visit above applies.
    case Kind::kIdent: case Kind::kLiteral: case Kind::kBranch: return;
    case Kind::kUnary: Walk(*static_cast<const Unary&>(n).x, visit); return;
    case Kind::kBinary: {
      const auto& b = static_cast<const Binary&>(n);
      Walk(*b.x, visit);
      Walk(*b.y, visit);
      return;
    }
    case Kind::kCond: {
      const auto& c = static_cast<const Cond&>(n);
      // The then-branch is visited before the condition, following the x if c else y layout.
      Walk(*c.then_x, visit);
      Walk(*c.cond, visit);
      Walk(*c.else_x, visit);
      return;
    }
    case Kind::kCall: {
      const auto& c = static_cast<const Call&>(n);
      Walk(*c.fn, visit);
      for (const Arg& a : c.args) Walk(*a.value, visit);
      return;
    }
    case Kind::kDot: Walk(*static_cast<const Dot&>(n).x, visit); return;
    case Kind::kIndex: {
      const auto& i = static_cast<const Index&>(n);
      Walk(*i.x, visit);
      Walk(*i.index, visit);
      return;
    }
    case Kind::kSlice: {
      const auto& s = static_cast<const Slice&>(n);
      Walk(*s.x, visit);
      WalkIf(s.lo.get(), visit);
      WalkIf(s.hi.get(), visit);
      WalkIf(s.step.get(), visit);
      return;
    }
    case Kind::kList: case Kind::kTuple:
      for (const ExprPtr& x : static_cast<const ListExpr&>(n).items) Walk(*x, visit);
      return;
    case Kind::kDict:
      for (const auto& e : static_cast<const DictExpr&>(n).entries) {
        Walk(*e.key, visit);
        Walk(*e.value, visit);
      }
      return;
    case Kind::kComprehension: {
      const auto& c = static_cast<const Comprehension&>(n);
      // All clauses, each as its variables then its iterable, come before the body, and the value
      // is visited only when present.
      for (const Clause& cl : c.clauses) {
        WalkIf(cl.vars.get(), visit);
        Walk(*cl.x, visit);
      }
      Walk(*c.body, visit);
      WalkIf(c.value.get(), visit);
      return;
    }
    case Kind::kLambda: WalkFunction(*static_cast<const Lambda&>(n).fn, visit); return;
    case Kind::kExprStmt: Walk(*static_cast<const ExprStmt&>(n).x, visit); return;
    case Kind::kAssign: {
      const auto& a = static_cast<const Assign&>(n);
      Walk(*a.lhs, visit);
      Walk(*a.rhs, visit);
      return;
    }
    case Kind::kIf: {
      const auto& s = static_cast<const If&>(n);
      Walk(*s.cond, visit);
      WalkBlock(s.then_body, visit);
      WalkBlock(s.else_body, visit);
      return;
    }
    case Kind::kFor: {
      const auto& s = static_cast<const For&>(n);
      Walk(*s.vars, visit);
      Walk(*s.x, visit);
      WalkBlock(s.body, visit);
      return;
    }
    case Kind::kWhile: {
      const auto& s = static_cast<const While&>(n);
      Walk(*s.cond, visit);
      WalkBlock(s.body, visit);
      return;
    }
    case Kind::kDef: {
      const auto& d = static_cast<const Def&>(n);
      // The def's name node is visited before its parameters and body.
      Walk(*d.name, visit);
      WalkFunction(*d.fn, visit);
      return;
    }
    case Kind::kReturn: WalkIf(static_cast<const Return&>(n).x.get(), visit); return;
    case Kind::kLoad:
      // Only the local names are visited.
      for (const auto& name : static_cast<const Load&>(n).names) Walk(*name.local, visit);
      return;
  }
}

// The file itself is never passed to visit; the walk starts at each top-level statement.
void Walk(const File& f, const Visit& visit) { WalkBlock(f.stmts, visit); }

}  // namespace starlark::syntax
