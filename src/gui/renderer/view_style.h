#pragma once

// ViewStyle: the one process-wide record of the colours, transparencies and sizes with which the
// overlays of the 3D view are drawn (labels, shapes, the region box, the ground grid, the ruler).
// The overlays read viewStyle() afresh on every paint pass; the application fills it from the
// settings at start-up and the preferences dialog edits it (loadViewSettings, saveViewSettings).
//
// Stored colour form: one unsigned 32-bit value, alpha in the most significant byte, then red,
// green, blue (AARRGGBB). Transparency sliders show percent: 100 fully transparent, 0 opaque.
// The ten kept fields are settings declared here (setting::kTextColor ...), whose defaults are
// the record's: a default-constructed ViewStyle holds them.
//
// Threads: the interface thread only; only the first construction inside viewStyle() is
// guarded. Fails: never; absent keys leave fields as they are.

#include <cstdint>

#include "gui/renderer/renderer.h"
#include "settings/setting.h"

class QSettings;

namespace orb {

// The stored form of a colour (AARRGGBB) and back.
constexpr std::uint32_t packViewColor(Rgba8 c) {
    return std::uint32_t(c.a) << 24 | std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
}
constexpr Rgba8 unpackViewColor(std::uint32_t v) {
    return Rgba8(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                 static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 24));
}

namespace setting {

// Colours in the stored form above; alphas 0..255, read as unsigned and written as integers.
inline constexpr UIntSetting kTextColor{"main/text_color", 0xff000000u};
inline constexpr UIntSetting kBboxColor1{"main/bbox_color1", 0xff000000u};
inline constexpr UIntSetting kBboxColor2{"main/bbox_color2", 0xffff0000u};
inline constexpr UIntSetting kBboxAlpha{"main/bbox_alpha", 32};
inline constexpr UIntSetting kGridColor{"main/grid_color", 0xff000000u};
inline constexpr UIntSetting kGridAlpha{"main/grid_alpha", 32};
inline constexpr UIntSetting kGridCellSize{"main/grid_cell_size", 50};
// The one truth value of the view style kept as a real truth value.
inline constexpr TruthSetting kGridPixels{"main/grid_pixels", true};
inline constexpr UIntSetting kGridLineCount{"main/grid_line_count", 40};
inline constexpr IntSetting kGridPlane{"main/grid_plane", 0};

}  // namespace setting

struct ViewStyle {
    Rgba8 textColor = unpackViewColor(setting::kTextColor.defaultValue());  // labels
    Rgba8 shapeColor{255, 255, 255, 255};                                   // shapes not selected
    Rgba8 selectedShapeColor{192, 80, 77, 255};  // selected and edited shapes, drawing tools
    int shapeLineWidth = 3;                      // pixels
    // The grid's colour (its alpha from gridAlpha); alpha 0..255, major lines twice it; the cell
    // size in pixels or world units; cells across; 0 the x-y plane, 1 x-z, 2 y-z.
    Rgba8 gridColor = unpackViewColor(setting::kGridColor.defaultValue());
    int gridAlpha = static_cast<int>(setting::kGridAlpha.defaultValue());
    int gridCellSize = static_cast<int>(setting::kGridCellSize.defaultValue());
    bool gridCellInPixels = setting::kGridPixels.defaultValue();
    int gridLineCount = static_cast<int>(setting::kGridLineCount.defaultValue());
    int gridLineWidth = 1;  // pixels
    int gridPlane = setting::kGridPlane.defaultValue();
    // The region box: top and sides, bottom face; its edges' alpha, the faces half of it.
    Rgba8 bboxColor1 = unpackViewColor(setting::kBboxColor1.defaultValue());
    Rgba8 bboxColor2 = unpackViewColor(setting::kBboxColor2.defaultValue());
    int bboxAlpha = static_cast<int>(setting::kBboxAlpha.defaultValue());
    int bboxLineWidth = 1;                  // pixels; the bottom one wider
    Rgba8 measureColor{240, 169, 13, 255};  // the ruler
    int measureLineWidth = 3;               // pixels

    bool operator==(const ViewStyle&) const = default;
};

// The process-wide record, default-constructed on first use.
ViewStyle& viewStyle();

// The ten kept fields from and to a settings store (absent keys leave the field as it is), in
// the order of the declarations above; the saver writes the grid's alpha after its line count.
void loadViewSettings(QSettings& settings, ViewStyle& style);
void saveViewSettings(QSettings& settings, const ViewStyle& style);

}  // namespace orb
