/*
 * Drives the KMZ dialog as a user would, through its named widgets, and then looks at the public
 * members a caller would read. KmzShown sets the members and shows the dialog without exec, so a
 * test can type, click and press OK or Cancel in a straight line. A refused OK has to give a
 * message, keep the dialog open and leave the members at their starting values; an accepted one
 * has to close it and write them. Several tests run a table of cases, with a fresh dialog for each
 * row.
 */
#include "dialogs/export/export_raster_kmz_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

#include <functional>

#include "dem/elevation.h"
#include "dialogs/export/internal/raster_estimate.h"
#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {
namespace export_raster_kmz_dialog_test {

// A chunk whose current frame holds a DEM of 1000 x 500 pixels over 2000 x 1000 m of UTM 33N.
std::shared_ptr<Chunk> kmzChunk(int frames, bool withDem = true) {
    std::shared_ptr<Chunk> chunk = testing::exportChunk({.frames = frames});
    // Without a DEM the chunk still has its frames but nothing to estimate from, which is the case
    // the metres test needs.
    if (withDem) {
        auto dem = std::make_shared<Elevation>();
        CoordinateSystem utm;
        EXPECT_TRUE(utm.init("EPSG::32633"));
        dem->setCoordinateSystem(utm);
        dem->setSize(1000, 500);
        // The corners are the upper left and the lower right. 2000 m over 1000 columns and 1000 m
        // over 500 rows make square cells of 2 m, and easting 500000 is the central meridian of
        // zone 33, 15 degrees east.
        dem->setExtent({500000, 5001000}, {502000, 5000000});
        chunk->currentFrame()->setElevation(dem);
    }
    return chunk;
}

// A dialog already on screen with its first fill done. The member order matters: the application
// has to exist before a widget is made, and the chunk is declared before the dialog that borrows
// it, so it is destroyed after it.
struct KmzShown {
    KmzShown(int type, std::shared_ptr<Chunk> c, int tiles = 256) : chunk(std::move(c)) {
        dialog.rasterType = type;
        dialog.chunk = chunk.get();
        dialog.tileWidth = dialog.tileHeight = tiles;
        // The no-data value and the transform start at values that differ from what the tests
        // expect to be written, so an untouched member can be told from a written one.
        dialog.noDataValue = -32767;
        dialog.rasterTransform = 2;
        dialog.show();
        // The fill happens in the show event, so the widgets are not read before the window is
        // really exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    QLineEdit* edit(const char* name) { return testing::child<QLineEdit>(&dialog, name); }

    testing::ApplicationFirst application;
    std::shared_ptr<Chunk> chunk;
    ExportRasterKmzDialog dialog;
};

// Follows one DEM export from the opening estimate through typed values to the members.
// Multiplying a shown size by metresPerUnit has to give back the 2 m cell on both axes, although
// the two sizes in degrees differ.
TEST(ExportRasterKmzDialog, DemOpensOnDegreesAndOkWritesTheMembers) {
    KmzShown s(1, kmzChunk(3));
    EXPECT_EQ(s.dialog.windowTitle(), "Export Zazazuv KMZ");
    EXPECT_EQ(testing::child<QStackedWidget>(&s.dialog, "stackRaster")->currentIndex(), 1);
    EXPECT_EQ(testing::child<QComboBox>(&s.dialog, "comboTileSize")->currentText(), "256x256");
    // 2 m at 45 degrees north: about 2.5e-5 degrees of longitude, 1.8e-5 of latitude.
    EXPECT_NEAR(s.edit("editPixelSizeX")->text().toDouble() * s.dialog.metresPerUnitX, 2, 0.01);
    EXPECT_NEAR(s.edit("editPixelSizeY")->text().toDouble() * s.dialog.metresPerUnitY, 2, 0.01);
    // Corners in degrees are shown with six decimals, which is about 0.1 m on the ground.
    EXPECT_EQ(s.edit("editRegionX0")->text().section('.', 1).size(), 6);
    EXPECT_NEAR(s.edit("editRegionX0")->text().toDouble(), 15.0, 0.1);

    testing::typeInto(s.edit("editNoData"), "-1");
    testing::click(testing::child<QCheckBox>(&s.dialog, "checkUserRegion"));
    // The X corners are typed in descending order on purpose: accept has to hand them back
    // ascending, as 15 and 15.1.
    testing::typeInto(s.edit("editRegionX0"), "15.1");
    testing::typeInto(s.edit("editRegionX1"), "15");
    testing::typeInto(s.edit("editPixelSizeX"), "0.00003");
    testing::typeInto(s.edit("editPixelSizeY"), "0.00003");
    // The width is 0.1 degrees over 0.00003, that is 3333.3 columns.
    EXPECT_EQ(s.edit("editTotalWidth")->text(), "3333");  // truncated, not rounded
    // The totals follow the region and the pixel size; a typed total would mean nothing.
    testing::typeInto(s.edit("editTotalWidth"), "10");
    EXPECT_EQ(s.edit("editTotalWidth")->text(), "3333");
    EXPECT_TRUE(s.edit("editTotalHeight")->isReadOnly());
    EXPECT_EQ(testing::pressOk(s.dialog), QString());
    EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(s.dialog.noDataValue, -1);
    EXPECT_EQ(s.dialog.exportRegion[0], 15);
    EXPECT_EQ(s.dialog.exportRegion[2], 15.1);
    EXPECT_EQ(s.dialog.pixelSizeX, 0.00003);
    // The frame choice was not touched, so all three frames come back, counted from 0.
    EXPECT_EQ(s.dialog.frames, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(testing::layoutFaults(&s.dialog), QString());
}

// A DEM in degrees whose cells (not square) 6 digits cannot hold: left as shown, the totals are
// the whole raster and accept hands back each axis's exact size; a typed axis is taken as typed,
// the other keeps its own.
TEST(ExportRasterKmzDialog, ThePixelSizeLeftAsShownKeepsEveryDigit) {
    // Six digits turn this cell into 1.23457e-06, slightly too large. The extent of 804 cells
    // divided by that is 803.9986, so a count cut down to whole pixels would lose the last column.
    constexpr double kCellX = 0.123456789e-5;
    constexpr double kCellY = 0.0987654321e-5;
    struct Case {
        const char* name;
        const char* edit;  // null: left as shown
        const char* total;
        double x;
        double y;
    };
    const Case cases[] = {
        {"as shown", nullptr, "804 x 812", kCellX, kCellY},
        {"x typed", "editPixelSizeX", "496 x 812", 0.2e-5, kCellY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Chunk> chunk = testing::exportChunk({.frames = 1});
        auto dem = std::make_shared<Elevation>();
        CoordinateSystem wgs84;
        ASSERT_TRUE(wgs84.init("EPSG::4326"));
        dem->setCoordinateSystem(wgs84);
        dem->setSize(804, 812);
        dem->setExtent({15, 45 + 812 * kCellY}, {15 + 804 * kCellX, 45});
        chunk->currentFrame()->setElevation(dem);
        KmzShown s(1, chunk);
        EXPECT_EQ(s.edit("editPixelSizeX")->text(), "1.23457e-06");
        if (c.edit != nullptr) {
            testing::typeInto(s.edit(c.edit), "0.000002");
        }
        EXPECT_EQ(s.edit("editTotalWidth")->text() + " x " + s.edit("editTotalHeight")->text(),
                  c.total);
        ASSERT_EQ(testing::pressOk(s.dialog), QString());
        // The tolerance is far below the rounding error of the shown text, so handing back the
        // parsed text instead of the exact size fails here.
        EXPECT_NEAR(s.dialog.pixelSizeX, c.x, 1e-15);  // the rounded text is 3e-13 off
        EXPECT_NEAR(s.dialog.pixelSizeY, c.y, 1e-15);
    }
}

// Sends each size through a full show and OK, so the selection in the list and the value accept
// reads from it are covered as well as the choice of size. 511 and 2047 sit just below a listed
// size and have to fall to the one beneath, 256 and 1024.
TEST(ExportRasterKmzDialog, OffersOnlyTileSizesTheExportCanUse) {
    struct Case {
        int requested;
        int offered;
    };
    const Case kCases[] = {{0, 256},   {-5, 256},    {255, 256},   {256, 256},   {511, 256},
                           {512, 512}, {1024, 1024}, {2047, 1024}, {2048, 2048}, {100000, 2048}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.requested);
        KmzShown s(1, kmzChunk(1), c.requested);
        testing::pressOk(s.dialog);
        EXPECT_EQ(s.dialog.tileWidth, c.offered);
        EXPECT_EQ(s.dialog.tileHeight, c.offered);
    }
}

TEST(ExportRasterKmzDialog, RefusesSizesAndRangesThatMakeNoRaster) {
    struct Case {
        const char* edit;
        const char* text;
        bool refused;
    };
    // The cases come in pairs around each limit: a tiny positive size is taken where a negative
    // one is not, an X1 equal to X0 gives no width, and the range "5-" starts past the chunk's
    // three frames.
    const Case kCases[] = {
        {"editPixelSizeX", "nan", true},   {"editPixelSizeX", "-0.1", true},
        {"editPixelSizeX", "1e-7", false}, {"editRegionX1", "15.0", true},
        {"editRegionX1", "15.5", false},   {"editFrameRange", "5-", true},
        {"editFrameRange", "1-2", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.edit) + " = " + c.text);
        KmzShown s(1, kmzChunk(3));
        // The corners count only with the user's region switched on. X0 is pinned to 15.0 so that
        // the width depends on the X1 of the case alone.
        if (std::string(c.edit) == "editRegionX1") {
            testing::click(testing::child<QCheckBox>(&s.dialog, "checkUserRegion"));
            testing::typeInto(s.edit("editRegionX0"), "15.0");
        } else if (std::string(c.edit) == "editFrameRange") {
            testing::click(testing::child<QRadioButton>(&s.dialog, "radioFrameRange"));
        }
        testing::typeInto(s.edit(c.edit), c.text);
        // pressOk returns the text of the message that came up, and an empty string when the
        // dialog accepted.
        const QString message = testing::pressOk(s.dialog);
        EXPECT_EQ(!message.isEmpty(), c.refused) << message.toStdString();
        EXPECT_EQ(s.dialog.isVisible(), c.refused);
        if (c.refused) {
            // frames starts empty and is written by accept alone, so an empty set shows that the
            // assignments were not reached.
            EXPECT_TRUE(s.dialog.frames.empty());
            EXPECT_EQ(s.dialog.noDataValue, -32767);
        }
    }
}

// The KMZ of a DEM reads its no-data value, pixel size and region whole: a typo is refused naming
// the field and the text, and nothing changes.
TEST(ExportRasterKmzDialog, TypedFieldsAreReadWholeOrRefusedNamingTheirText) {
    // The limits are those of a single-precision float, so -1e39 is refused although a double can
    // hold it.
    const std::string noData = " is not a number from -3.40282e+38 to 3.40282e+38.";
    struct Case {
        const char* edit;
        const char* text;
        std::string refusal;  // empty: taken
    };
    // An empty no-data field is refused rather than read as 0, and a comma is not taken as a
    // decimal point, so "15,5" is not cut to 15.
    const Case kCases[] = {
        {"editNoData", "n/a", "No-data value: \"n/a\"" + noData},
        {"editNoData", "", "No-data value: \"\"" + noData},
        {"editNoData", "inf", "No-data value: \"inf\"" + noData},
        {"editNoData", "-1e39", "No-data value: \"-1e39\"" + noData},
        {"editNoData", "-9999", ""},
        {"editPixelSizeX", "abc", "Pixel size X: \"abc\" is not a number of at least 0."},
        {"editRegionX0", "15,5", "Region X0: \"15,5\" is not a number."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.edit) + " = \"" + c.text + "\"");
        KmzShown s(1, kmzChunk(3));
        if (std::string(c.edit) == "editRegionX0") {
            testing::click(testing::child<QCheckBox>(&s.dialog, "checkUserRegion"));
        }
        testing::typeInto(s.edit(c.edit), c.text);
        EXPECT_EQ(testing::pressOk(s.dialog).toStdString(), c.refusal);
        EXPECT_EQ(s.dialog.isVisible(), !c.refusal.empty());
        // The one case that is taken types -9999; after a refusal the value set by KmzShown is
        // still there.
        EXPECT_EQ(s.dialog.noDataValue, c.refusal.empty() ? -9999 : -32767);
    }
}

TEST(ExportRasterKmzDialog, MetresGivesBothAxesOneSizeAndNeedsAnEstimate) {
    KmzShown s(1, kmzChunk(3));
    {
        // Has to be in place before the click, because the click opens a modal input dialog and
        // returns only once that is closed.
        testing::WhenShown<QInputDialog> user([](QInputDialog& d) {
            d.setTextValue("10");
            d.accept();
        });
        testing::click(testing::child<QPushButton>(&s.dialog, "buttonMetres"));
    }
    // The tolerance leaves room for sizes rounded to six digits, which is at most 0.00005 m on 10
    // m.
    EXPECT_NEAR(s.edit("editPixelSizeX")->text().toDouble() * s.dialog.metresPerUnitX, 10, 1e-3);
    EXPECT_NEAR(s.edit("editPixelSizeY")->text().toDouble() * s.dialog.metresPerUnitY, 10, 1e-3);

    KmzShown none(1, kmzChunk(3, false));
    // Created after the dialog is shown, so the first text it holds comes from the click and not
    // from the opening.
    testing::WarningCatcher boxes;
    testing::click(testing::child<QPushButton>(&none.dialog, "buttonMetres"));
    EXPECT_FALSE(boxes.texts.value(0).isEmpty());
    EXPECT_EQ(none.edit("editPixelSizeX")->text(), "0");
}

// The fixture asks for transform 2, but the combo is disabled for this chunk, so accept hands back
// 0 instead of the caller's value. With a single frame the frame group is hidden and that frame is
// still chosen.
TEST(ExportRasterKmzDialog, OrthomosaicWithoutRasterTransformHandsBackNone) {
    KmzShown s(0, kmzChunk(1));
    EXPECT_EQ(s.dialog.windowTitle(), "Export Google KMZ");
    auto* transform = testing::child<QComboBox>(&s.dialog, "comboRasterTransform");
    EXPECT_FALSE(transform->isEnabled());
    EXPECT_FALSE(testing::child<QGroupBox>(&s.dialog, "groupFrames")->isVisible());
    testing::pressOk(s.dialog);
    EXPECT_EQ(s.dialog.rasterTransform, 0);
    EXPECT_EQ(s.dialog.noDataValue, -32767);  // not the DEM's: untouched
    EXPECT_EQ(s.dialog.exportRegion, internal::kEmptyRegionBox);
    EXPECT_EQ(s.dialog.frames, (std::set<int>{0}));
}

// A typed value that is then cancelled must not reach the members. 512 is a listed tile size, so a
// change to it could come only from an unwanted write.
TEST(ExportRasterKmzDialog, CancelLeavesTheMembers) {
    KmzShown s(1, kmzChunk(3), 512);
    testing::typeInto(s.edit("editNoData"), "5");
    testing::press(s.dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(s.dialog.result(), QDialog::Rejected);
    EXPECT_EQ(s.dialog.noDataValue, -32767);
    EXPECT_EQ(s.dialog.tileWidth, 512);
    EXPECT_TRUE(s.dialog.frames.empty());
}

}  // namespace export_raster_kmz_dialog_test
}  // namespace orb
