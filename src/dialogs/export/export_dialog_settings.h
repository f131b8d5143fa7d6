#pragma once

// The settings the export dialogs keep themselves: the reference export's delimiter and column
// switches (loadExportCsvSettings; truth values written as 0 and 1) and the report's title and
// description, each read when the dialog is shown and written when it is accepted.
//
// Threads and failures: as settings/setting.h.

#include "settings/setting.h"

namespace orb::setting {

// The defaults are a fresh ReferenceExportOptions record's.
inline constexpr TextSetting kCsvExportSeparator{"main/csv/export_separator", "\t"};
inline constexpr FlagSetting kCsvExportAccuracy{"main/csv/export_accuracy", false};
inline constexpr FlagSetting kCsvExportRotation{"main/csv/export_rotation", true};
inline constexpr FlagSetting kCsvExportErrors{"main/csv/export_errors", true};
inline constexpr FlagSetting kCsvExportEstimated{"main/csv/export_estimated", true};
// The report's texts fall back on the task's; empty ones are shown as the product's name and
// "Processing Report".
inline constexpr TextSetting kReportTitle{"main/report_title", ""};
inline constexpr TextSetting kReportDescription{"main/report_description", ""};

}  // namespace orb::setting
