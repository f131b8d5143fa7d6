// Web publishing through the main window as a person takes it: File > Upload Model..., its
// dialog filled in, the packaging behind the progress dialog, the upload behind its own dialog
// to a service of the test's own on 127.0.0.1 (the only seam replaced: the services' addresses),
// and the outcome box. The packaging is one job of the program's runner, and a job ends with
// one end line on the log, whose exit code says whether something was packaged.

#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QNetworkAccessManager>

#include <regex>
#include <string>
#include <vector>

#include "app/testing/window_fixture.h"
#include "commands/publish/credential_store.h"
#include "commands/publish/testing/fake_service.h"
#include "commands/publish/uploader.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/output_faults.h"
#include "project/loading/workspace.h"

namespace orb {
namespace publish_roads_test {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeService;
using testing::WhenShown;

// The exit codes of the end lines "Finished processing in <s> sec (exit code <c>)" of `out`.
std::vector<std::string> endLineCodes(const std::string& out) {
    static const std::regex line("Finished processing in [0-9.e+-]+ sec \\(exit code ([0-9]+)\\)");
    std::vector<std::string> codes;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it) {
        codes.push_back((*it)[1].str());
    }
    return codes;
}

class PublishRoads : public testing::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The window's services' addresses, replaced by the test's service; the account data in
        // memory, not the desktop's secret store.
        installPublishNetwork(&manager, testing::fakeSites(service.base()));
        installCredentialStore(nullptr);
    }

    QNetworkAccessManager manager;
    FakeService service{[](const FakeRequest&) {
        return FakeResponse{201, R"({"result": {"id": "m1"}})"};
    }};
};

// A model published, and one whose packaging fails (the disk reports an error on the model file):
// each run prints exactly one end line, with the exit code of what happened, and the user sees
// the outcome box or the error.
TEST_F(PublishRoads, OneUploadEndsWithOneEndLineAndItsExitCode) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    testing::fillAlignedChunk(chunk, false, true);  // a one-triangle model
    settled();
    struct Case {
        const char* named;
        bool diskFails;  // the package's first file written meets a disk error
        const char* code;
        int requests;       // what reached the service
        const char* shown;  // the outcome box's text, or the window's warning
    };
    const Case cases[] = {
        {"the model uploaded", false, "0", 1, "The model is uploaded to"},
        {"the package could not be written", true, "1", 0, "model.obj"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        service.requests.clear();
        testing::failOutputSync(c.diskFails ? 1 : 0);
        WhenShown dialog("PublishModelDialog", [](QDialog& d) {
            testing::typeInto(d, "editToken", QStringLiteral("token of the test"));
            testing::press(d, QDialogButtonBox::Ok);
        });
        QString outcome;
        WhenShown<QMessageBox> box("publishOutcomeBox", [&](QMessageBox& b) {
            outcome = b.text();
            b.accept();
        });
        const testing::LogCapture log;
        clickMenu("menuFile", QStringLiteral("Upload Model..."));
        testing::failOutputSync(0);
        EXPECT_EQ(dialog.seen, 1);
        EXPECT_EQ(endLineCodes(log.out()), std::vector<std::string>{c.code}) << log.out();
        EXPECT_EQ(service.requests.size(), c.requests);
        const std::vector<std::string> warnings = takeBoxes();
        const QString shown =
            c.diskFails && !warnings.empty() ? QString::fromStdString(warnings[0]) : outcome;
        EXPECT_TRUE(shown.contains(QString::fromLatin1(c.shown))) << shown.toStdString();
    }
}

}  // namespace publish_roads_test
}  // namespace orb
