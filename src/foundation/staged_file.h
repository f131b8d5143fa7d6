#pragma once

// Writing a file so that a failed or stopped write never leaves a partial file under its name:
// the bytes go to a new temporary file beside the destination (same folder, so the rename is
// atomic), which is renamed onto the destination only when every write, the flush and the close
// succeeded. On any failure the destination keeps what it held and the temporary is removed.
//
// Three forms, one rule: StagedFile for writers that stream (and may stop half-way),
// writeFileStaged for a body writing onto a stream, replaceFileWithBytes for bytes already in
// memory. A destination that names something other than a regular file or a symbolic link (a
// folder, a device, a pipe) is refused, since the rename would replace it; a symbolic link is
// itself replaced by the new file (the file it named is left as it was).
//
// Messages: the failure texts are "Can't create file: <path>", "Can't write file: <path>" and
// "Can't rename file: <path>".
// Threads: one thread per StagedFile; the functions are stateless.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace orb {

namespace utf8 {
class ofstream;
}  // namespace utf8

// True when nothing is at `path` or it is a regular file or a symbolic link: what a rename into
// place may replace.
[[nodiscard]] bool isReplaceableOutput(const std::string& path);

// Owns: the temporary file until commit renames it; discard (and the destructor) remove an
// uncommitted one.
class StagedFile {
  public:
    StagedFile();
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Discards any file still open, then creates the temporary beside `path` and opens a stream
    // on it (binary unless `binary` is false) with a write buffer of `bufferSize` bytes.
    // Fails: false, nothing created, with error() saying why, when the path names something a
    // rename must not replace or the temporary cannot be created or opened.
    [[nodiscard]] bool open(const std::string& path, bool binary = true,
                            std::size_t bufferSize = std::size_t{10} << 20);
    // The stream to write to; valid between a successful open and commit or discard.
    std::ostream& stream();
    // The stream is open and still good.
    bool good() const;
    bool isOpen() const { return !temporary_.empty(); }
    // The temporary file's name (for a library that reopens it by name); "" when none is open.
    const std::string& temporaryPath() const { return temporary_; }
    // Flushes and closes the stream and renames the temporary onto the destination.
    // Fails: false, the temporary removed and the destination untouched, when any write, the
    // close or the rename failed (error() says which).
    [[nodiscard]] bool commit();
    // Closes the stream and removes the temporary file; nothing when none is open.
    void discard();
    // Why the last open or commit failed; "" after a success.
    const std::string& error() const { return error_; }

  private:
    std::unique_ptr<utf8::ofstream> stream_;
    std::string path_;
    std::string temporary_;
    std::string error_;
};

// Runs `body` on the stream of a StagedFile over `path` and commits it only when the body
// returned true. An exception of the body (a stopped task) removes the temporary and passes
// through. Fails: false with the reason in `error` when given.
[[nodiscard]] bool writeFileStaged(const std::string& path,
                                   const std::function<bool(std::ostream&)>& body,
                                   bool binary = true, std::string* error = nullptr);

// Writes `bytes` as the whole new content of `path` through a StagedFile.
// Fails: false with the reason in `error` when given.
[[nodiscard]] bool replaceFileWithBytes(const std::string& path, std::string_view bytes,
                                        std::string* error = nullptr);

}  // namespace orb
