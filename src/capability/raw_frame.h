#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include <google/protobuf/message_lite.h>
#include <grpcpp/impl/serialization_traits.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include "lib/kit/errors/error.h"

namespace zendor::capability {

// The codec's name: the gRPC content subtype under which the host agent
// relays calls to a capability without decoding them.
inline constexpr std::string_view kRawCodecName = "dv-proxy";

// A relayed message: its wire bytes exactly as they came.
struct RawFrame {
  std::string Data;
};

namespace detail {
std::string TypeName(const std::type_info& type);
}  // namespace detail

// A raw frame is sent unchanged, a protobuf message in its wire form.
template <class T>
kit::errors::Result<std::string> Marshal(const T& message) {
  if constexpr (std::is_same_v<T, RawFrame>) {
    return message.Data;
  } else if constexpr (std::is_base_of_v<google::protobuf::MessageLite, T>) {
    return message.SerializeAsString();
  } else {
    return tl::unexpected(kit::errors::Errorf(
        "failed to marshal, message is {}, want proto.Message", detail::TypeName(typeid(T))));
  }
}

// A raw frame gets the bytes appended unchanged; a protobuf message is
// decoded from them.
template <class T>
kit::errors::Error Unmarshal(std::string_view data, T& target) {
  if constexpr (std::is_same_v<T, RawFrame>) {
    target.Data.append(data);
    return {};
  } else if constexpr (std::is_base_of_v<google::protobuf::MessageLite, T>) {
    if (!target.ParseFromArray(data.data(), static_cast<int>(data.size()))) {
      return kit::errors::New("failed to unmarshal, invalid protobuf wire data");
    }
    return {};
  } else {
    return kit::errors::Errorf("failed to unmarshal, message is {}, want proto.Message",
                               detail::TypeName(typeid(T)));
  }
}

}  // namespace zendor::capability

// Lets gRPC carry RawFrame as a call's request or reply.
template <>
class grpc::SerializationTraits<zendor::capability::RawFrame, void> {
 public:
  static grpc::Status Serialize(const zendor::capability::RawFrame& frame, grpc::ByteBuffer* buffer,
                                bool* own_buffer);
  static grpc::Status Deserialize(grpc::ByteBuffer* buffer, zendor::capability::RawFrame* frame);
};
