/*
 * Turns Starlark source text into a syntax tree by recursive descent, reading tokens from the
 * lexer with one token of lookahead held in tok_. Parse builds a Parser, and its ParseFile reads
 * statements until end of input. Statements descend through suites and small statements into
 * expressions. Expressions climb the precedence levels from or down to primaries with their call,
 * index and dot suffixes. Every failure throws SyntaxError, which Parse turns into a
 * "file:line:col: message" error. DepthGuard counts recursive nesting and Chain counts the height
 * that loops add; both fail once the tree would pass kMaxNesting.
 */
#include "lib/starlark/parser.h"

#include <algorithm>

#include <fmt/format.h>

#include "lib/starlark/lexer.h"

namespace starlark {

using namespace syntax;

namespace {

// Bounds the height of the syntax tree, and so the recursion of the parser and of every pass
// over the tree, on hostile input (deeply nested brackets, unary chains, blocks, long chains
// of operators, calls and subscripts).
constexpr int kMaxNesting = 400;

// Binding strength of each binary operator, where higher binds tighter; -1 ends an operator loop.
// Level 2 is left free for unary not (kNotPrec). kNot sits with the comparisons because it reaches
// the operator loop only as the rewritten "not in".
int Precedence(Tok t) {
  switch (t) {
    case Tok::kOr: return 0;
    case Tok::kAnd: return 1;
    case Tok::kEqEq: case Tok::kNe: case Tok::kLt: case Tok::kGt: case Tok::kLe: case Tok::kGe:
    case Tok::kIn: case Tok::kNot: return 3;
    case Tok::kPipe: return 4;
    case Tok::kCaret: return 5;
    case Tok::kAmp: return 6;
    case Tok::kLtLt: case Tok::kGtGt: return 7;
    case Tok::kMinus: case Tok::kPlus: return 8;
    case Tok::kStar: case Tok::kPercent: case Tok::kSlash: case Tok::kSlashSlash: return 9;
    default: return -1;
  }
}
// Levels used by ParseTestPrec: at kNotPrec a leading not is read as unary, kCmpPrec marks the
// comparisons that may not be chained, and at kNumPrec and above the operands are primaries.
constexpr int kNotPrec = 2;
constexpr int kCmpPrec = 3;
constexpr int kNumPrec = 10;

bool IsAugmented(Tok t) {
  switch (t) {
    case Tok::kPlusEq: case Tok::kMinusEq: case Tok::kStarEq: case Tok::kSlashEq:
    case Tok::kSlashSlashEq: case Tok::kPercentEq: case Tok::kAmpEq: case Tok::kPipeEq:
    case Tok::kCaretEq: case Tok::kLtLtEq: case Tok::kGtGtEq: return true;
    default: return false;
  }
}

// Tokens after a comma that close a tuple instead of starting another item, so (1, 2,) ends at the
// ). ParseExpr still rejects the same trailing comma outside parentheses.
bool TerminatesExprList(Tok t) {
  switch (t) {
    case Tok::kEof: case Tok::kNewline: case Tok::kEq: case Tok::kRBrace: case Tok::kRBrack:
    case Tok::kRParen: case Tok::kSemi: return true;
    default: return IsAugmented(t);
  }
}

// The constructor reads the first token, so tok_ always holds the next unconsumed token. Each
// Parse method starts at tok_ and leaves tok_ on the first token it did not use.
class Parser {
 public:
  explicit Parser(std::string_view src) : lex_(src) { Next(); }

  // Blank newline tokens between top-level statements are skipped. A statement that fails to parse
  // throws out of the loop.
  Block ParseFile() {
    Block stmts;
    while (tok_.kind != Tok::kEof) {
      if (tok_.kind == Tok::kNewline) {
        Next();
        continue;
      }
      ParseStmt(stmts);
    }
    return stmts;
  }

 private:
  // Counts one level of recursive nesting for its lifetime and raises peak_ for whichever Chain is
  // measuring the enclosing operand. The check runs before the nested parse starts, so recursion
  // stops at kMaxNesting guarded frames.
  struct DepthGuard {
    explicit DepthGuard(Parser& p) : p(p) {
      if (++p.depth_ > kMaxNesting) p.Fail(p.tok_.pos, "nesting too deep");
      p.peak_ = std::max(p.peak_, p.depth_);
    }
    ~DepthGuard() { --p.depth_; }
    Parser& p;
  };

