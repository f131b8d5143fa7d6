#include "dialogs/export/export_panorama_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRubberBand>
#include <QStyle>
#include <QTest>
#include <QToolButton>

#include <cmath>

#include "camera/calibration.h"
#include "dialogs/export/export_panorama_thread.h"
#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/export/panorama_export_task.h"
#include "tasks/export/testing/panorama_scene.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace export_panorama_dialog_test {

// The dialog over the station scene (or a chunk of the test's own), shown as the command shows
// it.
struct PanoramaShown {
    // `selected`: the labels of the groups the command hands the task.
    explicit PanoramaShown(const std::vector<std::string>& selected = {}, int frames = 1,
                           std::shared_ptr<Chunk> own = {})
        : chunk(own ? own : export_test::panoramaChunk(dir.path(), {frames, "south", false})) {
        for (const std::string& label : selected) {
            task.groups.insert(export_test::groupKeyOf(*chunk, label));
        }
        dialog.task = &task;
        dialog.chunk = chunk.get();
        dialog.filenameTemplate = "{group}-{frame}.jpg";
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
    QStringList items(const char* combo) {
        QStringList out;
        auto* box = get<QComboBox>(combo);
        for (int i = 0; i < box->count(); ++i) {
            out << box->itemText(i);
        }
        return out;
    }
    // Waits for a preview with a picture (the "Updating preview..." text gone).
    bool previewShown() {
        auto* label = get<QLabel>("labelPreview");
        return QTest::qWaitFor([&] { return !label->pixmap().isNull(); }, 60000);
    }
    void setBoundaries(const QString& x0, const QString& y0, const QString& x1, const QString& y1) {
        if (!get<QCheckBox>("checkUserRegion")->isChecked()) {
            testing::click(get<QCheckBox>("checkUserRegion"));
        }
        testing::typeInto(edit("editRegionX0"), x0);
        testing::typeInto(edit("editRegionY0"), y0);
        testing::typeInto(edit("editRegionX1"), x1);
        testing::typeInto(edit("editRegionY1"), y1);
    }

    testing::ApplicationFirst application;
    ScratchDirectory dir;
    std::shared_ptr<Chunk> chunk;
    TaskExportPanorama task;
    ExportPanoramaDialog dialog;
};

// Without selected stations the choice starts with "Active chunk" and every station is listed
// (never the folder group); with one selected station "Selected groups" comes first and the
// template is off until another target is chosen (one station goes to one file).
TEST(ExportPanoramaDialog, ListsFollowTheSelectedStations) {
    {
        PanoramaShown s;
        EXPECT_EQ(s.items("comboTarget"), (QStringList{"Active chunk", "Entire workspace"}));
        EXPECT_EQ(s.items("comboGroup"), (QStringList{"north", "south"}));
        EXPECT_TRUE(s.edit("editTemplate")->isEnabled());
        EXPECT_EQ(s.edit("editTemplate")->text(), "{group}-{frame}.jpg");
        EXPECT_TRUE(s.get<QGroupBox>("groupFrames")->isHidden()) << "one frame";
        EXPECT_EQ(testing::layoutFaults(&s.dialog), QString());
    }
    PanoramaShown s({"north"});
    EXPECT_EQ(s.items("comboTarget"),
              (QStringList{"Selected groups", "Active chunk", "Entire workspace"}));
    EXPECT_EQ(s.items("comboGroup"), (QStringList{"north"}));
    EXPECT_FALSE(s.edit("editTemplate")->isEnabled());
    auto* target = s.get<QComboBox>("comboTarget");
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Down);
    EXPECT_TRUE(s.edit("editTemplate")->isEnabled());
}

