/*
 * Drives the calibration dialog's Load and Save buttons through scripted file choosers and checks
 * the files, messages and sensor values that result. Each test makes an Opened, which shows the
 * dialog on a chunk with one 6000 x 4000 sensor, and a ScriptedChooser that stands in for the
 * program's choosers while it lives. A click returns only when the modal work is over, so the
 * chooser and any answer to a message box or modal dialog must be in place before it. Saved files
 * go back through the camera readers; loads are judged by the initial f field and, after accept,
 * by the sensor's user calibration.
 */
#include "dialogs/reference/calibration_files.h"

#include "camera/australis_calibration.h"
#include "camera/calcam_calibration.h"
#include "camera/calibcam_calibration.h"
#include "camera/inpho_calibration.h"
#include "camera/photomodeler_calibration.h"
#include "camera/usgs_calibration.h"
#include "camera/zi_distortion_grid.h"
#include "commands/processing/command_choosers.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/calibration_dialog.h"
#include "dialogs/reference/testing/reference_test_support.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "formats/cameras/calibration_xml.h"

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

// Load and Save of the calibration dialog as a person uses them: a format chosen in the file
// dialog (scripted), the file written, then read back with the camera library's own readers.

namespace orb {
namespace calibration_files_test {

using testing::answerNextMessageBox;
using testing::ensureApplication;
using testing::onNextModal;

// Both file dialogs, the program's choosers, answer `path` with `filter` left chosen; the
// arguments of the last one asked are kept.
struct ScriptedChooser {
    // Both overrides funnel into answer, so a test can tell from the first element of asked
    // whether the dialog wanted to open or to save.
    struct Files : CommandChoosers {
        QString path, filter;
        std::vector<std::string> asked;  // open or save, caption, filters, folder key, preselected
        std::string answer(const char* kind, const std::string& caption, const std::string& filters,
                           const std::string& key, std::string& selected) {
            // Recorded before selected is overwritten: the last element is the filter the dialog
            // preselected, not the one the script chooses.
            asked = {kind, caption, filters, key, selected};
            selected = filter.toStdString();
            return path.toStdString();
        }
        std::string openFileChoosingFilter(const std::string& caption, const std::string& filters,
                                           const std::string& key, std::string& selected) override {
            return answer("open", caption, filters, key, selected);
        }
        std::string saveFileChoosingFilter(const std::string& caption, const std::string& filters,
                                           const std::string& key, std::string& selected) override {
            return answer("save", caption, filters, key, selected);
        }
    };
    // Held here as well as by the installed choosers, so a test can read asked after the click.
    std::shared_ptr<Files> files = std::make_shared<Files>();
    std::shared_ptr<CommandChoosers> previous;
    ScriptedChooser(const QString& path, const QString& filter) {
        files->path = path;
        files->filter = filter;
        // The choosers in place before are kept for the destructor, so the script ends with its
        // block and the next one starts from the same state.
        previous = installCommandChoosers(files);
    }
    ~ScriptedChooser() { (void)installCommandChoosers(previous); }
};

// The values are picked to be recognisable after a round trip: f is 4000 px, the offsets differ in
// size and sign, and both k1 and k2 are non-zero so the distortion conversions have something to
// carry.
Calibration lens(Calibration::Type type = Calibration::frame, std::uint64_t w = 6000,
                 std::uint64_t h = 4000) {
    Calibration c;
    c.type = type;
    c.width = w;
    c.height = h;
    c.f = 4000;
    c.cx = 10;
    c.cy = -20;
    c.k1 = -0.05;
    c.k2 = 0.01;
    return c;
}

// A shown dialog over a chunk of its own. Member order matters: sensor is made from chunk in its
// initialiser, so chunk must be declared first, and the dialog, declared last, is destroyed before
// both.
struct Opened {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::unique_ptr<CalibrationDialog> dialog;
    explicit Opened(Calibration::Type type = Calibration::frame) {
        // Must precede the dialog, since Qt allows no widget before the application object exists.
        ensureApplication();
        sensor->setLabel("Test camera");
        sensor->setSize(6000, 4000, 0);
        sensor->setType(type, 0);
        // In mm. With f at 4000 px this makes a focal length of 4000 x 0.0045 = 18 mm, the figure
        // the metric formats work with.
        sensor->setPixelSize({0.0045, 0.0045}, 0);
        sensor->setUserCalibration(lens(type), 0);
        chunk->addCamera()->setSensor(sensor);
        dialog = std::make_unique<CalibrationDialog>(chunk);
        dialog->show();
    }
    // Finds the button by object name, so a renamed button breaks these tests. The click is
    // delivered synchronously: message boxes and nested dialogs it raises run inside this call.
    void click(const char* button) {
        QTest::mouseClick(dialog->findChild<QToolButton*>(button), Qt::LeftButton);
    }
};

std::ifstream openText(const QString& path) {
    return std::ifstream(path.toStdString());
}

// Saves one calibration through the dialog in each format and reads it back with that format's own
// reader. Comparing f in pixels catches a wrong format as well as a wrong unit conversion.
TEST(CalibrationFiles, EveryFormatSavedReadsBackWithTheCameraReaders) {
    struct Case {
        const char* filter;
        // Returns whether the file parsed and gives the focal length in pixels, whatever unit the
        // format itself uses.
        std::function<bool(std::istream&, double& f)> read;
    } cases[] = {
        {"Kestrin Camera Calibration (*.xml)",
         [](std::istream& in, double& f) {
             Calibration c;
             const bool ok = loadCalibrationXml(in, c);
             f = c.f;
             return ok;
         }},
        {"Australis Camera Parameters (*.txt)",
         [](std::istream& in, double& f) {
             AustralisCalibration r;
             Calibration c;
             const bool ok = readAustralisCalibration(r, in);
             f = convertFromAustralis(c, r).f;
             return ok;
         }},
        {"PhotoModeler Camera Calibration (*.ini)",
         [](std::istream& in, double& f) {
             PhotoModelerCalibration r;
             Calibration c;
             const bool ok = readPhotoModelerCalibration(r, in);
             f = convertFromPhotoModeler(c, r).f;
             return ok;
         }},
        {"3DM CalibCam Camera Parameters (*.txt)",
         [](std::istream& in, double& f) {
             CalibCamCalibration r;
             const bool ok = readCalibCamCalibration(r, in);
             f = convertFromCalibCam(r).f;
             return ok;
         }},
        {"CalCam Camera Calibration (*.cal)",
         [](std::istream& in, double& f) {
             CalCamCalibration r;
             const bool ok = readCalCamCalibration(r, in);
             f = convertFromCalCam(r).f;
             return ok;
         }},
        {"Inpho Camera Calibration (*.txt)",
         [](std::istream& in, double& f) {
             InphoCalibration r;
             Calibration c;
             const bool ok = readInphoCalibration(r, in);
             f = convertFromInpho(c, r).f;
             return ok;
         }},
        {"USGS Camera Calibration (*.txt)",
         [](std::istream& in, double& f) {
             UsgsCalibration r;
             Calibration c;
             const bool ok = readUsgsCalibration(r, in);
             f = convertFromUsgs(c, r).f;
             return ok;
         }},
        {"Z/I Distortion Grid (*.dat)",
         [](std::istream& in, double& f) {
             // The image size, pixel size and focal length are given to the grid before the read.
             // Since the test supplies the 18 mm itself, the f that comes out (18 / 0.0045 = 4000)
             // mainly shows that the grid parses and converts.
             ZiDistortionGrid grid;
             grid.width = 6000;
             grid.height = 4000;
             grid.pixelWidth = grid.pixelHeight = 0.0045;
             grid.focalLength = 18;
             const bool ok = readZiDistortionGrid(grid, in);
             f = convertFromZiGrid(grid).f;
             return ok;
         }},
    };
    // A format added to the filters without a case here fails at once instead of going untested.
    // The cast is there because Qt's size is signed.
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(calibrationFileFilters().size()));
    QTemporaryDir dir;
    Opened opened;
    // The file name contains the filter text, so the slash of "Z/I" becomes an underscore; left
    // in, it would point into a folder that does not exist.
    for (const auto& c : cases) {
        // Every file is named .xml: the chosen filter alone decides the format.
        const QString path = dir.filePath(QString("out %1.xml").arg(c.filter).replace('/', '_'));
        QString shownFocalLength, shownOffset;
        {
            ScriptedChooser chooser(path, c.filter);
            if (QString(c.filter).startsWith("Z/I")) {
                // The grid needs metric values: the parameters dialog comes up, OK as shown.
                onNextModal([&](QDialog& modal) {
                    shownFocalLength = modal.findChild<QLineEdit*>("editFocalLength")->text();
                    shownOffset = modal.findChild<QLineEdit*>("editPPX")->text() + "," +
                                  modal.findChild<QLineEdit*>("editPPY")->text();
                    QTest::keyClick(&modal, Qt::Key_Return);
                });
            }
            opened.click("buttonInitialExport");
            // The preselected filter is the first one in every round, even though the round before
            // left another format chosen in the same dialog.
            EXPECT_EQ(chooser.files->asked,
                      (std::vector<std::string>{"save", "",
                                                calibrationFileFilters().join(";;").toStdString(),
                                                "export", "Kestrin Camera Calibration (*.xml)"}));
        }
        if (QString(c.filter).startsWith("Z/I")) {
            EXPECT_EQ(shownFocalLength, "18");  // 4000 px x 0.0045 mm
            // The principal point offset in mm: 10 x 0.0045 = 0.045, and -20 x 0.0045 = -0.09
            // shown with its sign turned, as the y axis is flipped for the metric value.
            EXPECT_EQ(shownOffset, "0.045,0.09");
        }
        std::ifstream in = openText(path);
        ASSERT_TRUE(in) << c.filter;
        double f = 0;
        EXPECT_TRUE(c.read(in, f)) << c.filter;
        // One pixel of slack leaves room for rounding in the metric formats and for the fitted
        // conversions.
        EXPECT_NEAR(f, 4000, 1) << c.filter;
    }
}

TEST(CalibrationFiles, ASaveThatCannotBeWrittenIsReportedAndLeavesNothing) {
    QTemporaryDir dir;
    Opened opened;
    // The parent folder is never created, so the write fails for a reason the system names, and
    // that text must reach the message.
    const QString path = dir.filePath("no folder/out.txt");
    QString message;
    {
        ScriptedChooser chooser(path, "Inpho Camera Calibration (*.txt)");
        answerNextMessageBox(QMessageBox::Ok, &message);
        opened.click("buttonInitialExport");
    }
    // The path once, then the cause.
    EXPECT_EQ(message.toStdString(),
              "Can't save calibration: " + path.toStdString() + " (No such file or directory)");
    EXPECT_FALSE(QFile::exists(path));
}

TEST(CalibrationFiles, LoadChecksTypeAndSizeAgainstThePlane) {
    QTemporaryDir dir;
    // Writes the calibration straight through the XML writer, bypassing the dialog, so a file can
    // hold types and sizes the dialog's own sensor would not produce. The stream closes on return,
    // so the file is complete before it is loaded.
    auto xml = [&dir](const char* name, const Calibration& c) {
        const QString path = dir.filePath(name);
        std::ofstream out(path.toStdString(), std::ios::binary);
        EXPECT_TRUE(saveCalibrationXml(out, c));
        return path;
    };
    Calibration sizeless = lens();
    sizeless.width = sizeless.height = 0;
    // Different from the sensor's 4000, so a successful load can be told from one that changed
    // nothing.
    sizeless.f = 3333;
    // The files are written while this table is initialised. Only 0 x 0 counts as having no size:
    // 0 x 4000 is refused although its height matches. The fisheye and spherical files have the
    // sensor's size, so their type alone is what gets them refused.
    struct Case {
        QString path;
        QString message;  // empty: loaded
    } cases[] = {
        {xml("sizeless.xml", sizeless), ""},
        {xml("small.xml", lens(Calibration::frame, 4000, 3000)),
         "Image size mismatch: " + dir.filePath("small.xml") +
             " (the calibration is of 4000 x 3000 pixels, the camera's images of 6000 x 4000)"},
        {xml("heightonly.xml", lens(Calibration::frame, 0, 4000)),
         "Image size mismatch: " + dir.filePath("heightonly.xml") +
             " (the calibration is of 0 x 4000 pixels, the camera's images of 6000 x 4000)"},
        {xml("fisheye.xml", lens(Calibration::fisheye)),
         "Calibration type doesn't match the camera type: " + dir.filePath("fisheye.xml") +
             " (a fisheye calibration for a frame camera)"},
        {xml("spherical.xml", lens(Calibration::spherical)),
         "Can't load calibration: " + dir.filePath("spherical.xml") +
             " (its lens model is neither a frame nor a fisheye one)"},
        {dir.filePath("missing.xml"),
         "Can't load calibration: " + dir.filePath("missing.xml") + " (No such file or directory)"},
    };
    for (const auto& c : cases) {
        // A new dialog and sensor for each case, so the 4000 expected after a refusal cannot be
        // left over from, or spoilt by, an earlier load.
        Opened opened;
        QString message;
        {
            ScriptedChooser chooser(c.path, "Kestrin Camera Calibration (*.xml)");
            // An answer is armed only where a box is due; for the file that loads, message stays
            // empty and so matches the expected text.
            if (!c.message.isEmpty()) {
                answerNextMessageBox(QMessageBox::Ok, &message);
            }
            opened.click("buttonInitialImport");
            EXPECT_EQ(chooser.files->asked,
                      (std::vector<std::string>{"open", "",
                                                calibrationFileFilters().join(";;").toStdString(),
                                                "import", "Kestrin Camera Calibration (*.xml)"}));
        }
        EXPECT_EQ(message, c.message) << c.path.toStdString();
        auto* f = opened.dialog->findChild<QLineEdit*>("editInitialF");
        // A refused load must leave the field at the sensor's 4000.
        EXPECT_EQ(f->text(), c.message.isEmpty() ? "3333" : "4000") << c.path.toStdString();
        opened.dialog->accept();
        const Calibration stored = opened.sensor->userCalibration(0);
        EXPECT_EQ(stored.f, c.message.isEmpty() ? 3333 : 4000) << c.path.toStdString();
        // Holds for the sizeless file too, whose own width is 0: the plane's size has been filled
        // in by then.
        EXPECT_EQ(stored.width, 6000u);
    }
}

TEST(CalibrationFiles, RefusesAFileLargerThanTheLimit) {
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.xml");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte over, the smallest size that must be refused. The file holds no XML, so a
        // message about its size shows that the limit is what stopped it, not the parser.
        ASSERT_TRUE(file.resize(kMaxCalibrationFileBytes + 1));
    }
    Opened opened;
    QString message;
    {
        ScriptedChooser chooser(path, "Kestrin Camera Calibration (*.xml)");
        answerNextMessageBox(QMessageBox::Ok, &message);
        opened.click("buttonInitialImport");
    }
    EXPECT_EQ(message, "Can't load calibration: " + path + " (the file passes " +
                           QString::number(kMaxCalibrationFileBytes) +
                           " bytes, more than its format holds)");
}

