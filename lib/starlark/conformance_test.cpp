// Runs the language's conformance files from the installed golang-starlark-dev package.
// Each file is split into chunks at "---" lines; a chunk's expected errors are written on
// the line where they occur as ### "regex" (or with back quotes).
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "lib/starlark/assert_builtins.h"
#include "lib/starlark/modules/modules.h"
#include "lib/starlark/objects.h"
#include "lib/starlark/ops.h"
#include "lib/starlark/parser.h"
#include "lib/starlark/starlark.h"

namespace starlark {
namespace {

// Holds the conformance files and starlarktest/assert.star, which the load callback runs. TEST_P
// asserts that this directory exists for every case, including those rooted at kModulesRoot.
const std::filesystem::path kRoot = "/usr/share/gocode/src/go.starlark.net";
// The standard modules' own case tables.
const std::filesystem::path kModulesRoot = STARLARK_MODULES_TESTDATA;

// Known divergences, keyed "file:line": a chunk starting on that line is not run, and
// failures reported on that line are ignored.
const std::map<std::string, std::string> kKnownDivergences = {
    // Our json module also offers the aliases dumps and loads.
    {"starlark/testdata/json.star:6", "dir(json) lists the aliases"},
    // These files predate the full set type: sets now have every method of the language.
    {"starlark/testdata/builtins.star:184", "dir(set) lists all set methods"},
};

// Reads the whole file into a string. TEST_P checks that the file exists before RunFile calls
// this.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Chunk {
  int first_line;   // line of the chunk's first line in the file
  std::string src;  // padded with blank lines so that line numbers match the file
  std::map<int, std::vector<std::string>> want;  // line -> expected error patterns
};

// Splits at lines that are exactly "---". The chunk after a separator on line n starts with n
// newlines, so its first real line is n + 1 in both the file and the chunk. For example,
// "a\n---\nb" gives "a", with its last newline dropped, and "\n\nb\n" with first_line 3.
std::vector<Chunk> SplitChunks(const std::string& text) {
  std::vector<Chunk> chunks;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  Chunk cur{1, "", {}};
  // Captures one quoted pattern together with its quotes. FindAndConsume finds every such pattern
  // on the line, and substr drops the quote characters.
  RE2 expect(R"re(###\s*("[^"]*"|`[^`]*`))re");
  while (std::getline(in, line)) {
    ++n;
    if (line == "---") {
      // The line break before "---" belongs to the separator.
      if (!cur.src.empty()) cur.src.pop_back();
      chunks.push_back(std::move(cur));
      cur = Chunk{n + 1, std::string(static_cast<size_t>(n), '\n'), {}};
      continue;
    }
    cur.src += line + "\n";
    re2::StringPiece input(line);
    std::string quoted;
    while (RE2::FindAndConsume(&input, expect, &quoted)) {
      cur.want[n].push_back(quoted.substr(1, quoted.size() - 2));
    }
  }
  chunks.push_back(std::move(cur));
  return chunks;
}

// Options are found by plain substring search anywhere in the chunk. globalreassign also enables
// top-level control, and recursion also enables while loops.
FileOptions OptionsOf(const std::string& src) {
  FileOptions o;
  o.set = src.find("option:set") != std::string::npos;
  bool global = src.find("option:globalreassign") != std::string::npos;
  o.global_reassign = o.top_level_control = global;
  bool recursion = src.find("option:recursion") != std::string::npos;
  o.recursion = o.while_loops = recursion;
  o.load_binds_globally = src.find("option:loadbindsglobally") != std::string::npos;
  return o;
}

// Line of "file:line:col: message" or of "file:line:col" locations.
int LineOf(const std::string& located) {
  // Reads the number after the first colon: "f.star:12:3: msg" gives 12, text without a colon
  // gives 0, and atoi stops at the next colon.
  size_t a = located.find(':');
  if (a == std::string::npos) return 0;
  return std::atoi(located.c_str() + a + 1);
}

// An application-defined type with settable fields, as the conformance files expect.
class HasFields : public Custom {
 public:
  std::string TypeName() const override { return "hasfields"; }
  Result<Value> Attr(std::string_view name) const override { return fields_.Get(name); }
  // Fails on a frozen object, and for any name beginning with "no", which yields the error text
  // the conformance files expect. Every other name is stored.
  Result<void> SetField(std::string_view name, const Value& v) override {
    if (IsFrozen()) return tl::unexpected(Error("cannot set field on a frozen hasfields"));
    if (name.starts_with("no")) {
      std::string msg = fmt::format("hasfields has no .{} field or method", name);
      return tl::unexpected(Error(msg + " (did you mean .forty_five?)"));
    }
    fields_.Set(name, v);
    return {};
  }
  std::vector<std::string> AttrNames() const override { return fields_.Keys(); }
  // list + hasfields is 42, which list.star checks through +=.
  Result<Value> Binary(std::string_view op, const Value&, bool) const override {
    return op == "+" ? Value::Int(42) : Value();
  }

 protected:
  // Freezing the object also freezes every stored field value.
  void FreezeChildren() override {
    for (const auto& [k, v] : fields_.Items()) Freeze(v);
  }

 private:
  StringDict fields_;
};

// The infinite sequence of Fibonacci numbers.
class Fibonacci : public Custom {
 public:
  std::string TypeName() const override { return "fibonacci"; }
  // Next always returns true, so iteration never ends on its own. It yields 0, 1, 1, 2, 3, 5 and
  // so on, and consumers must stop it.
  std::unique_ptr<Iterator> Iterate() const override {
    struct It : Iterator {
      int64_t a = 0, b = 1;
      bool Next(Value& out) override {
        out = Value::Int(a);
        int64_t next = a + b;
        a = b;
        b = next;
        return true;
      }
    };
    return std::make_unique<It>();
  }
};

// gensym(name=...) makes a symbol whose calls make structs branded with it.
class Symbol : public Custom {
 public:
  explicit Symbol(std::string name) : name_(std::move(name)) {}
  std::string TypeName() const override { return "symbol"; }
  std::string Repr() const override { return name_; }
  bool Callable() const override { return true; }
  // Positional arguments are rejected. Keyword arguments become the struct's fields, and the
  // symbol itself is passed to NewStruct as its brand.
  Result<Value> Call(Thread&, std::span<const Value> args, std::span<const Kwarg> kwargs) override {
    if (!args.empty()) return tl::unexpected(Error("unexpected positional arguments"));
    StringDict fields;
    for (const Kwarg& kw : kwargs) fields.Set(StringOf(kw.first), kw.second);
    return NewStruct(fields, Value::Share(this));
  }

 private:
  std::string name_;
};

class Harness {
 public:
  explicit Harness(std::string rel) : rel_(std::move(rel)) {}

  // Failures on a line listed in kKnownDivergences are dropped; all others are kept as "file:line:
  // message".
  void Report(int line, const std::string& msg) {
    if (kKnownDivergences.count(rel_ + ":" + std::to_string(line))) return;
    failures_.push_back(fmt::format("{}:{}: {}", rel_, line, msg));
  }

  // Checks errors (line, message) against the chunk's expectations.
  void Check(const Chunk& chunk, const std::vector<std::pair<int, std::string>>& errors) {
    std::map<int, std::vector<std::string>> want = chunk.want;
    for (const auto& [line, msg] : errors) {
      auto it = want.find(line);
      bool matched = false;
      if (it != want.end()) {
        for (size_t i = 0; i < it->second.size(); ++i) {
          if (RE2::PartialMatch(msg, RE2(it->second[i]))) {
            it->second.erase(it->second.begin() + static_cast<ptrdiff_t>(i));
            matched = true;
            break;
          }
        }
      }
      if (!matched) Report(line, "unexpected error: " + msg);
    }
    for (const auto& [line, pats] : want) {
      for (const auto& p : pats) Report(line, "expected error matching " + p + " did not occur");
    }
  }

  std::vector<std::string> failures_;
  std::string rel_;
};

// Each line of a multi-line message becomes one error, located by LineOf.
std::vector<std::pair<int, std::string>> SplitErrorLines(const std::string& msg) {
  std::vector<std::pair<int, std::string>> out;
  std::istringstream in(msg);
  std::string line;
  while (std::getline(in, line)) out.emplace_back(LineOf(line), line);
  return out;
}

// Runs each chunk in one of three modes: parse only, resolve with M and U as the only predeclared
// names, or execute. Chunks whose first line is keyed in kKnownDivergences are skipped.
std::vector<std::string> RunFile(const std::filesystem::path& root, const std::string& rel, const std::string& mode) {
  Harness h(rel);
  std::string text = ReadFile(root / rel);
  for (const Chunk& chunk : SplitChunks(text)) {
    std::string key = rel + ":" + std::to_string(chunk.first_line);
    if (kKnownDivergences.count(key)) continue;
    std::string filename = (root / rel).string();
    FileOptions opts = OptionsOf(chunk.src);
    if (mode == "parse") {
      auto f = Parse(filename, chunk.src);
      std::vector<std::pair<int, std::string>> errs;
      if (!f) errs = SplitErrorLines(f.error().Message());
      h.Check(chunk, errs);
      continue;
    }
    if (mode == "resolve") {
      auto p = Compile(filename, chunk.src, [](std::string_view n) { return n == "M" || n == "U"; }, opts);
      std::vector<std::pair<int, std::string>> errs;
      if (!p) errs = SplitErrorLines(p.error().Message());
      h.Check(chunk, errs);
      continue;
    }
    Thread th(rel);
    th.SetPrint([](Thread&, std::string_view) {});
    auto reporter = [&h](Thread& t, const std::string& msg) {
      int line = 0;
      if (!t.CallStack().empty()) line = t.CallStack().front()->pos.line;
      h.Report(line, msg);
    };
    StringDict assert_module;
    // json.star is redirected to encoding/json.star, and other names except assert.star go to
    // modules::Load. assert.star runs at most once per chunk, on its own thread with builtins
    // wired to the reporter, because assert_module is declared inside the loop.
    th.SetLoad([&](Thread& t, std::string_view module) -> Result<StringDict> {
      if (module == "json.star") return modules::Load("encoding/json.star");
      if (module != "assert.star") return modules::Load(module);
      if (assert_module.size() == 0) {
        Thread lt("assert");
        auto r = ExecFile(lt, (kRoot / "starlarktest/assert.star").string(),
                          ReadFile(kRoot / "starlarktest/assert.star"), AssertBuiltins(reporter));
        if (!r) return tl::unexpected(r.error());
        assert_module = *r;
      }
      (void)t;
      return assert_module;
    });
    // The predeclared values are rebuilt for every chunk, so objects such as fibonacci are never
    // shared between chunks.
    StringDict predeclared;
    predeclared.Set("hasfields", NewBuiltin("hasfields", [](Thread&, std::span<const Value>, std::span<const Kwarg>) -> Result<Value> {
      return Value::Adopt(new HasFields());
    }));
    predeclared.Set("struct", NewBuiltin("struct", [](Thread&, std::span<const Value> args, std::span<const Kwarg> kwargs) -> Result<Value> {
      if (!args.empty()) return tl::unexpected(Error("unexpected positional arguments"));
      StringDict fields;
      for (const Kwarg& kw : kwargs) fields.Set(StringOf(kw.first), kw.second);
      return NewStruct(fields);
    }));
    predeclared.Set("fibonacci", Value::Adopt(new Fibonacci()));
    predeclared.Set("gensym", NewBuiltin("gensym", [](Thread&, std::span<const Value>, std::span<const Kwarg> kwargs) -> Result<Value> {
      // Requires exactly one keyword argument, name, with a string value.
      if (kwargs.size() != 1 || StringOf(kwargs[0].first) != "name" || !kwargs[0].second.Is(Type::kString)) {
        return tl::unexpected(Error("want name=string"));
      }
      return Value::Adopt(new Symbol(StringOf(kwargs[0].second)));
    }));
    auto r = ExecFile(th, filename, chunk.src, predeclared, opts);
    std::vector<std::pair<int, std::string>> errs;
    if (!r) {
      const auto& bt = r.error().Backtrace();
      int line = 0;
      // The error's line comes from the last backtrace frame located in this file. Stripping the
      // filename first lets LineOf read the number, so ":12:3" gives 12. Without a backtrace, each
      // line of the message is checked on its own.
      for (const Frame& f : bt) {
        if (f.location.rfind(filename, 0) == 0) line = LineOf(f.location.substr(filename.size()));
      }
      if (bt.empty()) {
        errs = SplitErrorLines(r.error().Message());
      } else {
        errs.emplace_back(line, r.error().Message());
      }
    }
    h.Check(chunk, errs);
  }
  return h.failures_;
}

struct Case {
  std::string rel;
  std::string mode;
  // Defaults to the conformance root; the module cases pass kModulesRoot instead.
  std::filesystem::path root = kRoot;

  // Names the case in test listings instead of its bytes.
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.rel; }
};

class Conformance : public ::testing::TestWithParam<Case> {};

TEST_P(Conformance, File) {
  ASSERT_TRUE(std::filesystem::is_directory(kRoot))
      << kRoot << " is missing: install golang-starlark-dev";
  ASSERT_TRUE(std::filesystem::exists(GetParam().root / GetParam().rel)) << GetParam().rel << " is missing";
  for (const std::string& f : RunFile(GetParam().root, GetParam().rel, GetParam().mode)) ADD_FAILURE() << f;
}

// Two cases end in json.star, one under starlark/testdata and one module case, and their different
// paths keep their test names apart.
std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"syntax/testdata/errors.star", "parse"},
      {"syntax/testdata/scan.star", "parse"},
      {"resolve/testdata/resolve.star", "resolve"},
      {"starlarkstruct/testdata/struct.star", "exec"},
  };
  for (const char* name : {"assign", "benchmark", "bool", "builtins", "control", "dict", "float", "function",
                           "int", "json", "list", "misc", "module", "paths", "recursion", "set", "string",
                           "tuple"}) {
    cases.push_back({std::string("starlark/testdata/") + name + ".star", "exec"});
  }
  for (const char* name : {"base64", "csv", "hash", "json", "math", "re", "time", "unavailable", "yaml", "zipfile"}) {
    cases.push_back({std::string(name) + ".star", "exec", kModulesRoot});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, Conformance, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Every non-alphanumeric character becomes '_', so
                           // "syntax/testdata/errors.star" is named syntax_testdata_errors_star.
                           std::string name = info.param.rel;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace starlark
