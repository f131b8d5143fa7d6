/*
 * Drives the export dialog as a user would and checks the text it shows, the messages it raises
 * and the members it leaves behind. A test builds a chunk, wraps it with a dialog in RasterShown,
 * sets further members if needed, then calls show, which fills the edits and makes the estimate.
 * Clicks and typed text follow, and pressOk runs accept and returns the message shown, empty when
 * the dialog accepted. Members meant as input must be set before show, and edits typed into after
 * it. A fresh dialog for each table row keeps one row's input out of the next.
 */
#include "dialogs/export/export_raster_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

#include <limits>

#include "dem/elevation.h"
#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {
namespace export_raster_dialog_test {

// Parses a coordinate system for use inside an expression. The check is an EXPECT because an
// ASSERT cannot be used in a function that returns a value; a text that fails to parse is named in
// the report and the system is still returned.
CoordinateSystem systemOf(const char* text) {
    CoordinateSystem crs;
    EXPECT_TRUE(crs.init(text)) << text;
    return crs;
}

// A chunk of `frames` frames whose current one holds a DEM of 1000 x 500 pixels over 2000 x 1000
// metres of UTM zone 33 north (a pixel of 2 m), unless `withDem` is false.
std::shared_ptr<Chunk> demChunk(int frames, bool withDem = true,
                                const char* system = "EPSG::32633") {
    // The DEM goes to the current frame alone, as that is the frame the dialog estimates from.
    // With `withDem` false nothing is there to estimate from, so the pixel size and the metres per
    // unit stay 0.
    std::shared_ptr<Chunk> chunk = testing::exportChunk({.frames = frames});
    if (withDem) {
        auto dem = std::make_shared<Elevation>();
        // `system` changes only the coordinate system given to the DEM; the extent below keeps the
        // same numbers whatever system is passed.
        dem->setCoordinateSystem(systemOf(system));
        dem->setSize(1000, 500);
        // The corners run from upper left to lower right, so the first y is the larger one. The
        // pixel is 2000 / 1000 = 2 along x and 1000 / 500 = 2 along y.
        dem->setExtent({500000, 5001000}, {502000, 5000000});
        chunk->currentFrame()->setElevation(dem);
    }
    return chunk;
}

// A geographic system on a datum without a shift to WGS 84.
constexpr const char* kNoShiftDatum =
    "GEOGCS[\"Island\",DATUM[\"Island_datum\",SPHEROID[\"Sphere\",6371000,0]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";

// Holds one dialog with everything it needs to live, and finds its widgets by object name.
// Construction does not show the dialog, so a test can still change members, such as noDataValue
// or rasterTransform, that show then reads into the widgets.
struct RasterShown {
    explicit RasterShown(int type, std::shared_ptr<Chunk> c, const char* output = "EPSG::32633")
        : chunk(std::move(c)) {
        // These starting values differ from the dialog's own defaults of 0. A test of a refusal or
        // a cancel can therefore tell a member left alone (tileWidth still 1024) from one that was
        // reset or overwritten.
        dialog.rasterType = type;
        dialog.chunk = chunk.get();
        dialog.projection = systemOf(output);
        dialog.tileWidth = 1024;
        dialog.tileHeight = 1024;
        dialog.dimension = 4096;
        dialog.tiffCompression = 5;
        dialog.jpegQuality = 90;
        dialog.noDataValue = -32767;
    }
    // Showing is what triggers the estimate, so the edits hold no meaningful text before this
    // call. The wait lets the window reach the screen before clicks and keys are sent to it.
    void show() {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    // Looks a child up by object name and type. A miss is reported with the name, but the test
    // goes on and the caller receives the null pointer, so names here must match those set in the
    // dialog.
    template <class W>
    W* get(const char* name) {
        W* w = testing::child<W>(&dialog, name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* edit(const char* name) { return get<QLineEdit>(name); }
    QCheckBox* check(const char* name) { return get<QCheckBox>(name); }
    // Joins both totals into one string, so that a single comparison covers the two axes and a
    // failure prints them together.
    QString total() {
        return edit("editTotalWidth")->text() + " x " + edit("editTotalHeight")->text();
    }

    // Members are built in this order and destroyed in reverse. A widget needs a running
    // application, so this one stands before the dialog, and `chunk` stands before it too because
    // the dialog keeps only a raw pointer to it.
    testing::ApplicationFirst application;
    std::shared_ptr<Chunk> chunk;
    ExportRasterDialog dialog;
};

// Follows one dialog from its opening estimate through a typed region and pixel size to sizing by
// dimension, with the totals checked after each change.
TEST(ExportRasterDialog, DemOpensOnTheEstimatedPixelSizeAndRegion) {
    RasterShown s(ExportRasterDialog::kElevation, demChunk(3));
    s.show();
    EXPECT_EQ(s.dialog.windowTitle(), "Export DEM");
    EXPECT_EQ(s.get<QStackedWidget>("stackRaster")->currentIndex(), 1);
    EXPECT_FALSE(s.get<QComboBox>("comboTiffCompression")->isVisible());
    EXPECT_TRUE(s.check("checkTiffBig")->isVisible());
    EXPECT_EQ(s.edit("editPixelSizeX")->text(), "2");
    EXPECT_EQ(s.edit("editPixelSizeY")->text(), "2");
    EXPECT_EQ(s.edit("editRegionX0")->text(), "500000.000");
    EXPECT_EQ(s.edit("editRegionY1")->text(), "5001000.000");
    // The corners go through the (identity) transformation: within a pixel of 1000 x 500.
    EXPECT_NEAR(s.edit("editTotalWidth")->text().toDouble(), 1000, 1);
    EXPECT_NEAR(s.edit("editTotalHeight")->text().toDouble(), 500, 1);
    // UTM is a projected system in metres already, so neither a KML file nor entry in metres is
    // offered; the geographic test below expects both enabled.
    EXPECT_FALSE(s.check("checkKmlFile")->isEnabled());
    EXPECT_FALSE(s.get<QPushButton>("buttonMetres")->isEnabled());
    EXPECT_FALSE(s.check("checkNorthUp")->isVisible());

    // A typed pixel size: the totals truncate, never round.
    testing::click(s.check("checkUserRegion"));
    // The four edits make a region of 1000 x 500 m, replacing the DEM's full 2000 x 1000 m in the
    // totals.
    testing::typeInto(s.edit("editRegionX0"), "500000");
    testing::typeInto(s.edit("editRegionX1"), "501000");
    testing::typeInto(s.edit("editRegionY0"), "5000000");
    testing::typeInto(s.edit("editRegionY1"), "5000500");
    testing::typeInto(s.edit("editPixelSizeX"), "0.3");
    testing::typeInto(s.edit("editPixelSizeY"), "0.3");
    // 1000 / 0.3 is 3333.3 and 500 / 0.3 is 1666.7; the second shows the truncation, since
    // rounding would give 1667.
    EXPECT_EQ(s.total(), "3333 x 1666");
    testing::click(s.get<QRadioButton>("radioDimension"));
    // The longer side takes the whole dimension of 4096 and the other follows the region's shape:
    // 4096 * 500 / 1000 = 2048. The typed 0.3 plays no part in this mode.
    EXPECT_EQ(s.total(), "4096 x 2048");
    testing::click(s.get<QRadioButton>("radioResolution"));
    EXPECT_EQ(testing::layoutFaults(&s.dialog), QString());
}

// A DEM of 804 x 812 cells of a size that 6 digits cannot hold: left as shown, the totals are the
// whole raster and accept hands back 0, the source's own size, which the export takes exactly; a
// size typed is taken as typed, and its totals are what it gives, the other axis's unchanged.
TEST(ExportRasterDialog, ThePixelSizeLeftAsShownIsTheSourcesOwn) {
    constexpr double kCell = 0.123456789;
    // Both passes share this chunk, which the dialog only borrows as const; the dialog itself is
    // built anew for each pass.
    std::shared_ptr<Chunk> chunk = testing::exportChunk({.frames = 1});
    auto dem = std::make_shared<Elevation>();
    dem->setCoordinateSystem(systemOf("EPSG::32633"));
    dem->setSize(804, 812);
    dem->setExtent({500000, 5000000 + 812 * kCell}, {500000 + 804 * kCell, 5000000});
    chunk->currentFrame()->setElevation(dem);
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "typed" : "as shown");
        RasterShown s(ExportRasterDialog::kElevation, chunk);
        s.show();
        EXPECT_EQ(s.edit("editPixelSizeX")->text(), "0.123457");
        // The rounded text alone covers 803.9986 x 811.9986 cells.
        EXPECT_EQ(s.total(), "804 x 812");
        if (typed) {
            // The width is 804 * 0.123456789 = 99.2593 m, and 99.2593 / 0.12346 = 803.98, which
            // truncates to 803. The height was not edited and stays at 812.
            testing::typeInto(s.edit("editPixelSizeX"), "0.12346");
            EXPECT_EQ(s.total(), "803 x 812");
        }
        ASSERT_EQ(testing::pressOk(s.dialog), QString());
        if (typed) {
            // The axis left as shown keeps the estimate's exact size, not its text.
            EXPECT_EQ(s.dialog.pixelSizeX, 0.12346);
            // The estimate passes through coordinate arithmetic, so it is compared within a
            // tolerance. The bound of 1e-12 is still far below the 2e-7 between the cell size and
            // its six-digit text, so handing back the text would fail.
            EXPECT_NEAR(s.dialog.pixelSizeY, kCell, 1e-12);
        } else {
            // Zero comes back only when both axes are left as shown. With one axis typed, as in
            // the other pass, the untouched axis has to carry a real size.
            EXPECT_EQ(s.dialog.pixelSizeX, 0);
            EXPECT_EQ(s.dialog.pixelSizeY, 0);
        }
    }
}

// A DEM of cells that are not square (0.123456789 by 0.0987654321 m): with one axis typed, the
// other left as shown keeps its own estimate, not the typed axis's value nor the other's
// estimate, in the totals and in what accept hands back.
TEST(ExportRasterDialog, EachAxisLeftAsShownKeepsItsOwnEstimate) {
    constexpr double kCellX = 0.123456789;
    constexpr double kCellY = 0.0987654321;
    std::shared_ptr<Chunk> chunk = testing::exportChunk({.frames = 1});
    auto dem = std::make_shared<Elevation>();
    dem->setCoordinateSystem(systemOf("EPSG::32633"));
    dem->setSize(804, 812);
    dem->setExtent({500000, 5000000 + 812 * kCellY}, {500000 + 804 * kCellX, 5000000});
    chunk->currentFrame()->setElevation(dem);
    struct Case {
        const char* name;
        const char* edit;  // the edit typed into
        const char* typed;
        const char* total;
        double x;
        double y;
    };
    // The extent is 99.2593 x 80.1975 m. Typing 0.2 gives 99.2593 / 0.2 = 496.3, so 496 columns,
    // or 80.1975 / 0.2 = 400.99, so 400 rows; the axis left alone keeps its 804 or 812.
    const Case cases[] = {
        {"x typed", "editPixelSizeX", "0.2", "496 x 812", 0.2, kCellY},
        {"y typed", "editPixelSizeY", "0.2", "804 x 400", kCellX, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterShown s(ExportRasterDialog::kElevation, chunk);
        s.show();
        EXPECT_EQ(s.edit("editPixelSizeX")->text(), "0.123457");
        EXPECT_EQ(s.edit("editPixelSizeY")->text(), "0.0987654");
        EXPECT_EQ(s.total(), "804 x 812");
        testing::typeInto(s.edit(c.edit), c.typed);
        EXPECT_EQ(s.total(), c.total);
        ASSERT_EQ(testing::pressOk(s.dialog), QString());
        EXPECT_NEAR(s.dialog.pixelSizeX, c.x, 1e-12);
        EXPECT_NEAR(s.dialog.pixelSizeY, c.y, 1e-12);
    }
}

// Changes many fields at once and checks that a single accept writes them all. The two pixel sizes
// differ, 4 and 5, so that swapped axes would be noticed.
TEST(ExportRasterDialog, OkWritesTheMembersWithATypedRegionInOrder) {
    RasterShown s(ExportRasterDialog::kElevation, demChunk(3));
    s.show();
    testing::typeInto(s.edit("editPixelSizeX"), "4");
    testing::typeInto(s.edit("editPixelSizeY"), "5");
    testing::click(s.check("checkUserRegion"));
    // X0 is typed larger than X1, so accept has to swap the ends. Y0 and Y1 are left at the
    // estimate and come back as 5000000 and 5001000.
    testing::typeInto(s.edit("editRegionX0"), "501000");
    testing::typeInto(s.edit("editRegionX1"), "500500");
    testing::click(s.check("checkWriteTiles"));
    testing::typeInto(s.edit("editTileWidth"), "256");
    testing::typeInto(s.edit("editNoData"), "-9999");
    testing::click(s.get<QRadioButton>("radioFrameRange"));
    // Frames are typed counting from 1 but stored counting from 0, so "2" becomes the set {1}.
    testing::typeInto(s.edit("editFrameRange"), "2");
    EXPECT_EQ(testing::pressOk(s.dialog), QString());
    EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(s.dialog.pixelSizeX, 4);
    EXPECT_EQ(s.dialog.pixelSizeY, 5);
    EXPECT_EQ(s.dialog.exportRegion, (std::array<double, 4>{500500, 5000000, 501000, 5001000}));
    EXPECT_EQ(s.dialog.writeTiles, 1);
    EXPECT_EQ(s.dialog.tileWidth, 256);
    EXPECT_EQ(s.dialog.noDataValue, -9999);
    EXPECT_EQ(s.dialog.frames, (std::set<int>{1}));
}

// The estimate is held in exportRegion while the dialog is open, yet accept must hand back the
// empty box when no region was asked for, so that the export covers the whole extent. With one
// frame there is no choice to offer: the frame group is hidden and frame 0 is used.
TEST(ExportRasterDialog, WithoutSetupBoundariesTheRegionIsTheWholeExtent) {
    RasterShown s(ExportRasterDialog::kElevation, demChunk(1));
    s.show();
    EXPECT_FALSE(s.get<QGroupBox>("groupFrames")->isVisible());
    testing::pressOk(s.dialog);
    EXPECT_EQ(s.dialog.exportRegion, ExportRasterDialog::kEmptyRegion);
    EXPECT_EQ(s.dialog.frames, (std::set<int>{0}));
}

TEST(ExportRasterDialog, RefusesSizesThatCannotMakeARaster) {
    struct Case {
        const char* edit;
        const char* text;
        bool refused;
    };
    // The rows pair values on either side of a limit. X1 is 502000, so an X0 of 502000 leaves no
    // width while 501999 leaves 1 m; of three frames counted from 1, "0" names none and "3" names
    // the last.
    const Case kCases[] = {
        {"editPixelSizeX", "nan", true},  {"editPixelSizeX", "-1", true},
        {"editPixelSizeX", "inf", true},  {"editPixelSizeX", "0.001", false},
        {"editPixelSizeX", "0", false},  // the source's own
        {"editTileWidth", "0", true},     {"editTileWidth", "-256", true},
        {"editTileWidth", "abc", true},   {"editTileWidth", "1", false},
        {"editRegionX0", "502000", true},  // no width left
        {"editRegionX0", "inf", true},    {"editRegionX0", "501999", false},
        {"editFrameRange", "0", true},    {"editFrameRange", "3", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.edit) + " = " + c.text);
        RasterShown s(ExportRasterDialog::kElevation, demChunk(3));
        s.show();
        // Held as a std::string so that == compares the characters; on the char pointers it would
        // compare addresses.
        const std::string edit = c.edit;
        // The block size, the region and the frame range are checked only while their option is
        // on. Without this click a bad text in such an edit would be passed over, and the refusal
        // the row expects would not come.
        if (edit == "editTileWidth") {
            testing::click(s.check("checkWriteTiles"));
        } else if (edit == "editRegionX0") {
            testing::click(s.check("checkUserRegion"));
        } else if (edit == "editFrameRange") {
            testing::click(s.get<QRadioButton>("radioFrameRange"));
        }
        testing::typeInto(s.edit(c.edit), c.text);
        const QString message = testing::pressOk(s.dialog);
        EXPECT_EQ(!message.isEmpty(), c.refused) << message.toStdString();
        EXPECT_EQ(s.dialog.isVisible(), c.refused);
        if (c.refused) {
            // A refused accept must not write some members and leave others, so the ones checked
            // here belong to different fields from the edited one in most rows.
            EXPECT_EQ(s.dialog.tileWidth, 1024);
            EXPECT_EQ(s.dialog.exportRegion[0], 500000);  // still the estimate
            EXPECT_TRUE(s.dialog.frames.empty());
        }
    }
    RasterShown byDimension(ExportRasterDialog::kElevation, demChunk(3));
    byDimension.show();
    testing::click(byDimension.get<QRadioButton>("radioDimension"));
    testing::typeInto(byDimension.edit("editDimension"), "0");
    // The same dialog is used for both presses: after the refusal it is still open, and correcting
    // the text to 1, the smallest dimension allowed, is enough for the next OK to succeed.
    EXPECT_FALSE(testing::pressOk(byDimension.dialog).isEmpty());
    testing::typeInto(byDimension.edit("editDimension"), "1");
    EXPECT_TRUE(testing::pressOk(byDimension.dialog).isEmpty());
    EXPECT_EQ(byDimension.dialog.dimension, 1);
}

// Each field read whole as a person types it: text that is no number of the field's range is
// refused naming the field and the text, and no member changes (NoData "n/a" once exported a DEM
// whose NoData was 0, losing every cell of height 0); a number in range is taken as typed.
TEST(ExportRasterDialog, EachTypedFieldIsReadWholeOrRefusedNamingItsText) {
    // The limits are printed to six digits, but the test of range uses the full float limits,
    // which is why "-3.4028235e38" below is taken although it lies slightly beyond the printed
    // number.
    const std::string noData = " is not a number from -3.40282e+38 to 3.40282e+38.";
    struct Case {
        const char* edit;
        const char* text;
        std::string refusal;  // empty: taken
        double taken;
    };
    // The no-data rows separate kinds of bad text: "1e999" overflows even a double, "1e39" fits a
    // double but not a float, and "12abc" starts with a number but does not end with one. Blanks
    // around a number are accepted. For the whole-number fields the largest allowed value is
    // paired with that value plus 1.
    const Case kCases[] = {
        {"editNoData", "n/a", "No-data value: \"n/a\"" + noData, 0},
        {"editNoData", "nan", "No-data value: \"nan\"" + noData, 0},
        {"editNoData", "1e999", "No-data value: \"1e999\"" + noData, 0},
        {"editNoData", "12abc", "No-data value: \"12abc\"" + noData, 0},
        {"editNoData", "", "No-data value: \"\"" + noData, 0},
        {"editNoData", "1e39", "No-data value: \"1e39\"" + noData, 0},            // past a float
        {"editNoData", "-3.4028235e38", "", -std::numeric_limits<float>::max()},  // as printed
        {"editNoData", "0.1", "", static_cast<double>(0.1f)},  // the float the task stores
        {"editNoData", "0", "", 0},
        {"editNoData", " -9999 ", "", -9999},
        {"editPixelSizeX", "abc", "Pixel size X: \"abc\" is not a number of at least 0.", 0},
        {"editPixelSizeX", "", "Pixel size X: \"\" is not a number of at least 0.", 0},
        {"editPixelSizeX", "2m", "Pixel size X: \"2m\" is not a number of at least 0.", 0},
        {"editPixelSizeY", "-0.5", "Pixel size Y: \"-0.5\" is not a number of at least 0.", 0},
        {"editPixelSizeX", "0.5", "", 0.5},
        {"editRegionX0", "abc", "Region X0: \"abc\" is not a number.", 0},
        {"editRegionY1", "", "Region Y1: \"\" is not a number.", 0},
        {"editRegionX0", "500500", "", 500500},
        {"editTileWidth", "1048577",
         "Block width: \"1048577\" is not a whole number from 1 to 1048576.", 0},
        {"editTileWidth", "256px",
         "Block width: \"256px\" is not a whole number from 1 to 1048576.", 0},
        {"editTileWidth", "1048576", "", 1048576},
        {"editDimension", "1073741825",
         "Max. dimension: \"1073741825\" is not a whole number from 1 to 1073741824.", 0},
        {"editDimension", "1.5",
         "Max. dimension: \"1.5\" is not a whole number from 1 to 1073741824.", 0},
        {"editDimension", "1073741824", "", 1073741824},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.edit) + " = \"" + c.text + "\"");
        RasterShown s(ExportRasterDialog::kElevation, demChunk(3));
        s.show();
        // The edit's name selects the option to switch on before typing. The rfind call with
        // position 0 is a prefix test, so it matches all four region edits.
        const std::string edit = c.edit;
        if (edit == "editTileWidth") {
            testing::click(s.check("checkWriteTiles"));
        } else if (edit.rfind("editRegion", 0) == 0) {
            testing::click(s.check("checkUserRegion"));
        } else if (edit == "editDimension") {
            testing::click(s.get<QRadioButton>("radioDimension"));
        }
        testing::typeInto(s.edit(c.edit), c.text);
        const QString message = testing::pressOk(s.dialog);
        // Comparing the whole message checks that the field is named and the text quoted as typed;
        // an accepted row expects an empty one.
        EXPECT_EQ(message.toStdString(), c.refusal);
        EXPECT_EQ(s.dialog.isVisible(), !c.refusal.empty());
        // Picks the member that belongs to the edited field, widened to double so that one
        // comparison serves integer and real fields. An edit not listed yields 0, and the last
        // branch below leaves it out of the comparison.
        const double taken = edit == "editNoData"       ? s.dialog.noDataValue
                             : edit == "editPixelSizeX" ? s.dialog.pixelSizeX
                             : edit == "editRegionX0"   ? s.dialog.exportRegion[0]
                             : edit == "editTileWidth"  ? s.dialog.tileWidth
                             : edit == "editDimension"  ? s.dialog.dimension
                                                        : 0;
        if (!c.refusal.empty()) {
            // The first three are the values set by RasterShown's constructor, so any partial
            // write before the refusal shows up here.
            EXPECT_EQ(s.dialog.noDataValue, -32767);
            EXPECT_EQ(s.dialog.tileWidth, 1024);
            EXPECT_EQ(s.dialog.dimension, 4096);
            EXPECT_EQ(s.dialog.exportRegion[0], 500000);  // still the estimate
            EXPECT_TRUE(s.dialog.frames.empty());
        } else if (edit != "editPixelSizeY" && edit != "editRegionY1") {
            EXPECT_EQ(taken, c.taken);
        }
    }
}

