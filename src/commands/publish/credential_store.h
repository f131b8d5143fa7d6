#pragma once

// Where the publish dialogs remember account data (the keys under "upload/": tokens, owner and
// user names, e-mail addresses, passwords). Never the plain settings file: the interface installs
// the desktop's secret store here (KeychainCredentialStore, keychain_credential_store.h, through
// PublishInterface); without one the values are kept in memory for this session only and are
// gone when the program ends. Nothing of them is logged.
//
// Threads: the interface thread (the seam itself is serialised). Fails: get gives an empty text
// for an absent key or a store that cannot be read.

#include <QString>
#include <memory>

namespace orb {

class CredentialStore {
  public:
    virtual ~CredentialStore();
    virtual QString get(const QString& key) = 0;
    // An empty value forgets the key.
    virtual void set(const QString& key, const QString& value) = 0;
};

// Installs the store (null: a fresh in-memory one); returns the one replaced.
std::shared_ptr<CredentialStore> installCredentialStore(std::shared_ptr<CredentialStore> store);
CredentialStore& credentialStore();

}  // namespace orb
