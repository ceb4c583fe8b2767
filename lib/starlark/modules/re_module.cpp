// re.star: regular expressions in RE2 syntax.
#include <memory>

#include <re2/re2.h>

#include "lib/starlark/modules/module_list.h"
#include "lib/starlark/modules/support.h"
#include "lib/starlark/ops.h"
#include "lib/starlark/starlark.h"
#include "lib/starlark/unpack.h"
#include "lib/starlark/utf8.h"

namespace starlark::modules {

namespace {

using re2::StringPiece;

// RE2::Quiet keeps RE2 from logging a bad pattern. The compile error is raised as a script error
// carrying RE2's message instead. A shared pointer is returned so that a Pattern can hold on to
// the compiled expression.
std::shared_ptr<const RE2> CompilePattern(const Value& v) {
  const std::string& p = RequireString(v, "pattern");
  auto re = std::make_shared<const RE2>(p, RE2::Quiet);
  if (!re->ok()) Failf("invalid regular expression {}: {}", Repr(v), re->error());
  return re;
}

// Script value that wraps one compiled expression together with the pattern value it came from. It
// is marked frozen in its constructor because neither field changes afterwards.
class Pattern : public Custom {
 public:
  Pattern(std::shared_ptr<const RE2> re, Value source) : re_(std::move(re)), source_(std::move(source)) {
    frozen_.store(true);
  }
  std::string TypeName() const override { return "re.pattern"; }
  std::string Repr() const override { return "re.compile(" + starlark::Repr(source_) + ")"; }
  Result<Value> Attr(std::string_view name) const override;
  std::vector<std::string> AttrNames() const override {
    return {"findall", "fullmatch", "match", "pattern", "search", "split", "sub"};
  }
  const RE2& Re() const { return *re_; }

