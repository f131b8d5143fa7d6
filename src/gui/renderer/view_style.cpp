/*
 * Holds the shared style record and moves its kept fields to and from a QSettings store. Colours
 * travel packed into one unsigned value, sizes through a clamp between int and unsigned, and the
 * truth value and the plane go directly. Loading passes each field's current value as the
 * fallback, so the record should hold its defaults or earlier choices beforehand.
 */
#include "gui/renderer/view_style.h"

#include <QSettings>

#include <algorithm>
#include <limits>

namespace orb {

// Every caller gets a reference to the same object, so an edit shows at the next read.
ViewStyle& viewStyle() {
    static ViewStyle style;
    return style;
}

namespace {

void readColor(QSettings& s, const UIntSetting& setting, Rgba8& field) {
    field = unpackViewColor(setting.value(s, packViewColor(field)));
}

// A size read as unsigned (a negative stored value keeps the field), kept as an int.
void readSize(QSettings& s, const UIntSetting& setting, int& field) {
    // The clamp comes before the cast, which would turn -1 into 4294967295.
    const std::uint32_t value = setting.value(s, static_cast<std::uint32_t>(std::max(field, 0)));
    // A stored 3000000000 does not fit an int and becomes 2147483647.
    field = static_cast<int>(std::min<std::uint32_t>(value, std::numeric_limits<int>::max()));
}

void writeSize(QSettings& s, const UIntSetting& setting, int value) {
    setting.setValue(s, static_cast<std::uint32_t>(std::max(value, 0)));
}

}  // namespace

void loadViewSettings(QSettings& s, ViewStyle& style) {
    readColor(s, setting::kTextColor, style.textColor);
    readColor(s, setting::kBboxColor1, style.bboxColor1);
    readColor(s, setting::kBboxColor2, style.bboxColor2);
    readSize(s, setting::kBboxAlpha, style.bboxAlpha);
    readColor(s, setting::kGridColor, style.gridColor);
    readSize(s, setting::kGridAlpha, style.gridAlpha);
    readSize(s, setting::kGridCellSize, style.gridCellSize);
    style.gridCellInPixels = setting::kGridPixels.value(s, style.gridCellInPixels);
    readSize(s, setting::kGridLineCount, style.gridLineCount);
    style.gridPlane = setting::kGridPlane.value(s, style.gridPlane);
}

// Uses the same keys and conversions as loadViewSettings; a field added to one must be added to
// the other, or it will not survive a restart.
void saveViewSettings(QSettings& s, const ViewStyle& style) {
    setting::kTextColor.setValue(s, packViewColor(style.textColor));
    setting::kBboxColor1.setValue(s, packViewColor(style.bboxColor1));
    setting::kBboxColor2.setValue(s, packViewColor(style.bboxColor2));
    writeSize(s, setting::kBboxAlpha, style.bboxAlpha);
    setting::kGridColor.setValue(s, packViewColor(style.gridColor));
    writeSize(s, setting::kGridCellSize, style.gridCellSize);
    setting::kGridPixels.setValue(s, style.gridCellInPixels);
    writeSize(s, setting::kGridLineCount, style.gridLineCount);
    writeSize(s, setting::kGridAlpha, style.gridAlpha);
    setting::kGridPlane.setValue(s, style.gridPlane);
}

}  // namespace orb
