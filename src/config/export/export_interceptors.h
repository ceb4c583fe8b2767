#pragma once

#include <memory>
#include <string>

#include "config/main/main_config.h"
#include "influx/http.h"

// The request rewriting of the two exporters' write clients, built from their
// settings once per worker.
namespace zendor::config {

// An InfluxDB worker's headers: the configured ones, "User-Agent", the agent
// id of TARVIX_AGENT_ID (now) unless configured non-empty, and
// "X-Tv-Device-Shard" = worker.
std::shared_ptr<const influx::Interceptor> Interceptor(const Influx& settings, int worker);

// A backend worker's requests all go to Endpoint(settings) with the backend's
// headers. An endpoint that does not parse is logged and reported, and every
// request of that worker then fails.
std::shared_ptr<const influx::Interceptor> Interceptor(const Tarvix& settings, int worker);

// The backend's metrics endpoint: the url setting, else the metrics path on
// the API host of Domain(settings).
std::string Endpoint(const Tarvix& settings);

// The API domain of the region setting, else of TARVIX_REGION.
std::string Domain(const Tarvix& settings);

}  // namespace zendor::config
