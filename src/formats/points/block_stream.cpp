/*
 * Writes and reads a sequence of arrays as one header, a descriptor per array and then a data
 * block per array. A writer fills the array list, calls writeHeader and then makes one block call
 * per array in list order; a reader calls readHeader and does the same. The cursor links these
 * calls: header calls set it to 0 and a completed block moves it on by one. Each block repeats its
 * descriptor's fields, written by recordHead and compared by readBlockHead before any data is
 * read. Compressed blocks pass through gzipBytes and gunzipBytes, which work on whole vectors in
 * memory.
 */
#include "formats/points/block_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "formats/points/internal/points_file_writer.h"
#include "image/core/decode_budget.h"

namespace orb {

namespace {

// Stored low byte first, so this tag appears in the stream as 4F 43 01 02, that is "OC", 1, 2. The
// other two end in 3, 4 and 5, 6.
constexpr std::uint32_t kHeaderTag = 0x0201434F;
constexpr std::uint32_t kDescriptorTag = 0x0403434F;
constexpr std::uint32_t kBlockTag = 0x0605434F;
// 24 bytes of tag, zero word, length, count and levels, then 12 doubles (96) and 32 zero bytes:
// 152.
constexpr std::size_t kHeaderBytes = 152;
// 4 + 4 + 8 + 4 + 4 + 8 + 4 + 8 bytes of fields make 44, and 16 zero bytes bring it to 60. The
// offsets used by the readers depend on this order.
constexpr std::size_t kRecordHead = 60;
// Bytes read per piece, and the step of the gzip output buffer.
constexpr std::uint64_t kPieceBytes = 0xA00000;
constexpr std::size_t kInflateStep = 500000;
// 15 for the largest window, 32 KiB, plus 16, which makes zlib use the gzip wrapper instead of its
// own.
constexpr int kGzipWindowBits = 31;
constexpr int kDeflateLevel = 6;
constexpr int kDeflateMemoryLevel = 8;

// Copies instead of casting the pointer because fields need not be aligned: the 64-bit value at
// offset 36 is not on a multiple of 8.
template <class T>
T readLittle(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;  // the build targets little-endian x86-64
}

// The 60-byte head shared by descriptors and blocks: tag, zero word, length, then the fields.
std::string recordHead(std::uint32_t tag, std::uint64_t length, const BlockStream::Array& a,
                       std::uint64_t lastField) {
    std::string h;
    internal::putLittleEndian(h, tag);
    internal::putLittleEndian(h, std::uint32_t{0});
    internal::putLittleEndian(h, length);
    internal::putLittleEndian(h, a.isSigned);
    internal::putLittleEndian(h, a.bits);
    internal::putLittleEndian(h, a.count);
    internal::putLittleEndian(h, a.compression);
    // Lands at offset 36. In a descriptor it is the length of the name, in a block the number of
    // stored bytes; in both, `length` is that value plus the 60 bytes of the head.
    internal::putLittleEndian(h, lastField);
    h.append(16, '\0');
    return h;
}

// Success means all n bytes arrived. A short read at the end of the stream shows in gcount, and n
// = 0 succeeds unless the stream is bad.
bool readExactly(std::istream& in, unsigned char* out, std::size_t n) {
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in.gcount()) == n && !in.bad();
}

// Reads `length` bytes into `out` in pieces, growing it only as bytes arrive.
bool readPieces(std::istream& in, std::uint64_t length, std::vector<std::uint8_t>& out,
                const ProgressCallback& progress) {
    out.clear();
    // A length of 0 skips the loop and succeeds, which also keeps the division for the progress
    // value away from zero.
    while (out.size() < length) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, length - out.size()));
        const std::size_t at = out.size();
        // At most one piece is added ahead of the data. A stated length of 2^40 over a
        // one-megabyte stream grows the vector by a single 10 MiB piece, then the short read ends
        // it.
        out.resize(at + piece);
        if (!readExactly(in, out.data() + at, piece)) {
            return false;
        }
        progress.setProgress(static_cast<double>(out.size()) * 100.0 / static_cast<double>(length));
    }
    return true;
}

