#pragma once

// The settings of the import commands: the last format chosen in the file dialogs of the camera
// and the model imports (read before the dialog, written once a file was chosen). Debug mode,
// which the camera import reads too, is processing_settings.h's (commands/processing).
//
// Threads and failures: as settings/setting.h.

#include "settings/setting.h"

namespace orb::setting {

// TaskImportCameras::format, 0 the XML file's.
inline constexpr IntSetting kFormatImportCameras{"main/format_import_cameras", 0};
// TaskImportModel::format, 1 OBJ.
inline constexpr IntSetting kImportModelFormat{"main/import_model_format", 1};

}  // namespace orb::setting
