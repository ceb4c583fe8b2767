#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/env_value.h"
#include "config/yaml_parse.h"
#include "lib/kit/env/env.h"

namespace zendor::config {
namespace {

class EnvValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kit::env::Set("ZCFG_HOME", "/root"));
    ASSERT_FALSE(kit::env::Set("ZCFG_X", "1"));
    ASSERT_FALSE(kit::env::Set("ZCFG_EMPTY", ""));
    ASSERT_FALSE(kit::env::Set("ZCFG_A:B", "colon"));
    ASSERT_FALSE(kit::env::Unset("ZCFG_NOPE"));
  }
};

TEST_F(EnvValueTest, ExpandsTheFirstReference) {
  struct Case {
    const char* text;
    const char* value;  // null when an error is expected
    const char* error;
  };
  const Case cases[] = {
      {"${env:ZCFG_HOME}/bundle.zip", "/root/bundle.zip", nullptr},
      {"a${env:ZCFG_X}b${env:ZCFG_Y}c", "a1b${env:ZCFG_Y}c", nullptr},
      {"[${env:ZCFG_EMPTY}]", "[]", nullptr},
      {"${env:ZCFG_A:B}", "colon", nullptr},
      {"$HOME", "$HOME", nullptr},
      {"${env:}", "${env:}", nullptr},
      {"${HOME}", "${HOME}", nullptr},
      {"plain text", "plain text", nullptr},
      // Lines around a reference survive.
      {"first\nuser ${env:ZCFG_X} here\nlast", "first\nuser 1 here\nlast", nullptr},
      {"${file:/tmp/x}", nullptr, "invalid env-value source: file"},
      {"${env:ZCFG_NOPE}", nullptr, "env var not found: ZCFG_NOPE"},
  };
  for (const auto& c : cases) {
    auto value = ExpandEnvReference(c.text);
    if (c.value != nullptr) {
      ASSERT_TRUE(value) << c.text << ": " << value.error().Message();
      EXPECT_EQ(*value, c.value) << c.text;
    } else {
      ASSERT_FALSE(value) << c.text;
      EXPECT_EQ(value.error().Message(), c.error) << c.text;
    }
  }
}

TEST_F(EnvValueTest, DecodesScalarsOnly) {
  auto root = ParseYaml(
      "port: 161\n"
      "community: ${env:ZCFG_X}-ro\n"
      "block: |\n  line ${env:ZCFG_X}\n  next\n"
      "map: {a: 1}\n"
      "list: [a]\n");
  ASSERT_TRUE(root);
  const auto& content = (*root)->content;
  EXPECT_EQ(DecodeEnvValue(*content[1]).value().Value(), "161");

  auto secret = DecodeSecret(*content[3]);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->Value(), "1-ro");
  EXPECT_EQ(fmt::format("{} {:>20} {:?}", *secret, *secret, *secret),
            "******** ******** ********");

  EXPECT_EQ(DecodeEnvValue(*content[5]).value().Value(), "line 1\nnext\n");
  EXPECT_EQ(DecodeEnvValue(*content[7]).error().Message(), "invalid env-value: 4");
  EXPECT_EQ(DecodeSecret(*content[9]).error().Message(), "invalid env-value: 2");
}

TEST_F(EnvValueTest, JsonIsTakenUnchanged) {
  EXPECT_EQ(EnvValueFromJson(nlohmann::json("${env:ZCFG_X}")).value().Value(), "${env:ZCFG_X}");
  EXPECT_EQ(SecretFromJson(nlohmann::json("public")).value().Value(), "public");
  EXPECT_FALSE(SecretFromJson(nlohmann::json(161)));
}

}  // namespace
}  // namespace zendor::config
