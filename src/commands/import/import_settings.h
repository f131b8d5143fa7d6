#pragma once

// The settings of the import commands: the last format chosen in the file dialogs of the camera
// and the model imports (read before the dialog, written once a file was chosen), and debug mode,
// whose lowest reader is the camera import's file dialog (it offers BAL files only then; no
// dialog edits it, and the camera optimisation dialog shows its debug controls while it is on).
//
// Threads and failures: as settings/setting.h.

#include "settings/setting.h"

namespace orb::setting {

// TaskImportCameras::format, 0 the XML file's.
inline constexpr IntSetting kFormatImportCameras{"main/format_import_cameras", 0};
// TaskImportModel::format, 1 OBJ.
inline constexpr IntSetting kImportModelFormat{"main/import_model_format", 1};
// Debug mode: a few choices meant for development are offered.
inline constexpr FlagSetting kDebugMode{"main/debug_mode", false};

}  // namespace orb::setting
