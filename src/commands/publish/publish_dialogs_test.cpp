/*
 * Drives the three publish dialogs as a user would, by clicks and keystrokes on widgets found by
 * object name, then checks what they hand over and what they leave behind. Choices come back
 * through public members of the dialog, remembered texts through QSettings and secrets through the
 * credential store, so the tests look at these places separately. DialogSeams has to be
 * constructed first in a test, because it replaces the process-wide settings, store and command
 * dialogs. The last test joins the parts: a command opens its dialog through runPublishDialog and
 * the upload ends at a fake HTTP service.
 */
#include "commands/publish/publish_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSslSocket>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

#include "commands/framework/testing/command_doubles.h"
#include "commands/publish/credential_store.h"
#include "commands/publish/publish_commands.h"
#include "commands/publish/publish_model_dialog.h"
#include "commands/publish/publish_points_dialog.h"
#include "commands/publish/publish_raster_dialog.h"
#include "commands/publish/publish_run.h"
#include "commands/publish/testing/fake_service.h"
#include "commands/publish/uploader.h"
#include "dem/elevation.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/points/testing/dense_sources.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic.h"
#include "project/loading/workspace.h"
#include "settings/testing/scratch_settings.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace publish_dialogs_test {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeService;

// A cleared settings file and a fresh credential store for one test.
struct DialogSeams {
    // Declared first, so it is constructed before the scripted dialogs and destroyed after them.
    testing::ApplicationFirst app;
    std::shared_ptr<testing::ScriptedDialogs> dialogs =
        std::make_shared<testing::ScriptedDialogs>();
    // The INI format has to be the default before a QSettings is made without arguments, as the
    // dialogs do; otherwise they would read the platform's own store.
    DialogSeams() {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        testing::useScratchSettings();
        installCredentialStore(nullptr);
        installCommandDialogs(dialogs);
    }
    // The seams are process-wide, so they are emptied here; otherwise the next test would inherit
    // this test's scripted dialogs and stored secrets.
    ~DialogSeams() {
        installCredentialStore(nullptr);
        installCommandDialogs(nullptr);
    }
};

// Looks a widget up by type and object name, so renaming a widget in a dialog breaks these tests.
// EXPECT is used since ASSERT needs a function returning void; a missing widget is reported by
// name and null still reaches the caller.
template <class T>
T* child(QWidget& dialog, const char* name) {
    T* w = dialog.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Starts with a stored key, unticks the remember box and types another key: the typed one must
// reach the caller, and the stored one must be gone afterwards.
TEST(PublishModelDialog, RemembersTheKeyOnlyWhenAskedAndSendsUtf8) {
    DialogSeams seams;
    credentialStore().set("upload/token_sketchfab", "stored-key");
    PublishModelDialog dialog;
    dialog.show();
    EXPECT_EQ(child<QLineEdit>(dialog, "editToken")->text(), "stored-key");
    EXPECT_EQ(child<QLineEdit>(dialog, "editToken")->echoMode(), QLineEdit::Password);
    auto* remember = child<QCheckBox>(dialog, "checkSaveToken");
    // The box starts ticked because the store held a key when the dialog was built.
    EXPECT_TRUE(remember->isChecked());
    // The click goes to the left edge, where the indicator is. The layout may stretch the box well
    // past its label, and a click in the middle of the widget could then miss the part that
    // reacts.
    QTest::mouseClick(remember, Qt::LeftButton, {}, QPoint(5, remember->height() / 2));
    EXPECT_FALSE(remember->isChecked());
    testing::typeInto(dialog, "editToken", "typed-key");
    // Six letters of two UTF-8 bytes each; the title must come back as the same twelve bytes.
    testing::typeInto(dialog, "editTitle",
                      QString::fromUtf8("\xd0\x9a\xd0\xb0\xd1\x80\xd1\x8c\xd0\xb5\xd1\x80"));
    auto* description = child<QTextEdit>(dialog, "editDescription");
    testing::typeKeys(description, "ab\ncd");
    // The line break counts as one character: two letters, the break and two letters make 5.
    EXPECT_EQ(child<QLabel>(dialog, "labelCharacters")->text(), "5");
    testing::press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.service, 1);
    EXPECT_EQ(dialog.token, "typed-key");
    EXPECT_EQ(dialog.title, "\xd0\x9a\xd0\xb0\xd1\x80\xd1\x8c\xd0\xb5\xd1\x80");
    EXPECT_EQ(dialog.description, "ab\ncd");
    // Accepting with the box unticked writes an empty string over "stored-key", so opening and
    // accepting the dialog is enough to forget a key.
    EXPECT_TRUE(credentialStore().get("upload/token_sketchfab").isEmpty());
    // The plain settings never hold the key.
    QSettings settings;
    for (const QString& key : settings.allKeys()) {
        EXPECT_NE(settings.value(key).toString(), "typed-key") << key.toStdString();
    }
    // The description, unlike the key, belongs in the plain settings and is offered again the next
    // time.
    EXPECT_EQ(settings.value("main/upload/description").toString(), "ab\ncd");
}