  // A left-associative chain (a + b + c, f()()[0].x) builds a tree as high as the chain is
  // long while the parser only loops. Its height counts in the nesting limit as brackets do.
  class Chain {
   public:
    // base_ is the nesting depth where the chain starts. outer_peak_ keeps the peak an enclosing
    // Chain had measured so far, because Measure overwrites peak_.
    explicit Chain(Parser& p) : p_(p), base_(p.depth_), outer_peak_(p.peak_) {}
    // Publishes the chain's whole height as the peak, so a chain inside another chain's operand
    // adds its height to that operand.
    ~Chain() { p_.peak_ = std::max(outer_peak_, base_ + height_); }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    // Parses the chain's first operand.
    template <class F>
    ExprPtr First(F parse) {
      ExprPtr x = Measure(parse);
      height_ = last_;
      return x;
    }
    // Parses what one more link of the chain holds (an operand, arguments, a subscript)
    // and puts the link's node above the chain so far.
    template <class F>
    ExprPtr Link(F parse) {
      ExprPtr x = Measure(parse);
      // The new node sits one above the taller of the chain so far and the new operand. For a + b
      // + c with each operand 1 high, height goes 1, then 1 + max(1, 1) = 2, then 3.
      height_ = 1 + std::max(height_, last_);
      // Checked against the depth where the chain began, since the loop that links nodes holds no
      // DepthGuard of its own.
      if (base_ + height_ > kMaxNesting) p_.Fail(p_.tok_.pos, "nesting too deep");
      return x;
    }

   private:
    template <class F>
    ExprPtr Measure(F parse) {
      // Resetting peak_ to base_ makes the operand's guards and nested chains report only this
      // operand's own height.
      p_.peak_ = base_;
      ExprPtr x = parse();
      last_ = p_.peak_ - base_;
      return x;
    }

    Parser& p_;
    int base_;
    int outer_peak_;
    int height_ = 0;
    int last_ = 0;
  };

  [[noreturn]] void Fail(Position pos, std::string msg) { throw SyntaxError{pos, std::move(msg)}; }

  // Returns the position of the token being left, so nodes built from Next() get the position of
  // their keyword or bracket. not_in_ is cleared because the new token has not been rewritten.
  Position Next() {
    Position pos = tok_.pos;
    tok_ = lex_.Next();
    not_in_ = false;
    return pos;
  }

  Position Consume(Tok want) {
    if (tok_.kind != want) Fail(tok_.pos, fmt::format("got {}, want {}", TokName(tok_.kind), TokName(want)));
    return Next();
  }

  std::unique_ptr<Ident> ParseIdent() {
    if (tok_.kind != Tok::kIdent) Fail(tok_.pos, "not an identifier");
    auto id = std::make_unique<Ident>(tok_.pos, tok_.text);
    Next();
    return id;
  }

  // Compound statements dispatch on their keyword and everything else is a simple-statement line.
  // The guard makes each nested block count one level.
  void ParseStmt(Block& out) {
    DepthGuard guard(*this);
    switch (tok_.kind) {
      case Tok::kDef: out.push_back(ParseDef()); return;
      case Tok::kIf: out.push_back(ParseIf()); return;
      case Tok::kFor: out.push_back(ParseFor()); return;
      case Tok::kWhile: {
        auto w = std::make_unique<While>(Next());
        w->cond = ParseTest();
        Consume(Tok::kColon);
        w->body = ParseSuite();
        out.push_back(std::move(w));
        return;
      }
      default: ParseSimpleStmt(out);
    }
  }

  StmtPtr ParseDef() {
    auto def = std::make_unique<Def>(Next());
    def->name = ParseIdent();
    def->fn = std::make_unique<Function>();
    def->fn->name = def->name->name;
    def->fn->pos = def->pos;
    Consume(Tok::kLParen);
    def->fn->params = ParseParams(Tok::kRParen);
    Consume(Tok::kRParen);
    Consume(Tok::kColon);
    def->fn->body = ParseSuite();
    return def;
  }

