/*
 * Runs the publish commands against a local fake service, with doubles for the dialogs and the
 * outcome display. PublishSeams installs these and takes them out again, so a test sets a fill
 * function for the user's choices and a handler for the service's replies, then calls
 * executeChunk. The results are read from three places: errors in the dialog double for refusals
 * before the upload, events in the recorded outcome for how the run ended, and the service's list
 * of requests. Tests that reach a TLS check are skipped where Qt has no TLS support.
 */
#include "commands/publish/publish_commands.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSslSocket>
#include <QTemporaryDir>

#include "commands/framework/command_types.h"
#include "commands/framework/testing/command_doubles.h"
#include "commands/publish/publish_run.h"
#include "commands/publish/testing/fake_service.h"
#include "commands/publish/uploader.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"
#include "settings/testing/scratch_settings.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace publish_commands_test {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeService;

// Records the outcome the user would see.
struct RecordedOutcome : PublishOutcome {
    // One entry is added per reported outcome, so a size of 1 also shows that a run did not report
    // twice.
    QStringList events;
    QString link, plainLink, detail;
    // The two links are kept apart: a test can tell an address offered as a link from one given as
    // plain text.
    void success(const QString& text, const QString& l, const QString& plain) override {
        events << "success: " + text;
        link = l;
        plainLink = plain;
    }
    void failure(const QString& heading, const QString& reason, const QString& d) override {
        // Heading and reason are joined with a colon, which is the form the expected strings in
        // the failure test have.
        events << heading + ": " + reason;
        detail = d;
    }
    void noReply(const QString& text, const QString& reason) override {
        events << "no reply: " + text;
        detail = reason;
    }
};

// A dialog double that fills the command as the user's choices would.
struct FillingDialogs : testing::ScriptedDialogs {
    std::function<void(AbstractCommand&)> fill;
    bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>&) override {
        // The fill function runs even when the configuration is to be declined, like a user who
        // edits fields and then cancels. Without one, the command keeps its defaults.
        if (fill) {
            fill(command);
        }
        return acceptConfiguration;
    }
};

// The seams of one test: dialogs, outcome, network and a cleared scratch settings file.
struct PublishSeams {
    // Members are built in the order of declaration, so the application object exists before the
    // network manager and the fake service, which need it.
    testing::ApplicationFirst app;
    std::shared_ptr<FillingDialogs> dialogs = std::make_shared<FillingDialogs>();
    std::shared_ptr<RecordedOutcome> outcome = std::make_shared<RecordedOutcome>();
    QNetworkAccessManager manager;
    FakeService service{[](const FakeRequest&) { return FakeResponse{}; }};
    explicit PublishSeams(int timeoutMs = 60000) {  // a short one only for a stall
        // The default format affects only QSettings objects created later, so it is set before
        // anything opens the settings.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        testing::useScratchSettings();
        installCommandDialogs(dialogs);
        installPublishOutcome(outcome);
        PublishSites sites = testing::fakeSites(service.base());
        sites.transferTimeoutMs = timeoutMs;
        // This address is only used to build the link shown to the user; the upload itself still
        // goes to the fake service, as the recorded request in the model test shows.
        sites.sketchfabSite = "https://sketchfab.example";
        installPublishNetwork(&manager, sites);
    }
    // Runs before the members are destroyed, so the installed raw pointer to the manager is
    // withdrawn while the manager still exists.
    ~PublishSeams() {
        installCommandDialogs(nullptr);
        installPublishOutcome(nullptr);
        installPublishNetwork(nullptr, PublishSites());
    }
};

// The scene chunk inside a never-saved document, as the menus see it.
struct DocumentScene {
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
    explicit DocumentScene(bool georeferenced = false) {
        if (georeferenced) {
            export_test::georeference(*chunk);
        }
        EXPECT_TRUE(workspace->insertChunk(chunk));
    }
};

bool haveTls() {
    return QSslSocket::supportsSsl();
}

TEST(PublishCommands, ApplicabilityFollowsTheCurrentFramesSlots) {
    testing::ApplicationFirst app;
    const std::shared_ptr<Chunk> scene = export_test::sceneChunk();  // model and tie points
    const std::shared_ptr<Chunk> empty = Chunk::create();
    const std::shared_ptr<Chunk> bare = Chunk::create();
    bare->addFrame();
    const std::shared_ptr<Chunk> none;
    // Three ways to have nothing to publish: a null chunk, a chunk without frames, and a frame
    // with empty slots. The first two end in currentFrameNoThrow, the third in the component test.
    for (const auto& chunk : {none, empty, bare}) {
        EXPECT_FALSE(CommandPublishDem::isApplicable(chunk));
        EXPECT_FALSE(CommandPublishModel::isApplicable(chunk));
        EXPECT_FALSE(CommandPublishOrthomosaic::isApplicable(chunk));
        EXPECT_FALSE(CommandPublishPoints::isApplicable(chunk));
    }
    EXPECT_TRUE(CommandPublishModel::isApplicable(scene));
    EXPECT_TRUE(CommandPublishPoints::isApplicable(scene));
    EXPECT_FALSE(CommandPublishDem::isApplicable(scene));
    EXPECT_FALSE(CommandPublishOrthomosaic::isApplicable(scene));
    // Points need the tie points even to publish the dense cloud.
    scene->currentFrame()->removePointCloud();
    EXPECT_FALSE(CommandPublishPoints::isApplicable(scene));
    CommandPublishPoints points;
    // No dialogs are installed in this test; the command has to refuse for lack of tie points
    // before it would ask for any.
    EXPECT_FALSE(points.executeChunk(scene));
}

