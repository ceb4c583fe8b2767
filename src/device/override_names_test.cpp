/*
 * Checks UnknownOverrideNames against reports built in memory and a lookup over one joined source.
 * The cases are an override that names a missing report, a misspelled metric, a filter key that is
 * no join index, and a filter on a table the report pairs by position with another. Each test
 * fills an Override with names and the places where they were written, and compares the exact
 * warnings. It then changes one part of the report and checks that the matching warning goes away
 * or changes its wording.
 */
#include "device/override_names.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "config/combine_index.h"
#include "config/field_value.h"
#include "config/source_registry.h"

namespace zendor::device {
namespace {

// A field labelled label whose value reads column of table, the shape of each field the tests give
// a report.
std::shared_ptr<const config::Field> TableField(const std::string& label, const std::string& table,
                                                const std::string& column) {
  auto value = std::make_shared<config::TableValue>();
  value->Table = table;
  value->Value = column;
  auto field = std::make_shared<config::Field>();
  field->Label = label;
  field->Value = std::move(value);
  return field;
}

// The device's lookup over a registry of the one source, as polling finds it.
struct Registry {
  // The one source is registered under the document name "joins". source_of captures this, so a
  // copy of a Registry would still look up in the original's sources; each test keeps its one
  // Registry in place.
  explicit Registry(std::shared_ptr<const config::Source> source)
      : sources(config::NewSources({{"joins", {std::move(source)}}})) {}
  config::Sources sources;
  SourceOf source_of = [this](const std::string& oid) { return sources.Find(oid); };
};

// A device's override checked against one report of two fields, polled
// through a source joined on ifIndex.
TEST(UnknownOverrideNamesTest, NamesWhatTheReportsDoNotHave) {
  // Both fields read table 1.3.6.1.2.1.2.2, the OID the joined source is stored under, so the
  // lookup gives that source and its one join index 1.3.6.1.2.1.2.2.1.1.
  auto report = std::make_shared<config::Report>();
  report->Name = "interfaces";
  for (const char* label : {"name", "in_octets"}) {
    report->Fields.Items.push_back(TableField(label, "1.3.6.1.2.1.2.2", "1.3.6.1.2.1.2.2.1.10"));
  }
  auto joined = std::make_shared<config::Source>();
  joined->Kind = "table";
  joined->OID = "1.3.6.1.2.1.2.2";
  joined->Join.Index = "1.3.6.1.2.1.2.2.1.1";
  const Registry registry(joined);

  config::Override block;
  block.Places.Origin = "devices/lab.yml";
  // A name with a recorded place is reported "at devices/lab.yml:4:20"; the filter 'name' has no
  // place, so its warning says "in devices/lab.yml" instead.
  block.Places.Reports["systen"] = {4, 20};
  block.Places.Metrics[{"interfaces", "in_octetz"}] = {5, 30};
  block.Reports["systen"].Enable = false;
  // 'in_octetz' warns and suggests the nearest field, 'in_octets', which itself passes; the filter
  // keyed by the join index OID passes, while 'name' is a field label, so its warning lists the
  // join indexes.
  config::Change change;
  change.Metrics["in_octetz"].Enabled = config::Enabled::False;
  change.Metrics["in_octets"].Enabled = config::Enabled::False;
  change.InterfaceFilter["1.3.6.1.2.1.2.2.1.1"] = {"2"};
  change.InterfaceFilter["name"] = {"eth0"};
  block.Reports["interfaces"].Change = change;

  EXPECT_EQ(UnknownOverrideNames(block, {report}, registry.source_of),
            (std::vector<std::string>{
                "override metric 'in_octetz' of report interfaces at devices/lab.yml:5:30: the "
                "report has no such field; did you mean 'in_octets'?",
                "override filter 'name' of report interfaces in devices/lab.yml: a filter's key is "
                "the index OID of a joined table the report reads (its join indexes: "
                "1.3.6.1.2.1.2.2.1.1)",
                "override of report 'systen' at devices/lab.yml:4:20: the device's profiles have "
                "no such report"}));
  // A script may append fields: its report's metric names are not checked.
  auto scripted = std::make_shared<config::Report>(report->Clone());
  // Giving the clone a Script silences the 'in_octetz' warning. The unknown report and the 'name'
  // filter are removed first, so an empty result can only mean that the metric check was skipped.
  scripted->Script = std::make_shared<config::Script>();
  block.Reports.erase("systen");
  block.Reports["interfaces"].Change->InterfaceFilter.erase("name");
  EXPECT_TRUE(UnknownOverrideNames(block, {scripted}, registry.source_of).empty());
}

// A filter narrows its table alone: a report that pairs that table by
// position with another (a different index name) would join different rows.
TEST(UnknownOverrideNamesTest, NamesAFilterOnATablePairedByPosition) {
  const std::string iftable = "1.3.6.1.2.1.2.2", ifxtable = "1.3.6.1.2.1.31.1.1";
  auto report = std::make_shared<config::Report>();
  report->Name = "interfaces";
  for (const auto& [label, table, column] :
       {std::tuple{"name", ifxtable, ifxtable + ".1.1"}, {"in_octets", iftable, iftable + ".1.10"}}) {
    report->Fields.Items.push_back(TableField(label, table, column));
  }
  // Only ifxtable gets the index name 'ifIndex'; iftable has no combine entry, so its name is
  // empty, as the warning's "index names '' and 'ifIndex'" shows.
  report->Combine.Items.push_back(std::make_shared<const config::CombineIndex>(
      config::CombineIndex{"ifx", ifxtable, "ifIndex"}));
  auto joined = std::make_shared<config::Source>();
  joined->Kind = "table";
  joined->OID = iftable;
  joined->Join.Index = iftable + ".1.1";
  const Registry registry(joined);

  config::Override block;
  block.Places.Origin = "devices/lab.yml";
  // The filter is keyed by the join index, so it passes the join check and warns only about the
  // pairing, at its recorded place 12:23.
  block.Places.Filters[{"interfaces", joined->Join.Index}] = {12, 23};
  block.Reports["interfaces"].Change.emplace().InterfaceFilter[joined->Join.Index] = {"2"};
  EXPECT_EQ(UnknownOverrideNames(block, {report}, registry.source_of),
            (std::vector<std::string>{
                "override filter '1.3.6.1.2.1.2.2.1.1' of report interfaces at "
                "devices/lab.yml:12:23 narrows the rows of table 1.3.6.1.2.1.2.2, which the "
                "report pairs by position with table 1.3.6.1.2.1.31.1.1 (index names '' and "
                "'ifIndex'): a record would join rows of different indexes; give both tables one "
                "index name under `combine`"}));

  // Under one index name the rows pair by index.
  auto paired = std::make_shared<config::Report>(report->Clone());
  // An entry naming iftable's index 'ifIndex' as well puts both tables under one index name, so
  // the same filter no longer warns.
  paired->Combine.Items.push_back(std::make_shared<const config::CombineIndex>(
      config::CombineIndex{"if", iftable, "ifIndex"}));
  EXPECT_TRUE(UnknownOverrideNames(block, {paired}, registry.source_of).empty());

  // Without `combine` the first table gets an index of its own, a name no
  // document holds: the warning says so instead.
  auto unnamed = std::make_shared<config::Report>(report->Clone());
  unnamed->Combine.Items.clear();
  // With the fields swapped, in_octets comes first, so iftable is the first table the report
  // reads; the entry from ImplicitCombine then gives the warning its "index of its own" wording.
  std::swap(unnamed->Fields.Items[0], unnamed->Fields.Items[1]);
  unnamed->Combine.Items.push_back(
      std::make_shared<const config::CombineIndex>(*unnamed->ImplicitCombine()));
  EXPECT_EQ(UnknownOverrideNames(block, {unnamed}, registry.source_of),
            (std::vector<std::string>{
                "override filter '1.3.6.1.2.1.2.2.1.1' of report interfaces at "
                "devices/lab.yml:12:23 narrows the rows of table 1.3.6.1.2.1.2.2, which the "
                "report pairs by position with table 1.3.6.1.2.1.31.1.1 (without `combine` the "
                "report reads its first table, 1.3.6.1.2.1.2.2, under an index of its own): a "
                "record would join rows of different indexes; give both tables one index name "
                "under `combine`"}));
}

}  // namespace
}  // namespace zendor::device
