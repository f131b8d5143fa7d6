/*
 * Drives the 4DMapper uploader against a fake local service and checks both what it sends and how
 * it ends. goodService answers the whole chain, and the tests swap single answers or limits to
 * make one step fail. FourDMapperRun holds one uploader with its signal spies; go() starts it and
 * waits for finished(), after which the result can be read. The number of requests the service
 * received shows at which step the chain stopped.
 */
#include "commands/publish/uploader_4dmapper.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QSignalSpy>

#include "commands/publish/testing/fake_service.h"

namespace orb {
namespace uploader_4dmapper_test {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeService;

// The service as it answers a good account: token, slot on its own host, stored, confirmed.
FakeResponse goodService(FakeService& service, const FakeRequest& r) {
    // path() leaves out the query but keeps the percent-encoding, so the slot is matched as
    // "/slot/a%20b" although its address also carries "?sig=1".
    if (r.path() == "/v1/auth") {
        return {200, R"({"authToken": "T0k", "userId": "u7"})"};
    }
    if (r.path() == "/v1/createUpload") {
        return {200,
                "{\"uploadId\": \"up1\", \"uploadContentType\": \"image/tiff\", "
                "\"uploadUrl\": \"" +
                    service.base().toUtf8() + "/slot/a%20b?sig=1\"}"};
    }
    if (r.path() == "/slot/a%20b") {
        return {200, ""};
    }
    if (r.path() == "/v1/finishUpload") {
        return {200, R"({"status": "done"})"};
    }
    // An unexpected path gets a failing status, so a wrongly built address ends the chain and
    // shows up in the result.
    return {404, "no"};
}

// Member order matters: members are built from top to bottom and destroyed in reverse, so the
// manager outlives the uploader that borrows it, and the uploader outlives its spies.
struct FourDMapperRun {
    testing::ApplicationFirst app;
    QNetworkAccessManager manager;
    std::unique_ptr<Uploader4DMapper> uploader;
    std::unique_ptr<QSignalSpy> finished, status, progress;
    explicit FourDMapperRun(const PublishSites& sites) {
        testing::ensureApplication();
        uploader = std::make_unique<Uploader4DMapper>(&manager, sites, nullptr);
        uploader->email = "me@example.org";
        // Holds a quote and a reverse solidus so that the JSON escaping is exercised; the title
        // below does the same.
        uploader->password = "p\"w\\d";
        uploader->data = QByteArray(200000, 'G');
        uploader->dataType = Uploader4DMapper::Dem;
        uploader->epsgCode = "32633";
        // The four box values are exact in binary, so their text with 14 decimals can be compared
        // byte for byte.
        uploader->west = -10.5;
        uploader->south = 20;
        uploader->east = -10;
        uploader->north = 20.25;
        uploader->projectName = "Ti\"tle\\";
        // The spies are attached before upload() is called, so signals emitted during that call
        // are recorded too.
        finished = std::make_unique<QSignalSpy>(uploader.get(), &UploaderBase::finished);
        status = std::make_unique<QSignalSpy>(uploader.get(), &UploaderBase::statusChanged);
        progress = std::make_unique<QSignalSpy>(uploader.get(), &UploaderBase::progressChanged);
    }
    void go() {
        uploader->upload();
        ASSERT_TRUE(testing::waitForSignals(*finished));
    }
    // Reads the first finished() emission, so it is valid only after go() has seen one.
    int resultStatus() const { return finished->at(0).at(0).toInt(); }
    QByteArray resultBody() const { return finished->at(0).at(1).toByteArray(); }
};

TEST(Uploader4DMapper, RunsTheWholeChainAgainstTheService) {
    // The handler is replaced on the next line because goodService needs the service itself, whose
    // address it puts into the slot reply.
    FakeService service([&](const FakeRequest&) { return FakeResponse{}; });
    service.handler = [&](const FakeRequest& r) { return goodService(service, r); };
    FourDMapperRun run(testing::fakeSites(service.base()));
    run.go();
    ASSERT_EQ(service.requests.size(), 4);
    const FakeRequest& auth = service.requests[0];
    EXPECT_EQ(auth.method, "POST");
    EXPECT_EQ(auth.header("Content-Type"), "application/json");
    // The password p"w\d must arrive with both special characters escaped, and the members in the
    // order they were added.
    EXPECT_EQ(auth.body,
              "{\n  \"email\": \"me@example.org\",\n  \"password\": \"p\\\"w\\\\d\",\n"
              "  \"vendor\": \"KS2016\"\n}");
    const FakeRequest& create = service.requests[1];
    EXPECT_EQ(create.header("X-Authentication"), "T0k");
    // Also fixes the nested layout: the box's members are indented by four spaces, and -10 is
    // written as -10.00000000000000.
    EXPECT_EQ(create.body,
              "{\n  \"userId\": \"u7\",\n  \"name\": \"DEM.tif\",\n"
              "  \"contentType\": \"terrain-geotiff\",\n  \"epsgCode\": \"32633\",\n"
              "  \"boundingBox\": {\n    \"east\": -10.00000000000000,\n"
              "    \"north\": 20.25000000000000,\n    \"south\": 20.00000000000000,\n"
              "    \"west\": -10.50000000000000\n  },\n"
              "  \"projectName\": \"KESTRIN_Ti\\\"tle\\\\\"\n}");
    const FakeRequest& put = service.requests[2];
    EXPECT_EQ(put.method, "PUT");
    // The slot's address must be requested exactly as the reply gave it, neither decoded to a
    // space nor encoded a second time, and with its query.
    EXPECT_EQ(put.target, "/slot/a%20b?sig=1");
    EXPECT_EQ(put.header("Content-Type"), "image/tiff");
    EXPECT_EQ(put.body, QByteArray(200000, 'G'));
    const FakeRequest& confirm = service.requests[3];
    EXPECT_EQ(confirm.header("X-Authentication"), "T0k");
    EXPECT_EQ(confirm.body, "{\n  \"userId\": \"u7\",\n  \"uploadId\": \"up1\"\n}");
    EXPECT_EQ(run.resultStatus(), 200);
    EXPECT_EQ(run.resultBody(), R"({"status": "done"})");
    ASSERT_FALSE(run.progress->isEmpty());
    EXPECT_DOUBLE_EQ(run.progress->last().at(0).toDouble(), 100.0);
    // The status text is set once, at the start; the later steps do not change it.
    ASSERT_EQ(run.status->size(), 1);
}

TEST(Uploader4DMapper, EmptyTitleIsUntitledAndEmptyDataSendsNothing) {
    FakeService service([&](const FakeRequest&) { return FakeResponse{}; });
    service.handler = [&](const FakeRequest& r) { return goodService(service, r); };
    {
        // The inner block ends this run before the service's request list is cleared for the next
        // one.
        FourDMapperRun run(testing::fakeSites(service.base()));
        run.uploader->projectName.clear();
        run.go();
        ASSERT_GE(service.requests.size(), 2);
        EXPECT_TRUE(service.requests[1].body.contains("\"projectName\": \"KESTRIN_Untitled\""));
    }
    service.requests.clear();
    FourDMapperRun run(testing::fakeSites(service.base()));
    run.uploader->data.clear();
    run.go();
    EXPECT_EQ(run.resultStatus(), 0);
    EXPECT_TRUE(run.resultBody().isEmpty());
    // No status text appears, because the package is checked before upload() emits anything.
    EXPECT_TRUE(run.status->isEmpty());
    EXPECT_TRUE(service.requests.isEmpty());
}

TEST(Uploader4DMapper, RefusalsEndTheChainWithTheirAnswer) {
    struct Case {
        const char* failingPath;
        int status;
        // Counts the refused request itself: a 413 from the slot comes after log-in and slot
        // request, so 3.
        int requestsSent;
    };
    for (const Case& c : {Case{"/v1/auth", 401, 1}, Case{"/v1/createUpload", 403, 2},
                          Case{"/slot/a%20b", 413, 3}, Case{"/v1/finishUpload", 500, 4}}) {
        SCOPED_TRACE(c.failingPath);
        FakeService service([&](const FakeRequest&) { return FakeResponse{}; });
        service.handler = [&](const FakeRequest& r) {
            // Only the failing path is overridden; the steps before it need their normal answers
            // for the chain to get that far.
            return r.path() == c.failingPath ? FakeResponse{c.status, "refused"}
                                             : goodService(service, r);
        };
        FourDMapperRun run(testing::fakeSites(service.base()));
        run.go();
        EXPECT_EQ(run.resultStatus(), c.status);
        EXPECT_EQ(run.resultBody(), "refused");
        EXPECT_EQ(service.requests.size(), c.requestsSent);
    }
}

TEST(Uploader4DMapper, ASlotElsewhereGetsNeitherDataNorToken) {
    // Slots that must be refused: another host, plain http on a different loopback address, a file
    // address, an empty one, and one carrying a user name and password.
    for (const char* slot : {"https://evil.example/put", "http://127.0.0.2:9/put", "file:///tmp/x",
                             "", "https://user:pw@127.0.0.1/put"}) {
        SCOPED_TRACE(slot);
        FakeService service([&](const FakeRequest&) { return FakeResponse{}; });
        service.handler = [&](const FakeRequest& r) {
            if (r.path() == "/v1/createUpload") {
                return FakeResponse{
                    200, QByteArray("{\"uploadId\": \"1\", \"uploadUrl\": \"") + slot + "\"}"};
            }
            return goodService(service, r);
        };
        FourDMapperRun run(testing::fakeSites(service.base()));
        run.go();
        EXPECT_EQ(run.resultStatus(), 0);
        EXPECT_FALSE(run.uploader->error().isEmpty());
        // Log-in and slot request only; the PUT must not have been sent.
        EXPECT_EQ(service.requests.size(), 2);
    }
}

TEST(Uploader4DMapper, AStalledServiceTimesOut) {
    FakeService service([](const FakeRequest&) { return FakeResponse::stalled(); });
    PublishSites sites = testing::fakeSites(service.base());
    // Replaces the default of two minutes so that the test ends quickly.
    sites.transferTimeoutMs = 300;
    FourDMapperRun run(sites);
    run.go();
    EXPECT_EQ(run.resultStatus(), 0);
    EXPECT_TRUE(run.uploader->error().contains("in time")) << run.uploader->error().toStdString();
}

TEST(Uploader4DMapper, AHugeAnswerIsRefused) {
    FakeService service([](const FakeRequest&) {
        return FakeResponse{200, QByteArray(5000, 'x')};
    });
    PublishSites sites = testing::fakeSites(service.base());
    // One byte less than the 5000-byte answer, so the smallest possible excess is tested; the very
    // first reply already fails, hence a single request below.
    sites.maxReplyBytes = 4999;
    FourDMapperRun run(sites);
    run.go();
    EXPECT_EQ(run.resultStatus(), 0);
    EXPECT_TRUE(run.uploader->error().contains("too large"));
    EXPECT_EQ(service.requests.size(), 1);
}

TEST(Uploader4DMapper, PackageLimitIsExclusive) {
    FakeService service([&](const FakeRequest&) { return FakeResponse{}; });
    service.handler = [&](const FakeRequest& r) { return goodService(service, r); };
    PublishSites sites = testing::fakeSites(service.base());
    sites.maxPackageBytes = 10;
    // With a limit of 10, 9 bytes pass and run all four requests, while 10 bytes are refused
    // before the first one.
    for (int size : {9, 10}) {
        // The service is shared by both sizes, so the earlier requests must not be counted again.
        service.requests.clear();
        FourDMapperRun run(sites);
        run.uploader->data = QByteArray(size, 'x');
        run.go();
        EXPECT_EQ(run.resultStatus(), size < 10 ? 200 : 0) << size;
        EXPECT_EQ(service.requests.size(), size < 10 ? 4 : 0) << size;
    }
}

TEST(Uploader4DMapper, PlainHttpIsRefusedUnlessLoopbackIsAllowed) {
    FakeService service([&](const FakeRequest&) { return FakeResponse{}; });
    PublishSites sites = testing::fakeSites(service.base());
    // The fake service is reached over plain http, so without this permission the API address
    // itself is refused and nothing is sent.
    sites.allowLoopbackHttp = false;
    FourDMapperRun run(sites);
    run.go();
    EXPECT_EQ(run.resultStatus(), 0);
    EXPECT_TRUE(run.uploader->error().contains("https"));
    EXPECT_TRUE(service.requests.isEmpty());
    // A private network address is not a loopback one, so the permission does not cover it.
    EXPECT_FALSE(publishUrlAllowed(QUrl("http://10.0.0.1/x"), true));
    EXPECT_TRUE(publishUrlAllowed(QUrl("http://localhost:8/x"), true));
    EXPECT_TRUE(publishUrlAllowed(QUrl("https://a.example/x"), false));
    // The same sites also fail their own check, which reports the problem before any upload is
    // made.
    EXPECT_THROW(sites.check(), std::invalid_argument);
}

}  // namespace uploader_4dmapper_test
}  // namespace orb
