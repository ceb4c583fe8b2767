/*
 * Chooses the backends that devices are answered from. LoadSimulatedData reads the SNMP and gNMI
 * recordings of the --simulated-datadirs and merges them into one entry per device name.
 * NewBackends then answers configured devices from those recordings when any device was loaded,
 * else from the network. Devices created later always use the network. Both kinds of backends
 * share the same outgoing pools.
 */
#include "cmd/backends.h"

#include <fmt/format.h>

#include "backends/live.h"
#include "backends/replay.h"
#include "cmd/outgoing_pools.h"
#include "common/simulated_data.h"
#include "gnmi/gnmirec/loader.h"
#include "logger/process.h"
#include "snmp/snmprec/loader.h"

namespace zendor::cmd {

namespace {

// The directories as a literal list: []string{"a", "b"}.
std::string ListLiteral(const std::vector<std::string>& dirs) {
  // e.g. {"a", "b"} gives []string{"a", "b"}, and an empty list gives []string{}.
  std::string out = "[]string{";
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\"", dirs[i]);
  }
  return out + "}";
}

// The recorded data of the --simulated-datadirs, by device name; empty
// without them.
common::SimulatedData LoadSimulatedData(const Args& args) {
  common::SimulatedData data = common::NewSimulatedData();
  if (args.SimulatedData.empty()) return data;
  const std::string dirs = ListLiteral(args.SimulatedData);
  const logger::Logger& log = *logger::GetLogger();

  auto snmp = snmp::snmprec::LoadSnmprecs(args.SimulatedData, args.VariationDefs, log);
  if (!snmp) logger::Fatal("could not load simulated SNMP data", snmp.error(), "dirs", dirs);
  std::map<std::string, common::DeviceSimulatedData> devices;
  (void)snmp->Traverse([&](const std::string& name, const auto& records) {
    // operator[] creates the entry on first use, so a device's SNMP part set here and its gNMI
    // part set below end up under one name.
    devices[name].Snmp = records;
    return kit::errors::Error();
  });
  // A device whose recording cannot be read is still a replayed device: it
  // must not be polled over the network instead.
  for (const auto& [name, err] : snmp->Failures()) devices[name].SnmpError = err;

  auto gnmi = gnmi::gnmirec::LoadGnmirecs(args.SimulatedData, log);
  if (!gnmi) logger::Fatal("could not load simulated gNMI data", gnmi.error(), "dirs", dirs);
  (void)gnmi->Traverse([&](const std::string& name, const auto& paths) {
    for (const auto& [path, responses] : paths) devices[name].Gnmi[path] = responses;
    return kit::errors::Error();
  });

  // Each merged device is moved into data, so the map is left holding moved-from entries.
  for (auto& [name, device] : devices) data.Set(name, std::move(device));
  logger::Infof("loaded simulated data for {} devices from {}", data.Len(), dirs);
  return data;
}

}  // namespace

zendor::DeviceBackends NewBackends(const Args& args) {
  auto live = std::make_shared<backends::LiveBackends>(Pools().InterfaceMetadata,
                                                       Pools().NameLookup, Pools().Blocking);
  common::SimulatedData data = LoadSimulatedData(args);
  // Nothing was loaded: configured devices go to the network as well, through the same live object
  // as created ones.
  if (!data.NotEmpty()) return {.configured = live, .created = live};
  return {.configured = std::make_shared<backends::ReplayBackends>(
              std::move(data), Pools().InterfaceMetadata, Pools().NameLookup, Pools().Blocking),
          .created = live};
}

}  // namespace zendor::cmd
