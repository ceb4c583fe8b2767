#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/starlark/value.h"
#include "record/record.h"
#include "script/bridge.h"

namespace zendor::script {

// A row's index texts by index name, handed to `process`.
using Indexes = std::map<std::string, std::string>;

// One report instance's script: the shared frozen module of its text and an
// interpreter thread of its own, whose metric state lasts as long as the
// Script. Used by one task at a time.
//
// A run is cancelled when its ctx ends, from whatever thread ends it: the
// script stops at its next step with "Starlark computation cancelled: <source>
// stopped: <ctx error>". The next run starts afresh. A run's error starts with
// the position of its innermost frame ("<source>:<line>:<col>" or
// "<builtin>").
class Script {
 public:
  Script(Script&&) noexcept;
  Script& operator=(Script&&) noexcept;
  ~Script();

  // Makes bridge the device that later runs reach; it must stay alive until
  // it is rebound or the Script ends. Null unbinds.
  void Bind(Bridge* bridge);

  // Whether the module has a global of that name, of any kind.
  bool Has(std::string_view name) const;

  // Execute mode: calls `execute` with a new report of that name and time and
  // returns one record per record the script appended, in order, with name,
  // time, a device-id hash of 0, the script's fields and drop mark.
  kit::errors::Result<std::vector<record::Record>> Execute(
      const kit::runtime::Context& ctx, std::string_view report_name,
      std::chrono::system_clock::time_point time);

  // Process mode: calls `process` with the record and the row's indexes, then
  // writes the script's fields and drop mark back into record (name, time and
  // hash untouched). After a failure the record's fields are unspecified.
  kit::errors::Error Process(const kit::runtime::Context& ctx, record::Record& record,
                             const Indexes& indexes);

  // The labels of the fields to which the last Execute or Process gave an
  // integer past 64 bits: such a value leaves as its decimal text.
  const std::vector<std::string>& TextIntegers() const;

  // Calls the global function name with args.
  kit::errors::Result<starlark::Value> Invoke(const kit::runtime::Context& ctx,
                                              std::string_view name,
                                              std::span<const starlark::Value> args);

  struct State;

 private:
  friend class Engine;
  explicit Script(std::unique_ptr<State> state);
  kit::errors::Result<starlark::Value> Call(const kit::runtime::Context& ctx,
                                            const starlark::Value& fn,
                                            std::span<const starlark::Value> args);
  std::unique_ptr<State> state_;
};

}  // namespace zendor::script