// The person sees the station: the red photo at longitude 0 and the green one at 90 on the
// grabbed preview, black behind. "Reset" takes the covered part; with "Setup boundaries:" the
// rubber band lies over that part of the picture.
TEST(ExportPanoramaDialog, ThePreviewShowsTheStationAndResetTakesItsContent) {
    PanoramaShown s;
    ASSERT_TRUE(s.previewShown());
    auto* label = s.get<QLabel>("labelPreview");
    const QImage shot = label->grab().toImage();
    // The preview is scaled into the label, its aspect kept and centred.
    const QSize shown = label->pixmap().size();
    EXPECT_NEAR(shown.width(), 2 * shown.height(), 1);
    EXPECT_GE(shown.width(), 192);
    const QRect picture =
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, shown, label->contentsRect());
    const double pw = shown.width(), ph = shown.height();
    auto at = [&](double lon, double lat) {
        const int x = picture.left() + static_cast<int>((lon + 180) / 360 * pw);
        const int y = picture.top() + static_cast<int>((lat + 90) / 180 * ph);
        return shot.pixelColor(x * shot.width() / label->width(),
                               y * shot.height() / label->height());
    };
    EXPECT_GT(at(0, 0).red(), 200);
    EXPECT_GT(at(90, 0).green(), 200);
    EXPECT_EQ(at(-135, 0), QColor(0, 0, 0));

    // f = 20 over 40 x 30: 45 degrees each side of the two directions, about 37 up and down.
    const auto& r = s.dialog.previewRegion;
    EXPECT_NEAR(r[0], -45, 3);
    EXPECT_NEAR(r[2], 135, 3);
    EXPECT_NEAR(r[1], -37, 3);
    EXPECT_NEAR(r[3], 37, 3);
    auto* reset = s.get<QPushButton>("buttonResetRegion");
    ASSERT_TRUE(reset->isEnabled());
    testing::click(reset);
    EXPECT_EQ(s.edit("editRegionX0")->text(), QString::number(r[0], 'g', 6));
    EXPECT_EQ(s.edit("editRegionY0")->text(), QString::number(r[1], 'g', 6));
    EXPECT_EQ(s.edit("editRegionX1")->text(), QString::number(r[2], 'g', 6));
    EXPECT_EQ(s.edit("editRegionY1")->text(), QString::number(r[3], 'g', 6));

    auto* band = s.get<QRubberBand>("rubberBand");
    EXPECT_FALSE(band->isVisible());
    testing::click(s.get<QCheckBox>("checkUserRegion"));
    ASSERT_TRUE(band->isVisible());
    const QRect g = band->geometry();
    EXPECT_NEAR(g.left(), picture.left() + (r[0] + 180) / 360 * pw, 1);
    EXPECT_NEAR(g.right() + 1, picture.left() + (r[2] + 180) / 360 * pw, 1);
    EXPECT_NEAR(g.top(), picture.top() + (r[1] + 90) / 180 * ph, 1);

    // Another station (only a disabled camera): an empty preview and "Reset" disabled.
    auto* group = s.get<QComboBox>("comboGroup");
    group->setFocus();
    QTest::keyClick(group, Qt::Key_Down);
    EXPECT_FALSE(reset->isEnabled()) << "disabled between the request and its preview";
    EXPECT_TRUE(QTest::qWaitFor([&] { return label->text().isEmpty(); }, 60000));
    EXPECT_GT(s.dialog.previewRegion[0], s.dialog.previewRegion[2]);
    EXPECT_FALSE(reset->isEnabled());
}

// The covered part of a delivered preview, in degrees of the panorama frame.
TEST(ExportPanoramaDialog, ThePreviewRegionIsTheBoxOfTheContent) {
    PanoramaShown s;
    struct Case {
        QRect content;  // non-black pixels of a 384 x 192 preview; empty: all black
        std::array<double, 4> region;
    };
    const Case kCases[] = {{QRect(QPoint(96, 0), QPoint(287, 191)), {-90, -90, 90, 90}},
                           {QRect(QPoint(0, 0), QPoint(0, 0)), {-180, -90, -179, -89}},
                           {QRect(), ExportPanoramaDialog::kEmptyRegion}};
    for (const Case& c : kCases) {
        QImage image(384, 192, QImage::Format_RGB888);
        image.fill(Qt::black);
        for (int y = c.content.top(); y <= c.content.bottom(); ++y) {
            for (int x = c.content.left(); x <= c.content.right(); ++x) {
                image.setPixelColor(x, y, QColor(0, 0, 1));
            }
        }
        ASSERT_TRUE(QMetaObject::invokeMethod(&s.dialog, "previewReady", Q_ARG(QImage, image)));
        EXPECT_EQ(s.dialog.previewRegion, c.region);
        EXPECT_EQ(s.get<QPushButton>("buttonResetRegion")->isEnabled(), !c.content.isEmpty());
    }
}