  // Reads comma-separated parameters until end, which is ) for def and : for lambda, or until end
  // of input. A * may stand alone without a name, while ** needs one.
  std::vector<Param> ParseParams(Tok end) {
    std::vector<Param> params;
    while (tok_.kind != end && tok_.kind != Tok::kEof) {
      if (!params.empty()) Consume(Tok::kComma);
      // After a comma, the end token closes the list, which lets one trailing comma through.
      if (tok_.kind == end) break;
      Param p;
      p.pos = tok_.pos;
      if (tok_.kind == Tok::kStar) {
        Next();
        p.kind = Param::Kind::kStar;
        if (tok_.kind == Tok::kIdent) p.name = ParseIdent();
      } else if (tok_.kind == Tok::kStarStar) {
        Next();
        p.kind = Param::Kind::kStarStar;
        p.name = ParseIdent();
      } else {
        p.name = ParseIdent();
        if (tok_.kind == Tok::kEq) {
          Next();
          p.kind = Param::Kind::kDefault;
          p.default_value = ParseTest();
        }
      }
      params.push_back(std::move(p));
    }
    return params;
  }

  // An elif is parsed as a nested If that becomes the whole else body, so if/elif/elif/else forms
  // a right-leaning chain of If nodes.
  StmtPtr ParseIf() {
    auto s = std::make_unique<If>(Next());
    s->cond = ParseTest();
    Consume(Tok::kColon);
    s->then_body = ParseSuite();
    if (tok_.kind == Tok::kElif) {
      DepthGuard guard(*this);  // each elif nests one level deeper
      s->else_body.push_back(ParseIf());
    } else if (tok_.kind == Tok::kElse) {
      Next();
      Consume(Tok::kColon);
      s->else_body = ParseSuite();
    }
    return s;
  }

  // The loop variables are primaries so that in is not swallowed as a membership operator. The
  // iterable may be an unparenthesized tuple, as in for x in a, b:.
  StmtPtr ParseFor() {
    auto s = std::make_unique<For>(Next());
    s->vars = ParseLoopVariables();
    Consume(Tok::kIn);
    s->x = ParseExpr(false);
    Consume(Tok::kColon);
    s->body = ParseSuite();
    return s;
  }

  // A suite is either an indented block after a newline or a single simple-statement line after
  // the colon, as in if x: pass. End of input also closes an indented block.
  Block ParseSuite() {
    Block body;
    if (tok_.kind == Tok::kNewline) {
      Next();
      Consume(Tok::kIndent);
      while (tok_.kind != Tok::kOutdent && tok_.kind != Tok::kEof) ParseStmt(body);
      if (tok_.kind == Tok::kOutdent) Next();
    } else {
      ParseSimpleStmt(body);
    }
    return body;
  }

  // Small statements are joined by ; on one line, and a trailing ; before the newline is allowed.
  // The line must end in a newline unless input ends first.
  void ParseSimpleStmt(Block& out) {
    for (;;) {
      out.push_back(ParseSmallStmt());
      if (tok_.kind != Tok::kSemi) break;
      Next();
      if (tok_.kind == Tok::kNewline || tok_.kind == Tok::kEof) break;
    }
    if (tok_.kind == Tok::kEof) return;
    Consume(Tok::kNewline);
  }

  StmtPtr ParseSmallStmt() {
    Position pos = tok_.pos;
    switch (tok_.kind) {
      case Tok::kReturn: {
        auto r = std::make_unique<Return>(Next());
        // A return followed by newline, ; or end of input gets a null value.
        if (tok_.kind != Tok::kEof && tok_.kind != Tok::kNewline && tok_.kind != Tok::kSemi) {
          r->x = ParseExpr(false);
        }
        return r;
      }
      case Tok::kBreak: case Tok::kContinue: case Tok::kPass: {
        Tok t = tok_.kind;
        // break, continue and pass share the Branch node and are told apart by token kind.
        return std::make_unique<Branch>(Next(), t);
      }
      case Tok::kLoad: return ParseLoad();
      default: break;
    }
    ExprPtr x = ParseExpr(false);
    // The Assign records the operator token, = or an augmented one, with its position. The right
    // side is one expression, so in a = b = c the second = is left for ParseSimpleStmt, which
    // fails wanting a newline.
    if (tok_.kind == Tok::kEq || IsAugmented(tok_.kind)) {
      auto a = std::make_unique<syntax::Assign>(tok_.pos, tok_.kind);
      Next();
      a->lhs = std::move(x);
      a->rhs = ParseExpr(false);
      return a;
    }
    return std::make_unique<ExprStmt>(pos, std::move(x));
  }

