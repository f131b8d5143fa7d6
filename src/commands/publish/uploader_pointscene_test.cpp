/*
 * Drives the uploader through a fake service that plays both the site and its storage servers,
 * then checks the recorded requests and the finished() signal. pointsceneService() gives the
 * answers of a good upload, and tests replace single answers to break the chain at a chosen step.
 * Its storage addresses contain the service's own base address, so the service is built with a
 * dummy handler first and gets the real one afterwards. The number of requests tells which step
 * was the last to run.
 */
#include "commands/publish/uploader_pointscene.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include "commands/publish/testing/fake_service.h"

namespace orb {
namespace uploader_pointscene_test {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeService;

// Form encoding allows "+" for a space, which QUrlQuery leaves alone, so it is replaced first. A
// real plus sign arrives as %2B and is not touched by this.
QUrlQuery formOf(const FakeRequest& r) {
    return QUrlQuery(QString::fromUtf8(r.body).replace('+', ' '));
}

QString formValue(const FakeRequest& r, const char* name) {
    return formOf(r).queryItemValue(name, QUrl::FullyDecoded);
}

// Recognises the steps by path, or by the form's action where two of them share
// "/wp-admin/admin-ajax.php". The create answer has success as a JSON boolean and the process
// answer as a string, so a good run covers both spellings.
FakeResponse pointsceneService(const FakeService& service, const FakeRequest& r) {
    if (r.path() == "/wp-login.php") {
        // A redirect, which must not stop the chain, as only answers above 399 do.
        return {302, ""};
    }
    if (r.path() == "/wp-admin/admin-ajax.php" &&
        formValue(r, "action") == "pointscene_new_cloud") {
        const QByteArray base = service.base().toUtf8();
        return {200,
                "{\"success\": true, \"data\": {\"auth_key\": \"K3y\", \"cloud\": \"C9\", "
                "\"storage\": {\"west2\": \"" +
                    base + "/W/\", \"east1\": \"" + base + "/E/\"}}}"};
    }
    // Both storages accept the file, so a wrong choice shows up as a wrong path in the test and
    // not as a failed upload.
    if (r.path() == "/W/upload.php" || r.path() == "/E/upload.php") {
        return {200, "stored"};
    }
    if (formValue(r, "action") == "process_cloud") {
        return {200,
                R"({"success": "true", "data": {"redirect": "https://pointscene.example/c9"}})"};
    }
    return {404, "no"};
}

// The application comes first and the spy last, so that destruction in reverse order takes down
// the spy, the uploader and the manager while the application still exists.
struct PointsceneRun {
    testing::ApplicationFirst app;
    QNetworkAccessManager manager;
    std::unique_ptr<UploaderPointscene> uploader;
    std::unique_ptr<QSignalSpy> finished;
    explicit PointsceneRun(const PublishSites& sites) {
        uploader = std::make_unique<UploaderPointscene>(&manager, sites, nullptr);
        uploader->username = "ann";
        // The umlaut tests UTF-8, and "&" and "=" would break the form if they were not encoded.
        uploader->password = QString::fromUtf8("p\xc3\xa4ss&=");
        // The quotes would end the file name early in the multipart header, so they exercise its
        // cleaning.
        uploader->title = QString::fromUtf8("Caf\xc3\xa9 \"1\"");
        uploader->data = QByteArray("LASF laz bytes", 14);
        finished = std::make_unique<QSignalSpy>(uploader.get(), &UploaderBase::finished);
    }
    void go() {
        uploader->upload();
        ASSERT_TRUE(testing::waitForSignals(*finished));
    }
    int resultStatus() const { return finished->at(0).at(0).toInt(); }
};

TEST(UploaderPointscene, LogsInCreatesSendsToTheFirstStorageAndProcesses) {
    // The handler set here is never meant to answer. It is replaced before the run, once the
    // service exists and can be captured.
    FakeService service([](const FakeRequest&) { return FakeResponse{}; });
    service.handler = [&](const FakeRequest& r) { return pointsceneService(service, r); };
    PointsceneRun run(testing::fakeSites(service.base()));
    run.go();
    ASSERT_EQ(service.requests.size(), 4);
    const FakeRequest& login = service.requests[0];
    EXPECT_EQ(login.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(formValue(login, "log"), "ann");
    EXPECT_EQ(formValue(login, "pwd"), QString::fromUtf8("p\xc3\xa4ss&="));
    EXPECT_EQ(formValue(service.requests[1], "title"), QString::fromUtf8("Caf\xc3\xa9 \"1\""));
    // west2 comes first in the answer's text although east1 sorts first.
    const FakeRequest& transfer = service.requests[2];
    EXPECT_EQ(transfer.path(), "/W/upload.php");
    const QList<testing::FakePart> parts = testing::multipartParts(transfer);
    // The four text fields come first and the file last, in the order checked below.
    ASSERT_EQ(parts.size(), 5);
    const QByteArray names[] = {"name", "account", "pointcloud", "key", "file"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(testing::partName(parts[i]), names[i]);
    }
    // The "name" part keeps the quotes, while the file part's header further down has "_" in their
    // place.
    EXPECT_EQ(parts[0].body, "Caf\xc3\xa9 \"1\".laz");
    EXPECT_EQ(parts[1].body, "ann");
    EXPECT_EQ(parts[2].body, "C9");
    EXPECT_EQ(parts[3].body, "K3y");
    EXPECT_EQ(parts[4].headers.value("content-type"), "text/plain");
    EXPECT_TRUE(
        parts[4].headers.value("content-disposition").endsWith("filename=\"Caf\xc3\xa9 _1_.laz\""));
    EXPECT_EQ(parts[4].body, run.uploader->data);
    const FakeRequest& process = service.requests[3];
    EXPECT_EQ(formValue(process, "action"), "process_cloud");
    EXPECT_EQ(formValue(process, "_cloud_id"), "C9");
    // The entry as the create answer gave it, without the "upload.php" added for the transfer.
    EXPECT_EQ(formValue(process, "_storage_backend"), service.base() + "/W/");
    EXPECT_EQ(run.resultStatus(), 200);
    EXPECT_TRUE(run.finished->at(0).at(1).toByteArray().contains("redirect"));
}

// The count includes the refused request: 403 at login leaves one, and 413 at the transfer leaves
// three, with no process request.
TEST(UploaderPointscene, AnswersAbove399EndTheChain) {
    struct Case {
        const char* path;
        int status;
        int requests;
    };
    for (const Case& c : {Case{"/wp-login.php", 403, 1}, Case{"/W/upload.php", 413, 3}}) {
        SCOPED_TRACE(c.path);
        FakeService service([](const FakeRequest&) { return FakeResponse{}; });
        service.handler = [&](const FakeRequest& r) {
            return r.path() == c.path ? FakeResponse{c.status, "body"}
                                      : pointsceneService(service, r);
        };
        PointsceneRun run(testing::fakeSites(service.base()));
        run.go();
        EXPECT_EQ(run.resultStatus(), c.status);
        EXPECT_EQ(run.finished->at(0).at(1).toByteArray(), "body");
        EXPECT_EQ(service.requests.size(), c.requests);
    }
}

// In order: success is false, the key is missing, there is no storage, the storage is on a foreign
// host, and the storage isn't https.
TEST(UploaderPointscene, UnsuccessfulOrForeignCreateAnswersSendNoFile) {
    const QByteArray kAnswers[] = {
        R"({"success": false, "data": {"auth_key": "K", "cloud": "C", "storage": {"a": "x"}}})",
        R"({"success": true, "data": {"cloud": "C", "storage": {"a": "https://127.0.0.1/"}}})",
        R"({"success": true, "data": {"auth_key": "K", "cloud": "C"}})",
        R"({"success": true, "data": {"auth_key": "K", "cloud": "C", "storage": {"a": "https://evil.example/"}}})",
        R"({"success": true, "data": {"auth_key": "K", "cloud": "C", "storage": {"a": "file:///tmp/"}}})",
    };
    for (const QByteArray& answer : kAnswers) {
        SCOPED_TRACE(answer.toStdString());
        FakeService service([](const FakeRequest&) { return FakeResponse{}; });
        service.handler = [&](const FakeRequest& r) {
            // Only the create request gets the bad answer. The login has no action field and falls
            // through to the normal service.
            return formValue(r, "action") == "pointscene_new_cloud" ? FakeResponse{200, answer}
                                                                    : pointsceneService(service, r);
        };
        PointsceneRun run(testing::fakeSites(service.base()));
        run.go();
        EXPECT_EQ(run.resultStatus(), 0);
        // Login and create, then nothing: neither the file nor the account name has gone to a
        // storage server.
        EXPECT_EQ(service.requests.size(), 2);
        EXPECT_EQ(run.finished->size(), 1);
    }
}

// The handler captures both the service and the run, so it is set only after both exist.
TEST(UploaderPointscene, AbortDuringTheTransferEndsOnceWithoutProcessing) {
    FakeService service([](const FakeRequest&) { return FakeResponse{}; });
    PointsceneRun run(testing::fakeSites(service.base()));
    service.handler = [&](const FakeRequest& r) {
        if (r.path() == "/W/upload.php") {
            // The zero timer lets the handler return before abort() runs from the event loop. With
            // the uploader as context, the call is dropped if the uploader is gone by then.
            QTimer::singleShot(0, run.uploader.get(), &UploaderBase::abort);
            return FakeResponse::stalled();
        }
        return pointsceneService(service, r);
    };
    run.go();
    // Leaves time for a second finished() or a late process request to appear, which the counts
    // below would then catch.
    QTest::qWait(50);
    EXPECT_EQ(run.resultStatus(), 0);
    EXPECT_EQ(run.finished->size(), 1);
    EXPECT_EQ(service.requests.size(), 3);
}

TEST(UploaderPointscene, MissingInputSendsNothing) {
    FakeService service([](const FakeRequest&) { return FakeResponse{}; });
    PointsceneRun run(testing::fakeSites(service.base()));
    // One empty field is enough to refuse the upload before the login is sent.
    run.uploader->title.clear();
    run.go();
    EXPECT_EQ(run.resultStatus(), 0);
    EXPECT_TRUE(service.requests.isEmpty());
}

// Calls selectStorage() directly, with no network. In the first text "west2" is at position 23 and
// "east1" at 38, so "W/" wins. In the second the note puts "east1" at position 10, ahead of
// "west2", so "E/" wins. An empty storage object gives an empty string.
TEST(UploaderPointscene, StorageOrderComesFromTheAnswerText) {
    struct Case {
        QByteArray text;
        QString chosen;
    };
    const Case kCases[] = {
        {R"({"data": {"storage": {"west2": "W/", "east1": "E/"}}})", "W/"},
        // east1 also occurs earlier, inside another value.
        {R"({"note": "east1 first", "data": {"storage": {"west2": "W/", "east1": "E/"}}})", "E/"},
        {R"({"data": {"storage": {}}})", ""},
    };
    for (const Case& c : kCases) {
        JSON json;
        // The text is parsed and also passed on as it is, because the parsed paths no longer tell
        // the order.
        ASSERT_TRUE(json.parse(c.text));
        EXPECT_EQ(UploaderPointscene::selectStorage(json, c.text), c.chosen)
            << c.text.toStdString();
    }
}

}  // namespace uploader_pointscene_test
}  // namespace orb
