#pragma once

// The desktop's secret store behind CredentialStore (credential_store.h): the account data of
// the publish dialogs kept through QtKeychain (on Linux the Secret Service over D-Bus, as
// GNOME Keyring and KWallet offer it), one entry per key under the options' service name. The
// program installs one at start-up of the interface; tests use the in-memory store.
//
// Never the settings file: QtKeychain's insecure fallback (a plain settings file) stays off,
// and nothing of a value, nor the key it belongs to, is logged.
//
// When the secret store cannot be used (no Secret Service on the session bus, a store the user
// refused to unlock, a job that did not finish in time), the store says so once in the log and
// from then on keeps values in memory for this session only: get answers from there, and
// nothing is written anywhere. It does not ask the secret store again in that session, so a
// refused unlock is not asked for again at every dialog.
//
// Threads: the interface thread only: each call runs its keychain job in a local event loop,
// bounded by `timeoutMs`. Fails: never throws; an unreadable entry reads as empty text.

#include <QString>
#include <memory>

#include "commands/publish/credential_store.h"
#include "foundation/product_title.h"

namespace orb {

struct KeychainStoreOptions {
    // The keychain's service name of every entry (what the desktop's key manager shows).
    QString service = QString::fromUtf8(kProductTitle);
    // Longest wait for one keychain job, milliseconds, > 0 (the desktop may ask the user to
    // unlock the store meanwhile).
    int timeoutMs = 60000;

    // Throws std::invalid_argument saying which field is wrong.
    void check() const;
};

class KeychainCredentialStore : public CredentialStore {
  public:
    // Fails: options.check().
    explicit KeychainCredentialStore(KeychainStoreOptions options = {});
    ~KeychainCredentialStore() override;
    KeychainCredentialStore(const KeychainCredentialStore&) = delete;
    KeychainCredentialStore& operator=(const KeychainCredentialStore&) = delete;

    QString get(const QString& key) override;
    void set(const QString& key, const QString& value) override;

    // False once the secret store could not be used: values since then live in memory only.
    bool usesSecretStore() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orb
