// Script values of addresses and object identifiers.
#pragma once

#include <cstdint>
#include <string>

#include "lib/kit/netaddr/hardware_addr.h"
#include "lib/kit/netaddr/ip_addr.h"
#include "lib/starlark/value.h"
#include "script/plain_value.h"

namespace zendor::script {

class IP final : public PlainValue {
 public:
  explicit IP(kit::netaddr::IpAddr addr) : addr_(std::move(addr)) {}
  std::string TypeName() const override { return "IP"; }
  std::string Repr() const override { return addr_.String(); }
  // A valid address has 4 or 16 bytes.
  bool Truth() const override { return addr_.Bytes.size() == 4 || addr_.Bytes.size() == 16; }
  const kit::netaddr::IpAddr& Native() const { return addr_; }

 private:
  kit::netaddr::IpAddr addr_;
};

class HardwareAddr final : public PlainValue {
 public:
  explicit HardwareAddr(kit::netaddr::HardwareAddr addr) : addr_(std::move(addr)) {}
  std::string TypeName() const override { return "HardwareAddr"; }
  // The bytes themselves, not hexadecimal.
  std::string Repr() const override { return addr_.Bytes; }
  bool Truth() const override { return addr_.Bytes.find_first_not_of('\0') != std::string::npos; }
  const kit::netaddr::HardwareAddr& Native() const { return addr_; }

 private:
  kit::netaddr::HardwareAddr addr_;
};

// An SNMP object identifier as scripts see it: its dotted text, false as a
// condition, usable as a dict key.
class Oid final : public starlark::Custom {
 public:
  explicit Oid(std::string dotted) : dotted_(std::move(dotted)) {}
  std::string TypeName() const override { return "OID"; }
  std::string Repr() const override { return dotted_; }
  bool Truth() const override { return false; }
  starlark::Result<std::uint32_t> Hash() const override;
  starlark::Result<bool> Compare(std::string_view op, const starlark::Custom& other) const override;
  const std::string& Dotted() const { return dotted_; }

 private:
  std::string dotted_;
};

// The value's Custom of type T, or null.
template <class T>
const T* CustomAs(const starlark::Value& v) {
  if (!v.Is(starlark::Type::kCustom)) return nullptr;
  return dynamic_cast<const T*>(v.As<starlark::Custom>());
}

}  // namespace zendor::script
