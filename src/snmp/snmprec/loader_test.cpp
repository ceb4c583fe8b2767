/*
 * Tests LoadSnmprecs against files written into temporary directories. The tests check which files
 * become devices, which end up among the failures and with what message, what gets logged, how two
 * files for one device are settled, and which errors fail the whole load. TempDir creates and
 * removes each tree. Counts flattens a result into a device-to-record-count map through Traverse,
 * so that one comparison checks the whole set of loaded devices.
 */
#include "snmp/snmprec/loader.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "logger/testing/capture_writer.h"

namespace zendor::snmp::snmprec {
namespace {

namespace fs = std::filesystem;

// A temporary directory removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/snmprec-loader-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array rather than
    // a pointer to a literal.
    path_ = mkdtemp(pattern);
  }
  // remove_all deletes recursively, so nested test files and links go with the directory.
  ~TempDir() { fs::remove_all(path_); }
  std::string Write(const std::string& name, std::string_view contents) const {
    fs::path file = fs::path(path_) / name;
    // Creates intermediate directories such as sub/deeper, so that nested names can be written in
    // one call.
    fs::create_directories(file.parent_path());
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before its path is returned.
    std::ofstream(file) << contents;
    return file.string();
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::map<std::string, std::size_t> Counts(const SNMPSimulatedData& data) {
  std::map<std::string, std::size_t> counts;
  data.Traverse([&counts](const std::string& device, const SNMPSimulatedData::Records& records) {
    // Only loaded devices reach fn, so records is dereferenced without a null check.
    counts[device] = records->size();
    return kit::errors::Error();
  });
  return counts;
}

TEST(LoaderTest, LoadsTreeAndLeavesOutBadFiles) {
  TempDir dir;
  // The second line is a Counter32 of 5, which the variation rule below raises by its offset of
  // 1000 to 1005.
  dir.Write("r1.snmprec", "1.3.6.1.2.1.1.5.0|4|r1\n1.3.6.1.2.1.2.2.1.10.1|65|5\n");
  dir.Write("sub/deeper/r2.snmprec", "1.3.6.1.2.1.1.5.0|4|r2\n");
  // Tag 2 with the value x fails to parse, so bad becomes a failure rather than a device.
  dir.Write("bad.snmprec", "1.3|2|x\n");
  // The first line has only two fields, so it is dropped with a format warning; short keeps one
  // record.
  dir.Write("short.snmprec", "1.3|4\n1.4|4|x\n");
  dir.Write("empty.snmprec", "");
  // Neither this file nor the .bak file ends in the extension, so neither is picked up.
  dir.Write("notes.txt", "1.3|4|x\n");
  dir.Write("r3.snmprec.bak", "1.3|4|x\n");
  std::string variations = dir.Write("rules/variation.txt", "1.3.6.1.2.1.2.2.1.10|65:numeric,offset=1000\n");

  auto writer = std::make_shared<logger::CaptureWriter>();
  auto data = LoadSnmprecs({dir.Path()}, variations, logger::Logger::New(writer));
  ASSERT_TRUE(data.has_value()) << data.error().Message();
  EXPECT_EQ(Counts(*data), (std::map<std::string, std::size_t>{{"r1", 2}, {"r2", 1}, {"empty", 0}, {"short", 1}}));

  data->Traverse([](const std::string& device, const SNMPSimulatedData::Records& records) {
    if (device == "r1") {
      (*records)[1].PDU();
      EXPECT_EQ((*records)[1].PDU().Value, snmplib::VariableValue(std::uint32_t{1005}));
    }
    return kit::errors::Error();
  });

  std::set<std::string> messages;
  for (const std::string& entry : writer->Entries()) {
    auto line = nlohmann::json::parse(entry);
    messages.insert(line["m"].get<std::string>());
    if (line["m"] == "couldn't load snmprecs") {
      EXPECT_EQ(line["path"], dir.Path() + "/bad.snmprec");
    }
    // Each key once: the reader's warning names the path itself.
    if (line["m"] == "format error") {
      // find and rfind agree only when "path" occurs exactly once in the entry.
      EXPECT_EQ(entry.find("\"path\""), entry.rfind("\"path\""));
      EXPECT_EQ(line["path"], dir.Path() + "/short.snmprec");
    }
  }
  EXPECT_TRUE(messages.contains("couldn't load snmprecs"));
  ASSERT_EQ(data->Failures().size(), 1u);
  EXPECT_EQ(data->Failures().at("bad").Message(),
            "source " + dir.Path() + "/bad.snmprec line 1: value \"x\": parsing \"x\": invalid syntax");
  EXPECT_TRUE(messages.contains("processed"));
  EXPECT_TRUE(messages.contains("format error"));
  bool summary = false;
  // The count of 5 is r1, r2, bad, short and empty; a file that failed still counts as loaded.
  for (const std::string& m : messages) summary |= m.starts_with("loaded 5 snmprecs, total duration ");
  EXPECT_TRUE(summary);

  // Traversal stops at r2's error, and the message names the device.
  auto err = data->Traverse([](const std::string& device, const SNMPSimulatedData::Records&) {
    return device == "r2" ? kit::errors::New("boom") : kit::errors::Error();
  });
  EXPECT_EQ(err.Message(), "could not traverse r2: boom");
}

TEST(LoaderTest, LeavesOutLinksAndSpecialFiles) {
  TempDir dir;
  TempDir elsewhere;
  std::string target = elsewhere.Write("real.snmprec", "1.3.6.1.2.1.1.5.0|4|real\n");
  dir.Write("plain.snmprec", "1.3.6.1.2.1.1.5.0|4|plain\n");
  // A link to a regular file, a link to a device and a FIFO each count as a failure; only plain
  // survives as a device.
  fs::create_symlink(target, dir.Path() + "/linked.snmprec");
  fs::create_symlink("/dev/zero", dir.Path() + "/zero.snmprec");
  ASSERT_EQ(::mkfifo((dir.Path() + "/fifo.snmprec").c_str(), 0600), 0);

  auto writer = std::make_shared<logger::CaptureWriter>();
  auto data = LoadSnmprecs({dir.Path()}, "", logger::Logger::New(writer));
  ASSERT_TRUE(data.has_value()) << data.error().Message();
  EXPECT_EQ(Counts(*data), (std::map<std::string, std::size_t>{{"plain", 1}}));

  std::map<std::string, std::string> failures;
  for (const std::string& entry : writer->Entries()) {
    auto line = nlohmann::json::parse(entry);
    if (line["m"] == "couldn't load snmprecs") failures[line["path"]] = line["error"];
  }
  EXPECT_EQ(data->Failures().size(), 3u);
  EXPECT_EQ(failures, (std::map<std::string, std::string>{
                          {dir.Path() + "/fifo.snmprec", "open " + dir.Path() + "/fifo.snmprec: not a regular file"},
                          {dir.Path() + "/linked.snmprec",
                           "open " + dir.Path() + "/linked.snmprec: symbolic link not followed"},
                          {dir.Path() + "/zero.snmprec",
                           "open " + dir.Path() + "/zero.snmprec: symbolic link not followed"},
                      }));
}

TEST(LoaderTest, LaterPathWinsForOneDevice) {
  TempDir dir;
  // The earlier file takes longest to parse, so that finishing order and
  // path order differ.
  std::string slow;
  // Each line carries a distinct OID, so the slow file yields 50000 records.
  for (int i = 1; i <= 50000; ++i) slow += fmt::format("1.3.6.1.4.1.9.{}|2|{}\n", i, i);
  dir.Write("a/r1.snmprec", slow);
  dir.Write("b/r1.snmprec", "1.3.6.1.2.1.1.5.0|4|b\n");
  dir.Write("c/r2.snmprec", "1.3.6.1.2.1.1.5.0|4|c\n");
  // For r2 the slow file is the later path, so its 50000 records must win even though it finishes
  // last.
  dir.Write("d/r2.snmprec", slow);
  // A failure is the device's outcome like any other.
  dir.Write("e/r3.snmprec", "1.3|4|x\n");
  // For r3 the later file fails to parse, so the device is a failure despite e's good file; r4 is
  // the reverse and loads with one record.
  dir.Write("f/r3.snmprec", "1.3|2|x\n");
  dir.Write("g/r4.snmprec", "1.3|2|x\n");
  dir.Write("h/r4.snmprec", "1.3|4|x\n");
  // Completion order can differ between runs, so repeating the load checks that path order alone
  // settles each device.
  for (int run = 0; run < 5; ++run) {
    auto data = LoadSnmprecs({dir.Path()}, "", {});
    ASSERT_TRUE(data.has_value()) << data.error().Message();
    EXPECT_EQ(Counts(*data), (std::map<std::string, std::size_t>{{"r1", 1}, {"r2", 50000}, {"r4", 1}}))
        << "run " << run;
    ASSERT_EQ(data->Failures().size(), 1u);
    EXPECT_TRUE(data->Failures().contains("r3"));
  }
}

TEST(LoaderTest, FailsOnMissingDirectoryAndBadVariationFile) {
  TempDir dir;
  std::string missing = dir.Path() + "/nope";
  // A directory that cannot be accessed fails the whole load.
  auto no_dir = LoadSnmprecs({missing}, "", {});
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(no_dir.error().Message(), "failed to access \"" + missing + "\": No such file or directory");

  auto no_file = LoadSnmprecs({dir.Path()}, missing, {});
  ASSERT_FALSE(no_file.has_value());
  EXPECT_TRUE(no_file.error().Message().starts_with("failed to read variation file " + missing + ": "));

  // sine is not a supported variant, so parsing the rules fails and takes the whole load with it.
  std::string bad = dir.Write("variation.txt", "1.3|65:sine\n");
  auto bad_rules = LoadSnmprecs({dir.Path()}, bad, {});
  ASSERT_FALSE(bad_rules.has_value());
  EXPECT_EQ(bad_rules.error().Message(),
            "failed to parse variation file " + bad + ": variation rule line 1: unsupported variant: sine");
}

}  // namespace
}  // namespace zendor::snmp::snmprec