// Tests both sides of the limit: 1024 characters pass without a question, 1025 ask once, and the
// answer decides between staying open and cutting one character.
TEST(PublishModelDialog, ALongDescriptionAsksBeforeTruncating) {
    DialogSeams seams;
    struct Case {
        int length;
        std::deque<CommandDialogs::Answer> answers;
        bool accepted;
        int handedOver;
    };
    // The first row queues no answer because no question may come up. With No nothing is handed
    // over, so the expected size is 0 rather than 1025.
    const Case kCases[] = {{1024, {}, true, 1024},
                           {1025, {CommandDialogs::No}, false, 0},
                           {1025, {CommandDialogs::Yes}, true, 1024}};
    for (const Case& c : kCases) {
        seams.dialogs->questions.clear();
        seams.dialogs->answers = c.answers;
        PublishModelDialog dialog;
        dialog.show();
        // Replaces the text the new dialog has loaded from the settings, which is the one saved by
        // the row before.
        child<QTextEdit>(dialog, "editDescription")->setPlainText(QString(c.length, 'x'));
        testing::press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(seams.dialogs->questions.size(), c.length > 1024 ? 1u : 0u);
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.length;
        // Answering No returns from accept() early, so the dialog stays on screen and the user can
        // shorten the text by hand.
        EXPECT_EQ(dialog.isVisible(), !c.accepted);
        // The member holds UTF-8 bytes, but 'x' takes one byte, so its size equals the number of
        // characters here.
        EXPECT_EQ(dialog.description.size(), c.handedOver);
        // The settings keep the full text whatever the answer, as it is saved before the question:
        // after Yes, 1024 characters are handed over and 1025 remembered.
        EXPECT_EQ(QSettings().value("main/upload/description").toString().size(), c.length);
    }
}

