#include "config/endpoint.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "config/ascii_case.h"
#include "lib/kit/env/env.h"
#include "logger/process.h"

namespace zendor::config {

namespace {

constexpr std::string_view kUSDomain = "tarvix.com";
constexpr std::string_view kEUDomain = "eu.tarvix.com";
constexpr std::string_view kDefaultRegion = "us-east";
constexpr std::string_view kAPIHostPrefix = "grpc.api.";

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kRegionToEndpointDomain =
    {{{"us", kUSDomain}, {"us-east", kUSDomain}, {"eu", kEUDomain}, {"eu-central", kEUDomain}}};

}  // namespace

std::string GetEndpointDomain(std::string_view region) {
  std::string lower = ToLower(region);
  if (lower.empty()) {
    logger::Warn("empty region for control endpoint, using default", "default", kDefaultRegion);
    lower = kDefaultRegion;
  }
  for (const auto& [name, domain] : kRegionToEndpointDomain) {
    if (name == lower) return std::string(domain);
  }
  return fmt::format("{}.{}", lower, kUSDomain);
}

std::string GetAPIBaseURL(std::string_view region) {
  std::string_view chosen = region.empty() ? kDefaultRegion : region;
  return fmt::format("{}{}:443", kAPIHostPrefix, GetEndpointDomain(chosen));
}

std::string DefaultDiscoControlEndpoint() {
  std::string domain = GetEndpointDomain(kit::env::Get("TARVIX_REGION").value_or(""));
  return fmt::format("{}{}:443", kAPIHostPrefix, domain);
}

}  // namespace zendor::config
