/*
 * Presents the entries of one zip archive as a standard input stream. Opening takes a byte source,
 * either a file or the caller's stream, builds the archive on it and turns its directory into a
 * map from folded name to index, header position and size. Opening an entry looks it up there and
 * points the stream buffer at it, after which ordinary stream reads deliver its bytes. Reading
 * whole entries and extracting use that same buffer and stream state, so they end whatever entry
 * was open. The buffer reads from the archive and the archive from the source, so they are taken
 * down in that order.
 */
#include "formats/zip/zip_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "formats/zip/internal/staged_files.h"
#include "formats/zip/internal/zip_archive.h"
#include "formats/zip/internal/zip_buffers.h"
#include "formats/zip/internal/zip_stream.h"
#include "formats/zip/zip_string_io.h"
#include "foundation/file_utils.h"
#include "foundation/input_files.h"
#include "foundation/output_file.h"
#include "foundation/utf8.h"

namespace orb {

// Plain range checks, unlike tolower, do not depend on the locale, and the bytes of non-ASCII
// UTF-8 letters pass unchanged. "Doc.XML" becomes "doc.xml".
std::string zipEntryKey(const std::string& name) {
    std::string key = name;
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

bool isSafeEntryPath(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos || name[0] == '/' || name[0] == '\\') {
        return false;
    }
    // Only one letter before a colon counts as a drive: "C:x" is refused, while "ab:c" passes.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return false;
    }
    size_t start = 0;
    // Walks the components between separators. For "a/.." it compares "a", then "..", and refuses.
    // Whole components are compared, so "a..b" and "..." pass. `<=` also admits the empty
    // component after a trailing separator, and the loop ends because `end` is then the size and
    // `start` goes one beyond it.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (name.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

namespace {

// Chunk size of extraction: memory stays bounded whatever size an entry states.
constexpr size_t kExtractChunk = size_t{1} << 20;

// Returns false in every case, so a caller can set the message and leave in one statement.
bool refuse(std::string* error, const std::string& text) {
    if (error != nullptr) {
        *error = text;
    }
    return false;
}

// Creates the folders of `relative` (a '/'-separated path whose last component is the file)
// below `folder`; an existing component that is not a real folder (a link above all) fails.
bool makeParents(const std::string& folder, const std::string& relative, std::string& failed) {
    std::string path = folder;
    size_t start = 0;
    // Stops at the last slash, so the file's own name is never made a folder. Below `folder`,
    // "a//b/./c.txt" creates "a" and "a/b"; empty and "." parts are passed over.
    for (size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', start)) {
        const std::string part = relative.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        path += "/" + part;
        struct stat st {};
        // lstat looks at a link itself where stat would follow it, so even a link to a folder is
        // not S_ISDIR and is refused.
        if (::lstat(utf8::encodeName(path).c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                failed = path;
                return false;
            }
        } else if (!makeDirectory(path) && errno != EEXIST) {
            failed = path;
            return false;
        }
    }
    return true;
}

}  // namespace

// The base class is constructed before `buffer_` exists, so it starts with a null buffer, which
// sets badbit. The rdbuf call installs the real buffer and clears that state.
ZipReader::ZipReader()
    : std::istream(nullptr), buffer_(std::make_unique<internal::ZipReader_buffer>()) {
    rdbuf(buffer_.get());
}

ZipReader::~ZipReader() {
    (void)close();
}

bool ZipReader::open(const std::string& path, bool readDirectory) {
    (void)close();
    // close leaves the map filled, so names and sizes can still be asked for after it. Clearing
    // here, before the first failing return, means a failed open lists nothing.
    entries_.clear();
    // A FIFO would block the open and a device never end (foundation/input_files.h).
    if (!nonRegularFileMessage(path).empty()) {
        return false;
    }
    // An archive a save of this process has staged but not yet committed is read from its
    // staged file; should the commit rename it meanwhile, the target holds the same bytes.
    const std::string staged = internal::stagedSource(path);
    source_ = internal::ZipStreamC::create(utf8::encodeName(staged).c_str(), 0);
    // The staged file may have been renamed to its target between the lookup and the open, so the
    // target itself is tried next.
    if (source_ == nullptr && staged != path) {
        source_ = internal::ZipStreamC::create(utf8::encodeName(path).c_str(), 0);
    }
    if (source_ == nullptr) {
        return false;
    }
    return start(readDirectory);
}

bool ZipReader::openStream(std::istream& in, bool readDirectory) {
    (void)close();
    entries_.clear();
    // The wrapper is owned here, but the stream in it stays the caller's.
    source_ = std::make_unique<internal::ZipStreamCpp>(in);
    return start(readDirectory);
}

// Common end of both ways to open; expects `source_` to be set. On failure the archive goes before
// the source it was given a pointer to, and the reader is left closed.
bool ZipReader::start(bool readDirectory) {
    archive_ = std::make_unique<internal::ZipArchive>();
    if (!archive_->openRead(source_.get(), readDirectory)) {
        archive_.reset();
        source_.reset();
        return false;
    }
    internal::ZipResolvedEntry info;
    for (uint64_t i = 0; i < archive_->entryCount(); ++i) {
        // An entry whose information can't be read is left out of the map and does not make the
        // open fail.
        if (!archive_->entryInfo(i, info) || info.name.empty() || info.name.back() == '/' ||
            info.name.back() == '\\') {
            continue;
        }
        // Assignment, not insertion: the later of two equal keys wins.
        entries_[zipEntryKey(info.name)] =
            ZipEntryInfo{i, info.localHeaderPosition, info.uncompressedSize};
    }
    // Attached only once the archive has opened. clear() then drops error bits left by an earlier
    // archive or by the close that preceded this open.
    buffer_->attach(archive_.get());
    clear();
    return true;
}

// The state is cleared first, so the end of file reached in one entry does not block reading the
// next.
ZipReader& ZipReader::openEntry(const std::string& name) {
    clear();
    const auto it = entries_.find(zipEntryKey(name));
    if (it == entries_.end() || !buffer_->openEntry(it->second.index)) {
        setstate(std::ios_base::failbit);
    }
    return *this;
}

// Does not consult `entries_`, which is why it works on an archive opened without its directory.
ZipReader& ZipReader::openEntryAt(uint64_t position) {
    clear();
    if (!buffer_->openEntryAt(position)) {
        setstate(std::ios_base::failbit);
    }
    return *this;
}

uint64_t ZipReader::storedBytesLeft() const {
    return buffer_ ? buffer_->storedBytesLeft() : 0;
}

bool ZipReader::locateEntry(const std::string& name, uint64_t& size, uint64_t& position) const {
    const auto it = entries_.find(zipEntryKey(name));
    if (it == entries_.end()) {
        return false;
    }
    size = it->second.size;
    position = it->second.localHeaderPosition;
    return true;
}

// An absent entry and an empty one both give 0; locateEntry tells them apart.
uint64_t ZipReader::entrySize(const std::string& name) const {
    const auto it = entries_.find(zipEntryKey(name));
    return it == entries_.end() ? 0 : it->second.size;
}

bool ZipReader::readEntry(const std::string& name, std::string& text) {
    text.clear();
    const auto it = entries_.find(zipEntryKey(name));
    if (it == entries_.end()) {
        return false;
    }
    if (!readString(openEntry(name), text, it->second.size)) {
        return false;
    }
    // peek meets the end at once and sets eofbit, which is expected here, so only badbit counts as
    // damage.
    if (it->second.size == 0) {
        (void)peek();  // no bytes to read, but the CRC-32 of none is still checked
        return !bad();
    }
    return true;
}

// Names that share a key count once, with the size of the later entry, since the map holds only
// that one.
uint64_t ZipReader::totalSize() const {
    uint64_t total = 0;
    for (const auto& [key, info] : entries_) {
        total += info.size;
    }
    return total;
}

std::vector<std::string> ZipReader::entryNames() const {
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const auto& [key, info] : entries_) {
        names.push_back(key);
    }
    return names;
}

