#pragma once

// The reference pane's last choices for importing and exporting delimited text, kept in the
// settings between runs. Each loader fills the record from the settings with its current values
// as fallbacks; each saver writes the record back. Booleans are stored as 0 and 1. Keys:
//
//   import  "main/csv/import_delimiter" (text), "main/csv/group_delimiters", "main/csv/skip_rows",
//           "main/csv/import_rotation", "main/csv/import_accuracy", "main/csv/col_label",
//           "main/csv/col_x", "main/csv/col_y", "main/csv/col_z", "main/csv/col_accuracy" (one
//           column for the three location accuracies: loaded into all three, saved from x),
//           "main/csv/col_yaw", "main/csv/col_pitch", "main/csv/col_roll"
//   export  "main/csv/export_separator" (text), "main/csv/export_accuracy",
//           "main/csv/export_rotation", "main/csv/export_errors", "main/csv/export_estimated"
//
// The loaders and savers are the reference dialogs' own (dialogs/import/import_csv_dialog.h,
// dialogs/export/export_csv_dialog.h), which edit these choices; this header gathers them.
//
// Threads: the caller's, with its own QSettings. Fails: never (absent keys keep the field).

#include "dialogs/export/export_csv_dialog.h"
#include "dialogs/import/import_csv_dialog.h"
