#pragma once

// The one way to open a file for writing: an OutputFile claims its destination in its
// constructor (OutputClaim, foundation/output_path_guard.h), for an export or for the project's
// own data, and only then creates the temporary file beside it that the writer fills; the
// temporary is renamed onto the destination when the writer commits. A refused claim creates
// nothing. Writers that stream take StagedFile and StagedFileSet (foundation/staged_file.h),
// which are made of OutputFiles; a library that opens the file by name itself (libtiff, SQLite,
// libharu, the zip layer) writes into temporaryPath().
//
// Temporaries are named "<destination>.tmp" and 12 lower-case hex digits, unique across threads
// and processes (created exclusively); a destination whose name is longer than 231 bytes lends
// its first 222 (whole characters) and "~" with 8 hex digits of the whole name's digest, so
// that a temporary's name stays within 247 bytes, two long names that begin alike keep their
// temporaries apart, and a file of any name a file system holds (255 bytes) can be written, with
// room beside the temporary for what is named after it (its scratch). From the moment it is made
// until its rename (a file of a set waiting for the set's commit included, up to 256 such files in
// the process) its writer holds an exclusive flock on it, so a sweep of stale temporaries, in this
// process or another, spares it, and two writers of one destination each keep their own: the later
// rename wins. A sweep removes a temporary only while it holds that lock itself, and a scratch
// only once its temporary is gone or so held: on a file system without locks (flock fails, as on a
// network mount without a lock service) a temporary is taken unheld and a sweep removes neither,
// as it cannot tell a stopped writer's from a live one's. The temporaries of a writer that was
// killed hold no lock and are swept, with what belongs to them (a temporary of the temporary, as
// "<destination>.tmp<12>.tmp<12>", and the temporary's scratch, outputScratchPath): by the next
// claim of the same destination (removeStaleOutputTemporaries) and, in a data folder and beside a
// project file, by the next save or open of the project.
// A replaced file's permission bits carry over to its successor, and the files that described
// it and would misdescribe its successor (setSupersededFiles) go just before the rename.
//
// The renames of a set of files (StagedFileSet, foundation/staged_file.h) are one step among the
// writers of the set: its commit holds OutputSetLock, an exclusive flock on
// "<main file>.tmp000000000000" beside the set's main file, for its removals and renames only, so
// that of two writers of one set, in one process or two, the later commit's whole set stands and
// never a mix of both. The lock's file is a temporary of the main file: its holder removes it as
// it lets go, and what a killed holder leaves (the system ends the lock) the next claim sweeps.
// A writer that finds it held waits for it up to a limit (kOutputSetWaitSeconds), far beyond what
// a set's renames take, and then fails rather than mixing its files into the other's; where no
// such file can be made or locked (a read-only folder, a file system without locks) the commit
// goes on unlocked, as before the lock. On a network mount the lock holds among the machines
// whose mount passes locks to the server.
//
// The thread's file change gate (file_change_gate.h) is asked before the temporary is made and
// before its rename; a refusal is a failure to create or to rename (EPERM).
// Messages: "Can't create file: <path> (<reason>)" when the temporary cannot be made, "Can't
// rename file: <path> (<reason>)" when the rename fails, and the claim's refusal when it was
// refused.
// Threads: one thread per OutputFile; the free functions are safe from any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/output_path_guard.h"

