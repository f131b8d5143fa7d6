// The upload dialog as a person meets it: the bytes sent while the package goes out, Cancel that
// stops a slow upload with nothing received whole by the service and the outcome saying so, a
// finished upload closing the dialog by itself, and a cancel that comes before the uploader.

#include "commands/publish/upload_progress_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>

#include "commands/publish/testing/fake_service.h"
#include "commands/publish/upload_drivers.h"
#include "commands/publish/uploader.h"
#include "dialogs/progress/testing/default_locale.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"

namespace orb {
namespace upload_progress_dialog_test {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeService;

// What the user is told at the end.
struct SeenOutcome : PublishOutcome {
    QStringList events;
    void success(const QString& text, const QString&, const QString&) override {
        events << "success: " + text;
    }
    void failure(const QString& heading, const QString& reason, const QString&) override {
        events << heading + ": " + reason;
    }
    void noReply(const QString& text, const QString&) override { events << "no reply: " + text; }
};

// A model driver whose package is `size` bytes made in the test.
class SizedModelDriver : public ModelUploader {
  public:
    SizedModelDriver(const std::shared_ptr<Chunk>& chunk, qsizetype size)
        : ModelUploader(chunk), size_(size) {
        service = kServiceSketchfab;
        token = "tok";
        title = "Quarry";
    }

  protected:
    QByteArray writePackage(const ProgressCallback&) override { return QByteArray(size_, 'z'); }

