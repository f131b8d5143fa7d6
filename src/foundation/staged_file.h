#pragma once

// Writing a file so that a failed or stopped write never leaves a partial file under its name:
// the bytes go to a new temporary file beside the destination (same folder, so the rename is
// atomic), which is renamed onto the destination only when every write, the flush and the close
// succeeded. On any failure the destination keeps what it held and the temporary is removed.
// Every file is an OutputFile (foundation/output_file.h): its destination is claimed first, for
// an export unless the caller writes the project's own data (OutputUse), and a refused claim
// writes nothing.
//
// Four forms, one rule: StagedFile for writers that stream (and may stop half-way),
// writeFileStaged for a body writing onto a stream, replaceFileWithBytes for bytes already in
// memory, and StagedFileSet for the several files of one format (a model with its material
// library and textures, a Shapefile with its companions, an image with its world file, tiles),
// all claimed before any is written and written whole before any is renamed.
// A destination that names something other than a regular file or a symbolic link (a folder, a
// device, a pipe) is refused, since the rename would replace it; a symbolic link is itself replaced
// by the new file (the file it named is left as it was).
//
// Messages: the failure texts are "Can't create file: <path> (<reason>)", "Can't write file:
// <path>" (with " (<reason>)" when the system said why: writeFailureReason), "Can't rename file:
// <path> (<reason>)" and a claim's refusal (outputRefusal).
// Threads: one thread per StagedFile; the functions are stateless.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/output_file.h"

namespace orb {

namespace utf8 {
class ofstream;
}  // namespace utf8

// True when nothing is at `path` or it is a regular file or a symbolic link: what a rename into
// place may replace.
[[nodiscard]] bool isReplaceableOutput(const std::string& path);

// " (<the system's text>)" for an errno that tells why a write failed (a full disk or quota, a
// file past its size limit, an I/O error, a read-only or forbidden place); "" for any other, which
// may be a later call's rather than the write's.
std::string writeFailureReason(int error);

// Owns: the temporary file until commit renames it; discard (and the destructor) remove an
// uncommitted one.
class StagedFile {
  public:
    StagedFile();
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Discards any file still open, then claims `path` for `use` (an export unless said), creates
    // the temporary beside it and opens a stream on it (binary unless `binary` is false) with a
    // write buffer of `bufferSize` bytes.
    // Fails: false, nothing created, with error() saying why, when the claim is refused (a path
    // naming something a rename must not replace, or a place the process's guard keeps) or the
    // temporary cannot be created or opened.
    [[nodiscard]] bool open(const std::string& path, bool binary = true,
                            std::size_t bufferSize = std::size_t{10} << 20);
    [[nodiscard]] bool open(const std::string& path, OutputUse use, bool binary = true);
    // The same for a file of `claim` (a set claimed at once).
    [[nodiscard]] bool open(const OutputClaim& claim, const std::string& path, bool binary = true);
    // The stream to write to; valid between a successful open and commit or discard.
    std::ostream& stream();
    // The stream is open and still good.
    bool good() const;
    bool isOpen() const { return file_.isOpen(); }
    // The temporary file's name (for a library that reopens it by name); "" when none is open.
    const std::string& temporaryPath() const { return file_.temporaryPath(); }
    // Flushes and closes the stream and renames the temporary onto the destination.
    // Fails: false, the temporary removed and the destination untouched, when any write, the
    // close or the rename failed (error() says which).
    [[nodiscard]] bool commit();
    // Flushes and closes the stream and hands the file over to the caller (`file`), who commits
    // or discards it (a StagedFileSet keeps it for its commit).
    // Fails: false, the temporary removed, when any write or the close failed.
    [[nodiscard]] bool close(OutputFile& file);
    // Closes the stream and removes the temporary file; nothing when none is open. A stream that
    // failed (a write the disk refused) is noted as the thread's output failure, with the
    // system's reason (lastOutputFailure), for the writer's caller to say why.
    void discard();
    // Why the last open or commit failed; "" after a success.
    const std::string& error() const { return error_; }

  private:
    bool openFile(OutputFile file, bool binary, std::size_t bufferSize);
    // Flush and close, checked; on failure the temporary is removed.
    bool finish();

