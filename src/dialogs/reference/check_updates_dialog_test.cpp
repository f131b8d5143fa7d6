/*
 * Exercises the dialog end to end: an in-process TLS server returns a canned response, the dialog
 * fetches it, and the tests read the resulting status, labels and visibility. Client and server
 * share one thread, so progress depends on the event loop that runCheck() keeps turning. The
 * certificate is generated once per process and used on both sides, as the server's identity and
 * as an extra authority in the client's options. The fixture skips its tests when the certificate
 * or TLS support is unavailable, while the version comparison needs neither and runs as a plain
 * test.
 */
#include "dialogs/reference/check_updates_dialog.h"

#include "dialogs/reference/testing/reference_test_support.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// The update check against a local HTTPS server with a certificate made for the test: the
// answers a real server, a broken one and a hostile one could give, and what the dialog then
// shows. Nothing leaves the loopback interface.

namespace orb {
namespace check_updates_dialog_test {

using testing::ensureApplication;

// A self-signed certificate for 127.0.0.1, made with the openssl tool.
struct TestCertificate {
    QTemporaryDir dir;
    QSslCertificate certificate;
    QSslKey key;
    // Empty on success; otherwise the reason, which the fixture prints when it skips.
    QString problem;

    TestCertificate() {
        const QString tool = QStandardPaths::findExecutable("openssl");
        if (tool.isEmpty()) {
            problem = "the openssl tool is not installed";
            return;
        }
        QProcess openssl;
        // The subjectAltName entry lets the client match the certificate against the numeric
        // address it connects to, and "-nodes" leaves the key unencrypted so it can be read
        // without a passphrase.
        openssl.start(tool, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                             dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
        // waitForFinished() also returns false when the tool could not be started.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            problem = "openssl could not make a certificate: " + openssl.readAllStandardError();
            return;
        }
        QFile certFile(dir.filePath("cert.pem")), keyFile(dir.filePath("key.pem"));
        if (certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly)) {
            certificate = QSslCertificate(&certFile, QSsl::Pem);
            key = QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem);
        }
        // Covers both a file that did not open and one that did not parse, since the members are
        // still null in either case.
        if (certificate.isNull() || key.isNull()) {
            problem = "the test certificate could not be read";
        }
    }
};

// Built on the first call and kept until the process ends, so the key generation is paid for once
// and the server and client sides see the same certificate.
const TestCertificate& testCertificate() {
    static TestCertificate made;
    return made;
}

// Answers every request with `response` (status line, headers and body), then closes.
class FakeUpdateServer {
  public:
    // Read when a request arrives, not when the server is built, so a test can change it between
    // checks on one server.
    QByteArray response;
    // Counts requests whose headers arrived completely; a connection that fails in the TLS
    // handshake is not counted.
    int requests = 0;

