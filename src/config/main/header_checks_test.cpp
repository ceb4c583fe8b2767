/*
 * Tests the header checks through full config loads. Each case loads a small YAML text into
 * NewDefaultConfig with LoadBytes, compares the start of the error message, and confirms the
 * message never repeats the test secret. Variables set in SetUp supply values that end in LF or
 * CRLF, hold an embedded header line, or are clean. This lets the cases tell a value read from a
 * variable from one written in the file. Further tests cover accepted files, the path prefix added
 * by Load, and CheckAgentVariables called directly.
 */
#include <string>

#include <gtest/gtest.h>

#include "config/main/header_checks.h"
#include "config/main/main_config.h"
#include "config/testing/temp_dir.h"
#include "lib/kit/env/env.h"

namespace zendor::config {
namespace {

class HeaderChecksTest : public ::testing::Test {
 protected:
  // kit::env::Set returns an error that is empty on success, so ASSERT_FALSE stops the test if a
  // variable cannot be set.
  void SetUp() override {
    // Every refused value holds hunter2, which no message may repeat.
    ASSERT_FALSE(kit::env::Set("ZHDR_NL", "hunter2\n"));
    ASSERT_FALSE(kit::env::Set("ZHDR_CRLF", "hunter2\r\n"));
    ASSERT_FALSE(kit::env::Set("ZHDR_INNER", "hunter2\r\nX-Evil: 1"));
    ASSERT_FALSE(kit::env::Set("ZHDR_OK", "hunter2"));
  }
};

std::string Influx(const std::string& lines) {
  return "export:\n  influx:\n    endpoint: http://db\n" + lines;
}

// Each refusal names the setting and its place; the variable that brought a
// control character is named, the value never.
TEST_F(HeaderChecksTest, RefusesWhatCannotTravelInARequestHead) {
  // `ends` is the tail for a value whose last character is a line break, CRLF included; `holds` is
  // the tail for any other control character, such as a CR LF followed by more text.
  const std::string ends =
      " ends in a line break, which would end the request head early; remove it (a secret made "
      "from a file keeps the file's last line break) at ";
  const std::string holds = " holds a control character, which a request header cannot carry at ";
  // The control endpoint's credentials travel as gRPC metadata.
  const std::string ends_grpc =
      " ends in a line break, which gRPC metadata cannot carry; remove it (a secret made from a "
      "file keeps the file's last line break) at ";
  // The gRPC tails also name bytes outside printable ASCII, which the last case's U+00A0
  // exercises.
  const std::string holds_grpc =
      " holds a control character or a byte outside printable ASCII, which gRPC metadata cannot "
      "carry at ";
  // Messages end with the line:column of the value, or of the key for header-name faults: `
  // X-Api-Key: ` puts the value at 5:18 and the key at 5:7. A variable is named only when it
  // brought the character, so a line break written after ${env:ZHDR_OK} names none.
  const struct {
    std::string file, message;
  } cases[] = {
      {Influx("    token: ${env:ZHDR_NL}\n"),
       "export influx token: environment variable ZHDR_NL" + ends + "4:12"},
      {Influx("    token: ${env:ZHDR_CRLF}\n"),
       "export influx token: environment variable ZHDR_CRLF" + ends + "4:12"},
      {Influx("    token: \"Bearer ${env:ZHDR_NL}\"\n"),
       "export influx token: environment variable ZHDR_NL" + ends + "4:12"},
      {Influx("    token: ${env:ZHDR_INNER}\n"),
       "export influx token: environment variable ZHDR_INNER" + holds + "4:12"},
      // Written in the file, not read from the variable.
      {Influx("    token: \"hunter2\\r\\nX-Evil: 1\"\n"), "export influx token" + holds + "4:12"},
      {Influx("    token: \"${env:ZHDR_OK}\\n\"\n"), "export influx token" + holds + "4:12"},
      {Influx("    headers:\n      X-Api-Key: ${env:ZHDR_NL}\n"),
       "export influx headers X-Api-Key: environment variable ZHDR_NL" + ends + "5:18"},
      {Influx("    headers:\n      X-Api-Key: \"a\\x00b\"\n"),
       "export influx headers X-Api-Key" + holds + "5:18"},
      {Influx("    headers:\n      X Api: v\n"),
       "export influx headers: \"X Api\" is not a header name (letters, digits and "
       "!#$%&'*+-.^_`|~ only) at 5:7"},
      {Influx("    headers:\n      \"X-A\\r\\nX-Evil\": v\n"),
       "export influx headers: \"X-A\\r\\nX-Evil\" is not a header name (letters, digits and "
       "!#$%&'*+-.^_`|~ only) at 5:7"},
      {Influx("    headers:\n      \"X-A:\": v\n"), "export influx headers: \"X-A:\" is not"},
      {Influx("    headers:\n      Content-Length: \"5\"\n"),
       "export influx headers: Content-Length frames the request, which the write client does "
       "itself; it cannot be configured at 5:7"},
      {Influx("    headers:\n      transfer-encoding: chunked\n"),
       "export influx headers: transfer-encoding frames the request"},
      {"export:\n  tarvix:\n    email: a@b\n    token: ${env:ZHDR_NL}\n",
       "export tarvix token: environment variable ZHDR_NL" + ends + "4:12"},
      {"export:\n  tarvix:\n    email: \"hunter2\\n\"\n", "export tarvix email" + holds + "3:12"},
      {"export:\n  tarvix:\n    company_id: ${env:ZHDR_CRLF}\n",
       "export tarvix company_id: environment variable ZHDR_CRLF" + ends + "3:17"},
      {"export:\n  tarvix:\n    user_id: \"hunter2\\t\"\n", "export tarvix user_id" + holds},
      // The client's own headers: a configured one would replace it.
      {Influx("    headers:\n      Content-Type: text/csv\n"),
       "export influx headers: Content-Type describes the request the write client makes (a "
       "gzip body of line protocol to the endpoint's host); it cannot be configured at 5:7"},
      {Influx("    headers:\n      content-encoding: identity\n"),
       "export influx headers: content-encoding describes the request"},
      {Influx("    headers:\n      HOST: db.example\n"), "export influx headers: HOST describes"},
      {Influx("    token: t\n    headers:\n      Authorization: Bearer x\n"),
       "export influx headers: Authorization would replace the one the token makes; give either "
       "the token or this header at 6:7"},
      {"control_endpoint:\n  email: ${env:ZHDR_NL}\n",
       "control_endpoint email: environment variable ZHDR_NL" + ends_grpc + "2:10"},
      {"control_endpoint:\n  token: ${env:ZHDR_INNER}\n",
       "control_endpoint token: environment variable ZHDR_INNER" + holds_grpc + "2:10"},
      {"control_endpoint:\n  token: \"hunter2\\u00a0\"\n", "control_endpoint token" + holds_grpc},
  };
  for (const auto& c : cases) {
    // A fresh default config per case keeps earlier loads from leaving state behind.
    Config config = NewDefaultConfig();
    auto err = config.LoadBytes(c.file, false);
    // ASSERT stops the loop at the first case that loads cleanly and shows its text.
    ASSERT_TRUE(err) << c.file;
    // Only the expected prefix is compared, so short expectations such as "HOST describes" stand
    // without the full message.
    EXPECT_EQ(err.Message().substr(0, c.message.size()), c.message) << c.file;
    // The secret must appear in no message, whether it came from a variable or was written in the
    // file.
    EXPECT_EQ(err.Message().find("hunter2"), std::string::npos) << err.Message();
  }
}

// Accepted: a token from a variable with no line break, a header value with a space, a name with
// allowed punctuation such as "X_A.b~!", and quoted numbers.
TEST_F(HeaderChecksTest, OrdinaryCredentialsAndHeadersLoad) {
  Config config = NewDefaultConfig();
  const std::string file = Influx(
      "    token: ${env:ZHDR_OK}\n"
      "    headers: {X-Api-Key: \"k ${env:ZHDR_OK}\", x-tv-device-shard: \"9\", \"X_A.b~!\": v}\n"
      "  tarvix: {email: a@b, token: \"${env:ZHDR_OK}\", company_id: \"7\"}\n"
      "control_endpoint: {email: a@b, token: t}\n");
  auto err = config.LoadBytes(file, false);
  ASSERT_FALSE(err) << err.Message();
  // Without a token, the configured Authorization replaces nothing.
  Config bearer = NewDefaultConfig();
  err = bearer.LoadBytes(Influx("    headers: {Authorization: \"Bearer ${env:ZHDR_OK}\"}\n"),
                         false);
  EXPECT_FALSE(err) << err.Message();
  // The loaded values hold the expanded variable text, so passing the checks leaves the values as
  // they were.
  EXPECT_EQ(config.Export.Influx->Token.Value(), "hunter2");
  EXPECT_EQ(config.Export.Influx->Headers.at("X-Api-Key").Value(), "k hunter2");
  EXPECT_EQ(config.Export.Tarvix->Token.Value(), "hunter2");
}

TEST_F(HeaderChecksTest, LoadNamesTheFile) {
  TempDir dir;
  dir.Write({{"config.yml", Influx("    token: ${env:ZHDR_NL}\n")}});
  const std::string path = (dir.path() / "config.yml").string();
  Config config = NewDefaultConfig();
  // Load prefixes the same message with the file path and a colon.
  EXPECT_EQ(config.Load(path, false).Message(),
            path + ": export influx token: environment variable ZHDR_NL ends in a line break, "
                   "which would end the request head early; remove it (a secret made from a file "
                   "keeps the file's last line break) at 4:12");
}

// Calls CheckAgentVariables directly. The all-empty case is accepted, since an empty value holds
// no disallowed character, and the token with bytes above 0x7f is refused as outside printable
// ASCII.
TEST_F(HeaderChecksTest, AgentVariablesNameTheirVariable) {
  using kit::secret::Secret;
  const std::string holds_grpc =
      " holds a control character or a byte outside printable ASCII, which gRPC metadata cannot "
      "carry";
  const struct {
    std::string id;
    Secret email, token;
    std::string message;  // empty: accepted
  } cases[] = {
      {"agent-1", Secret("a@b"), Secret("hunter2"), ""},
      {"", Secret(""), Secret(""), ""},
      {"agent-1", Secret("a@b"), Secret("hunter2\r\n"),
       "environment variable TARVIX_API_TOKEN ends in a line break, which gRPC metadata cannot "
       "carry; remove it (a secret made from a file keeps the file's last line break)"},
      {"agent-1", Secret("hunter2\nX-Evil: 1"), Secret("t"),
       "environment variable TARVIX_API_EMAIL" + holds_grpc},
      {"agent-1", Secret("a@b"), Secret("hunter2\xc3\xa4"),
       "environment variable TARVIX_API_TOKEN" + holds_grpc},
      // Sent in both HTTP destinations' heads and in the discovery reports'
      // metadata.
      {"agent-1\r\nX-Evil: 1", Secret("a@b"), Secret("t"),
       "environment variable TARVIX_AGENT_ID" + holds_grpc},
      {"agent-1\n", Secret("a@b"), Secret("t"),
       "environment variable TARVIX_AGENT_ID ends in a line break, which gRPC metadata cannot "
       "carry; remove it (a secret made from a file keeps the file's last line break)"},
  };
  for (const auto& c : cases) {
    Agent agent;
    agent.ID = c.id;
    agent.Credentials = {c.email, c.token};
    const kit::errors::Error err = CheckAgentVariables(agent);
    // The message is taken only when err is set, so an accepted case compares against an empty
    // string.
    EXPECT_EQ(err ? err.Message() : "", c.message);
  }
}

}  // namespace
}  // namespace zendor::config
