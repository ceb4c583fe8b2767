/*
 * Checks CleanManufacturer on a table of raw sysDescr inputs, and GetDeviceManufacturer against
 * static getters built from snmprec text.
 */
#include "legacymetadata/util/manufacturer.h"

#include <gtest/gtest.h>

#include "lib/kit/runtime/testing/wait_for.h"
#include "snmp/snmprec/reader.h"
#include "snmp/snmprec/static_getter.h"

namespace zendor::legacymetadata::util {
namespace {

TEST(CleanManufacturer, DecodesFlattensTrimsCutsAndEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Invalid UTF-8 is replaced byte by byte: the bad lead byte 0xf8 and each stray continuation
  // byte after it give one U+FFFD each.
  const Case cases[] = {
      {"Cisco IOS\r\nVersion 15", "Cisco IOS/Version 15"},
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QUJ", "QUJ"},  // not a whole Base64 text
      {"  say \"hi\"\t", "say \\\"hi\\\""},
      {"caf\xc3\xa9", "caf\\u00e9"},
      {"bad \xff byte", "bad \\ufffd byte"},
      {"\xf8\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // no such lead byte
      {"\xc0\xaf", "\\ufffd\\ufffd"},                             // overlong
      {"tab\tbell\a", "tab\\tbell\\a"},
      {"\xf0\x9f\x98\x80", "\\U0001f600"},
      {std::string(130, 'x') + "tail", std::string(128, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanManufacturer(c.in), c.out);
  }
}

// Parses snmprec text into a static getter with default settings.
std::unique_ptr<snmp::snmprec::StaticSNMPGetter> Getter(std::string_view snmprec) {
  auto records = snmp::snmprec::ParseSnmprec(snmprec, "dev.snmprec", {}, {});
  EXPECT_TRUE(records.has_value());
  return snmp::snmprec::NewStaticSNMPGetter(
      std::make_shared<const common::ParsedOIDs>(std::move(*records)), {});
}

TEST(GetDeviceManufacturer, FirstSysDescrOrEmpty) {
  using kit::runtime::Await;
  // Only the walk under .1.1.1 counts, so the .2.0 row never reaches the manufacturer; tag 4 is an
  // octet string, while tag 2, an integer, gives an empty result.
  auto with = Getter("1.3.6.1.2.1.1.1.0|4|Huawei Versatile Routing Platform\n1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.2011\n");
  EXPECT_EQ(Await(GetDeviceManufacturer(*with, {})), "Huawei Versatile Routing Platform");
  auto without = Getter("1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.2011\n");
  EXPECT_EQ(Await(GetDeviceManufacturer(*without, {})), "");
  auto number = Getter("1.3.6.1.2.1.1.1.0|2|7\n");
  EXPECT_EQ(Await(GetDeviceManufacturer(*number, {})), "");
}

}  // namespace
}  // namespace zendor::legacymetadata::util