    FakeUpdateServer() {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(testCertificate().certificate);
        tls.setPrivateKey(testCertificate().key);
        // Concerns the client's side only: the server asks for no client certificate. The dialog
        // still verifies the server.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(tls);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
            // Takes all waiting connections, since more than one may be queued when the signal is
            // handled.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // Shared with the lambda, so each connection has its own buffer that lives as long
                // as its handler.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // A request may arrive in pieces. The blank line ends the headers, and a GET
                    // has no body to wait for.
                    if (buffer->contains("\r\n\r\n")) {
                        ++requests;
                        socket->write(response);
                        // Closes only after the pending response has been written.
                        socket->disconnectFromHost();
                    }
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        (void)server_.listen(QHostAddress::LocalHost, 0);
    }
    // Port 0 in listen() makes the system choose a free port, so addresses have to be built at run
    // time from the port actually bound.
    QString base() const { return QString("https://127.0.0.1:%1").arg(server_.serverPort()); }
    static QByteArray ok(const QByteArray& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

  private:
    QSslServer server_;
};

// With `trusted` false the self-signed certificate is left out of the options, and verification is
// expected to fail. Both addresses lie on the same server, which makes its host the only one
// acceptedLink() takes.
UpdateCheckOptions optionsFor(const FakeUpdateServer& server, bool trusted = true) {
    UpdateCheckOptions options;
    options.versionUrl = QUrl(server.base() + "/current/orbisculp.txt");
    options.downloadUrl = QUrl(server.base() + "/downloads/");
    options.timeoutMs = 60000;  // only ends a wait for a server that never answers
    if (trusted) {
        options.extraCaCertificates = {testCertificate().certificate};
    }
    return options;
}

QString labelText(const CheckUpdatesDialog& dialog, const char* name) {
    return dialog.findChild<QLabel*>(name)->text();
}

// Runs one check and waits for its reply.
void runCheck(CheckUpdatesDialog& dialog) {
    dialog.checkUpdates();
    QElapsedTimer clock;
    clock.start();
    // Any finished check sets a status other than 0. If the cutoff is reached the status is still
    // 0, and the caller's expectation reports it.
    while (dialog.status() == 0 && clock.elapsed() < 60000) {  // a cutoff
        // Runs the event loop while waiting; a plain sleep would stall the server as well as the
        // reply.
        QTest::qWait(10);
    }
}

class UpdateCheck : public ::testing::Test {
  protected:
    // A skip here also keeps the test body from running, so the bodies can rely on a usable
    // certificate and TLS.
    void SetUp() override {
        ensureApplication();
        if (!testCertificate().problem.isEmpty()) {
            GTEST_SKIP() << testCertificate().problem.toStdString();
        }
        if (!QSslSocket::supportsSsl()) {
            GTEST_SKIP() << "Qt has no TLS backend here";
        }
    }
};

// The table is written around a running version of 1.2.6.2834 and has to move with the build's
// version numbers. {1, 2, 5, 9999} shows that the third number decides before a larger build
// number is looked at.
TEST(UpdateVersion, NewerIsLaterThanTheRunningVersion) {
    struct Case {
        std::array<int, 4> version;
        bool newer;
    } cases[] = {
        {{1, 2, 6, 2835}, true},  {{1, 2, 7, 0}, true},     {{1, 3, 0, 0}, true},
        {{2, 0, 0, 0}, true},     {{1, 2, 6, 2834}, false}, {{1, 2, 6, 2833}, false},
        {{1, 2, 5, 9999}, false}, {{1, 1, 9, 9999}, false}, {{0, 9, 9, 9999}, false},
        {{0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        const auto& v = c.version;
        EXPECT_EQ(CheckUpdatesDialog::isNewerVersion(v[0], v[1], v[2], v[3]), c.newer) << v[3];
    }
}

// No check is started; these are the texts the constructor's own setStatus() call leaves behind.
// The latest version is blank here, not "unknown".
TEST_F(UpdateCheck, StartsCheckingWithOkDisabled) {
    FakeUpdateServer server;
    CheckUpdatesDialog dialog(optionsFor(server));
    EXPECT_EQ(labelText(dialog, "labelStatus"), "Checking for Kestrin Orbisculp updates...");
    EXPECT_EQ(labelText(dialog, "labelCurrent"), "Installed version: 1.2.6.2834");
    EXPECT_EQ(labelText(dialog, "labelLast"), "Latest version:");
    EXPECT_FALSE(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
}

TEST_F(UpdateCheck, ReadsTheAnswerAsHostileInput) {
    FakeUpdateServer server;
    const QByteArray base = server.base().toUtf8();
    struct Case {
        const char* what;
        QByteArray response;
        int code;
        QString latest;
        QString link;  // the shown link's text; empty: no link
    } cases[] = {
        {"current", FakeUpdateServer::ok("1.2.6.2834\n"), 2, "Latest version: 1.2.6.2834", ""},
        {"older", FakeUpdateServer::ok("1.2.5.9999\n"), 2, "Latest version: 1.2.5.9999", ""},
        {"newer, CR LF and a blank line",
         FakeUpdateServer::ok("1.3.0.0\r\n\r\n" + base + "/get/1.3\r\n"), 1,
         "Latest version: 1.3.0.0", QString(base + "/get/1.3")},
        {"newer, no link", FakeUpdateServer::ok("1.2.7.0"), 1, "Latest version: 1.2.7.0",
         QString(base + "/downloads/")},
        {"a link of another scheme", FakeUpdateServer::ok("2.0.0.0\njavascript:alert(1)\n"), 1,
         "Latest version: 2.0.0.0", QString(base + "/downloads/")},
        {"a link to another host", FakeUpdateServer::ok("2.0.0.0\nhttps://elsewhere.test/x\n"), 1,
         "Latest version: 2.0.0.0", QString(base + "/downloads/")},
        {"zeros", FakeUpdateServer::ok("0.0.0.0\n"), 3, "Latest version: unknown", ""},
        {"empty body", FakeUpdateServer::ok(""), 3, "Latest version: unknown", ""},
        {"a number beyond int", FakeUpdateServer::ok("99999999999.0.0.0\n"), 3,
         "Latest version: unknown", ""},
        {"an error page",
         "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 23\r\nConnection: close\r\n\r\n"
         "503 Service Unavailable",
         3, "Latest version: unknown", ""},
        {"a redirect elsewhere",
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n"
         "Connection: close\r\n\r\n",
         3, "Latest version: unknown", ""},
        {"too large", FakeUpdateServer::ok("9.0.0.0\n" + QByteArray(5000, 'x')), 3,
         "Latest version: unknown", ""},
    };
    for (const auto& c : cases) {
        server.response = c.response;
        // A new dialog for each case, because runCheck() waits for the status to leave 0 and a
        // used dialog would end the wait at once.
        CheckUpdatesDialog dialog(optionsFor(server));
        runCheck(dialog);
        EXPECT_EQ(dialog.status(), c.code) << c.what;
        EXPECT_EQ(labelText(dialog, "labelLast"), c.latest) << c.what;
        auto* link = dialog.findChild<QLabel*>("labelLink");
        if (c.link.isEmpty()) {
            EXPECT_TRUE(link->text().isEmpty()) << c.what;
        } else {
            // The target and the text can be compared with the same string because these links
            // hold no character that encoding or escaping would change.
            EXPECT_EQ(link->text(), "<a href=\"" + c.link + "\">" + c.link + "</a>") << c.what;
        }
        EXPECT_EQ(dialog.isVisible(), c.code == 1) << c.what;  // only news shows the dialog
        // Holds for each row, failures included: only the checking state disables OK.
        EXPECT_TRUE(
            dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
    }
}

TEST_F(UpdateCheck, AnUntrustedCertificateFailsTheCheck) {
    FakeUpdateServer server;
    // A version far above the running one, so the dialog would appear if the reply were accepted.
    server.response = FakeUpdateServer::ok("9.0.0.0\n");
    CheckUpdatesDialog dialog(optionsFor(server, false));
    runCheck(dialog);
    EXPECT_EQ(dialog.status(), 3);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(UpdateCheck, NoAddressOrAPlainHttpAddressSendsNothing) {
    FakeUpdateServer server;
    server.response = FakeUpdateServer::ok("9.0.0.0\n");
    UpdateCheckOptions off;
    EXPECT_EQ(off.check(), "no update address is set");
    UpdateCheckOptions plain = optionsFor(server);
    plain.versionUrl.setScheme("http");
    EXPECT_EQ(plain.check(), "the update address must be an https address");
    for (const auto& options : {off, plain}) {
        CheckUpdatesDialog dialog(options);
        dialog.checkUpdates();
        // Leaves time for a request to go out and be answered, if one had been sent; the status
        // staying 0 shows that no reply was processed.
        QTest::qWait(200);
        EXPECT_EQ(dialog.status(), 0);
    }
    EXPECT_EQ(server.requests, 0);
}

TEST_F(UpdateCheck, EscapesTheLinkText) {
    FakeUpdateServer server;
    CheckUpdatesDialog dialog(optionsFor(server));
    // Calls setStatus() directly, so the link goes straight to the label without passing through
    // acceptedLink(). The quotes and angle brackets are the characters that could end the
    // attribute or open a tag.
    dialog.setStatus(1, 2, 0, 0, 0, server.base() + "/a?b=<i>&c=\"d\"");
    const QString text = labelText(dialog, "labelLink");
    EXPECT_FALSE(text.contains("<i>"));
    EXPECT_TRUE(text.contains("&lt;i&gt;"));
}

}  // namespace check_updates_dialog_test
}  // namespace orb
