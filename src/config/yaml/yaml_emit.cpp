/*
 * Writes a YamlNode tree back out as YAML text through libyaml's event emitter. Run sends the
 * stream and document events around a recursive walk. In that walk Node opens and closes each
 * sequence or mapping, and Scalar picks each leaf's style and whether a tag must be written for
 * the text to read back with the node's tag. Output gathers in a string through the Write
 * callback, and a refused event ends the run with libyaml's problem text.
 */
#include "config/yaml/yaml_emit.h"

#include <yaml.h>

#include <cctype>
#include <memory>

namespace zendor::config {

namespace errors = kit::errors;

namespace {

bool IsYaml11Word(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "y" || lower == "n" || lower == "yes" || lower == "no" || lower == "on" ||
         lower == "off" || lower == "=" || lower == "<<";
}

// Whether a plain text would read back as something other than a string,
// by this program or by a YAML 1.1 reader.
bool NeedsQuotes(std::string_view text) {
  if (ResolvePlainTag(text) != "!!str" || IsYaml11Word(text)) return true;
  // text is never empty here, as Scalar checks before calling. One sign or dot is skipped, so text
  // that starts like a number is quoted, e.g. 1.3.6 or -5x.
  size_t i = (text[0] == '+' || text[0] == '-' || text[0] == '.') ? 1 : 0;
  return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
}

std::string LongTag(std::string_view tag) {
  // Expands the "!!" shorthand, e.g. "!!str" to "tag:yaml.org,2002:str"; other tags pass as
  // written.
  if (tag.substr(0, 2) == "!!") return "tag:yaml.org,2002:" + std::string(tag.substr(2));
  return std::string(tag);
}

yaml_scalar_style_t ScalarStyle(YamlStyle style) {
  switch (style) {
    case YamlStyle::SingleQuoted: return YAML_SINGLE_QUOTED_SCALAR_STYLE;
    case YamlStyle::DoubleQuoted: return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    case YamlStyle::Literal: return YAML_LITERAL_SCALAR_STYLE;
    case YamlStyle::Folded: return YAML_FOLDED_SCALAR_STYLE;
    case YamlStyle::Plain: return YAML_ANY_SCALAR_STYLE;
  }
  return YAML_ANY_SCALAR_STYLE;
}

yaml_char_t* Chars(const std::string& text) {
  return reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.c_str()));
}

class Emitter {
 public:
  Emitter() {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, &Emitter::Write, &out_);
    yaml_emitter_set_unicode(&emitter_, 1);
    // Unicode is written unescaped, and a negative width keeps long lines from being folded.
    yaml_emitter_set_width(&emitter_, -1);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  errors::Result<std::string> Run(const YamlNode& root) {
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    if (!Emit(event)) return tl::unexpected(Failure());
    // The last 1 makes the document start implicit, so no "---" is written; the end below likewise
    // writes no "...".
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    if (!Emit(event) || !Node(root)) return tl::unexpected(Failure());
    yaml_document_end_event_initialize(&event, 1);
    if (!Emit(event)) return tl::unexpected(Failure());
    yaml_stream_end_event_initialize(&event);
    if (!Emit(event)) return tl::unexpected(Failure());
    return out_;
  }

 private:
  static int Write(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<char*>(buffer), size);
    return 1;
  }

  bool Emit(yaml_event_t& event) { return yaml_emitter_emit(&emitter_, &event) != 0; }

  errors::Error Failure() const {
    return errors::Errorf("yaml: {}",
                          emitter_.problem != nullptr ? emitter_.problem : "cannot write");
  }

  bool Node(const YamlNode& node) {
    if (node.kind == YamlKind::Scalar) return Scalar(node);
    bool sequence = node.kind == YamlKind::Sequence;
    // A sequence tagged !!seq or a mapping tagged !!map needs no tag in the output; any other tag
    // is written in long form.
    bool implicit = node.tag == (sequence ? "!!seq" : "!!map");
    std::string tag = LongTag(node.tag);
    yaml_char_t* tag_chars = implicit ? nullptr : Chars(tag);
    yaml_event_t event;
    if (sequence) {
      yaml_sequence_start_event_initialize(&event, nullptr, tag_chars, implicit,
                                           YAML_BLOCK_SEQUENCE_STYLE);
    } else {
      yaml_mapping_start_event_initialize(&event, nullptr, tag_chars, implicit,
                                          YAML_BLOCK_MAPPING_STYLE);
    }
    if (!Emit(event)) return false;
    for (const auto& item : node.content) {
      if (!Node(*item)) return false;
    }
    if (sequence) {
      yaml_sequence_end_event_initialize(&event);
    } else {
      yaml_mapping_end_event_initialize(&event);
    }
    return Emit(event);
  }

  bool Scalar(const YamlNode& node) {
    yaml_event_t event;
    std::string tag = LongTag(node.tag);
    yaml_char_t* tag_chars = nullptr;
    int plain_implicit = 1;
    int quoted_implicit = 0;
    yaml_scalar_style_t style = ScalarStyle(node.style);
    if (node.tag == "!!str") {
      quoted_implicit = 1;
      // Only a plain request is turned into double quotes; an explicit style from the node is
      // kept.
      if (style == YAML_ANY_SCALAR_STYLE && !node.value.empty() && NeedsQuotes(node.value)) {
        style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
      }
      // Plain without a tag only for non-empty text, so an empty string is not left as an empty
      // plain scalar, which reads as null.
      plain_implicit = style == YAML_ANY_SCALAR_STYLE && !node.value.empty();
    } else if (node.tagged || ResolvePlainTag(node.value) != node.tag) {
      tag_chars = Chars(tag);
      plain_implicit = 0;
    } else {
      // Otherwise the text resolves back to its own tag, so it goes out plain with no tag.
      style = YAML_PLAIN_SCALAR_STYLE;
    }
    yaml_scalar_event_initialize(&event, nullptr, tag_chars, Chars(node.value),
                                 static_cast<int>(node.value.size()), plain_implicit,
                                 quoted_implicit, style);
    return Emit(event);
  }

  yaml_emitter_t emitter_;
  std::string out_;
};

}  // namespace

errors::Result<std::string> EmitYaml(const YamlNode& root) {
  Emitter emitter;
  return emitter.Run(root);
}

}  // namespace zendor::config