// Reads and checks the head of the block under the cursor; `storedLength` gets its data length.
bool readBlockHead(const BlockStream& s, std::istream& in, std::uint64_t& storedLength) {
    if (s.cursor >= s.arrays.size()) {
        return false;
    }
    unsigned char h[kRecordHead];
    if (!readExactly(in, h, sizeof h)) {
        return false;
    }
    const BlockStream::Array& a = s.arrays[s.cursor];
    storedLength = readLittle<std::uint64_t>(h + 36);
    // The limit on storedLength is tested before the sum that follows it: a stored length of 2^64
    // - 60 would otherwise wrap to 0 and match a stated length of 0. The remaining terms hold the
    // block to its descriptor.
    return readLittle<std::uint32_t>(h) == kBlockTag && readLittle<std::uint32_t>(h + 4) == 0 &&
           storedLength <= std::numeric_limits<std::uint64_t>::max() - kRecordHead &&
           readLittle<std::uint64_t>(h + 8) == storedLength + kRecordHead &&
           readLittle<std::uint32_t>(h + 16) == a.isSigned &&
           readLittle<std::uint32_t>(h + 20) == a.bits &&
           readLittle<std::uint64_t>(h + 24) == a.count &&
           readLittle<std::uint32_t>(h + 32) == a.compression;
}

// zlib takes at most this many bytes a call.
constexpr std::size_t kZlibChunk = std::numeric_limits<uInt>::max();

// Gives zlib the next piece of the input once it has used the last; `fed` counts what it got.
void feed(z_stream& z, const std::vector<std::uint8_t>& in, std::size_t& fed) {
    // New input is given only when the last piece is used up, since moving next_in earlier would
    // skip bytes. avail_in is 32 bits wide, so 5 GiB of input goes in as 4294967295 bytes first
    // and the rest later.
    if (z.avail_in == 0 && fed < in.size()) {
        const std::size_t n = std::min(in.size() - fed, kZlibChunk);
        // next_in may be declared without const, but zlib does not write through it.
        z.next_in = const_cast<Bytef*>(in.data() + fed);
        z.avail_in = static_cast<uInt>(n);
        fed += n;
    }
}

}  // namespace

bool gzipBytes(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
    out.clear();
    // Zeroed allocator fields make zlib use its default allocation functions.
    z_stream z{};
    if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, kGzipWindowBits, kDeflateMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    std::size_t fed = 0;
    int result = Z_OK;
    while (result == Z_OK || result == Z_BUF_ERROR) {
        feed(z, in, fed);
        // Finishing starts once all input is handed over and consumed, and the condition then
        // stays true, as zlib requires after the first Z_FINISH. Empty input finishes on the first
        // pass and still yields a complete gzip member.
        const int flush = fed == in.size() && z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH;
        const std::size_t at = out.size();
        out.resize(at + kInflateStep);
        z.next_out = out.data() + at;
        z.avail_out = static_cast<uInt>(kInflateStep);
        result = deflate(&z, flush);
        // Cuts the vector back to what was produced: with 499980 of the 500000 bytes left over, 20
        // are kept. The next pass appends from there.
        out.resize(at + kInflateStep - z.avail_out);
        if (result == Z_STREAM_END) {
            break;
        }
    }
    deflateEnd(&z);
    return result == Z_STREAM_END;
}

