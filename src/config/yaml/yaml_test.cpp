/*
 * Tests parsing of tags, styles, positions, key order and hostile documents, the place suffix on
 * errors, and the scalar decoders for booleans, integers, durations and OIDs. Parse and At record
 * a failure instead of stopping the test, and return null or the mapping itself, so callers still
 * hold something valid.
 */
#include <string>

#include <gtest/gtest.h>

#include "config/yaml/place.h"
#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_error.h"
#include "config/yaml/yaml_parse.h"

namespace zendor::config {
namespace {

YamlNodePtr Parse(const std::string& text) {
  auto node = ParseYaml(text);
  // gtest builds the streamed message only when the check fails, so error() is read only from a
  // failed result.
  EXPECT_TRUE(node) << node.error().Message();
  return node ? *node : nullptr;
}

// The value of key in a mapping node.
const YamlNode& At(const YamlNode& mapping, const std::string& key) {
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2) {
    if (mapping.content[i]->value == key) return *mapping.content[i + 1];
  }
  ADD_FAILURE() << "no key " << key;
  // Returning the mapping keeps the reference valid; the caller's later checks then fail on the
  // mapping's own fields.
  return mapping;
}

TEST(YamlParseTest, TagsStylesAndPositions) {
  auto root = Parse(
      "int: 10\n"
      "quoted: \"10\"\n"
      "word: yes\n"
      "flag: True\n"
      "nothing: ~\n"
      "empty:\n"
      "hex: 0x1F\n"
      "float: 1.5e3\n"
      "date: 2001-12-14\n"
      "forced: !!str 10\n"
      "custom: !snmp {value: 1}\n"
      "plain_bang: ! 10\n"
      "block: |\n  a\n  b\n");
  ASSERT_TRUE(root);
  struct Expect {
    const char* key;
    const char* tag;
    bool tagged;
    YamlKind kind;
  };
  // "yes" stays text while "True" is bool, and "empty:" with no value is null. "! 10" is untagged
  // because "!" is the non-specific tag, and it is not resolved by content.
  const Expect expected[] = {
      {"int", "!!int", false, YamlKind::Scalar},
      {"quoted", "!!str", false, YamlKind::Scalar},
      {"word", "!!str", false, YamlKind::Scalar},
      {"flag", "!!bool", false, YamlKind::Scalar},
      {"nothing", "!!null", false, YamlKind::Scalar},
      {"empty", "!!null", false, YamlKind::Scalar},
      {"hex", "!!int", false, YamlKind::Scalar},
      {"float", "!!float", false, YamlKind::Scalar},
      {"date", "!!timestamp", false, YamlKind::Scalar},
      {"forced", "!!str", true, YamlKind::Scalar},
      {"custom", "!snmp", true, YamlKind::Mapping},
      {"plain_bang", "!!str", false, YamlKind::Scalar},
  };
  for (const auto& e : expected) {
    const YamlNode& node = At(*root, e.key);
    EXPECT_EQ(node.tag, e.tag) << e.key;
    EXPECT_EQ(node.tagged, e.tagged) << e.key;
    EXPECT_EQ(node.kind, e.kind) << e.key;
  }
  EXPECT_EQ(At(*root, "quoted").style, YamlStyle::DoubleQuoted);
  EXPECT_EQ(At(*root, "block").style, YamlStyle::Literal);
  // A literal block keeps its line breaks and one final newline.
  EXPECT_EQ(At(*root, "block").value, "a\nb\n");
  // A tagged node starts at its tag; lines and columns count from 1.
  const YamlNode& custom = At(*root, "custom");
  // "custom: " takes 8 columns, so the tag starts at column 9. The flow mapping's value 1 sits at
  // column 23.
  EXPECT_EQ(custom.line, 11);
  EXPECT_EQ(custom.column, 9);
  EXPECT_EQ(custom.content[1]->line, 11);
  EXPECT_EQ(custom.content[1]->column, 23);
  EXPECT_EQ(root->line, 1);
  EXPECT_EQ(root->column, 1);
}

TEST(YamlParseTest, MappingOrderDuplicatesAndFirstDocumentOnly) {
  // Repeated keys are kept in written order, so 3 pairs give 6 entries. The broken second document
  // is never read because parsing stops at the first document's end.
  auto root = Parse("b: 1\na: 2\nb: 3\n---\nc: [\n");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->content.size(), 6u);
  EXPECT_EQ(root->content[0]->value, "b");
  EXPECT_EQ(root->content[2]->value, "a");
  EXPECT_EQ(root->content[4]->value, "b");

