#pragma once

// ViewStyle: the one process-wide record of the colours, transparencies and sizes with which the
// overlays of the 3D view are drawn (labels, shapes, the region box, the ground grid, the ruler).
// The overlays read viewStyle() afresh on every paint pass; the application fills it from the
// settings at start-up and the preferences dialog edits it (loadViewSettings, saveViewSettings).
//
// Stored colour form: one unsigned 32-bit value, alpha in the most significant byte, then red,
// green, blue (AARRGGBB). Transparency sliders show percent: 100 fully transparent, 0 opaque.
//
// Threads: the interface thread only; only the first construction inside viewStyle() is
// guarded. Fails: never; absent keys leave fields as they are.

#include <cstdint>

#include "gui/renderer/renderer.h"

class QSettings;

namespace orb {

struct ViewStyle {
    Rgba8 textColor{0, 0, 0, 255};               // "main/text_color": labels
    Rgba8 shapeColor{255, 255, 255, 255};        // shapes not selected
    Rgba8 selectedShapeColor{192, 80, 77, 255};  // selected and edited shapes, drawing tools
    int shapeLineWidth = 3;                      // pixels
    Rgba8 gridColor{0, 0, 0, 255};               // "main/grid_color"; alpha from gridAlpha
    int gridAlpha = 32;                          // "main/grid_alpha": 0..255, major lines twice
    int gridCellSize = 50;                       // "main/grid_cell_size": pixels or world units
    bool gridCellInPixels = true;                // "main/grid_pixels"
    int gridLineCount = 40;                      // "main/grid_line_count": cells across
    int gridLineWidth = 1;                       // pixels
    int gridPlane = 0;                           // "main/grid_plane": 0 x-y, 1 x-z, 2 y-z
    Rgba8 bboxColor1{0, 0, 0, 255};              // "main/bbox_color1": top, sides
    Rgba8 bboxColor2{255, 0, 0, 255};            // "main/bbox_color2": bottom face
    int bboxAlpha = 32;                          // "main/bbox_alpha": edges; faces half of it
    int bboxLineWidth = 1;                       // pixels; the bottom one wider
    Rgba8 measureColor{240, 169, 13, 255};       // the ruler
    int measureLineWidth = 3;                    // pixels

    bool operator==(const ViewStyle&) const = default;
};

// The process-wide record, default-constructed on first use.
ViewStyle& viewStyle();

// The stored form of a colour (AARRGGBB) and back.
std::uint32_t packViewColor(Rgba8 color);
Rgba8 unpackViewColor(std::uint32_t value);

// The preferences dialog's transparency slider for an alpha: 100 - alpha * 100 / 255, rounded.
int transparencyPercent(int alpha);
// The alpha of a slider position. A slider left where `previousAlpha` put it gives
// `previousAlpha` back: the percent scale is coarser than the alpha's, so a round trip through
// it must not move the stored value (alpha 32 used to come back as 33 on every Apply).
int alphaFromTransparency(int percent, int previousAlpha);

// The ten keyed fields from and to a settings store ("main/..." keys; absent keys leave the
// field as it is).
void loadViewSettings(QSettings& settings, ViewStyle& style);
void saveViewSettings(QSettings& settings, const ViewStyle& style);

}  // namespace orb
