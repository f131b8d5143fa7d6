#pragma once

// The ordinary settings of web publishing, read when a publish dialog is shown and written when
// it is accepted (account data live in the credential store, never here). The map tiles' size
// is the web tile exports' (kOrthoXyzTileSize, commands/export/export_settings.h).
//
// Threads and failures: as settings/setting.h.

#include "settings/setting.h"

namespace orb::setting {

// The title and description of a published raster, shared with the web tile export dialog; a
// dialog falls back on its caller's.
inline constexpr TextSetting kRasterWebTitle{"main/raster_web_title", ""};
inline constexpr TextSetting kRasterWebDescription{"main/raster_web_description", ""};
// The model publish dialog's service (its number, 1 Sketchfab), title and description.
inline constexpr IntSetting kUploadService{"main/upload/service", 1};
inline constexpr TextSetting kUploadTitle{"main/upload/title", ""};
inline constexpr TextSetting kUploadDescription{"main/upload/description", ""};

}  // namespace orb::setting
