#pragma once

#include <string>
#include <string_view>

namespace grpc {
class ChannelArguments;
}

namespace zendor::capability::hostmap {

class ReliableHostMap;

// Where a gRPC channel to "host:port" connects.
struct GRPCTarget {
  std::string Target;
  // The real "host:port" when Target lists mapped addresses; empty otherwise.
  std::string Authority;
};

// An address with "://" unchanged; with an HTTP(S) proxy configured
// "passthrough:///address"; with the reliable DNS on and the host in map, an
// "ipv4:"/"ipv6:" list of its addresses with the real host as authority;
// otherwise "dns:///address". ReliableGRPCChannel keeps a channel to it.
GRPCTarget GRPCReliableDnsTarget(std::string_view address, ReliableHostMap& map);

// Makes a channel to a mapped target announce, and verify TLS against, the
// real host name.
void ApplyAuthority(const GRPCTarget& target, grpc::ChannelArguments& args);

}  // namespace zendor::capability::hostmap
