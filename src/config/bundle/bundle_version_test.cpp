/*
 * Checks ReadBundleVersion against archives built on the fly. It covers versions read from the
 * root bundle.yml, empty results for a missing key or an empty file, and the prefix that each kind
 * of failure carries.
 */
#include "config/bundle/bundle_version.h"

#include <gtest/gtest.h>

#include "config/bundle/testing/bundle_peer.h"

namespace zendor::config {
namespace {

TEST(ReadBundleVersionTest, ReadsTheVersionOfTheArchiveRoot) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> entries;
    std::string want;
  };
  // A number-looking value such as 1.20 comes back as its text, trailing zero kept.
  const std::vector<Case> cases = {
      {"text", {{"bundle.yml", "version: 2024.06.1\nchannel: stable\n"}}, "2024.06.1"},
      {"number", {{"bundle.yml", "version: 1.20\n"}}, "1.20"},
      {"no key", {{"bundle.yml", "channel: stable\n"}}, ""},
      {"empty file", {{"bundle.yml", ""}}, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The same path is rewritten for every case.
    const auto path = dir.path() / "bundle.zip";
    MakeArchive(path, c.entries);
    auto version = ReadBundleVersion(path.string());
    ASSERT_TRUE(version) << c.name << ": " << version.error().Message();
    EXPECT_EQ(*version, c.want) << c.name;
  }
}

TEST(ReadBundleVersionTest, NamesWhatIsWrongWithTheArchive) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> entries;  // empty: not a zip archive
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"not a zip", {}, "could not read device profile bundle: open "},
      {"no version file",
       {{"config/bundle.yml", "version: 1\n"}},
       "device profile does not contain version file: open bundle.yml: file does not exist"},
      // An entry that climbs out of the archive is never read as its root's.
      {"escaping entry",
       {{"../bundle.yml", "version: 1\n"}},
       "device profile does not contain version file: open bundle.yml: file does not exist"},
      {"not a mapping",
       {{"bundle.yml", "- 1\n"}},
       "could not read version from device profile bundle: "},
      {"version not text",
       {{"bundle.yml", "version: [1]\n"}},
       "could not read version from device profile bundle: "},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const auto path = dir.path() / "bundle.zip";
    if (c.entries.empty()) {
      // A plain text file stands where an archive would be.
      dir.Write({{"bundle.zip", "PK not really"}});
    } else {
      MakeArchive(path, c.entries);
    }
    auto version = ReadBundleVersion(path.string());
    ASSERT_FALSE(version) << c.name;
    // Only prefixes are compared, as the causes come from the archive and YAML layers.
    EXPECT_TRUE(version.error().Message().starts_with(c.prefix))
        << c.name << ": " << version.error().Message();
  }
  // A path that does not exist fails at the open stage.
  auto missing = ReadBundleVersion((dir.path() / "none.zip").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("could not read device profile bundle: "));
}

}  // namespace
}  // namespace zendor::config
