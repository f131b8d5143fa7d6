#pragma once

// Reading zip archives (ZipReader): an input stream over the entries of one archive, safe to open
// on untrusted files.
//
// Owns: the open archive file; borrows a caller's stream given to openStream. Threads: one thread
// at a time per reader. Fails: false from open, failbit for entry operations, badbit for damaged
// data; nothing throws except std::bad_alloc.

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats/zip/zip_entry_info.h"

namespace orb {

namespace internal {
class ZipArchive;
class ZipStream;
class ZipReader_buffer;
}  // namespace internal

// An input stream over the entries of one zip archive (stored, deflate and bzip2 entries,
// zip64). Open the archive, then open an entry by name or by a remembered header position and
// read it with the usual stream calls; opening an entry ends the previous one. Names are matched
// with ASCII letters folded to lower case; of two entries whose names differ only so, or are
// equal, the later one in the directory is the one found. Directory entries (names ending in
// '/' or '\\') are not listed.
//
// Reading an entry delivers exactly its uncompressed bytes and then end of file (eofbit and
// failbit). Each entry's CRC-32 is checked as its last bytes are read: a mismatch, corrupt or
// truncated compressed data and a failing file all set badbit, so a reader that checks the stream
// after reading (readString does) sees damage as an error, never as a short entry. tellg reports
// -1 and seekg fails.
//
// Untrusted archives are safe to open: sizes, counts and offsets are checked against the file,
// memory grows only with bytes that are really there, and an archive whose entries overlap (the
// trick of zip bombs) or whose directory is cut short does not open. Of the end records whose
// disk fields fit, the earliest whose comment ends the file is taken (without one, the last), so
// a comment that quotes an end record cannot hide the entries.
//
// Fails: open returns false, entry operations set failbit, damage sets badbit; nothing throws
// except std::bad_alloc. Damaged data reach the stream as std::ios_base::failure thrown by its
// buffer, which the stream functions turn into badbit: it escapes only to a caller that enabled
// exceptions() for badbit or reads the buffer itself (rdbuf(), std::istreambuf_iterator).
// Threads: one thread at a time. Owns: the open file, or borrows the caller's stream given to
// openStream, which must outlive close().
class ZipReader : public std::istream {
  public:
    ZipReader();
    // Closes the archive.
    ~ZipReader() override;
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opens the archive file at the UTF-8 path (an archive still open is closed first). With
    // readDirectory false only openEntryAt can be used: the way to reopen one remembered entry of
    // a large archive with a single seek. Fails: false for a missing file or one that is not a
    // readable zip archive; the reader is closed then. A path whose new archive a save of this
    // process has staged (zip_staging.h) opens the staged file.
    [[nodiscard]] bool open(const std::string& path, bool readDirectory = true);
    // The same over the caller's seekable input stream. Positions count from the stream's start.
    [[nodiscard]] bool openStream(std::istream& in, bool readDirectory = true);

    // Opens the entry `name` for reading and clears the stream state. Sets failbit when there is
    // no such entry or its header or method is unusable.
    ZipReader& openEntry(const std::string& name);
    // Opens the entry whose local header lies at `position` (from ZipReader::locateEntry or
    // ZipWriter::locateEntry of the same file). Sets failbit when there is no usable entry there.
    ZipReader& openEntryAt(uint64_t position);

    // Bytes of the open entry not yet read when it is stored: they lie in the file (checked when
    // the entry opened), so a reader may make room for them at once. 0 for a compressed entry,
    // whose stated size only bounds what its data may expand to, and without an open entry.
    uint64_t storedBytesLeft() const;

    // Uncompressed size and header position of the entry `name`. Fails: false, leaving both
    // untouched, when it is absent.
    [[nodiscard]] bool locateEntry(const std::string& name, uint64_t& size,
                                   uint64_t& position) const;
    // Uncompressed size of the entry `name`; 0 when absent.
    uint64_t entrySize(const std::string& name) const;
    // Reads the whole entry into `text`. Fails: false for an absent, unreadable or damaged
    // entry; `text` is then empty or holds only the bytes read before the damage.
    [[nodiscard]] bool readEntry(const std::string& name, std::string& text);
    // Sum of the uncompressed sizes of the listed entries (for progress).
    uint64_t totalSize() const;
    // The listed entry names, lower-cased, in ascending byte order.
    std::vector<std::string> entryNames() const;

    // Writes every listed entry to a file below the UTF-8 path `folder` (which must exist),
    // creating sub-folders as the names ask, each file under a temporary name renamed into place
    // when complete. Every name is checked with isSafeEntryPath before anything is written, and
    // no existing symbolic link below `folder` is followed, so nothing lands outside it; every
    // file is then claimed as an export (OutputClaim) before the first is written.
    // Fails: false with `error` (when not null) set to "Unsafe entry name: " and the name,
    // "Can't create folder: ", "Can't write file: " or "Damaged entry: " and the path or name,
    // or the claim's refusal; files already extracted stay, the failing one is not left behind.
    [[nodiscard]] bool extractAll(const std::string& folder, std::string* error = nullptr);

    // Ends the open entry and closes the archive. Fails: false when no archive is open; sets
    // failbit (and still closes) when the open entry was read to its end with a wrong CRC-32.
    [[nodiscard]] bool close();

  private:
    [[nodiscard]] bool start(bool readDirectory);

    std::map<std::string, ZipEntryInfo> entries_;
    std::unique_ptr<internal::ZipStream> source_;
    std::unique_ptr<internal::ZipArchive> archive_;
    std::unique_ptr<internal::ZipReader_buffer> buffer_;
};

// Whether an entry name can be used as a path relative to a folder: not empty, no NUL byte,
// not absolute ('/' or '\\' first), no drive letter ("C:"), and no ".." component, with '\\'
// counted as a separator as archives made on Windows use it.
bool isSafeEntryPath(const std::string& name);

// ASCII letters A to Z folded to lower case, byte by byte: the key under which ZipReader and
// ZipWriter keep entry names.
std::string zipEntryKey(const std::string& name);

}  // namespace orb