// A FIFO would block the dialog's open until some other process wrote to it: refused unopened,
// with the reason, and the sensor's calibration stays.
TEST(CalibrationFiles, RefusesAFifoWithoutOpeningIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("pipe.xml");
    ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    // Should the dialog open the FIFO for reading, this writer end lets it go on (to the end of
    // an empty file), so the test fails instead of hanging.
    std::atomic<bool> done{false}, readerOpened{false};
    // The thread uses locals by reference, so it must be joined before they go. A fatal assertion
    // between here and the join would return early and destroy a joinable thread, which ends the
    // process.
    std::thread writer([&] {
        const std::string name = path.toStdString();
        // At least 10000 x 1 ms, about ten seconds, unless done is set first.
        for (int i = 0; i < 10000 && !done; ++i) {
            // Opening a FIFO for writing with O_NONBLOCK fails while nobody has it open for
            // reading, so success here means the dialog opened it. Closing the descriptor then
            // gives that reader its end of file.
            const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                readerOpened = true;
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Opened opened;
    const QString before = opened.dialog->findChild<QLineEdit*>("editInitialF")->text();
    QString message;
    {
        ScriptedChooser chooser(path, "Kestrin Camera Calibration (*.xml)");
        answerNextMessageBox(QMessageBox::Ok, &message);
        opened.click("buttonInitialImport");
    }
    // Stops the polling, and the join makes sure no late attempt can set readerOpened after it is
    // checked.
    done = true;
    writer.join();
    EXPECT_FALSE(readerOpened);
    EXPECT_EQ(message.toStdString(),
              "Can't load calibration: " + path.toStdString() + " (a FIFO, not a regular file)");
    EXPECT_EQ(opened.dialog->findChild<QLineEdit*>("editInitialF")->text(), before);
    opened.dialog->accept();
    // Accepting stores what the dialog holds, so this catches a refused load that altered the
    // calibration without showing it in the field.
    EXPECT_EQ(opened.sensor->userCalibration(0).f, lens().f);
}

}  // namespace calibration_files_test
}  // namespace orb
