/*
 * Checks both exporter formats byte for byte against hand-written expected text. It covers
 * InfluxWriter's line protocol with its escaping and number forms, JsonWriter's objects with a
 * skipped record, every value kind in both formats, and a failed stream write. Each test builds
 * records with the Metric and Tag helpers, writes them into a string stream and compares the whole
 * output. Any change to spacing, field order or number formatting therefore fails here.
 */
#include <cerrno>
#include <cmath>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "export/writer.h"
#include "lib/kit/gotext/time.h"
#include "logger/testing/capture_writer.h"

namespace zendor::exporter {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;
using namespace std::string_literals;

// A field marked as a metric (third member true) with output enabled and a default time; JSON
// shows these members as Metric, Output and Time.
record::Field Metric(std::string label, record::Value value) {
  return {std::move(label), std::move(value), true, record::OutputEnabled, {}};
}

// As Metric but with the third member false; in line protocol such a field lands in the tag set
// right after the measurement name.
record::Field Tag(std::string label, record::Value value) {
  return {std::move(label), std::move(value), false, record::OutputEnabled, {}};
}

TEST(InfluxWriterTest, LinesByteForByte) {
  record::Field hidden = Metric("hidden", std::int64_t{1});
  // The expected line has no hidden field, so a field with output disabled is not written as line
  // protocol.
  hidden.Output = record::OutputDisabled;
  // The first record exercises escaping (space, comma and equals in name and tag), every number
  // form and a dropped NaN field; its time of 1700000000123456789 ns is written cut to
  // milliseconds as 1700000000123.
  const std::vector<record::Record> batch = {
      {7,
       "if stats",
       {Tag("dev", std::string("r 1,a=b")), Metric("in", std::int64_t{-42}),
        Metric("out", std::uint64_t{7}), Metric("util", 0.5), Metric("small", 1e-05),
        Metric("tiny", 0.0001), Metric("big", 1e21), Metric("large", 1e20),
        Metric("up", true), Metric("descr", std::string("say \"hi\" \\ ok\n")),
        Metric("nan", std::nan("")), hidden},
       false,
       system_clock::time_point(1700000000123456789ns)},
      // No timestamp at the zero time.
      {7, "m", {Metric("v", std::int64_t{1})}, false, {}},
      // Nothing left to write.
      {7, "gone", {Metric("nan", std::numeric_limits<double>::infinity())}, false, {}},
  };
  std::ostringstream out;
  InfluxWriter writer(out);
  // Write's error tests false on success.
  EXPECT_FALSE(writer.Write(batch));
  // Signed integers end in i and unsigned in u; 1e21 gives 1e+21 while 1e20 is spelled out, and
  // 1e-05 keeps its exponent while 0.0001 does not; the infinite-only third record gives no line
  // at all.
  EXPECT_EQ(out.str(),
            "if\\ stats,dev=r\\ 1\\,a\\=b in=-42i,out=7u,util=0.5,small=1e-05,tiny=0.0001,"
            "big=1e+21,large=100000000000000000000,up=true,descr=\"say \\\"hi\\\" \\\\ ok\\n\" "
            "1700000000123\n"
            "m v=1i\n");
}

TEST(JsonWriterTest, ObjectsByteForByteAndAnUnwritableRecordSkipped) {
  // In JSON an output-disabled field is still written, with Output 1, its own Time and null for
  // the empty value.
  record::Field hidden = Metric("hidden", std::monostate());
  hidden.Output = record::OutputDisabled;
  hidden.Time = system_clock::time_point(1700000000120000000ns);
  const std::vector<record::Record> batch = {
      {-5,
       "a<b>&c",
       {Tag("t", std::string("x\u2028\"\\\n\x01\xff\xc3\xa9")), Metric("f", 1e-7),
        Metric("g", 1e21), Metric("h", 0.000001), Metric("i", std::int64_t{-3}),
        Metric("u", std::numeric_limits<std::uint64_t>::max()), Metric("b", true), hidden},
       false,
       system_clock::time_point(1700000000120000000ns)},
      {1, "bad", {Metric("nan", std::nan(""))}, false, {}},
      {2, "ok", {}, true, system_clock::time_point(1700000000s)},
  };
  auto log = std::make_shared<logger::CaptureWriter>();
  std::ostringstream out;
  JsonWriter writer(out, logger::Logger::New(log));
  EXPECT_FALSE(writer.Write(batch));
  // The NaN record is absent; the field-less record gives an empty Fields array; the zero time
  // prints as year one in UTC, and a fraction loses trailing zeros (.12); 1e-7 keeps an exponent
  // while 0.000001 is spelled out.
  EXPECT_EQ(
      out.str(),
      R"({"DeviceIdHash":-5,"Name":"a\u003cb\u003e\u0026c","Fields":[)"
      R"({"Label":"t","Value":"x\u2028\"\\\n\u0001\ufffdé","Metric":false,"Output":0,)"
      R"("Time":"0001-01-01T00:00:00Z"},)"
      R"({"Label":"f","Value":1e-7,"Metric":true,"Output":0,"Time":"0001-01-01T00:00:00Z"},)"
      R"({"Label":"g","Value":1e+21,"Metric":true,"Output":0,"Time":"0001-01-01T00:00:00Z"},)"
      R"({"Label":"h","Value":0.000001,"Metric":true,"Output":0,"Time":"0001-01-01T00:00:00Z"},)"
      R"({"Label":"i","Value":-3,"Metric":true,"Output":0,"Time":"0001-01-01T00:00:00Z"},)"
      R"({"Label":"u","Value":18446744073709551615,"Metric":true,"Output":0,)"
      R"("Time":"0001-01-01T00:00:00Z"},)"
      R"({"Label":"b","Value":true,"Metric":true,"Output":0,"Time":"0001-01-01T00:00:00Z"},)"
      R"({"Label":"hidden","Value":null,"Metric":true,"Output":1,)"
      R"("Time":"2023-11-14T22:13:20.12Z"}],"ShouldDrop":false,"Time":"2023-11-14T22:13:20.12Z"})"
      "\n"
      R"({"DeviceIdHash":2,"Name":"ok","Fields":[],"ShouldDrop":true,)"
      R"("Time":"2023-11-14T22:13:20Z"})"
      "\n");
  // Exactly one warning, naming the skipped NaN record; the record with no fields raises none.
  auto entries = log->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].find("record skipped"), std::string::npos) << entries[0];
  EXPECT_NE(entries[0].find(R"("name":"bad")"), std::string::npos) << entries[0];
}

