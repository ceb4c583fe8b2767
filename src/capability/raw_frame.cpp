/*
 * Gives readable type names for marshal errors, and carries RawFrame bytes into and out of gRPC
 * byte buffers unchanged.
 */
#include "capability/raw_frame.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace zendor::capability::detail {

std::string TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  // If demangling fails, the mangled name is used instead.
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace zendor::capability::detail

grpc::Status grpc::SerializationTraits<zendor::capability::RawFrame, void>::Serialize(
    const zendor::capability::RawFrame& frame, grpc::ByteBuffer* buffer, bool* own_buffer) {
  // The whole frame goes out as a single slice, and the buffer is handed over as owned.
  grpc::Slice slice(frame.Data);
  *buffer = grpc::ByteBuffer(&slice, 1);
  *own_buffer = true;
  return grpc::Status::OK;
}

grpc::Status grpc::SerializationTraits<zendor::capability::RawFrame, void>::Deserialize(
    grpc::ByteBuffer* buffer, zendor::capability::RawFrame* frame) {
  std::vector<grpc::Slice> slices;
  grpc::Status status = buffer->Dump(&slices);
  // The buffer is emptied whether or not the dump worked.
  buffer->Clear();
  if (!status.ok()) return status;
  // Slices are appended in order, so the frame holds the message's bytes exactly as they arrived.
  for (const grpc::Slice& slice : slices) {
    frame->Data.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  return grpc::Status::OK;
}
