/*
 * Table tests for ParseAddress: which texts become TCP addresses on the loopback host, which
 * become unix socket paths, and which are refused with the splitter's message after "address" and
 * the input.
 */
#include "socket/address.h"

#include <gtest/gtest.h>

namespace zendor::socket {
namespace {

// Service names resolve only when no colon is present ("http" becomes 80). "99999" is out of port
// range, so it is taken as a file name rather than refused.
TEST(ParseAddressTest, TellsTcpFromUnixAndFillsTheLoopbackHost) {
  struct Case {
    std::string text, network, address;
  } cases[] = {
      {"8080", "tcp", "127.0.0.1:8080"},
      {"", "tcp", "127.0.0.1:0"},
      {"http", "tcp", "127.0.0.1:80"},
      {":9000", "tcp", "127.0.0.1:9000"},
      {"0.0.0.0:9000", "tcp", "0.0.0.0:9000"},
      {"[::1]:9000", "tcp", "[::1]:9000"},
      {"localhost:http", "tcp", "localhost:http"},
      {"/run/api.sock", "unix", "/run/api.sock"},
      {"api.sock", "unix", "api.sock"},
      {"99999", "unix", "99999"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseAddress(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().Message();
    EXPECT_EQ(parsed->network, c.network) << c.text;
    EXPECT_EQ(parsed->address, c.address) << c.text;
  }
}

// A bare IPv6 address with a port needs brackets, and a bracket or port out of place is refused as
// well.
TEST(ParseAddressTest, RefusesWhatCannotBeSplitIntoHostAndPort) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"::1:9000", "address ::1:9000: too many colons in address"},
      {"[::1]9000:", "address [::1]9000:: missing port in address"},
      {"[::1:9000", "address [::1:9000: missing ']' in address"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseAddress(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().Message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace zendor::socket