TEST(PublishCommands, AccountChecksComeInOrder) {
    if (!haveTls()) {
        GTEST_SKIP() << "Qt's TLS backend (OpenSSL 3) is needed: the checks start with it";
    }
    PublishSeams seams;
    DocumentScene document;
    const std::shared_ptr<Chunk> scene = document.chunk;
    struct Case {
        int service;
        QByteArray username, password;
        const char* message;
    };
    // The first case leaves both fields empty and expects the username message, which fixes the
    // order of the checks. The third shows that service 1 asks for the password without asking for
    // a username.
    for (const Case& c :
         {Case{2, "", "", "Please enter username"}, Case{2, "u", "", "Please enter password"},
          Case{1, "", "", "Please enter password"}}) {
        // The dialog double outlives the rounds, so old errors must go for the size check of 1 to
        // hold.
        seams.dialogs->errors.clear();
        CommandPublishPoints command;
        seams.dialogs->fill = [&](AbstractCommand& a) {
            auto& p = dynamic_cast<CommandPublishPoints&>(a);
            p.service = c.service;
            p.username = c.username;
            p.password = c.password;
        };
        EXPECT_FALSE(command.executeChunk(scene));
        ASSERT_EQ(seams.dialogs->errors.size(), 1u);
        EXPECT_EQ(seams.dialogs->errors[0], c.message);
    }
    seams.dialogs->errors.clear();
    // The last fill function casts to the points command and would throw std::bad_cast on a model;
    // it also refers to loop variables that are gone by now.
    seams.dialogs->fill = nullptr;
    CommandPublishModel model;
    EXPECT_FALSE(model.executeChunk(scene));
    ASSERT_EQ(seams.dialogs->errors.size(), 1u);
    EXPECT_EQ(seams.dialogs->errors[0], "Please enter API token");
    // No request at all shows that the refusals came before any network traffic.
    EXPECT_TRUE(seams.service.requests.isEmpty());
}

TEST(PublishCommands, AModelIsPublishedAndLinked) {
    PublishSeams seams;
    // The id in the reply is what the run builds the link from: "m1" ends up as /show/m1 behind
    // the configured site.
    seams.service.handler = [](const FakeRequest&) {
        return FakeResponse{201, R"({"result": {"id": "m1"}})"};
    };
    seams.dialogs->fill = [](AbstractCommand& a) {
        auto& m = dynamic_cast<CommandPublishModel&>(a);
        m.service = 1;
        m.token = "tok";
        m.title = "Quarry";
    };
    CommandPublishModel command;
    EXPECT_TRUE(command.executeChunk(DocumentScene().chunk));
    ASSERT_EQ(seams.outcome->events.size(), 1);
    // The text arrives with %1 in place; the link travels beside it as a separate argument.
    EXPECT_EQ(seams.outcome->events[0], "success: The model is uploaded to %1.");
    EXPECT_EQ(seams.outcome->link, "https://sketchfab.example/show/m1");
    ASSERT_EQ(seams.service.requests.size(), 1);
}

TEST(PublishCommands, FailuresNameTheirReason) {
    struct Case {
        int status;
        QByteArray body;
        const char* event;
    };
    // The 401 takes its reason from the command's texts. The 200 shows that a success status is
    // not enough: without an id in the result it counts as a failure, with the status in the
    // message, just like the 500.
    for (const Case& c :
         {Case{401, "bad key", "Can't upload model: Invalid API key."},
          Case{200, R"({"result": {}})", "Can't upload model: Unknown error (200)."},
          Case{500, "oops", "Can't upload model: Unknown error (500)."}}) {
        // Fresh seams per round give an empty event list and a new service; the handler may hold c
        // by reference because it is gone before the round ends.
        PublishSeams seams;
        seams.service.handler = [&](const FakeRequest&) { return FakeResponse{c.status, c.body}; };
        seams.dialogs->fill = [](AbstractCommand& a) {
            auto& m = dynamic_cast<CommandPublishModel&>(a);
            m.service = 1;
            m.token = "tok";
        };
        CommandPublishModel command;
        EXPECT_FALSE(command.executeChunk(DocumentScene().chunk));
        ASSERT_EQ(seams.outcome->events.size(), 1);
        EXPECT_EQ(seams.outcome->events[0], c.event);
        // The body is passed on unchanged as the detail, even when it is not JSON.
        EXPECT_EQ(seams.outcome->detail, QString::fromUtf8(c.body));
    }
}

