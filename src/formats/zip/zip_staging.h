#pragma once
// How a save transaction of a layer above takes part in the files ZipWriter and ZipReader use.
// Without one installed, a completed archive replaces its target at once and a path opens that
// file. The project library installs the transaction of its data folders (project/archive/
// save_journal.h): a completed archive inside a project being saved then stays under its
// temporary name until the save commits, and a reader of its target reads that staged file.
//
// The temporary files of writers that are still open are kept here, so that a sweep of stale
// temporaries (a stopped save's leftovers) can spare them whoever installed what.

#include <functional>
#include <string>

namespace orb {

// The calls a file ZipWriter and ZipReader make into the installed transaction.
// Threads: called from any thread, concurrently; an implementation is safe so.
class ZipStaging {
  public:
    virtual ~ZipStaging() = default;

    // Records `temporary`, a completed archive, as the new content of `target` when an open
    // transaction covers the target; the writer then leaves the temporary in place. False when
    // none covers it: the writer renames the temporary over the target as usual.
    [[nodiscard]] virtual bool stageReplacement(const std::string& target,
                                                const std::string& temporary) = 0;

    // The staged file of `path` when an open transaction has one, else `path` itself.
    virtual std::string stagedSource(const std::string& path) = 0;

    // Takes back `temporary`, staged for `target` by stageReplacement: the transaction forgets it
    // and the file is the caller's again (a component whose save failed after staging one of its
    // files). False, nothing changed, when it is not the file staged for `target`.
    [[nodiscard]] virtual bool withdrawReplacement(const std::string& target,
                                                   const std::string& temporary) {
        (void)target;
        (void)temporary;
        return false;
    }

    // Records `undo` with the open transaction that covers `target`, for the writer that staged
    // the new content of `target` and bound what it holds in memory to it (paths, flags, entry
    // offsets): run, newest first, if the transaction is rolled back instead of committed (the
    // save failed), so that what the writer holds is as it was before the write; dropped at the
    // commit. The staged file of a target with an undo goes with the rollback; one without stays
    // staged for the owner's next save, since what its writer holds still reads it. False,
    // nothing recorded, when no open transaction covers `target`.
    [[nodiscard]] virtual bool recordUndo(const std::string& target, std::function<void()> undo) {
        (void)target;
        (void)undo;
        return false;
    }

    // Queues `path`, a file that the new content of the transaction covering it no longer
    // names, for deletion after that transaction commits. False, nothing queued, when no open
    // transaction covers it: the caller deletes it at once.
    [[nodiscard]] virtual bool deferRemoval(const std::string& path) {
        (void)path;
        return false;
    }

    // True when a test chose this file operation to fail. Called, and counted, once as a writer
    // opens a file archive and once as it completes one (ZipWriter::open and ZipWriter::close),
    // and once as a component puts a file of its own in place (injectedFileFailure).
    [[nodiscard]] virtual bool injectedSaveFailure() = 0;
};

// Installs `staging` for every file archive opened or completed from now on (null: none).
// Borrows: `staging`, which must outlive every call made through it (in practice, the process).
// Threads: safe at any time; a writer or reader already inside a call may finish with the old one.
void setZipStaging(ZipStaging* staging);

// Whether `temporary` is the temporary file of a file ZipWriter of this process that is still
// open (between open and the end of close or abandonment). Threads: safe.
[[nodiscard]] bool isLiveTemporary(const std::string& temporary);

// Files a component keeps beside its archives (a dense cloud's node file) take part in the same
// transaction through these calls, instead of being renamed into place and opened directly.
// Threads: safe.
//
// Offers `temporary`, a completed file beside `target` (an OutputFile's temporary), as the new
// content of `target`: true when the installed transaction staged it (it replaces `target` at the
// commit, stagedFileSource names it meanwhile, and the transaction owns it), false when none
// covers `target` (the caller renames it over `target` itself).
[[nodiscard]] bool stageFileReplacement(const std::string& target, const std::string& temporary);
// Takes back a file that stageFileReplacement staged (ZipStaging::withdrawReplacement of the
// installed transaction): the transaction forgets it and the caller owns it again. False when it
// is not staged for `target`.
[[nodiscard]] bool withdrawFileReplacement(const std::string& target, const std::string& temporary);
// The file to open for reading `path`: its staged replacement while a transaction holds one, else
// `path` itself.
std::string stagedFileSource(const std::string& path);
// Why the archive `path` a component keeps on disk (or its staged replacement) can no longer serve
// a save: "it is missing (...)" or "it is no whole archive any more (...)"; empty when it opens
// whole. For the save's check of the files it relies on.
std::string damagedArchive(const std::string& path);
// A temporary file (an OutputFile's) that a component keeps for longer than a
// write, such as a dense cloud's working copy of edits: while this process holds it,
// isLiveTemporary is true for it and a sweep of stale temporaries spares it; left behind by a
// process that stopped, it is swept like any other. Release it before removing or renaming it.
void holdTemporary(const std::string& temporary);
void releaseTemporary(const std::string& temporary);
// Deletes a file of a component that the component's next archive no longer names (an image
// block it dropped): after the commit of the installed transaction that covers it, so that a save
// stopped before its commit leaves every file the old archive names; at once when none covers
// it. Failures are ignored (a file left behind costs space only).
void removeFileAfterCommit(const std::string& path);
// Records with the installed transaction how to put back what a writer bound to the staged file
// of `target` if the save is rolled back (ZipStaging::recordUndo): a writer calls it once its
// staged write succeeded. Nothing is recorded when no transaction covers `target` (the write was
// final). Threads: safe; `undo` runs on the thread that rolls the save back.
void recordSaveUndo(const std::string& target, std::function<void()> undo);
// True when a test chose this file operation to fail. A writer of such a file calls it, and so
// counts one operation, once as it is about to put the completed file in place.
[[nodiscard]] bool injectedFileFailure();

}  // namespace orb
