/*
 * Runs the uploader against a fake HTTP service inside the test process and checks what goes over
 * the wire and what finished() reports. mapboxService() answers the three requests of a good
 * upload, and tests wrap or replace it to make one step fail. MapboxRun holds the uploader with a
 * fixed clock, so the signature of a run can be computed again, both by sign() and by botocore in
 * a Python child process. The request count recorded by the service shows how far the chain got
 * before it ended.
 */
#include "commands/publish/uploader_mapbox.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "commands/publish/testing/fake_service.h"

namespace orb {
namespace uploader_mapbox_test {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeService;

// The space in the key and the "/", "+" and "=" in the secrets are there to need correct encoding.
// botocoreSignature() repeats the id, secret and token, so a change here must be made there too,
// or the signatures differ.
const QByteArray kCredentials =
    R"({"bucket": "tiles-bucket", "key": "me/up 1.tif", "accessKeyId": "AKID",
        "secretAccessKey": "s3cr3t/KEY", "sessionToken": "sess+tok=="})";

// Plays both the Mapbox service and the storage. The PUT matches only in its percent-encoded form,
// "me/up 1.tif" as "me/up%201.tif", and any other path gets a 404, which ends the chain. The
// import answers 201 rather than 200, so a final status of 201 can't have come from an earlier
// step.
FakeResponse mapboxService(const FakeRequest& r) {
    if (r.path() == "/uploads/v1/me/credentials") {
        return {200, kCredentials};
    }
    if (r.method == "PUT" && r.path() == "/tiles-bucket/me/up%201.tif") {
        return {200, ""};
    }
    if (r.method == "POST" && r.path() == "/uploads/v1/me") {
        return {201, R"({"id": "job1"})"};
    }
    return {404, "missing"};
}

// One upload with its surroundings. The order of the members matters: they are built from the top
// and destroyed from the bottom, so the application outlives the manager, the manager outlives the
// uploader, and the spy goes first.
struct MapboxRun {
    testing::ApplicationFirst app;
    QNetworkAccessManager manager;
    std::unique_ptr<UploaderMapbox> uploader;
    std::unique_ptr<QSignalSpy> finished;
    explicit MapboxRun(const PublishSites& sites) {
        uploader = std::make_unique<UploaderMapbox>(&manager, sites, nullptr);
        uploader->owner = "me";
        // The "&" would cut the token short in a query string if it went out unencoded.
        uploader->accessToken = "pk.secret&token";
        // The length is given because the data holds a zero byte: 13 characters of text and the
        // bytes 0, 1 and 2 make 16. Without it the array would end before the zero.
        uploader->data = QByteArray("GeoTIFF bytes\0\1\2", 16);
        uploader->clock = [] { return QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC); };
        // Attached before upload() is called, so a finished() emitted during that call would be
        // recorded as well.
        finished = std::make_unique<QSignalSpy>(uploader.get(), &UploaderBase::finished);
    }
    // Returns nothing because ASSERT_TRUE needs a void function. The result accessors below read
    // the first recorded signal, so they are valid only after a successful wait.
    void go() {
        uploader->upload();
        ASSERT_TRUE(testing::waitForSignals(*finished));
    }
    int resultStatus() const { return finished->at(0).at(0).toInt(); }
    QByteArray resultBody() const { return finished->at(0).at(1).toByteArray(); }
};

// botocore's SigV4 signer, fed the same request, time and credentials, is the oracle.
const char* kSigner = R"(
import sys, json
from botocore.auth import S3SigV4Auth, SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
a = json.loads(sys.argv[1])
req = AWSRequest(method="PUT", url=a["url"], data=bytes.fromhex(a["body"]))
auth = S3SigV4Auth(Credentials(a["id"], a["secret"], a["token"]), "s3", "us-east-1")
req.context["timestamp"] = a["time"]
req.context["payload_signing_enabled"] = True
SigV4Auth._modify_request_before_signing(auth, req)
cr = auth.canonical_request(req)
print(json.dumps({"canonical": cr, "signature": auth.signature(auth.string_to_sign(req, cr), req)}))
)";

