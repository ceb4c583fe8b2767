/*
 * One table runs each value through both checks. The "s" literal keeps the embedded NUL, which a
 * plain literal would cut off on conversion to std::string. Bytes at or above 0x80 are where the
 * two checks disagree.
 */
#include "lib/kit/headertext/header_text.h"

#include <string>

#include <gtest/gtest.h>

namespace zendor::kit::headertext {
namespace {

TEST(HeaderTextTest, WhatEachHeadCarries) {
  using namespace std::string_literals;
  const struct {
    std::string value;
    bool http;
    bool grpc;
  } cases[] = {
      {"", true, true},
      {"tok-en_1 ~!", true, true},
      {"secret\n", false, false},
      {"a\r\nX-Injected: 1", false, false},
      {"a\0b"s, false, false},
      {"a\tb", false, false},
      {"a\x7f", false, false},
      {"p\xc3\xa4ss", true, false},  // UTF-8: obs-text in HTTP, fatal to gRPC
      {"\xa0", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitsHttpHeader(c.value), c.http) << testing::PrintToString(c.value);
    EXPECT_EQ(FitsGrpcMetadata(c.value), c.grpc) << testing::PrintToString(c.value);
  }
}

}  // namespace
}  // namespace zendor::kit::headertext
