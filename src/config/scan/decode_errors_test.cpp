/*
 * Checks the scanner's decode errors word for word. Each case parses one YAML document as doc.yml
 * against an empty file tree and compares the whole message, position included. The cases cover
 * the envelope (version, metadata and body), keyed lists, fields, report keys, sources and device
 * entries. A second test feeds gNMI credentials that gRPC metadata cannot carry, both as literal
 * escapes and through environment variables, and ends with a printable pair that must decode.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "config/scan/scanner.h"
#include "config/script_checker.h"
#include "lib/kit/env/env.h"

namespace zendor::config {
namespace {

// A file tree with nothing in it, so no case can load another file.
class NoFiles final : public FileTree {
 public:
  // Walk returns an empty error without calling the callback.
  kit::errors::Error Walk(const WalkFunc&) const override { return {}; }
  kit::errors::Result<std::string> ReadFile(std::string_view path) const override {
    // Every read fails with an open error that names the requested path.
    return tl::unexpected(kit::errors::Errorf("open {}: file does not exist", path));
  }
};

// One decode case: a label printed on failure, the full document text, and the exact expected
// message.
struct Case {
  const char* name;
  const char* text;
  // The whole message: it starts with "doc.yml: " and usually ends in "at line:column", both
  // 1-based. In "version: one", the 9 characters "version: " put `one` at column 10, hence 1:10.
  const char* error;
};

// Each document is read as doc.yml; the error is the whole text.
const Case kCases[] = {
    // Envelope.
    {"empty file", "", "doc.yml: empty document: no keys, only comments or blanks"},
    {"comments only", "# devices to come\n\n", "doc.yml: empty document: no keys, only comments or blanks"},
    {"null top level", "~\n", "doc.yml: empty document: no keys, only comments or blanks"},
    {"no version", "metadata: {name: a, kind: devices}\ndevices: {}\n",
     "doc.yml: missing version: the first key is `version: 1`"},
    {"version 2", "version: 2\nmetadata: {name: a, kind: devices}\ndevices: {}\n",
     "doc.yml: unsupported version 2"},
    {"no kind", "version: 1\nmetadata: {name: a}\ndevices: {}\n",
     "doc.yml: missing metadata: kind"},
    {"no name", "version: 1\nmetadata: {kind: devices}\ndevices: {}\n",
     "doc.yml: missing metadata: name"},
    {"body missing", "version: 1\nmetadata: {name: a, kind: devices}\n",
     "doc.yml: missing devices"},
    {"body null", "version: 1\nmetadata: {name: a, kind: devices}\ndevices:\n",
     "doc.yml: missing devices"},
    {"include body missing", "version: 1\nmetadata: {name: a, kind: include}\nappend: true\n",
     "doc.yml: missing include"},
    {"other body", "version: 1\nmetadata: {name: a, kind: devices}\ndevices: {}\nreports: {}\n",
     "doc.yml: devices contains reports"},
    {"fields in devices", "version: 1\nmetadata: {name: a, kind: devices}\ndevices: {}\nfields: {}\n",
     "doc.yml: devices contains include"},
    {"kind case", "version: 1\nmetadata: {name: a, kind: Devices}\ndevices: {}\n",
     "doc.yml: Devices contains devices"},
    {"device without host", "version: 1\nmetadata: {name: a, kind: devices}\ndevices: {r1: {}}\n",
     "doc.yml: device \"r1\": host is empty"},
    {"device with an empty name",
     "version: 1\nmetadata: {name: a, kind: devices}\ndevices: {\"\": {host: 192.0.2.1}}\n",
     "doc.yml: device name is empty"},
    {"device host with a control character",
     "version: 1\nmetadata: {name: a, kind: devices}\ndevices: {r1: {host: \"a\\tb\"}}\n",
     "doc.yml: device \"r1\": host \"a\\tb\" holds a control character"},
    {"unknown kind", "version: 1\nmetadata: {name: a, kind: foo}\n",
     "doc.yml: unsupported kind 'foo'"},
    {"top level sequence", "- 1\n", "doc.yml: cannot decode !!seq into document at 1:1"},
    {"version text", "version: one\n", "doc.yml: cannot decode !!str `one` into integer at 1:10"},
    {"syntax", "version: 1\nmetadata: {name: a\n",
     "doc.yml: yaml: while parsing a flow mapping: did not find expected ',' or '}' at 3:1"},
    {"unknown anchor", "version: *v\n", "doc.yml: yaml: unknown anchor 'v' referenced at 1:10"},
    {"self alias", "a: &x [1, *x]\n", "doc.yml: yaml: anchor 'x' value contains itself at 1:11"},
    {"tab", "version: 1\nmetadata:\n\tname: a\n",
     "doc.yml: yaml: while scanning for the next token: found a tab, which cannot start any token: "
     "indent with spaces at 3:1"},

    // Keyed lists.
    {"list as sequence", "version: 1\nmetadata: {name: a, kind: reports}\nreports: [a]\n",
     "doc.yml: expected a map under `reports`, found a list at 3:10"},
    {"list as text", "version: 1\nmetadata: {name: a, kind: reports}\nreports: a\n",
     "doc.yml: expected a map under `reports`, found a scalar at 3:10"},
    {"duplicate name",
     "version: 1\nmetadata: {name: a, kind: include}\nfields:\n"
     "  ifInOctets: !snmp {value: 1.2}\n  ifInOctets: !snmp {value: 1.3}\n",
     "doc.yml: duplicate name 'ifInOctets' at 5:15"},
    {"item missing", "version: 1\nmetadata: {name: a, kind: reports}\nreports:\n  r:\n",
     "doc.yml: item content missing at 4:5"},
    {"item null", "version: 1\nmetadata: {name: a, kind: reports}\nreports:\n  r: ~\n",
     "doc.yml: item content missing at 4:6"},

    // Fields, through the reports list and the fields list.
    {"untagged field",
     "version: 1\nmetadata: {name: a, kind: reports}\nreports:\n  r:\n    fields:\n"
     "      f: {value: 1.2}\n",
     "doc.yml: invalid list item: 'r': invalid list item: 'f': invalid field tag !!map at 6:10"},
    {"text field",
     "version: 1\nmetadata: {name: a, kind: reports}\nreports:\n  r:\n    fields:\n"
     "      f: !snmp 1.2\n",
     "doc.yml: invalid list item: 'r': invalid list item: 'f': invalid field node 8 at 6:10"},
    {"metric only",
     "version: 1\nmetadata: {name: a, kind: include}\nfields:\n  f: !snmp {metric: true}\n",
     "doc.yml: invalid list item: 'f': invalid SNMP field at 4:6"},
    {"repeated key",
     "version: 1\nmetadata: {name: a, kind: include}\nfields:\n"
     "  f: !snmp {value: 1.2, value: 1.3}\n",
     "doc.yml: invalid list item: 'f': invalid SNMP field at 4:6"},
    {"repeated other key",
     "version: 1\nmetadata: {name: a, kind: include}\nfields:\n"
     "  f: !snmp {value: 1.2, metric: true, metric: false}\n",
     "doc.yml: invalid list item: 'f': invalid SNMP field at 4:6"},
    {"repeated key in config field",
     "version: 1\nmetadata: {name: a, kind: include}\nfields:\n"
     "  f: !config {group: device, value: name, metric: true, metric: false}\n",
     "doc.yml: invalid list item: 'f': mapping key \"metric\" already defined at 4:57"},
    {"untagged tweak",
     "version: 1\nmetadata: {name: a, kind: include}\nfields:\n"
     "  f: !snmp {value: 1.2, tweak: rate}\n",
     "doc.yml: invalid list item: 'f': invalid tweak tag !!str at 4:32"},
    {"enum key", "version: 1\nmetadata: {name: a, kind: include}\nfields:\n"
                 "  f: !snmp {value: 1.2, tweak: !enum {up: 1}}\n",
     "doc.yml: invalid list item: 'f': cannot decode !!str `up` into integer at 4:39"},
    {"convert text", "version: 1\nmetadata: {name: a, kind: include}\nfields:\n"
                     "  f: !snmp {value: 1.2, tweak: !convert seconds}\n",
     "doc.yml: invalid list item: 'f': cannot decode !convert into convert at 4:32"},
    {"output word",
     "version: 1\nmetadata: {name: a, kind: include}\nfields:\n"
     "  f: !snmp {value: 1.2, output: no}\n",
     "doc.yml: invalid list item: 'f': parsing \"no\": invalid boolean syntax at 4:33"},
    {"output node",
     "version: 1\nmetadata: {name: a, kind: include}\nfields:\n"
     "  f: !snmp {value: 1.2, output: [x]}\n",
     "doc.yml: invalid list item: 'f': invalid output: 2 at 4:33"},
    {"metric node",
     "version: 1\nmetadata: {name: a, kind: include}\nfields:\n"
     "  f: !snmp {value: 1.2, metric: [x]}\n",
     "doc.yml: invalid list item: 'f': expected a boolean, found a list at 4:33"},
    {"config value node",
     "version: 1\nmetadata: {name: a, kind: include}\nfields:\n"
     "  f: !config {group: [device]}\n",
     "doc.yml: invalid list item: 'f': expected a text, found a list at 4:22"},

    // Report keys.
    {"interval sequence",
     "version: 1\nmetadata: {name: a, kind: reports}\nreports:\n  r:\n    interval: [30s]\n",
     "doc.yml: invalid list item: 'r': invalid interval node: 2 at 5:15"},
    {"interval text",
     "version: 1\nmetadata: {name: a, kind: reports}\nreports:\n  r:\n    interval: 30\n",
     "doc.yml: invalid list item: 'r': time: missing unit in duration \"30\" at 5:15"},
    {"interval period",
     "version: 1\nmetadata: {name: a, kind: reports}\nreports:\n  r:\n"
     "    interval: {period: soon}\n",
     "doc.yml: invalid list item: 'r': cannot decode !!str `soon` into duration at 5:24"},
    {"combine untagged",
     "version: 1\nmetadata: {name: a, kind: reports}\nreports:\n  r:\n    combine:\n"
     "      ifx: {table: 1.2, index: ifIndex}\n",
     "doc.yml: invalid list item: 'r': invalid list item: 'ifx': invalid node tag !!map at 6:12"},
    {"combine text",
     "version: 1\nmetadata: {name: a, kind: reports}\nreports:\n  r:\n    combine:\n"
     "      ifx: !snmp ifIndex\n",
     "doc.yml: invalid list item: 'r': invalid list item: 'ifx': invalid index node 8 at 6:12"},
    {"combine without index",
     "version: 1\nmetadata: {name: a, kind: reports}\nreports:\n  r:\n    combine:\n"
     "      ifx: !snmp {table: 1.2}\n",
     "doc.yml: invalid list item: 'r': invalid list item: 'ifx': combine entry has no index: the "
     "name its table's rows are read by, such as `index: ifIndex` at 6:12"},
    {"script untagged",
     "version: 1\nmetadata: {name: a, kind: reports}\nreports:\n  r:\n    script: x = 1\n",
     "doc.yml: invalid list item: 'r': invalid script node !!str at 5:13"},
    {"script type",
     "version: 1\nmetadata: {name: a, kind: reports}\nreports:\n  r:\n"
     "    script: !external {type: python, file: a.py}\n",
     "doc.yml: invalid list item: 'r': invalid script type: python at 5:13"},
    {"script tag on mapping",
     "version: 1\nmetadata: {name: a, kind: reports}\nreports:\n  r:\n"
     "    script: !starlark {code: x}\n",
     "doc.yml: invalid list item: 'r': invalid script node !starlark at 5:13"},

    // Sources.
    {"source untagged",
     "version: 1\nmetadata: {name: a, kind: sources}\nsources:\n  s: {value: 1.2}\n",
     "doc.yml: invalid list item: 's': invalid field tag '!!map' at 4:6"},
    {"source text", "version: 1\nmetadata: {name: a, kind: sources}\nsources:\n  s: !snmp 1.2\n",
     "doc.yml: invalid list item: 's': invalid field node 8 at 4:6"},
    {"source empty",
     "version: 1\nmetadata: {name: a, kind: sources}\nsources:\n  s: !snmp {fetch: [1.2]}\n",
     "doc.yml: invalid list item: 's': invalid SNMP source at 4:6"},
    {"gnmi mode",
     "version: 1\nmetadata: {name: a, kind: sources}\nsources:\n  s: !gnmi {path: /a, mode: Poll}\n",
     "doc.yml: invalid list item: 's': invalid mode: Poll at 4:6"},
    {"gnmi extra",
     "version: 1\nmetadata: {name: a, kind: sources}\nsources:\n"
     "  s: !gnmi {extra: {sample_interval: 10}}\n",
     "doc.yml: invalid list item: 's': cannot decode !!int `10` into duration at 4:38"},
    {"refresh duplicate",
     "version: 1\nmetadata: {name: a, kind: sources}\nsources:\n  s: !snmp\n    table: 1.2\n"
     "    join: {refresh: {group: {names: 1, names: 2}}}\n",
     "doc.yml: invalid list item: 's': mapping key \"names\" already defined at 6:40"},
    {"refresh index below 0",
     "version: 1\nmetadata: {name: a, kind: sources}\nsources:\n  s: !snmp\n    table: 1.2\n"
     "    join: {refresh: {index: -1}}\n",
     "doc.yml: invalid list item: 's': refresh index: -1 is out of range [0, 2147483647] at 6:29"},
    {"refresh group count below 0",
     "version: 1\nmetadata: {name: a, kind: sources}\nsources:\n  s: !snmp\n    table: 1.2\n"
     "    join: {refresh: {group: {names: 1, counters: -2}}}\n",
     "doc.yml: invalid list item: 's': refresh group counters: -2 is out of range "
     "[0, 2147483647] at 6:50"},
    {"source interval",
     "version: 1\nmetadata: {name: a, kind: sources}\nsources:\n"
     "  s: !snmp {value: 1.2, interval: [1]}\n",
     "doc.yml: invalid list item: 's': invalid interval node: 2 at 4:35"},

    // Device entries.
    {"run-only word",
     "version: 1\nmetadata: {name: a, kind: devices}\ndevices:\n"
     "  d: {override: {run-only-listed-reports: yes}}\n",
     "doc.yml: invalid list item: 'd': parsing \"yes\": invalid boolean syntax at 4:43"},
    {"metric enabled node",
     "version: 1\nmetadata: {name: a, kind: devices}\ndevices:\n"
     "  d: {override: {reports: {r: {change: {metrics: {m: {enabled: {}}}}}}}}\n",
     "doc.yml: invalid list item: 'd': invalid enabled: 4 at 4:64"},
    {"max repetitions",
     "version: 1\nmetadata: {name: a, kind: devices}\ndevices:\n"
     "  d: {override: {polling: {snmp: {max-repetitions: -1}}}}\n",
     "doc.yml: invalid list item: 'd': cannot decode !!int `-1` into unsigned 32-bit integer at 4:52"},
    {"duplicate report override",
     "version: 1\nmetadata: {name: a, kind: devices}\ndevices:\n"
     "  d: {override: {reports: {r: {}, r: {}}}}\n",
     "doc.yml: invalid list item: 'd': mapping key \"r\" already defined at 4:35"},
    {"host list",
     "version: 1\nmetadata: {name: a, kind: devices}\ndevices:\n  d: {host: [a, b]}\n",
     "doc.yml: invalid list item: 'd': expected a text, found a list at 4:13"},
    {"port mapping",
     "version: 1\nmetadata: {name: a, kind: devices}\ndevices:\n  d: {snmp: {port: {n: 1}}}\n",
     "doc.yml: invalid list item: 'd': snmp at 4:13: expected an unsigned 16-bit integer, found "
     "a mapping at 4:20"},
    {"repeated host",
     "version: 1\nmetadata: {name: a, kind: devices}\ndevices:\n  d: {host: a, host: b}\n",
     "doc.yml: invalid list item: 'd': mapping key \"host\" already defined at 4:16"},
    {"snmp version",
     "version: 1\nmetadata: {name: a, kind: devices}\ndevices:\n  d: {snmp: {version: 2c}}\n",
     "doc.yml: invalid list item: 'd': snmp at 4:13: unknown SNMP version 2c at 4:23"},
    {"snmp transport",
     "version: 1\nmetadata: {name: a, kind: devices}\ndevices:\n"
     "  d: {host: a, snmp: {transport: sctp}}\n",
     "doc.yml: invalid list item: 'd': snmp at 4:22: invalid transport: sctp at 4:34"},
    {"gnmi password unset",
     "version: 1\nmetadata: {name: a, kind: devices}\ndevices:\n"
     "  d: {gnmi: {password: \"${env:DECODE_TEST_UNSET}\"}}\n",
     "doc.yml: invalid list item: 'd': gnmi at 4:13: env var not found: DECODE_TEST_UNSET at 4:24"},
    {"repeated settings key",
     "version: 1\nmetadata: {name: a, kind: devices}\ndevices:\n"
     "  d: {snmp: {port: 1, port: 2}}\n",
     "doc.yml: invalid list item: 'd': snmp at 4:13: mapping key \"port\" already defined at 4:23"},
    {"repeated unknown key",
     "version: 1\nmetadata: {name: a, kind: devices}\ndevices:\n  d: {note: a, note: b}\n",
     "doc.yml: invalid list item: 'd': mapping key \"note\" already defined at 4:16"},
};

// Each case gets a fresh scanner and tree, so no case sees names decoded by an earlier one.
TEST(DecodeErrorsTest, WholeMessages) {
  for (const auto& c : kCases) {
    Scanner scanner(StarlarkScripts());
    NoFiles root;
    // The path passed here, doc.yml, is the prefix of every expected message.
    auto document = scanner.ParseBytes(c.text, root, "doc.yml");
    // A case that decodes is a failure, and continue skips the comparison because there is no
    // error to read.
    if (document) {
      ADD_FAILURE() << c.name << ": decoded without error";
      continue;
    }
    // The case name is streamed after the check so a mismatch shows which case failed.
    EXPECT_EQ(document.error().Message(), c.error) << c.name;
  }
}

// gRPC ends the process on such a byte in the metadata of the first gNMI
// call; the device, the key and the variable are named, the value never.
TEST(DecodeErrorsTest, GnmiCredentialsThatMetadataCannotCarry) {
  // Both variables must be set before any case expands them: the _NL value ends in a line break
  // and the _OK value does not.
  ASSERT_FALSE(kit::env::Set("DECODE_TEST_GNMI_NL", "hunter2\n"));
  ASSERT_FALSE(kit::env::Set("DECODE_TEST_GNMI_OK", "hunter2"));
  // This is the shared tail of the generic message, followed by the value's position.
  const std::string grpc =
      " holds a control character or a byte outside printable ASCII, which gRPC metadata cannot "
      "carry at ";
  const std::pair<std::string, std::string> cases[] = {
      {"password: \"hunter2\\n\"", "gnmi password" + grpc + "4:24"},
      {"password: \"hunter2\\0\"", "gnmi password" + grpc + "4:24"},
      {"password: \"hunter2\\t\"", "gnmi password" + grpc + "4:24"},
      {"password: \"hunter2\\x7f\"", "gnmi password" + grpc + "4:24"},
      {"password: \"hunter2\\u00e4\"", "gnmi password" + grpc + "4:24"},
      {"username: \"hunter2\\r\\nx\"", "gnmi username" + grpc + "4:24"},
      {"password: \"${env:DECODE_TEST_GNMI_NL}\"",
       "gnmi password: environment variable DECODE_TEST_GNMI_NL ends in a line break, which gRPC "
       "metadata cannot carry; remove it (a secret made from a file keeps the file's last line "
       "break) at 4:24"},
      {"password: \"${env:DECODE_TEST_GNMI_OK}\\n\"", "gnmi password" + grpc + "4:24"},
  };
  // Each setting uses a fresh scanner, and a setting that decodes stops the test.
  for (const auto& [setting, error] : cases) {
    Scanner scanner(StarlarkScripts());
    NoFiles root;
    const std::string text = "version: 1\nmetadata: {name: a, kind: devices}\ndevices:\n"
                             "  d: {gnmi: {" + setting + "}}\n";
    auto document = scanner.ParseBytes(text, root, "doc.yml");
    ASSERT_FALSE(document) << setting;
    EXPECT_EQ(document.error().Message(), "doc.yml: invalid list item: 'd': gnmi at 4:13: " + error)
        << setting;
  }
  // Printable ASCII, including a space and a tilde, must pass, as must the _OK variable expanded
  // without a trailing break.
  Scanner scanner(StarlarkScripts());
  NoFiles root;
  EXPECT_TRUE(scanner.ParseBytes("version: 1\nmetadata: {name: a, kind: devices}\ndevices:\n"
                                 "  d: {host: a, gnmi: {username: \"a b~\", password: "
                                 "\"${env:DECODE_TEST_GNMI_OK}\"}}\n",
                                 root, "doc.yml"));
}

}  // namespace
}  // namespace zendor::config
