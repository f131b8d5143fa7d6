#pragma once

// The settings of the dock panes: the console's copy of its text to a log file (read when the
// pane is made and after the preferences dialog, which edits both) and the timeline's playback
// rate (read when the pane is made, written by its settings dialog).
//
// Threads and failures: as settings/setting.h.

#include "settings/setting.h"

namespace orb::setting {

// The console's text is appended to the log file while this is a non-zero integer and the path
// is not empty.
inline constexpr SwitchSetting kLogEnable{"main/log_enable", false};
inline constexpr TextSetting kLogPath{"main/log_path", ""};
// Frames per second of the timeline's playback, kept as text.
inline constexpr FloatTextSetting kTimelineFrameRate{"main/timeline_frame_rate", 10.0f};

}  // namespace orb::setting