  // Empty text is no error and yields a null root.
  auto empty = ParseYaml("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, nullptr);
}

TEST(YamlParseTest, AliasesShareTheAnchoredNode) {
  auto root = Parse("base: &b {period: 30s}\nuse: *b\n");
  ASSERT_TRUE(root);
  // Entries 1 and 3 are the values of "base" and "use", so the alias attached the anchored node
  // itself.
  EXPECT_EQ(root->content[1].get(), root->content[3].get());
}

TEST(YamlParseTest, RefusesHostileDocuments) {
  // List a holds ten scalars (11 nodes), and each later level lists ten aliases to the one before:
  // b is 111, c 1111, d 11111. The charges add up to 12330 after d. In e, the eighth alias brings
  // the total to 101218, past 100000 plus 10 times the 21 parsed nodes.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'h'; ++level) {
    std::string previous(1, static_cast<char>(level - 1));
    bomb += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 10; ++i) bomb += (i ? ", *" : "*") + previous;
    bomb += "]\n";
  }
  auto bombed = ParseYaml(bomb);
  ASSERT_FALSE(bombed);
  // A position of 0 from rfind at 0 means the message starts with this text; the place follows it.
  EXPECT_EQ(bombed.error().Message().rfind("yaml: document contains excessive aliasing at ", 0),
            0u)
      << bombed.error().Message();

  // A thousand '[' on one line; the 501st, at column 501, exceeds the limit.
  auto deep = ParseYaml(std::string(1000, '[') + std::string(1000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Message(), "yaml: exceeded max depth of 500 at 1:501");
}

TEST(PlaceTest, ErrorsAppendThePlaceAndKeepCauses) {
  // The place is appended as " at <line>:<column>".
  EXPECT_EQ(PlaceErrorf({3, 7}, "invalid interval node: {}", "5x").Message(),
            "invalid interval node: 5x at 3:7");
  const auto cause = kit::errors::New("bad duration");
  auto err = PlaceErrorf({1, 2}, "invalid interval: {}", cause);
  EXPECT_EQ(err.Message(), "invalid interval: bad duration at 1:2");
  // Formatting with a cause keeps that cause reachable through Is.
  EXPECT_TRUE(kit::errors::Is(err, cause));
  EXPECT_TRUE(HasPosition(err));
  EXPECT_EQ(WrittenAt("devices.yaml", {1, 2}), "devices.yaml:1:2");
}

TEST(YamlDecodeTest, ScalarGrammars) {
  auto root = Parse(
      "yes_word: yes\nOff_word: Off\ncore: FALSE\nquoted_true: \"true\"\none: 1\n"
      "int: -0x10\nbig: 4294967296\nneg: -1\nduration: 1m30s\nbare: 90\nzero: 0\n"
      "quoted_zero: \"0\"\n");
  ASSERT_TRUE(root);
  // DecodeBool accepts words such as "yes" and "Off" that resolved as !!str. It refuses the quoted
  // "true" and the int 1.
  EXPECT_EQ(DecodeBool(At(*root, "yes_word")).value(), true);
  EXPECT_EQ(DecodeBool(At(*root, "Off_word")).value(), false);
  EXPECT_EQ(DecodeBool(At(*root, "core")).value(), false);
  EXPECT_FALSE(DecodeBool(At(*root, "quoted_true")));
  EXPECT_FALSE(DecodeBool(At(*root, "one")));
  // -0x10 is -16.
  EXPECT_EQ(DecodeInt(At(*root, "int")).value(), -16);
  EXPECT_EQ(DecodeUint32(At(*root, "big")).error().Message(),
            "cannot decode !!int `4294967296` into unsigned 32-bit integer at 7:6");
  EXPECT_FALSE(DecodeUint32(At(*root, "neg")));
  EXPECT_EQ(DecodeDuration(At(*root, "duration")).value(), std::chrono::seconds(90));
  EXPECT_FALSE(DecodeDuration(At(*root, "bare")));
  // A bare number is refused, zero included; the text "0" is zero.
  EXPECT_EQ(DecodeDuration(At(*root, "zero")).error().Message(),
            "cannot decode !!int `0` into duration at 11:7");
  EXPECT_EQ(DecodeDuration(At(*root, "quoted_zero")).value(), std::chrono::nanoseconds(0));
}

TEST(YamlDecodeTest, OidsAreDottedNumbersAnAgentCanBeAskedFor) {
  std::string long_oid = "1";
  for (int i = 0; i < 128; ++i) long_oid += ".1";
  const struct {
    std::string text;
    std::string oid;  // empty: refused
  } cases[] = {
      {".1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.5.0"},
      {"1.3.6.1.2.1.2.2.1.", "1.3.6.1.2.1.2.2.1"},
      {"1.4294967295", "1.4294967295"},
      {"1.3.6.1.2.1.2.2.1.l4", ""},
      {"1.3.6.1.2.1.1.5.O", ""},
      {"1..3", ""},
      {"1.4294967296", ""},
      {"1.-3", ""},
      {"sysName", ""},
      {long_oid, ""},
  };
  for (const auto& c : cases) {
    // The OID is quoted so that it stays text; the error place 1:6 is the opening quote.
    auto root = Parse("oid: \"" + c.text + "\"\n");
    ASSERT_TRUE(root);
    auto oid = DecodeOid(At(*root, "oid"));
    if (c.oid.empty()) {
      ASSERT_FALSE(oid) << c.text;
      EXPECT_EQ(oid.error().Message(),
                "invalid OID `" + c.text + "`: expected numbers joined by dots at 1:6");
    } else {
      EXPECT_EQ(oid.value_or("refused"), c.oid);
    }
  }
}

}  // namespace
}  // namespace zendor::config
