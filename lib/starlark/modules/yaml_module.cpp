// encoding/yaml.star: YAML decoding and encoding through libyaml.
#include <yaml.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "lib/starlark/modules/module_list.h"
#include "lib/starlark/modules/support.h"
#include "lib/starlark/ops.h"
#include "lib/starlark/starlark.h"
#include "lib/starlark/unpack.h"

namespace starlark::modules {

namespace {

// Aliases can make a small document expand to a huge value; this bounds the expansion.
constexpr size_t kMaxNodes = 1000000;

// The value of a plain scalar under the YAML core schema; unbound when it is a string.
Value ResolvePlain(const std::string& s) {
  // Empty text is null. This also keeps the t[0] read below within bounds.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value::None();
  if (s == "true" || s == "True" || s == "TRUE") return Value::Bool(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value::Bool(false);
  std::string_view t = s;
  bool neg = false;
  if (t[0] == '-' || t[0] == '+') {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  // The prefix follows any sign, so "-0x1F" gives -31. A bare "0x" leaves t empty and the text
  // stays a string.
  if (t.starts_with("0x")) base = 16;
  else if (t.starts_with("0o")) base = 8;
  if (base != 10) t.remove_prefix(2);
  // Integers become big integers of any size. Leading zeros are allowed in decimal, so "007" gives
  // 7.
  if (!t.empty() && t.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : base == 8 ? "01234567" : "0123456789") == std::string_view::npos) {
    auto big = BigInt::Parse(t, base);
    if (big) return MakeBigInt(neg ? -*big : *big);
  }
  if (t == ".inf" || t == ".Inf" || t == ".INF") return Value::Float(neg ? -INFINITY : INFINITY);
  // Checked on s, not t, so a signed ".nan" stays a string.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value::Float(NAN);
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  size_t i = 0, digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  // Digits on either side of the point count, so ".5" and "1." are floats. "1e" fails the exponent
  // check and stays a string.
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  if (digits == 0) return Value();
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t start = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    if (i == start) return Value();
  }
  if (i != t.size()) return Value();
  // Passes s with its sign. The grammar above has already matched the whole text, so strtod reads
  // all of it.
  return Value::Float(std::strtod(s.c_str(), nullptr));
}

// Turns a libyaml document tree into values. count_ spans the whole conversion and rises on every
// visit, so a node reached through several aliases counts each time.
class Converter {
 public:
  explicit Converter(yaml_document_t* doc) : doc_(doc) {}

  Value Node(yaml_node_t* n, int depth) {
    if (++count_ > kMaxNodes) Fail("document expands to too many values");
    if (depth > kMaxNesting) Fail("nesting depth limit exceeded");
    switch (n->type) {
      case YAML_SCALAR_NODE: {
        std::string s(reinterpret_cast<const char*>(n->data.scalar.value), n->data.scalar.length);
        // Only plain scalars are resolved, so quoted "true" or "1" stays a string.
        if (n->data.scalar.style == YAML_PLAIN_SCALAR_STYLE) {
          Value v = ResolvePlain(s);
          if (v.IsBound()) return v;
        }
        return MakeString(std::move(s));
      }
      case YAML_SEQUENCE_NODE: {
        std::vector<Value> items;
        for (yaml_node_item_t* it = n->data.sequence.items.start; it < n->data.sequence.items.top; ++it) {
          items.push_back(Node(yaml_document_get_node(doc_, *it), depth + 1));
        }
        return MakeList(std::move(items));
      }
      case YAML_MAPPING_NODE: {
        Value d = MakeDict();
        for (yaml_node_pair_t* p = n->data.mapping.pairs.start; p < n->data.mapping.pairs.top; ++p) {
          Value k = Node(yaml_document_get_node(doc_, p->key), depth + 1);
          Value v = Node(yaml_document_get_node(doc_, p->value), depth + 1);
          // Lists and dicts are rejected as keys only after conversion.
          if (k.Is(Type::kList) || k.Is(Type::kDict)) Failf("unhashable mapping key of type {}", TypeName(k));
          d.As<DictObj>()->table.Insert(k, v);
        }
        return d;
      }
      // Empty nodes and any other node type become None.
      default: return Value::None();
    }
  }

