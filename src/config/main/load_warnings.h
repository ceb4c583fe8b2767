#pragma once

#include <map>
#include <string>
#include <string_view>

#include "config/device_entry.h"
#include "config/main/main_config.h"
#include "config/scan/configs.h"
#include "config/yaml/yaml_node.h"

// Mistakes that leave the configuration loadable but not doing what was
// meant, each warned of with its place.
namespace zendor::config {

// A device whose `group` names no shared group of the main file.
void WarnUnknownGroup(const DeviceEntry& entry, const std::map<std::string, Settings>& shared);

// The same for a device named elsewhere (a control request), its group
// written at place.
void WarnUnknownGroup(std::string_view device, std::string_view group, std::string_view place,
                      const std::map<std::string, Settings>& shared);

// The discovery clusters of config whose `group` names no shared group;
// root and origin are the main file config was read from, for the places.
void WarnUnknownClusterGroups(const YamlNode& root, std::string_view origin,
                              const config::Config& config);

// The ranges of discovery clusters that their `exclude` covers whole, so that
// they are never scanned; root and origin as above.
void WarnWhollyExcludedRanges(const YamlNode& root, std::string_view origin,
                              const config::Config& config);

// An InfluxDB endpoint with a path, which the write path is added to; root
// and origin are the main file influx was read from.
void WarnInfluxEndpointPath(const YamlNode& root, std::string_view origin,
                            const std::optional<Influx>& influx);

// An snmp block of the main file's `default` or `shared` settings with
// privacy and no authentication, itself or in `default`; root and origin are
// the main file settings were read from.
void WarnPrivacyWithoutAuthentication(const YamlNode& root, std::string_view origin,
                                      const SettingsLayers& settings);

// The same for a device's own snmp block, over its group and `default`.
void WarnPrivacyWithoutAuthentication(const DeviceEntry& entry, const SettingsLayers& settings);

// A gnmi block of the main file's `default` or `shared` settings whose `tls`
// gives a certificate without a key, or a key without a certificate, itself
// or over `default`: the half is not used. root and origin as above.
void WarnHalfKeyPair(const YamlNode& root, std::string_view origin,
                     const SettingsLayers& settings);

// The same for a device's own gnmi block, over its group and `default`.
void WarnHalfKeyPair(const DeviceEntry& entry, const SettingsLayers& settings);

// A device naming a profile that configs did not load.
void WarnUnloadedProfile(const DeviceEntry& entry, const Configs& configs);

// A device whose host holds a port.
void WarnPortInHost(const DeviceEntry& entry);

// A device name taken twice; the entry read first is kept.
void WarnDuplicateDevice(const DeviceEntry& kept, const DeviceEntry& dropped);

// A device id that is no decimal number, or that an entry in entries_by_id
// (the devices read before, by id) has too; adds the entry there.
void WarnDeviceId(const DeviceEntry& entry,
                  std::map<std::string, const DeviceEntry*>& entries_by_id);

// Reports documents that no profile names, and reports of one name in two
// documents that one profile names.
void WarnStrayReports(const Configs& configs);

// Combine entries of one report whose index names differ only in letter
// case: their tables pair by position, not by index.
void WarnIndexNamesApartByCase(const Configs& configs);

// gNMI sources in mode SAMPLE without a sample interval, whose subscription
// fails.
void WarnSampleWithoutInterval(const Configs& configs);

}  // namespace zendor::config
