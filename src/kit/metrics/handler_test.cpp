/*
 * Tests the exposition handler. Gzip is chosen only from the Accept-Encoding list, the compressed
 * body inflates back to the plain one, and a gathering failure answers 500 and is counted once per
 * request in the error counter that handlers on one registerer share.
 */
#include "kit/metrics/handler.h"

#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/metrics/handles.h"
#include "kit/metrics/testing/gathered.h"

namespace zendor::kit::metrics {
namespace {

using ::testing::Contains;
using ::testing::Field;
using ::testing::Not;
using ::testing::StartsWith;

// Inflates a gzip stream in 4096-byte chunks until inflate stops returning Z_OK. The 15 + 16
// window bits expect the gzip wrapper, and a complete stream must end with Z_STREAM_END.
std::string Gunzip(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[4096];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(result, Z_STREAM_END);
  inflateEnd(&stream);
  return out;
}

// Collect always fails without appending a family, so every gather carries its error.
class FailingCollector final : public Collector {
 public:
  std::vector<Desc> Describe() const override { return {{"broken", "", {}, {}}}; }
  errors::Error Collect(std::vector<prometheus::MetricFamily>&) const override {
    return errors::New("cannot read figures");
  }
};

auto HasHeader(const char* name, const char* value) {
  return Contains(::testing::AllOf(Field(&HttpHeader::name, name), Field(&HttpHeader::value, value)));
}

TEST(HandlerTest, CompressesOnlyWhenTheClientAcceptsGzip) {
  auto registry = std::make_shared<Registry>();
  const Registerer registerer(registry, "", {});
  auto hits = registerer.RegisterOrGetVec<prometheus::Counter>({"", "hits", "h", {}}, {});
  ASSERT_TRUE(hits);
  Counter(hits->get()->GetMetricWith({}).value()).Add(7);
  const HttpHandler handler = NewHandler(registry, registerer, logger::Logger());

  // identity does not name gzip, so the body stays plain text.
  const HttpResponse plain = handler({{"Accept-Encoding", "identity"}, {"Accept", "*/*"}});
  EXPECT_EQ(plain.status, 200);
  EXPECT_THAT(plain.headers, HasHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8"));
  EXPECT_THAT(plain.headers, Not(Contains(Field(&HttpHeader::name, "Content-Encoding"))));
  EXPECT_THAT(plain.body, ::testing::HasSubstr("# TYPE hits counter\nhits 7\n"));

  // Bare gzip, gzip with a parameter after another coding, and gzip padded with spaces all match,
  // here under a lower-case header name.
  for (const char* accepted : {"gzip", "deflate, gzip;q=1.0", " br , gzip "}) {
    const HttpResponse compressed = handler({{"accept-encoding", accepted}});
    EXPECT_THAT(compressed.headers, HasHeader("Content-Encoding", "gzip")) << accepted;
    EXPECT_EQ(Gunzip(compressed.body), plain.body) << accepted;
  }
  // gzipx is neither gzip nor a gzip; prefix.
  EXPECT_THAT(handler({{"Accept-Encoding", "gzipx, deflate"}}).headers,
              Not(Contains(Field(&HttpHeader::name, "Content-Encoding"))));
}

TEST(HandlerTest, GatheringErrorAnswers500AndIsCountedInTheSharedCounter) {
  auto registry = std::make_shared<Registry>();
  const Registerer global(registry, "", {{"service", "s"}});
  // Both handlers use the same registerer, so the second finds the error counter that the first
  // registered.
  const HttpHandler first = NewHandler(registry, global, logger::Logger());
  const HttpHandler second = NewHandler(registry, global, logger::Logger());
  ASSERT_FALSE(registry->Register(std::make_shared<FailingCollector>()));

  const HttpResponse response = first({});
  EXPECT_EQ(response.status, 500);
  EXPECT_THAT(response.body,
              StartsWith("An error has occurred while serving metrics:\n\ncannot read figures"));
  EXPECT_EQ(second({}).status, 500);

  const Gathered gathered = registry->Gather();
  const auto* gathering = testing::FindSeries(gathered, "promhttp_metric_handler_errors_total",
                                              {{"cause", "gathering"}, {"service", "s"}});
  const auto* encoding = testing::FindSeries(gathered, "promhttp_metric_handler_errors_total",
                                             {{"cause", "encoding"}, {"service", "s"}});
  ASSERT_NE(gathering, nullptr);
  ASSERT_NE(encoding, nullptr);
  // One failed request on each handler makes 2. The encoding series exists at 0 because NewHandler
  // binds both causes up front, and both series carry the registerer's service label.
  EXPECT_EQ(gathering->counter.value, 2);
  EXPECT_EQ(encoding->counter.value, 0);
}

}  // namespace
}  // namespace zendor::kit::metrics
