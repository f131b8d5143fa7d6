#include "gui/renderer/view_style.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

namespace orb {

ViewStyle& viewStyle() {
    static ViewStyle style;
    return style;
}

std::uint32_t packViewColor(Rgba8 c) {
    return std::uint32_t(c.a) << 24 | std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
}

Rgba8 unpackViewColor(std::uint32_t v) {
    return Rgba8(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                 static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 24));
}

int transparencyPercent(int alpha) {
    alpha = std::clamp(alpha, 0, 255);
    return static_cast<int>(std::lround(100 - alpha * 100.0 / 255));
}

int alphaFromTransparency(int percent, int previousAlpha) {
    percent = std::clamp(percent, 0, 100);
    if (transparencyPercent(previousAlpha) == percent && previousAlpha >= 0 &&
        previousAlpha <= 255) {
        return previousAlpha;
    }
    return static_cast<int>(std::lround((100 - percent) / 100.0 * 255.0));
}

namespace {

void readColor(QSettings& s, const char* key, Rgba8& field) {
    field = unpackViewColor(s.value(key, packViewColor(field)).toUInt());
}

void readInt(QSettings& s, const char* key, int& field) {
    field = static_cast<int>(s.value(key, static_cast<unsigned>(std::max(field, 0))).toUInt());
}

}  // namespace

void loadViewSettings(QSettings& s, ViewStyle& style) {
    readColor(s, "main/text_color", style.textColor);
    readColor(s, "main/bbox_color1", style.bboxColor1);
    readColor(s, "main/bbox_color2", style.bboxColor2);
    readInt(s, "main/bbox_alpha", style.bboxAlpha);
    readColor(s, "main/grid_color", style.gridColor);
    readInt(s, "main/grid_alpha", style.gridAlpha);
    readInt(s, "main/grid_cell_size", style.gridCellSize);
    style.gridCellInPixels = s.value("main/grid_pixels", style.gridCellInPixels).toBool();
    readInt(s, "main/grid_line_count", style.gridLineCount);
    style.gridPlane = s.value("main/grid_plane", style.gridPlane).toInt();
}

void saveViewSettings(QSettings& s, const ViewStyle& style) {
    s.setValue("main/text_color", packViewColor(style.textColor));
    s.setValue("main/bbox_color1", packViewColor(style.bboxColor1));
    s.setValue("main/bbox_color2", packViewColor(style.bboxColor2));
    s.setValue("main/bbox_alpha", style.bboxAlpha);
    s.setValue("main/grid_color", packViewColor(style.gridColor));
    s.setValue("main/grid_cell_size", style.gridCellSize);
    s.setValue("main/grid_pixels", style.gridCellInPixels);
    s.setValue("main/grid_line_count", style.gridLineCount);
    s.setValue("main/grid_alpha", style.gridAlpha);
    s.setValue("main/grid_plane", style.gridPlane);
}

}  // namespace orb