  private:
    qsizetype size_;
};

const PublishTexts kTexts = {"PublishModelDialog",
                             "Can't upload model. Please check your internet connection.",
                             "The model is uploaded to %1.",
                             "Can't upload model",
                             "Invalid API key.",
                             false};

// The seams of one test: the upload dialog, the outcome and the network to the fake service.
struct UploadSeams {
    testing::ApplicationFirst app;
    std::shared_ptr<SeenOutcome> outcome = std::make_shared<SeenOutcome>();
    QNetworkAccessManager manager;
    FakeService service{[](const FakeRequest&) { return FakeResponse{201, "{}"}; }};
    std::shared_ptr<Chunk> chunk;
    UploadWaiter previous = installUploadDialog(nullptr);
    UploadSeams() {
        installPublishOutcome(outcome);
        installPublishNetwork(&manager, testing::fakeSites(service.base()));
    }
    ~UploadSeams() {
        (void)installUploadWaiter(previous);
        installPublishOutcome(nullptr);
        installPublishNetwork(nullptr, PublishSites());
    }
};

// Calls `act` once with the upload dialog when `ready` holds for it; gives up after a minute.
void whenUploadDialog(std::function<bool(const QDialog&)> ready,
                      std::function<void(QDialog&)> act) {
    testing::onNextModal(
        [ready = std::move(ready)](const QDialog& d) {
            return d.objectName() == "UploadProgressDialog" && ready(d);
        },
        std::move(act));
}

QPushButton* cancelButton(QDialog* dialog) {
    return dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel);
}

TEST(UploadProgressDialog, CancelStopsASlowUploadWithNothingUploaded) {
    UploadSeams seams;
    // The service reads a megabyte a second, so that the bar moves, and stalls after 16 of the
    // 32: only the cancel ends the upload, however slowly a busy machine runs it. Only after a
    // minute without it does the service read on.
    seams.service.readRate = 1024 * 1024;
    seams.service.readLimit = 16 * 1024 * 1024;
    QTimer::singleShot(60000, &seams.service, [&] { seams.service.readLimit = -1; });
    const qsizetype size = 32 * 1024 * 1024;
    SizedModelDriver driver(seams.chunk, size);
    QString shownBytes;
    int shownBar = -1;
    bool cancelledWhileSending = false;
    whenUploadDialog(
        [](const QDialog& d) { return d.findChild<QProgressBar*>("progressUpload")->value() > 0; },
        [&](QDialog& d) {
            shownBytes = d.findChild<QLabel*>("labelBytes")->text();
            shownBar = d.findChild<QProgressBar*>("progressUpload")->value();
            cancelledWhileSending = seams.service.requests.isEmpty();
            testing::press(d, QDialogButtonBox::Cancel);
            EXPECT_FALSE(cancelButton(&d)->isEnabled());
        });
    EXPECT_FALSE(publishRun(driver, 56, kTexts));
    EXPECT_EQ(seams.service.readLimit, 16 * 1024 * 1024) << "the cancel did not end the upload";
    EXPECT_TRUE(cancelledWhileSending);
    EXPECT_TRUE(driver.cancelled);
    // Some bytes went, not all: the label says how many of the whole request.
    EXPECT_TRUE(shownBytes.endsWith(" sent")) << shownBytes.toStdString();
    EXPECT_GT(shownBar, 0) << shownBytes.toStdString();
    EXPECT_LT(shownBar, 1000);
    EXPECT_TRUE(seams.service.requests.isEmpty());  // nothing arrived whole
    EXPECT_LT(seams.service.bytesRead, size);
    ASSERT_EQ(seams.outcome->events.size(), 1);
    EXPECT_EQ(seams.outcome->events[0], "Can't upload model: Upload cancelled.");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(UploadProgressDialog, AFinishedUploadClosesTheDialogByItself) {
    UploadSeams seams;
    seams.service.handler = [](const FakeRequest&) {
        return FakeResponse{201, R"({"result": {"id": "m1"}})"};
    };
    // The service stalls halfway until the dialog was seen, so that it is seen while it sends.
    seams.service.readRate = 2 * 1024 * 1024;
    seams.service.readLimit = 100 * 1024;
    QTimer::singleShot(60000, &seams.service, [&] { seams.service.readLimit = -1; });  // cutoff
    SizedModelDriver driver(seams.chunk, 200 * 1024);
    bool shown = false;
    whenUploadDialog([](const QDialog&) { return true; },
                     [&](QDialog&) {
                         shown = true;
                         seams.service.readLimit = -1;
                     });  // no click
    EXPECT_TRUE(publishRun(driver, 56, kTexts));
    EXPECT_TRUE(shown);
    ASSERT_EQ(seams.outcome->events.size(), 1);
    EXPECT_EQ(seams.outcome->events[0], "success: The model is uploaded to %1.");
    ASSERT_EQ(seams.service.requests.size(), 1);
}

TEST(UploadProgressDialog, ACancelBeforeTheUploaderSendsNothing) {
    UploadSeams seams;
    SizedModelDriver driver(seams.chunk, 1024);
    driver.data = QByteArray(1024, 'z');
    QSignalSpy finished(&driver, &UploadDriver::finished);
    Q_EMIT driver.aborted();
    driver.upload();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(driver.cancelled);
    EXPECT_EQ(driver.status, 0);
    QTest::qWait(50);
    EXPECT_TRUE(seams.service.requests.isEmpty());
    EXPECT_EQ(seams.service.bytesRead, 0);
}

TEST(UploadProgressDialog, WritesTheBytesSentOfTheWhole) {
    testing::ApplicationFirst app;
    const testing::DefaultLocale locale(QLocale::c());
    struct Case {
        qint64 sent, total;
        const char* text;
    };
    for (const Case& c : {Case{0, 512, "0 bytes of 512 bytes sent"},
                          Case{1536, 10 * 1024 * 1024, "1.5 kB of 10.0 MB sent"},
                          Case{3LL << 30, 3LL << 30, "3.0 GB of 3.0 GB sent"}}) {
        EXPECT_EQ(UploadProgressDialog::bytesText(c.sent, c.total).toStdString(), c.text);
    }
    UploadProgressDialog dialog(nullptr);
    dialog.setBytes(900, 600);  // more than the whole is shown as the whole
    EXPECT_EQ(dialog.findChild<QLabel*>("labelBytes")->text(), "600 bytes of 600 bytes sent");
    EXPECT_EQ(dialog.findChild<QProgressBar*>("progressUpload")->value(), 1000);
}

}  // namespace upload_progress_dialog_test
}  // namespace orb