 private:
  yaml_document_t* doc_;
  size_t count_ = 0;
};

Value YamlDecode(Thread&, const Value&, const Args& a) {
  Value x;
  Unpack(a, {{"x", &x}});
  const std::string& s = TextArg(x, "x");
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  // Frees the parser on every return and during unwinding, including after a failed load.
  std::unique_ptr<yaml_parser_t, decltype(&yaml_parser_delete)> pguard(&parser, yaml_parser_delete);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  yaml_document_t doc;
  // problem_mark is zero-based, hence the +1 on line and column.
  if (!yaml_parser_load(&parser, &doc)) {
    Failf("line {}, column {}: {}", parser.problem_mark.line + 1, parser.problem_mark.column + 1,
          parser.problem != nullptr ? parser.problem : "invalid YAML");
  }
  // Only set after a successful load; the document is not initialised before that.
  std::unique_ptr<yaml_document_t, decltype(&yaml_document_delete)> dguard(&doc, yaml_document_delete);
  yaml_node_t* root = yaml_document_get_root_node(&doc);
  // Input with no document, such as an empty string, decodes to None.
  if (root == nullptr) return Value::None();
  // Only the first document of the stream is converted.
  return Converter(&doc).Node(root, 0);
}

// Builds YAML by feeding libyaml events. Write appends the emitter's output to out_, and Run wraps
// one value in stream and document events. Width -1 disables line wrapping, and the unicode
// setting lets non-ASCII text pass unescaped.
class Emitter {
 public:
  Emitter() {
    yaml_emitter_initialize(&e_);
    yaml_emitter_set_output(&e_, &Emitter::Write, this);
    yaml_emitter_set_unicode(&e_, 1);
    yaml_emitter_set_width(&e_, -1);
  }
  ~Emitter() { yaml_emitter_delete(&e_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  std::string Run(const Value& v) {
    yaml_event_t ev;
    yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
    Emit(ev);
    // Implicit start and end, so no "---" or "..." markers are written.
    yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
    Emit(ev);
    Node(v, 0);
    yaml_document_end_event_initialize(&ev, 1);
    Emit(ev);
    yaml_stream_end_event_initialize(&ev);
    Emit(ev);
    return out_;
  }

 private:
  // libyaml treats a return of 1 as a successful write.
  static int Write(void* self, unsigned char* buf, size_t n) {
    static_cast<Emitter*>(self)->out_.append(reinterpret_cast<const char*>(buf), n);
    return 1;
  }
  void Emit(yaml_event_t& ev) {
    if (!yaml_emitter_emit(&e_, &ev)) Failf("cannot encode: {}", e_.problem != nullptr ? e_.problem : "emitter error");
  }
  // A plain style is allowed only when quoted is false; otherwise the scalar is double-quoted.
  void Scalar(const std::string& s, bool quoted) {
    yaml_event_t ev;
    yaml_scalar_event_initialize(&ev, nullptr, nullptr, reinterpret_cast<const yaml_char_t*>(s.data()),
                                 static_cast<int>(s.size()), !quoted, 1,
                                 quoted ? YAML_DOUBLE_QUOTED_SCALAR_STYLE : YAML_ANY_SCALAR_STYLE);
    Emit(ev);
  }
  void Node(const Value& v, int depth) {
    if (depth > kMaxNesting) Fail("nesting depth limit exceeded");
    yaml_event_t ev;
    switch (v.type()) {
      case Type::kNone: Scalar("null", false); return;
      case Type::kBool: Scalar(v.IsTrue() ? "true" : "false", false); return;
      case Type::kInt: Scalar(Str(v), false); return;
      case Type::kFloat: {
        double d = FloatOf(v);
        // Infinities and NaN use the core-schema spellings that ResolvePlain reads back as floats.
        Scalar(std::isnan(d) ? ".nan" : std::isinf(d) ? (d > 0 ? ".inf" : "-.inf") : FloatText(d), false);
        return;
      }
      case Type::kString: {
        // A text that would read back as another type is quoted.
        const std::string& s = StringOf(v);
        // "true", "12" or "" would resolve to another type, so they are double-quoted.
        Scalar(s, ResolvePlain(s).IsBound());
        return;
      }
      case Type::kDict: {
        yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        Emit(ev);
        for (const auto& e : v.As<DictObj>()->table.entries()) {
          // Skips entries whose key is unbound.
          if (!e.key.IsBound()) continue;
          Node(e.key, depth + 1);
          Node(e.value, depth + 1);
        }
        yaml_mapping_end_event_initialize(&ev);
        Emit(ev);
        return;
      }
      case Type::kList: case Type::kTuple: {
        yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
        Emit(ev);
        for (const Value& item : ToVector(v)) Node(item, depth + 1);
        yaml_sequence_end_event_initialize(&ev);
        Emit(ev);
        return;
      }
      // Types with no YAML form fail the call.
      default: Failf("cannot encode {} as YAML", TypeName(v));
    }
  }

  yaml_emitter_t e_;
  std::string out_;
};

Value YamlEncode(Thread&, const Value&, const Args& a) {
  Value x;
  Unpack(a, {{"x", &x}});
  return MakeString(Emitter().Run(x));
}

}  // namespace

Value YamlModule() {
  StringDict m;
  m.Set("decode", MakeBuiltin("yaml.decode", YamlDecode));
  m.Set("encode", MakeBuiltin("yaml.encode", YamlEncode));
  return NewModule("yaml", m);
}

}  // namespace starlark::modules
