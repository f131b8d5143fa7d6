#pragma once

// The settings of the reference and calibration dialogs: the sort of the image assignment list
// (read when the dialog is made, written on Ok) and the addresses of the update check, which
// only an administrator sets (no dialog edits them; empty switches the check off).
//
// Threads and failures: as settings/setting.h.

#include "settings/setting.h"

namespace orb::setting {

// The column the assignment list is sorted by (1 the rank) and the order (0 ascending).
inline constexpr IntSetting kAssignImageSortColumn{"main/assign_image/sort_column", 1};
inline constexpr IntSetting kAssignImageSortOrder{"main/assign_image/sort_order", 0};
// The version file and the download page of the update check, https only.
inline constexpr TextSetting kUpdateCheckUrl{"main/update_check_url", ""};
inline constexpr TextSetting kUpdateDownloadUrl{"main/update_download_url", ""};

}  // namespace orb::setting