  // Parses load("module", "name", local="name", ...). The module must be a string literal. Each
  // symbol is either a string, bound locally under the same text, or ident="original". A trailing
  // comma is allowed, but load("m") fails because no symbol was given.
  StmtPtr ParseLoad() {
    auto load = std::make_unique<Load>(Next());
    Consume(Tok::kLParen);
    if (tok_.kind != Tok::kString) Fail(tok_.pos, "first operand of load statement must be a string literal");
    load->module = tok_.text;
    Next();
    while (tok_.kind == Tok::kComma) {
      Next();
      if (tok_.kind == Tok::kRParen) break;
      Load::Name name;
      name.pos = tok_.pos;
      if (tok_.kind == Tok::kString) {
        name.local = std::make_unique<Ident>(tok_.pos, tok_.text);
        name.original = tok_.text;
        Next();
      } else if (tok_.kind == Tok::kIdent) {
        name.local = ParseIdent();
        if (tok_.kind != Tok::kEq) {
          Fail(tok_.pos, fmt::format("load operand must be \"{0}\" or {0}=\"originalname\"", name.local->name));
        }
        Next();
        if (tok_.kind != Tok::kString) {
          Fail(tok_.pos, fmt::format("original name of loaded symbol must be quoted: {}=\"originalname\"",
                                     name.local->name));
        }
        name.original = tok_.text;
        Next();
      } else {
        Fail(tok_.pos, fmt::format("load operand must be \"name\" or localname=\"name\" (got {})",
                                   TokName(tok_.kind)));
      }
      load->names.push_back(std::move(name));
    }
    Consume(Tok::kRParen);
    if (load->names.empty()) Fail(load->pos, "load statement must import at least 1 symbol");
    return load;
  }

  // Expression = Test {',' Test}; a tuple when commas are present.
  ExprPtr ParseExpr(bool in_parens) {
    Position pos = tok_.pos;
    ExprPtr x = ParseTest();
    if (tok_.kind != Tok::kComma) return x;
    auto tuple = std::make_unique<ListExpr>(Kind::kTuple, pos);
    tuple->items.push_back(std::move(x));
    while (tok_.kind == Tok::kComma) {
      Position comma = Next();
      // A comma followed by a closing token is a trailing comma. Inside parentheses, as in (1,),
      // it is allowed, but x = 1, fails here.
      if (TerminatesExprList(tok_.kind)) {
        if (!in_parens) Fail(comma, "unparenthesized tuple with trailing comma");
        break;
      }
      tuple->items.push_back(ParseTest());
    }
    return tuple;
  }

  ExprPtr ParseTest() {
    DepthGuard guard(*this);
    if (tok_.kind == Tok::kLambda) return ParseLambda(true);
    ExprPtr x = ParseTestPrec(0);
    // In x if c else y, the condition is parsed without a conditional of its own while the else
    // part recurses, so a if b else c if d else e nests to the right.
    if (tok_.kind == Tok::kIf) {
      auto c = std::make_unique<Cond>(Next());
      c->then_x = std::move(x);
      c->cond = ParseTestPrec(0);
      if (tok_.kind != Tok::kElse) Fail(tok_.pos, "conditional expression without else clause");
      Next();
      c->else_x = ParseTest();
      return c;
    }
    return x;
  }

  // Used where a following if must start a new comprehension clause rather than a conditional
  // expression: in comprehension if clauses and in lambdas parsed there.
  ExprPtr ParseTestNoCond() {
    if (tok_.kind == Tok::kLambda) return ParseLambda(false);
    return ParseTestPrec(0);
  }

  // The body expression becomes a single Return statement in a Function named "lambda", so lambdas
  // and defs share one function shape.
  ExprPtr ParseLambda(bool allow_cond) {
    auto lambda = std::make_unique<Lambda>(Next());
    lambda->fn = std::make_unique<Function>();
    lambda->fn->name = "lambda";
    lambda->fn->pos = lambda->pos;
    lambda->fn->params = ParseParams(Tok::kColon);
    Consume(Tok::kColon);
    Position body_pos = tok_.pos;
    auto ret = std::make_unique<Return>(body_pos);
    ret->x = allow_cond ? ParseTest() : ParseTestNoCond();
    lambda->fn->body.push_back(std::move(ret));
    return lambda;
  }

