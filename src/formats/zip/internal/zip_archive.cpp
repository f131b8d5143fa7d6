/*
 * Reads and writes ZIP archives over a seekable ZipStream, one entry at a time. For reading,
 * openRead() loads the central directory into entries_, openEntry() or openEntryAt() checks a
 * local header and hands over to startReading(), and readData() decompresses and compares the
 * CRC-32. For writing, openWrite() comes first, then beginEntry(), writeData() and closeEntry()
 * per entry, and finish() or release() appends the directory built from entries_. Both directions
 * depend on the position of source_, so nothing else may move the stream while an entry is open.
 * Stored offsets count from archiveStart_.
 */
#include "formats/zip/internal/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "formats/zip/internal/zip_crc32.h"

namespace orb::internal {

namespace {

// zlib and libbzip2 take 32-bit counts; larger spans go through in pieces of this size.
constexpr uint64_t kMaxCodecChunk = uint64_t{1} << 30;
constexpr int kDeflateWindowBits = -15;  // raw deflate: no zlib header or trailer
constexpr int kDeflateMemoryLevel = 8;
constexpr int kBzip2WorkFactor = 35;
// Reads of a stored entry from this size up go from the source straight into the caller's
// memory; the input buffer then only serves smaller reads (the stream buffer's refills ask for
// 64 KiB, so they go straight through too).
constexpr uint64_t kDirectStoredRead = 65536;

// Little-endian, assembled byte by byte, so p needs no alignment and the host's byte order does
// not matter: the bytes 34 12 (hex) give 0x1234.
uint16_t get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened to uint32_t before its shift; as an int, a top byte of 0x80 or more would
// be shifted into the sign bit.
uint32_t get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t get64(const unsigned char* p) {
    return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

// Appends the low byte first, the mirror of get16: 0x0102 goes out as 02 01.
void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

void put64(std::string& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

// The pointer is into s itself and holds only until s is changed or destroyed.
const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Applies the zip64 block (id 1) of `extra` to the fields that hold the marker, in the order
// uncompressed size, compressed size, offset. False when the extra field is malformed or the
// block is too short for the values it must hold; without a block the markers stay.
bool applyZip64(const std::string& extra, uint64_t* fields[3], const bool marked[3]) {
    // Callers come here only when a field holds the marker, so an extra field too short for a
    // single block header, the empty one included, is an error.
    if (extra.size() < 4) {
        return false;
    }
    const unsigned char* p = bytes(extra);
    size_t pos = 0;
    while (pos < extra.size()) {
        if (extra.size() - pos < 4) {
            return false;
        }
        const uint16_t id = get16(p + pos);
        const uint16_t length = get16(p + pos + 2);
        // The block header's 4 bytes were checked just above, so this subtraction cannot wrap.
        if (length > extra.size() - pos - 4) {
            return false;
        }
        // The first zip64 block decides; whatever follows it is not looked at.
        if (id == kZip64ExtraId) {
            size_t need = 0;
            for (int i = 0; i < 3; ++i) {
                need += marked[i] ? 8 : 0;
            }
            if (length < need) {
                return false;
            }
            size_t at = pos + 4;
            // Only marked fields have a value in the block, packed without gaps. With uncompressed
            // size and offset marked, 16 bytes are needed: the size is read at pos + 4 and the
            // offset at pos + 12, while the compressed size keeps its 32-bit value.
            for (int i = 0; i < 3; ++i) {
                if (marked[i]) {
                    *fields[i] = get64(p + at);
                    at += 8;
                }
            }
            return true;
        }
        pos += 4 + size_t{length};
    }
    return true;
}

// Gives the entry's real sizes and offset as 64-bit values. The 32-bit fields are copied first,
// and those that hold the marker are then replaced from the extra field. Without a marker the
// extra field is not examined, so a malformed one does no harm there.
bool resolveRecord(const ZipEntryRecord& r, uint64_t& compressed, uint64_t& uncompressed,
                   uint64_t& offset) {
    compressed = r.compressedSize;
    uncompressed = r.uncompressedSize;
    offset = r.localHeaderOffset;
    const bool marked[3] = {r.uncompressedSize == kZip64Marker, r.compressedSize == kZip64Marker,
                            r.localHeaderOffset == kZip64Marker};
    if (!marked[0] && !marked[1] && !marked[2]) {
        return true;
    }
    // The order must match that of marked and of the values in the block: uncompressed size first.
    uint64_t* fields[3] = {&uncompressed, &compressed, &offset};
    return applyZip64(r.extra, fields, marked);
}

// a + b <= limit without overflow.
bool fitsWithin(uint64_t a, uint64_t b, uint64_t limit) {
    // The subtraction runs only once a <= limit is known. With a = 10, b = 2^64 - 5 and limit =
    // 100, a plain sum would wrap to 5 and pass; here b is compared with 90 and fails.
    return a <= limit && b <= limit - a;
}

// The record of one central header at p whose name, extra field and comment take n, e and c
// bytes (checked by the caller to lie in the directory).
ZipEntryRecord centralRecord(const unsigned char* p, uint64_t n, uint64_t e, uint64_t c) {
    // Fixed fields sit at set offsets from the signature at p. The three lengths at 28, 30 and 32
    // are skipped because the caller has read them already, and name, extra field and comment
    // follow the fixed part in that order.
    ZipEntryRecord r;
    r.versionMadeBy = get16(p + 4);
    r.versionNeeded = get16(p + 6);
    r.flags = get16(p + 8);
    r.method = get16(p + 10);
    r.time = get16(p + 12);
    r.date = get16(p + 14);
    r.crc = get32(p + 16);
    r.compressedSize = get32(p + 20);
    r.uncompressedSize = get32(p + 24);
    r.diskNumberStart = get16(p + 34);
    r.internalAttributes = get16(p + 36);
    r.externalAttributes = get32(p + 38);
    r.localHeaderOffset = get32(p + 42);
    const char* text = reinterpret_cast<const char*>(p + kCentralHeaderSize);
    r.name.assign(text, n);
    r.extra.assign(text + n, e);
    r.comment.assign(text + n + e, c);
    return r;
}

// Each entry's header and data must lie in a span of its own before the directory: entries that
// share bytes let a small file expand without bound. Entries that cannot be resolved are passed
// over here (they are checked again when asked for).
[[nodiscard]] bool entriesOwnTheirSpans(const std::vector<ZipEntryRecord>& entries,
                                        uint64_t directoryOffset) {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    spans.reserve(entries.size());
    for (const ZipEntryRecord& r : entries) {
        uint64_t compressed = 0;
        uint64_t uncompressed = 0;
        uint64_t offset = 0;
        if (!resolveRecord(r, compressed, uncompressed, offset)) {
            continue;
        }
        const uint64_t header = kLocalHeaderSize + r.name.size();
        // The first test keeps offset + header from wrapping in the second, and both together keep
        // the end of the span below from wrapping. Touching the directory's first byte is allowed,
        // since the span's end is exclusive.
        if (!fitsWithin(offset, header, directoryOffset) ||
            !fitsWithin(offset + header, compressed, directoryOffset)) {
            return false;
        }
        spans.emplace_back(offset, offset + header + compressed);
    }
    // Once sorted by start, comparing neighbours is enough: if none overlaps the next, no two
    // overlap at all. Spans 0 to 50 and 50 to 90 pass, while 0 to 50 and 49 to 90 fail.
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Frees codec memory only and writes nothing: an archive being written gets its directory through
// finish() or release(), which must run while the stream still exists.
ZipArchive::~ZipArchive() {
    endCompressor();
    endDecompressor();
}

// Reads exactly count bytes at an absolute source position or fails. The range is checked against
// sourceSize_ before the stream is touched, and the position must also fit the signed argument of
// seek(). A count of 0 moves the stream but does not read, so buffer may then be null.
bool ZipArchive::readAt(uint64_t position, void* buffer, uint64_t count) {
    if (!fitsWithin(position, count, sourceSize_) ||
        position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return false;
    }
    if (!source_->seek(static_cast<int64_t>(position), 0)) {
        return false;
    }
    return count == 0 || source_->read(buffer, count) == count;
}

// Release comes first because it may still have to finish an archive being written to the previous
// stream. The source's end is measured by seeking there and back, and sourceSize_ is that absolute
// end position. Without readDirectory, archiveStart_ stays at the position the stream had on
// entry, and entries can be reached through openEntryAt() only.
bool ZipArchive::openRead(ZipStream* source, bool readDirectory) {
    (void)release();
    source_ = source;
    readOpen_ = false;
    writeOpen_ = false;
    directoryPending_ = false;
    const int64_t start = source_->tell();
    if (start < 0 || !source_->seek(0, 2)) {
        return false;
    }
    const int64_t end = source_->tell();
    if (end < start || !source_->seek(start, 0)) {
        return false;
    }
    // Provisional when a directory is read: locateDirectory() replaces it with the start worked
    // out from the end record.
    archiveStart_ = static_cast<uint64_t>(start);
    sourceSize_ = static_cast<uint64_t>(end);
    return readDirectory ? readCentralDirectory() : true;
}

// The archive begins at the sink's current position, which need not be 0; the offsets written
// later are relative to it.
bool ZipArchive::openWrite(ZipStream* sink) {
    (void)release();
    source_ = sink;
    const int64_t start = sink->tell();
    if (start < 0) {
        return false;
    }
    archiveStart_ = static_cast<uint64_t>(start);
    // Set before any entry exists, so an archive finished without entries still gets its empty
    // directory. It is also what beginEntry() takes as the sign that the archive is open for
    // writing.
    directoryPending_ = true;
    return true;
}

// Searches the tail of the source backwards for the end record and returns its absolute position.
// Fails when the source is shorter than one record or no plausible record turns up.
bool ZipArchive::findEndRecord(uint64_t& position, uint64_t& sourceSize) {
    sourceSize = sourceSize_;
    // The record may carry a comment of up to 65,535 bytes behind it.
    const uint64_t window = std::min(sourceSize, kEndRecordSearchWindow + kEndRecordSize);
    if (window < kEndRecordSize) {
        return false;
    }
    std::vector<unsigned char> tail(window);
    const uint64_t base = sourceSize - window;
    if (!readAt(base, tail.data(), window)) {
        return false;
    }
    // A record is plausible when its disk fields fit. The archive's own record is followed by
    // exactly its comment up to the end of the source, and a record quoted in that comment lies
    // within it: the earliest plausible record whose comment ends the source wins. Without one
    // (bytes appended behind the archive) the last plausible record does.
    constexpr uint64_t kNone = ~uint64_t{0};
    uint64_t last = kNone;
    uint64_t earliestEnding = kNone;
    // Tests each offset at which a whole record fits, the highest first. With a 22-byte record and
    // a window of 100 bytes, i runs from 78 down to 0; the decrement inside the condition lets an
    // unsigned i reach 0 and stop.
    for (uint64_t i = window - kEndRecordSize + 1; i-- > 0;) {
        const unsigned char* p = tail.data() + i;
        // Both disk numbers must be 0 and the entry count of this disk must equal the total, so
        // archives split over several disks are not accepted.
        if (get32(p) != kEndRecordSignature || get16(p + 4) != 0 || get16(p + 6) != 0 ||
            get16(p + 8) != get16(p + 10)) {
            continue;
        }
        // The scan runs backwards, so the first hit is the last record in the source.
        if (last == kNone) {
            last = i;
        }
        // Overwritten by every further match, so the one left standing is the lowest in the
        // source.
        if (i + kEndRecordSize + get16(p + 20) == window) {
            earliestEnding = i;
        }
    }
    const uint64_t found = earliestEnding != kNone ? earliestEnding : last;
    if (found == kNone) {
        return false;
    }
    position = base + found;
    return true;
}

// The steps build on each other through place: the end record gives the raw values,
// locateDirectory() settles them and archiveStart_, and only then can the entries be read and
// their spans compared with the directory's offset.
bool ZipArchive::readCentralDirectory() {
    entries_.clear();
    DirectoryPlace place;
    return readEndRecord(place) && locateDirectory(place) && readDirectoryEntries(place) &&
           entriesOwnTheirSpans(entries_, place.offset);
}

bool ZipArchive::readEndRecord(DirectoryPlace& place) {
    uint64_t endPosition = 0;
    uint64_t sourceSize = 0;
    if (!findEndRecord(endPosition, sourceSize)) {
        return false;
    }
    unsigned char end[kEndRecordSize];
    if (!readAt(endPosition, end, kEndRecordSize)) {
        return false;
    }
    place.count = get16(end + 10);
    place.size = get32(end + 12);
    place.offset = get32(end + 16);
    place.recordPosition = endPosition;
    place.countUnknown = false;
    const uint16_t commentLength = get16(end + 20);
    comment_.clear();
    // A comment that runs past the source, or cannot be read, is left empty and does not make the
    // archive fail.
    if (fitsWithin(endPosition + kEndRecordSize, commentLength, sourceSize)) {
        comment_.resize(commentLength);
        if (!readAt(endPosition + kEndRecordSize, comment_.data(), commentLength)) {
            comment_.clear();
        }
    }
    return true;
}

// Settles where the directory lies and whether its entry count can be relied on, and derives
// archiveStart_ from that. On entry place holds the 16- and 32-bit values of the end record; a
// zip64 end record, when found, replaces them and moves recordPosition to itself.
bool ZipArchive::locateDirectory(DirectoryPlace& place) {
    const bool wantZip64 = place.size == kZip64Marker || place.offset == kZip64Marker ||
                           place.count == kEntryCountMarker;
    bool zip64 = false;
    if (wantZip64 && place.recordPosition >= kZip64LocatorSize &&
        !readZip64EndRecord(place, zip64)) {
        return false;
    }
    // The end record asks for zip64 values but no locator precedes it.
    if (wantZip64 && !zip64) {
        // Writers of old set only the entry count to its maximum and keep 32-bit values; the
        // count is then read off the directory itself.
        if (place.size == kZip64Marker || place.offset == kZip64Marker) {
            // A size or offset that is only a marker cannot be recovered from anything else.
            return false;
        }
        place.countUnknown = true;
    }
    // Adds something only when a zip64 record was found and itself states this very count; the
    // entries are then read until the directory ends.
    if (place.count == kEntryCountMarker) {
        place.countUnknown = true;
    }
    // The offset is tested first, so the subtraction in the second test, and those that follow,
    // cannot wrap.
    if (place.offset > place.recordPosition || place.size > place.recordPosition - place.offset) {
        return false;
    }
    // The directory must end right where the record begins, so any surplus is data in front of the
    // archive. With the record at 1000, a size of 200 and an offset of 700, the archive starts at
    // 100, and an entry with offset 0 has its header at source position 100.
    archiveStart_ = place.recordPosition - place.offset - place.size;
    return true;
}

// Has three outcomes: false when the zip64 data are broken or cannot be read, true with found left
// as it was when there is no locator, and true with found set once place holds the 64-bit values.
bool ZipArchive::readZip64EndRecord(DirectoryPlace& place, bool& found) {
    const uint64_t locatorPosition = place.recordPosition - kZip64LocatorSize;
    unsigned char locator[kZip64LocatorSize];
    if (!readAt(locatorPosition, locator, kZip64LocatorSize)) {
        return false;
    }
    if (get32(locator) != kZip64LocatorSignature) {
        return true;
    }
    // The zip64 record must be on disk 0 and the total number of disks must be 1.
    if (get32(locator + 4) != 0 || get32(locator + 16) != 1) {
        return false;
    }
    // The locator's offset counts from the archive start, which is unknown while bytes may stand
    // in front of the archive; the record right before the locator is the fallback that finds it
    // then.
    const uint64_t candidates[2] = {get64(locator + 8), locatorPosition >= kZip64EndRecordSize
                                                            ? locatorPosition - kZip64EndRecordSize
                                                            : locatorPosition};
    // The stated position is tried first. When the locator stands too near the start for a record
    // before it, the second candidate is locatorPosition itself, which never passes the range
    // check and is skipped.
    for (const uint64_t candidate : candidates) {
        if (!fitsWithin(candidate, kZip64EndRecordSize, locatorPosition)) {
            continue;
        }
        unsigned char record[kZip64EndRecordSize];
        if (!readAt(candidate, record, kZip64EndRecordSize)) {
            return false;
        }
        // The same plausibility rules as for the ordinary end record; failing them moves on to the
        // next candidate rather than failing the archive.
        if (get32(record) != kZip64EndRecordSignature || get32(record + 16) != 0 ||
            get32(record + 20) != 0 || get64(record + 24) != get64(record + 32)) {
            continue;
        }
        place.count = get64(record + 32);
        place.size = get64(record + 40);
        place.offset = get64(record + 48);
        // The directory ends before this record, not before the ordinary one, so locateDirectory()
        // must measure from here.
        place.recordPosition = candidate;
        found = true;
        return true;
    }
    // A locator was present but led to no valid record, so the 32-bit values cannot stand in for
    // it.
    return false;
}

bool ZipArchive::readDirectoryEntries(const DirectoryPlace& place) {
    const uint64_t directorySize = place.size;
    // The size is bounded by the source's length, because locateDirectory() has checked that the
    // directory fits in front of the record.
    std::vector<unsigned char> directory(directorySize);
    if (!readAt(archiveStart_ + place.offset, directory.data(), directorySize)) {
        return false;
    }
    // Never reserve by the stated count alone: a record takes at least 46 bytes.
    entries_.reserve(std::min<uint64_t>(place.count, directorySize / kCentralHeaderSize));
    uint64_t pos = 0;
    // With a known count, reading stops at that count and bytes left over in the directory are
    // ignored. With an unknown one it goes on to the directory's end or to the first other
    // signature.
    while ((place.countUnknown || entries_.size() < place.count) && pos < directorySize) {
        if (directorySize - pos < kCentralHeaderSize) {
            return false;
        }
        const unsigned char* p = directory.data() + pos;
        if (get32(p) != kCentralHeaderSignature) {
            // Other records (a digital signature) may follow the entries of an unknown count.
            if (place.countUnknown) {
                break;
            }
            return false;
        }
        // Lengths of name, extra field and comment. They are held in 64 bits, so their sum with
        // the header size cannot overflow before it is compared with what is left.
        const uint64_t n = get16(p + 28);
        const uint64_t e = get16(p + 30);
        const uint64_t c = get16(p + 32);
        if (kCentralHeaderSize + n + e + c > directorySize - pos) {
            return false;
        }
        entries_.push_back(centralRecord(p, n, e, c));
        pos += kCentralHeaderSize + n + e + c;
    }
    // The directory must not end before its stated count.
    return place.countUnknown || entries_.size() >= place.count;
}

// Copies one entry's details, with its position given in the source rather than relative to the
// archive. A false result for a bad extra field may leave the two sizes in out already changed.
bool ZipArchive::entryInfo(uint64_t index, ZipResolvedEntry& out) const {
    if (index >= entries_.size()) {
        return false;
    }
    const ZipEntryRecord& r = entries_[index];
    uint64_t offset = 0;
    if (!resolveRecord(r, out.compressedSize, out.uncompressedSize, offset)) {
        return false;
    }
    out.localHeaderPosition = offset + archiveStart_;
    out.name = r.name;
    out.comment = r.comment;
    return true;
}

// Opens an entry of the directory for reading, closing first whichever entry is open; a write
// entry that fails to close stops it. The local header must agree with the directory record before
// any data are read.
bool ZipArchive::openEntry(uint64_t index) {
    if (writeOpen_ && !closeWriteEntry()) {
        return false;
    }
    if (readOpen_) {
        // A CRC mismatch of the previous entry was reported by its readData already.
        (void)closeReadEntry();
    }
    if (source_ == nullptr || index >= entries_.size()) {
        return false;
    }
    const ZipEntryRecord& r = entries_[index];
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;
    if (!resolveRecord(r, compressed, uncompressed, offset) ||
        !fitsWithin(archiveStart_, offset, sourceSize_)) {
        return false;
    }
    const uint64_t headerPosition = archiveStart_ + offset;
    unsigned char h[kLocalHeaderSize];
    if (!readAt(headerPosition, h, kLocalHeaderSize)) {
        return false;
    }
    const uint16_t flags = get16(h + 6);
    // Of the name only the length is compared, not its characters.
    if (get32(h) != kLocalHeaderSignature || get16(h + 8) != r.method ||
        get16(h + 26) != r.name.size()) {
        return false;
    }
    // With a data descriptor the sizes and the CRC-32 follow the data, and the fields in the local
    // header need not hold them, so there is nothing to compare.
    if ((flags & kFlagDataDescriptor) == 0) {
        // The marker is let through because the true value then stands in the local extra field.
        // Other values are compared with the directory's raw 32-bit fields, not with the resolved
        // sizes.
        const uint32_t localCompressed = get32(h + 18);
        const uint32_t localUncompressed = get32(h + 22);
        if (get32(h + 14) != r.crc ||
            (localCompressed != kZip64Marker && localCompressed != r.compressedSize) ||
            (localUncompressed != kZip64Marker && localUncompressed != r.uncompressedSize)) {
            return false;
        }
    }
    // The extra length must be the local header's own: the local and the central extra field of
    // one entry may differ in size.
    const uint64_t dataPosition =
        headerPosition + kLocalHeaderSize + get16(h + 26) + uint64_t{get16(h + 28)};
    // The flags of both headers are joined, so an encryption flag in either of them makes
    // startReading() refuse the entry.
    return startReading(r.method, static_cast<uint16_t>(flags | r.flags), r.crc, compressed,
                        uncompressed, dataPosition);
}

// Opens an entry from its local header alone, without entries_, so method, sizes and CRC-32 all
// come from that header. The offset is relative to archiveStart_.
bool ZipArchive::openEntryAt(uint64_t offset) {
    if (writeOpen_ && !closeWriteEntry()) {
        return false;
    }
    if (readOpen_) {
        (void)closeReadEntry();
    }
    if (source_ == nullptr || !fitsWithin(archiveStart_, offset, sourceSize_)) {
        return false;
    }
    const uint64_t headerPosition = archiveStart_ + offset;
    unsigned char h[kLocalHeaderSize];
    if (!readAt(headerPosition, h, kLocalHeaderSize) || get32(h) != kLocalHeaderSignature) {
        return false;
    }
    const uint16_t flags = get16(h + 6);
    if ((flags & kFlagDataDescriptor) != 0) {
        return false;  // the sizes are known only behind the data
    }
    const uint16_t nameLength = get16(h + 26);
    const uint16_t extraLength = get16(h + 28);
    uint64_t compressed = get32(h + 18);
    uint64_t uncompressed = get32(h + 22);
    // A local header has no offset field, so the third slot is never marked and unusedOffset only
    // fills its place in the array.
    const bool marked[3] = {uncompressed == kZip64Marker, compressed == kZip64Marker, false};
    if (marked[0] || marked[1]) {
        std::string extra(extraLength, '\0');
        if (!readAt(headerPosition + kLocalHeaderSize + nameLength, extra.data(), extraLength)) {
            return false;
        }
        uint64_t unusedOffset = 0;
        uint64_t* fields[3] = {&uncompressed, &compressed, &unusedOffset};
        if (!applyZip64(extra, fields, marked)) {
            return false;
        }
    }
    const uint64_t dataPosition =
        headerPosition + kLocalHeaderSize + nameLength + uint64_t{extraLength};
    return startReading(get16(h + 8), flags, get32(h + 14), compressed, uncompressed, dataPosition);
}

// The common end of both ways to open an entry. It refuses what cannot be decoded or cannot be
// true before it allocates anything, then moves the stream to the data and resets the read state.
// readOpen_ is set last, so after a failure no entry counts as open.
bool ZipArchive::startReading(int method, uint16_t flags, uint32_t crc, uint64_t compressedSize,
                              uint64_t uncompressedSize, uint64_t dataPosition) {
    if ((method != kMethodStored && method != kMethodDeflate && method != kMethodBzip2) ||
        (flags & kFlagEncrypted) != 0) {
        return false;
    }
    if (!fitsWithin(dataPosition, compressedSize, sourceSize_)) {
        return false;  // the data would run past the end of the source
    }
    if (method == kMethodStored && compressedSize != uncompressedSize) {
        return false;
    }
    // Dividing the stated size instead of multiplying the compressed one avoids overflow.
    if (method == kMethodDeflate && uncompressedSize / kMaxDeflateRatio > compressedSize) {
        return false;  // more than any deflate stream of that size can give
    }
    // The left side is the number of full blocks the stated output needs, the right side the
    // number the input has room for. The floor of 1 lets a very short stream still hold one block.
    if (method == kMethodBzip2 && uncompressedSize / kMaxBzip2BlockOutput >
                                      std::max<uint64_t>(compressedSize / kMinBzip2BlockBytes, 1)) {
        return false;  // more blocks than any bzip2 stream of that size can hold
    }
    if (input_.empty() || input_.size < compressedSize) {
        // Half as much again as this entry needs, so slightly larger entries later can reuse the
        // buffer. An entry of 1,000,000 bytes asks for 1,500,000, subject to the lower and upper
        // limits. An entry above the upper limit is read in several refills.
        const uint64_t wanted = std::max(compressedSize + compressedSize / 2, kMinInputBufferSize);
        const uint64_t size = std::min(kMaxBufferSize, wanted);
        if (input_.size < size) {
            input_.allocate(size);
        }
    }
    if (!source_->seek(static_cast<int64_t>(dataPosition), 0)) {
        return false;
    }
    // Must come before readMethod_ changes, since that field tells endDecompressor() which
    // library's state to free.
    endDecompressor();
    if (method == kMethodDeflate) {
        // Zeroed allocator fields make zlib use its default allocation functions; bz_stream below
        // works the same way.
        inflate_ = z_stream{};
        if (inflateInit2(&inflate_, kDeflateWindowBits) != Z_OK) {
            return false;
        }
        // Set only after a successful initialisation, so endDecompressor() never ends a stream
        // that was not set up.
        decompressorActive_ = true;
    } else if (method == kMethodBzip2) {
        bzRead_ = bz_stream{};
        if (BZ2_bzDecompressInit(&bzRead_, 0, 0) != BZ_OK) {
            return false;
        }
        decompressorActive_ = true;
    }
    readMethod_ = method;
    inputPosition_ = 0;
    inputFill_ = 0;
    readCrc_ = 0;
    expectedCrc_ = crc;
    // Counts the bytes not yet taken from the source; bytes waiting in the input buffer are
    // already subtracted.
    remainingCompressed_ = compressedSize;
    remainingUncompressed_ = uncompressedSize;
    streamEnded_ = false;
    readError_ = false;
    crcMismatch_ = false;
    readOpen_ = true;
    return true;
}

// Makes an error last: every later readData() returns -1 until another entry is opened.
int64_t ZipArchive::fail() {
    readError_ = true;
    return -1;
}

// Loads the next piece of compressed data over the old one, so it may be called only when the
// buffer is used up. A stored entry takes at most kDirectStoredRead bytes at a time, which leaves
// the rest to the direct path of readData(). A short read counts as failure, because the entry's
// size promised those bytes.
bool ZipArchive::refill() {
    const uint64_t limit = readMethod_ == kMethodStored ? kDirectStoredRead : input_.size;
    const uint64_t n = std::min({remainingCompressed_, input_.size, limit});
    if (source_->read(input_.data(), n) != n) {
        return false;
    }
    inputFill_ = n;
    inputPosition_ = 0;
    remainingCompressed_ -= n;
    return true;
}

// Delivers up to count bytes, and fewer only at the end of the entry. Returns 0 there, and -1 on
// any failure, even when part of the buffer has already been filled. The CRC-32 grows with each
// piece and is compared once the last byte is out, so an entry read only in part is never
// verified.
int64_t ZipArchive::readData(void* buffer, uint64_t count) {
    if (!readOpen_ || readError_) {
        return -1;
    }
    if (remainingUncompressed_ == 0) {
        // Only an empty entry gets here unchecked: its CRC-32 must be that of no bytes.
        if (readCrc_ != expectedCrc_) {
            crcMismatch_ = true;
            return fail();
        }
        return 0;
    }
    if (count == 0) {
        return 0;
    }
    // The upper bound keeps the result within the signed return type.
    const uint64_t n = std::min({count, remainingUncompressed_,
                                 static_cast<uint64_t>(std::numeric_limits<int64_t>::max())});
    unsigned char* out = static_cast<unsigned char*>(buffer);
    uint64_t delivered = 0;
    while (delivered < n) {
        // The buffer must be empty first, or bytes still waiting there would be delivered after
        // later ones. With 1,000 bytes buffered and 200,000 wanted, one round copies the 1,000 and
        // the next reads 199,000 straight from the source.
        if (readMethod_ == kMethodStored && inputPosition_ >= inputFill_ &&
            n - delivered >= kDirectStoredRead) {
            const uint64_t k = std::min({n - delivered, remainingCompressed_, kMaxCodecChunk});
            if (k == 0 || source_->read(out + delivered, k) != k) {
                return fail();  // the source ended inside the entry, or failed
            }
            remainingCompressed_ -= k;
            readCrc_ = zipCrc32(readCrc_, out + delivered, k);
            delivered += k;
            remainingUncompressed_ -= k;
            continue;
        }
        // With no compressed bytes left, the codec is still called with empty input, because it
        // may hold output it has not handed over yet.
        if (inputPosition_ >= inputFill_ && remainingCompressed_ > 0 && !refill()) {
            return fail();
        }
        const uint64_t available = inputFill_ - inputPosition_;
        const uint64_t room = std::min(n - delivered, kMaxCodecChunk);
        uint64_t produced = 0;
        uint64_t consumed = 0;
        if (readMethod_ == kMethodStored) {
            if (available == 0) {
                return fail();  // the source ended inside the entry
            }
            produced = consumed = std::min(available, room);
            std::memcpy(out + delivered, input_.data() + inputPosition_, produced);
        } else if (streamEnded_) {
            return fail();  // the compressed stream holds fewer bytes than the entry states
        } else if (readMethod_ == kMethodDeflate) {
            // Pointers and counts are set anew each round; the codec keeps its own state in
            // between, so a stream may be cut at any byte.
            inflate_.next_in = input_.data() + inputPosition_;
            inflate_.avail_in = static_cast<uInt>(available);
            inflate_.next_out = out + delivered;
            inflate_.avail_out = static_cast<uInt>(room);
            const int r = inflate(&inflate_, Z_SYNC_FLUSH);
            consumed = available - inflate_.avail_in;
            produced = room - inflate_.avail_out;
            if (r == Z_STREAM_END) {
                // Not an error in itself: this last call may have produced the remaining bytes.
                // Only another round that still wants data fails.
                streamEnded_ = true;
            } else if ((r != Z_OK && r != Z_BUF_ERROR) || inflate_.msg != nullptr) {
                return fail();
            }
        } else {
            bzRead_.next_in = reinterpret_cast<char*>(input_.data() + inputPosition_);
            bzRead_.avail_in = static_cast<unsigned>(available);
            bzRead_.next_out = reinterpret_cast<char*>(out + delivered);
            bzRead_.avail_out = static_cast<unsigned>(room);
            const int r = BZ2_bzDecompress(&bzRead_);
            consumed = available - bzRead_.avail_in;
            produced = room - bzRead_.avail_out;
            if (r == BZ_STREAM_END) {
                streamEnded_ = true;
            } else if (r != BZ_OK) {
                return fail();
            }
        }
        if (produced == 0 && consumed == 0 && !streamEnded_) {
            return fail();  // no progress: the compressed data end before the stream does
        }
        readCrc_ = zipCrc32(readCrc_, out + delivered, produced);
        delivered += produced;
        remainingUncompressed_ -= produced;
        inputPosition_ += consumed;
    }
    // The last bytes are already in the caller's buffer here, but the call reports failure instead
    // of their count.
    if (remainingUncompressed_ == 0 && readCrc_ != expectedCrc_) {
        crcMismatch_ = true;
        return fail();
    }
    return static_cast<int64_t>(delivered);
}

// Reports nothing but a CRC mismatch found by readData(). An entry closed before its end gives
// true, as its CRC-32 was never compared.
bool ZipArchive::closeReadEntry() {
    readOpen_ = false;
    endDecompressor();
    return !crcMismatch_;
}

// May be called at any time and more than once: the flag makes sure each initialised stream is
// ended exactly once, by the library readMethod_ names.
void ZipArchive::endDecompressor() {
    if (!decompressorActive_) {
        return;
    }
    if (readMethod_ == kMethodDeflate) {
        inflateEnd(&inflate_);
    } else if (readMethod_ == kMethodBzip2) {
        BZ2_bzDecompressEnd(&bzRead_);
    }
    decompressorActive_ = false;
}

// The counterpart for writing. It relies on writeMethod_ still naming the method the compressor
// was started with.
void ZipArchive::endCompressor() {
    if (!compressorActive_) {
        return;
    }
    if (writeMethod_ == kMethodDeflate) {
        deflateEnd(&deflate_);
    } else if (writeMethod_ == kMethodBzip2) {
        BZ2_bzCompressEnd(&bzWrite_);
    }
    compressorActive_ = false;
}

// Builds the local header from current_ and the running counts. It is called twice per entry, in
// beginEntry() to hold the place and in closeWriteEntry() with the final values, and the second
// must cover the first exactly. That is why the zip64 block is always included, with zeros when it
// is not needed: the length depends on the name alone.
std::string ZipArchive::localHeader() const {
    const bool large = compressedCount_ > kMax32 || uncompressedCount_ > kMax32;
    std::string h;
    h.reserve(kLocalHeaderSize + current_.name.size() + kLocalExtraSize);
    put32(h, kLocalHeaderSignature);
    put16(h, kVersionZip64);
    put16(h, current_.flags);
    put16(h, current_.method);
    put16(h, kDosTime);
    put16(h, kDosDate);
    put32(h, writeCrc_);
    // One size above kMax32 sends both to the zip64 block, since a local block carries the two
    // sizes together. For 5,000,000,000 bytes compressed to 1,000, both fields hold the marker and
    // both true values follow.
    put32(h, large ? kZip64Marker : static_cast<uint32_t>(compressedCount_));
    put32(h, large ? kZip64Marker : static_cast<uint32_t>(uncompressedCount_));
    put16(h, static_cast<uint16_t>(current_.name.size()));
    put16(h, static_cast<uint16_t>(kLocalExtraSize));
    h += current_.name;
    put16(h, kZip64ExtraId);
    // Two 64-bit sizes, uncompressed first, in the order applyZip64() reads them.
    put16(h, 16);
    put64(h, large ? uncompressedCount_ : 0);
    put64(h, large ? compressedCount_ : 0);
    return h;
}

// Starts a new entry at the stream's current position, closing any open one first. Nothing reaches
// the stream yet: the provisional header is placed in the output buffer, and the data gather
// behind it. writeOpen_ is set last, so a compressor that fails to start leaves no entry open.
bool ZipArchive::beginEntry(const std::string& name, int method, int level) {
    if (source_ == nullptr || !directoryPending_) {
        return false;
    }
    if (writeOpen_ && !closeWriteEntry()) {
        return false;
    }
    if (readOpen_) {
        (void)closeReadEntry();
    }
    // The header stores the name's length in 16 bits.
    if ((method != kMethodStored && method != kMethodDeflate && method != kMethodBzip2) ||
        name.size() > 0xFFFF) {
        return false;
    }
    if (output_.size != kMaxBufferSize) {
        output_.allocate(kMaxBufferSize);
    }
    // Taken after the previous entry was closed, because that step puts the stream back at the end
    // of the data.
    const int64_t position = source_->tell();
    if (position < 0 || static_cast<uint64_t>(position) < archiveStart_) {
        return false;
    }
    current_ = ZipEntryRecord{};
    current_.versionNeeded = kVersionDefault;
    if (method == kMethodDeflate) {
        // The level the entry was compressed with, as APPNOTE's flag bits 1 and 2 record it.
        current_.flags = (level == 8 || level == 9) ? 2 : (level == 2 ? 4 : (level == 1 ? 6 : 0));
    }
    current_.method = static_cast<uint16_t>(method);
    current_.time = kDosTime;
    current_.date = kDosDate;
    current_.name = name;
    writeMethod_ = method;
    writeCrc_ = 0;
    compressedCount_ = 0;
    uncompressedCount_ = 0;
    // Relative to the archive's start, so data in front of the archive do not count: a position of
    // 1,500 with a start at 500 gives 1,000.
    localHeaderOffset_ = static_cast<uint64_t>(position) - archiveStart_;
    flushed_ = false;
    writeFailed_ = false;
    if (method == kMethodDeflate) {
        deflate_ = z_stream{};
        if (deflateInit2(&deflate_, level, Z_DEFLATED, kDeflateWindowBits, kDeflateMemoryLevel,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            return false;
        }
        compressorActive_ = true;
    } else if (method == kMethodBzip2) {
        bzWrite_ = bz_stream{};
        if (BZ2_bzCompressInit(&bzWrite_, level, 0, kBzip2WorkFactor) != BZ_OK) {
            return false;
        }
        compressorActive_ = true;
    }
    directoryPending_ = true;
    // CRC-32 and counts are still zero here; closeWriteEntry() fills in the real ones.
    const std::string header = localHeader();
    std::memcpy(output_.data(), header.data(), header.size());
    outputFill_ = header.size();
    writeOpen_ = true;
    return true;
}

// The buffer counts as empty even if the write fails, so the same bytes are never sent twice.
// flushed_ records that the header has left the buffer, and closeWriteEntry() picks its way of
// updating the header by it. An empty buffer leaves the flag alone.
bool ZipArchive::flushOutput() {
    if (outputFill_ == 0) {
        return true;
    }
    const uint64_t n = outputFill_;
    outputFill_ = 0;
    flushed_ = true;
    return source_->write(output_.data(), n) == n;
}

// Returns count when everything was taken and 0 after a failure. A failure is lasting:
// writeFailed_ rejects further data and makes closeWriteEntry() fail.
uint64_t ZipArchive::writeData(const void* data, uint64_t count) {
    if (!writeOpen_ || writeFailed_) {
        return 0;
    }
    const unsigned char* in = static_cast<const unsigned char*>(data);
    // Covers the uncompressed bytes, and the whole span at once; if a later step fails, the entry
    // is dropped and the value with it.
    writeCrc_ = zipCrc32(writeCrc_, in, count);
    uint64_t done = 0;
    while (done < count) {
        // Flushing a full buffer first leaves at least one free byte, so each round can make
        // progress.
        if (outputFill_ == output_.size && !flushOutput()) {
            writeFailed_ = true;
            return 0;
        }
        const uint64_t room = output_.size - outputFill_;
        const uint64_t chunk = std::min(count - done, kMaxCodecChunk);
        uint64_t consumed = 0;
        uint64_t produced = 0;
        if (writeMethod_ == kMethodStored) {
            consumed = produced = std::min(chunk, room);
            std::memcpy(output_.data() + outputFill_, in + done, produced);
        } else if (writeMethod_ == kMethodDeflate) {
            // The library's input pointer is not const, but the bytes are only read.
            deflate_.next_in = const_cast<unsigned char*>(in + done);
            deflate_.avail_in = static_cast<uInt>(chunk);
            deflate_.next_out = output_.data() + outputFill_;
            deflate_.avail_out = static_cast<uInt>(room);
            if (deflate(&deflate_, Z_NO_FLUSH) != Z_OK) {
                writeFailed_ = true;
                return 0;
            }
            consumed = chunk - deflate_.avail_in;
            produced = room - deflate_.avail_out;
        } else {
            bzWrite_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in + done));
            bzWrite_.avail_in = static_cast<unsigned>(chunk);
            bzWrite_.next_out = reinterpret_cast<char*>(output_.data() + outputFill_);
            bzWrite_.avail_out = static_cast<unsigned>(room);
            if (BZ2_bzCompress(&bzWrite_, BZ_RUN) != BZ_RUN_OK) {
                writeFailed_ = true;
                return 0;
            }
            consumed = chunk - bzWrite_.avail_in;
            produced = room - bzWrite_.avail_out;
        }
        outputFill_ += produced;
        // A compressor may take input and give nothing out yet, so this count is final only after
        // finishCompression().
        compressedCount_ += produced;
        uncompressedCount_ += consumed;
        done += consumed;
    }
    return count;
}

// Drains what the compressor still holds, flushing whenever the buffer fills. The loop is needed
// because the remainder may exceed the free room: Z_OK or BZ_FINISH_OK means more is to come, and
// only the stream-end code finishes. The last piece stays in the buffer. Stored entries hold
// nothing back.
bool ZipArchive::finishCompression() {
    if (writeMethod_ == kMethodStored) {
        return true;
    }
    for (;;) {
        if (outputFill_ == output_.size && !flushOutput()) {
            return false;
        }
        const uint64_t room = output_.size - outputFill_;
        uint64_t produced = 0;
        bool ended = false;
        if (writeMethod_ == kMethodDeflate) {
            deflate_.next_in = nullptr;
            deflate_.avail_in = 0;
            deflate_.next_out = output_.data() + outputFill_;
            deflate_.avail_out = static_cast<uInt>(room);
            const int r = deflate(&deflate_, Z_FINISH);
            if (r != Z_OK && r != Z_STREAM_END) {
                return false;
            }
            produced = room - deflate_.avail_out;
            ended = r == Z_STREAM_END;
        } else {
            bzWrite_.next_in = nullptr;
            bzWrite_.avail_in = 0;
            bzWrite_.next_out = reinterpret_cast<char*>(output_.data() + outputFill_);
            bzWrite_.avail_out = static_cast<unsigned>(room);
            const int r = BZ2_bzCompress(&bzWrite_, BZ_FINISH);
            if (r != BZ_FINISH_OK && r != BZ_STREAM_END) {
                return false;
            }
            produced = room - bzWrite_.avail_out;
            ended = r == BZ_STREAM_END;
        }
        outputFill_ += produced;
        compressedCount_ += produced;
        if (ended) {
            return true;
        }
    }
}

// Finishes the entry in a fixed order: drain the compressor, build the directory record, then
// update the local header. Draining comes first because compressedCount_ is final only after it.
bool ZipArchive::closeWriteEntry() {
    // Cleared at once, so finish() does not try again to close an entry that failed.
    writeOpen_ = false;
    const bool drained = !writeFailed_ && finishCompression();
    // Read before endCompressor(), which clears compressorActive_. zlib sets data_type while it
    // compresses, and Z_TEXT becomes bit 0 of the internal attributes.
    const bool text =
        writeMethod_ == kMethodDeflate && compressorActive_ && deflate_.data_type == Z_TEXT;
    endCompressor();
    // The buffered bytes are dropped and the entry does not enter the directory.
    if (!drained) {
        outputFill_ = 0;
        return false;
    }
    const bool zip64 =
        uncompressedCount_ > kMax32 || compressedCount_ > kMax32 || localHeaderOffset_ > kMax32;
    ZipEntryRecord& r = current_;
    r.versionMadeBy = zip64 ? kVersionZip64 : 0;
    r.versionNeeded = zip64 ? kVersionZip64 : kVersionDefault;
    r.crc = writeCrc_;
    r.internalAttributes = text ? 1 : 0;
    r.uncompressedSize =
        uncompressedCount_ > kMax32 ? kZip64Marker : static_cast<uint32_t>(uncompressedCount_);
    r.compressedSize =
        compressedCount_ > kMax32 ? kZip64Marker : static_cast<uint32_t>(compressedCount_);
    r.localHeaderOffset =
        localHeaderOffset_ > kMax32 ? kZip64Marker : static_cast<uint32_t>(localHeaderOffset_);
    r.extra.clear();
    // Unlike the local header, the directory record stores only values whose field holds the
    // marker. For two small sizes and an offset of 5,000,000,000, the block is 12 bytes: id,
    // length 8 and the offset. The order of the three tests is the one applyZip64() expects.
    if (zip64) {
        std::string values;
        if (r.uncompressedSize == kZip64Marker) {
            put64(values, uncompressedCount_);
        }
        if (r.compressedSize == kZip64Marker) {
            put64(values, compressedCount_);
        }
        if (r.localHeaderOffset == kZip64Marker) {
            put64(values, localHeaderOffset_);
        }
        put16(r.extra, kZip64ExtraId);
        put16(r.extra, static_cast<uint16_t>(values.size()));
        r.extra += values;
    }
    entries_.push_back(r);

    const std::string header = localHeader();
    // The whole entry is still in the buffer with its header at the front, so the header is
    // corrected in memory and goes out in one write without seeking.
    if (!flushed_) {
        std::memcpy(output_.data(), header.data(), header.size());
        return flushOutput();
    }
    // The header went out with the first full buffer; rewrite it in place with the final values.
    if (!flushOutput()) {
        return false;
    }
    // The end is remembered because the next entry or the directory must be written there, not
    // behind the rewritten header.
    const int64_t end = source_->tell();
    if (end < 0 || !source_->seek(static_cast<int64_t>(archiveStart_ + localHeaderOffset_), 0) ||
        source_->write(header.data(), header.size()) != header.size()) {
        return false;
    }
    return source_->seek(end, 0);
}

// At most one of the two can be open, since opening either kind closes the other. With no open
// entry the result is false.
bool ZipArchive::closeEntry() {
    if (readOpen_) {
        return closeReadEntry();
    }
    if (writeOpen_) {
        return closeWriteEntry();
    }
    return false;
}

// Writes the directory at the stream's current position, followed by the end records. Everything
// is gathered in one block and sent with a single write.
bool ZipArchive::writeCentralDirectory() {
    const int64_t position = source_->tell();
    if (position < 0 || static_cast<uint64_t>(position) < archiveStart_) {
        return false;
    }
    const uint64_t offset = static_cast<uint64_t>(position) - archiveStart_;
    std::string block;
    for (const ZipEntryRecord& r : entries_) {
        put32(block, kCentralHeaderSignature);
        put16(block, r.versionMadeBy);
        put16(block, r.versionNeeded);
        put16(block, r.flags);
        put16(block, r.method);
        put16(block, r.time);
        put16(block, r.date);
        put32(block, r.crc);
        put32(block, r.compressedSize);
        put32(block, r.uncompressedSize);
        put16(block, static_cast<uint16_t>(r.name.size()));
        put16(block, static_cast<uint16_t>(r.extra.size()));
        put16(block, static_cast<uint16_t>(r.comment.size()));
        put16(block, r.diskNumberStart);
        put16(block, r.internalAttributes);
        put32(block, r.externalAttributes);
        put32(block, r.localHeaderOffset);
        block += r.name;
        block += r.extra;
        block += r.comment;
    }
    const uint64_t size = block.size();
    const uint64_t count = entries_.size();
    // The count test includes the marker itself, since a 16-bit count of that value would be read
    // as a reference to the zip64 record.
    if (size > kMax32 || offset > kMax32 || count >= kEntryCountMarker) {
        put32(block, kZip64EndRecordSignature);
        // The size field leaves out the signature and itself, 4 + 8 = 12 bytes.
        put64(block, kZip64EndRecordSize - 12);
        put16(block, kVersionZip64);
        put16(block, kVersionZip64);
        put32(block, 0);
        put32(block, 0);
        put64(block, count);
        put64(block, count);
        put64(block, size);
        put64(block, offset);
        put32(block, kZip64LocatorSignature);
        put32(block, 0);
        // Position of the zip64 end record, which follows the directory directly; like all stored
        // offsets it counts from the archive's start.
        put64(block, offset + size);
        put32(block, 1);
    }
    put32(block, kEndRecordSignature);
    put16(block, 0);
    put16(block, 0);
    // Capped rather than cut to 16 bits: 70,000 entries give the marker 65,535, while a plain cast
    // would give 4,464.
    const uint16_t shortCount = static_cast<uint16_t>(std::min<uint64_t>(count, kEntryCountMarker));
    put16(block, shortCount);
    put16(block, shortCount);
    put32(block, size > kMax32 ? kZip64Marker : static_cast<uint32_t>(size));
    put32(block, offset > kMax32 ? kZip64Marker : static_cast<uint32_t>(offset));
    // Length of the archive comment; none is written.
    put16(block, 0);
    return source_->write(block.data(), block.size()) == block.size();
}

// Closes whatever is open and writes the directory if one is still due. Calling it again is
// harmless, and for an archive opened for reading it does nothing but close the entry.
bool ZipArchive::finish() {
    if (readOpen_) {
        (void)closeReadEntry();
    }
    if (writeOpen_ && !closeWriteEntry()) {
        return false;
    }
    if (directoryPending_ && source_ != nullptr) {
        // Cleared before the attempt, so neither a second call nor release() can append another
        // directory, even after a failed write.
        directoryPending_ = false;
        return writeCentralDirectory();
    }
    return true;
}

// Returns the object to its unopened state, ready for another openRead() or openWrite(). finish()
// must run first, as it needs the entries, the buffers and the stream; its result is returned, but
// the cleanup happens either way. The stream is only let go of, not closed.
bool ZipArchive::release() {
    const bool ok = finish();
    endCompressor();
    endDecompressor();
    entries_.clear();
    entries_.shrink_to_fit();
    input_.clear();
    output_.clear();
    comment_.clear();
    source_ = nullptr;
    readOpen_ = false;
    writeOpen_ = false;
    directoryPending_ = false;
    return ok;
}

}  // namespace orb::internal