    std::unique_ptr<utf8::ofstream> stream_;
    OutputFile file_;
    std::string error_;
};

// Runs `body` on the stream of a StagedFile over `path` and commits it only when the body
// returned true. An exception of the body (a stopped task) removes the temporary and passes
// through. Fails: false with the reason in `error` when given.
[[nodiscard]] bool writeFileStaged(const std::string& path,
                                   const std::function<bool(std::ostream&)>& body,
                                   bool binary = true, std::string* error = nullptr,
                                   OutputUse use = OutputUse::Export);

// Writes `bytes` as the whole new content of `path` through a StagedFile.
// Fails: false with the reason in `error` when given.
[[nodiscard]] bool replaceFileWithBytes(const std::string& path, std::string_view bytes,
                                        std::string* error = nullptr,
                                        OutputUse use = OutputUse::Export);

// The files of one output that belong together, each written whole under a temporary name beside
// its destination (write, flush and close checked) and renamed into place only when every one of
// them was written: a failed or stopped write leaves the old set (or none), never a partial file.
// A writer that knows its files beforehand claims them all first (claim), so a refused side file
// or tile stops the output before anything is written.
//
// The commit makes every file durable (fsync) before the first rename, then renames the side
// files in the reverse of the order they were staged and the main file last: a writer stages a
// file before the files it names (a model, its material library, the textures the library
// names), so whatever a file names is in place before it, and a set whose main file is new has
// every companion new too. What remains is the window of the renames themselves: a kill between
// the first and the last leaves some companions new beside the old main file (README.md says so).
// Two writers of one set (two processes exporting to one path) commit one after the other: the
// removals and renames of a commit hold the set's lock (OutputSetLock, foundation/output_file.h),
// named by its main file, so the later commit's whole set stands, never files of both. A writer
// whose set may lack a file an earlier set of that name had, and that would misdescribe its own
// (a world file beside an image written without one), names it with supersede: the commit
// removes it under the same lock.
// Owns: the temporaries not yet renamed; the destructor removes them. Threads: one thread.
class StagedFileSet {
  public:
    StagedFileSet() = default;
    ~StagedFileSet();
    StagedFileSet(const StagedFileSet&) = delete;
    StagedFileSet& operator=(const StagedFileSet&) = delete;

    // Claims every path the set will hold, for `use`, before any is written; a path staged
    // later that this claim does not cover is claimed alone.
    // Fails: false, nothing written, with the refusal in error().
    [[nodiscard]] bool claim(const std::vector<std::string>& paths,
                             OutputUse use = OutputUse::Export);
    // Writes the file through `body` (or `bytes`) under a temporary name beside `path`.
    // Fails: false, nothing left of this file, with the reason in error(): a refused claim, a
    // temporary that cannot be made, a body that returned false, a failed write or close. An
    // exception of the body removes this file's temporary and passes through.
    [[nodiscard]] bool stage(const std::string& path,
                             const std::function<bool(std::ostream&)>& body);
    [[nodiscard]] bool stage(const std::string& path, std::string_view bytes);
    // Takes in a file whose temporary a library filled by name (an OutputFile of this set's
    // claim, or its own). Fails: false when `file` holds no temporary (error() gives its error).
    [[nodiscard]] bool adopt(OutputFile file);
    // A file of this set's claim for a writer that fills it by name, then hands it to adopt.
    OutputFile file(const std::string& path) const;
    // The destinations staged so far, in the order staged.
    std::vector<std::string> destinations() const;
    // Files that describe what the set replaces and would misdescribe the new files (GDAL's
    // statistics beside a raster): the commit removes them (removeSupersededFiles) once every
    // staged file is durable, before the first rename. A path the set stages is left to its
    // rename.
    void supersede(const std::vector<std::string>& paths);
    // Makes every staged file durable, then, holding the lock of the set named by `main` (the
    // first path claimed, or else staged, when none is given; a main file that is not staged
    // still names the set, as the chosen name of a tiled output), removes the superseded files
    // and renames the staged ones into place: the side files in the reverse of the order staged,
    // the one whose destination is `main` (when staged) last.
    // Fails: false at the first sync, removal or rename that fails, with error() naming it
    // (before any rename when a sync or a removal fails; files renamed before the failed rename
    // stay in place; the destructor removes the others), and, before any removal or rename, when
    // another writer of the set held its lock past the wait's limit (OutputSetLock's error).
    [[nodiscard]] bool commit(const std::string& main = std::string());
    // Why the last claim, stage or commit failed.
    const std::string& error() const { return error_; }

  private:
    std::unique_ptr<OutputClaim> claim_;
    std::string first_;  // the first path claimed: the set's name when commit is given none
    OutputUse use_ = OutputUse::Export;
    std::vector<OutputFile> staged_;
    std::vector<std::string> superseded_;
    std::string error_;
};

}  // namespace orb
