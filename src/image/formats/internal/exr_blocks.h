#pragma once

// The blocks of part 0 of an OpenEXR file as ImageReaderEXR finds and decodes them: the table an
// open reads from the header, the offset table and each block's leader (never a block's data),
// and the decoder that decodes a block once, as its pixels are read, into exactly the samples the
// header's window declares for it, refusing one that holds fewer, more or other bytes (OpenEXR's
// own file objects take a block's data as far as the window says and deliver whatever their
// buffers held before beyond it).
//
// Threads: one table and one decoder are used by one thread at a time. Fails: false or null
// results; the stream adaptor's input exception where a file ends, as each function says;
// std::bad_alloc.

#include <OpenEXR/ImfForward.h>
#include <OpenEXR/ImfIO.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

struct libdeflate_decompressor;

namespace orb::internal {

// A little-endian 32-bit word of the file; the stream read throws where the file ends.
uint32_t exrReadWord(Imf::IStream& in);

// Whether two channel or rule names are the same, letter case ignored (ASCII).
bool exrEqualsNoCase(const std::string& a, const char* b);

// Scanlines OpenEXR compresses together, by compression code (none, RLE, ZIPS, ZIP, PIZ, PXR24,
// B44, B44A, DWAA, DWAB); unknown codes are taken as the largest.
uint64_t exrLinesPerBlock(int compression);

// The samples of a channel of sampling s over the positions a..b: those that are multiples of s
// (a <= b, s >= 1), as OpenEXR places subsampled samples on negative coordinates too.
uint64_t exrSampled(int64_t a, int64_t b, int64_t s);

// One block of part 0: a run of scanlines, or a tile of a level.
struct ExrBlock {
    int coords[4];             // y, or tile x, y and level x, y
    int count;                 // coordinates in the leader
    uint64_t bytes;            // its samples decompressed, as the window declares them
    int box[4];                // its pixels: columns x0..x1, rows y0..y1 (of its level)
    uint64_t offset = 0;       // of its leader, from the file's first byte
    uint64_t leaderBytes = 0;  // part number, coordinates and stored size
    uint64_t stored = 0;       // bytes of its data as the file holds them
};

// Part 0's blocks in the order of its offset table, and where each scanline or tile is found.
struct ExrBlockTable {
    std::vector<ExrBlock> blocks;
    bool tiled = false;
    int64_t firstLine = 0;      // scanlines: the window's top row
    int64_t linesPerBlock = 1;  // scanlines: rows a block holds (the last may hold fewer)
    // Tiles: level (lx, ly) starts at levelStart[ly * levelsX + lx] (mipmaps: levelsX 1, level
    // (L, L) at L), its rows of tiles tilesAcross[lx] wide.
    int levelsX = 1;
    bool ripmap = false;
    std::vector<size_t> levelStart;
    std::vector<int> tilesAcross;  // by lx
    std::vector<int> tilesDown;    // by ly

    // The block that holds absolute scanline y, or of tile (tx, ty) of level (lx, ly); SIZE_MAX
    // when there is none.
    size_t lineBlock(int64_t y) const;
    size_t tileBlock(int tx, int ty, int lx, int ly) const;
};

// Reads part 0's table (at `tableAt`, part 0's first; `multiPart`: leaders carry a part number)
// and the leader of every block of every level, data never: each block at its offset, or found
// one after the other in a file whose writer stopped before its table, naming the block the table
// says and storing at most the bytes its window declares (exactly them, uncompressed). `tiled` is
// the opened tiled file, else null for scanlines. False for any block that does not; the stream
// read throws where the file ends.
[[nodiscard]] bool readExrBlockTable(Imf::IStream& in, const Imf::Header& header, uint64_t tableAt,
                                     bool multiPart, Imf::TiledInputFile* tiled,
                                     ExrBlockTable& table);

// How a coding's blocks are decoded: here (none, RLE, ZIPS, ZIP, PXR24: the size their data
// decompresses to is told exactly), by OpenEXR's core decoder (PIZ; B44 and B44A, whose data the
// decoder takes only as far as the window's cells reach, so the decoder here counts what it took
// against the block), or by the library's file objects after dwaBlockHolds (DWAA, DWAB, which
// this core library does not decode).
enum class ExrCoding { Own, Core, Library };
ExrCoding exrCoding(int compression);

// Whether a DWA block's own header states the sizes its channels have over the block: the
// library's DWA decoder takes the raw sizes of a block's lossless and run-length channels from it
// without comparing them with the window (the rest of its buffers is delivered as pixels); only
// its DCT channels are counted against it. Blocks of an older version carry no rules and blocks
// stored as they are no header: those are left to the decoder. Reads the block's header only;
// the stream read throws where the file ends.
[[nodiscard]] bool dwaBlockHolds(Imf::IStream& in, const Imf::Header& header,
                                 const ExrBlock& block);

// Decodes blocks of part 0 of codings Own and Core, one at a time, into one block's buffers
// grown to the largest block met (a block's sizes are bounded by its window, which the decoding
// budget bounds).
// Borrows: the caller's stream, which must outlive the decoder. Owns: libdeflate's decompressor
// and the core library's context, made at the first block that needs them.
class ExrBlockDecoder {
  public:
    // `stream` holds the file from `base`; `header` is part 0's.
    ExrBlockDecoder(std::istream& stream, std::streamoff base, const Imf::Header& header);
    ~ExrBlockDecoder();
    ExrBlockDecoder(const ExrBlockDecoder&) = delete;
    ExrBlockDecoder& operator=(const ExrBlockDecoder&) = delete;

    // The samples of `block` (index `index` of the table) decompressed: block.bytes bytes as
    // OpenEXR lays them out (each row of the block in turn, in it each channel's samples of that
    // row in the order of the channel list, little-endian), valid until the next call; null when
    // the block does not hold exactly those bytes or cannot be read. The stream is left where it
    // was.
    const char* decode(const ExrBlock& block, size_t index);

  private:
    struct Core;
    // A channel of the header, as a block lays out its samples.
    struct Channel {
        int type;  // Imf::PixelType
        int xSampling;
        int ySampling;
    };

    const char* decodeOwn(const ExrBlock& block);
    // The first `storedBytes` of the stored buffer inflated (zlib) into exactly `bytes` at `out`;
    // false for data that is no zlib stream or inflates to more or fewer bytes.
    [[nodiscard]] bool inflate(size_t storedBytes, char* out, size_t bytes);
    // The samples of `block` (block.bytes at `out`) from PXR24's bytes of them, inflated at `in`
    // (pxr24Bytes long).
    void undoPxr24(const ExrBlock& block, const unsigned char* in, char* out) const;
    // Bytes PXR24 stores of `block` before deflating (a FLOAT sample's 24 bits in 3 bytes).
    uint64_t pxr24Bytes(const ExrBlock& block) const;
    const char* decodeCore(const ExrBlock& block, size_t index);
    // `bytes` bytes at `offset` of the file into the stored buffer; false where the file ends.
    [[nodiscard]] bool readStored(uint64_t offset, size_t bytes);

    std::istream& stream_;
    std::streamoff base_;
    int compression_;
    int64_t windowMinX_;
    bool tiled_;
    std::vector<Channel> channels_;
    std::vector<char> stored_;
    std::vector<char> inflated_;
    std::vector<char> raw_;
    ::libdeflate_decompressor* inflater_ = nullptr;
    std::unique_ptr<Core> core_;
};

}  // namespace orb::internal