// Works in three passes: check all names, claim all paths, then write file by file. A refusal in
// the first two passes leaves the folder untouched.
bool ZipReader::extractAll(const std::string& folder, std::string* error) {
    if (archive_ == nullptr) {
        return refuse(error, "No archive open");
    }
    // Every name first: an archive with one hostile name writes nothing at all.
    std::vector<std::pair<std::string, ZipEntryInfo>> files;
    internal::ZipResolvedEntry info;
    // The map's keys are folded, so the name is fetched again from the archive to give the files
    // their original capitals.
    for (const auto& [key, entry] : entries_) {
        if (!archive_->entryInfo(entry.index, info)) {
            return refuse(error, "Damaged entry: " + key);
        }
        if (!isSafeEntryPath(info.name)) {
            return refuse(error, "Unsafe entry name: " + info.name);
        }
        std::string relative = info.name;
        // makeParents splits at '/' only, so "a\b.txt" has to become "a/b.txt" to land in a folder
        // "a".
        for (char& c : relative) {
            c = c == '\\' ? '/' : c;
        }
        files.emplace_back(relative, entry);
    }
    // Every file the archive holds is claimed before the first is written.
    std::vector<std::string> paths;
    for (const auto& file : files) {
        paths.push_back(folder + "/" + file.first);
    }
    const OutputClaim claim(paths);
    if (!claim.granted()) {
        return refuse(error, claim.refusal());
    }
    std::vector<char> chunk(kExtractChunk);
    for (const auto& [relative, entry] : files) {
        std::string failed;
        if (!makeParents(folder, relative, failed)) {
            return refuse(error, "Can't create folder: " + failed);
        }
        const std::string path = folder + "/" + relative;
        OutputFile file(claim, path);
        if (!file.isOpen()) {
            return refuse(error, file.error());
        }
        std::FILE* out = std::fopen(utf8::encodeName(file.temporaryPath()).c_str(), "wb");
        bool written = out != nullptr;
        clear();
        if (written && !buffer_->openEntry(entry.index)) {
            (void)std::fclose(out);
            return refuse(error, "Damaged entry: " + relative);
        }
        uint64_t done = 0;
        // Reads up to 1 MiB at a time: an entry of 2.5 MiB takes reads of 1, 1 and 0.5 MiB. A
        // failed write ends the loop through `written`.
        while (written && done < entry.size) {
            const uint64_t n = std::min<uint64_t>(chunk.size(), entry.size - done);
            read(chunk.data(), static_cast<std::streamsize>(n));
            // Fewer bytes than asked for, or badbit, means damage. Returning here skips commit, so
            // the partial file does not get its final name.
            if (static_cast<uint64_t>(gcount()) != n || bad()) {
                (void)std::fclose(out);
                return refuse(error, "Damaged entry: " + relative);
            }
            written = std::fwrite(chunk.data(), 1, n, out) == n;
            done += n;
        }
        // fclose comes before `written` in the condition so that the file is closed even after a
        // failed write. Its result counts because buffered bytes may reach the disk only now, and
        // commit must not follow a failure.
        written = out != nullptr && std::fclose(out) == 0 && written;
        if (!written || !file.commit()) {
            return refuse(error, "Can't write file: " + path);
        }
    }
    return true;
}

bool ZipReader::close() {
    if (archive_ == nullptr) {
        return false;
    }
    // A failure here only sets failbit; the steps below still run and the result is still true.
    if (!buffer_->closeEntry()) {
        setstate(std::ios_base::failbit);
    }
    // Detached before the archive is destroyed, so the buffer, which lives on for the next open,
    // keeps no pointer to it.
    buffer_->detach();
    (void)archive_->release();  // reading: nothing to write, cannot fail
    archive_.reset();
    source_.reset();
    return true;
}

}  // namespace orb
