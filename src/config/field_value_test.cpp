/*
 * Runs every SNMP value kind and one config fact through Field::Validate against a single
 * SourceMap. It compares the exact messages, including their order and the " in field <label>"
 * suffix. No field here has a position, so no " at" part is expected. Two final checks show
 * Field::Source returning the registered source, and null for a config fact.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/field.h"
#include "config/source_map.h"

namespace zendor::config {
namespace {

// Every source has the same origin, which appears in the fetch-list message. An empty fetch list
// means nothing is restricted.
std::shared_ptr<const Source> MakeSource(std::vector<std::string> fetch) {
  auto source = std::make_shared<Source>();
  source->List = std::move(fetch);
  source->Origin = "sources/core.yml";
  return source;
}

// Only the message text is compared.
std::vector<std::string> Messages(const Field& field, const SourceMap& sources) {
  std::vector<std::string> messages;
  for (const auto& err : field.Validate(sources)) messages.push_back(err.Message());
  return messages;
}

// Only the label and value are set, and Place is left at its default. As the expected messages
// show, this means no position is appended.
template <class T>
Field MakeField(std::string label, T value) {
  Field field;
  field.Label = std::move(label);
  field.Value = std::make_shared<const T>(std::move(value));
  return field;
}

TEST(FieldValueTest, ValidatesAgainstSources) {
  SourceMap sources;
  // Each key is the exact OID that a value looks up. Prefixes of a key are not found.
  sources.SnmpTables["1.3.6.1.2.1.2.2"] = MakeSource({});
  // This group fetches only one OID, so not_fetched, a descendant outside that list, gets the
  // fetch-list error.
  sources.SnmpGroups["1.3.6.1.2.1.1"] = MakeSource({"1.3.6.1.2.1.1.5.0"});
  sources.SnmpGroups["1.3.6.1.2.1.25"] = MakeSource({});
  sources.SnmpValues["1.3.6.1.2.1.1.5.0"] = MakeSource({});

  TableValue column;
  column.Table = "1.3.6.1.2.1.2.2";
  column.Value = "1.3.6.1.2.1.2.2.1.10";
  // Keeps the same table but puts 2 after it instead of 1, which breaks the
  // table-then-1-then-column form.
  TableValue not_column = column;
  not_column.Value = "1.3.6.1.2.1.2.2.2.10";
  // The table is unregistered, and the value sits under a different table, so both problems are
  // expected, with the missing source first.
  TableValue unknown_table;
  unknown_table.Table = "1.3.6.1.2.1.31.1.1";
  unknown_table.Value = "1.3.6.1.2.1.2.2.1.10";
  GroupValue not_fetched;
  not_fetched.Group = "1.3.6.1.2.1.1";
  not_fetched.Value = "1.3.6.1.2.1.1.3.0";
  // A value equal to its own group counts as a descendant, and the group's empty fetch list
  // accepts it.
  GroupValue whole_group;
  whole_group.Group = "1.3.6.1.2.1.25";
  whole_group.Value = "1.3.6.1.2.1.25";
  // The value is neither under its group nor in the group's fetch list, so both problems are
  // expected in that order.
  GroupValue everything_wrong;
  everything_wrong.Group = "1.3.6.1.2.1.1";
  everything_wrong.Value = "1.3.6.1.2.1.10";
  // The group is a text prefix of the value but not a component prefix. The group is also
  // unregistered, so the missing-source error comes first.
  GroupValue prefix_of_text;
  prefix_of_text.Group = "1.3.6.1.2.1.2";
  prefix_of_text.Value = "1.3.6.1.2.1.25.1";
  ScalarValue scalar;
  scalar.Value = "1.3.6.1.2.1.1.5.0";
  ScalarValue unknown_scalar;
  unknown_scalar.Value = "1.3.6.1.2.1.1.6.0";
  // Config facts have no source and no checks, so this one passes and Source returns null.
  ConfigValue fact;
  fact.Group = "device";
  fact.Value = "name";

  struct Case {
    Field field;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {MakeField("in", column), {}},
      {MakeField("in", not_column),
       {"value OID 1.3.6.1.2.1.2.2.2.10 must be of the form table OID (1.3.6.1.2.1.2.2) then 1 "
        "then the column in field in"}},
      {MakeField("x", unknown_table),
       {"no source found for table OID 1.3.6.1.2.1.31.1.1 in field x",
        "value OID 1.3.6.1.2.1.2.2.1.10 must be of the form table OID (1.3.6.1.2.1.31.1.1) then "
        "1 then the column in field x"}},
      {MakeField("uptime", not_fetched),
       {"value OID 1.3.6.1.2.1.1.3.0 is not in fetch list of group OID 1.3.6.1.2.1.1 defined in "
        "sources/core.yml in field uptime"}},
      {MakeField("g", whole_group), {}},
      {MakeField("g", everything_wrong),
       {"value OID 1.3.6.1.2.1.10 is not a descendent of group OID 1.3.6.1.2.1.1 in field g",
        "value OID 1.3.6.1.2.1.10 is not in fetch list of group OID 1.3.6.1.2.1.1 defined in "
        "sources/core.yml in field g"}},
      {MakeField("p", prefix_of_text),
       {"no source found for group OID 1.3.6.1.2.1.2 in field p",
        "value OID 1.3.6.1.2.1.25.1 is not a descendent of group OID 1.3.6.1.2.1.2 in field p"}},
      {MakeField("name", scalar), {}},
      {MakeField("loc", unknown_scalar), {"no source found for value OID 1.3.6.1.2.1.1.6.0 in field loc"}},
      {MakeField("device", fact), {}},
  };
  // The label is streamed on failure to show which case broke.
  for (const auto& c : cases) {
    EXPECT_EQ(Messages(c.field, sources), c.errors) << c.field.Label;
  }
  // This compares shared pointers, so the very object that was registered must come back.
  EXPECT_EQ(MakeField("in", column).Source(sources), sources.SnmpTables["1.3.6.1.2.1.2.2"]);
  EXPECT_EQ(MakeField("device", fact).Source(sources), nullptr);
}

}  // namespace
}  // namespace zendor::config