// The no-data value shown reads back as the float the task stores, whatever its digits: six
// would make the lowest float another value.
TEST(ExportRasterDialog, TheNoDataValueLeftAsShownIsTheSameFloat) {
    // The lowest float is the hard case: at six digits it prints as -3.40282e+38, which reads back
    // as a different float. 0.1f has no exact decimal of a few digits either, so the text must
    // carry enough digits to find the same float again.
    for (const float stored : {-32767.0f, -std::numeric_limits<float>::max(), 0.1f, -9999.5f}) {
        SCOPED_TRACE(stored);
        RasterShown s(ExportRasterDialog::kElevation, demChunk(1));
        s.dialog.noDataValue = stored;
        s.show();
        ASSERT_EQ(testing::pressOk(s.dialog), QString());
        EXPECT_EQ(static_cast<float>(s.dialog.noDataValue), stored);
    }
}

// The output is in degrees while the DEM is in metres, so the pixel size and region on show have
// to be converted.
TEST(ExportRasterDialog, GeographicOutputOffersMetresAndKml) {
    RasterShown s(ExportRasterDialog::kElevation, demChunk(3), "EPSG::4326");
    s.show();
    EXPECT_TRUE(s.get<QPushButton>("buttonMetres")->isEnabled());
    EXPECT_TRUE(s.check("checkKmlFile")->isEnabled());
    // The DEM's centre lies near 45 degrees north, where a degree of longitude is about 79 km and
    // one of latitude about 111 km. The two bounds would fail if the axes were swapped.
    EXPECT_GT(s.dialog.metresPerUnitX, 50000);
    EXPECT_GT(s.dialog.metresPerUnitY, 100000);
    // A geographic region is shown with 6 decimals instead of the 3 used for metres, because 0.001
    // degree would already be about 100 m.
    EXPECT_EQ(s.edit("editRegionX0")->text().section('.', 1).size(), 6);
    // The pixel size is 2 m converted to degrees at the centre.
    EXPECT_NEAR(s.edit("editPixelSizeX")->text().toDouble() * s.dialog.metresPerUnitX, 2, 0.01);
}