// With tie points alone there is nothing to choose: the source is fixed to the sparse cloud and
// the classes read "All". The second half switches the service and checks that the account fields
// of the chosen one are used.
TEST(PublishPointsDialog, ServicesAccountsAndTheSparseOnlyState) {
    DialogSeams seams;
    // Stored before the dialog exists, so that the box for remembering this password is found
    // ticked further down.
    credentialStore().set("upload/password_pointscene", "remembered");
    std::shared_ptr<Chunk> chunk = export_test::sceneChunk();  // tie points, no dense cloud
    PublishPointsDialog dialog;
    // The chunk is handed over as a plain pointer before show(); the shared pointer above keeps it
    // alive for as long as the dialog is used.
    dialog.chunk = chunk.get();
    dialog.show();
    auto* source = child<QComboBox>(dialog, "comboSourceData");
    EXPECT_EQ(source->currentText(), "Sparse cloud");
    EXPECT_FALSE(source->isEnabled());
    EXPECT_FALSE(child<QPushButton>(dialog, "buttonSelectClasses")->isEnabled());
    EXPECT_EQ(child<QLabel>(dialog, "labelClasses")->text(), "All");
    EXPECT_TRUE(child<QCheckBox>(dialog, "checkPointColors")->isChecked());
    auto* stack = child<QStackedWidget>(dialog, "stackAccount");
    EXPECT_EQ(stack->currentIndex(), 0);
    auto* list = child<QListWidget>(dialog, "listServices");
    // Item views take mouse events on their viewport, and visualItemRect() is in viewport
    // coordinates, so the click must go there and not to the list widget itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    EXPECT_EQ(stack->currentIndex(), 1);
    EXPECT_TRUE(child<QCheckBox>(dialog, "checkSavePassword_ps")->isChecked());
    // Four letters but five UTF-8 bytes, so a conversion to Latin-1 on the way would show in the
    // comparison below.
    testing::typeInto(dialog, "editUsername_ps", QString::fromUtf8("j\xc3\xb8rn"));
    testing::typeInto(dialog, "editPassword_ps", "pw");
    testing::press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.service, 2);
    EXPECT_EQ(dialog.username, "j\xc3\xb8rn");
    EXPECT_EQ(dialog.password, "pw");
    // The email belongs to the other service's page, so it stays empty both here and in the
    // credential store.
    EXPECT_TRUE(dialog.email.isEmpty());
    EXPECT_FALSE(dialog.denseCloud);
    EXPECT_TRUE(dialog.pointColors);
    // The box stayed ticked, so the typed password replaces "remembered" in the store.
    EXPECT_EQ(credentialStore().get("upload/password_pointscene"), "pw");
    EXPECT_TRUE(credentialStore().get("upload/email_4dmapper").isEmpty());
    EXPECT_EQ(publishClassesText({2, 6}), "Ground, Building");
}

// Chooses two classes for the dense cloud, then switches to the sparse one: the label and button
// follow the source, while the chosen set survives in the dialog.
TEST(PublishPointsDialog, ClassesAreChosenForTheDenseCloudAndKeptWhenSparseIsPicked) {
    DialogSeams seams;
    std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
    chunk->currentFrame()->setDenseCloud(
        testing::denseCloudOf(testing::gridPoints(3, 1.0, 7), 0.01));  // classes 0 to 6
    PublishPointsDialog dialog;
    dialog.chunk = chunk.get();
    dialog.show();
    auto* source = child<QComboBox>(dialog, "comboSourceData");
    // A dense cloud is preferred as soon as the chunk has one; compare the test above, where the
    // same scene without it starts with "Sparse cloud".
    EXPECT_EQ(source->currentText(), "Dense cloud");
    auto* select = child<QPushButton>(dialog, "buttonSelectClasses");
    ASSERT_TRUE(select->isEnabled());
    // The point class dialog over the chunk's cloud: its classes all ticked, the others not
    // offered; everything but Ground and Building unticked.
    testing::onNextModal([](QWidget& classes) {
        EXPECT_EQ(classes.objectName(), "SelectClassesDialog");
        auto* tree = child<QTreeWidget>(classes, "treeClasses");
        for (int row = 0; row < tree->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = tree->topLevelItem(row);
            const int c = item->data(0, Qt::UserRole).toInt();
            EXPECT_EQ(bool(item->flags() & Qt::ItemIsEnabled), c <= 6) << c;
            // Space toggles the current item, so it is sent just to the ticked classes that must
            // go: 0, 1, 3, 4 and 5. That leaves 2 and 6.
            if (c != 2 && c != 6 && c <= 6) {
                tree->setCurrentItem(item);
                QTest::keyClick(tree, Qt::Key_Space);
            }
        }
        testing::press(classes, QDialogButtonBox::Ok);
    });
    // The click returns after the class dialog has closed, which is why its handler had to be
    // queued beforehand and the label can be read straight away.
    QTest::mouseClick(select, Qt::LeftButton);
    EXPECT_EQ(child<QLabel>(dialog, "labelClasses")->text(), "Ground, Building");
    source->setCurrentIndex(0);
    EXPECT_EQ(child<QLabel>(dialog, "labelClasses")->text(), "All");
    EXPECT_FALSE(select->isEnabled());
    testing::press(dialog, QDialogButtonBox::Ok);
    // The classes are still {2, 6} although the sparse cloud was picked, so denseCloud has to be
    // read along with the set to know whether it applies.
    EXPECT_FALSE(dialog.denseCloud);
    EXPECT_EQ(dialog.classes, (std::set<int>{2, 6}));
}

