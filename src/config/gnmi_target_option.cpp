/*
 * Applies one gNMI target setting, held as a variant, to a GnmiTarget by visiting it with one
 * lambda per alternative.
 */
#include "config/gnmi_target_option.h"

namespace zendor::config {

namespace {

// Merges the lambdas' call operators into one overload set, so a variant alternative without a
// matching lambda fails to compile.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

}  // namespace

void ApplyGnmiTargetOption(const GnmiTargetOption& option, GnmiTarget& target) {
  std::visit(Overloaded{
                 [&](const TargetName& o) { target.Name = o.Value; },
                 [&](const TargetAddress& o) {
                   // Addresses accumulate, so "a:1" then "b:2" gives "a:1,b:2", while every other
                   // option replaces its field.
                   target.Address = target.Address.empty() ? o.Value : target.Address + "," + o.Value;
                 },
                 [&](const TargetUsername& o) { target.Username = o.Value; },
                 [&](const TargetPassword& o) { target.Password = o.Value; },
                 [&](const TargetTimeout& o) { target.Timeout = o.Value; },
                 [&](const TargetInsecure& o) { target.Insecure = o.Value; },
                 [&](const TargetTLSCert& o) { target.TLSCert = o.Value; },
                 [&](const TargetTLSKey& o) { target.TLSKey = o.Value; },
                 [&](const TargetSkipVerify& o) { target.SkipVerify = o.Value; },
             },
             option);
}

}  // namespace zendor::config
