#pragma once

#include <string>
#include <string_view>

// The backend's endpoints by region.
namespace zendor::config {

// The region's backend domain. An empty region is the default region, with
// a warning; a region outside the table is a subdomain of the US domain.
std::string GetEndpointDomain(std::string_view region);

// "host:443" of the backend's gRPC API for the region (empty: the default
// region, without a warning).
std::string GetAPIBaseURL(std::string_view region);

// GetAPIBaseURL's endpoint for TARVIX_REGION, warning when it is empty.
std::string DefaultDiscoControlEndpoint();

}  // namespace zendor::config
