#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "legacymetadata/api/ip_addr.h"

namespace zendor::legacymetadata::api {

// JSON {"index", "type", "route_target"}; Type is "import", "export", "both"
// or the text as read.
struct VrfRouteTarget {
  std::int32_t Index = 0;
  std::string Type;
  std::string RouteTarget;

  friend bool operator==(const VrfRouteTarget&, const VrfRouteTarget&) = default;
};

// JSON keys are the field names.
struct TopValue {
  std::uint32_t Asn = 0;
  std::uint64_t Packets = 0;
  std::int64_t EditDateUnixNano = 0;

  friend bool operator==(const TopValue&, const TopValue&) = default;
};

// One interface of a device, as polled or as downloaded from the backend.
// Address and Netmask come from the IPAddr base.
struct InterfaceData : IPAddr {
  std::vector<IPAddr> AliasAddr;  // written as null when empty
  std::string Index;              // ifIndex text
  std::uint64_t Speed = 0;        // megabits per second
  std::string Name;
  std::string Description;
  std::string Alias;
  std::uint64_t Type = 0;
  std::vector<TopValue> TopNexthopASNs;  // written as null when empty
  std::string VrfName;
  std::string VrfDescr;
  std::string VrfRD;
  std::uint64_t VrfExtRD = 0;
  std::string VrfRT;
  std::vector<VrfRouteTarget> VrfRTs;           // written as null when empty
  std::map<std::string, std::string> ExtraInfo;  // written as null when empty

  // Not written: the backend's view of a downloaded record.
  std::string Network;
  std::string InitialAlias;
  std::string InitialDesc;
  std::uint64_t InitialSpeed = 0;
  // Not written: ifStack neighbours gathered while polling.
  std::vector<std::string> AboveIfs;
  std::vector<std::string> BelowIfs;

  // "description(index)", for log lines.
  std::string LogId() const { return Description + "(" + Index + ")"; }

  friend bool operator==(const InterfaceData&, const InterfaceData&) = default;
};

}  // namespace zendor::legacymetadata::api
