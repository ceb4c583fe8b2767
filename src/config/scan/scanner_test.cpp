/*
 * Tests Scanner against a bundle of test data read as a directory and as zip archives. The
 * archives are built both by the zip tool and by a generated Python script. A textual Describe of
 * everything a scan produced lets the directory and archive forms be compared whole.
 * RecordingChecker notes each name given to the syntax and library checks and fails any source
 * containing "FAIL", so tests can assert which files were checked and how check errors surface.
 * Further cases cover (name, kind) clashes across scans, walk and open errors, scripts and archive
 * entries that try to leave the tree, oversized entries and script errors. Several tests shell out
 * to zip and /usr/bin/python3.
 */
#include "config/scan/scanner.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/testing/temp_dir.h"
#include "lib/kit/env/env.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"

namespace zendor::config {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Archives are zipped from this folder, so their entries start with "config/".
const fs::path kBundle = fs::path(CONFIG_TESTDATA_DIR) / "bundle";
const std::string kConfigDir = (kBundle / "config").string();

// The bundle's devices read their community from the environment.
void SetBundleEnvironment() { ASSERT_FALSE(kit::env::Set("SITE1_COMMUNITY", "site1-community")); }

// A nonzero exit status fails the test and shows the command.
void RunShell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// Writes zips with python's zipfile in one run: entries map archive names
// (taken as they are, hostile ones included) to contents; "@file" reads a
// file and "=N" stands for N bytes of "x".
void PythonZips(const std::vector<std::pair<fs::path, ZipEntries>>& archives) {
  // One script, written beside the first archive, builds every archive in a single Python run.
  fs::path script = archives.front().first.string() + ".py";
  std::ofstream out(script);
  out << "import zipfile\n";
  for (const auto& [archive, entries] : archives) {
    // A JSON string dump is also a valid Python string literal, so paths and contents are quoted
    // without escaping by hand.
    out << "z = zipfile.ZipFile(" << nlohmann::json(archive.string()).dump()
        << ", 'w', zipfile.ZIP_DEFLATED)\n";
    for (const auto& [name, content] : entries) {
      std::string quoted_name = nlohmann::json(name).dump();
      if (content.starts_with("=")) {
        // "=33554433", for example, writes 'x' * 33554433, so large entries need not be built in
        // memory here.
        out << "z.writestr(" << quoted_name << ", 'x' * " << content.substr(1) << ")\n";
      } else if (content.starts_with("@")) {
        // z.write(source, arcname) copies a file from disk under the given archive name.
        out << "z.write(" << nlohmann::json(content.substr(1)).dump() << ", " << quoted_name
            << ")\n";
      } else {
        out << "z.writestr(" << quoted_name << ", " << nlohmann::json(content).dump() << ")\n";
      }
    }
    out << "z.close()\n";
  }
  out.close();
  RunShell("/usr/bin/python3 " + script.string());
}

// Remembers what it was asked to check; fails sources holding "FAIL".
class RecordingChecker final : public ScriptChecker {
 public:
  // The name is recorded before the verdict, so failing checks are recorded too.
  kit::errors::Error CheckSyntax(std::string_view name, std::string_view source) const override {
    syntax.push_back(std::string(name));
    return Verdict(name, source);
  }
  kit::errors::Error CheckLibrary(std::string_view name, std::string_view source) const override {
    libraries.push_back(std::string(name));
    return Verdict(name, source);
  }
  // Every source is reported to define "process".
  kit::errors::Result<std::vector<std::string>> Globals(std::string_view, std::string_view) const override {
    return std::vector<std::string>{"process"};
  }
  // These are mutable because the check methods are const.
  mutable std::vector<std::string> syntax;
  mutable std::vector<std::string> libraries;