// A station of cameras with f = 3000 and 4200 (mean 3600 px) gives 62.83185307179586 pixels per
// degree and 22619 x 11310 for the sphere; an unaligned camera and one without a positive focal
// length do not count (the latter would make the resolution infinite). Typing a width keeps its
// text and recomputes the height; a region without width leaves both alone.
TEST(ExportPanoramaDialog, TheSizeFollowsTheFocalLengthAndTheTypedSide) {
    testing::ensureApplication();
    auto chunk = Chunk::create();
    chunk->addFrame();
    const auto station = chunk->addCameraGroup();
    station->setType(CameraGroup::Station);
    station->setLabel("tower");
    for (const auto& [f, aligned] : std::vector<std::pair<double, bool>>{
             {3000, true}, {4200, true}, {100, false}, {0, true}}) {
        const auto sensor = chunk->addSensor();
        sensor->setSize(4000, 3000, 0);
        Calibration c;
        c.width = 4000;
        c.height = 3000;
        c.f = f;
        sensor->setCalibration(c, 0);
        const auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        camera->setGroup(station);
        if (aligned) {
            camera->setTransform(Matrix4x4::identity());
        }
    }
    PanoramaShown s({}, 1, chunk);
    EXPECT_NEAR(s.dialog.pixelsPerDegree, 62.83185307179586, 1e-9);
    EXPECT_EQ(s.edit("editTotalWidth")->text(), "22619");
    EXPECT_EQ(s.edit("editTotalHeight")->text(), "11310");

    s.edit("editTotalWidth")->setFocus();
    s.edit("editTotalWidth")->selectAll();
    QTest::keyClicks(s.edit("editTotalWidth"), "1000");
    EXPECT_EQ(s.edit("editTotalWidth")->text(), "1000");
    EXPECT_EQ(s.edit("editTotalHeight")->text(), "500");

    s.setBoundaries("10", "0", "10", "50");
    const double before = s.dialog.pixelsPerDegree;
    testing::typeInto(s.edit("editTotalWidth"), "300");
    EXPECT_EQ(s.dialog.pixelsPerDegree, before);
    EXPECT_TRUE(std::isfinite(s.dialog.pixelsPerDegree));
}

// Ok hands the task exactly what was chosen: the turned rotation, the boundaries, the size, the
// colour correction; the command gets the target, the template and the frames.
TEST(ExportPanoramaDialog, OkHandsTheTaskExactlyTheChoices) {
    PanoramaShown s({}, 3);
    testing::click(s.get<QToolButton>("buttonRight"));
    EXPECT_NEAR(s.dialog.rotation()[2], 1, 1e-12);
    s.setBoundaries("-90", "-45", "90", "45");
    testing::typeInto(s.edit("editTotalWidth"), "2000");
    EXPECT_EQ(s.edit("editTotalHeight")->text(), "1000");
    // On its box: the check box spans the row, its centre lies past the text.
    auto* correction = s.get<QCheckBox>("checkColorCorrection");
    QTest::mouseClick(correction, Qt::LeftButton, {}, QPoint(8, correction->height() / 2));
    EXPECT_TRUE(correction->isChecked());
    testing::typeInto(s.edit("editTemplate"), "pano/{group}-{frame}.png");
    testing::click(s.get<QRadioButton>("radioFrameRange"));
    testing::typeInto(s.edit("editFrameRange"), "2-3");
    auto* target = s.get<QComboBox>("comboTarget");
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Down);
    EXPECT_EQ(testing::pressOk(s.dialog), QString());
    EXPECT_EQ(s.dialog.result(), QDialog::Accepted);

    TaskExportPanorama expected;
    expected.rotation = {6.123233995736766e-17, 0, 1, 0, 1, 0, -1, 0, 6.123233995736766e-17};
    expected.region = {-90, -45, 90, 45};
    expected.width = 2000;
    expected.height = 1000;
    expected.colorCorrection = true;
    const ParamMap want = testing::snapshot(expected), got = testing::snapshot(s.task);
    EXPECT_TRUE(testing::sameMaps(want, got));
    for (const auto& [key, value] : want) {
        EXPECT_TRUE(got.count(key) && sameParamValue(value, got.at(key))) << key;
    }
    EXPECT_EQ(s.dialog.target, 2);
    EXPECT_EQ(s.dialog.filenameTemplate, "pano/{group}-{frame}.png");
    EXPECT_EQ(s.dialog.frames, (std::set<int>{1, 2}));
}

// Without boundaries the task gets the empty box; with "Setup boundaries:" and an edit left
// empty, the whole sphere. An empty size field means "derived from the photos" (0).
TEST(ExportPanoramaDialog, BoundariesOffOrIncompleteMeanTheWholeSphere) {
    struct Case {
        bool check;
        std::array<double, 4> region;
    };
    const Case kCases[] = {{false, ExportPanoramaDialog::kEmptyRegion},
                           {true, {-180, -90, 180, 90}}};
    for (const Case& c : kCases) {
        PanoramaShown s;
        if (c.check) {
            s.setBoundaries("-10", "", "10", "5");
        }
        testing::typeInto(s.edit("editTotalWidth"), "");
        EXPECT_EQ(testing::pressOk(s.dialog), QString());
        EXPECT_EQ(s.task.region, c.region);
        EXPECT_EQ(s.task.width, 0);
    }
}

