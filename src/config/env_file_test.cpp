#include <gtest/gtest.h>

#include <algorithm>

#include "config/env_file.h"
#include "config/env_value.h"
#include "config/secret_variables.h"
#include "config/testing/temp_dir.h"
#include "config/yaml/yaml_parse.h"
#include "lib/kit/env/env.h"

namespace zendor::config {
namespace {

TEST(EnvFileTest, SetEnvVars) {
  TempDir dir;
  dir.Write({{"set.yml", "ENVF_A: 1\nENVF_B: true\nENVF_C:\n"},
             {"list.yml", "- ENVF_D\n"},
             {"nested.yml", "ENVF_E: x\nENVF_F: [1]\n"}});
  ASSERT_FALSE(SetEnvVars(dir.path() / "set.yml"));
  EXPECT_EQ(kit::env::Get("ENVF_A"), "1");
  EXPECT_EQ(kit::env::Get("ENVF_B"), "true");
  EXPECT_EQ(kit::env::Get("ENVF_C"), "");

  EXPECT_TRUE(SetEnvVars("/nonexistent/env.yml"));
}

// A file that is no mapping, the shell's NAME=value form above all, is named
// with what it should be; nothing of a refused file is set.
TEST(EnvFileTest, RefusedFilesAreNamedWithTheFormTheyNeed) {
  TempDir dir;
  dir.Write({{"shell.env", "ENVF_G=1\nENVF_H=2\n"},
             {"list.yml", "- ENVF_D\n"},
             {"nested.yml", "ENVF_E: x\nENVF_F: [1]\n"}});
  const struct {
    std::string file, error;
  } cases[] = {
      {"shell.env",
       "shell.env: expected a mapping of variable names to values, one `NAME: value` a line, "
       "found a text (NAME=value lines are not read) at 1:1"},
      {"list.yml",
       "list.yml: expected a mapping of variable names to values, one `NAME: value` a line, "
       "found a list at 1:1"},
      {"nested.yml", "nested.yml: expected a text, found a list at 2:9"},
  };
  for (const auto& c : cases) {
    const std::string path = (dir.path() / c.file).string();
    EXPECT_EQ(SetEnvVars(path).Message(), dir.path().string() + "/" + c.error);
  }
  EXPECT_FALSE(kit::env::Get("ENVF_E"));
  EXPECT_FALSE(kit::env::Get("ENVF_G"));
}

TEST(EnvFileTest, Listing) {
  ASSERT_FALSE(kit::env::Set("http_proxy", "http://user:pass@proxy:3128/x"));
  ASSERT_FALSE(kit::env::Set("NO_PROXY", "localhost,127.0.0.1"));
  ASSERT_FALSE(kit::env::Set("TARVIX_API_TOKEN", "secret"));
  ASSERT_FALSE(kit::env::Set("tarvix_api_email", "a@b"));
  ASSERT_FALSE(kit::env::Set("TARVIX_REGION", "eu"));
  // Read by a secret setting, a variable is a secret whatever its name; one
  // read by a plain setting is not.
  ASSERT_FALSE(kit::env::Set("TARVIX_INFLUX_TOKEN", "secret-token"));
  ASSERT_FALSE(kit::env::Set("TARVIX_BUNDLE", "/bundles/a.zip"));
  auto root = ParseYaml("token: ${env:TARVIX_INFLUX_TOKEN}\nbundle: ${env:TARVIX_BUNDLE}\n");
  ASSERT_TRUE(root);
  SecretVariableTrace trace;
  ASSERT_TRUE(DecodeSecret(*(*root)->content[1]));
  ASSERT_TRUE(DecodeEnvValue(*(*root)->content[3]));
  auto listed = GetMostEnvVars(trace.Names());
  auto has = [&](const std::string& entry) {
    return std::find(listed.begin(), listed.end(), entry) != listed.end();
  };
  EXPECT_TRUE(has("http_proxy=http://user:xxxxx@proxy:3128/x"));
  EXPECT_TRUE(has("NO_PROXY=localhost,127.0.0.1"));
  EXPECT_TRUE(has("TARVIX_API_TOKEN=(elided)"));
  EXPECT_TRUE(has("tarvix_api_email=(elided)"));
  EXPECT_TRUE(has("TARVIX_REGION=eu"));
  EXPECT_TRUE(has("TARVIX_INFLUX_TOKEN=(elided)"));
  EXPECT_TRUE(has("TARVIX_BUNDLE=/bundles/a.zip"));
  for (const auto& entry : listed) {
    EXPECT_FALSE(entry.starts_with("PATH=") || entry.starts_with("HOME=")) << entry;
    EXPECT_EQ(entry.find("secret"), std::string::npos) << entry;
  }
  EXPECT_EQ(RedactProxy("HTTPS_PROXY", "http://user@proxy"), "HTTPS_PROXY=http://user@proxy");
  EXPECT_EQ(RedactProxy("HTTPS_PROXY", "http://proxy/%zz"),
            "HTTPS_PROXY=(elided-due-to-url-parse-error)");
}

}  // namespace
}  // namespace zendor::config