 private:
  static kit::errors::Error Verdict(std::string_view name, std::string_view source) {
    if (source.find("FAIL") == std::string_view::npos) return {};
    return kit::errors::Errorf("{}:1:1: got FAIL", name);
  }
};

template <class T>
const T* As(const std::shared_ptr<const Value>& value) {
  return dynamic_cast<const T*>(value.get());
}

// Everything a scan produced, as text, with walk paths made relative to the
// configuration directory so that directory and archive scans compare.
std::string Describe(const Scanner& scanner, const std::string& prefix) {
  // Paths without the prefix are marked with "!" so that a mismatch shows up in the comparison. An
  // empty prefix passes every path unchanged.
  auto origin = [&](const std::string& path) {
    return path.starts_with(prefix) ? path.substr(prefix.size()) : "!" + path;
  };
  std::string text;
  // Appends one line per field to text, shared by reports and include documents.
  auto fields = [&](const List<Field>& list) {
    for (const auto& field : list.Items) {
      text += fmt::format("  field {} oid={} tweak={} enum={} convert={} metric={} output={}\n",
                          field->Label, field->Value->OID(), field->Tweak.Kind,
                          field->Tweak.Enum.size(), field->Tweak.Convert.Target, field->Metric,
                          field->Output.value);
    }
  };
  for (const auto& doc : scanner.Devices) {
    text += fmt::format("devices {} {}\n", doc->Metadata.Name, origin(doc->Origin));
    for (const auto& d : doc->Devices.Items) {
      text += fmt::format("  device {} {} {} {} snmp={} gnmi={} reports={}\n", d->Name, d->Host,
                          d->DeviceId, origin(d->Origin), d->Snmp.has_value(), d->Gnmi.has_value(),
                          d->Override.Reports.size());
    }
  }
  for (const auto& doc : scanner.Profiles) {
    text += fmt::format("profile {} {} {} [{}] [{}] [{}]\n", doc->Metadata.Name,
                        origin(doc->Origin), doc->Replaces, fmt::join(doc->Reports, ","),
                        fmt::join(doc->Include, ","), fmt::join(doc->Sources, ","));
  }
  for (const auto& doc : scanner.Reports) {
    text += fmt::format("reports {} {}\n", doc->Metadata.Name, origin(doc->Origin));
    for (const auto& r : doc->Reports.Items) {
      text += fmt::format(" report {} {} {}s delay={} code={}\n", r->Name, origin(r->Origin),
                          r->Interval.Period.count() / 1000000000, r->Interval.Delay,
                          r->Script ? r->Script->Code.size() : 0);
      fields(r->Fields);
    }
  }
  for (const auto& doc : scanner.Includes) {
    text += fmt::format("include {} {} append={}\n", doc->Metadata.Name, origin(doc->Origin),
                        doc->Append);
    fields(doc->Fields);
  }
  for (const auto& doc : scanner.Sources) {
    text += fmt::format("sources {} {}\n", doc->Metadata.Name, origin(doc->Origin));
    for (const auto& s : doc->Sources.Items) {
      text += fmt::format("  source {} {} {} [{}] {} {} {}\n", s->Name, s->Kind, s->OID,
                          fmt::join(s->List, ","), s->Path, s->Mode, origin(s->Origin));
    }
  }
  // Starlark is a std::map, so its lines come out in name order and do not depend on walk order.
  for (const auto& [name, library] : scanner.Starlark) {
    text += fmt::format("starlark {} {} {}\n", name, origin(library->Path), library->Source.size());
  }
  return text;
}

TEST(ScannerTest, ReadsEveryKindFromADirectory) {
  SetBundleEnvironment();
  auto writer = std::make_shared<logger::CaptureWriter>();
  logger::SetUpProcessLogger(writer);
  // Debug level is raised only around the scan so the device lines reach the capture writer, and
  // it is lowered before any assertion can return early.
  logger::SetGlobalLevel(logger::Level::Debug);
  RecordingChecker checker;
  Scanner scanner(checker);
  auto err = scanner.Scan(kConfigDir);
  logger::SetGlobalLevel(logger::Level::Info);
  ASSERT_FALSE(err) << err.Message();

  ASSERT_EQ(scanner.Devices.size(), 2u);
  // Dot files are not skipped: the empty ".hidden.yml" comes before "site1.yml".
  EXPECT_EQ(scanner.Devices[0]->Origin, "devices/.hidden.yml");
  EXPECT_TRUE(scanner.Devices[0]->Devices.Items.empty());
  const auto& devices = scanner.Devices[1]->Devices.Items;
  ASSERT_EQ(devices.size(), 2u);
  const DeviceEntry& router = *devices[0];
  EXPECT_EQ(router.Name, "router1");
  EXPECT_EQ(router.Host, "192.0.2.1");
  EXPECT_EQ(router.DeviceId, "dev-1");
  EXPECT_EQ(router.Group, "core");
  EXPECT_EQ(router.Origin, "devices/site1.yml");
  ASSERT_TRUE(router.Snmp);
  EXPECT_EQ(router.Snmp->Version, Version::V2c);
  EXPECT_EQ(router.Snmp->Community, kit::secret::Secret("site1-community"));
  // The raw node keeps the environment reference as written, while Community holds the value taken
  // from SITE1_COMMUNITY.
  EXPECT_EQ(router.SnmpNode->content[3]->value, "${env:SITE1_COMMUNITY}");
  EXPECT_FALSE(router.Gnmi);
  const Override& override_block = router.Override;
  EXPECT_EQ(override_block.Template, "edge");
  EXPECT_EQ(override_block.RunOnlyListedReports, Enabled::True);
  SNMPPollingOverride snmp;
  snmp.Retries = 3;
  snmp.Timeout = std::chrono::milliseconds(1500);
  snmp.MaxRepetitions = 20;
  EXPECT_EQ(override_block.Polling.SNMP, snmp);
  const Custom& interfaces = override_block.Reports.at("interfaces");
  EXPECT_EQ(interfaces.Enable, true);
  ASSERT_TRUE(interfaces.Change);
  EXPECT_FALSE(interfaces.Change->IsEmpty());
  EXPECT_EQ(interfaces.Change->Interval,
            (Intervals{{seconds(30), true}, {seconds(10), false}, {hours(1), true}}));
  EXPECT_EQ(interfaces.Change->Metrics.at("ifInOctets").Enabled, Enabled::False);
  EXPECT_EQ(interfaces.Change->InterfaceFilter.at("ifName"),
            (std::vector<std::string>{"eth0", "eth1"}));
  EXPECT_EQ(interfaces.Change->PollingInterval.at("interfaces"), "1m");
  EXPECT_EQ(override_block.Reports.at("system"), (Custom{false, std::nullopt}));
  EXPECT_EQ(devices[1]->Name, "switch2");
  ASSERT_TRUE(devices[1]->Gnmi);
  EXPECT_EQ(devices[1]->Gnmi->Port, "57400");

  ASSERT_EQ(scanner.Profiles.size(), 1u);
  const Profile& profile = *scanner.Profiles[0];
  EXPECT_EQ(profile.Version, 1);
  EXPECT_EQ(profile.Replaces, "legacy-core");
  ASSERT_NE(profile.Match, nullptr);
  EXPECT_TRUE(profile.Match->CheckSysObjectId("1.3.6.1.4.1.9.1.1"));
  EXPECT_FALSE(profile.Match->CheckSysObjectId("1.3.6.1.4.1.99"));
  EXPECT_EQ(profile.Include, std::vector<std::string>{"common"});

  ASSERT_EQ(scanner.Reports.size(), 1u);
  const auto& reports = scanner.Reports[0]->Reports.Items;
  ASSERT_EQ(reports.size(), 2u);
  const Report& if_report = *reports[0];
  EXPECT_EQ(if_report.Interval, (Interval{seconds(60), true}));
  EXPECT_EQ(if_report.Sources, std::vector<std::string>{"telemetry"});
  ASSERT_EQ(if_report.Combine.Items.size(), 1u);
  EXPECT_EQ(if_report.Combine.Items[0]->Name, "ifx");
  EXPECT_EQ(if_report.Combine.Items[0]->Table, "1.3.6.1.2.1.31.1.1");
  EXPECT_EQ(if_report.Combine.Items[0]->Index, "ifIndex");
  const auto& if_fields = if_report.Fields.Items;
  ASSERT_EQ(if_fields.size(), 3u);
  const auto* in_octets = As<TableValue>(if_fields[0]->Value);
  ASSERT_NE(in_octets, nullptr);
  EXPECT_EQ(in_octets->Table, "1.3.6.1.2.1.2.2");
  EXPECT_EQ(in_octets->Value, "1.3.6.1.2.1.2.2.1.10");
  EXPECT_TRUE(if_fields[0]->Metric);
  EXPECT_EQ(if_fields[0]->Tweak.Kind, "rate");
  EXPECT_EQ(if_fields[1]->Tweak.Kind, "enum");
  EXPECT_EQ(if_fields[1]->Tweak.Enum, (std::map<int64_t, std::string>{{1, "up"}, {2, "down"}}));
  EXPECT_FALSE(if_fields[1]->Metric);
  EXPECT_TRUE(if_fields[2]->Metric);
  EXPECT_EQ(if_fields[2]->Tweak.Kind, "delta");
  ASSERT_NE(if_report.Script, nullptr);
  EXPECT_EQ(if_report.Script->Type, "starlark");
  // File keeps the relative path as written in the document, while Code holds the contents of the
  // file it points to.
  EXPECT_EQ(if_report.Script->File, "../scripts/if_stats.star");
  EXPECT_EQ(if_report.Script->Code.rfind("load(\"helpers.star\", \"rate\")", 0), 0u);

  const Report& system = *reports[1];
  EXPECT_EQ(system.Interval, (Interval{minutes(5), true}));
  const auto& sys_fields = system.Fields.Items;
  ASSERT_EQ(sys_fields.size(), 5u);
  const auto* uptime = As<GroupValue>(sys_fields[0]->Value);
  ASSERT_NE(uptime, nullptr);
  EXPECT_EQ(uptime->Group, "1.3.6.1.2.1.1");
  EXPECT_EQ(sys_fields[0]->Tweak.Convert.Target, "string");
  EXPECT_NE(As<ScalarValue>(sys_fields[1]->Value), nullptr);
  const auto* device_name = As<ConfigValue>(sys_fields[2]->Value);
  ASSERT_NE(device_name, nullptr);
  EXPECT_EQ(device_name->Group + "." + device_name->Value, "device.name");
  EXPECT_NE(As<StatusValue>(sys_fields[3]->Value), nullptr);
  EXPECT_TRUE(sys_fields[3]->Output.Bool());
  EXPECT_FALSE(sys_fields[4]->Output.Bool());
  // An inline script has code from the YAML and an empty File.
  EXPECT_EQ(system.Script->Code, "def process(records):\n    return records\n");
  EXPECT_TRUE(system.Script->File.empty());

  ASSERT_EQ(scanner.Includes.size(), 1u);
  EXPECT_TRUE(scanner.Includes[0]->Append);
  EXPECT_EQ(scanner.Includes[0]->Fields.Items[0]->Label, "hostname");

  ASSERT_EQ(scanner.Sources.size(), 1u);
  const auto& sources = scanner.Sources[0]->Sources.Items;
  ASSERT_EQ(sources.size(), 4u);
  const Source& table = *sources[0];
  EXPECT_EQ(table.Kind, "table");
  EXPECT_EQ(table.OID, "1.3.6.1.2.1.2.2");
  EXPECT_EQ(table.List, (std::vector<std::string>{"1.3.6.1.2.1.2.2.1.10", "1.3.6.1.2.1.2.2.1.8"}));
  EXPECT_EQ(table.Interval, (Interval{seconds(30), true}));
  EXPECT_TRUE(table.Join.InUse());
  EXPECT_EQ(table.Join.Index, "1.3.6.1.2.1.31.1.1.1.1.");
  EXPECT_EQ(table.Join.Group.at("names"), std::vector<std::string>{"1.3.6.1.2.1.31.1.1.1.1."});
  EXPECT_EQ(table.Join.Refresh.Index, 5);
  EXPECT_EQ(table.Join.Refresh.Group->Load("names"), YamlValue(int64_t{10}));
  EXPECT_EQ(table.Origin, "sources/core.yml");
  EXPECT_EQ(sources[1]->Kind, "group");
  EXPECT_EQ(sources[1]->Interval, (Interval{minutes(5), false}));
  EXPECT_EQ(sources[2]->Kind, "scalar");
  const Source& telemetry = *sources[3];
  EXPECT_EQ(telemetry.Name, "telemetry");
  EXPECT_TRUE(telemetry.Kind.empty());
  EXPECT_EQ(telemetry.Mode, "SAMPLE");
  EXPECT_EQ(telemetry.Path, "/interfaces/interface/state/counters");
  EXPECT_EQ(telemetry.Extra.HeartbeatInterval, minutes(1));
  EXPECT_TRUE(telemetry.Extra.SuppressRedundant);

  ASSERT_EQ(scanner.Starlark.size(), 2u);
  // Both helpers.star files were loaded; lib/b comes later and replaces lib/a under the same key.
  EXPECT_EQ(scanner.Starlark.at("helpers.star")->Path, "lib/b/helpers.star");
  EXPECT_EQ(scanner.Starlark.at("if_stats.star")->Path, "scripts/if_stats.star");
  // Upper-case extensions are skipped, so the broken files beside them are never read.
  EXPECT_EQ(checker.libraries, (std::vector<std::string>{"lib/a/helpers.star", "lib/b/helpers.star",
                                                         "scripts/if_stats.star"}));
  // Report scripts are checked inline and in their own files.
  EXPECT_EQ(checker.syntax, (std::vector<std::string>{"reports/core.yml", "scripts/if_stats.star"}));

  // Each captured entry is a JSON line, and its "m" field holds the message.
  std::vector<std::string> logged;
  for (const auto& entry : writer->Entries()) {
    auto json = nlohmann::json::parse(entry);
    if (json["m"] == "read config for device") {
      logged.push_back(fmt::format("{} {} {}", json["device"].get<std::string>(),
                                   json["address"].get<std::string>(),
                                   json["origin"].get<std::string>()));
    }
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"router1 192.0.2.1 devices/site1.yml",
                                              "switch2 192.0.2.2 devices/site1.yml"}));
}