// Every kind of value in both formats: JSON carries bytes and hardware
// addresses as Base64 and times as RFC 3339; line protocol carries their text
// and never a raw control byte or a byte that is not UTF-8.
TEST(WritersTest, EveryKindInBothFormats) {
  kit::gotext::Time west;  // 2024-05-26 13:30:15.3 at 4 hours west of UTC, no zone name
  west.unix_seconds = 1716744615;
  west.nanosecond = 300000000;
  west.utc_offset_seconds = -4 * 3600;
  west.zone_name = "";
  const kit::gotext::Time utc = kit::gotext::InUTC(std::chrono::sys_time<std::chrono::nanoseconds>(1700000000s));
  struct Case {
    std::string name;
    record::Value value;
    std::string json, tag, field;
  };
  // Each case gives the value's JSON text, its escaped tag form and its quoted field form; times
  // go out as RFC 3339 in JSON but as their text form in line protocol, where a zone without a
  // name repeats the offset (-0400 -0400).
  const std::vector<Case> cases = {
      {"text", std::string("a b"), R"("a b")", R"(a\ b)", R"("a b")"},
      {"text with control bytes", std::string("a\x01\x7f"), R"("a\u0001)" "\x7f\"", R"(a\x01\x7f)", R"("a\x01\x7f")"},
      {"text not UTF-8", std::string("a\xff"), R"("a\ufffd")", R"(a\xff)", R"("a\xff")"},
      {"bytes", record::Bytes{"\x01\x02"}, R"("AQI=")", R"(\x01\x02)", R"("\x01\x02")"},
      {"printable bytes", record::Bytes{"ok"}, R"("b2s=")", "ok", R"("ok")"},
      {"bytes not UTF-8", record::Bytes{"\xff" "a"}, R"("/2E=")", R"(\xffa)", R"("\xffa")"},
      {"hardware address", kit::netaddr::HardwareAddr{"\x00\x1a\x2b\x3c\x4d\x5e"s},
       R"("ABorPE1e")", "00:1a:2b:3c:4d:5e", R"("00:1a:2b:3c:4d:5e")"},
      {"IPv4 address", kit::netaddr::IpAddr{"\x0a\x00\x00\x01"s, ""}, R"("10.0.0.1")", "10.0.0.1",
       R"("10.0.0.1")"},
      {"IPv6 address with zone",
       kit::netaddr::IpAddr{"\xfe\x80\0\0\0\0\0\0\0\0\0\0\0\0\0\x01"s, "eth0"},
       R"("fe80::1%eth0")", "fe80::1%eth0", R"("fe80::1%eth0")"},
      {"time at an offset", west, R"("2024-05-26T13:30:15.3-04:00")",
       R"(2024-05-26\ 13:30:15.3\ -0400\ -0400)", R"("2024-05-26 13:30:15.3 -0400 -0400")"},
      {"time in UTC", utc, R"("2023-11-14T22:13:20Z")", R"(2023-11-14\ 22:13:20\ +0000\ UTC)",
       R"("2023-11-14 22:13:20 +0000 UTC")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same value as tag t and metric v, so one write shows both forms.
    const std::vector<record::Record> batch = {{0, "m", {Tag("t", c.value), Metric("v", c.value)}, false, {}}};
    std::ostringstream json;
    // Write's result is not checked here; only the text matters.
    JsonWriter(json, logger::Logger()).Write(batch);
    const std::string object = json.str();
    const std::string value_key = R"("Label":"v","Value":)";
    // Cuts out exactly the text between v's Value key and the following Metric key.
    const std::size_t at = object.find(value_key);
    ASSERT_NE(at, std::string::npos) << object;
    const std::size_t start = at + value_key.size();
    EXPECT_EQ(object.substr(start, object.find(R"(,"Metric")", start) - start), c.json);

    std::ostringstream line;
    InfluxWriter(line).Write(batch);
    // Tags stay unquoted with spaces escaped; as fields these kinds are quoted strings.
    EXPECT_EQ(line.str(), "m,t=" + c.tag + " v=" + c.field + "\n");
  }
}

