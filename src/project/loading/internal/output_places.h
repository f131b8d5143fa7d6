#pragma once

// The places of open projects in the process's output guard (foundation/output_path_guard.h):
// what no export of this process may write over while a document is open, and the data
// folders that documents of other programs hold (internal/data_folder_lock.h).
//
// Threads: the refusers run on any thread, concurrently; a DocumentOutputGuard is made and
// destroyed by its document's owner.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/output_path_guard.h"

namespace orb {
class DocumentRoot;
}  // namespace orb

namespace orb::internal {

// Registers, once for the process's life, the refuser of the data folders that documents hold,
// in this process or another: an output inside a folder named "<name>.files" that a document
// holds, or over a project file whose data folder one holds, is refused. It runs after the
// documents' own refusers, which name this process's projects more precisely.
void guardHeldDataFolders();

// One document's refuser: every loaded chunk's photos, the project file, the data archive and
// the data folder (documentGuardedPaths), read anew at each claim and resolved again only when
// they changed. Borrows: the document, which outlives this guard (the document owns it and
// destroys it first). Owns: the registration.
class DocumentOutputGuard {
  public:
    explicit DocumentOutputGuard(const DocumentRoot& document);
    ~DocumentOutputGuard();
    DocumentOutputGuard(const DocumentOutputGuard&) = delete;
    DocumentOutputGuard& operator=(const DocumentOutputGuard&) = delete;

  private:
    std::string refuse(const std::vector<std::string>& paths);

    const DocumentRoot& document_;
    std::mutex mutex_;  // guards the two below
    GuardedPaths places_;
    std::unique_ptr<OutputPathGuard> guard_;
    OutputRefuserRegistration registration_;  // declared last: ended first
};

}  // namespace orb::internal