bool gunzipBytes(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                 std::uint64_t limit) {
    out.clear();
    // Every gzip member opens with these two bytes. The size test comes first so that they exist.
    if (in.size() < 2 || in[0] != 0x1F || in[1] != 0x8B) {
        return false;
    }
    z_stream z{};
    if (inflateInit2(&z, kGzipWindowBits) != Z_OK) {
        return false;
    }
    std::size_t fed = 0;
    int result = Z_OK;
    while (true) {
        feed(z, in, fed);
        // One byte past the limit shows a member that holds more than it may.
        const std::uint64_t room = limit + 1 - std::min<std::uint64_t>(out.size(), limit + 1);
        // Reached when the output already holds limit + 1 bytes. The result is then not
        // Z_STREAM_END, so the check after the loop refuses the data.
        if (room == 0) {
            break;
        }
        // The extra byte of room also means a limit of 0 still offers inflate one byte of space,
        // so an empty member can run to its end.
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(kInflateStep, room));
        const std::size_t at = out.size();
        out.resize(at + step);
        z.next_out = out.data() + at;
        z.avail_out = static_cast<uInt>(step);
        result = inflate(&z, Z_NO_FLUSH);
        out.resize(at + step - z.avail_out);
        if (result == Z_STREAM_END) {
            break;
        }
        // With room for output, a call that cannot proceed has no input left: a cut member.
        const bool starved = result == Z_BUF_ERROR && z.avail_in == 0 && fed == in.size();
        // Z_BUF_ERROR alone is not fatal: the next pass may bring more input or output space.
        // Damaged data gives another code and ends the loop.
        if ((result != Z_OK && result != Z_BUF_ERROR) || starved) {
            break;
        }
    }
    inflateEnd(&z);
    // The size is tested even after a proper end, because a member of exactly limit + 1 bytes fits
    // the room: 1000 bytes under a limit of 999 end normally and are refused here.
    if (result != Z_STREAM_END || out.size() > limit) {
        out.clear();
        return false;
    }
    return true;
}

bool BlockStream::writeHeader(std::ostream& out) {
    std::string h;
    internal::putLittleEndian(h, kHeaderTag);
    internal::putLittleEndian(h, std::uint32_t{0});
    // Counts the fixed part alone; the descriptors that follow are not included.
    internal::putLittleEndian(h, static_cast<std::uint64_t>(kHeaderBytes));
    internal::putLittleEndian(h, static_cast<std::uint32_t>(arrays.size()));
    internal::putLittleEndian(h, levels);
    // The stream order is cell size, origin, extent, at offsets 24, 48 and 72. It differs from the
    // order of the members in the struct, and readHeader relies on it.
    for (double v : cellSize) {
        internal::putLittleEndian(h, v);
    }
    for (double v : origin) {
        internal::putLittleEndian(h, v);
    }
    for (double v : extent) {
        internal::putLittleEndian(h, v);
    }
    h.append(32, '\0');
    for (const Array& a : arrays) {
        // A descriptor's length covers head and name, so "POSX" gives 64. The name follows without
        // a terminator; its length field alone tells the reader where it ends.
        h += recordHead(kDescriptorTag, kRecordHead + a.name.size(), a, a.name.size());
        h += a.name;
    }
    out.write(h.data(), static_cast<std::streamsize>(h.size()));
    cursor = 0;
    return out.good();
}

bool BlockStream::writeByteBlock(const std::vector<std::uint8_t>& bytes, std::ostream& out) {
    if (cursor >= arrays.size()) {
        return false;
    }
    const Array& a = arrays[cursor];
    // Tested before anything is written, so a refused call leaves stream and cursor as they were
    // and can be repeated with the right data.
    if (bytes.size() != a.count || a.compression > 1) {
        return false;
    }
    std::vector<std::uint8_t> packed;
    // Compression has to come before the head, which states the compressed size.
    if (a.compression == 1 && !gzipBytes(bytes, packed)) {
        return false;
    }
    const std::vector<std::uint8_t>& stored = a.compression == 1 ? packed : bytes;
    const std::string head = recordHead(kBlockTag, kRecordHead + stored.size(), a, stored.size());
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(stored.data()),
              static_cast<std::streamsize>(stored.size()));
    ++cursor;
    return out.good();
}

bool BlockStream::writeIntBlock(const std::vector<std::int32_t>& values, std::ostream& out) {
    if (cursor >= arrays.size()) {
        return false;
    }
    const Array& a = arrays[cursor];
    if (values.size() != a.count || a.compression != 0) {
        return false;
    }
    // Sizes are in bytes while the count is in elements: four integers give a count of 4, 16
    // stored bytes and a block length of 76.
    const std::string head = recordHead(kBlockTag, kRecordHead + 4 * values.size(), a,
                                        4 * static_cast<std::uint64_t>(values.size()));
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    std::string data;
    data.reserve(4 * values.size());
    for (std::int32_t v : values) {
        internal::putLittleEndian(data, v);
    }
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    ++cursor;
    return out.good();
}