// Returns the oracle's canonical request and signature, or an empty object when the script can't
// be written, Python doesn't start or finish within 20 seconds, or it exits with an error, for
// example because botocore isn't installed. The caller takes empty as a reason to skip. The time
// is the clock of MapboxRun, 2024-01-02 03:04:05 UTC, in the signature's format.
QJsonObject botocoreSignature(const QString& url, const QByteArray& body) {
    QTemporaryDir dir;
    QFile script(dir.filePath("sign.py"));
    if (!script.open(QIODevice::WriteOnly)) {
        return {};
    }
    script.write(kSigner);
    // Closing flushes the script to disk before Python opens it.
    script.close();
    // The body travels as hex, since a command line argument can't carry its zero byte.
    QJsonObject input{{"url", url},
                      {"body", QString::fromLatin1(body.toHex())},
                      {"id", "AKID"},
                      {"secret", "s3cr3t/KEY"},
                      {"token", "sess+tok=="},
                      {"time", "20240102T030405Z"}};
    QProcess python;
    python.start("python3",
                 {script.fileName(),
                  QString::fromUtf8(QJsonDocument(input).toJson(QJsonDocument::Compact))});
    if (!python.waitForFinished(20000) || python.exitCode() != 0) {
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

TEST(UploaderMapbox, SignsTheStoragePutAsBotocoreDoes) {
    FakeService service(mapboxService);
    MapboxRun run(testing::fakeSites(service.base()));
    run.go();
    ASSERT_EQ(service.requests.size(), 3);
    const FakeRequest& credentials = service.requests[0];
    // Decoding must give back the whole token. With a bare "&" the value would end at "pk.secret".
    EXPECT_EQ(credentials.method, "GET");
    EXPECT_EQ(QUrlQuery(QString::fromUtf8(credentials.target.split('?').value(1)))
                  .queryItemValue("access_token", QUrl::FullyDecoded),
              "pk.secret&token");
    const FakeRequest& put = service.requests[1];
    EXPECT_EQ(put.body, run.uploader->data);
    EXPECT_EQ(put.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(put.header("X-Amz-Date"), "20240102T030405Z");
    EXPECT_EQ(put.header("X-Amz-Security-Token"), "sess+tok==");
    EXPECT_EQ(put.header("X-Amz-Content-SHA256"),
              QCryptographicHash::hash(put.body, QCryptographicHash::Sha256).toHex());
    // The Host header is signed, so it must be what the network layer really sends, port included.
    EXPECT_EQ(put.header("Host"), QUrl(service.base()).authority().toUtf8());
    const QJsonObject oracle =
        botocoreSignature(service.base() + "/tiles-bucket/me/up%201.tif", put.body);
    // The header checks above run on any machine. Skipping leaves the test here, so the checks
    // below run only where the oracle is available.
    if (oracle.isEmpty()) {
        GTEST_SKIP() << "python3 with botocore (python3-botocore) is needed as the SigV4 oracle";
    }
    // Signs again with the fixed clock and the credentials still in the uploader, which gives the
    // canonical request of the PUT already sent. Comparing it before the signature shows where a
    // mismatch starts, as a signature alone says only that something differs.
    const UploaderMapbox::Signature mine = run.uploader->sign(run.uploader->clock());
    EXPECT_EQ(QString::fromUtf8(mine.canonicalRequest), oracle["canonical"].toString());
    EXPECT_EQ(put.header("Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKID/20240102/us-east-1/s3/aws4_request, "
              "SignedHeaders=host;x-amz-date;x-amz-security-token, Signature=" +
                  oracle["signature"].toString().toUtf8());
    const FakeRequest& import = service.requests[2];
    EXPECT_EQ(import.header("Content-Type"), "application/json");
    const QJsonObject body = QJsonDocument::fromJson(import.body).object();
    EXPECT_TRUE(
        QRegularExpression("^me\\.[0-9a-z]{8}$").match(body["dataset"].toString()).hasMatch())
        << body["dataset"].toString().toStdString();
    // The import must name the object by the same encoded address that the PUT used.
    EXPECT_EQ(body["url"].toString(), service.base() + "/tiles-bucket/me/up%201.tif");
    EXPECT_EQ(run.resultStatus(), 201);
    EXPECT_EQ(run.resultBody(), R"({"id": "job1"})");
}

// sign() sends nothing, so a null manager is enough here, and the fields normally taken from the
// credentials reply are set by hand.
TEST(UploaderMapbox, CanonicalRequestHasNineLinesAndDatesFollowTheClock) {
    PublishSites sites;
    UploaderMapbox uploader(nullptr, sites, nullptr);
    uploader.bucket = "b-1";
    uploader.key = "k";
    uploader.sessionToken = "t";
    // The two times are one second apart but on either side of midnight UTC, so the date in the
    // credential scope has to change with them.
    const auto before = uploader.sign(QDateTime(QDate(2024, 1, 1), QTime(23, 59, 59), Qt::UTC));
    const auto after = uploader.sign(QDateTime(QDate(2024, 1, 2), QTime(0, 0, 0), Qt::UTC));
    const QList<QByteArray> lines = before.canonicalRequest.split('\n');
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[1], "/b-1/k");
    EXPECT_EQ(before.date, "20240101");
    EXPECT_EQ(after.date, "20240102");
    EXPECT_TRUE(before.authorization.contains("/20240101/us-east-1/s3/aws4_request"));
    EXPECT_NE(before.signature, after.signature);
}

// Each case refuses a later step. The expected count includes the refused request itself, so 403
// on the storage PUT means two requests: credentials and PUT, with no import.
TEST(UploaderMapbox, RefusedAnswersEndTheChain) {
    struct Case {
        const char* path;
        int status;
        int requests;
    };
    for (const Case& c :
         {Case{"/uploads/v1/me/credentials", 401, 1}, Case{"/tiles-bucket/me/up%201.tif", 403, 2},
          Case{"/uploads/v1/me", 422, 3}}) {
        SCOPED_TRACE(c.path);
        FakeService service([&](const FakeRequest& r) {
            return r.path() == c.path ? FakeResponse{c.status, "nope"} : mapboxService(r);
        });
        MapboxRun run(testing::fakeSites(service.base()));
        run.go();
        EXPECT_EQ(run.resultStatus(), c.status);
        EXPECT_EQ(run.resultBody(), "nope");
        EXPECT_EQ(service.requests.size(), c.requests);
    }
}

TEST(UploaderMapbox, HostileStorageLocationsAreRefused) {
    // These are JSON literals with their quotes, pasted unchanged into the reply. "ab" is below
    // the minimum of three characters, while "a@b" is long enough but holds a character outside
    // the allowed set.
    const char* kBuckets[] = {R"("evil.example.com/x")", R"("UPPER")", R"("ab")", R"("")",
                              R"("a@b")"};
    // In a raw string \r\n stays an escape sequence, which the JSON parser then turns into a real
    // line break inside the key.
    const char* kKeys[] = {R"("a/../b")", R"("")", R"("a//b")", R"("x\r\nHost: evil")"};
    QList<std::pair<QByteArray, QByteArray>> cases;
    // Each odd bucket gets a plain key and each odd key a plain bucket, which gives 5 + 4 = 9
    // cases.
    for (const char* b : kBuckets) {
        cases.append(std::pair<QByteArray, QByteArray>(b, R"("k")"));
    }
    for (const char* k : kKeys) {
        cases.append(std::pair<QByteArray, QByteArray>(R"("good-bucket")", k));
    }
    for (const auto& location : cases) {
        // Named references, not a structured binding: clang before 16 cannot capture one.
        const QByteArray& bucket = location.first;
        const QByteArray& key = location.second;
        SCOPED_TRACE((bucket + " " + key).toStdString());
        FakeService service([&](const FakeRequest& r) {
            if (r.path() == "/uploads/v1/me/credentials") {
                return FakeResponse{200, "{\"bucket\": " + bucket + ", \"key\": " + key +
                                             ", \"sessionToken\": \"t\"}"};
            }
            return mapboxService(r);
        });
        MapboxRun run(testing::fakeSites(service.base()));
        run.go();
        EXPECT_EQ(run.resultStatus(), 0);
        EXPECT_FALSE(run.uploader->error().isEmpty());
        // The one request is the one for credentials: nothing may reach the storage.
        EXPECT_EQ(service.requests.size(), 1);
    }
}

// Two calls in a row fall almost surely within one second, so a name derived from the time in
// seconds would repeat.
TEST(UploaderMapbox, DatasetNamesAreUniqueWithinASecond) {
    const QByteArray a = UploaderMapbox::randomName();
    const QByteArray b = UploaderMapbox::randomName();
    EXPECT_NE(a, b);
    EXPECT_TRUE(QRegularExpression("^[0-9a-z]{8}$").match(QString::fromLatin1(a)).hasMatch());
}

// The token is part of the credentials request's address, which a network error text may quote.
// "secret" is looked for because percent-encoding leaves it unchanged, so it would be found in
// either form of the address.
TEST(UploaderMapbox, ATimeOutNamesNoToken) {
    FakeService service([](const FakeRequest&) { return FakeResponse::stalled(); });
    PublishSites sites = testing::fakeSites(service.base());
    sites.transferTimeoutMs = 200;
    MapboxRun run(sites);
    run.go();
    EXPECT_EQ(run.resultStatus(), 0);
    EXPECT_FALSE(run.uploader->error().isEmpty());
    EXPECT_FALSE(run.uploader->error().contains("secret"));
}

}  // namespace uploader_mapbox_test
}  // namespace orb
