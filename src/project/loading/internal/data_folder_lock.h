#pragma once

// Who has a project's data folder open: every document that opened or saved a project holds a
// shared lock on its data folder (flock on the folder itself, so nothing is added to the
// project), released with the document or by the system when its process dies. A document that
// gets the lock exclusively knows that no other document, in this process or another, has the
// project open: only then may it take files nobody names for a stopped write's leftovers, since a
// document open elsewhere may be writing them (a processing node, a second window).
//
// Threads: one owner; the lock is the file description's, so two locks of one process on one
// folder exclude each other as two processes' do. Fails: by result; a folder that cannot be
// opened or a file system without locks gives no lock (and no exclusive one).

#include <string>

namespace orb::internal {

class DataFolderLock {
  public:
    // Opens `folder` (no lock yet). Owns: the descriptor.
    explicit DataFolderLock(const std::string& folder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Takes the lock exclusively when no other holder has the folder, without waiting.
    // Fails: false (another document has the project open, or no lock can be had).
    [[nodiscard]] bool takeExclusive();
    // Takes the shared lock (or turns the exclusive one shared), waiting only while another
    // document holds it exclusively (its sweep at open).
    void share();
    // Holds the lock, shared or exclusive.
    bool held() const { return held_; }

    // Whether some document, in this process or another, holds `folder` (its exclusive lock
    // cannot be had at once). Taken and given back at once when free; false for a folder that
    // cannot be opened or a file system without locks.
    [[nodiscard]] static bool isHeld(const std::string& folder);

  private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace orb::internal