TEST(ScannerTest, ArchivesReadLikeTheDirectory) {
  SetBundleEnvironment();
  Scanner from_directory(StarlarkScripts());
  ASSERT_FALSE(from_directory.Scan(kConfigDir));
  // The reference text comes from a directory scan, with origins left whole.
  const std::string expected = Describe(from_directory, "");

  TempDir temp;
  const fs::path info_zip = temp.path() / "infozip.zip";
  const fs::path no_directories = temp.path() / "nodirs.zip";
  const fs::path python_zip = temp.path() / "python.zip";
  // "zip -D" stores no directory entries, so the tree must also work from file entries alone.
  RunShell(fmt::format("cd {} && zip -qr {} config && zip -qrD {} config", kBundle.string(),
                  info_zip.string(), no_directories.string()));
  ZipEntries entries;
  for (const auto& file : fs::recursive_directory_iterator(kConfigDir)) {
    if (!file.is_regular_file()) continue;
    // Names relative to kBundle give entries such as "config/devices/site1.yml".
    entries.emplace_back(fs::relative(file.path(), kBundle).string(), "@" + file.path().string());
  }
  PythonZips({{python_zip, entries}});

  for (const auto& archive : {info_zip, no_directories, python_zip}) {
    Scanner scanner(StarlarkScripts());
    auto err = scanner.Scan(archive.string());
    ASSERT_FALSE(err) << archive << ": " << err.Message();
    // Removing "config/" makes archive origins equal to the directory's. The full script code is
    // compared separately because Describe prints only its size.
    EXPECT_EQ(Describe(scanner, "config/"), expected) << archive;
    EXPECT_EQ(scanner.Reports[0]->Reports.Items[0]->Script->Code,
              from_directory.Reports[0]->Reports.Items[0]->Script->Code);
  }
}