TEST(ExportRasterDialog, MetresWithoutAnEstimateIsRefusedNotDividedByZero) {
    // The output is geographic, so the button is enabled, but without a DEM no metres per unit are
    // known.
    RasterShown s(ExportRasterDialog::kElevation, demChunk(3, false), "EPSG::4326");
    s.show();
    EXPECT_EQ(s.dialog.metresPerUnitX, 0);
    // The catcher has to exist before the click that raises the message, since it is what collects
    // the text.
    testing::WarningCatcher boxes;
    testing::click(s.get<QPushButton>("buttonMetres"));
    EXPECT_FALSE(boxes.texts.value(0).isEmpty());
    EXPECT_EQ(s.edit("editPixelSizeX")->text(), "0");
}

TEST(ExportRasterDialog, OuterBoundariesFrameTheRegionButNotThePixel) {
    const auto chunk = demChunk(3);
    auto shapes = std::make_shared<Shapes>();
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    shapes->setCrs(utm);
    // Adds one shape to the layer and fills it in place through the returned pointer; type and
    // boundary vary separately so that each can disqualify a shape by itself.
    const auto add = [&](Shape::Type type, Shape::BoundaryType boundary,
                         std::vector<vector2<double>> points) {
        const std::shared_ptr<Shape> shape = shapes->addShape();
        shape->type = type;
        shape->boundary = boundary;
        shape->setVertices(points);
    };
    // A triangle is enough, as the region is the box of its vertices: x from 500100 to 500300 and
    // y from 5000100 to 5000400.
    add(Shape::Polygon, Shape::OuterBoundary,
        {{500100, 5000100}, {500300, 5000100}, {500300, 5000400}});
    // This polygon and the polyline after it lie far outside the DEM, so counting either would
    // stretch the box by 100 km or more and fail the checks below.
    add(Shape::Polygon, Shape::InnerBoundary, {{400000, 4000000}, {400001, 4000001}});   // ignored
    add(Shape::Polyline, Shape::OuterBoundary, {{600000, 6000000}, {600001, 6000001}});  // ignored
    chunk->currentFrame()->setShapes(shapes);
    RasterShown s(ExportRasterDialog::kElevation, chunk);
    s.show();
    // The members are read without pressing OK, because showing the dialog already writes the
    // estimate into them.
    EXPECT_NEAR(s.dialog.exportRegion[0], 500100, 1e-3);
    EXPECT_NEAR(s.dialog.exportRegion[1], 5000100, 1e-3);
    EXPECT_NEAR(s.dialog.exportRegion[2], 500300, 1e-3);
    EXPECT_NEAR(s.dialog.exportRegion[3], 5000400, 1e-3);
    EXPECT_EQ(s.edit("editPixelSizeX")->text(), "2");
}

