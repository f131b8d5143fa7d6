#pragma once

#include <bzlib.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/zip/internal/zip_stream.h"

namespace orb::internal {

// Signatures, sizes and fixed values of the zip format as this layer writes and reads it.
inline constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr uint32_t kEndRecordSignature = 0x06054b50;
inline constexpr uint32_t kZip64EndRecordSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr uint64_t kLocalHeaderSize = 30;
inline constexpr uint64_t kCentralHeaderSize = 46;
inline constexpr uint64_t kEndRecordSize = 22;
inline constexpr uint64_t kZip64EndRecordSize = 56;
inline constexpr uint64_t kZip64LocatorSize = 20;
inline constexpr uint64_t kLocalExtraSize = 20;  // the zip64 block every local header carries
inline constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
inline constexpr uint32_t kMax32 = 0xFFFFFFFE;  // largest value kept in a 32-bit field
inline constexpr uint16_t kEntryCountMarker = 0xFFFF;
inline constexpr uint16_t kZip64ExtraId = 1;
inline constexpr uint16_t kDosTime = 0;
// 1980-01-01, the first day the DOS form holds, for every entry: no clock is read, so the same
// content gives the same archive (a network build's tile file is the local build's, byte for
// byte). Day 0 (0x0020), which the writer once used, is no date: strict readers refuse it.
inline constexpr uint16_t kDosDate = 0x0021;
inline constexpr uint16_t kVersionZip64 = 45;
inline constexpr uint16_t kVersionDefault = 20;
inline constexpr uint16_t kFlagEncrypted = 1;
inline constexpr uint16_t kFlagDataDescriptor = 8;
inline constexpr uint64_t kEndRecordSearchWindow = 65535;
inline constexpr uint64_t kMaxBufferSize = 10485760;  // 10 MiB
inline constexpr uint64_t kMinInputBufferSize = 102400;
// Deflate expands at most 1032-fold (a 258-byte match in 2 bits); an entry that states more is
// damaged or crafted.
inline constexpr uint64_t kMaxDeflateRatio = 1032;
// A bzip2 stream holds blocks of at most 900,000 run-length coded bytes, each group of five
// (four equal bytes and a count up to 255) standing for at most 259 bytes, so a block gives at
// most 46,620,000 bytes (rounded up here); and a block takes at least 173 bits (its header,
// symbol map, two coding tables and an end symbol), so a stream of n bytes holds at most n / 21
// blocks. An entry that states more than its compressed size can hold is damaged or crafted.
inline constexpr uint64_t kMaxBzip2BlockOutput = 46800000;
inline constexpr uint64_t kMinBzip2BlockBytes = 21;
inline constexpr int kMethodStored = 0;
inline constexpr int kMethodDeflate = 8;
inline constexpr int kMethodBzip2 = 12;

// One central directory record in memory. The 32-bit fields hold kZip64Marker where the value
// lives in the zip64 block of `extra`.
struct ZipEntryRecord {
    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t diskNumberStart = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = 0;
    std::string name;
    std::string extra;
    std::string comment;
};

// A byte buffer left uninitialised: the engine's buffers are filled before they are read, and
// zero-filling 10 MiB for every small archive would cost more than writing it.
struct ZipBuffer {
    std::unique_ptr<unsigned char[]> bytes;
    uint64_t size = 0;

    unsigned char* data() { return bytes.get(); }
    bool empty() const { return size == 0; }
    void allocate(uint64_t n) {
        bytes.reset(new unsigned char[n]);
        size = n;
    }
    void clear() {
        bytes.reset();
        size = 0;
    }
};

// An entry's values with the zip64 block applied.
struct ZipResolvedEntry {
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderPosition = 0;  // local header offset plus archive start
    std::string name;
    std::string comment;
};

// The engine that writes or reads one zip archive, one entry at a time, over a ZipStream.
// Writing: openWrite, then per entry beginEntry, writeData..., closeEntry (or the next
// beginEntry), then finish. Reading: openRead, then openEntry / openEntryAt and readData.
// Archive offsets count from the archive start, the position of the source when the archive was
// opened (0 for a file of its own); bytes in front of a read archive are skipped.
// Fails: every failure is a false, 0 or -1 result; nothing is thrown except std::bad_alloc.
// Reading is bounded for any input: nothing is allocated by a size or count the archive states
// beyond what the source really holds, and overlapping entries (the trick of zip bombs) make the
// archive refuse to open.
// Threads: one thread at a time. Borrows: the byte source, which must outlive release().
class ZipArchive {
  public:
    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Starts reading at the source's position; with readDirectory, finds and reads the central
    // directory. Fails: false for a source that is not a readable archive (see readDirectory).
    [[nodiscard]] bool openRead(ZipStream* source, bool readDirectory);
    // Starts writing at the sink's position. Fails: false when the sink cannot report it.
    [[nodiscard]] bool openWrite(ZipStream* sink);

    uint64_t entryCount() const { return entries_.size(); }
    const std::vector<ZipEntryRecord>& entries() const { return entries_; }
    // The record `index` with its zip64 values applied. Fails: false for an index out of range
    // or a zip64 block that does not hold the values it must.
    [[nodiscard]] bool entryInfo(uint64_t index, ZipResolvedEntry& out) const;