TEST(ScannerTest, NameAndKindAreUniqueAcrossScans) {
  SetBundleEnvironment();
  TempDir temp;
  const fs::path archive = temp.path() / "bundle.zip";
  RunShell(fmt::format("cd {} && zip -qr {} config", kBundle.string(), archive.string()));
  Scanner scanner(StarlarkScripts());
  ASSERT_FALSE(scanner.Scan(kConfigDir));
  // The directory scan recorded every (name, kind) pair, so the archive's first document,
  // config/devices/.hidden.yml, collides with devices/.hidden.yml.
  auto err = scanner.Scan(archive.string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            fmt::format("scanning {}: config/devices/.hidden.yml: 'hidden' also present in "
                        "devices/.hidden.yml",
                        archive.string()));
  // The first document of the pair was kept; the rest of the archive was not read.
  EXPECT_EQ(scanner.Devices.size(), 2u);
}

TEST(ScannerTest, WalkErrors) {
  TempDir temp;
  const fs::path archive = temp.path() / "noconfig.zip";
  // With no config/ folder the walk root is missing, and the callback adds the hint about the
  // expected layout.
  PythonZips({{archive, {{"other/broken.yml", "version: ["}}}});
  Scanner scanner(StarlarkScripts());
  EXPECT_EQ(scanner.Scan(archive.string()).Message(),
            fmt::format("scanning {}: config: open config: file does not exist; an archive keeps its "
                        "documents under config/ (bundle.yml beside that folder)",
                        archive.string()));
  EXPECT_EQ(scanner.Scan((temp.path() / "missing").string()).Message(),
            fmt::format("scanning {}: .: stat .: No such file or directory",
                        (temp.path() / "missing").string()));
  // A failed archive open is returned as it is, without the "scanning" prefix.
  EXPECT_EQ(scanner.Scan((temp.path() / "missing.zip").string()).Message(),
            fmt::format("open {}: No such file", (temp.path() / "missing.zip").string()));
  // Files given where a directory is expected, an archive with an upper-case
  // extension among them, fail rather than read as empty directories.
  std::ofstream(temp.path() / "main.yml") << "version: 1\n";
  fs::copy_file(archive, temp.path() / "bundle.ZIP");
  for (const char* file : {"main.yml", "bundle.ZIP"}) {
    const std::string path = (temp.path() / file).string();
    EXPECT_EQ(scanner.Scan(path).Message(),
              fmt::format("scanning {}: .: stat .: not a directory", path));
  }
}

