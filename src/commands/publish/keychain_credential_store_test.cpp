// The secret store behind the publish dialogs' remembered account data: a round trip through the
// desktop's Secret Service when one is on the session bus, and, without one, values kept in
// memory for the session only, said once in the log, never written to the settings file and
// never logged.

#include "commands/publish/keychain_credential_store.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <stdexcept>

#include "commands/publish/testing/fake_service.h"
#include "foundation/testing/log_capture.h"
#include "settings/testing/scratch_settings.h"

namespace orb {
namespace keychain_credential_store_test {

const char* const kSecretServiceName = "org.freedesktop.secrets";

// Whether a Secret Service answers (or can be started) on the session bus.
bool secretServiceAvailable() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    if (bus.interface()->isServiceRegistered(kSecretServiceName)) {
        return true;
    }
    const QDBusReply<QStringList> activatable = bus.interface()->call("ListActivatableNames");
    return activatable.isValid() && activatable.value().contains(kSecretServiceName);
}

// The application settings of the test in the process's scratch folder (where QtKeychain's
// plain-file fallback would write, were it on).
struct ScratchSettingsFolder {
    testing::ApplicationFirst app;
    QString dir;
    ScratchSettingsFolder() {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        dir = QString::fromStdString(testing::useScratchSettings().path());
        QSettings().setValue("scratch/present", 1);  // the file exists
        QSettings().sync();
    }
    // Whether any file below the folder holds `text`.
    bool anyFileHolds(const QString& text) const {
        QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8())) {
                return true;
            }
        }
        return false;
    }
};

// A service name of the test's own, so that no real entry of the user's is touched.
KeychainStoreOptions testOptions() {
    KeychainStoreOptions options;
    options.service = "Orbisculp keychain test";
    options.timeoutMs = 60000;  // only ends a wait for a job that never answers
    return options;
}

TEST(KeychainCredentialStore, OptionsRefuseAnEmptyServiceAndNoTime) {
    struct Case {
        QString service;
        int timeoutMs;
        bool valid;
    };
    for (const Case& c :
         {Case{"Orbisculp", 1, true}, Case{"Orbisculp", 0, false}, Case{"Orbisculp", -5, false},
          Case{"", 1000, false}, Case{"  ", 1000, false}}) {
        KeychainStoreOptions options;
        options.service = c.service;
        options.timeoutMs = c.timeoutMs;
        if (c.valid) {
            EXPECT_NO_THROW(options.check());
        } else {
            EXPECT_THROW(options.check(), std::invalid_argument) << c.service.toStdString();
            EXPECT_THROW(KeychainCredentialStore{options}, std::invalid_argument);
        }
    }
}

TEST(KeychainCredentialStore, TheSecretServiceKeepsAccountDataAcrossStores) {
    ScratchSettingsFolder settings;
    if (!secretServiceAvailable()) {
        // Run under testing/with_secret_service, the round trip is required.
        ASSERT_EQ(qEnvironmentVariable("ORB_REQUIRE_SECRET_SERVICE"), QString())
            << "No Secret Service came up on the private session bus";
        GTEST_SKIP() << "No Secret Service (" << kSecretServiceName
                     << ") on the session bus: the keychain round trip needs one";
    }
    const QString secret = QString::fromUtf8("s3cret-\xC3\xA9-\xE2\x82\xAC");  // not Latin-1
    testing::LogCapture log;
    {
        KeychainCredentialStore store(testOptions());
        store.set("upload/token_test", secret);
        ASSERT_TRUE(store.usesSecretStore()) << log.all();
    }
    KeychainCredentialStore again(testOptions());
    EXPECT_EQ(again.get("upload/token_test"), secret);
    EXPECT_TRUE(again.get("upload/token_absent").isEmpty());
    again.set("upload/token_test", QString());  // an empty value forgets the key
    EXPECT_TRUE(KeychainCredentialStore(testOptions()).get("upload/token_test").isEmpty());
    EXPECT_TRUE(again.usesSecretStore());
    EXPECT_FALSE(settings.anyFileHolds(secret));
    EXPECT_EQ(log.all().find("s3cret"), std::string::npos);
}

TEST(KeychainCredentialStore, WithoutASecretServiceValuesStayInThisSessionOnly) {
    ScratchSettingsFolder settings;
    if (secretServiceAvailable()) {
        GTEST_SKIP() << "A Secret Service runs on the session bus: the store uses it";
    }
    testing::LogCapture log;
    KeychainCredentialStore store(testOptions());
    EXPECT_TRUE(store.get("upload/password_test").isEmpty());
    store.set("upload/password_test", "hunter2-pw");
    store.set("upload/email_test", "me@example.org");
    EXPECT_EQ(store.get("upload/password_test"), "hunter2-pw");
    EXPECT_EQ(store.get("upload/email_test"), "me@example.org");
    store.set("upload/email_test", QString());
    EXPECT_TRUE(store.get("upload/email_test").isEmpty());
    EXPECT_FALSE(store.usesSecretStore());
    // Said once, without the value or its key; the keychain's answer was the reason, not the
    // end of the wait for one.
    const std::string said = log.all();
    const std::string line = "account data is kept for this session only";
    ASSERT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find("no answer in time"), std::string::npos) << said;
    EXPECT_EQ(said.find(line), said.rfind(line));
    EXPECT_EQ(said.find("hunter2"), std::string::npos);
    EXPECT_EQ(said.find("password_test"), std::string::npos);
    // Nothing outlives the store: not another store, not the settings file.
    EXPECT_TRUE(KeychainCredentialStore(testOptions()).get("upload/password_test").isEmpty());
    QSettings().sync();
    EXPECT_FALSE(settings.anyFileHolds("hunter2-pw"));
}

}  // namespace keychain_credential_store_test
}  // namespace orb
