// The uploaders over real TLS: a local server with a certificate nobody signed must not get the
// account, whatever it answers.

#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include "commands/publish/testing/fake_service.h"
#include "commands/publish/uploader_4dmapper.h"

namespace orb {
namespace uploader_tls_test {

// Checks that the client gives up during the TLS handshake. The server decrypts and records
// whatever gets through, so a client that accepted the certificate would leave its request in
// `received`.
TEST(UploaderTls, AnUntrustedCertificateGetsNoRequest) {
    testing::ApplicationFirst app;
    if (!QSslSocket::supportsSsl()) {
        GTEST_SKIP() << "Qt's TLS backend (OpenSSL 3) is needed";
    }
    QTemporaryDir dir;
    QProcess openssl;
    // With -x509 the certificate is signed by its own key, so no trusted root vouches for it. With
    // -nodes the key file is not encrypted, and QSslKey can read it without a passphrase.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                              "-subj", "/CN=127.0.0.1", "-keyout", dir.filePath("key.pem"), "-out",
                              dir.filePath("cert.pem")});
    // The wait also fails when the program cannot be started, so a machine without it skips the
    // test instead of failing.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        GTEST_SKIP() << "the openssl program is needed to make a test certificate";
    }
    QFile certFile(dir.filePath("cert.pem"));
    QFile keyFile(dir.filePath("key.pem"));
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certFile.readAll()));
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    QSslServer server;
    server.setSslConfiguration(config);
    // Port 0 lets the system choose a free port; serverPort() puts the chosen one into the address
    // below.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    QObject::connect(&server, &QSslServer::pendingConnectionAvailable, [&] {
        // One signal may stand for several waiting connections, so the queue is emptied until it
        // returns null.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead,
                             [&received, socket] { received += socket->readAll(); });
        }
    });
    PublishSites sites;
    sites.fourDMapperApi = QString("https://127.0.0.1:%1").arg(server.serverPort());
    sites.transferTimeoutMs = 5000;
    QNetworkAccessManager manager;
    Uploader4DMapper uploader(&manager, sites, nullptr);
    uploader.email = "me@example.org";
    uploader.password = "tls-secret";
    uploader.data = "tiff";
    uploader.dataType = Uploader4DMapper::Dem;
    QSignalSpy finished(&uploader, &UploaderBase::finished);
    uploader.upload();
    ASSERT_TRUE(testing::waitForSignals(finished, 1, 60000));  // a cutoff
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_FALSE(uploader.error().isEmpty());
    // The server never sends an HTTP reply, so these two checks tell the most: they search the
    // decrypted bytes for the password and the login path.
    EXPECT_FALSE(received.contains("tls-secret"));
    EXPECT_FALSE(received.contains("/v1/auth"));
}

}  // namespace uploader_tls_test
}  // namespace orb
