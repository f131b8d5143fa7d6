#pragma once

// A text or binary output file written under a temporary name in its own folder and renamed
// onto its final name only when every write succeeded, so that a failed export leaves either
// the earlier file or none, never a truncated one.

#include <cstddef>
#include <memory>
#include <string>

#include "foundation/utf8_stream.h"

namespace orb::internal {

// Buffer of every export stream (10 MiB).
inline constexpr size_t kExportStreamBuffer = size_t{10} << 20;

// True when nothing is at `path` or it is a regular file or a link: what a rename into place may
// replace. A device, pipe or folder at the path is never replaced by an output.
[[nodiscard]] bool isReplaceableOutput(const std::string& path);

// Owns: the temporary file until `commit` renames it; the destructor removes an uncommitted one.
// Threads: one thread at a time.
class StagedFile {
  public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary beside `path` and opens the stream on it (binary when asked).
    // Fails: false when the temporary cannot be created or opened, or when the path names
    // something other than a regular file (a device, a pipe, a folder), which the rename would
    // replace.
    [[nodiscard]] bool open(const std::string& path, bool binary);
    // The stream to write to; valid after a successful open.
    utf8::ofstream& stream() { return *stream_; }
    // Flushes and closes the stream and renames the temporary onto the path.
    // Fails: false when any write, the close or the rename failed; the temporary is removed.
    [[nodiscard]] bool commit();

  private:
    void discard();

    std::string path_;
    std::string temporary_;
    std::unique_ptr<utf8::ofstream> stream_;
};

}  // namespace orb::internal