bool BlockStream::readHeader(std::istream& in) {
    unsigned char h[kHeaderBytes];
    if (!readExactly(in, h, sizeof h) || readLittle<std::uint32_t>(h) != kHeaderTag ||
        readLittle<std::uint32_t>(h + 4) != 0) {
        return false;
    }
    const std::uint32_t count = readLittle<std::uint32_t>(h + 16);
    levels = readLittle<std::int32_t>(h + 20);
    // Both triples are read in one loop, cell size from offset 24 and origin from 48, each 8 bytes
    // per value.
    for (int i = 0; i < 3; ++i) {
        cellSize[i] = readLittle<double>(h + 24 + 8 * i);
        origin[i] = readLittle<double>(h + 48 + 8 * i);
    }
    for (int i = 0; i < 6; ++i) {
        extent[i] = readLittle<double>(h + 72 + 8 * i);
    }
    arrays.clear();
    // Each descriptor is read before the next is made: the list grows with the bytes present.
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char d[kRecordHead];
        if (!readExactly(in, d, sizeof d) || readLittle<std::uint32_t>(d) != kDescriptorTag ||
            readLittle<std::uint32_t>(d + 4) != 0) {
            return false;
        }
        Array a;
        a.isSigned = readLittle<std::uint32_t>(d + 16);
        a.bits = readLittle<std::uint32_t>(d + 20);
        a.count = readLittle<std::uint64_t>(d + 24);
        a.compression = readLittle<std::uint32_t>(d + 32);
        const std::uint64_t nameLength = readLittle<std::uint64_t>(d + 36);
        // Checked before the resize, so a damaged length cannot ask for a huge string.
        if (nameLength > kMaxBlockNameLength) {
            return false;
        }
        a.name.resize(static_cast<std::size_t>(nameLength));
        // An empty name is valid and has no bytes to read.
        if (nameLength > 0 &&
            !readExactly(in, reinterpret_cast<unsigned char*>(a.name.data()), a.name.size())) {
            return false;
        }
        arrays.push_back(std::move(a));
    }
    cursor = 0;
    return true;
}

bool BlockStream::readByteBlock(std::vector<std::uint8_t>& bytes, std::istream& in,
                                const ProgressCallback& progress) {
    std::uint64_t stored = 0;
    if (!readBlockHead(*this, in, stored)) {
        return false;
    }
    const Array& a = arrays[cursor];
    // The count is held to the decode budget before any data is read, whichever way the block is
    // stored.
    if (a.compression > 1 || a.count > decodeBudget()) {
        return false;
    }
    if (a.compression == 0) {
        if (stored != a.count || !readPieces(in, stored, bytes, progress)) {
            return false;
        }
    } else {
        // The compressed bytes are read as they come (bounded by what the stream holds), and
        // inflation stops at the count.
        std::vector<std::uint8_t> packed;
        // The order matters: the stored size is bounded before reading, and the count is the limit
        // for inflation. gunzipBytes refuses only content that is too long, so the last test
        // catches the short case, such as 1000 bytes under a count of 1001.
        if (stored > decodeBudget() || !readPieces(in, stored, packed, progress) ||
            !gunzipBytes(packed, bytes, a.count) || bytes.size() != a.count) {
            return false;
        }
    }
    // The cursor stays put on failure, but the stream has already moved, so a failed read cannot
    // simply be repeated.
    ++cursor;
    return true;
}

bool BlockStream::readIntBlock(std::vector<std::int32_t>& values, std::istream& in,
                               const ProgressCallback& progress) {
    std::uint64_t stored = 0;
    if (!readBlockHead(*this, in, stored)) {
        return false;
    }
    const Array& a = arrays[cursor];
    // The budget test precedes the multiplication and keeps it from overflowing: a count of 2^62
    // would make 4 * count wrap to 0 and match an empty block.
    if (a.compression != 0 || a.count > decodeBudget() / 4 || stored != 4 * a.count) {
        return false;
    }
    std::vector<std::uint8_t> raw;
    if (!readPieces(in, stored, raw, progress)) {
        return false;
    }
    values.resize(static_cast<std::size_t>(a.count));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!raw.empty()) {
        std::memcpy(values.data(), raw.data(), raw.size());
    }
    ++cursor;
    return true;
}

}  // namespace orb
