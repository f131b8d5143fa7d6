#include "commands/publish/keychain_credential_store.h"

#include <qt6keychain/keychain.h>
#include <QEventLoop>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <stdexcept>

#include "foundation/log.h"

namespace orb {

namespace {

// What a finished job said; `done` false when it did not finish in time.
struct JobResult {
    bool done = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString why;
    QString text;
};

// Runs `job` (made on the heap, deleting itself once finished) to its end in a local event
// loop. A job that outlives the wait is left to finish and delete itself: QtKeychain runs its
// jobs one after another, and deleting a running one is not allowed.
JobResult runJob(QKeychain::Job* job, int timeoutMs) {
    auto result = std::make_shared<JobResult>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);  // never a plain settings file
    QObject::connect(job, &QKeychain::Job::finished, job, [result, waiting](QKeychain::Job* j) {
        result->done = true;
        result->error = j->error();
        result->why = j->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j)) {
            result->text = read->textData();
        }
        if (waiting) {
            waiting->quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!result->done) {
        loop.exec();
    }
    return *result;
}

}  // namespace

void KeychainStoreOptions::check() const {
    if (service.trimmed().isEmpty()) {
        throw std::invalid_argument("KeychainStoreOptions: service must not be empty");
    }
    if (timeoutMs <= 0) {
        throw std::invalid_argument("KeychainStoreOptions: timeoutMs must be positive");
    }
}

struct KeychainCredentialStore::State {
    KeychainStoreOptions options;
    bool secretStore = true;
    QMap<QString, QString> session;  // the values while the secret store cannot be used

    // Gives up on the secret store for this session, saying so once.
    void giveUp(const JobResult& result) {
        secretStore = false;
        const QString why = result.done ? result.why : QStringLiteral("no answer in time");
        logErr() << "The desktop's secret store cannot be used (" << why.toStdString()
                 << "): account data is kept for this session only" << std::endl;
    }
};

KeychainCredentialStore::KeychainCredentialStore(KeychainStoreOptions options)
    : state_(std::make_unique<State>()) {
    options.check();
    state_->options = std::move(options);
}

KeychainCredentialStore::~KeychainCredentialStore() = default;

bool KeychainCredentialStore::usesSecretStore() const {
    return state_->secretStore;
}

QString KeychainCredentialStore::get(const QString& key) {
    if (state_->secretStore) {
        auto* job = new QKeychain::ReadPasswordJob(state_->options.service);
        job->setKey(key);
        const JobResult result = runJob(job, state_->options.timeoutMs);
        if (result.done && result.error == QKeychain::NoError) {
            return result.text;
        }
        if (result.done && result.error == QKeychain::EntryNotFound) {
            return {};
        }
        state_->giveUp(result);
    }
    return state_->session.value(key);
}

void KeychainCredentialStore::set(const QString& key, const QString& value) {
    if (state_->secretStore) {
        JobResult result;
        if (value.isEmpty()) {
            auto* job = new QKeychain::DeletePasswordJob(state_->options.service);
            job->setKey(key);
            result = runJob(job, state_->options.timeoutMs);
            if (result.done && result.error == QKeychain::EntryNotFound) {
                return;  // nothing was stored
            }
        } else {
            auto* job = new QKeychain::WritePasswordJob(state_->options.service);
            job->setKey(key);
            job->setTextData(value);
            result = runJob(job, state_->options.timeoutMs);
        }
        if (result.done && result.error == QKeychain::NoError) {
            return;
        }
        state_->giveUp(result);
    }
    if (value.isEmpty()) {
        state_->session.remove(key);
    } else {
        state_->session.insert(key, value);
    }
}

}  // namespace orb
