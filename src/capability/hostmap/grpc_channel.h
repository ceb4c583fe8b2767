#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "capability/hostmap/grpc_target.h"

namespace grpc {
class Channel;
class ChannelCredentials;
}  // namespace grpc

namespace zendor::capability::hostmap {

// A gRPC channel to "host:port" through GRPCReliableDnsTarget that follows
// the host map: a mapped target is a fixed address list, so once a refresh
// has changed the map, Get makes a new channel for the addresses of then.
// (gRPC offers custom name resolvers only through its internal headers,
// which are not installed.) Safe for concurrent use.
class ReliableGRPCChannel {
 public:
  ReliableGRPCChannel(std::string address, std::shared_ptr<grpc::ChannelCredentials> credentials,
                      std::shared_ptr<ReliableHostMap> map);

  // The channel for the map as it is now.
  std::shared_ptr<grpc::Channel> Get();
  // The target of the current channel.
  GRPCTarget Target();

 private:
  const std::string address_;
  const std::shared_ptr<grpc::ChannelCredentials> credentials_;
  const std::shared_ptr<ReliableHostMap> map_;
  std::mutex mutex_;
  std::shared_ptr<grpc::Channel> channel_;
  GRPCTarget target_;
  std::uint64_t generation_ = 0;
};

}  // namespace zendor::capability::hostmap
