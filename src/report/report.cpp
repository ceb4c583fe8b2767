/*
 * Runs a report in two steps. Read collects one record per combined row from the fields' sources
 * between BeginRun and EndRun. Finish then returns those records, passes each through the script's
 * process, or ignores them and lets the script's execute build all records. Execute chains the two
 * with one time. When an execute script has a device bridge, SelectMarks compares the gNMI
 * publications a run read against the previous run's, so repeated or stale reads are held back.
 * New checks the fields, the interval and the script's exports, and gathers the table sources into
 * the row combiner.
 */
#include "report/report.h"

#include "report/device_facts.h"
#include "report/record_value.h"

namespace zendor::report {

namespace errors = kit::errors;

errors::Result<std::vector<record::Record>> Report::Execute(
    const kit::runtime::Context& ctx, const State& state, std::chrono::system_clock::time_point t) {
  return Finish(ctx, state, Read(state, t), t);
}

errors::Result<std::vector<record::Record>> Report::Finish(
    const kit::runtime::Context& ctx, const State& state, Snapshot snapshot,
    std::chrono::system_clock::time_point start) {
  // In execute mode the snapshot is ignored; Read left it empty.
  if (execute_) return Scripted(ctx, state, start);
  // Without a process export, any records Read produced are the result as they are, including
  // records left with no fields.
  if (!process_) return std::move(snapshot.Records);
  // The bridge is bound once per run, before the first row, so process calls can reach the device.
  script_->Bind(state.Bridge);
  for (std::size_t i = 0; i < snapshot.Records.size(); ++i) {
    // Records and Rows share indexes because Read pushes a row for every record while process_ is
    // set. The first failure stops the run, and earlier records are discarded with it.
    if (errors::Error err = script_->Process(ctx, snapshot.Records[i], snapshot.Rows[i])) {
      return tl::unexpected(errors::Errorf("script execution failed: {}", err));
    }
    // Text integers are checked after each call because TextIntegers reports only the script's
    // last call.
    WarnOfTextIntegers();
  }
  return std::move(snapshot.Records);
}

void Report::WarnOfTextIntegers() {
  // Once per field: a field that was a number is refused by InfluxDB as text.
  // The logger names the device and the report.
  for (const std::string& label : script_->TextIntegers()) {
    // insert(...).second is true only the first time a label is seen, so each field warns once
    // over the report's lifetime.
    if (warned_text_integers_.insert(label).second) {
      logger_.Warn("script integer past 64 bits exported as its decimal text", "field", label);
    }
  }
}

errors::Result<std::vector<record::Record>> Report::Scripted(
    const kit::runtime::Context& ctx, const State& state, std::chrono::system_clock::time_point t) {
  // Without a device the script's own calls fail, as unbound.
  if (state.Bridge == nullptr) {
    // With no bridge there are no select marks to compare, so nothing is held back in this branch.
    script_->Bind(nullptr);
    auto records = script_->Execute(ctx, Name, t);
    if (records) WarnOfTextIntegers();
    return records;
  }
  // Begin must come before Execute so that the selects made during the run are recorded against
  // the marks of the previous successful run.
  selects_.Begin(state.Bridge);
  script_->Bind(&selects_);
  auto records = script_->Execute(ctx, Name, t);
  // A failed run exported nothing: its selects leave the marks as they were.
  if (!records) return records;
  WarnOfTextIntegers();
  // Records carry no collection times of their own: a run that read only
  // samples exported before would repeat them under a new time. Values of a
  // failed stream are unknown, also on request.
  const SelectMarks::Hold hold = selects_.End();
  // A triggered run still exports repeated values. A stale stream is held back even when
  // triggered, which is why the stale check comes second and ignores Triggered.
  if (hold == SelectMarks::Hold::kRepeated && !state.Triggered) {
    logger_.Debug("held back records of gNMI values not published since the previous run",
                  "records", records->size());
    return std::vector<record::Record>{};
  }
  if (hold == SelectMarks::Hold::kStale) {
    logger_.Debug("held back records of gNMI values whose stream failed and is not synchronised yet",
                  "records", records->size());
    return std::vector<record::Record>{};
  }
  return records;
}

Report::Snapshot Report::Read(const State& state, std::chrono::system_clock::time_point t) {
  Snapshot snapshot;
  if (execute_) return snapshot;
  // The hash is computed once per run and shared by every record. Execute-mode records never reach
  // this point and keep their own hash.
  const std::int32_t hash = record::HashString(state.Device.DeviceId);
  for (Field& field : Fields) {
    // BeginRun comes first because Missing is asked right after it, and the field values read
    // below must come from the data set this call fixed.
    field.Source->BeginRun();
    // Once per report: the device will hardly grow the OID between runs.
    // The logger names the device and the report.
    if (field.Source->Missing() &&
        warned_missing_.emplace(field.Source->Description()).second) {
      logger_.Warn("device lacks the value of a field", "field", field.Label, "oid",
                   field.Source->Description());
    }
  }
  // The guard's destructor runs on leaving Read, after the held-back totals and Prune below.
  // Pruning therefore happens while the run is still open, and every BeginRun is matched even if a
  // field read throws.
  struct EndRun {
    std::vector<Field>& fields;
    ~EndRun() {
      for (Field& field : fields) field.Source->EndRun();
    }
  } end{Fields};
  Iterator rows = Combine.NewIterator();
  std::vector<record::Record>& records = snapshot.Records;
  // Count only sizes the reservation. Records are still added per row that Next yields.
  records.reserve(rows.Count());
  Row row;
  // Every row yields a record, even when no field has a value for it; the tests check that such
  // records are returned.
  while (rows.Next(row)) {
    record::Record& record = records.emplace_back();
    record.DeviceIdHash = hash;
    record.Name = Name;
    record.Time = t;
    record.Fields.reserve(Fields.size());
    for (Field& field : Fields) {
      std::optional<FieldValue> value = field.Get(state, row);
      if (!value) continue;
      record.Fields.push_back(record::Field{field.Label, ToRecordValue(std::move(value->Value)),
                                            field.Metric,
                                            field.Output ? record::OutputEnabled
                                                         : record::OutputDisabled,
                                            value->Time});
    }
    // Rows are kept only for process scripts, which receive each row's indexes.
    if (process_) snapshot.Rows.push_back(row);
  }
  std::size_t held_back = 0;
  for (Field& field : Fields) {
    held_back += field.TakeHeldBack();
    // Held-back counts are taken before pruning, and both run once per field per run.
    field.Prune();
  }
  if (held_back > 0) {
    logger_.Debug("held back values not collected since the previous run", "values", held_back);
  }
  return snapshot;
}

bool Report::IsSuspendable() const {
  for (const Field& field : Fields) {
    // Any single status field makes the whole report non-suspendable.
    if (dynamic_cast<const StatusSource*>(field.Source.get()) != nullptr) return false;
  }
  return true;
}

errors::Result<std::unique_ptr<Report>> New(const config::Report& configured,
                                            script::Engine& engine, const snmp::Objects& objects,
                                            logger::Logger logger,
                                            const ticker::IntervalFactory& intervals) {
  // Index names come from the report's combine list and are shared by every field's table source.
  const config::IndexNames indexes = configured.TableIndexNames();
  auto report = std::make_unique<Report>();
  report->Name = configured.Name;
  report->Origin = configured.Origin;
  report->logger_ = logger.Context({"report", configured.Name});
  for (const auto& configured_field : configured.Fields.Items) {
    auto field = NewField(*configured_field, indexes, objects, report->logger_);
    if (!field) {
      return tl::unexpected(
          errors::Errorf("invalid field {}: {}", configured_field->Label, field.error()));
    }
    report->Fields.push_back(std::move(*field));
  }
  // The interval is checked after the fields, so a bad field is reported even when the interval is
  // also invalid.
  if (!configured.Interval.Valid()) {
    return tl::unexpected(errors::Errorf("report {}: invalid interval", configured.Name));
  }
  // Tables are gathered in field order; the combined row layout depends on that order, as the row
  // tests show.
  std::vector<const TableSource*> tables;
  for (const Field& field : report->Fields) {
    if (const auto* table = dynamic_cast<const TableSource*>(field.Source.get())) {
      tables.push_back(table);
    }
  }
  report->Combine = report::Combine(std::move(tables));
  report->Interval =
      intervals.NewIntervalWithRandomDelay(configured.Interval.Period, configured.Interval.Delay);
  if (configured.Script) {
    auto compiled = engine.Compile(configured.Script->Path, configured.Script->Placed());
    // The engine's error already reads "invalid script: <cause>".
    if (!compiled) {
      return tl::unexpected(errors::Errorf("report {}: {}", configured.Name, compiled.error()));
    }
    // execute takes precedence: when both exports exist, process_ stays false and process is never
    // called.
    report->execute_ = compiled->Has("execute");
    report->process_ = !report->execute_ && compiled->Has("process");
    if (!report->execute_ && !report->process_) {
      return tl::unexpected(errors::Errorf("report {}: missing exports", configured.Name));
    }
    report->script_.emplace(std::move(*compiled));
  }
  return report;
}

}  // namespace zendor::report