  // not is taken as a prefix only at kNotPrec, and its operand is parsed at that same level. So
  // not not x nests, and not a == b means not (a == b). A not met at any other level goes to
  // ParseBinary.
  ExprPtr ParseTestPrec(int prec) {
    if (prec >= kNumPrec) return ParsePrimaryWithSuffix();
    if (tok_.kind == Tok::kNot && prec == kNotPrec) {
      DepthGuard guard(*this);
      Position pos = Next();
      ExprPtr x = ParseTestPrec(prec);
      return std::make_unique<syntax::Unary>(pos, Tok::kNot, std::move(x));
    }
    return ParseBinary(prec);
  }

  // Precedence climbing: operands are parsed one level higher, so any operator still present here
  // binds no tighter than prec. In practice it equals prec, because the operand has already taken
  // the tighter ones.
  ExprPtr ParseBinary(int prec) {
    Chain chain(*this);
    ExprPtr x = chain.First([&] { return ParseTestPrec(prec + 1); });
    for (bool first = true;; first = false) {
      Tok op = tok_.kind;
      Position pos = tok_.pos;
      // The rewrite happens at the deepest level that sees not. Outer levels then see the same
      // rewritten token, and not_in_ stops them from rewriting it again until Next moves on; a not
      // without a following in fails here.
      if (op == Tok::kNot && !not_in_) {
        // Rewrite "not" "in" into one pending "not in" operator token.
        Next();
        if (tok_.kind != Tok::kIn) Fail(tok_.pos, fmt::format("got {}, want in", TokName(tok_.kind)));
        tok_.kind = Tok::kNot;
        tok_.pos = pos;
        not_in_ = true;
      }
      int opprec = Precedence(op);
      // A lower-precedence operator, or a non-operator at -1, ends this level and returns to the
      // caller's level.
      if (opprec < prec) return x;
      // A second comparison at this level means a chain like a < b < c, which fails. x is then the
      // Binary built for the first comparison, so the message reads "< does not associate with <".
      if (!first && opprec == kCmpPrec) {
        Fail(pos, fmt::format("{} does not associate with {}",
                              OpText(static_cast<syntax::Binary*>(x.get())->op), OpText(op)));
      }
      Next();
      ExprPtr y = chain.Link([&] { return ParseTestPrec(opprec + 1); });
      // Left-associative: a - b - c builds (a - b) - c.
      x = std::make_unique<syntax::Binary>(pos, op, std::move(x), std::move(y));
    }
  }

  // Comma-separated primaries such as x, y or a[0], b.f, with a trailing comma allowed before in.
  ExprPtr ParseLoopVariables() {
    Position pos = tok_.pos;
    ExprPtr x = ParsePrimaryWithSuffix();
    if (tok_.kind != Tok::kComma) return x;
    auto tuple = std::make_unique<ListExpr>(Kind::kTuple, pos);
    tuple->items.push_back(std::move(x));
    while (tok_.kind == Tok::kComma) {
      Next();
      if (tok_.kind == Tok::kIn) break;
      tuple->items.push_back(ParsePrimaryWithSuffix());
    }
    return tuple;
  }

  // Each .name, [...] or (...) wraps the expression so far, so f()()[0].x becomes one left-leaning
  // chain whose height Chain tracks.
  ExprPtr ParsePrimaryWithSuffix() {
    Chain chain(*this);
    ExprPtr x = chain.First([&] { return ParsePrimary(); });
    for (;;) {
      switch (tok_.kind) {
        case Tok::kDot:
          x = chain.Link([&]() -> ExprPtr {
            auto dot = std::make_unique<Dot>(Next());
            dot->name_pos = tok_.pos;
            dot->name = ParseIdent()->name;
            dot->x = std::move(x);
            return dot;
          });
          break;
        case Tok::kLBrack: x = chain.Link([&] { return ParseSliceSuffix(std::move(x)); }); break;
        case Tok::kLParen: x = chain.Link([&] { return ParseCallSuffix(std::move(x)); }); break;
        default: return x;
      }
    }
  }

