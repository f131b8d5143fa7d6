#pragma once

// The display settings of the 3D model view, read once when a view is made. The view writes
// the background colour and the show switches (ModelView::saveSettings) and the navigation mode
// at once when it changes; a failed quad-buffer check writes stereo mode 0; the preferences
// dialog writes the default view, the stereo mode and parallax and the vertex buffer switch.
//
// Threads and failures: as settings/setting.h.

#include "settings/setting.h"

namespace orb::setting {

// The view's overlays: the information text, the trackball, cameras, markers, shapes, the
// region box and the ground grid.
inline constexpr TruthSetting kShowInfo{"main/show_info", true};
inline constexpr TruthSetting kShowTrackball{"main/show_trackball", true};
inline constexpr TruthSetting kShowCameras{"main/show_cameras", true};
inline constexpr TruthSetting kShowMarkers{"main/show_markers", true};
inline constexpr TruthSetting kShowShapes{"main/show_shapes", true};
inline constexpr TruthSetting kShowRegion{"main/show_region", true};
inline constexpr TruthSetting kShowGrid{"main/show_grid", false};
// The data shown by default: 0 tie points, 1 dense cloud, 2 model, 3 tiled model.
inline constexpr IntSetting kDefaultView{"main/default_view", 2};
// 0 object navigation, 1 terrain.
inline constexpr IntSetting kNavigationMode{"main/navigation_mode", 0};
// OpenGL vertex buffer objects; any non-zero integer is on.
inline constexpr SwitchSetting kEnableVbo{"main/enable_vbo", false};
// The stereo parallax, kept as text.
inline constexpr RealTextSetting kStereoBase{"main/stereo_base", 1.0};
// The colour word of the background (red in bits 0-7, green 8-15, blue 16-23; alpha ignored):
// opaque grey 128.
inline constexpr UIntSetting kBackgroundColor{"main/background_color", 0xff808080u};
// Stereo drawing on at construction (only read).
inline constexpr TruthSetting kStereoEnable{"main/stereo_enable", false};
// The stereo mode the view is made for: 0 anaglyph, 1 hardware (quad-buffered OpenGL).
inline constexpr IntSetting kStereoMode{"main/stereo_mode", 0};

}  // namespace orb::setting
