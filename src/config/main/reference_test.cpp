#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/main/main_config.h"
#include "config/scan/scanner.h"
#include "config/script_checker.h"
#include "lib/kit/env/env.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"

// Every YAML example of the configuration reference loads through the
// loader, and without a warning (an unknown key in an example is a fault of
// the reference). A YAML block marked neither as a main file nor as a
// document fails, so that no example escapes the check.
namespace zendor::config {
namespace {

struct Example {
  std::string kind;
  std::string text;
  int line = 0;
};

// Fenced blocks whose info text starts with "yaml": the rest of the info
// text is the kind.
std::vector<Example> YamlExamples(std::istream& markdown) {
  std::vector<Example> examples;
  std::string line;
  Example* open = nullptr;
  bool in_other_block = false;
  for (int number = 1; std::getline(markdown, line); ++number) {
    if (line.starts_with("```")) {
      if (open) {
        open = nullptr;
      } else if (in_other_block) {
        in_other_block = false;
      } else if (line.starts_with("```yaml")) {
        std::string kind = line.substr(7);
        kind.erase(0, kind.find_first_not_of(' '));
        examples.push_back({kind, "", number});
        open = &examples.back();
      } else {
        in_other_block = true;
      }
      continue;
    }
    if (open) open->text += line + "\n";
  }
  return examples;
}

// External scripts of the examples all read as one small script.
class ScriptFiles final : public FileTree {
 public:
  kit::errors::Error Walk(const WalkFunc&) const override { return {}; }
  kit::errors::Result<std::string> ReadFile(std::string_view) const override {
    return "def process(record, row):\n    pass\n";
  }
};

TEST(ConfigReferenceTest, EveryYamlExampleLoadsWithoutAWarning) {
  std::ifstream file(CONFIG_REFERENCE);
  ASSERT_TRUE(file) << CONFIG_REFERENCE;
  auto examples = YamlExamples(file);
  ASSERT_FALSE(examples.empty());
  // Without a region the defaults warn of their own.
  ASSERT_FALSE(kit::env::Set("TARVIX_REGION", "us"));
  auto writer = std::make_shared<logger::CaptureWriter>();
  logger::SetUpProcessLogger(writer);
  const ScriptFiles files;
  for (const Example& example : examples) {
    SCOPED_TRACE("example at line " + std::to_string(example.line));
    if (example.kind == "main") {
      Config config = NewDefaultConfig();
      auto err = config.LoadBytes(example.text, false, "config.yml");
      EXPECT_FALSE(err) << err.Message();
    } else if (example.kind == "document") {
      Scanner scanner(StarlarkScripts());
      auto document = scanner.ParseBytes(example.text, files, "example.yml");
      EXPECT_TRUE(document) << document.error().Message();
    } else {
      ADD_FAILURE() << "a yaml block must be marked main or document, not '" << example.kind << "'";
    }
    for (const std::string& entry : writer->Entries()) {
      EXPECT_EQ(entry.find("\"l\":\"warn\""), std::string::npos) << entry;
    }
    writer->Clear();
  }
  ASSERT_FALSE(kit::env::Unset("TARVIX_REGION"));
}

}  // namespace
}  // namespace zendor::config
