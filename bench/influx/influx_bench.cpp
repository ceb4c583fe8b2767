/*
 * Measures line-protocol encoding of 1,000 interface-like points in three ways. The first encodes
 * into a buffer whose capacity is kept between iterations, and the second into a fresh string
 * reserved from the previous batch's bytes per line. The third does that fresh encoding and then
 * gzip compression. Each reports points per second and bytes per point, and the gzip case counts
 * the compressed bytes.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "influx/gzip.h"
#include "influx/line_protocol.h"

namespace zendor::influx {
namespace {

constexpr int kPoints = 1000;

// Points shaped like interface records: 8 tags and 10 fields of mixed types.
std::vector<Point> MakePoints() {
  std::vector<Point> points;
  // A fixed start second keeps timestamps the same from run to run, and the i ms offset gives each
  // point its own time.
  const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1800000000));
  for (int i = 0; i < kPoints; ++i) {
    Point point;
    point.Measurement = "/interfaces/counters";
    point.Tags = {{"device_name", "edge-router-" + std::to_string(i % 50)},
                  {"device_ip", "10.1.2." + std::to_string(i % 250)},
                  {"if_name", "GigabitEthernet0/0/" + std::to_string(i)},
                  {"if_description", "uplink to core, rack 4"},
                  {"if_alias", "core-" + std::to_string(i)},
                  {"site", "Paris DC2"},
                  {"vendor", "acme"},
                  {"model", "ax-9000"}};
    for (int f = 0; f < 4; ++f) {
      // The value grows with i*f, so the f = 0 field is the same on every point.
      point.Fields.emplace_back("octets_" + std::to_string(f), std::uint64_t(1234567890123 + i * f));
    }
    for (int f = 0; f < 4; ++f) {
      point.Fields.emplace_back("rate_" + std::to_string(f), 1234.5678 * (i + f));
    }
    point.Fields.emplace_back("errors", std::int64_t{i});
    point.Fields.emplace_back("oper_status", std::string("up"));
    point.Time = start + std::chrono::milliseconds(i);
    points.push_back(std::move(point));
  }
  return points;
}

void EncodeInto(std::string& text, const std::vector<Point>& points) {
  std::size_t dropped = 0;
  for (const auto& point : points) benchmark::DoNotOptimize(AppendLine(text, point, &dropped));
}

// As a write does it: a fresh text per batch, reserved from the bytes per
// line of the batch before.
std::string Encode(const std::vector<Point>& points, std::size_t& line_bytes) {
  std::string text;
  // Reserves 9/8 of the previous batch's size. The first call, with line_bytes 256, reserves
  // 1000*256*9/8 = 288,000 bytes.
  text.reserve(points.size() * line_bytes * 9 / 8);
  EncodeInto(text, points);
  // Average bytes per line plus one: 300,500 bytes over 1,000 points gives 301. points must not be
  // empty.
  line_bytes = text.size() / points.size() + 1;
  return text;
}

// The encoder alone, into a buffer whose capacity is kept between batches.
void BM_EncodeReusedBuffer(benchmark::State& state) {
  const auto points = MakePoints();
  std::string text;
  for (auto _ : state) {
    // clear keeps the capacity, so later iterations reuse the buffer grown by the first.
    text.clear();
    EncodeInto(text, points);
    benchmark::DoNotOptimize(text);
  }
  state.counters["points/s"] =
      benchmark::Counter(double(state.iterations()) * kPoints, benchmark::Counter::kIsRate);
  state.counters["bytes/point"] = double(text.size()) / kPoints;
}
BENCHMARK(BM_EncodeReusedBuffer);

void BM_Encode(benchmark::State& state) {
  const auto points = MakePoints();
  std::size_t bytes = 0;
  std::size_t line_bytes = 256;
  for (auto _ : state) {
    std::string text = Encode(points, line_bytes);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["points/s"] =
      benchmark::Counter(double(state.iterations()) * kPoints, benchmark::Counter::kIsRate);
  state.counters["bytes/point"] = double(bytes) / kPoints;
}
BENCHMARK(BM_Encode);

// The write service keeps one compressor per writer.
void BM_EncodeAndGzip(benchmark::State& state) {
  const auto points = MakePoints();
  std::size_t bytes = 0;
  std::size_t line_bytes = 256;
  // One compressor lives across every iteration, matching one per writer.
  Gzipper gzip;
  for (auto _ : state) {
    auto body = gzip.Compress(Encode(points, line_bytes));
    bytes = body->size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["points/s"] =
      benchmark::Counter(double(state.iterations()) * kPoints, benchmark::Counter::kIsRate);
  state.counters["wire bytes/point"] = double(bytes) / kPoints;
}
BENCHMARK(BM_EncodeAndGzip);

}  // namespace
}  // namespace zendor::influx