namespace orb {

// Whether `name` (a file name, no folder) is a temporary of the file named `base`: `base` (or
// the part of a long one its temporaries begin with, see above), ".tmp" and 12 lower-case hex
// digits.
[[nodiscard]] bool isOutputTemporaryOf(const std::string& name, const std::string& base);
// Whether `name` is a temporary of some file.
[[nodiscard]] bool isOutputTemporaryName(const std::string& name);
// Whether a writer, in this process or another, still holds the temporary at `path`.
[[nodiscard]] bool outputTemporaryInUse(const std::string& path);
// Removes the temporary at `path` (the name itself, links not followed) when no writer holds it
// and `stale` (none: always) agrees, asked while this call holds the temporary's lock. A sweep
// with tests of its own makes them here: a test made apart from the removal can find a writer's
// new temporary in the moment before its writer locks it, and then remove it from under the
// writer. True when it was removed.
bool removeUnheldOutputTemporary(const std::string& path,
                                 const std::function<bool()>& stale = nullptr);
// Removes the temporaries beside each of `targets` (regular files, links not followed) that no
// writer holds: what a stopped write of that name left. Each folder is listed once.
void removeStaleOutputTemporaries(const std::vector<std::string>& targets);
// The same for every temporary directly in `folder` (no sub-folder).
void removeStaleOutputTemporariesIn(const std::string& folder);
// The temporaries directly in `folder` that a writer of another process holds, on this machine
// or another of a network mount: for a writer that alone may replace files there now (a
// processing node that holds its work item), which removes those of a file before it renames
// its own onto it, so that an earlier writer stopped between its last check and its rename (a
// node the server took off the item, going on later) finds its file gone and replaces nothing.
// A temporary nobody holds is left out (the sweeps take it); one this process holds is told by
// the system's lock table (/proc/locks), and without the table none is given. On a file system
// without locks no temporary is held.
std::vector<std::string> rivalOutputTemporariesIn(const std::string& folder);
// Where the writer of `temporary` keeps what it needs beside it while it fills it (a file or a
// folder): "<temporary>.scratch". Swept with the temporary once no writer holds that.
std::string outputScratchPath(const std::string& temporary);

// The last failure to make, write or rename a file on this thread, as its writer said it ("Can't
// write file: <path> (No space left on device)", a claim's refusal); "" when none since
// clearOutputFailure. For a caller layers above the writer that failed (a project save, whose
// component writers answer false) to say why in its own message.
const std::string& lastOutputFailure();
// The system's reason in that failure (" (No space left on device)"), "" when it gave none: for a
// caller whose own message names the file and whose writer's account would say it again.
const std::string& lastOutputFailureReason();
void clearOutputFailure();
// Called by the writers when a file fails; the later failure replaces the earlier. `why` is the
// whole account (a refusal), or `what` failed ("Can't write file: <path>") followed by `reason`,
// the system's reason as " (<strerror text>)" (writeFailureReason, foundation/staged_file.h),
// "" when it gave none.
void noteOutputFailure(const std::string& why);
void noteOutputFailure(const std::string& what, const std::string& reason);
// The system's reason for `error` (an errno) as it follows a message: " (<strerror text>)", "" for
// 0. The one place such a reason is formed; writeFailureReason (foundation/staged_file.h) keeps to
// the errors that say why a write failed.
std::string systemReason(int error);
// A caller's message for an output that failed ("Can't write points: <path>"), as one line with
// the reason of the last failure noted on this thread since clearOutputFailure: the system's
// reason ("Can't write points: <path> (Permission denied)"), else the writer's whole account in
// brackets (a refusal, which names its own file), else `message` alone.
std::string outputFailureMessage(const std::string& message);
// Removes each of `paths` that is a regular file or a symbolic link (the link itself, never what
// it names), each removal asked of the thread's file change gate (removeFile); a path with
// nothing there, or with a folder or anything else, is left. For the files beside an output that
// describe the file it replaces (GDAL's statistics beside a raster), which must not outlive it.
// Fails: false at the first that cannot go, `error` saying "Can't remove file: <path>
// (<reason>)"; the ones before it are gone.
[[nodiscard]] bool removeSupersededFiles(const std::vector<std::string>& paths, std::string& error);

// How long a commit of a set waits for another writer of the same set to end its renames.
inline constexpr double kOutputSetWaitSeconds = 120;

// The name of the lock that the commits of the sets whose main file is `main` take (see above):
// "<main>.tmp000000000000", or the shortened stem of a long name with the same digits.
[[nodiscard]] std::string outputSetLockPath(const std::string& main);

// Owns: the lock of one set's commit, from construction to destruction (see above).
// Fails: acquired() false, with error() saying why, when another writer held the lock past the
// wait limit; a lock that cannot be made or taken (no locks on the file system) is no failure:
// acquired() is true and nothing is held. Threads: one thread; two objects of one process, on
// any threads, exclude each other as two processes' do.
class OutputSetLock {
  public:
    explicit OutputSetLock(const std::string& main);
    ~OutputSetLock();
    OutputSetLock(const OutputSetLock&) = delete;
    OutputSetLock& operator=(const OutputSetLock&) = delete;

    // The commit may go on: the lock is held, or none can be had on this file system.
    bool acquired() const { return error_.empty(); }
    // "Can't rename file: <main> (another writer of these files is still putting its own in
    // place)" when the wait ran out; "" otherwise.
    const std::string& error() const { return error_; }

  private:
    std::string path_;
    std::string error_;
    int fd_ = -1;
};

// Owns: the temporary until commit renames it or release hands it over; the destructor and
// discard remove it otherwise.
class OutputFile {
  public:
    OutputFile() = default;
    // Claims `path` alone for `use` and creates its temporary.
    // Fails: !isOpen(), nothing created, error() saying why.
    explicit OutputFile(const std::string& path, OutputUse use = OutputUse::Export);
    // One file of `claim`, which covers `path` (a path it does not cover is claimed alone).
    // Fails: as above, and when the claim was refused (error() is its refusal).
    OutputFile(const OutputClaim& claim, const std::string& path);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // A temporary is there, not yet committed, released or discarded.
    bool isOpen() const { return !temporary_.empty(); }
    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return temporary_; }
    // Why the file could not be made or committed; "" otherwise.
    const std::string& error() const { return error_; }

    // The writer is done with the temporary; the file stays this object's, to commit or
    // discard, and stays locked while the process keeps fewer than 256 such locks (a set of
    // thousands of tiles keeps no descriptor per file).
    void close();
    // Makes the temporary's content durable (fsync). Fails: false, with the reason in errno.
    [[nodiscard]] bool sync();
    // Files beside the destination that describe what it holds now and would misdescribe what
    // replaces it: commit removes them (removeSupersededFiles) immediately before its rename.
    void setSupersededFiles(std::vector<std::string> paths) { superseded_ = std::move(paths); }
    // Removes the superseded files, then renames the temporary onto the destination. Fails:
    // false, the temporary removed and the destination untouched, error() set (a superseded
    // file that could not go stops the rename).
    [[nodiscard]] bool commit();
    // Hands the temporary over (a save transaction keeps it until its commit): it is neither
    // renamed nor removed by this object. Returns its name.
    std::string release();
    // Removes the temporary; nothing when none is there.
    void discard();

  private:
    void create(const OutputClaim& claim);
    // Ends the hold on the temporary.
    void unlock();

    std::string path_;
    std::string temporary_;
    std::string error_;
    std::vector<std::string> superseded_;  // removed by commit before the rename
    int lock_ = -1;                        // the descriptor holding the temporary's flock
    bool parked_ = false;  // held after close, counted among the process's kept locks
};

}  // namespace orb