    // Opens the entry of directory record `index` (or the one whose local header lies at
    // `offset` from the archive start, without the directory) for readData. An entry still open
    // is closed first. Fails: false for a bad or inconsistent local header, data that would run
    // past the source, sizes no data of its method can have (stored sizes that differ, deflate
    // beyond kMaxDeflateRatio, bzip2 beyond kMaxBzip2BlockOutput per kMinBzip2BlockBytes of
    // compressed data), an unknown method, an encrypted entry or a data descriptor entry
    // opened by offset; no entry is open then.
    [[nodiscard]] bool openEntry(uint64_t index);
    [[nodiscard]] bool openEntryAt(uint64_t offset);
    // Delivers up to `count` uncompressed bytes of the open entry. Returns the bytes delivered,
    // 0 at the end of the entry (all of its bytes delivered and their CRC-32 right), -1 on an
    // error: no entry open, a failing source, corrupt or truncated compressed data, or a CRC-32
    // mismatch (found by the call that delivers the entry's last bytes, which then reports -1).
    // After -1 every further call returns -1 until another entry is opened.
    int64_t readData(void* buffer, uint64_t count);
    // Bytes of the open entry still to be delivered when it is stored (they lie in the source,
    // checked when it opened); 0 for a compressed entry, no entry or after an error.
    uint64_t storedBytesLeft() const {
        return readOpen_ && !readError_ && readMethod_ == kMethodStored ? remainingUncompressed_
                                                                        : 0;
    }

    // Begins an entry named `name` (at most 65,535 bytes) with method 0, 8 or 12; `level` is
    // the deflate level (method 8) or the bzip2 block size (method 12). Fails: false for another
    // method, a name too long, a level the compressor refuses, or when closing the previous
    // entry fails.
    [[nodiscard]] bool beginEntry(const std::string& name, int method, int level);
    // Compresses and queues `count` bytes. Returns count, or 0 on failure (no entry open, the
    // compressor failed, the sink refused bytes).
    uint64_t writeData(const void* data, uint64_t count);
    // Ends the entry open for reading (false only when it was read to its end with a wrong
    // CRC-32 or found corrupt) or for writing (false when the compressor or the sink failed).
    // False when no entry is open.
    [[nodiscard]] bool closeEntry();
    // Closes an open entry and writes the central directory when it is pending. Fails: false
    // when either fails (the sink did not take every byte).
    [[nodiscard]] bool finish();
    // finish(), then frees the records and buffers. Returns finish()'s result.
    [[nodiscard]] bool release();

  private:
    // Where the central directory stands: the entry count, its size and offset from the archive
    // start, and the position of the end record that states them (the zip64 one when there is one).
    struct DirectoryPlace {
        uint64_t count = 0;
        uint64_t size = 0;
        uint64_t offset = 0;
        uint64_t recordPosition = 0;
        bool countUnknown = false;  // read the entries off the directory until its end
    };

    bool findEndRecord(uint64_t& position, uint64_t& sourceSize);
    // Reads the directory in steps: the end record and comment, the zip64 records where the end
    // record points to them, the entries, then the check that entries do not overlap.
    bool readCentralDirectory();
    [[nodiscard]] bool readEndRecord(DirectoryPlace& place);
    [[nodiscard]] bool locateDirectory(DirectoryPlace& place);
    // The zip64 locator before the end record, and the zip64 end record it names; `found` says
    // whether one replaced the place. False for a damaged or unreadable locator or record.
    [[nodiscard]] bool readZip64EndRecord(DirectoryPlace& place, bool& found);
    [[nodiscard]] bool readDirectoryEntries(const DirectoryPlace& place);
    bool readAt(uint64_t position, void* buffer, uint64_t count);
    bool startReading(int method, uint16_t flags, uint32_t crc, uint64_t compressedSize,
                      uint64_t uncompressedSize, uint64_t dataPosition);
    int64_t fail();
    bool refill();
    bool flushOutput();
    bool finishCompression();
    void endCompressor();
    void endDecompressor();
    std::string localHeader() const;
    bool closeReadEntry();
    bool closeWriteEntry();
    bool writeCentralDirectory();

    ZipStream* source_ = nullptr;
    std::vector<ZipEntryRecord> entries_;
    uint64_t archiveStart_ = 0;
    uint64_t sourceSize_ = 0;  // reading: the source's size, bounding every stated offset
    bool directoryPending_ = false;
    std::string comment_;

    // reading
    z_stream inflate_{};
    bz_stream bzRead_{};
    bool decompressorActive_ = false;
    ZipBuffer input_;
    uint64_t inputPosition_ = 0;
    uint64_t inputFill_ = 0;
    uint32_t readCrc_ = 0;
    uint32_t expectedCrc_ = 0;
    uint64_t remainingCompressed_ = 0;
    uint64_t remainingUncompressed_ = 0;
    int readMethod_ = 0;
    bool streamEnded_ = false;  // the decompressor reported the end of its stream
    bool readError_ = false;
    bool crcMismatch_ = false;
    bool readOpen_ = false;

    // writing
    z_stream deflate_{};
    bz_stream bzWrite_{};
    bool compressorActive_ = false;
    ZipBuffer output_;
    uint64_t outputFill_ = 0;
    bool flushed_ = false;
    ZipEntryRecord current_;
    int writeMethod_ = 0;
    uint32_t writeCrc_ = 0;
    uint64_t compressedCount_ = 0;
    uint64_t uncompressedCount_ = 0;
    uint64_t localHeaderOffset_ = 0;
    bool writeFailed_ = false;  // a writeData failed: the entry is not recorded
    bool writeOpen_ = false;
};

}  // namespace orb::internal
