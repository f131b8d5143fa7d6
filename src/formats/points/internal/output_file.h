#pragma once

// The output file of a point writer: written under a temporary name beside its destination and
// renamed into place only by commit(), so that a failed or stopped export leaves the file that
// was there before (or none) and no partial file under the final name.
//
// Owns: the stream and the temporary file, which it removes unless committed.
// Threads: one thread at a time.

#include <cstdint>
#include <string>

#include "foundation/utf8_stream.h"

namespace orb::internal {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // discard()

    // Discards any file still open, then creates a temporary file beside `path` and opens it for
    // binary output (10 MiB write buffer). Fails: false, nothing created, when the folder does
    // not exist or is not writable.
    [[nodiscard]] bool open(const std::string& path);
    // Flushes and closes the stream and renames the temporary file to the destination.
    // Fails: false, the temporary file removed and the destination untouched, when any write,
    // the close or the rename failed.
    [[nodiscard]] bool commit();
    // Closes the stream and removes the temporary file; nothing when none is open.
    void discard();

    bool isOpen() const { return !temporary_.empty(); }
    std::ostream& stream() { return stream_; }
    // The stream is still good.
    bool good() const { return stream_.good(); }

  private:
    utf8::ofstream stream_{utf8::kDefaultWriteBufferSize};
    std::string path_;
    std::string temporary_;
};

}  // namespace orb::internal
