/*
 * Fills interface addresses from two tables that share a key: versaIfAddrVIfName gives an
 * interface name per key, and versaIfAddrVIfAddress gives a CIDR per key. MapFromTable walks one
 * table into a key-to-text map. PollVersaIfIPData joins the two maps through the
 * description-to-interface map, writing the address and netmask into the matched interface
 * records.
 */
#include "legacymetadata/metadata/interface_metadata.h"
#include "legacymetadata/metadata/oids.h"
#include "legacymetadata/util/octets.h"
#include "legacymetadata/util/walk.h"
#include "lib/kit/gotext/quote.h"
#include "lib/kit/runtime/task.h"

namespace zendor::legacymetadata::metadata {

namespace {

// Keys are each row's OID suffix below oid, and values are cut to 128 bytes; a single row that is
// not a string fails the whole table.
kit::runtime::Task<kit::errors::Result<util::SSMap>> MapFromTable(snmp::SNMPGetter& server, std::string oid,
                                                                  std::string table, zendorlog::Logger log,
                                                                  const kit::runtime::Clock& clock) {
  auto walk = util::WalkOID(oid, server, log, table, kInterfacePrefix, clock);
  auto results = co_await std::move(walk);
  if (!results) {
    co_return tl::unexpected(kit::errors::Errorf("failed to get table {}({}): {}", table, oid, results.error()));
  }
  util::SSMap map;
  if (auto err = map.Fill(*results, oid, util::TRUNCATE)) {
    co_return tl::unexpected(kit::errors::Errorf("failed table to map conversion {}({}): {}", table, oid, err));
  }
  co_return map;
}

}  // namespace

kit::runtime::Task<kit::errors::Error> InterfaceMetadata::PollVersaIfIPData(snmp::SNMPGetter& server,
                                                                            const ifDataMap& ifDescrToInterface) const {
  // Both tables must walk before any record is changed; the first failure is returned as is.
  auto names_walk = MapFromTable(server, VERSA_IF_NAME_OID, "versaIfAddrVIfName", log_, *clock_);
  auto namesByVKey = co_await std::move(names_walk);
  if (!namesByVKey) co_return namesByVKey.error();
  auto cidr_walk = MapFromTable(server, VERSA_IF_ADDRESS_OID, "versaIfAddrVIfAddress", log_, *clock_);
  auto cidrByVKey = co_await std::move(cidr_walk);
  if (!cidrByVKey) co_return cidrByVKey.error();

  // A row is skipped, without failing the call, when its name matches no description, its key has
  // no address row, or its CIDR does not parse; only the last two cases log at error level.
  for (const auto& [key, name] : *namesByVKey) {
    auto rec = ifDescrToInterface.find(name);
    if (rec == ifDescrToInterface.end()) {
      log_.Debugf(kInterfacePrefix, "no interface data for {} -- versa key {} ignored", name, key);
      continue;
    }
    log_.Debugf(kInterfacePrefix, "versa key {} -> {}", key, rec->second->LogId());
    auto cidr = cidrByVKey->find(key);
    if (cidr == cidrByVKey->end()) {
      log_.Errorf(kInterfacePrefix, "MIB discrepancy: key {} in {}, but not in {}", kit::gotext::Quote(key),
                  "versaIfAddrVIfName", "versaIfAddrVIfAddress");
      continue;
    }
    api::InterfaceData& r = *rec->second;
    if (auto err = r.SetFromCidr(cidr->second)) {
      log_.Errorf(kInterfacePrefix, "{}: failed to parse CIDR at {} failure: {}", r.LogId(), key, err);
      continue;
    }
    log_.Debugf(kInterfacePrefix, "{}: {} -> {}/{}", r.LogId(), cidr->second, r.Address, r.Netmask);
  }
  co_return kit::errors::Error();
}

}  // namespace zendor::legacymetadata::metadata