  // The bracket content is an Index when one expression, a tuple if commas appear, is followed by
  // ]. Otherwise it is a Slice with optional lo, hi and step. For x[::2], lo and hi stay null and
  // step is 2.
  ExprPtr ParseSliceSuffix(ExprPtr x) {
    Position pos = Next();
    ExprPtr lo;
    if (tok_.kind != Tok::kColon) {
      lo = ParseExpr(false);
      if (tok_.kind == Tok::kRBrack) {
        Next();
        auto index = std::make_unique<Index>(pos);
        index->x = std::move(x);
        index->index = std::move(lo);
        return index;
      }
    }
    auto slice = std::make_unique<Slice>(pos);
    slice->x = std::move(x);
    slice->lo = std::move(lo);
    Consume(Tok::kColon);
    if (tok_.kind != Tok::kColon && tok_.kind != Tok::kRBrack) slice->hi = ParseTest();
    if (tok_.kind == Tok::kColon) {
      Next();
      if (tok_.kind != Tok::kRBrack) slice->step = ParseTest();
    }
    Consume(Tok::kRBrack);
    return slice;
  }

  // Arguments are *x, **x, name=x or positional, with one trailing comma allowed. A keyword is
  // recognised after the fact: a full test is parsed first, and if = follows it must have been a
  // bare identifier. rparen keeps the closing parenthesis position.
  ExprPtr ParseCallSuffix(ExprPtr fn) {
    auto call = std::make_unique<Call>(Next());
    call->fn = std::move(fn);
    while (tok_.kind != Tok::kRParen) {
      Arg arg;
      arg.pos = tok_.pos;
      if (tok_.kind == Tok::kStar) {
        Next();
        arg.kind = Arg::Kind::kStar;
        arg.value = ParseTest();
      } else if (tok_.kind == Tok::kStarStar) {
        Next();
        arg.kind = Arg::Kind::kStarStar;
        arg.value = ParseTest();
      } else {
        ExprPtr x = ParseTest();
        if (tok_.kind == Tok::kEq) {
          if (x->kind != Kind::kIdent) Fail(x->pos, "keyword argument must have form name=expr");
          Next();
          arg.kind = Arg::Kind::kNamed;
          arg.name = static_cast<Ident*>(x.get())->name;
          arg.value = ParseTest();
        } else {
          arg.value = std::move(x);
        }
      }
      call->args.push_back(std::move(arg));
      if (tok_.kind != Tok::kComma) break;
      Next();
    }
    call->rparen = Consume(Tok::kRParen);
    return call;
  }

  ExprPtr ParsePrimary() {
    DepthGuard guard(*this);
    Position pos = tok_.pos;
    switch (tok_.kind) {
      case Tok::kIdent: return ParseIdent();
      case Tok::kInt: case Tok::kFloat: case Tok::kString: case Tok::kBytes: {
        auto lit = std::make_unique<Literal>(pos, tok_.kind);
        // The token text is moved out because Next replaces tok_ right after.
        lit->text = std::move(tok_.text);
        lit->int_base = tok_.int_base;
        lit->float_value = tok_.float_value;
        Next();
        return lit;
      }
      case Tok::kLParen: {
        Next();
        if (tok_.kind == Tok::kRParen) {
          Next();
          auto t = std::make_unique<ListExpr>(Kind::kTuple, pos);
          t->parenthesized = true;
          return t;
        }
        ExprPtr x = ParseExpr(true);
        Consume(Tok::kRParen);
        // Only tuples carry the parenthesized flag; (x) yields x itself.
        if (x->kind == Kind::kTuple) static_cast<ListExpr*>(x.get())->parenthesized = true;
        return x;
      }
      case Tok::kLBrack: return ParseList();
      case Tok::kLBrace: return ParseDict();
      // Unary -, + and ~ apply to a primary with its suffixes, so -x.y is -(x.y) and -a * b is
      // (-a) * b.
      case Tok::kMinus: case Tok::kPlus: case Tok::kTilde: {
        Tok op = tok_.kind;
        Next();
        ExprPtr x = ParsePrimaryWithSuffix();
        return std::make_unique<syntax::Unary>(pos, op, std::move(x));
      }
      default:
        Fail(pos, fmt::format("got {}, want primary expression", TokName(tok_.kind)));
    }
  }