TEST(ExportRasterDialog, AFailedEstimateIsShownAndLeavesNoSizeInMetres) {
    // A datum with no known shift to WGS 84: the transformation throws after the source's
    // metres were known.
    RasterShown s(ExportRasterDialog::kElevation, demChunk(3), kNoShiftDatum);
    // Created before show, because the estimate runs, fails and raises its message while the
    // dialog is being shown.
    testing::WarningCatcher boxes;
    s.show();
    const QString text = boxes.texts.value(0);
    EXPECT_TRUE(text.startsWith("Error: ")) << text.toStdString();
    // The DEM's 2 m was already worked out when the transformation failed. Leaving "2" in the edit
    // would pass metres off as the output system's unit, so the size must fall back to 0.
    EXPECT_EQ(s.edit("editPixelSizeX")->text(), "0");
    EXPECT_EQ(s.dialog.metresPerUnitX, 0);
    EXPECT_EQ(s.dialog.exportRegion, ExportRasterDialog::kEmptyRegion);
}

TEST(ExportRasterDialog, OrthomosaicWithoutRasterTransformOffersCompression) {
    RasterShown s(ExportRasterDialog::kOrthomosaic, demChunk(3));
    // Set to a value other than 0 so that the result after OK proves something: the chunk has no
    // raster transform to apply, and accept must write 0 back.
    s.dialog.rasterTransform = 2;
    s.show();
    EXPECT_EQ(s.dialog.windowTitle(), "Export Orthomosaic");
    EXPECT_EQ(s.get<QStackedWidget>("stackRaster")->currentIndex(), 0);
    auto* transform = s.get<QComboBox>("comboRasterTransform");
    EXPECT_FALSE(transform->isEnabled());
    EXPECT_EQ(transform->currentText(), "None");
    auto* compression = s.get<QComboBox>("comboTiffCompression");
    EXPECT_EQ(compression->count(), 5);
    EXPECT_EQ(compression->currentText(), "LZW");
    compression->setFocus();
    // End moves to the last entry of the list, whose tag value 32946 is then expected from accept.
    QTest::keyClick(compression, Qt::Key_End);
    // Hiding and showing again runs the show handling a second time. Filling the list again would
    // double its 5 entries, and it could also lose the compression just picked, which the check
    // after OK would catch.
    s.dialog.hide();
    s.dialog.show();  // a second show fills the list no second time
    EXPECT_EQ(compression->count(), 5);
    testing::pressOk(s.dialog);
    EXPECT_EQ(s.dialog.tiffCompression, 32946);
    EXPECT_EQ(s.dialog.rasterTransform, 0);
    EXPECT_EQ(s.dialog.pixelSizeX, 0);  // no orthomosaic: nothing estimated
}

// Edits live in the widgets until accept copies them over, so after Cancel neither the ticked
// option nor the typed 64 may have reached the members.
TEST(ExportRasterDialog, CancelLeavesTheMembers) {
    RasterShown s(ExportRasterDialog::kElevation, demChunk(3));
    s.show();
    testing::click(s.check("checkWriteTiles"));
    testing::typeInto(s.edit("editTileWidth"), "64");
    testing::press(s.dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(s.dialog.result(), QDialog::Rejected);
    EXPECT_EQ(s.dialog.tileWidth, 1024);
    EXPECT_EQ(s.dialog.writeTiles, 0);
    EXPECT_TRUE(s.dialog.frames.empty());
}

}  // namespace export_raster_dialog_test
}  // namespace orb
