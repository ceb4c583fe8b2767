/*
 * Caches one gRPC channel and rebuilds it only when the host map's generation has moved on since
 * the channel was made. Each rebuild recomputes the target, so Target reports the addresses the
 * current channel was built with.
 */
#include "capability/hostmap/grpc_channel.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "capability/hostmap/reliable_host_map.h"

namespace zendor::capability::hostmap {

ReliableGRPCChannel::ReliableGRPCChannel(std::string address,
                                         std::shared_ptr<grpc::ChannelCredentials> credentials,
                                         std::shared_ptr<ReliableHostMap> map)
    : address_(std::move(address)), credentials_(std::move(credentials)), map_(std::move(map)) {}

std::shared_ptr<grpc::Channel> ReliableGRPCChannel::Get() {
  std::lock_guard lock(mutex_);
  const std::uint64_t generation = map_->Generation();
  // channel_ is null before the first Get, so the first call always builds, even if the map's
  // generation still equals the initial 0.
  if (channel_ && generation == generation_) return channel_;
  generation_ = generation;
  // The target is kept under the same lock as the channel, so Target never pairs an old target
  // with a new channel.
  target_ = GRPCReliableDnsTarget(address_, *map_);
  grpc::ChannelArguments args;
  ApplyAuthority(target_, args);
  channel_ = grpc::CreateCustomChannel(target_.Target, credentials_, args);
  return channel_;
}

GRPCTarget ReliableGRPCChannel::Target() {
  std::lock_guard lock(mutex_);
  return target_;
}

}  // namespace zendor::capability::hostmap
