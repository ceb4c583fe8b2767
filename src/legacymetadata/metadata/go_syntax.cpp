/*
 * Renders metadata records as Go-style literal text for log lines. Strings are quoted by
 * kit::gotext::Quote and unsigned numbers are printed as hexadecimal with a 0x prefix. Slices and
 * maps are written as []T{...} and map[string]string{...}. List and TextMap turn an empty
 * container into a typed nil such as []api.IPAddr(nil), and Interface composes these pieces for
 * every field of an interface record.
 */
#include "legacymetadata/metadata/go_syntax.h"

#include <fmt/format.h>

#include "lib/kit/gotext/quote.h"

namespace zendor::legacymetadata::metadata::gosyntax {

namespace {

template <class T, class F>
std::string List(std::string_view type, const std::vector<T>& items, F element) {
  // Empty gives a typed nil, e.g. no TopNexthopASNs prints []api.TopValue(nil), while two items
  // print []api.TopValue{a, b}.
  if (items.empty()) return fmt::format("[]{}(nil)", type);
  std::string out = fmt::format("[]{}{{", type);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += element(items[i]);
  }
  return out + "}";
}

std::string TextMap(const std::map<std::string, std::string>& map) {
  if (map.empty()) return "map[string]string(nil)";
  std::string out = "map[string]string{";
  bool first = true;
  // std::map iterates in key order, so the rendered text is the same for equal maps.
  for (const auto& [key, value] : map) {
    if (!first) out += ", ";
    first = false;
    out += Text(key) + ":" + Text(value);
  }
  return out + "}";
}

std::string TopValue(const api::TopValue& v) {
  // EditDateUnixNano is printed in decimal, unlike the hexadecimal Asn and Packets.
  return fmt::format("api.TopValue{{Asn:{}, Packets:{}, EditDateUnixNano:{}}}", Unsigned(v.Asn),
                     Unsigned(v.Packets), v.EditDateUnixNano);
}

std::string RouteTarget(const api::VrfRouteTarget& v) {
  return fmt::format("api.VrfRouteTarget{{Index:{}, Type:{}, RouteTarget:{}}}", v.Index,
                     Text(v.Type), Text(v.RouteTarget));
}

}  // namespace

std::string Text(std::string_view text) { return kit::gotext::Quote(text); }

// The # flag adds the 0x prefix: 0 prints 0x0 and 1000 prints 0x3e8.
std::string Unsigned(std::uint64_t value) { return fmt::format("{:#x}", value); }

std::string Address(const api::IPAddr& address) {
  return fmt::format("api.IPAddr{{Address:{}, Netmask:{}}}", Text(address.Address),
                     Text(address.Netmask));
}

std::string Addresses(const std::vector<api::IPAddr>& addresses) {
  return List("api.IPAddr", addresses, Address);
}

std::string Interface(const api::InterfaceData& r) {
  return fmt::format(
      "&api.InterfaceData{{IPAddr:{}, AliasAddr:{}, Index:{}, Speed:{}, Name:{}, Description:{}, "
      "Alias:{}, Type:{}, TopNexthopASNs:{}, VrfName:{}, VrfDescr:{}, VrfRD:{}, VrfExtRD:{}, "
      "VrfRT:{}, VrfRTs:{}, ExtraInfo:{}, Network:{}, InitialAlias:{}, InitialDesc:{}, "
      "InitialSpeed:{}, AboveIfs:{}, BelowIfs:{}}}",
      Address(r), Addresses(r.AliasAddr), Text(r.Index), Unsigned(r.Speed), Text(r.Name),
      Text(r.Description), Text(r.Alias), Unsigned(r.Type),
      List("api.TopValue", r.TopNexthopASNs, TopValue), Text(r.VrfName), Text(r.VrfDescr),
      Text(r.VrfRD), Unsigned(r.VrfExtRD), Text(r.VrfRT),
      List("api.VrfRouteTarget", r.VrfRTs, RouteTarget), TextMap(r.ExtraInfo), Text(r.Network),
      Text(r.InitialAlias), Text(r.InitialDesc), Unsigned(r.InitialSpeed),
      List("string", r.AboveIfs, Text), List("string", r.BelowIfs, Text));
}

}  // namespace zendor::legacymetadata::metadata::gosyntax
