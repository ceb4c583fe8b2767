/*
 * Builds the fixed seed table of host names with their IPv4 and IPv6 address lists, which the host
 * map starts from.
 */
#include "capability/hostmap/host_map.h"

namespace zendor::capability::hostmap {
namespace {

// Each name in a group gets its own entry with copies of the same lists. insert_or_assign means a
// later Add for a name already present replaces the earlier entry.
void Add(HostMap& table, std::initializer_list<const char*> hosts, std::vector<std::string> v4,
         std::vector<std::string> v6) {
  for (const char* host : hosts) table.insert_or_assign(host, HostMapEntry{host, v4, v6});
}

}  // namespace

// Seed addresses of the backend's deployment; the first refresh replaces each
// entry whose name resolves.
HostMap BuiltinHostMap() {
  // The six groups add fifteen distinct names, so the table ends with fifteen entries.
  HostMap table;
  Add(table, {"api.tarvix.com", "grpc.api.tarvix.com", "api.us-east.tarvix.com"},
      {"198.51.100.10"}, {"2001:db8:10::10"});
  // An empty v6 list gives these names IPv4 addresses only.
  Add(table, {"flow.tarvix.com", "flow.us-east.tarvix.com"},
      {"198.51.100.32", "198.51.100.33", "198.51.100.34", "198.51.100.35", "198.51.100.36",
       "198.51.100.37", "198.51.100.38", "198.51.100.39", "198.51.100.40", "198.51.100.41",
       "198.51.100.42", "198.51.100.43", "198.51.100.44", "198.51.100.45", "198.51.100.46",
       "198.51.100.47"},
      {});
  Add(table, {"api.eu.tarvix.com", "grpc.api.eu.tarvix.com", "api.eu-central.tarvix.com"},
      {"203.0.113.10"}, {"2001:db8:20::10"});
  Add(table, {"flow.eu.tarvix.com", "flow.eu-central.tarvix.com"},
      {"203.0.113.32", "203.0.113.33", "203.0.113.34", "203.0.113.35", "203.0.113.36",
       "203.0.113.37", "203.0.113.38", "203.0.113.39", "203.0.113.40", "203.0.113.41"},
      {});
  Add(table, {"api.fed.tarvix.com", "grpc.api.fed.tarvix.com", "api.us-gov.tarvix.com"},
      {"192.0.2.10", "192.0.2.11"}, {});
  Add(table, {"flow.fed.tarvix.com", "flow.us-gov.tarvix.com"}, {"192.0.2.32", "192.0.2.33"},
      {});
  return table;
}

}  // namespace zendor::capability::hostmap
