/*
 * Holds one process-wide store behind a mutex, an in-memory map at first; installing swaps in
 * another, and lookups return a reference to the one held at that moment.
 */
#include "commands/publish/credential_store.h"

#include <QMap>
#include <mutex>

namespace orb {

namespace {

class SessionStore : public CredentialStore {
  public:
    QString get(const QString& key) override { return values_.value(key); }
    void set(const QString& key, const QString& value) override {
        if (value.isEmpty()) {
            values_.remove(key);
        } else {
            values_.insert(key, value);
        }
    }

  private:
    QMap<QString, QString> values_;
};

struct StoreSeam {
    std::mutex mutex;
    std::shared_ptr<CredentialStore> store = std::make_shared<SessionStore>();
};

StoreSeam& storeSeam() {
    static StoreSeam seam;
    return seam;
}

}  // namespace

CredentialStore::~CredentialStore() = default;

std::shared_ptr<CredentialStore> installCredentialStore(std::shared_ptr<CredentialStore> store) {
    if (!store) {
        store = std::make_shared<SessionStore>();
    }
    const std::lock_guard<std::mutex> lock(storeSeam().mutex);
    // The swap leaves the replaced store in the parameter, so the caller takes over its share of
    // ownership and it is not destroyed under the lock.
    std::swap(storeSeam().store, store);
    return store;
}

CredentialStore& credentialStore() {
    const std::lock_guard<std::mutex> lock(storeSeam().mutex);
    return *storeSeam().store;
}

}  // namespace orb