// A stream whose first write goes through but leaves errno set, as a call
// that succeeds may, and whose later writes and flushes fail without a cause.
class StaleErrnoBuf : public std::streambuf {
 protected:
  // The first call reports all bytes written yet leaves errno at EIO; each later call writes
  // nothing, a short write the ostream marks bad, and leaves errno alone.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    if (calls_++ > 0) return 0;
    errno = EIO;
    return n;
  }
  // Shares the counter with xsputn, so a flush succeeds only as the very first call.
  int sync() override { return calls_++ > 0 ? -1 : 0; }

 private:
  // Counts calls to xsputn and sync together.
  int calls_ = 0;
};

// A failed write is told by the cause its own call left, never by one an
// earlier call left behind; the stream is ready for the next batch.
TEST(WritersTest, AFailedWriteGivesItsOwnCause) {
  // Two records, so the first write succeeds and leaves EIO behind, and a later write or the flush
  // fails; the bare "write failed" message shows the stale EIO was not taken as its cause.
  const std::vector<record::Record> batch = {{0, "a", {Metric("v", std::int64_t{1})}, false, {}},
                                             {0, "b", {Metric("v", std::int64_t{2})}, false, {}}};
  for (const bool json : {true, false}) {
    SCOPED_TRACE(json ? "json" : "influx");
    StaleErrnoBuf buf;
    std::ostream out(&buf);
    kit::errors::Error err = json ? JsonWriter(out, logger::Logger()).Write(batch)
                                  : InfluxWriter(out).Write(batch);
    EXPECT_EQ(err.Message(), "write failed");
    // The writer cleared the failed stream's state, so the same ostream can take another batch.
    EXPECT_TRUE(out.good());
  }
}

}  // namespace
}  // namespace zendor::exporter
