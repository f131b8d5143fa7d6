#pragma once
// Test support: ending the process at a given rename of an output file, to show what a kill
// between the renames of a set of files (a model with its material library and textures, a
// Shapefile with its companions, tiles) leaves on disk, failing a given sync, as a disk that
// reports an I/O error would, failing every lock, as a file system without locks does, and
// watching a set's commit wait for another writer's. Counted are the renames of
// OutputFile::commit, the one place a written file reaches its name, and the syncs of
// OutputFile::sync. Defined in the library (foundation/output_file.cpp), where the rename, the
// sync and the locks consult them. Threads: the counters are atomic; arm them only while one
// writer runs; set the wait's limit and watcher, and the locks' failure, before the writers start
// and give them back after.

#include <cstdint>
#include <functional>

namespace orb::testing {

// The exit status of a process that stopAtOutputRename ended.
inline constexpr int kStoppedOutputStatus = 87;

// The `n`th rename from now ends the process at once, before it is carried out (std::_Exit with
// kStoppedOutputStatus: no destructor, flush or cleanup runs), as a kill at that moment would;
// 0 disarms. Resets the count. For a forked test child.
void stopAtOutputRename(std::uint64_t n);

// Renames counted since the last stopAtOutputRename.
std::uint64_t outputRenamesCounted();

// The `n`th sync from now fails (after its fsync ran); 0 disarms. Resets the count.
void failOutputSync(std::uint64_t n);

// Syncs counted since the last failOutputSync.
std::uint64_t outputSyncsCounted();

// From now on every lock the output files take or test (a temporary's, a set's
// OutputSetLock, a sweep's test of either, foundation/output_file.h) fails with `error` (an
// errno), as each does on a file system without locks: ENOLCK on a network mount without a lock
// service, EOPNOTSUPP or EINVAL on one whose driver has none. 0 gives the system's locks back.
void failOutputLocks(int error);

// How long the commit of a set waits for another writer's lock of the same set (OutputSetLock,
// foundation/output_file.h); a negative value gives back kOutputSetWaitSeconds.
void setOutputSetWaitLimit(double seconds);

// Called on the committing thread each time a commit finds its set's lock held by another writer
// and begins to wait for it (null: nothing), for a test that must see the wait begin.
void onOutputSetWait(std::function<void()> call);

}  // namespace orb::testing
