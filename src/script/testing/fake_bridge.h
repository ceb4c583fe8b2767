/*
 * Stands in for the script bridge in tests: each call that takes an output builder runs the
 * matching callback the test set, or emits None when that callback is empty. Lookup and Select
 * also record their arguments for later checks.
 */
#pragma once

#include <functional>
#include <string>

#include "script/bridge.h"

namespace zendor::script {

// A device whose lookups and selects emit what the test sets, and which
// remembers the last arguments.
class FakeBridge : public Bridge {
 public:
  using Emit = std::function<void(scriptvalue::ScriptValueBuilder&)>;

  script::Device GetDevice() const override { return device; }
  void Lookup(std::string_view oid, scriptvalue::ScriptValueBuilder& out) const override {
    last_oid = oid;
    emit_lookup ? emit_lookup(out) : out.None();
  }
  void PollingMetrics(scriptvalue::ScriptValueBuilder& out) const override {
    emit_polling ? emit_polling(out) : out.None();
  }
  gnmi::tree::Publication Select(std::string_view path, bool with_collection_time,
                                 scriptvalue::ScriptValueBuilder& out) const override {
    last_path = path;
    last_with_time = with_collection_time;
    emit_select ? emit_select(out) : out.None();
    // Returns 0 as the publication whatever the path.
    return 0;
  }

  script::Device device{"edge-1", "10.1.2.3", "dev-7"};
  Emit emit_lookup;
  Emit emit_polling;
  Emit emit_select;
  // Mutable so the const overrides can record their arguments.
  mutable std::string last_oid;
  mutable std::string last_path;
  mutable bool last_with_time = false;
};

}  // namespace zendor::script
