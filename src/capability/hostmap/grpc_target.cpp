/*
 * Chooses where a gRPC channel connects. It keeps addresses that already name a scheme, defers to
 * an HTTP(S) proxy, and otherwise lists a mapped host's addresses from the reliable host map. The
 * real host is kept as the authority so that ApplyAuthority can keep TLS name checks on it.
 */
#include "capability/hostmap/grpc_target.h"

#include <grpcpp/support/channel_arguments.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capability/environment.h"
#include "capability/hostmap/host_map.h"
#include "capability/hostmap/proxy.h"
#include "capability/hostmap/reliable_host_map.h"
#include "lib/kit/netaddr/host_port.h"

namespace zendor::capability::hostmap {
namespace {

// gRPC's address-list schemes take one family each: the first address's.
std::string AddressList(const std::vector<std::string>& addresses) {
  const bool v6 = addresses.front().starts_with('[');
  std::vector<std::string> same;
  for (const auto& address : addresses) {
    if (address.starts_with('[') == v6) same.push_back(address);
  }
  return fmt::format("{}:{}", v6 ? "ipv6" : "ipv4", fmt::join(same, ","));
}

}  // namespace

GRPCTarget GRPCReliableDnsTarget(std::string_view address, ReliableHostMap& map) {
  // The checks run in order, so a scheme beats a proxy, and a proxy beats the map.
  if (address.find("://") != std::string_view::npos) return {std::string(address), ""};
  if (ProxyConfigured()) return {fmt::format("passthrough:///{}", address), ""};
  if (ReliableDnsEnabled()) {
    auto [host, port] = kit::netaddr::SplitHostPortLenient(address);
    // A bare "api.test" is looked up as "api.test:443", so the listed addresses carry port 443.
    if (port.empty()) port = "443";
    const std::string target = JoinHostOptionalPort(host, port);
    if (map.Enabled()) {
      auto mapped = map.Lookup("tcp", target);
      if (mapped.Found && !mapped.Addresses.empty()) {
        return {AddressList(mapped.Addresses), target};
      }
    }
  }
  // The fallback keeps the address as given, without the defaulted port.
  return {fmt::format("dns:///{}", address), ""};
}

void ApplyAuthority(const GRPCTarget& target, grpc::ChannelArguments& args) {
  if (target.Authority.empty()) return;
  args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, target.Authority);
  // TLS verification needs the host name alone, without the port.
  args.SetSslTargetNameOverride(kit::netaddr::SplitHostPortLenient(target.Authority).first);
}

}  // namespace zendor::capability::hostmap