// The terrain DEM (UTM 33N, 300 x 250 m at 0.5 m) in a chunk.
struct DemChunk {
    // Must stay declared before terrain, whose initializer takes this directory's path; members
    // are initialized in the order of declaration. On destruction the directory then also outlives
    // the DEM.
    ScratchDirectory tiles;
    raster_export_test::TerrainDem terrain{tiles.path()};
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk = Chunk::create();
    DemChunk() {
        chunk->addFrame()->setElevation(terrain.dem);
        // EXPECT rather than ASSERT, because a constructor can't use the return statement that
        // ASSERT contains.
        EXPECT_TRUE(workspace->insertChunk(chunk));
    }
};

// Raster type 1 offers one service. The test follows the resolution field from its proposed value
// through refused input to an accepted one, and the pixel counts that depend on it.
TEST(PublishRasterDialog, TheDemDialogOffers4DMapperAndChecksTheResolution) {
    DialogSeams seams;
    DemChunk scene;
    PublishRasterDialog dialog(1);
    dialog.chunk = scene.chunk.get();
    dialog.tileSize = 256;
    // The -1 values must come back unchanged after accepting: the zoom levels play no part in this
    // service's choices.
    dialog.minLevel = dialog.maxLevel = -1;
    dialog.show();
    auto* list = child<QListWidget>(dialog, "listServices");
    // ASSERT, since the next line dereferences the first item.
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "4DMapper");
    EXPECT_EQ(child<QStackedWidget>(dialog, "stackService")->currentIndex(), 1);
    EXPECT_EQ(dialog.windowTitle(), "Upload DEM");
    // Ground metres: the grid's units times the projection's scale at the DEM's centre.
    const auto [mx, my] = raster_export_test::utm33().metersPerUnit({1150, 4875});
    // Pixels along a side of the given grid units at r metres a pixel, where one unit is m metres;
    // the fraction is cut off. For 300 units at 0.25 m and a scale of 0.9996 that is 300 / 0.2501
    // = 1199.52, so 1199.
    const auto pixels = [](double units, double r, double m) {
        return QString::number(static_cast<std::uint64_t>(units / (r / m)));
    };
    EXPECT_EQ(child<QLineEdit>(dialog, "editResolution")->text(),
              QString::number(scene.terrain.dem->resolution(0), 'g', 6));
    testing::typeInto(dialog, "editResolution", "0.25");
    EXPECT_EQ(child<QLineEdit>(dialog, "editTotalWidth2")->text(), pixels(300, 0.25, mx));
    EXPECT_EQ(child<QLineEdit>(dialog, "editTotalHeight2")->text(), pixels(250, 0.25, my));
    // Checks the size without the helper above, so a mistake shared by helper and dialog would
    // still show: 300 / 0.25 is 1200, and the 5 leaves room for the projection's scale.
    EXPECT_NEAR(child<QLineEdit>(dialog, "editTotalWidth2")->text().toDouble(), 1200, 5);
    // Zero, a negative number and text are treated alike: the size goes blank at once, and OK
    // shows an error and keeps the dialog open.
    for (const char* refused : {"0", "-2", "abc"}) {
        testing::typeInto(dialog, "editResolution", refused);
        EXPECT_TRUE(child<QLineEdit>(dialog, "editTotalWidth2")->text().isEmpty()) << refused;
        testing::press(dialog, QDialogButtonBox::Ok);
        EXPECT_TRUE(dialog.isVisible()) << refused;
        EXPECT_FALSE(child<QLabel>(dialog, "labelError")->text().isEmpty());
    }
    // The same dialog goes on after three refusals, so a refused OK must not block a later valid
    // one.
    testing::typeInto(dialog, "editResolution", "1");
    testing::typeInto(dialog, "editEmail", "me@example.org");
    testing::typeInto(dialog, "editPassword", "secret");
    testing::press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.service, 1);
    EXPECT_EQ(dialog.resolution, 1);
    EXPECT_EQ(dialog.tileSize, 256);
    EXPECT_EQ(dialog.minLevel, -1);
    EXPECT_EQ(dialog.email, "me@example.org");
    EXPECT_EQ(dialog.password, "secret");
    // The email is remembered without the test asking for it, the password is not.
    EXPECT_EQ(credentialStore().get("upload/email_4dmapper"), "me@example.org");
    EXPECT_TRUE(credentialStore().get("upload/password_4dmapper").isEmpty());
    // The coordinate system is taken from the DEM; nothing in the test enters it.
    EXPECT_EQ(dialog.coordinateSystem.authority(), "EPSG::32633");
}