// Every refused entry says why, keeps the dialog open and changes neither the task nor what the
// command reads; the limits have a case just inside and just outside.
TEST(ExportPanoramaDialog, RefusesBadEntriesAndChangesNothing) {
    struct Case {
        const char* what;
        const char* edit;  // the edit typed into; "region" types the four boundaries below
        const char* text;
        bool refused;
    };
    const Case kCases[] = {
        {"reversed X", "region", "90 -45 -90 45", true},
        {"zero width", "region", "10 -45 10 45", true},
        {"past the sphere", "region", "-181 -45 90 45", true},
        {"the whole sphere", "region", "-180 -90 180 90", false},
        {"not a number", "region", "west -45 90 45", true},
        {"negative width", "editTotalWidth", "-5", true},
        {"width no number", "editTotalWidth", "abc", true},
        {"width at the limit", "editTotalWidth", "1048576", false},
        {"width past the limit", "editTotalWidth", "1048577", true},
        {"height past the limit", "editTotalHeight", "1048577", true},
        {"empty template", "editTemplate", "", true},
        {"absolute template", "editTemplate", "/tmp/{group}.jpg", true},
        {"climbing template", "editTemplate", "../{group}.jpg", true},
        {"range of no frame", "editFrameRange", "0", true},
        {"range of the last frame", "editFrameRange", "3", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        PanoramaShown s({}, 3);
        const ParamMap before = testing::snapshot(s.task);
        const std::string edit = c.edit;
        if (edit == "region") {
            const QStringList v = QString(c.text).split(' ');
            s.setBoundaries(v[0], v[1], v[2], v[3]);
        } else {
            if (edit == "editFrameRange") {
                testing::click(s.get<QRadioButton>("radioFrameRange"));
            }
            testing::typeInto(s.edit(c.edit), c.text);
        }
        const QString message = testing::pressOk(s.dialog);
        if (!c.refused) {
            EXPECT_EQ(message, QString());
            EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
            continue;
        }
        EXPECT_FALSE(message.isEmpty());
        EXPECT_TRUE(s.dialog.isVisible());
        EXPECT_TRUE(testing::sameMaps(before, testing::snapshot(s.task)));
        EXPECT_EQ(s.dialog.filenameTemplate, "{group}-{frame}.jpg");
        EXPECT_TRUE(s.dialog.frames.empty());
    }
}

// Four presses of one turn button come back to the start up to the cosine's small error; turns
// reach the task only through Ok, so Cancel leaves it as it was.
TEST(ExportPanoramaDialog, FourTurnsComeBackAndCancelChangesNothing) {
    const char* kButtons[] = {"buttonUp",    "buttonDown",       "buttonLeft",
                              "buttonRight", "buttonRotateLeft", "buttonRotateRight"};
    for (const char* name : kButtons) {
        SCOPED_TRACE(name);
        PanoramaShown s;
        for (int i = 0; i < 4; ++i) {
            testing::click(s.get<QToolButton>(name));
        }
        const std::array<double, 9> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(s.dialog.rotation()[i], identity[i], 1e-15);
        }
        testing::click(s.get<QToolButton>(name));
        const ParamMap before = testing::snapshot(s.task);
        testing::press(s.dialog, QDialogButtonBox::Cancel);
        EXPECT_EQ(s.dialog.result(), QDialog::Rejected);
        EXPECT_TRUE(testing::sameMaps(before, testing::snapshot(s.task)));
        EXPECT_EQ(s.task.rotation, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    }
}

// A second show (the window restored) fills nothing twice and keeps the user's entries.
TEST(ExportPanoramaDialog, ASecondShowFillsNothingTwice) {
    PanoramaShown s({"north", "south"});
    testing::typeInto(s.edit("editTemplate"), "kept.jpg");
    s.dialog.hide();
    s.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.dialog));
    EXPECT_EQ(s.items("comboTarget").size(), 3);
    EXPECT_EQ(s.items("comboGroup").size(), 2);
    EXPECT_EQ(s.edit("editTemplate")->text(), "kept.jpg");
}

}  // namespace export_panorama_dialog_test
}  // namespace orb