 private:
  std::shared_ptr<const RE2> re_;
  Value source_;
};

// Groups of a match: the whole match first, None for groups that took no part.
Value Groups(const std::vector<StringPiece>& g) {
  std::vector<Value> out;
  // RE2 leaves a group's data pointer null when the group took no part in the match. That is what
  // separates None from an empty match.
  for (const auto& s : g) out.push_back(s.data() == nullptr ? Value::None() : MakeString(std::string(s)));
  return MakeTuple(std::move(out));
}

Value Find(const RE2& re, const std::string& text, RE2::Anchor anchor) {
  // Slot 0 receives the whole match and slot k receives group k, so the vector needs one more
  // entry than the number of groups.
  std::vector<StringPiece> g(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
  if (!re.Match(text, 0, text.size(), anchor, g.data(), static_cast<int>(g.size()))) return Value::None();
  return Groups(g);
}

// Calls fn for each non-overlapping match, at most limit of them when limit > 0.
template <class Fn>
void EachMatch(const RE2& re, const std::string& text, int64_t limit, Fn fn) {
  std::vector<StringPiece> g(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
  size_t pos = 0;
  // Using pos <= size lets an empty match at the very end still be found. A limit of zero or less
  // means no limit.
  for (int64_t n = 0; pos <= text.size() && (limit <= 0 || n < limit); ++n) {
    if (!re.Match(text, pos, text.size(), RE2::UNANCHORED, g.data(), static_cast<int>(g.size()))) break;
    // RE2 returns pieces that point into text, so the match offset comes from pointer arithmetic.
    size_t start = static_cast<size_t>(g[0].data() - text.data());
    size_t end = start + g[0].size();
    fn(g, start, end);
    // Without this step, an empty match would be found again at the same position forever.
    // Stepping over a whole UTF-8 sequence keeps the next search on a character boundary. Example:
    // "x*" on "ab" matches empty at 0, 1 and 2, then stops at the end.
    if (end == start) {
      // Step over one character after an empty match.
      if (end >= text.size()) break;
      size_t size = 1;
      DecodeUtf8(text, end, size);
      end += size;
    }
    pos = end;
  }
}

// With no groups, each whole match is returned. With one group, its text is returned, or "" if the
// group took no part. With several groups, a tuple is returned. Example: "([a-z])([0-9])" on
// "a1b2" gives [("a","1"),("b","2")].
Value FindAll(const RE2& re, const std::string& text) {
  std::vector<Value> out;
  EachMatch(re, text, 0, [&](const std::vector<StringPiece>& g, size_t, size_t) {
    if (g.size() == 1) out.push_back(MakeString(std::string(g[0])));
    else if (g.size() == 2) out.push_back(g[1].data() == nullptr ? MakeString("") : MakeString(std::string(g[1])));
    else {
      std::vector<Value> groups;
      for (size_t k = 1; k < g.size(); ++k) groups.push_back(MakeString(std::string(g[k])));
      out.push_back(MakeTuple(std::move(groups)));
    }
  });
  return MakeList(std::move(out));
}

Value Split(const RE2& re, const std::string& text, int64_t maxsplit) {
  std::vector<Value> out;
  size_t last = 0;
  EachMatch(re, text, maxsplit, [&](const std::vector<StringPiece>&, size_t start, size_t end) {
    // Empty matches at the very start or end of the text do not split. Example: "x*" on "ab" skips
    // the match at 0, splits at 1 to give "a", skips the match at 2, and the tail adds "b", giving
    // ["a","b"].
    if (start == end && (start == 0 || start == text.size())) return;
    out.push_back(MakeString(text.substr(last, start - last)));
    last = end;
  });
  out.push_back(MakeString(text.substr(last)));
  return MakeList(std::move(out));
}

Value Sub(const RE2& re, const std::string& repl, const std::string& text, int64_t count) {
  std::string err;
  // The replacement is checked once, before any matching, so a bad group reference fails without
  // producing partial output.
  if (!re.CheckRewriteString(repl, &err)) Failf("invalid replacement {}: {}", Repr(Value::String(repl)), err);
  std::string out;
  size_t last = 0;
  EachMatch(re, text, count, [&](const std::vector<StringPiece>& g, size_t start, size_t end) {
    // Copies the unmatched text since the previous match, then appends the rewritten match.
    out.append(text, last, start - last);
    re.Rewrite(&out, repl, g.data(), static_cast<int>(g.size()));
    last = end;
  });
  out.append(text, last);
  return MakeString(std::move(out));
}

// An absent count or maxsplit becomes 0, which EachMatch treats as no limit, exactly as it treats
// an explicit 0 or a negative value.
int64_t CountArg(const Value& v, std::string_view param) {
  return v.IsBound() ? AsInt(v, param) : 0;
}

// The methods of a pattern; the module's functions take the pattern as their first argument.
Value CallOp(std::string_view op, const RE2& re, const Args& a) {
  if (op == "sub") {
    Value repl, text, count;
    Unpack(a, {{"repl", &repl}, {"text", &text}, {"count?", &count}});
    return Sub(re, RequireString(repl, "repl"), RequireString(text, "text"), CountArg(count, "count"));
  }
  if (op == "split") {
    Value text, maxsplit;
    Unpack(a, {{"text", &text}, {"maxsplit?", &maxsplit}});
    return Split(re, RequireString(text, "text"), CountArg(maxsplit, "maxsplit"));
  }
  Value text;
  Unpack(a, {{"text", &text}});
  const std::string& s = RequireString(text, "text");
  if (op == "findall") return FindAll(re, s);
  if (op == "search") return Find(re, s, RE2::UNANCHORED);
  if (op == "match") return Find(re, s, RE2::ANCHOR_START);
  return Find(re, s, RE2::ANCHOR_BOTH);
}

// Passing the op name as a template argument makes each method a separate plain function that fits
// BuiltinFn. recv is the bound Pattern.
template <const char* Op>
Value Method(Thread&, const Value& recv, const Args& a) {
  return CallOp(Op, recv.As<Pattern>()->Re(), a);
}

template <const char* Op>
Value Function(Thread&, const Value&, const Args& a) {
  // The module-level form compiles its first positional argument on every call, then passes the
  // remaining arguments on. This makes re.findall(p, s) behave like re.compile(p).findall(s).
  if (a.pos.empty()) Fail("missing argument for pattern");
  auto re = CompilePattern(a.pos[0]);
  return CallOp(Op, *re, Args{a.pos.subspan(1), a.kw});
}

// Named arrays are used because only objects with linkage can serve as the const char* template
// arguments.
constexpr char kFindAll[] = "findall", kFullMatch[] = "fullmatch", kMatch[] = "match", kSearch[] = "search",
               kSplit[] = "split", kSub[] = "sub";

Result<Value> Pattern::Attr(std::string_view name) const {
  // Returns the original argument value itself, as given to compile.
  if (name == "pattern") return source_;
  BuiltinFn fn = name == "findall"     ? Method<kFindAll>
                 : name == "fullmatch" ? Method<kFullMatch>
                 : name == "match"     ? Method<kMatch>
                 : name == "search"    ? Method<kSearch>
                 : name == "split"     ? Method<kSplit>
                 : name == "sub"       ? Method<kSub>
                                       : nullptr;
  // Unknown names produce an empty Value rather than raising a script error here.
  if (fn == nullptr) return Value();
  // The method is bound with this pattern as its receiver, and Method later reads the compiled
  // expression back from that receiver.
  return BoundMethod(std::string(name), fn, Value::Share(this));
}

Value Compile(Thread&, const Value&, const Args& a) {
  Value pattern;
  Unpack(a, {{"pattern", &pattern}});
  // The original argument is kept alongside the compiled expression for repr and .pattern.
  return Value::Adopt(new Pattern(CompilePattern(pattern), pattern));
}

Value Escape(Thread&, const Value&, const Args& a) {
  Value text;
  Unpack(a, {{"text", &text}});
  // QuoteMeta escapes every special character, so the result matches the text literally.
  return MakeString(RE2::QuoteMeta(RequireString(text, "text")));
}

}  // namespace

// The module-level functions recompile their pattern on each call, while compile() returns a
// Pattern whose methods reuse one compiled expression. Both routes end in CallOp.
Value ReModule() {
  StringDict m;
  m.Set("compile", MakeBuiltin("re.compile", Compile));
  m.Set("escape", MakeBuiltin("re.escape", Escape));
  m.Set("findall", MakeBuiltin("re.findall", Function<kFindAll>));
  m.Set("fullmatch", MakeBuiltin("re.fullmatch", Function<kFullMatch>));
  m.Set("match", MakeBuiltin("re.match", Function<kMatch>));
  m.Set("search", MakeBuiltin("re.search", Function<kSearch>));
  m.Set("split", MakeBuiltin("re.split", Function<kSplit>));
  m.Set("sub", MakeBuiltin("re.sub", Function<kSub>));
  return NewModule("re", m);
}

}  // namespace starlark::modules
