#pragma once

// Writing zip archives (ZipWriter): an output stream of entries, renamed into place by close().
//
// Owns: the temporary file of a file archive; borrows a caller's stream given to openStream.
// Threads: one thread at a time per writer. Fails: close() is the verdict on the whole archive;
// nothing throws except std::bad_alloc.

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "formats/zip/zip_entry_info.h"
#include "foundation/output_file.h"

namespace orb {

namespace internal {
class ZipArchive;
class ZipStream;
class ZipWriter_buffer;
}  // namespace internal

// An output stream that writes one zip archive, entry after entry, each begun by name. Entries
// are stored or deflated (raw deflate, the writer's level, 6 by default) with a fixed DOS date
// (1980-01-01 00:00) and no clock read, so that the same entries give the same bytes; zip64
// records are added where sizes, offsets or the entry count need them. Names are written as the
// caller's bytes (UTF-8 in this system). tellp reports the uncompressed bytes written to the
// current entry so far; seekp fails.
//
// A file archive is written under a temporary name in the target's folder and renamed into
// place by close() only when every byte, the directory and the file's own close succeeded; a
// failed or abandoned archive (a writer destroyed without close) leaves no temporary behind and
// the target as it was. A target that is a symbolic link has the file it points to replaced.
// Where an installed save transaction covers the target (zip_staging.h: the data folder of a
// project being saved) a completed archive is staged instead: it stays under its temporary name
// until the save commits, and ZipReader reads it there.
//
// Fails: close() is the one reliable verdict on the whole archive; earlier failures set failbit
// (or badbit for refused bytes) and make close() fail too. Nothing throws except std::bad_alloc.
// Threads: one thread at a time. Owns: the temporary file; borrows the caller's stream given to
// openStream, which must outlive close().
class ZipWriter : public std::ostream {
  public:
    ZipWriter();
    // A file archive not closed is abandoned (see above); a stream archive is completed with its
    // directory, as close() would.
    ~ZipWriter() override;
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts an archive that close() will place at the UTF-8 path, claimed for `use` (an
    // OutputFile: an export unless it is the project's own data), an archive still open being
    // abandoned or completed first, as by the destructor. Clears the stream state. Fails: false,
    // with error() saying why, when the claim is refused or no temporary file can be created in
    // the target's folder.
    [[nodiscard]] bool open(const std::string& path, OutputUse use = OutputUse::Export);
    // Why the last open or close failed: the claim's refusal, "Can't create file: <path>
    // (<reason>)", "Can't write file: <path>" (with the system's reason when it gave one) or
    // "Can't rename file: <path> (<reason>)"; "" after a successful one. While a file archive is
    // open, and once a write into it failed (a full disk), "Can't write file: <path> (<reason>)"
    // already, for a caller that gives up before close.
    const std::string& error() const;
    // The temporary file of an open file archive (its scratch: outputScratchPath); "" otherwise.
    const std::string& temporaryPath() const { return file_.temporaryPath(); }
    // Starts an archive on the caller's output stream at its current position. The stream must
    // report its position and, for entries larger than 10 MiB, seek back. Fails: false when the
    // stream cannot report its position.
    [[nodiscard]] bool openStream(std::ostream& out);

    // Deflate level (-1 to 9) of compressed entries begun afterwards; 0 stores them. A level
    // zlib refuses makes the next compressed beginEntry fail.
    void setCompressionLevel(int level) { level_ = level; }

    // Ends an entry still open and begins the entry `name` (at most 65,535 bytes), deflated when
    // `compress` (at a level other than 0) and stored otherwise. The stream state is not
    // cleared. Sets failbit when the previous entry cannot be ended, no archive is open or the
    // entry cannot begin.
    ZipWriter& beginEntry(const std::string& name, bool compress);
    // Ends the open entry: sets failbit when its bytes cannot be compressed or written. Nothing
    // happens without an open entry.
    void endEntry();

    // Ends the open entry, writes the directory, closes the file and (for a file archive) moves
    // it into place. Fails: false when no archive is open or anything failed, the file's close
    // included; the target is then unchanged and no temporary is left.
    [[nodiscard]] bool close();

    // Uncompressed size and header position of the entry `name` in the archive that close()
    // completed, for ZipReader::openEntryAt. Fails: false (both untouched) before close() or for
    // an absent name.
    [[nodiscard]] bool locateEntry(const std::string& name, uint64_t& size,
                                   uint64_t& position) const;

  private:
    void abandon();

    std::map<std::string, ZipEntryInfo> entries_;
    int level_ = 6;
    std::string target_;         // the path close() moves the temporary file to
    OutputFile file_;            // the temporary file being written; none for a stream archive
    mutable std::string error_;  // filled by error() too, once a write of an open file failed
    std::unique_ptr<internal::ZipStream> sink_;
    std::unique_ptr<internal::ZipArchive> archive_;
    std::unique_ptr<internal::ZipWriter_buffer> buffer_;
};

}  // namespace orb