std::string Repeat(std::string_view text, size_t times) {
  std::string repeated;
  for (size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// Builds a reports document whose only report, r, takes an external Starlark script from the given
// file.
std::string ReportsWithScript(const std::string& file) {
  return "version: 1\nmetadata: {name: r, kind: reports}\nreports:\n"
         "  r: {script: !external {type: starlark, file: \"" + file + "\"}}\n";
}

TEST(ScannerTest, KeepsScriptsAndEntriesInsideTheTree) {
  TempDir temp;
  fs::create_directories(temp.path() / "dir" / "reports");
  // secret.star sits beside the scanned trees and must never be read.
  std::ofstream(temp.path() / "secret.star") << "outside";

  struct Case {
    const char* name;
    ZipEntries entries;
    const char* error;  // after "scanning <path>: "
  };
  // A null error means the scan must succeed. "/etc/passwd" becomes "config/reports/etc/passwd",
  // which is missing. "/../../../secret.star" cleans to "../secret.star" and is refused.
  // "//scripts/../a.star" ends at config/reports/a.star. The hostile and deep entries hold broken
  // YAML, so success shows that none of them was parsed as a document. The oversized entry is one
  // byte over 32 << 20.
  const Case cases[] = {
      {"climbing script",
       {{"config/reports/r.yml", ReportsWithScript("../../../secret.star")}},
       "config/reports/r.yml: script file '../../../secret.star' of report r is outside the "
       "configuration tree"},
      {"leading slash stays in the tree",
       {{"config/reports/r.yml", ReportsWithScript("/etc/passwd")}},
       "open config/reports/etc/passwd: file does not exist"},
      {"leading slash",
       {{"config/reports/r.yml", ReportsWithScript("//scripts/../a.star")},
        {"config/reports/a.star", "def process(record, row):\n    pass\n"}},
       nullptr},
      {"leading slash climbing",
       {{"config/reports/r.yml", ReportsWithScript("/../../../secret.star")}},
       "config/reports/r.yml: script file '/../../../secret.star' of report r is outside the "
       "configuration tree"},
      {"script beside config",
       {{"config/reports/r.yml", ReportsWithScript("../../scripts/a.star")},
        {"scripts/a.star", "def process(record, row):\n    pass\n"}},
       nullptr},
      {"hostile names",
       {{"config/../../evil.yml", "version: ["},
        {"/config/abs.yml", "version: ["},
        {"config/./dot.yml", "version: ["},
        {"config/a/../../../up.yml", "version: ["},
        {"config/ok.yml", "version: 1\nmetadata: {name: ok, kind: devices}\ndevices: {}\n"}},
       nullptr},
      {"deep entry",
       {{"config/" + Repeat("a/", 30000) + "x.yml", "version: ["},
        {"config/ok.yml", "version: 1\nmetadata: {name: ok, kind: devices}\ndevices: {}\n"}},
       nullptr},
      {"oversized entry", {{"config/big.yml", "=" + std::to_string((32 << 20) + 1)}},
       "config/big.yml: open config/big.yml: file larger than 33554432 bytes"},
  };
  std::vector<std::pair<fs::path, ZipEntries>> archives;
  for (const auto& c : cases) {
    // Archive names are indexed by archives.size() before each insert, giving case0.zip, case1.zip
    // and so on in case order.
    archives.emplace_back(temp.path() / fmt::format("case{}.zip", archives.size()), c.entries);
  }
  // All archives are written by one Python run before any scan.
  PythonZips(archives);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path& archive = archives[i].first;
    Scanner scanner(StarlarkScripts());
    auto err = scanner.Scan(archive.string());
    if (c.error == nullptr) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
    } else {
      EXPECT_EQ(err.Message(), fmt::format("scanning {}: {}", archive.string(), c.error)) << c.name;
    }
  }

  // Scanned as a directory, "reports" joined with "../../secret.star" cleans to "../secret.star",
  // which is refused before any read.
  std::ofstream(temp.path() / "dir" / "reports" / "r.yml") << ReportsWithScript("../../secret.star");
  Scanner scanner(StarlarkScripts());
  EXPECT_EQ(scanner.Scan((temp.path() / "dir").string()).Message(),
            fmt::format("scanning {}: reports/r.yml: script file '../../secret.star' of report r "
                        "is outside the configuration tree",
                        (temp.path() / "dir").string()));
}

