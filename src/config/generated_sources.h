#pragma once

#include "config/report.h"
#include "config/source.h"

namespace zendor::config {

// Sources for the table, group and scalar OIDs that report fields (their own,
// then those of the includes each report names) read and no existing source
// has as its OID, by the report group that first needs them. A source shared
// by several reports fetches every column or member they read, polls at the
// shortest of their periods and keeps its start delay only when all of them
// have it.
SourceGroups GenerateMissingSources(const ReportGroups& reports, const IncludesByName& includes,
                                    const SourceGroups& sources);

// Appends each report's name to every source, in any group, that the report
// names in its `sources`.
void LinkSourcesToReports(const ReportGroups& reports, SourceGroups& sources);

}  // namespace zendor::config
