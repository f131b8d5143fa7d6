/*
 * Runs the uploader against a fake service inside the test process and checks which requests
 * arrive, in what order, and which reply is reported. Each test gives the service a handler that
 * picks the answers, points a SketchfabRun at its address and calls go(), which uploads and waits
 * for the finished signal; then it reads the recorded requests and the signal spies. A test that
 * replaces the pause or the data has to do so before go().
 */
#include "commands/publish/uploader_sketchfab.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTimer>

#include "commands/publish/testing/fake_service.h"

namespace orb {
namespace uploader_sketchfab_test {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeService;

const QByteArray kModelAnswer = R"({"result": {"id": "m1"}})";

// Members are destroyed in reverse order, so the spies go before the uploader they watch, the
// uploader before the manager it points to, and the application last.
struct SketchfabRun {
    testing::ApplicationFirst app;
    QNetworkAccessManager manager;
    std::unique_ptr<UploaderSketchfab> uploader;
    std::unique_ptr<QSignalSpy> finished, status;
    explicit SketchfabRun(const PublishSites& sites, bool shadeless) {
        uploader = std::make_unique<UploaderSketchfab>(&manager, sites, nullptr);
        uploader->token = "tok";
        // The two escaped bytes are one accented letter in UTF-8; the parts test expects them back
        // unchanged.
        uploader->title = "T\xc3\xa9";
        uploader->description = "D";
        uploader->shadeless = shadeless;
        // The length counts 2 letters, 2 control bytes and 3 letters, 7 in all.
        uploader->data = QByteArray("PK\3\4zip", 7);
        finished = std::make_unique<QSignalSpy>(uploader.get(), &UploaderBase::finished);
        status = std::make_unique<QSignalSpy>(uploader.get(), &UploaderBase::statusChanged);
    }
    void go(int timeoutMs = 60000) {  // only ends a wait for what never comes
        uploader->upload();
        ASSERT_TRUE(testing::waitForSignals(*finished, 1, timeoutMs));
    }
};

TEST(UploaderSketchfab, SendsTheModelPartsInOrder) {
    FakeService service([](const FakeRequest&) { return FakeResponse{201, kModelAnswer}; });
    SketchfabRun run(testing::fakeSites(service.base()), false);
    run.go();
    ASSERT_EQ(service.requests.size(), 1);
    EXPECT_EQ(service.requests[0].path(), "/v1/models");
    const QList<testing::FakePart> parts = testing::multipartParts(service.requests[0]);
    ASSERT_EQ(parts.size(), 6);
    const QByteArray names[] = {"description", "source", "tags", "title", "token", "fileModel"};
    // The tags text is written out instead of taken from kProductTitle, so a change of that
    // constant fails here. The file part has no entry, hence the i < 5 below.
    const QByteArray bodies[] = {"D", "kestrin-orbisculp", "Kestrin Orbisculp", "T\xc3\xa9", "tok"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(testing::partName(parts[i]), names[i]);
        if (i < 5) {
            EXPECT_EQ(parts[i].body, bodies[i]);
        }
    }
    EXPECT_EQ(parts[5].headers.value("content-type"), "application/zip");
    EXPECT_TRUE(parts[5].headers.value("content-disposition").contains("filename=\"model.zip\""));
    EXPECT_EQ(parts[5].body, run.uploader->data);
    EXPECT_EQ(run.finished->at(0).at(0).toInt(), 201);
    EXPECT_EQ(run.finished->at(0).at(1).toByteArray(), kModelAnswer);
}

TEST(UploaderSketchfab, ShadingIsRetriedUntilAcceptedAndTheModelAnswerIsTheResult) {
    int shadingAnswers = 0;
    FakeService service([&](const FakeRequest& r) {
        if (r.path() == "/v1/models") {
            return FakeResponse{201, kModelAnswer};
        }
        // Refuses the first two shading requests and accepts the third, which with the model
        // request makes the 4 requests expected below.
        return ++shadingAnswers < 3 ? FakeResponse{500, "busy"} : FakeResponse{200, "shaded"};
    });
    SketchfabRun run(testing::fakeSites(service.base()), true);
    std::vector<int> pauses;  // each ends at once, from the event loop
    run.uploader->pause = [&](int ms, std::function<void()> then) {
        pauses.push_back(ms);
        // With the uploader as context object, the callback is dropped if the uploader is
        // destroyed first.
        QTimer::singleShot(0, run.uploader.get(), std::move(then));
    };
    run.go();
    EXPECT_EQ(pauses, (std::vector<int>{1000, 500, 500}));  // a second, then half of one
    ASSERT_EQ(service.requests.size(), 4);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(service.requests[i].path(), "/v1/models/m1/options/shading");
        const QList<testing::FakePart> parts = testing::multipartParts(service.requests[i]);
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(parts[1].body, R"({"type":"shadeless"})");
    }
    // One status comes from upload() and one from entering the shading stage; the repeats add
    // none.
    ASSERT_EQ(run.status->size(), 2);
    EXPECT_STREQ(run.status->at(1).at(0).value<const char*>(), "Processing model...");
    EXPECT_EQ(run.finished->size(), 1);
    // The last answer on the wire was 200 "shaded", so 201 with the model body shows that the
    // stored reply is the one reported.
    EXPECT_EQ(run.finished->at(0).at(0).toInt(), 201);
    EXPECT_EQ(run.finished->at(0).at(1).toByteArray(), kModelAnswer);
}

TEST(UploaderSketchfab, RetriesAreBoundedAndAbortEndsThem) {
    FakeService service([&](const FakeRequest& r) {
        return r.path() == "/v1/models" ? FakeResponse{201, kModelAnswer}
                                        : FakeResponse{500, "busy"};
    });
    PublishSites sites = testing::fakeSites(service.base());
    sites.maxShadingTries = 2;
    {
        // No pause is installed here, so the real timer runs and the block waits about 1000 + 500
        // ms. One model request and two refused shading requests make 3.
        SketchfabRun run(sites, true);
        run.go();
        EXPECT_EQ(service.requests.size(), 3);
        EXPECT_EQ(run.finished->at(0).at(0).toInt(), 201);
    }
    service.requests.clear();
    // Far more tries than this run makes, so that the abort alone can end it.
    sites.maxShadingTries = 100;
    SketchfabRun run(sites, true);
    // The abort comes in the pause after the first refusal: no request follows it, and the
    // pause's end, when it comes after all, sends none either.
    std::function<void()> pending;
    run.uploader->pause = [&](int ms, std::function<void()> then) {
        // The first pause is let through, so one shading request is sent and refused. The next
        // pause, of 500 ms, keeps its callback in `pending` and posts the abort instead.
        if (ms == 1000) {
            QTimer::singleShot(0, run.uploader.get(), std::move(then));
            return;
        }
        pending = std::move(then);
        QTimer::singleShot(0, run.uploader.get(), &UploaderBase::abort);
    };
    run.go();
    EXPECT_EQ(run.finished->at(0).at(0).toInt(), 201);
    EXPECT_EQ(service.requests.size(), 2);
    EXPECT_EQ(run.uploader->shadingTries, 1);
    ASSERT_TRUE(pending);
    // The uploader still exists, so its QPointer is not null; it is the ended_ flag that makes
    // this late call do nothing.
    pending();
    EXPECT_EQ(run.uploader->shadingTries, 1) << "a request after the end";
    // Gives a wrongly repeated finished signal the chance to arrive before the count is checked.
    testing::drainEvents();
    EXPECT_EQ(run.finished->size(), 1);
}

TEST(UploaderSketchfab, NoIdOrARefusalGivesTheAnswerAtOnce) {
    struct Case {
        int status;
        QByteArray body;
    };
    // Three ways to end up without a usable id: a success that names none, a refusal whose body is
    // not JSON, and an id with characters the uploader rejects. Shadeless is on in all three, so
    // the missing id alone keeps the count at one request.
    for (const Case& c : {Case{200, R"({"result": {}})"}, Case{401, "bad token"},
                          Case{201, R"({"result": {"id": "../x"}})"}}) {
        FakeService service([&](const FakeRequest&) { return FakeResponse{c.status, c.body}; });
        SketchfabRun run(testing::fakeSites(service.base()), true);
        run.go(2000);
        EXPECT_EQ(service.requests.size(), 1) << c.body.toStdString();
        EXPECT_EQ(run.finished->at(0).at(0).toInt(), c.status);
        EXPECT_EQ(run.finished->at(0).at(1).toByteArray(), c.body);
    }
}

TEST(UploaderSketchfab, EmptyDataSendsNothing) {
    FakeService service([](const FakeRequest&) { return FakeResponse{201, kModelAnswer}; });
    SketchfabRun run(testing::fakeSites(service.base()), false);
    run.uploader->data.clear();
    run.go();
    // The service would have answered 201, so a status of 0 cannot come from it; the refusal is
    // still reported through the finished signal.
    EXPECT_EQ(run.finished->at(0).at(0).toInt(), 0);
    EXPECT_TRUE(service.requests.isEmpty());
}

}  // namespace uploader_sketchfab_test
}  // namespace orb
