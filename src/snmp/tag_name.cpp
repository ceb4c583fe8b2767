/*
 * Turns an ASN.1 BER tag into its printed name, one case per named tag, with a numbered fallback
 * for any other value.
 */
#include "snmp/tag_name.h"

#include <fmt/format.h>

namespace zendor::snmp {

std::string TagName(snmplib::Asn1BER tag) {
  using snmplib::Asn1BER;
  // The switch has no default, so a tag value outside the listed cases leaves it and reaches the
  // fallback below.
  switch (tag) {
    case Asn1BER::Boolean: return "Boolean";
    case Asn1BER::Integer: return "Integer";
    case Asn1BER::BitString: return "BitString";
    case Asn1BER::OctetString: return "OctetString";
    case Asn1BER::Null: return "Null";
    case Asn1BER::ObjectIdentifier: return "ObjectIdentifier";
    case Asn1BER::ObjectDescription: return "ObjectDescription";
    case Asn1BER::IPAddress: return "IPAddress";
    case Asn1BER::Counter32: return "Counter32";
    case Asn1BER::Gauge32: return "Gauge32";
    case Asn1BER::TimeTicks: return "TimeTicks";
    case Asn1BER::Opaque: return "Opaque";
    case Asn1BER::NsapAddress: return "NsapAddress";
    case Asn1BER::Counter64: return "Counter64";
    case Asn1BER::Uinteger32: return "Uinteger32";
    case Asn1BER::OpaqueFloat: return "OpaqueFloat";
    case Asn1BER::OpaqueDouble: return "OpaqueDouble";
    case Asn1BER::NoSuchObject: return "NoSuchObject";
    case Asn1BER::NoSuchInstance: return "NoSuchInstance";
    case Asn1BER::EndOfMibView: return "EndOfMibView";
  }
  // The fallback prints the tag's underlying integer, so unnamed tags can still be told apart.
  return fmt::format("Unknown({})", static_cast<int>(tag));
}

}  // namespace zendor::snmp
