#pragma once

// The reference import's last choices, kept by its dialog (loadImportCsvSettings,
// saveImportCsvSettings; truth values written as 0 and 1): the delimiter, the rows skipped, what
// is read and the 0-based column of each value, and the coordinate system's WKT. The defaults are
// a fresh ReferenceImportOptions record's; one column serves the three location accuracies.
//
// Threads and failures: as settings/setting.h.

#include "settings/setting.h"

namespace orb::setting {

inline constexpr TextSetting kCsvImportDelimiter{"main/csv/import_delimiter", "\t"};
// Several delimiters in a row count as one.
inline constexpr FlagSetting kCsvGroupDelimiters{"main/csv/group_delimiters", false};
inline constexpr IntSetting kCsvSkipRows{"main/csv/skip_rows", 0};
inline constexpr FlagSetting kCsvImportRotation{"main/csv/import_rotation", true};
inline constexpr FlagSetting kCsvImportAccuracy{"main/csv/import_accuracy", false};
inline constexpr IntSetting kCsvColumnLabel{"main/csv/col_label", 0};
inline constexpr IntSetting kCsvColumnX{"main/csv/col_x", 1};
inline constexpr IntSetting kCsvColumnY{"main/csv/col_y", 2};
// -1 (the dialog's None): a text without altitudes.
inline constexpr IntSetting kCsvColumnZ{"main/csv/col_z", 3};
inline constexpr IntSetting kCsvColumnAccuracy{"main/csv/col_accuracy", 7};
inline constexpr IntSetting kCsvColumnYaw{"main/csv/col_yaw", 4};
inline constexpr IntSetting kCsvColumnPitch{"main/csv/col_pitch", 5};
inline constexpr IntSetting kCsvColumnRoll{"main/csv/col_roll", 6};
// The WKT of the last accepted system; empty for none.
inline constexpr TextSetting kCsvCoordinates{"main/csv/coordinates", ""};

}  // namespace orb::setting
