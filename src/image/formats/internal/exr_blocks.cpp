#include "image/formats/internal/exr_blocks.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <OpenEXR/openexr.h>
#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>

namespace orb::internal {

// Samples are taken from a block's bytes in place.
static_assert(std::endian::native == std::endian::little,
              "OpenEXR's little-endian samples are read in place");

namespace {

// v / d rounded down (d >= 1).
int64_t floorDiv(int64_t v, int64_t d) {
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}

// v modulo d, from 0 to d - 1 (d >= 1).
int64_t floorMod(int64_t v, int64_t d) {
    return v - floorDiv(v, d) * d;
}

// Bytes that a block's samples take decompressed: rows y0..y1 of columns x0..x1, each channel's
// samples by its sampling (tiles have none).
uint64_t exrBlockBytes(const Imf::ChannelList& list, int64_t x0, int64_t x1, int64_t y0,
                       int64_t y1) {
    uint64_t bytes = 0;
    for (auto it = list.begin(); it != list.end(); ++it) {
        const Imf::Channel& c = it.channel();
        const int64_t xs = std::max(c.xSampling, 1);
        const int64_t ys = std::max(c.ySampling, 1);
        const uint64_t size = c.type == Imf::HALF ? 2 : 4;
        bytes += exrSampled(x0, x1, xs) * exrSampled(y0, y1, ys) * size;
    }
    return bytes;
}

// Of a DWA block's header (eleven little-endian 64-bit words, then in version 2 its channel rules):
// the version, the raw bytes of its lossless channels (zlib) and of its run-length channels, and
// the count of its DCT blocks (one DC value each).
constexpr size_t kDwaSizeWords = 11;
constexpr size_t kDwaVersion = 0;
constexpr size_t kDwaUnknownRawBytes = 1;
constexpr size_t kDwaRleRawBytes = 7;
constexpr size_t kDwaDcCount = 9;
// The schemes of its rules.
constexpr int kDwaLossless = 0;
constexpr int kDwaLossyDct = 1;
constexpr int kDwaRle = 2;

// OpenEXR's run-length coding of `inBytes` bytes into exactly `outBytes`: false for data that
// runs past its end, or expands to more or fewer bytes.
bool rleExpand(const char* in, size_t inBytes, char* out, size_t outBytes) {
    size_t i = 0;
    size_t o = 0;
    while (i < inBytes) {
        const int count = static_cast<signed char>(in[i++]);
        if (count < 0) {
            const auto n = static_cast<size_t>(-count);
            if (n > inBytes - i || n > outBytes - o) {
                return false;
            }
            std::memcpy(out + o, in + i, n);
            i += n;
            o += n;
        } else {
            const auto n = static_cast<size_t>(count) + 1;
            if (i >= inBytes || n > outBytes - o) {
                return false;
            }
            std::memset(out + o, in[i++], n);
            o += n;
        }
    }
    return o == outBytes;
}

// What OpenEXR's ZIP and RLE coders did before coding, undone: each byte was stored as its
// difference from the one before (plus 128), after the bytes were split into those at even and
// those at odd positions.
void undoPredictorAndSplit(unsigned char* t, size_t n, char* out) {
    for (size_t i = 1; i < n; ++i) {
        t[i] = static_cast<unsigned char>(t[i - 1] + t[i] - 128);
    }
    const unsigned char* even = t;
    const unsigned char* odd = t + (n + 1) / 2;
    size_t i = 0;
    for (; i + 1 < n; i += 2) {
        out[i] = static_cast<char>(*even++);
        out[i + 1] = static_cast<char>(*odd++);
    }
    if (i < n) {
        out[i] = static_cast<char>(*even);
    }
}

// Grows `buffer` to at least `bytes` bytes.
char* grown(std::vector<char>& buffer, size_t bytes) {
    if (buffer.size() < bytes) {
        buffer.resize(bytes);
    }
    return buffer.data();
}

}  // namespace

uint32_t exrReadWord(Imf::IStream& in) {
    unsigned char b[4];
    in.read(reinterpret_cast<char*>(b), 4);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

bool exrEqualsNoCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

uint64_t exrLinesPerBlock(int compression) {
    static const uint64_t kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    return compression >= 0 && compression < 10 ? kLines[compression] : 256;
}

uint64_t exrSampled(int64_t a, int64_t b, int64_t s) {
    return static_cast<uint64_t>(floorDiv(b, s) - floorDiv(a - 1, s));
}

size_t ExrBlockTable::lineBlock(int64_t y) const {
    if (tiled || y < firstLine || linesPerBlock <= 0) {
        return SIZE_MAX;
    }
    const auto k = static_cast<uint64_t>((y - firstLine) / linesPerBlock);
    return k < blocks.size() ? static_cast<size_t>(k) : SIZE_MAX;
}

size_t ExrBlockTable::tileBlock(int tx, int ty, int lx, int ly) const {
    if (!tiled || tx < 0 || ty < 0 || lx < 0 || ly < 0 || (!ripmap && lx != ly) ||
        static_cast<size_t>(lx) >= tilesAcross.size() ||
        static_cast<size_t>(ly) >= tilesDown.size() || tx >= tilesAcross[size_t(lx)] ||
        ty >= tilesDown[size_t(ly)]) {
        return SIZE_MAX;
    }
    const size_t level = ripmap ? size_t(ly) * size_t(levelsX) + size_t(lx) : size_t(ly);
    if (level >= levelStart.size() || levelStart[level] == SIZE_MAX) {
        return SIZE_MAX;
    }
    const size_t at = levelStart[level] + size_t(ty) * size_t(tilesAcross[size_t(lx)]) + size_t(tx);
    return at < blocks.size() ? at : SIZE_MAX;
}

bool readExrBlockTable(Imf::IStream& in, const Imf::Header& header, uint64_t tableAt,
                       bool multiPart, Imf::TiledInputFile* tiled, ExrBlockTable& table) {
    table = ExrBlockTable{};
    const int compression = header.compression();
    const Imath::Box2i& window = header.dataWindow();
    const Imf::ChannelList& list = header.channels();
    std::vector<ExrBlock>& blocks = table.blocks;
    if (window.max.x < window.min.x || window.max.y < window.min.y) {
        return true;  // no pixels: refused by its size
    }
    if (tiled == nullptr) {
        const int64_t lines = static_cast<int64_t>(exrLinesPerBlock(compression));
        table.firstLine = window.min.y;
        table.linesPerBlock = lines;
        for (int64_t y = window.min.y; y <= window.max.y; y += lines) {
            const int64_t last = std::min<int64_t>(y + lines - 1, window.max.y);
            blocks.push_back(
                {{static_cast<int>(y), 0, 0, 0},
                 1,
                 exrBlockBytes(list, window.min.x, window.max.x, y, last),
                 {window.min.x, window.max.x, static_cast<int>(y), static_cast<int>(last)}});
        }
    } else {
        const bool rip = tiled->levelMode() == Imf::RIPMAP_LEVELS;
        const int levelsY = rip ? tiled->numYLevels() : tiled->numLevels();
        const int levelsX = rip ? tiled->numXLevels() : 1;
        table.tiled = true;
        table.ripmap = rip;
        table.levelsX = levelsX;
        table.levelStart.assign(size_t(levelsY) * size_t(levelsX), SIZE_MAX);
        for (int lx = 0; lx < (rip ? levelsX : levelsY); ++lx) {
            table.tilesAcross.push_back(tiled->numXTiles(lx));
        }
        for (int ly = 0; ly < levelsY; ++ly) {
            table.tilesDown.push_back(tiled->numYTiles(ly));
        }
        for (int ly = 0; ly < levelsY; ++ly) {
            for (int lx0 = 0; lx0 < levelsX; ++lx0) {
                const int lx = rip ? lx0 : ly;
                table.levelStart[rip ? size_t(ly) * size_t(levelsX) + size_t(lx) : size_t(ly)] =
                    blocks.size();
                for (int ty = 0; ty < tiled->numYTiles(ly); ++ty) {
                    for (int tx = 0; tx < tiled->numXTiles(lx); ++tx) {
                        const Imath::Box2i box = tiled->dataWindowForTile(tx, ty, lx, ly);
                        blocks.push_back(
                            {{tx, ty, lx, ly},
                             4,
                             exrBlockBytes(list, box.min.x, box.max.x, box.min.y, box.max.y),
                             {box.min.x, box.max.x, box.min.y, box.max.y}});
                    }
                }
            }
        }
    }
    const uint64_t leaderBytes =
        (multiPart ? 4 : 0) + 4 * static_cast<uint64_t>(blocks.front().count) + 4;
    std::vector<uint64_t> offsets(blocks.size());
    in.seekg(tableAt);
    const uint64_t tableEnd = tableAt + 8 * static_cast<uint64_t>(blocks.size());
    bool tableValid = true;
    for (uint64_t& offset : offsets) {
        const uint64_t low = exrReadWord(in);
        offset = low | uint64_t{exrReadWord(in)} << 32;
        tableValid = tableValid && offset >= tableEnd;
    }
    // Reads a block's leader at `at`: false when it names another part.
    const auto leaderOf = [&](uint64_t at, int coords[4]) {
        in.seekg(at);
        if (multiPart && exrReadWord(in) != 0) {
            return false;
        }
        for (int k = 0; k < blocks.front().count; ++k) {
            coords[k] = static_cast<int32_t>(exrReadWord(in));
        }
        return true;
    };
    if (!tableValid) {
        // A file whose writer stopped before its table (OpenEXR finds such blocks one after the
        // other, as it reads them): the blocks as they follow, each by its leader.
        std::fill(offsets.begin(), offsets.end(), 0);
        uint64_t at = tableEnd;
        try {
            for (size_t found = 0; found < blocks.size(); ++found) {
                int coords[4] = {0, 0, 0, 0};
                if (!leaderOf(at, coords)) {
                    break;
                }
                const int32_t stored = static_cast<int32_t>(exrReadWord(in));
                size_t index = blocks.size();
                for (size_t i = 0; i < blocks.size() && index == blocks.size(); ++i) {
                    if (offsets[i] == 0 &&
                        std::equal(coords, coords + blocks[i].count, blocks[i].coords)) {
                        index = i;
                    }
                }
                if (stored < 0 || index == blocks.size()) {
                    break;
                }
                offsets[index] = at;
                at += leaderBytes + static_cast<uint64_t>(stored);
            }
        } catch (const std::exception&) {
            // The file ends: the blocks found so far.
        }
        if (std::find(offsets.begin(), offsets.end(), 0) != offsets.end()) {
            return false;  // a block the file does not hold
        }
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        int coords[4] = {0, 0, 0, 0};
        if (!leaderOf(offsets[i], coords) ||
            !std::equal(coords, coords + blocks[i].count, blocks[i].coords)) {
            return false;
        }
        // A coder stores a block as it is where coding would not make it smaller: no block holds
        // more bytes than its pixels, and an uncompressed one exactly those.
        const int32_t stored = static_cast<int32_t>(exrReadWord(in));
        if (stored < 0 || static_cast<uint64_t>(stored) > blocks[i].bytes ||
            (compression == Imf::NO_COMPRESSION &&
             static_cast<uint64_t>(stored) != blocks[i].bytes)) {
            return false;
        }
        blocks[i].offset = offsets[i];
        blocks[i].leaderBytes = leaderBytes;
        blocks[i].stored = static_cast<uint64_t>(stored);
    }
    return true;
}

ExrCoding exrCoding(int compression) {
    switch (compression) {
        case Imf::NO_COMPRESSION:
        case Imf::RLE_COMPRESSION:
        case Imf::ZIPS_COMPRESSION:
        case Imf::ZIP_COMPRESSION:
        case Imf::PXR24_COMPRESSION:
            return ExrCoding::Own;
        case Imf::DWAA_COMPRESSION:
        case Imf::DWAB_COMPRESSION:
            return ExrCoding::Library;
        default:
            return ExrCoding::Core;
    }
}

// A block of a version 2 header is sound when its header's sizes are those its channels have
// over the block: each channel classified by the block's own rules as the library's decoder
// classifies it (the last rule whose name is the channel's name after its last dot, its letter
// case ignored when the rule says so, and whose type is the channel's; none: lossless), lossless
// and run-length channels by their bytes, DCT channels by their 8 x 8 blocks.
bool dwaBlockHolds(Imf::IStream& in, const Imf::Header& header, const ExrBlock& b) {
    if (b.stored == b.bytes) {
        return true;
    }
    if (b.stored < kDwaSizeWords * 8) {
        return false;
    }
    in.seekg(b.offset + b.leaderBytes);
    uint64_t sizes[kDwaSizeWords];
    for (uint64_t& word : sizes) {
        const uint64_t low = exrReadWord(in);
        word = low | uint64_t{exrReadWord(in)} << 32;
    }
    if (sizes[kDwaVersion] != 2) {
        return true;
    }
    unsigned char sizeBytes[2];
    in.read(reinterpret_cast<char*>(sizeBytes), 2);
    const size_t ruleBytes = sizeBytes[0] | size_t{sizeBytes[1]} << 8;
    if (ruleBytes < 2 || ruleBytes - 2 > b.stored - kDwaSizeWords * 8) {
        return false;
    }
    struct Rule {
        std::string name;
        int scheme;
        bool anyCase;
        int type;
    };
    std::vector<char> rules(ruleBytes - 2);
    in.read(rules.data(), static_cast<int>(rules.size()));
    std::vector<Rule> parsed;
    for (size_t at = 0; at < rules.size();) {
        const auto end =
            std::find(rules.begin() + static_cast<std::ptrdiff_t>(at), rules.end(), '\0');
        if (end == rules.end() || rules.end() - end < 3) {
            return false;
        }
        const size_t nameEnd = static_cast<size_t>(end - rules.begin());
        const unsigned char value = static_cast<unsigned char>(rules[nameEnd + 1]);
        parsed.push_back({std::string(rules.data() + at, nameEnd - at), (value >> 2) & 3,
                          (value & 1) != 0, static_cast<unsigned char>(rules[nameEnd + 2])});
        at = nameEnd + 3;
    }
    uint64_t lossless = 0, rle = 0, dc = 0;
    const Imf::ChannelList& list = header.channels();
    for (auto it = list.begin(); it != list.end(); ++it) {
        const std::string name = it.name();
        const size_t dot = name.find_last_of('.');
        const std::string suffix = dot == std::string::npos ? name : name.substr(dot + 1);
        const int type = static_cast<int>(it.channel().type);
        int scheme = kDwaLossless;
        for (const Rule& r : parsed) {
            if (r.type == type &&
                (r.anyCase ? exrEqualsNoCase(suffix, r.name.c_str()) : suffix == r.name)) {
                scheme = r.scheme;
            }
        }
        const uint64_t sx = exrSampled(b.box[0], b.box[1], std::max(it.channel().xSampling, 1));
        const uint64_t sy = exrSampled(b.box[2], b.box[3], std::max(it.channel().ySampling, 1));
        if (scheme == kDwaLossyDct) {
            dc += ((sx + 7) / 8) * ((sy + 7) / 8);
        } else {
            const uint64_t bytes = sx * sy * (type == Imf::HALF ? 2 : 4);
            (scheme == kDwaRle ? rle : lossless) += bytes;
        }
    }
    return sizes[kDwaUnknownRawBytes] == lossless && sizes[kDwaRleRawBytes] == rle &&
           sizes[kDwaDcCount] == dc;
}

// ---------------------------------------------------------------------------------------------
// The decoder

namespace {

// What OpenEXR's core library reads the file through: the caller's stream from `base`.
struct CoreSource {
    std::istream* stream;
    std::streamoff base;
    int64_t size = -1;  // bytes from `base` to the end
};

// Reads up to `size` bytes at `offset`; fewer where the file ends, as the core library expects.
int64_t coreRead(exr_const_context_t, void* user, void* buffer, uint64_t size, uint64_t offset,
                 exr_stream_error_func_ptr_t) {
    const auto* source = static_cast<const CoreSource*>(user);
    if (size > static_cast<uint64_t>(INT_MAX) || offset > static_cast<uint64_t>(LLONG_MAX / 2)) {
        return -1;
    }
    source->stream->clear();
    source->stream->seekg(source->base + static_cast<std::streamoff>(offset));
    if (source->stream->fail()) {
        return -1;
    }
    source->stream->read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
    const std::streamsize got = source->stream->gcount();
    source->stream->clear();
    return static_cast<int64_t>(got);
}

// The file's size, against which the core library checks what a header declares (without it the
// library would allocate an attribute's declared size before finding the file shorter).
int64_t coreSize(exr_const_context_t, void* user) {
    return static_cast<const CoreSource*>(user)->size;
}

void coreQuiet(exr_const_context_t, exr_result_t, const char*) {}

// A B44 or B44A 4 x 4 cell whose third byte is at least this is flat: 3 bytes, else 14.
constexpr unsigned kB44FlatMark = 13 << 2;
constexpr uint64_t kB44FlatBytes = 3;
constexpr uint64_t kB44CellBytes = 14;

// Whether a B44 or B44A block's data (`size` bytes) holds exactly what the decoder took of it for
// the channels it decoded: each HALF channel by its 4 x 4 cells in rows, flat or not as each
// cell's own third byte says, and the other channels' samples as they are, channel after channel.
// The core decoder stops where the window's cells end and leaves any data beyond unread: of a
// window narrower or shorter than the blocks it takes the cells of one channel for the next's.
bool b44DataHolds(const unsigned char* data, uint64_t size,
                  const exr_coding_channel_info_t* channels, int count) {
    uint64_t at = 0;
    for (int c = 0; c < count; ++c) {
        const exr_coding_channel_info_t& channel = channels[c];
        const uint64_t width = static_cast<uint64_t>(std::max(channel.width, 0));
        const uint64_t height = static_cast<uint64_t>(std::max(channel.height, 0));
        if (channel.data_type != EXR_PIXEL_HALF) {
            const uint64_t bytes =
                width * height * static_cast<uint64_t>(std::max<int>(channel.bytes_per_element, 0));
            if (bytes > size - at) {
                return false;
            }
            at += bytes;
            continue;
        }
        const uint64_t cells = ((width + 3) / 4) * ((height + 3) / 4);
        for (uint64_t k = 0; k < cells; ++k) {
            if (size - at < kB44FlatBytes) {
                return false;
            }
            const uint64_t bytes = data[at + 2] >= kB44FlatMark ? kB44FlatBytes : kB44CellBytes;
            if (bytes > size - at) {
                return false;
            }
            at += bytes;
        }
    }
    return at == size;
}

}  // namespace

// The core library's context over the file and its decoding pipeline, kept from block to block.
struct ExrBlockDecoder::Core {
    CoreSource source{};
    exr_context_t context = nullptr;
    exr_decode_pipeline_t pipeline = EXR_DECODE_PIPELINE_INITIALIZER;
    bool piped = false;   // the pipeline is initialised
    bool failed = false;  // the context could not be made: no block decodes

    ~Core() {
        endPipeline();
        if (context != nullptr) {
            exr_finish(&context);
        }
    }
    void endPipeline() {
        if (piped) {
            exr_decoding_destroy(context, &pipeline);
            pipeline = EXR_DECODE_PIPELINE_INITIALIZER;
            piped = false;
        }
    }
};

ExrBlockDecoder::ExrBlockDecoder(std::istream& stream, std::streamoff base,
                                 const Imf::Header& header)
    : stream_(stream),
      base_(base),
      compression_(header.compression()),
      windowMinX_(header.dataWindow().min.x),
      tiled_(header.hasTileDescription()) {
    const Imf::ChannelList& list = header.channels();
    for (auto it = list.begin(); it != list.end(); ++it) {
        const Imf::Channel& c = it.channel();
        channels_.push_back(
            {static_cast<int>(c.type), std::max(c.xSampling, 1), std::max(c.ySampling, 1)});
    }
}

ExrBlockDecoder::~ExrBlockDecoder() {
    if (inflater_ != nullptr) {
        libdeflate_free_decompressor(inflater_);
    }
}

bool ExrBlockDecoder::readStored(uint64_t offset, size_t bytes) {
    if (bytes > static_cast<size_t>(std::numeric_limits<std::streamsize>::max()) ||
        offset > static_cast<uint64_t>(LLONG_MAX / 2)) {
        return false;
    }
    char* data = grown(stored_, bytes);
    stream_.clear();
    stream_.seekg(base_ + static_cast<std::streamoff>(offset));
    stream_.read(data, static_cast<std::streamsize>(bytes));
    return !stream_.fail() && stream_.gcount() == static_cast<std::streamsize>(bytes);
}

const char* ExrBlockDecoder::decode(const ExrBlock& block, size_t index) {
    stream_.clear();
    const std::streampos at = stream_.tellg();
    const char* decoded = nullptr;
    if (block.stored == block.bytes) {
        // Stored as it is: its bytes are its samples.
        if (readStored(block.offset + block.leaderBytes, static_cast<size_t>(block.bytes))) {
            decoded = stored_.data();
        }
    } else if (exrCoding(compression_) == ExrCoding::Own) {
        decoded = decodeOwn(block);
    } else if (exrCoding(compression_) == ExrCoding::Core) {
        decoded = decodeCore(block, index);
    }
    // Whoever reads the stream next finds it where it was.
    stream_.clear();
    stream_.seekg(at);
    return decoded;
}

const char* ExrBlockDecoder::decodeOwn(const ExrBlock& block) {
    if (compression_ == Imf::NO_COMPRESSION) {
        return nullptr;  // an uncompressed block is as large as its pixels
    }
    const auto storedBytes = static_cast<size_t>(block.stored);
    const auto expected = static_cast<size_t>(block.bytes);
    if (!readStored(block.offset + block.leaderBytes, storedBytes)) {
        return nullptr;
    }
    if (compression_ == Imf::PXR24_COMPRESSION) {
        // Deflated as ZIP is, into exactly the bytes PXR24 keeps of the window's samples.
        const auto kept = static_cast<size_t>(pxr24Bytes(block));
        char* inflated = grown(inflated_, kept);
        if (!inflate(storedBytes, inflated, kept)) {
            return nullptr;
        }
        char* raw = grown(raw_, expected);
        undoPxr24(block, reinterpret_cast<const unsigned char*>(inflated), raw);
        return raw;
    }
    char* inflated = grown(inflated_, expected);
    if (compression_ == Imf::RLE_COMPRESSION) {
        if (!rleExpand(stored_.data(), storedBytes, inflated, expected)) {
            return nullptr;
        }
    } else if (!inflate(storedBytes, inflated, expected)) {
        return nullptr;
    }
    char* raw = grown(raw_, expected);
    undoPredictorAndSplit(reinterpret_cast<unsigned char*>(inflated), expected, raw);
    return raw;
}

bool ExrBlockDecoder::inflate(size_t storedBytes, char* out, size_t bytes) {
    if (inflater_ == nullptr) {
        inflater_ = libdeflate_alloc_decompressor();
        if (inflater_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    // Into exactly the bytes the window declares: a longer stream finds no space, a shorter one
    // tells its size.
    size_t got = 0;
    return libdeflate_zlib_decompress(inflater_, stored_.data(), storedBytes, out, bytes, &got) ==
               LIBDEFLATE_SUCCESS &&
           got == bytes;
}

uint64_t ExrBlockDecoder::pxr24Bytes(const ExrBlock& b) const {
    uint64_t bytes = 0;
    for (const Channel& c : channels_) {
        const uint64_t size = c.type == Imf::HALF ? 2 : c.type == Imf::FLOAT ? 3 : 4;
        bytes += exrSampled(b.box[0], b.box[1], c.xSampling) *
                 exrSampled(b.box[2], b.box[3], c.ySampling) * size;
    }
    return bytes;
}

// Each row of the block in turn, in it each channel sampled on that row: its samples' bytes in
// planes, most significant first (a FLOAT's top 24 bits), each sample stored as its difference
// from the one before in the row.
void ExrBlockDecoder::undoPxr24(const ExrBlock& b, const unsigned char* in, char* out) const {
    for (int64_t y = b.box[2]; y <= b.box[3]; ++y) {
        for (const Channel& c : channels_) {
            if (floorMod(y, c.ySampling) != 0) {
                continue;
            }
            const auto n = static_cast<size_t>(exrSampled(b.box[0], b.box[1], c.xSampling));
            const int planes = c.type == Imf::HALF ? 2 : c.type == Imf::FLOAT ? 3 : 4;
            uint32_t pixel = 0;
            for (size_t j = 0; j < n; ++j) {
                uint32_t diff = 0;
                for (int p = 0; p < planes; ++p) {
                    diff = diff << 8 | in[size_t(p) * n + j];
                }
                if (c.type == Imf::FLOAT) {
                    diff <<= 8;
                }
                pixel += diff;
                if (c.type == Imf::HALF) {
                    const auto bits = static_cast<uint16_t>(pixel);
                    std::memcpy(out, &bits, 2);
                    out += 2;
                } else {
                    std::memcpy(out, &pixel, 4);
                    out += 4;
                }
            }
            in += size_t(planes) * n;
        }
    }
}

const char* ExrBlockDecoder::decodeCore(const ExrBlock& block, size_t index) {
    if (!core_) {
        core_ = std::make_unique<Core>();
        Core& core = *core_;
        core.source.stream = &stream_;
        core.source.base = base_;
        stream_.clear();
        stream_.seekg(0, std::ios::end);
        const std::streamoff end = stream_.tellg();
        core.failed = stream_.fail() || end < base_;
        core.source.size = static_cast<int64_t>(end - base_);
        exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
        init.user_data = &core.source;
        init.read_fn = coreRead;
        init.size_fn = coreSize;
        init.error_handler_fn = coreQuiet;
        // The blocks are those the reader's table names: the core library reads no table of its
        // own, which a header it parses otherwise than the library would have it look for.
        init.flags |= EXR_CONTEXT_FLAG_DISABLE_CHUNK_RECONSTRUCTION;
        core.failed =
            core.failed || exr_start_read(&core.context, "openexr", &init) != EXR_ERR_SUCCESS;
    }
    Core& core = *core_;
    if (core.failed) {
        return nullptr;
    }
    // Each block described as the core library describes it, from the reader's table (this core
    // library misplaces the tiles of ripmap levels beyond the first row of levels in its own).
    exr_chunk_info_t chunk{};
    chunk.idx = static_cast<int32_t>(std::min<size_t>(index, INT32_MAX));
    chunk.width = block.box[1] - block.box[0] + 1;
    chunk.height = block.box[3] - block.box[2] + 1;
    if (tiled_) {
        chunk.start_x = block.coords[0];
        chunk.start_y = block.coords[1];
        chunk.level_x = static_cast<uint8_t>(block.coords[2]);
        chunk.level_y = static_cast<uint8_t>(block.coords[3]);
        chunk.type = EXR_STORAGE_TILED;
    } else {
        chunk.start_x = static_cast<int32_t>(windowMinX_);
        chunk.start_y = block.box[2];
        chunk.type = EXR_STORAGE_SCANLINE;
    }
    chunk.compression = static_cast<uint8_t>(compression_);
    chunk.data_offset = block.offset + block.leaderBytes;
    chunk.packed_size = block.stored;
    chunk.unpacked_size = block.bytes;
    exr_result_t result = EXR_ERR_SUCCESS;
    if (!core.piped) {
        result = exr_decoding_initialize(core.context, 0, &chunk, &core.pipeline);
        core.piped = result == EXR_ERR_SUCCESS;
        if (result == EXR_ERR_SUCCESS) {
            result = exr_decoding_choose_default_routines(core.context, 0, &core.pipeline);
        }
    } else {
        result = exr_decoding_update(core.context, 0, &chunk, &core.pipeline);
    }
    if (result == EXR_ERR_SUCCESS) {
        result = exr_decoding_run(core.context, 0, &core.pipeline);
    }
    const bool b44 = compression_ == Imf::B44_COMPRESSION || compression_ == Imf::B44A_COMPRESSION;
    if (result == EXR_ERR_SUCCESS && b44 &&
        (core.pipeline.packed_buffer == nullptr || core.pipeline.packed_alloc_size < block.stored ||
         !b44DataHolds(static_cast<const unsigned char*>(core.pipeline.packed_buffer), block.stored,
                       core.pipeline.channels, core.pipeline.channel_count))) {
        result = EXR_ERR_CORRUPT_CHUNK;
    }
    if (result != EXR_ERR_SUCCESS || core.pipeline.unpacked_buffer == nullptr ||
        core.pipeline.unpacked_alloc_size < block.bytes) {
        // A pipeline that failed starts afresh at the next block.
        core.endPipeline();
        return nullptr;
    }
    return static_cast<const char*>(core.pipeline.unpacked_buffer);
}

}  // namespace orb::internal
