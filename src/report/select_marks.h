#pragma once

#include <map>
#include <string>
#include <string_view>

#include "gnmi/tree/publication.h"
#include "script/bridge.h"

namespace zendor::report {

// The device as one report's script reaches it, noting which gNMI paths each
// run selects and the publication each read, so that a run can tell whether
// it read any sample its previous run did not. Runs must not overlap.
class SelectMarks : public script::Bridge {
 public:
  // Starts a run whose calls go to device, which must outlive the run.
  void Begin(const script::Bridge* device);
  // Why a run's records are held back.
  enum class Hold {
    kNone,
    // It read gNMI values and none was published since the previous run read
    // its path.
    kRepeated,
    // It read a value of a failed stream of changes (gnmi::tree::kStale).
    kStale,
  };

  // Ends the run. The run's paths become the marks; paths it did not select
  // are forgotten.
  Hold End();

  script::Device GetDevice() const override;
  void Lookup(std::string_view oid, scriptvalue::ScriptValueBuilder& out) const override;
  void PollingMetrics(scriptvalue::ScriptValueBuilder& out) const override;
  gnmi::tree::Publication Select(std::string_view path, bool with_collection_time,
                                 scriptvalue::ScriptValueBuilder& out) const override;

 private:
  using Marks = std::map<std::string, gnmi::tree::Publication, std::less<>>;

  const script::Bridge* device_ = nullptr;
  Marks marks_;
  mutable Marks run_;  // filled by Select, which the interface makes const
};

}  // namespace zendor::report
