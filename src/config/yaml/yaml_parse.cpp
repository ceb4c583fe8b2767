/*
 * Builds a YamlNode tree from libyaml's event stream for the first document of the text. Parser
 * keeps a stack of open sequences and mappings; each finished scalar or closed container is
 * attached to the top of the stack, or becomes the root when the stack is empty. Anchors map names
 * to nodes, so an alias attaches the very same node. Every node's expanded size (itself plus all
 * nodes under it, with aliases counted at full size) is kept, and each alias is charged that size
 * against a limit. A depth limit bounds nesting.
 */
#include "config/yaml/yaml_parse.h"

#include <yaml.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/yaml/yaml_error.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// Configuration nests a handful of levels; the limit keeps recursive
// decoders safe from hostile input.
constexpr size_t kMaxDepth = 500;
// Aliases may add this many nodes beyond ten times the parsed ones before a
// document counts as an alias bomb.
constexpr uint64_t kMaxAliasExpansion = 100000;

// libyaml counts lines and columns from 0.
Place PlaceOfMark(const yaml_mark_t& mark) {
  return {static_cast<int>(mark.line) + 1, static_cast<int>(mark.column) + 1};
}

class Parser {
 public:
  explicit Parser(std::string_view content) : content_(content) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(content.data()),
                                 content.size());
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  errors::Result<YamlNodePtr> Run() {
    while (true) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) return tl::unexpected(SyntaxError());
      // Frees the event's data at the end of each iteration, whichever branch returns.
      std::unique_ptr<yaml_event_t, decltype(&yaml_event_delete)> owned(&event, yaml_event_delete);
      switch (event.type) {
        // Either end event returns, so later documents are never parsed, even malformed ones. For
        // text with no document, root_ stays null.
        case YAML_STREAM_END_EVENT:
        case YAML_DOCUMENT_END_EVENT:
          return root_;
        case YAML_SCALAR_EVENT:
          Scalar(event);
          break;
        case YAML_SEQUENCE_START_EVENT:
          if (auto err = Open(event, YamlKind::Sequence, event.data.sequence_start.anchor,
                              event.data.sequence_start.tag)) {
            return tl::unexpected(err);
          }
          break;
        case YAML_MAPPING_START_EVENT:
          if (auto err = Open(event, YamlKind::Mapping, event.data.mapping_start.anchor,
                              event.data.mapping_start.tag)) {
            return tl::unexpected(err);
          }
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          Close();
          break;
        case YAML_ALIAS_EVENT:
          if (auto err = Alias(event)) return tl::unexpected(err);
          break;
        // Stream and document start events carry nothing the tree needs.
        default:
          break;
      }
    }
  }

 private:
  struct OpenNode {
    std::shared_ptr<YamlNode> node;
    // Starts at 1 to count the node itself; children add their sizes in Attach.
    uint64_t expanded = 1;
  };

  errors::Error SyntaxError() const {
    const auto& mark = parser_.problem_mark;
    // libyaml's problem text may be null.
    std::string problem = parser_.problem != nullptr ? parser_.problem : "invalid document";
    // The parser does not say which character it could not take; a tab is
    // the usual one, and YAML indents with spaces only.
    if (problem.ends_with("cannot start any token") && mark.index < content_.size() &&
        content_[mark.index] == '\t') {
      problem = "found a tab, which cannot start any token: indent with spaces";
    }
    // When a context is given, the message becomes "<context>: <problem>".
    if (parser_.context != nullptr) problem = std::string(parser_.context) + ": " + problem;
    return PlaceErrorf(PlaceOfMark(mark), "yaml: {}", problem);
  }

  static std::string Text(const yaml_char_t* text) {
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }

  std::shared_ptr<YamlNode> NewNode(const yaml_event_t& event, YamlKind kind,
                                    const yaml_char_t* tag) {
    ++parsed_;
    auto node = std::make_shared<YamlNode>();
    node->kind = kind;
    const Place place = PlaceOfMark(event.start_mark);
    node->line = place.Line;
    node->column = place.Column;
    std::string written = ShortTag(Text(tag));
    // Both an empty tag and the non-specific "!" count as untagged.
    node->tagged = !written.empty() && written != "!";
    if (node->tagged) {
      node->tag = written;
    } else if (kind == YamlKind::Mapping) {
      node->tag = "!!map";
    } else if (kind == YamlKind::Sequence) {
      node->tag = "!!seq";
    }
    return node;
  }

  void Scalar(const yaml_event_t& event) {
    const auto& data = event.data.scalar;
    auto node = NewNode(event, YamlKind::Scalar, data.tag);
    node->value.assign(reinterpret_cast<const char*>(data.value), data.length);
    switch (data.style) {
      case YAML_SINGLE_QUOTED_SCALAR_STYLE: node->style = YamlStyle::SingleQuoted; break;
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE: node->style = YamlStyle::DoubleQuoted; break;
      case YAML_LITERAL_SCALAR_STYLE: node->style = YamlStyle::Literal; break;
      case YAML_FOLDED_SCALAR_STYLE: node->style = YamlStyle::Folded; break;
      default: node->style = YamlStyle::Plain; break;
    }
    if (!node->tagged) {
      // Only untagged plain scalars resolve by content. Quoted, block and "!"-tagged scalars are
      // text, so "\"10\"" and "! 10" both become !!str.
      bool plain = node->style == YamlStyle::Plain && Text(data.tag) != "!";
      node->tag = plain ? std::string(ResolvePlainTag(node->value)) : "!!str";
    }
    Anchor(data.anchor, node);
    // An alias to a scalar is charged one node.
    expanded_[node.get()] = 1;
    Attach(node, 1);
  }

  errors::Error Open(const yaml_event_t& event, YamlKind kind, const yaml_char_t* anchor,
                     const yaml_char_t* tag) {
    // With 500 containers open, the next start event fails and is reported at its own place; for a
    // line of '[' that is column 501.
    if (stack_.size() >= kMaxDepth) {
      return PlaceErrorf(PlaceOfMark(event.start_mark), "yaml: exceeded max depth of {}",
                         kMaxDepth);
    }
    auto node = NewNode(event, kind, tag);
    // The anchor is registered before the children are read. An alias inside the anchored node's
    // own value therefore finds it in Alias and is refused there as self-containing, rather than
    // as unknown.
    Anchor(anchor, node);
    stack_.push_back(OpenNode{node});
    return {};
  }

  void Close() {
    OpenNode done = stack_.back();
    stack_.pop_back();
    // Recorded before attaching, so aliases that follow are charged this node's full size.
    expanded_[done.node.get()] = done.expanded;
    Attach(done.node, done.expanded);
  }

  errors::Error Alias(const yaml_event_t& event) {
    std::string name = Text(event.data.alias.anchor);
    const Place place = PlaceOfMark(event.start_mark);
    auto found = anchors_.find(name);
    if (found == anchors_.end()) {
      return PlaceErrorf(place, "yaml: unknown anchor '{}' referenced", name);
    }
    // A node that is still open has no final size, and attaching it would make it contain itself.
    for (const auto& open : stack_) {
      if (open.node == found->second) {
        return PlaceErrorf(place, "yaml: anchor '{}' value contains itself", name);
      }
    }
    uint64_t size = expanded_[found->second.get()];
    alias_expansion_ += size;
    // The allowance grows with the parsed nodes. A list of ten scalars is 11 nodes, and a list of
    // ten aliases to it is 111, so each level of such nesting multiplies the charge by about ten.
    if (alias_expansion_ > kMaxAliasExpansion + 10 * parsed_) {
      return PlaceErrorf(place, "yaml: document contains excessive aliasing");
    }
    // The parent's size grows by the same amount, so containers of aliases pass their full
    // expanded size upward.
    Attach(found->second, size);
    return {};
  }

  void Anchor(const yaml_char_t* anchor, const std::shared_ptr<YamlNode>& node) {
    // A later anchor with the same name replaces the earlier one for the aliases that follow it.
    if (anchor != nullptr) anchors_[Text(anchor)] = node;
  }

  void Attach(const std::shared_ptr<const YamlNode>& node, uint64_t size) {
    if (stack_.empty()) {
      root_ = node;
      return;
    }
    stack_.back().node->content.push_back(node);
    // Keeps the open parent's size as the sum of itself and its attached children.
    stack_.back().expanded += size;
  }

  std::string_view content_;
  yaml_parser_t parser_;
  std::vector<OpenNode> stack_;
  std::map<std::string, std::shared_ptr<YamlNode>> anchors_;
  // Keyed by address; the nodes stay alive through the stack, root_ or anchors_ while parsing
  // runs.
  std::map<const YamlNode*, uint64_t> expanded_;
  uint64_t parsed_ = 0;
  uint64_t alias_expansion_ = 0;
  YamlNodePtr root_;
};

}  // namespace

errors::Result<YamlNodePtr> ParseYaml(std::string_view content) {
  Parser parser(content);
  return parser.Run();
}

}  // namespace zendor::config
