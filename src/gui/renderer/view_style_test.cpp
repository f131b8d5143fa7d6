#include "gui/renderer/view_style.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

namespace orb {
namespace view_style_test {

TEST(ViewStyle, StoredColoursSplitByteByByte) {
    const Rgba8 c = unpackViewColor(0x80FF0000u);
    EXPECT_EQ(c, Rgba8(255, 0, 0, 128));
    EXPECT_EQ(packViewColor(c), 0x80FF0000u);
}

// Applying the preferences without touching a slider keeps every alpha (32 used to become 33);
// a moved slider gives the alpha of its position.
TEST(ViewStyle, AnUntouchedTransparencySliderKeepsTheAlpha) {
    for (int alpha = 0; alpha <= 255; ++alpha) {
        EXPECT_EQ(alphaFromTransparency(transparencyPercent(alpha), alpha), alpha) << alpha;
    }
    EXPECT_EQ(transparencyPercent(32), 87);
    EXPECT_EQ(transparencyPercent(255), 0);
    EXPECT_EQ(transparencyPercent(0), 100);
    EXPECT_EQ(alphaFromTransparency(50, 32), 128);
    EXPECT_EQ(alphaFromTransparency(0, 32), 255);
    EXPECT_EQ(alphaFromTransparency(100, 32), 0);
}

TEST(ViewStyle, SettingsRoundTripTheTenKeyedFields) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("view.ini");
    ViewStyle style;
    style.textColor = Rgba8(1, 2, 3, 4);
    style.bboxColor1 = Rgba8(5, 6, 7, 8);
    style.bboxColor2 = Rgba8(9, 10, 11, 12);
    style.bboxAlpha = 200;
    style.gridColor = Rgba8(13, 14, 15, 16);
    style.gridAlpha = 17;
    style.gridCellSize = 7;
    style.gridCellInPixels = false;
    style.gridLineCount = 11;
    style.gridPlane = 2;
    style.shapeLineWidth = 9;  // no key: not stored
    {
        QSettings settings(path, QSettings::IniFormat);
        saveViewSettings(settings, style);
    }
    QSettings settings(path, QSettings::IniFormat);
    ViewStyle loaded;
    loadViewSettings(settings, loaded);
    ViewStyle expected = style;
    expected.shapeLineWidth = ViewStyle().shapeLineWidth;
    EXPECT_EQ(loaded, expected);
    // Nothing stored: the defaults stay.
    QSettings empty(dir.filePath("empty.ini"), QSettings::IniFormat);
    ViewStyle defaults;
    loadViewSettings(empty, defaults);
    EXPECT_EQ(defaults, ViewStyle());
}

}  // namespace view_style_test
}  // namespace orb