// An orthomosaic in WGS 84 across 180 E (Fiji, 67 m by 55 m, 96 x 80 pixels): Mapbox's zoom
// levels are proposed for the mosaic as it lies, not for the box around the world its wrapped
// corners make in Web Mercator (which proposed level 0): 0.7 of a tile of level 18 (107 m) holds
// its 67 m, of level 19 not; and the size at the deepest level is the mosaic's.
TEST(PublishRasterDialog, AMosaicAcross180EastProposesTheLevelsItFits) {
    DialogSeams seams;
    auto mosaic = std::make_shared<Orthomosaic>();
    mosaic->setCoordinateSystem(CoordinateSystem("EPSG::4326"));
    mosaic->setSize(96, 80);
    // The corners are north-west and south-east, and the east edge is written past 180 instead of
    // wrapping to -179.99965. Pixels are square in degrees: 0.0006 / 96 and 0.0005 / 80 both give
    // 0.00000625.
    mosaic->setExtent({179.99975, -17.4997}, {180.00035, -17.5002});
    mosaic->setLevelCount(1);
    auto workspace = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    chunk->addFrame()->setOrthomosaic(mosaic);
    ASSERT_TRUE(workspace->insertChunk(chunk));
    PublishRasterDialog dialog(0);
    dialog.chunk = chunk.get();
    dialog.tileSize = 256;
    dialog.show();
    EXPECT_EQ(child<QSpinBox>(dialog, "spinLevelMin")->value(), 18);
    // The x coordinate of 180 E in Web Mercator, half the width of the world.
    const double mercatorEast = 20037508.342789244;
    // The extent must straddle that meridian, with its east edge beyond it. Wrapped to the other
    // side, the width would be about 40 million units instead of under 100.
    EXPECT_LT(dialog.extent[0], mercatorEast);
    EXPECT_GT(dialog.extent[2], mercatorEast);
    EXPECT_LT(dialog.extent[2] - dialog.extent[0], 100);  // 67 m, 70 Web Mercator units
    testing::press(dialog, QDialogButtonBox::Cancel);
}

// Covers the dependence of the deepest level on the tile size, and the rule that the lowest level
// never passes the highest, whichever of the two is moved.
TEST(PublishRasterDialog, ZoomLevelsFollowTheTileSizeAndStayCoupled) {
    DialogSeams seams;
    DemChunk scene;
    PublishRasterDialog dialog(1);
    dialog.chunk = scene.chunk.get();
    dialog.show();
    auto* low = child<QSpinBox>(dialog, "spinLevelMin");
    auto* high = child<QSpinBox>(dialog, "spinLevelMax");
    const int last256 = high->value();
    EXPECT_LE(low->value(), high->value());
    EXPECT_GT(last256, 10);
    EXPECT_FALSE(child<QLineEdit>(dialog, "editTotalWidth")->text().isEmpty());
    child<QComboBox>(dialog, "comboTileSize")->setCurrentIndex(2);  // 1024
    // A tile of 1024 pixels covers four times the width of one of 256 at the same pixel size. Four
    // is two doublings, so the same detail is reached two levels earlier.
    EXPECT_EQ(high->value(), last256 - 2);
    // Pushing the minimum one above the maximum pulls the maximum up; below, lowering the maximum
    // by three drags the minimum down with it.
    low->setValue(high->value() + 1);
    EXPECT_EQ(high->value(), low->value());
    high->setValue(low->value() - 3);
    EXPECT_EQ(low->value(), high->value());
    EXPECT_EQ(high->maximum(), 30);
    EXPECT_TRUE(child<QLabel>(dialog, "labelResolution")
                    ->text()
                    .endsWith(" / " + formatPublishLength(dialog.pixelSize)));
    // Lengths under a metre appear in centimetres without trailing zeros: 0.0373 gives 3.73 and
    // 0.05 gives 5.
    EXPECT_EQ(formatPublishLength(0.0373), "3.73 cm");
    EXPECT_EQ(formatPublishLength(0.05), "5 cm");
}