  // A for after the first item turns the brackets into a list comprehension. Otherwise items
  // follow, with one trailing comma allowed.
  ExprPtr ParseList() {
    Position pos = Next();
    auto list = std::make_unique<ListExpr>(Kind::kList, pos);
    if (tok_.kind == Tok::kRBrack) {
      Next();
      return list;
    }
    ExprPtr x = ParseTest();
    if (tok_.kind == Tok::kFor) {
      auto comp = std::make_unique<Comprehension>(pos);
      comp->body = std::move(x);
      ParseClauses(*comp, Tok::kRBrack);
      return comp;
    }
    list->items.push_back(std::move(x));
    while (tok_.kind == Tok::kComma) {
      Next();
      if (tok_.kind == Tok::kRBrack) break;
      list->items.push_back(ParseTest());
    }
    Consume(Tok::kRBrack);
    return list;
  }

  ExprPtr ParseDict() {
    Position pos = Next();
    auto dict = std::make_unique<DictExpr>(pos);
    if (tok_.kind == Tok::kRBrace) {
      Next();
      return dict;
    }
    DictExpr::Entry first = ParseEntry();
    // A dict comprehension reuses the first entry: its key becomes body and its value becomes
    // value.
    if (tok_.kind == Tok::kFor) {
      auto comp = std::make_unique<Comprehension>(pos);
      comp->is_dict = true;
      comp->body = std::move(first.key);
      comp->value = std::move(first.value);
      ParseClauses(*comp, Tok::kRBrace);
      return comp;
    }
    dict->entries.push_back(std::move(first));
    while (tok_.kind == Tok::kComma) {
      Next();
      if (tok_.kind == Tok::kRBrace) break;
      dict->entries.push_back(ParseEntry());
    }
    Consume(Tok::kRBrace);
    return dict;
  }

  DictExpr::Entry ParseEntry() {
    DictExpr::Entry e;
    e.pos = tok_.pos;
    e.key = ParseTest();
    Consume(Tok::kColon);
    e.value = ParseTest();
    return e;
  }

  // Callers enter only on for, so the first clause is always a for. The for iterable is parsed at
  // ParseTestPrec(0), which takes neither a conditional nor an unparenthesized tuple, so a
  // following if starts a new clause. The closing bracket is then required and consumed.
  void ParseClauses(Comprehension& comp, Tok close) {
    for (;;) {
      Clause c;
      c.pos = tok_.pos;
      if (tok_.kind == Tok::kFor) {
        Next();
        c.vars = ParseLoopVariables();
        Consume(Tok::kIn);
        c.x = ParseTestPrec(0);
      } else if (tok_.kind == Tok::kIf) {
        Next();
        c.is_for = false;
        c.x = ParseTestNoCond();
      } else {
        break;
      }
      comp.clauses.push_back(std::move(c));
    }
    if (tok_.kind != close) {
      Fail(tok_.pos, fmt::format("got {}, want {}, for, or if", TokName(tok_.kind), TokName(close)));
    }
    Next();
  }

  Lexer lex_;
  Token tok_;
  int depth_ = 0;
  int peak_ = 0;  // deepest nesting reached since a chain began measuring an operand
  // Set while tok_ is a not that has already been turned into not in; Next clears it.
  bool not_in_ = false;
};

}  // namespace

// Gives the text of an operator for messages. kNot maps to "not in" because ParseBinary stores the
// combined operator as kNot. Otherwise, when TokName's text begins with a quote, its first and
// last characters are dropped.
std::string OpText(Tok t) {
  if (t == Tok::kNot) return "not in";
  std::string text = TokName(t);
  if (text.size() >= 2 && text.front() == '\'') text = text.substr(1, text.size() - 2);
  return text;
}

// Any SyntaxError thrown by the Parser becomes an error value reading "filename:line:col:
// message", and no partial tree is returned.
Result<std::unique_ptr<File>> Parse(std::string_view filename, std::string_view src) {
  auto file = std::make_unique<File>();
  file->name = std::string(filename);
  try {
    Parser p(src);
    file->stmts = p.ParseFile();
  } catch (const SyntaxError& e) {
    return tl::unexpected(Error(fmt::format("{}:{}:{}: {}", filename, e.pos.line, e.pos.col, e.message)));
  }
  return file;
}

}  // namespace starlark
