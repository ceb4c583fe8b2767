#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "legacymetadata/api/device_data.h"
#include "legacymetadata/zendorlog/logger.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/snmp/types.h"
#include "snmp/getter.h"

namespace zendor::legacymetadata::metadata {

inline constexpr const char* kInterfacePrefix = "[SNMP interface metadata]";

// Records being built are shared by the poll's maps, as the device's tables
// refer to one interface in several ways.
using ifDataMap = std::map<std::string, std::shared_ptr<api::InterfaceData>>;

// Type is "1" import, "2" export, "3" both.
struct routeTarget {
  std::string Index;
  std::string Type;
  std::string RouteTarget;
};

struct vrf {
  std::string Name;
  std::string Descr;
  std::string RD;
  std::string RT;
  std::vector<routeTarget> RTs;
  std::uint64_t ExtRD = 0;
};
using id2vrf = std::map<std::string, vrf>;

// One LLDP local port; ifIndex stays empty until the port is mapped.
struct lldpLocConnection {
  std::string locPortId;
  std::string locPortSubtype;
  std::string locPortDesc;
  std::string ifIndex;
};

// The working state of one poll.
struct PollState {
  ifDataMap ifIndexToInterface;
  ifDataMap ifDescrToInterface;
  std::map<std::string, std::string> ifIpAddressToIfIndex;
  id2vrf vrfs;
  ifDataMap portNumToIfMapping;
  std::map<std::string, lldpLocConnection> portNumToLLDP;
  bool hasMappedPortNumToIfindex = false;
};

struct PollResult {
  api::InterfaceMap Interfaces;  // keyed by ifIndex
  std::string Manufacturer;      // as read, not lower-cased
};

// Collects one device's interface records over SNMP. Keeps nothing between
// polls; read-only after construction.
class InterfaceMetadata {
 public:
  // clock times the pause before a last walk attempt.
  InterfaceMetadata(zendorlog::Logger log, std::int64_t companyId, bool isCopyInterfaceMetadataFromLogical,
                    bool isForceHuawei16BitFix, const kit::runtime::Clock& clock = kit::runtime::RealClock());

  bool ForceHuawei16BitFix() const { return is_force_huawei_16bit_fix_; }

  // Walks the standard tables and the device family's extras. A failed walk
  // of a standard column, no interface, or no description anywhere fails it.
  // The only user of server while it runs.
  kit::runtime::Task<kit::errors::Result<PollResult>> Poll(snmp::SNMPGetter& server) const;

  // Merges the variables of one walked column into state; never fails.
  void ProcessInterfaceMetadata(std::string_view target, std::string_view oidVal, std::string_view oidName,
                                const std::vector<snmplib::Variable>& results, PollState& state) const;

 private:
  void RecordRule(std::string_view target, std::string_view oidName, const std::string& oidIndex,
                  const snmplib::Variable& v, PollState& state) const;
  void AddressRule(std::string_view oidName, const std::string& oidIndex, const snmplib::Variable& v,
                   PollState& state) const;
  void Ipv6PrefixRule(const std::string& oidIndex, const snmplib::Variable& v, PollState& state) const;
  void VrfRule(std::string_view oidName, const std::string& oidIndex, const snmplib::Variable& v,
               PollState& state) const;
  void StackRule(std::string_view target, const std::string& oidIndex, const snmplib::Variable& v,
                 PollState& state) const;

  // LLDP and bridge ports.
  void ProcessDot1dBasePortTable(const std::string& oidIndex, const snmplib::Variable& v,
                                 PollState& state) const;
  void ProcessLLDPLocPortTable(std::string_view target, const std::string& oidIndex,
                               std::string_view oidName, const snmplib::Variable& v, PollState& state) const;
  void MapLldpConnToInterface(std::string_view target, PollState& state) const;
  void ProcessLLDPRemRow(std::string_view target, std::string_view oidName, const std::string& oidIndex,
                         const snmplib::Variable& v, PollState& state, std::map<std::string, bool>& seen) const;
  void FinishLldpLocalPorts(PollState& state) const;

  ifDataMap OmitInvalidSnmpId(const ifDataMap& records) const;
  void CopyInterfaceMetadata(const ifDataMap& records, const ifDataMap& ifDescrToInterface,
                             std::string_view lowerManufacturer) const;

  // Vendor extras.
  // One vendor column, its failure (warned or at debug level) and an empty
  // result logged; an empty result ends that table's walks.
  kit::runtime::Task<kit::errors::Result<std::vector<snmplib::Variable>>> WalkVendorColumn(
      snmp::SNMPGetter& server, std::string_view oid, std::string_view name, std::string logName,
      bool warnOnError) const;
  kit::runtime::Task<kit::errors::Error> PollNokiaInterfaceOids(snmp::SNMPGetter& server, ifDataMap& records,
                                                                PollState& state) const;
  void ProcessNokiaVrfResults(std::string_view oidVal, std::string_view oidName,
                              const std::vector<snmplib::Variable>& results, id2vrf& vrfs) const;
  void ProcessNokiaInterfaceResults(std::string_view oidVal, std::string_view oidName,
                                    const std::vector<snmplib::Variable>& results,
                                    std::map<std::string, std::string>& localIndexToGlobalIndex,
                                    ifDataMap& records, PollState& state) const;
  kit::runtime::Task<kit::errors::Error> PollAristaInterfaceOids(snmp::SNMPGetter& server,
                                                                 const ifDataMap& records) const;
  void ProcessAristaVrfResults(std::string_view oidVal, std::string_view oidName,
                               const std::vector<snmplib::Variable>& results, const ifDataMap& records,
                               id2vrf& vrfs) const;
  kit::runtime::Task<kit::errors::Error> PollVersaIfIPData(snmp::SNMPGetter& server,
                                                           const ifDataMap& ifDescrToInterface) const;

  zendorlog::Logger log_;
  std::int64_t company_id_;
  bool is_copy_interface_metadata_from_logical_;
  bool is_force_huawei_16bit_fix_;
  const kit::runtime::Clock* clock_;
};

InterfaceMetadata NewInterfaceMetadata(zendorlog::Logger log, std::int64_t companyId,
                                       bool isCopyInterfaceMetadataFromLogical, bool isForceHuawei16BitFix);

// Whether a manufacturer text (as read) names Huawei software older than 5.
bool IsHuawei16BitFixRequired(std::string_view manufacturer);

// Re-keys d's records from ifIndex to the 16-bit index that older Huawei
// software reports, from one walk of the device's index map; the walk's error
// is returned and d is then unchanged.
kit::runtime::Task<kit::errors::Error> UpdateHuaweiMetadataTo16Bit(snmp::SNMPGetter& server, api::DeviceData& d,
                                                                   zendorlog::Logger log = {});
// The re-keying alone, from the walked index map.
void RekeyHuaweiTo16Bit(const std::vector<snmplib::Variable>& results, api::DeviceData& d,
                        const zendorlog::Logger& log);

}  // namespace zendor::legacymetadata::metadata
