/*
 * Tests Persister against a temporary directory. They check the exact text that Save writes, read
 * documents back through config::Scan, and race threads on Add against an in-memory store. An
 * Error converts to true when it is set, so ASSERT_FALSE(...Save/Load) asserts success.
 */
#include "disco/persister.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "config/device.h"
#include "config/scan/configs.h"
#include "config/testing/temp_dir.h"
#include "lib/kit/file/read.h"

namespace zendor::disco {
namespace {

// The result of Add is ignored. Callers that need it call Add directly.
void AddDevice(Persister& persist, const std::string& cluster, const std::string& name,
               const std::string& host) {
  config::Device device;
  device.Name = name;
  device.Host = host;
  device.Group = "core";
  persist.Add(cluster, device);
}

// "name@host" of each device of the cluster's document in dir, in file order.
std::vector<std::string> Stored(const std::filesystem::path& dir, const std::string& cluster) {
  // Reads the directory the same way Load does, so the test sees what a restarted persister would
  // see.
  auto configs = config::Scan({dir.string()});
  EXPECT_TRUE(configs) << configs.error().Message();
  std::vector<std::string> devices;
  if (!configs) return devices;
  for (const auto& entry : configs->Devices[cluster]) devices.push_back(entry->Name + "@" + entry->Host);
  return devices;
}

// The exact file text shows that only name, host and group reach the document. The SysObjectId and
// SNMP settings set below are dropped because Add copies only a few fields. The quoted host and
// the empty override and id values come from encoding a default entry.
TEST(PersisterTest, SavesTheClusterAsADevicesDocumentThatLoadsBack) {
  config::TempDir dir;
  Persister persist(dir.path().string());
  config::Device device;
  device.Name = "core-a";
  device.Host = "192.0.2.1";
  device.Group = "core";
  device.SysObjectId = "1.3.6.1.4.1.9.1.1";
  device.Config.Snmp = config::DefaultSnmpSettings();
  ASSERT_TRUE(persist.Add("lab", device));
  ASSERT_FALSE(persist.Save("lab"));

  std::string file = (dir.path() / "lab.yml").string();
  EXPECT_EQ(kit::file::ReadWholeFile(file).value(),
            "version: 1\n"
            "metadata:\n"
            "  name: lab\n"
            "  kind: devices\n"
            "devices:\n"
            "  core-a:\n"
            "    name: core-a\n"
            "    host: \"192.0.2.1\"\n"
            "    group: core\n"
            "    override:\n"
            "      template: ''\n"
            "      reports: {}\n"
            "      polling: {}\n"
            "      run-only-listed-reports: null\n"
            "    id: ''\n");
  // Masking with 07777 keeps only the permission and special bits, so the check is on exactly 0644
  // whatever the file type bits are.
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  // A fresh persister on the same directory learns both the name and the host of each saved
  // device.
  Persister restarted(dir.path().string());
  ASSERT_FALSE(restarted.Load());
  EXPECT_TRUE(restarted.Known("core-a"));
  EXPECT_TRUE(restarted.Known("192.0.2.1"));
  EXPECT_FALSE(restarted.Known("192.0.2.2"));
}

// Each Load re-reads lab.yml while core-a is already in the group, so Append drops it. Three
// rounds of load and save still leave one core-a, and a later Add appends after it.
TEST(PersisterTest, LoadingAgainAddsNoDeviceTwice) {
  config::TempDir dir;
  Persister persist(dir.path().string());
  AddDevice(persist, "lab", "core-a", "192.0.2.1");
  ASSERT_FALSE(persist.Save("lab"));
  // Every scan loads before it walks and saves after.
  for (int scan = 0; scan < 3; ++scan) {
    ASSERT_FALSE(persist.Load());
    ASSERT_FALSE(persist.Save("lab"));
  }
  AddDevice(persist, "lab", "core-b", "192.0.2.2");
  ASSERT_FALSE(persist.Load());
  ASSERT_FALSE(persist.Save("lab"));
  EXPECT_EQ(Stored(dir.path(), "lab"),
            (std::vector<std::string>{"core-a@192.0.2.1", "core-b@192.0.2.2"}));
}

// Two persisters share one directory. lab loads edge's first file and then saves. Because Save
// writes only the named cluster's file, lab does not overwrite edge.yml with its stale one-device
// list.
TEST(PersisterTest, EachScannerWritesOnlyItsOwnClusterFile) {
  config::TempDir dir;
  Persister lab(dir.path().string());
  Persister edge(dir.path().string());
  AddDevice(edge, "edge", "edge-1", "198.51.100.1");
  ASSERT_FALSE(edge.Save("edge"));
  // lab now holds the edge list as it was.
  ASSERT_FALSE(lab.Load());
  AddDevice(edge, "edge", "edge-2", "198.51.100.2");
  ASSERT_FALSE(edge.Save("edge"));
  AddDevice(lab, "lab", "core-a", "192.0.2.1");
  ASSERT_FALSE(lab.Save("lab"));

  EXPECT_EQ(Stored(dir.path(), "edge"),
            (std::vector<std::string>{"edge-1@198.51.100.1", "edge-2@198.51.100.2"}));
  EXPECT_EQ(Stored(dir.path(), "lab"), std::vector<std::string>{"core-a@192.0.2.1"});
}

// Eight threads add the same name with different hosts at once. Because the test and the record
// happen under one lock, exactly one Add returns true.
TEST(PersisterTest, TwoWorkersAddingOneNameAtOnceRecordItOnce) {
  Persister persist("");
  std::atomic<int> recorded = 0;
  std::vector<std::thread> workers;
  // Each worker captures its own i, so every worker's host differs while the name stays the same.
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&, i] {
      config::Device device;
      device.Name = "core-a";
      device.Host = "192.0.2." + std::to_string(i);
      if (persist.Add("lab", device)) ++recorded;
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(recorded, 1);
}

// With an empty path, Load and Save succeed without touching files, and Known still works from
// memory.
TEST(PersisterTest, WithoutADirectoryNothingIsReadOrWritten) {
  Persister persist("");
  EXPECT_FALSE(persist.Load());
  AddDevice(persist, "lab", "core-a", "192.0.2.1");
  EXPECT_FALSE(persist.Save("lab"));
  EXPECT_TRUE(persist.Known("core-a"));
}

// The store still works in memory, but Load reports the missing directory by its path. Save fails
// too, because the write into the missing directory errors.
TEST(PersisterTest, AMissingDirectoryFailsLoadAndSave) {
  config::TempDir dir;
  Persister persist((dir.path() / "missing").string());
  AddDevice(persist, "lab", "core-a", "192.0.2.1");
  auto err = persist.Load();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "discovery persist directory " + persist.Path() + " does not exist");
  EXPECT_TRUE(persist.Save("lab"));

  // A plain file at the path makes Load fail with the not-a-directory message rather than with a
  // scan error.
  std::ofstream(dir.path() / "file") << "not a directory\n";
  Persister file((dir.path() / "file").string());
  EXPECT_EQ(file.Load().Message(),
            "discovery persist directory " + file.Path() + " is not a directory");
}

}  // namespace
}  // namespace zendor::disco
