#pragma once

// The reference pane's last choices for importing and exporting delimited text, kept in the
// settings between runs. Each loader fills the record from the settings with its current values
// as fallbacks; each saver writes the record back. Booleans are stored as 0 and 1. The keys are
// declared with the dialogs: dialogs/import/import_dialog_settings.h (one column for the three
// location accuracies: loaded into all three, saved from x) and
// dialogs/export/export_dialog_settings.h.
//
// The loaders and savers are the reference dialogs' own (dialogs/import/import_csv_dialog.h,
// dialogs/export/export_csv_dialog.h), which edit these choices; this header gathers them.
//
// Threads: the caller's, with its own QSettings. Fails: never (absent keys keep the field).

#include "dialogs/export/export_csv_dialog.h"
#include "dialogs/import/import_csv_dialog.h"
