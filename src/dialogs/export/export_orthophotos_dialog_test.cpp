/*
 * Drives the orthophoto export dialog as a user would: a fixture sets its inputs and shows it over
 * a chunk with one known orthomosaic, then the tests find widgets by object name, type, click and
 * press OK or Cancel. They compare the widget texts and states after opening, and the task and the
 * dialog's members after closing. The inputs have to be in place before the show, because the
 * dialog opens on an estimate made from them.
 */
#include "dialogs/export/export_orthophotos_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "dialogs/export/internal/raster_estimate.h"
#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "ortho/orthomosaic.h"
#include "tasks/export/orthophotos_export_task.h"

namespace orb {
namespace export_orthophotos_dialog_test {

// A chunk whose current frame holds an orthomosaic of 2000 x 1000 pixels over 1000 x 500 m of
// UTM zone 33 north (a pixel of 0.5 m).
std::shared_ptr<Chunk> mosaicChunk(int frames) {
    std::shared_ptr<Chunk> chunk = testing::exportChunk({.frames = frames});
    auto mosaic = std::make_shared<Orthomosaic>();
    CoordinateSystem utm;
    EXPECT_TRUE(utm.init("EPSG::32633"));
    mosaic->setCoordinateSystem(utm);
    mosaic->setSize(2000, 1000);
    // The corners run from upper left to lower right, so y falls from 5000500 to 5000000; 1000 m
    // over 2000 columns and 500 m over 1000 rows both give 0.5.
    mosaic->setExtent({500000, 5000500}, {501000, 5000000});
    chunk->currentFrame()->setOrthomosaic(mosaic);
    return chunk;
}

// The dialog borrows the task and the chunk, so the members stand in the order they are needed:
// the application before a widget exists, the dialog last and therefore destroyed first. A chunk
// passed as given replaces the default one, and frames is then not used.
struct PhotosShown {
    explicit PhotosShown(bool current = false, bool selected = false, int frames = 3,
                         const char* output = "EPSG::32633", std::shared_ptr<Chunk> given = nullptr)
        : chunk(given ? std::move(given) : mosaicChunk(frames)) {
        EXPECT_TRUE(task.projection.init(output));
        dialog.task = &task;
        dialog.chunk = chunk.get();
        dialog.hasCurrentPhoto = current;
        dialog.hasSelectedCameras = selected;
        dialog.filenameTemplate = "{filename}.tif";
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    template <class W>
    W* get(const char* name) {
        W* w = testing::child<W>(&dialog, name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* edit(const char* name) { return get<QLineEdit>(name); }

    testing::ApplicationFirst application;
    std::shared_ptr<Chunk> chunk;
    TaskExportOrthophotos task;
    ExportOrthophotosDialog dialog;
};

TEST(ExportOrthophotosDialog, OpensOnTheMosaicsPixelAndChoosesCameras) {
    struct Case {
        bool current;
        bool selected;
        const char* checked;
    };
    // The last case sets both flags: the current photo wins over the selection.
    const Case kCases[] = {{false, false, "radioCamerasAll"},
                           {false, true, "radioCamerasSelection"},
                           {true, true, "radioCamerasCurrent"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.checked);
        PhotosShown s(c.current, c.selected);
        EXPECT_TRUE(s.get<QRadioButton>(c.checked)->isChecked());
        EXPECT_EQ(s.get<QRadioButton>("radioCamerasCurrent")->isEnabled(), c.current);
        EXPECT_EQ(s.get<QRadioButton>("radioCamerasSelection")->isEnabled(), c.selected);
        EXPECT_EQ(s.edit("editTemplate")->isEnabled(), !c.current);
        EXPECT_EQ(s.edit("editPixelSizeX")->text(), "0.5");
        EXPECT_EQ(s.edit("editRegionX0")->text(), "500000.000");
        // UTM already counts in metres, so there is no degree size to convert.
        EXPECT_FALSE(s.get<QPushButton>("buttonMetres")->isEnabled());
        EXPECT_FALSE(s.get<QComboBox>("comboRasterTransform")->isEnabled());
    }
}

// An orthomosaic of 804 x 812 cells that are not square and of sizes 6 digits cannot hold: left
// as shown, accept hands back 0, the mosaic's own size, which the export takes exactly; with one
// axis typed, the other keeps its own exact estimate, not the rounded text nor the other axis's.
TEST(ExportOrthophotosDialog, ThePixelSizeLeftAsShownIsTheMosaicsOwn) {
    // Shown with 6 digits these become 0.123457 and 0.0987654. Divided into the extent, the
    // rounded sizes would give 803.9986 columns and 812.0003 rows, so neither leads back to the
    // true count.
    constexpr double kCellX = 0.123456789;
    constexpr double kCellY = 0.0987654321;
    struct Case {
        const char* name;
        const char* edit;  // null: left as shown
        double x;
        double y;
    };
    const Case cases[] = {
        {"as shown", nullptr, 0, 0},
        {"x typed", "editPixelSizeX", 0.2, kCellY},
        {"y typed", "editPixelSizeY", kCellX, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Chunk> chunk = mosaicChunk(1);
        const std::shared_ptr<Orthomosaic> mosaic = chunk->currentFrame()->orthomosaic();
        mosaic->setSize(804, 812);
        mosaic->setExtent({500000, 5000000 + 812 * kCellY}, {500000 + 804 * kCellX, 5000000});
        PhotosShown s(false, false, 1, "EPSG::32633", chunk);
        EXPECT_EQ(s.edit("editPixelSizeX")->text(), "0.123457");
        EXPECT_EQ(s.edit("editPixelSizeY")->text(), "0.0987654");
        if (c.edit != nullptr) {
            testing::typeInto(s.edit(c.edit), "0.2");
        }
        ASSERT_EQ(testing::pressOk(s.dialog), QString());
        // Storing the top edge near 5000080 as a double costs up to 4.7e-10 m, under 6e-13 per
        // cell over 812 rows, so 1e-12 passes. The rounded texts are off by 2.1e-7 in x and 3.2e-8
        // in y and would fail.
        EXPECT_NEAR(s.task.resolutionX, c.x, 1e-12);
        EXPECT_NEAR(s.task.resolutionY, c.y, 1e-12);
    }
}

TEST(ExportOrthophotosDialog, OkWritesTheTaskTemplateAndFrames) {
    PhotosShown s(false, true);
    testing::typeInto(s.edit("editPixelSizeX"), "1");
    testing::typeInto(s.edit("editPixelSizeY"), "2");
    testing::typeInto(s.edit("editTemplate"), "ortho_{filename}.tif");
    testing::click(s.get<QCheckBox>("checkUserRegion"));
    // The Y pair is typed upside down; the region handed back has the lower value at index 1 and
    // the higher at index 3.
    testing::typeInto(s.edit("editRegionY0"), "5000400");
    testing::typeInto(s.edit("editRegionY1"), "5000100");
    testing::click(s.get<QRadioButton>("radioCamerasWorkspace"));
    testing::click(s.get<QRadioButton>("radioFrameCurrent"));
    EXPECT_EQ(testing::pressOk(s.dialog), QString());
    EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(s.task.resolutionX, 1);
    EXPECT_EQ(s.task.resolutionY, 2);
    EXPECT_EQ(s.task.region[1], 5000100);
    EXPECT_EQ(s.task.region[3], 5000400);
    EXPECT_EQ(s.task.tiffCompression, 5);
    EXPECT_EQ(s.dialog.filenameTemplate, "ortho_{filename}.tif");
    EXPECT_EQ(s.dialog.applyTo, 3);
    EXPECT_EQ(s.dialog.frames, (std::set<int>{0}));
}

TEST(ExportOrthophotosDialog, RefusesTemplatesOutsideTheFolderAndBadSizes) {
    struct Case {
        const char* edit;
        const char* text;
        bool refused;
    };
    // The path cases turn on steps, not dots: sub/../../x.tif goes down one folder and up two, so
    // it leaves the output folder, while a..b.tif is a plain name. The drive path is expected to
    // be refused on whatever platform the test runs.
    const Case kCases[] = {
        {"editTemplate", "", true},
        {"editTemplate", "/etc/{filename}.tif", true},
        {"editTemplate", "../{filename}.tif", true},
        {"editTemplate", "sub/../../x.tif", true},
        {"editTemplate", "C:\\x.tif", true},
        {"editTemplate", "sub/{filename}.tif", false},
        {"editTemplate", "a..b.tif", false},
        {"editPixelSizeX", "nan", true},
        {"editPixelSizeX", "-0.5", true},
        {"editPixelSizeX", "0.25", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.edit) + " = " + c.text);
        PhotosShown s;
        testing::typeInto(s.edit(c.edit), c.text);
        const QString message = testing::pressOk(s.dialog);
        EXPECT_EQ(!message.isEmpty(), c.refused) << message.toStdString();
        EXPECT_EQ(s.dialog.isVisible(), c.refused);
        if (c.refused) {
            EXPECT_EQ(s.dialog.filenameTemplate, "{filename}.tif");
            EXPECT_NEAR(s.task.resolutionX, 0.5, 1e-9);  // the estimate, not the entry
            EXPECT_TRUE(s.dialog.frames.empty());
        }
    }
}

TEST(ExportOrthophotosDialog, GeographicOutputOffersKmlAndMetres) {
    PhotosShown s(false, false, 1, "EPSG::4326");
    EXPECT_TRUE(s.get<QCheckBox>("checkKmlFile")->isEnabled());
    EXPECT_TRUE(s.get<QPushButton>("buttonMetres")->isEnabled());
    // A degree of latitude is about 111 km, so the metres per unit must pass 100000 once the
    // output system counts in degrees.
    EXPECT_GT(s.dialog.metresPerUnitY, 100000);
    EXPECT_TRUE(s.get<QLabel>("labelResolution")->text().startsWith("Pixel size ("));
    EXPECT_FALSE(s.get<QGroupBox>("groupFrames")->isVisible());
    EXPECT_EQ(testing::layoutFaults(&s.dialog), QString());
    testing::pressOk(s.dialog);
    // The frame group is hidden for a chunk of one frame, yet accept still hands back place 0.
    EXPECT_EQ(s.dialog.frames, (std::set<int>{0}));
}

TEST(ExportOrthophotosDialog, CancelHandsBackNothing) {
    PhotosShown s;
    testing::typeInto(s.edit("editTemplate"), "other.tif");
    testing::click(s.get<QCheckBox>("checkWorldFile"));
    testing::press(s.dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(s.dialog.result(), QDialog::Rejected);
    EXPECT_EQ(s.dialog.filenameTemplate, "{filename}.tif");
    // The tick was made in the widget alone and never reached the task. The 2 below is the
    // member's initial value, not a choice read from the radio buttons.
    EXPECT_FALSE(s.task.writeWorld);
    EXPECT_EQ(s.dialog.applyTo, 2);
}

}  // namespace export_orthophotos_dialog_test
}  // namespace orb