TEST(PublishCommands, AStalledServiceEndsWithNoReplyAndItsReason) {
    // 300 ms replaces the 60000 ms default, so the transfer timeout ends the wait quickly. The
    // handler never answers, which must be reported through noReply and not as a failure with a
    // status.
    PublishSeams seams(300);
    seams.service.handler = [](const FakeRequest&) { return FakeResponse::stalled(); };
    seams.dialogs->fill = [](AbstractCommand& a) {
        auto& m = dynamic_cast<CommandPublishModel&>(a);
        m.service = 1;
        m.token = "tok";
    };
    CommandPublishModel command;
    EXPECT_FALSE(command.executeChunk(DocumentScene().chunk));
    ASSERT_EQ(seams.outcome->events.size(), 1);
    EXPECT_EQ(seams.outcome->events[0],
              "no reply: Can't upload model. Please check your internet connection.");
    EXPECT_TRUE(seams.outcome->detail.contains("in time"));
}

TEST(PublishCommands, APointsceneLinkThatIsNotHttpsIsNotOffered) {
    if (!haveTls()) {
        GTEST_SKIP() << "Qt's TLS backend (OpenSSL 3) is needed: the points run checks it";
    }
    PublishSeams seams;
    // Plays the exchange by looking at the request: creating the cloud returns a key and a storage
    // address that leads back to this service, so the upload stays local; processing returns the
    // redirect; other requests get an empty 200.
    seams.service.handler = [&](const FakeRequest& r) {
        if (r.path() == "/wp-admin/admin-ajax.php" && r.body.contains("pointscene_new_cloud")) {
            return FakeResponse{200,
                                "{\"success\": true, \"data\": {\"auth_key\": \"K\", "
                                "\"cloud\": \"C\", \"storage\": {\"s\": \"" +
                                    seams.service.base().toUtf8() + "/S/\"}}}"};
        }
        if (r.body.contains("process_cloud")) {
            return FakeResponse{200,
                                R"({"success": true, "data": {"redirect": "file:///etc/passwd"}})"};
        }
        return FakeResponse{200, ""};
    };
    DocumentScene document(true);
    const std::shared_ptr<Chunk> chunk = document.chunk;
    seams.dialogs->fill = [](AbstractCommand& a) {
        auto& p = dynamic_cast<CommandPublishPoints&>(a);
        p.service = 2;
        p.username = "u";
        p.password = "p";
    };
    CommandPublishPoints command;
    // The upload itself succeeded, so the command returns true; only the presentation of the
    // address changes, from link to plain text.
    EXPECT_TRUE(command.executeChunk(chunk));
    ASSERT_EQ(seams.outcome->events.size(), 1);
    EXPECT_TRUE(seams.outcome->link.isEmpty());
    EXPECT_EQ(seams.outcome->plainLink, "file:///etc/passwd");
}

TEST(PublishCommands, TheRasterDialogsTileSizeIsStoredOnlyWhenAccepted) {
    PublishSeams seams;
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    // A frame whose orthomosaic slot is filled is enough for the configuration step.
    EXPECT_FALSE(CommandPublishOrthomosaic().configureChunk(chunk));
    QSettings().setValue("main/ortho_xyz_tile_size", 512);
    seams.dialogs->fill = [](AbstractCommand& a) {
        dynamic_cast<CommandPublishRaster&>(a).tileSize = 1024;
    };
    // Replaces the component test by a constant, so the storing of the tile size can be tested
    // without building a raster.
    struct Always : CommandPublishOrthomosaic {
        bool hasComponent(const std::shared_ptr<Chunk>&) const override { return true; }
    };
    // The fill function has already put 1024 into the command when the configuration is declined,
    // so a stored 512 shows that the save depends on acceptance and not on a changed value.
    seams.dialogs->acceptConfiguration = false;
    Always cancelled;
    EXPECT_FALSE(cancelled.configureChunk(chunk));
    EXPECT_EQ(QSettings().value("main/ortho_xyz_tile_size").toInt(), 512);
    seams.dialogs->acceptConfiguration = true;
    Always accepted;
    EXPECT_TRUE(accepted.configureChunk(chunk));
    EXPECT_EQ(QSettings().value("main/ortho_xyz_tile_size").toInt(), 1024);
}

// Checks the concrete class behind each number, since the makers return base pointers. Null makers
// are registered at the end so that the real ones do not stay behind for later tests.
TEST(PublishCommands, TheFactoriesMakeTheModelAndOrthomosaicCommands) {
    registerPublishCommands();
    EXPECT_NE(dynamic_cast<CommandPublishModel*>(createCommandByType(56).get()), nullptr);
    EXPECT_NE(dynamic_cast<CommandPublishOrthomosaic*>(createCommandByType(57).get()), nullptr);
    EXPECT_EQ(createCommandByType(57)->type(), 57);
    (void)registerCommandMaker(56, nullptr);
    (void)registerCommandMaker(57, nullptr);
}

}  // namespace publish_commands_test
}  // namespace orb
