#pragma once
// The save transaction of an XML project's data folder ("<name>.files"): a save leaves on disk
// either every archive of the old project or every archive of the new one, whenever it stops
// (a killed process, a full disk, a failed write, a power loss), and keeps the archive names of
// the format.
//
// Protocol, for the data folder D of one project:
//  1. beginProjectSave(owner, D) first completes or drops a journal left by an earlier save (see
//     recoverProjectSave) and removes the temporary files ("<archive>.tmp" + 12 hex digits)
//     that stopped saves left in D's tree.
//  2. While the transaction is open, every archive that a ZipWriter completes inside D stays
//     under its temporary name beside its target ("staged"); the target keeps the old archive.
//     A ZipReader of this process that opens a staged target reads the staged file, so the
//     document that is saving sees what it wrote. Folders a save makes obsolete are queued
//     (deferFolderRemoval) instead of deleted.
//  3. commitProjectSave(D):
//     a. fsync every staged file, then the folders that hold them and their parents up to D
//        (so folders this save created survive a power loss with what they hold);
//     b. write the journal "D/save.journal" (one "rename <temporary> <target>" line per staged
//        file, paths relative to D, then an "end" line with a checksum of the lines before it)
//        under a temporary name, fsync it, rename it into place and fsync D: the journal is now
//        complete and durable, and it is the moment of commit;
//     c. rename each staged file over its target, then fsync the folders of the targets;
//     d. remove the journal and fsync D;
//     e. delete the queued obsolete folders.
//  A stop before 3b leaves the old project (plus temporary files that step 1 of the next save
//  removes); a stop after it leaves a journal that the next open or save replays (roll forward):
//  a rename whose temporary is gone was done already, so replaying twice is harmless.
//
// A save that fails (commit not reached, or commitProjectSave failing before 3b) is rolled back
// (rollBackProjectSave): each writer recorded, as it staged a file, how to put back what it holds
// in memory (zip_staging.h, recordSaveUndo: paths, flags, entry offsets), their staged files are
// deleted and those records run, so the folder holds the old project and nothing of the failed
// save, and the document holds its changes unsaved. A staged file whose writer recorded no undo
// stays staged while the owner lives, since what the writer holds reads it, and the owner's next
// save commits it with its own (without a rollback, as a caller of beginProjectSave alone
// leaves them, all stay so). When the owner is destroyed without a successful save, its staged
// files are dropped (deleted) at the next call into this registry: the project on disk is the
// old one.
//
// Journals found on disk are outside input: an entry is replayed only when both paths are
// relative, lie inside D without "." or ".." steps, the temporary is the target's name plus the
// temporary suffix and is a regular file (or is gone: renamed before the stop), and the target is
// no folder; an entry that fails these checks, or a journal without a valid end line, is ignored
// (the journal is removed and nothing is renamed: every entry is checked before the first
// rename). The error log names the journal and what was refused, and a rename that fails says
// which one and why.
//
// Threads: safe from any thread; begin, commit and recover of all projects are serialised by one
// process-wide lock. One owner at a time per data folder: another document cannot begin a save
// there while an earlier owner's failed save is still staged. Not for concurrent saves of one
// project by several processes.

#include <memory>
#include <string>

namespace orb {

// The journal's file name inside the data folder.
inline constexpr const char* kSaveJournalName = "save.journal";

// Opens the save transaction of the data folder `folder` (an absolute path, as the document's data
// path gives it) for `owner` (the document being saved), or resumes the one `owner` already has
// there. Creates nothing but runs recoverProjectSave and removes stale temporary files first.
// Fails: false when another live owner holds a transaction on the folder, a journal left there
// cannot be replayed (see recoverProjectSave), or a folder takes the journal's name (the error
// log says so: no commit could place its journal); nothing was staged then.
[[nodiscard]] bool beginProjectSave(const std::shared_ptr<const void>& owner,
                                    const std::string& folder);

// Commits the folder's transaction as steps 3a to 3e above and closes it.
// Fails: false when a staged file or the journal cannot be made durable (the transaction stays
// open, the project on disk is the old one) or a rename fails after the journal was written (the
// transaction is closed; the journal left behind completes the new project at the next open or
// save). True, with nothing to do, when the folder has no open transaction.
[[nodiscard]] bool commitProjectSave(const std::string& folder);

// Completes what a stopped save left in the data folder: a complete journal is replayed (roll
// forward) and removed; an incomplete or invalid one is removed without renaming anything (the
// old project stands). Nothing is done while this process has a transaction open on the folder.
// Fails: false when a complete journal's rename fails (the journal stays for another attempt).
[[nodiscard]] bool recoverProjectSave(const std::string& folder);

// Removes the temporary files "<file name of target>.tmp" + 12 hex digits beside `target` that an
// earlier, stopped write of `target` left (a killed ".orz" save), except those a writer of this
// process still has open or staged. Threads: safe.
void removeStaleTemporaries(const std::string& target);

// Removes every temporary file ("<name>.tmp" + 12 hex digits, regular files only, links not
// followed) in the tree of `folder` that stopped writes left, except those a writer of this
// process still has open or staged, as a save's start does (beginProjectSave). For a data folder
// that no other document has open (the caller knows). Threads: safe.
void removeStaleTemporariesIn(const std::string& folder);

// Rolls back the folder's open transaction after a failed save (see the file comment): deletes
// the staged files the writers' undo records cover, runs those records, newest first, and closes
// the transaction unless a staged file without an undo stays for the owner's next save; the
// obsolete folders queued are kept. Nothing is done when the folder has no open transaction
// (a commit closed it: the journal completes the new project). Threads: safe; the undo records
// run on the calling thread, outside the registry's locks.
void rollBackProjectSave(const std::string& folder);

// Drops the transactions `owner` holds open (a failed save's staged files are deleted): for a
// document that releases the chunks those files belong to (clear, unload, reopen). The project
// on disk stays as the last commit left it. Threads: safe.
void abandonProjectSaves(const std::weak_ptr<const void>& owner);

// Drops at once the transactions of owners that are gone (their staged files are deleted), as
// the next call into this registry would: for a document's destructor, so that what it staged
// does not outlast the process. Threads: safe.
void dropOrphanedProjectSaves();

// Queues `folder` (or a file: a component's file its new archive no longer names) for deletion
// after the commit of the open transaction that covers it; false when none does (the caller
// deletes it now). Threads: safe.
[[nodiscard]] bool deferFolderRemoval(const std::string& folder);

}  // namespace orb
