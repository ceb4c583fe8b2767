/*
 * Runs a table of names and hosts through CheckDeviceIdentity and compares the whole error
 * message, which is empty when the pair is accepted.
 */
#include "config/device_identity.h"

#include <string>

#include <gtest/gtest.h>

namespace zendor::config {
namespace {

TEST(DeviceIdentityTest, NamesAndHostsAreBoundedAndPrintable) {
  // 255 bytes is the longest accepted value, and one more byte gives the 256-byte rejections
  // below.
  const std::string longest(kMaxDeviceIdentity, 'a');
  const struct {
    std::string name;
    std::string host;
    std::string error;  // empty: accepted
  } cases[] = {
      {"edge-1", "192.0.2.1", ""},
      {"Zürich core", "router.example", ""},
      {longest, longest, ""},
      {"", "192.0.2.1", "device name is empty"},
      {"edge-1", "", "device \"edge-1\": host is empty"},
      {longest + "a", "192.0.2.1", "device name of 256 bytes is longer than 255 bytes"},
      {std::string(900000, 'x'), "192.0.2.1",
       "device name of 900000 bytes is longer than 255 bytes"},
      {"edge-1", longest + "a", "device \"edge-1\": host of 256 bytes is longer than 255 bytes"},
      {"edge\n1", "192.0.2.1", "device name \"edge\\n1\" holds a control character"},
      {"edge\x7f", "192.0.2.1", "device name \"edge\\x7f\" holds a control character"},
      {"edge-1", "192.0.2.1\t",
       "device \"edge-1\": host \"192.0.2.1\\t\" holds a control character"},
      // The name is checked first; the host's error names a sound device.
      {"", "", "device name is empty"},
  };
  for (const auto& c : cases) {
    kit::errors::Error err = CheckDeviceIdentity(c.name, c.host);
    // The streamed text only labels a failing case. The name is cut to 20 bytes so the 900000-byte
    // case does not flood the output.
    EXPECT_EQ(err ? err.Message() : "", c.error) << c.name.substr(0, 20) << "@" << c.host;
  }
}

}  // namespace
}  // namespace zendor::config
