// The syntax tree of a Starlark file. The parser builds it; the resolver annotates
// identifiers and functions with their bindings; callers may walk it (walk.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/starlark/error.h"
#include "lib/starlark/token.h"
#include "lib/starlark/value.h"

namespace starlark {
struct MethodSet;
}

namespace starlark::syntax {

enum class Kind : uint8_t {
  // expressions
  kIdent, kLiteral, kUnary, kBinary, kCond, kCall, kDot, kIndex, kSlice, kList, kTuple, kDict,
  kComprehension, kLambda,
  // statements
  kExprStmt, kAssign, kIf, kFor, kWhile, kDef, kReturn, kBranch, kLoad,
};

struct Node {
  Node(Kind k, Position p) : kind(k), pos(p) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  Kind kind;
  Position pos;
};

struct Expr : Node {
  using Node::Node;
};
struct Stmt : Node {
  using Node::Node;
};
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

// Where a resolved name lives at run time.
enum class Scope : uint8_t {
  kUndefined,
  kLocal,        // slot of the current frame
  kCell,         // slot of the current frame holding a shared cell (captured by a closure)
  kFree,         // captured cell of the enclosing function, by index
  kGlobal,       // module global, by index
  kPredeclared,  // predeclared name of the program, by index
  kUniversal,    // universal built-in, by index
};

struct Binding {
  Scope scope = Scope::kUndefined;
  int32_t index = 0;
  Position first;  // where the name was first bound
  std::string name;
};

struct Ident : Expr {
  Ident(Position p, std::string n) : Expr(Kind::kIdent, p), name(std::move(n)) {}
  std::string name;
  Binding* binding = nullptr;  // set by the resolver
};

struct Literal : Expr {
  Literal(Position p, Tok t) : Expr(Kind::kLiteral, p), tok(t) {}
  Tok tok;  // kInt, kFloat, kString or kBytes
  std::string text;  // string or bytes contents, or int digits in base int_base
  int int_base = 10;
  double float_value = 0;
  Value value;  // set by the resolver
};

struct Unary : Expr {
  Unary(Position p, Tok o, ExprPtr x) : Expr(Kind::kUnary, p), op(o), x(std::move(x)) {}
  Tok op;  // kMinus, kPlus, kTilde, kNot
  ExprPtr x;
};

// "not in" is op kNot; every other operator is its own token.
struct Binary : Expr {
  Binary(Position p, Tok o, ExprPtr l, ExprPtr r)
      : Expr(Kind::kBinary, p), op(o), x(std::move(l)), y(std::move(r)) {}
  Tok op;
  ExprPtr x, y;
};

struct Cond : Expr {
  Cond(Position p) : Expr(Kind::kCond, p) {}
  ExprPtr cond, then_x, else_x;
};

struct Arg {
  enum class Kind : uint8_t { kPositional, kNamed, kStar, kStarStar };
  Kind kind = Kind::kPositional;
  Position pos;
  std::string name;  // for kNamed
  Value name_value;  // interned name string, set by the resolver
  ExprPtr value;
};

struct Call : Expr {
  Call(Position p) : Expr(Kind::kCall, p) {}
  ExprPtr fn;
  std::vector<Arg> args;
  Position rparen;
};

struct Dot : Expr {
  Dot(Position p) : Expr(Kind::kDot, p) {}
  ExprPtr x;
  std::string name;
  Position name_pos;
  const MethodSet* methods = nullptr;  // set by Compile: built-in methods called name
};

struct Index : Expr {
  Index(Position p) : Expr(Kind::kIndex, p) {}
  ExprPtr x, index;
};

struct Slice : Expr {
  Slice(Position p) : Expr(Kind::kSlice, p) {}
  ExprPtr x, lo, hi, step;  // any of lo, hi, step may be null
};

// List or tuple display; a tuple may be unparenthesized.
struct ListExpr : Expr {
  ListExpr(Kind k, Position p) : Expr(k, p) {}
  std::vector<ExprPtr> items;
  bool parenthesized = false;
};

struct DictExpr : Expr {
  DictExpr(Position p) : Expr(Kind::kDict, p) {}
  struct Entry {
    Position pos;
    ExprPtr key, value;
  };
  std::vector<Entry> entries;
};

struct Clause {
  bool is_for = true;
  Position pos;
  ExprPtr vars;  // for
  ExprPtr x;     // iterable of a for, condition of an if
};

struct Comprehension : Expr {
  Comprehension(Position p) : Expr(Kind::kComprehension, p) {}
  bool is_dict = false;
  ExprPtr body;  // element, or the key of a dict comprehension
  ExprPtr value;  // value of a dict comprehension
  std::vector<Clause> clauses;
};

struct Param {
  enum class Kind : uint8_t { kPlain, kDefault, kStar, kStarStar };
  Kind kind = Kind::kPlain;
  Position pos;
  std::unique_ptr<Ident> name;  // null for a bare '*'
  ExprPtr default_value;
};

// The body and resolved frame layout shared by def statements and lambdas.
struct Function {
  std::string name;
  Position pos;
  std::vector<Param> params;
  Block body;  // a lambda's body is one return statement
  // Filled by the resolver.
  std::vector<Binding*> locals;   // parameters first, in order
  std::vector<int32_t> cells;     // locals captured by nested functions
  std::vector<Binding*> freevars;  // bindings of the enclosing function captured here
  int num_params = 0;  // named parameters, including keyword-only ones
  int num_kwonly = 0;
  bool has_varargs = false;
  bool has_kwargs = false;
  std::vector<Expr*> defaults;  // default of each named parameter or null
};

struct Lambda : Expr {
  Lambda(Position p) : Expr(Kind::kLambda, p) {}
  std::unique_ptr<Function> fn;
};

struct ExprStmt : Stmt {
  ExprStmt(Position p, ExprPtr e) : Stmt(Kind::kExprStmt, p), x(std::move(e)) {}
  ExprPtr x;
};

struct Assign : Stmt {
  Assign(Position p, Tok o) : Stmt(Kind::kAssign, p), op(o) {}
  Tok op;  // kEq or an augmented-assignment token
  ExprPtr lhs, rhs;
};

struct If : Stmt {
  If(Position p) : Stmt(Kind::kIf, p) {}
  ExprPtr cond;
  Block then_body, else_body;
};

struct For : Stmt {
  For(Position p) : Stmt(Kind::kFor, p) {}
  ExprPtr vars, x;
  Block body;
};

struct While : Stmt {
  While(Position p) : Stmt(Kind::kWhile, p) {}
  ExprPtr cond;
  Block body;
};

struct Def : Stmt {
  Def(Position p) : Stmt(Kind::kDef, p) {}
  std::unique_ptr<Ident> name;
  std::unique_ptr<Function> fn;
};

struct Return : Stmt {
  Return(Position p) : Stmt(Kind::kReturn, p) {}
  ExprPtr x;  // may be null
};

// break, continue or pass.
struct Branch : Stmt {
  Branch(Position p, Tok t) : Stmt(Kind::kBranch, p), tok(t) {}
  Tok tok;
};

struct Load : Stmt {
  Load(Position p) : Stmt(Kind::kLoad, p) {}
  std::string module;
  struct Name {
    std::unique_ptr<Ident> local;
    std::string original;
    Position pos;
  };
  std::vector<Name> names;
};

struct File {
  std::string name;
  Block stmts;
  // Filled by the resolver.
  std::unique_ptr<Function> toplevel;  // frame layout of the top level (body stays in stmts)
  std::vector<Binding*> globals;
  std::vector<std::string> predeclared;  // names looked up in the predeclared dictionary
  std::vector<std::unique_ptr<Binding>> bindings;
};

}  // namespace starlark::syntax