// Shows the real dialog where ScriptedDialogs would give a scripted answer. Comparing with 1
// matters: a bare conversion to bool would count -1, a command of another kind, as accepted.
struct RunDialogs : testing::ScriptedDialogs {
    bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk) override {
        return runPublishDialog(command, chunk, nullptr) == 1;
    }
};

// Collects the messages as text instead of showing them, so the test can check both their number
// and their wording.
struct Outcome : PublishOutcome {
    QStringList seen;
    void success(const QString& text, const QString& link, const QString&) override {
        seen << text.arg(link);
    }
    void failure(const QString& heading, const QString& reason, const QString&) override {
        seen << heading + ": " + reason;
    }
    void noReply(const QString& text, const QString&) override { seen << text; }
};

// Runs the whole path: the command asks for its dialog, the dialog is filled in, and the upload
// goes through four requests to a local service that plays the remote one.
TEST(PublishRasterDialog, UploadingADemFromTheDialogReachesTheService) {
    if (!QSslSocket::supportsSsl()) {
        GTEST_SKIP() << "Qt's TLS backend (OpenSSL 3) is needed: the DEM run checks it";
    }
    DialogSeams seams;
    auto dialogs = std::make_shared<RunDialogs>();
    installCommandDialogs(dialogs);
    auto outcome = std::make_shared<Outcome>();
    installPublishOutcome(outcome);
    QNetworkAccessManager manager;
    // Built with an empty reply first, because the real handler needs service.base(), which exists
    // once the service does.
    FakeService service([](const FakeRequest&) { return FakeResponse{}; });
    service.handler = [&](const FakeRequest& r) {
        if (r.path() == "/v1/auth") {
            return FakeResponse{200, R"({"authToken": "T", "userId": "U"})"};
        }
        if (r.path() == "/v1/createUpload") {
            // The upload address points back to the fake service, so the file itself also arrives
            // here and is counted among the requests.
            return FakeResponse{200, "{\"uploadId\": \"I\", \"uploadUrl\": \"" +
                                         service.base().toUtf8() + "/put\"}"};
        }
        return FakeResponse{200, R"({"done": true})"};
    };
    PublishSites sites = testing::fakeSites(service.base());
    sites.fourDMapperApp = "https://app.4dmapper.example";
    installPublishNetwork(&manager, sites);
    DemChunk scene;
    // Queued before the command runs, since executeChunk() does not return while the modal dialog
    // is open.
    testing::onNextModal([](QWidget& dialog) {
        testing::typeInto(dialog, "editResolution", "1");
        testing::typeInto(dialog, "editEmail", "me@example.org");
        testing::typeInto(dialog, "editPassword", "secret");
        testing::press(dialog, QDialogButtonBox::Ok);
    });
    CommandPublishDem command;
    EXPECT_TRUE(command.executeChunk(scene.chunk));
    // ASSERT guards the indexing below: the first request carries the password and the third the
    // raster file.
    ASSERT_EQ(service.requests.size(), 4);
    EXPECT_TRUE(service.requests[0].body.contains("\"password\": \"secret\""));
    // A TIFF starts with its byte order, "II" for little-endian or "MM" for big-endian; the star
    // is the number 42 that follows in a little-endian file.
    EXPECT_TRUE(service.requests[2].body.startsWith("II*") ||
                service.requests[2].body.startsWith("MM"));
    ASSERT_EQ(outcome->seen.size(), 1);
    EXPECT_EQ(outcome->seen[0], "DEM is uploaded to https://app.4dmapper.example.");
    // The network seam holds the address of a local manager, so it has to be cleared before this
    // function ends.
    installPublishOutcome(nullptr);
    installPublishNetwork(nullptr, PublishSites());
}

}  // namespace publish_dialogs_test
}  // namespace orb