TEST(ScannerTest, ScriptErrorsStopTheScan) {
  TempDir temp;
  fs::create_directories(temp.path() / "reports");
  std::ofstream(temp.path() / "lib.star") << "FAIL";
  RecordingChecker checker;
  Scanner scanner(checker);
  // A library check error keeps its own "name:line:col" form under the scan prefix.
  EXPECT_EQ(scanner.Scan(temp.path().string()).Message(),
            fmt::format("scanning {}: lib.star:1:1: got FAIL", temp.path().string()));

  fs::remove(temp.path() / "lib.star");
  std::ofstream(temp.path() / "reports" / "r.yml")
      << "version: 1\nmetadata: {name: r, kind: reports}\nreports:\n"
         "  r: {script: !starlark FAIL}\n";
  // An inline script fails during decoding, and the position of the script in the YAML is added.
  EXPECT_EQ(scanner.Scan(temp.path().string()).Message(),
            fmt::format("scanning {}: reports/r.yml: invalid list item: 'r': script syntax error: "
                        "reports/r.yml:1:1: got FAIL at 4:15",
                        temp.path().string()));

  std::ofstream(temp.path() / "reports" / "r.yml") << ReportsWithScript("missing.star");
  // The scanner can be reused here because the earlier r.yml failed before its (name, kind) was
  // recorded. A missing external file gives the tree's read error with no document prefix.
  EXPECT_EQ(scanner.Scan(temp.path().string()).Message(),
            fmt::format("scanning {}: open reports/missing.star: No such file or directory",
                        temp.path().string()));
}

}  // namespace
}  // namespace zendor::config
