#include "gui/renderer/view_style.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace orb {
namespace view_style_test {

TEST(ViewStyle, StoredColoursSplitByteByByte) {
    const Rgba8 c = unpackViewColor(0x80FF0000u);
    EXPECT_EQ(c, Rgba8(255, 0, 0, 128));
    EXPECT_EQ(packViewColor(c), 0x80FF0000u);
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

// What a default record writes is the stored form users' settings files hold: colours as
// unsigned AARRGGBB words, the pixels flag as a real truth value, the rest as integers.
TEST(ViewStyle, DefaultsAreWrittenInTheStoredForms) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("view.ini");
    {
        QSettings settings(path, QSettings::IniFormat);
        saveViewSettings(settings, ViewStyle());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (const char* line :
         {"text_color=4278190080", "bbox_color1=4278190080", "bbox_color2=4294901760",
          "bbox_alpha=32", "grid_color=4278190080", "grid_alpha=32", "grid_cell_size=50",
          "grid_pixels=true", "grid_line_count=40", "grid_plane=0"}) {
        EXPECT_TRUE(text.contains(QString::fromLatin1(line) + "\n")) << line << "\n"
                                                                     << text.toStdString();
    }
}

// A store written by hand or by another version: readable values are taken, a negative size
// or a text that is no number keeps the field.
TEST(ViewStyle, StoredValuesThatAreNoSizesKeepTheField) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("view.ini");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "[main]\ntext_color=2164195328\nbbox_alpha=-5\ngrid_alpha=abc\n"
            "grid_cell_size=12\ngrid_pixels=false\ngrid_plane=1\n");
    }
    QSettings settings(path, QSettings::IniFormat);
    ViewStyle loaded;
    loadViewSettings(settings, loaded);
    EXPECT_EQ(loaded.textColor, Rgba8(255, 0, 0, 128));
    EXPECT_EQ(loaded.bboxAlpha, 32);
    EXPECT_EQ(loaded.gridAlpha, 32);
    EXPECT_EQ(loaded.gridCellSize, 12);
    EXPECT_FALSE(loaded.gridCellInPixels);
    EXPECT_EQ(loaded.gridPlane, 1);
}

}  // namespace view_style_test
}  // namespace orb
