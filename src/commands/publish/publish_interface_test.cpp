// The publish seams as the interface installs them: the publish commands' dialogs in front of
// the ones before, the outcome boxes (links escaped, clickable only when https), the secret store,
// the network and the upload dialog, all put back when the installation ends.

#include "commands/publish/publish_interface.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "commands/framework/testing/command_doubles.h"
#include "commands/publish/credential_store.h"
#include "commands/publish/keychain_credential_store.h"
#include "commands/publish/publish_commands.h"
#include "commands/publish/publish_run.h"
#include "commands/publish/testing/fake_service.h"
#include "commands/publish/uploader.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "foundation/testing/log_capture.h"
#include "settings/testing/scratch_settings.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace publish_interface_test {

// Settings in the process's scratch folder, cleared; the command doubles behind the installation.
struct InterfaceSeams {
    // Members are destroyed in reverse order, so the doubles go first and the application last.
    testing::ApplicationFirst app;
    testing::LogCapture log;  // the secret store's note, when there is none here
    // Installed before a test creates its PublishInterface, so the doubles are what the new layer
    // sits on and what must return afterwards.
    testing::InstalledDoubles doubles;
    InterfaceSeams() {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        testing::useScratchSettings();
    }
};

// A command that is not a publish command.
struct OtherCommand : AbstractCommand {
    // The number has no influence on the choice of dialog: the predicates go by class, not by
    // type().
    int type() const override { return 9; }
};

// Checks the routing both ways: a publish command opens its own dialog, while another command and
// an error message reach the double underneath.
TEST(PublishInterface, ThePublishDialogsComeFirstAndTheRestGoesOn) {
    InterfaceSeams seams;
    const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
    {
        PublishInterface publishing(nullptr);
        bool seen = false;
        // The flag proves that the dialog really opened. Without it, the false below could just as
        // well have come from the double.
        testing::onNextModal("PublishModelDialog", [&](QDialog& dialog) {
            seen = true;
            testing::press(dialog, QDialogButtonBox::Cancel);
        });
        CommandPublishModel model;
        EXPECT_FALSE(commandDialogs().configureChunk(model, chunk));
        EXPECT_TRUE(seen);
        // Set after the publish command was handled, so the true below can be told apart from the
        // false given by the cancelled dialog.
        seams.doubles.dialogs->acceptConfiguration = true;
        OtherCommand other;
        EXPECT_TRUE(commandDialogs().configureChunk(other, chunk));  // the double's answer
        commandDialogs().showError("boom");
        EXPECT_EQ(seams.doubles.dialogs->errors, std::vector<std::string>{"boom"});
    }
    // Compares addresses: after the inner block the very same object must be installed again, not
    // a copy or another layer.
    EXPECT_EQ(&commandDialogs(), seams.doubles.dialogs.get());
}

// Three messages cover the three forms: rich text with an anchor, an address without one, and a
// failure in plain text. The inputs contain quotes and angle brackets to show where escaping
// happens.
TEST(PublishInterface, OutcomeBoxesEscapeAndLinkOnlyHttps) {
    InterfaceSeams seams;
    PublishInterface publishing(nullptr);
    struct Seen {
        QString text, detail;
        Qt::TextFormat format = Qt::AutoText;
    };
    // Queues a handler for the next box, which copies its contents before clicking OK, since the
    // box is gone once the call that showed it returns. It must be called before each message, or
    // exec() would wait for a user.
    auto answer = [](Seen& seen) {
        testing::onNextModal("publishOutcomeBox", [&seen](QDialog& w) {
            auto* box = qobject_cast<QMessageBox*>(&w);
            ASSERT_NE(box, nullptr);
            seen = {box->text(), box->detailedText(), box->textFormat()};
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
    };
    Seen https, plain, failed;
    answer(https);
    publishOutcome().success("The <model> is uploaded to %1.", "https://s.example/show/a\"b<i>",
                             "https://s.example/show/a\"b<i>");
    EXPECT_EQ(https.format, Qt::RichText);
    // The quote in the link becomes &quot;, so it can't end the href attribute early, and the tag
    // in it stays visible text.
    EXPECT_EQ(
        https.text,
        "The &lt;model&gt; is uploaded to <a href=\"https://s.example/show/a&quot;b&lt;i&gt;\">"
        "https://s.example/show/a&quot;b&lt;i&gt;</a>.");
    answer(plain);
    // An empty link with a filled plainLink is how the caller says that the address is not to be
    // clickable.
    publishOutcome().success("Point cloud is uploaded to %1.", QString(), "file:///etc/passwd");
    EXPECT_EQ(plain.text, "Point cloud is uploaded to file:///etc/passwd.");  // no anchor
    answer(failed);
    publishOutcome().failure("Can't upload model", "Invalid API key.", "<html>denied</html>");
    EXPECT_EQ(failed.format, Qt::PlainText);
    EXPECT_EQ(failed.text, "Can't upload model: Invalid API key.");
    // Detail and format together show that the service's markup reaches the user unrendered and
    // unaltered.
    EXPECT_EQ(failed.detail, "<html>denied</html>");
}

// Looks at the seams inside the block and again after it, with an outcome object of its own to
// recognize on return.
TEST(PublishInterface, InstallsTheSecretStoreNetworkAndUploadDialogAndPutsThemBack) {
    InterfaceSeams seams;
    const auto before = std::make_shared<PublishOutcome>();
    (void)installPublishOutcome(before);
    {
        PublishInterface publishing(nullptr);
        EXPECT_NE(dynamic_cast<KeychainCredentialStore*>(&credentialStore()), nullptr);
        EXPECT_NE(publishNetworkManager(), nullptr);
        EXPECT_NE(&publishOutcome(), before.get());
        // Installing returns the waiter that was there, so passing null is the way to read it; it
        // has to be put back at once, or the destructor would be tested on an empty seam.
        const UploadWaiter installed = installUploadWaiter(nullptr);
        EXPECT_TRUE(static_cast<bool>(installed));
        (void)installUploadWaiter(installed);
    }
    EXPECT_EQ(dynamic_cast<KeychainCredentialStore*>(&credentialStore()), nullptr);
    EXPECT_EQ(publishNetworkManager(), nullptr);
    EXPECT_EQ(&publishOutcome(), before.get());
    // No waiter was installed before the block, so an empty one must be what comes back.
    EXPECT_FALSE(static_cast<bool>(installUploadWaiter(nullptr)));
    (void)installPublishOutcome(nullptr);
}

}  // namespace publish_interface_test
}  // namespace orb
