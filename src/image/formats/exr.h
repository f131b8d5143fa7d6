#pragma once

// OpenEXR reading and writing through the OpenEXR library (ImageReaderEXR, ImageWriterEXR).
//
// Borrows: the caller's stream. Threads: one reader or writer is used by one thread at a time; the
// library's own thread pool is switched off, so work runs on the calling thread. Fails: false
// results (the library's exceptions are caught inside); open throws DecodeBudgetExceeded past the
// decoding budget.

#include <OpenEXR/ImfForward.h>
#include <OpenEXR/ImfIO.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "image/core/image_reader.h"
#include "image/core/image_writer.h"

namespace OPENEXR_IMF_INTERNAL_NAMESPACE {
class RgbaInputFile;  // not among ImfForward.h's
}  // namespace OPENEXR_IMF_INTERNAL_NAMESPACE

namespace orb {

namespace internal {
struct ExrBlockTable;
class ExrBlockDecoder;
}  // namespace internal

// Name that the stream adaptors give the library for its messages.
inline constexpr const char* kExrStreamName = "openexr";

// Pixel types of the frame buffers, as the library numbers them.
inline constexpr int kExrPixelUInt = 0;   // Imf::UINT
inline constexpr int kExrPixelFloat = 2;  // Imf::FLOAT

// Reads OpenEXR files (scanline or tiled, single-part; part 0 of a multi-part file, scanline or
// tiled as its own header says) through the OpenEXR library, from the caller's stream. Deep data
// (a single-part deep file, or a deep part 0) is refused, failure() saying so.
//
// Luminance-chroma files (channels Y, RY and BY, as OpenEXR's RGBA interface writes them, the
// chroma usually subsampled) are read through that interface as its R, G, B (and A, when the
// file has one) in floats, by rows, one image; a file of other subsampled channels is refused,
// failure() naming a channel. Channels of other files: every channel becomes one interleaved
// channel. Channels named R, G, B, A
// and Z (also "Red", "Green", "Blue", "Alpha", "Depth", or ending in ".R", ".Red", ... as in
// "diffuse.R", letter case ignored; the first such channel in the file's name-sorted list wins)
// take those roles and come first, in the order R, G, B, A, Z; the other channels follow in the
// file's order, without roles. The I role is never set. Data type: U32 when every channel is
// UINT, else F32 (HALF and UINT samples are converted to float by the library).
//
// A photo's colours: with the read option ImageTagPhotoColors (image/core/image_tag.h) non-zero,
// a file is delivered as U16, as the photos of other formats are: its scene-linear light is
// display-referred sRGB, white at 1. A photo's channels are its light and its alpha, nothing
// else: the light is the R, G and B roles where the file has any of them; else its luminance, the
// first channel named "Y" (or a layer's, "diffuse.Y"); else every channel whose name fits no role
// and that is not UINT (in a file of "N" and "Z", N is the grey and Z a depth); the alpha is the A
// role. Every other channel (a depth, ids, normals, a channel of no role's name beside a colour
// or a luminance) is left out of the pixels: it never becomes colour or alpha. The light is
// clipped to 0..1 (NaN and negatives 0, +inf 1), encoded by the sRGB curve and rounded to the
// nearest of 65535 codes; the alpha is scaled by 65535, rounded and clipped (NaN 0). The channels
// come as they do without the option, roles first (R, G, B, A), then the light of no role; a grey
// takes no role. A file whose chromaticities attribute names other primaries or another white than
// sRGB's (Rec. 709, D65; also OpenEXR's meaning of a file without the attribute) has its R, G, B
// taken to sRGB's first, through XYZ with the white adapted by the Bradford transform
// (image/core/lab_convert.h); chromaticities that name no white are taken as sRGB's. Every row and
// tile of every level is converted as it is delivered, from one row or tile the reader keeps
// (workingBytes): of floats, or of the half bits themselves when every channel of the photo is
// HALF and no primaries are converted, each mapped to its code by a table of the 65,536 halves
// (the same codes as the floats give). Such a photo is refused at open, failure() saying why, when
// its channels are all UINT (numbers such as identifiers or counts, not light), when its light is
// held as UINT (failure() naming the channel), or when it has no light (a depth or an alpha
// alone); without the option those read as before.
//
// Soundness: no pixel of a block of part 0 is delivered that the block does not hold (OpenEXR's
// file objects take a block's data as far as the window says and deliver what their buffers held
// before beyond it). At open, which reads the header, the offset table and every block's leader
// of every level, never a block's data (in a file whose writer stopped before its table the
// leaders are found one after the other), a file is refused, failure() saying so, when a leader
// names another block than the table says, or a block stores more bytes than its pixels take
// (an uncompressed one other than exactly them). Every block is then checked as it is decoded,
// once, at the read of its first row or tile: none, RLE, ZIPS, ZIP and PXR24 decoded here (zlib
// by libdeflate) into exactly the bytes the header's window declares for it; PIZ by OpenEXR's
// core decoder, which compares what it decompresses with the window; B44 and B44A by that
// decoder too, the block's data then walked cell by cell as the decoder took it, to end exactly
// where the block does (the decoder stops where the window's cells end, so a window narrower or
// shorter than the blocks would have it take one channel's cells for the next's); DWAA and
// DWAB by the library's decoder, once the sizes the block's own header states for its channels
// match the window (its scanline blocks decoded whole into the reader's own rows, so that none is
// delivered unless all of the block decoded). A block that does not hold its pixels fails the
// read of each of its rows or tiles, failure() saying so in the words of the open's refusal;
// rows of sound blocks read. Luminance-chroma files, read through the library's RGBA interface,
// have each block checked the same way before the library decodes it (decoded twice there).
// Memory: one block's buffers, counted at open beside the library's own against the decoding
// budget.
//
// Size: the data window; row 0 is its top scanline. Tiled files report their tile size and are
// read by tiles; each mipmap level is one image (seekImage), and for ripmaps image L is the
// diagonal level (L, L) (indices beyond the smaller level count are refused). Tags: the
// chromaticities attribute, when the file has one, as ImageTagChromaticities (eight doubles); no
// other attribute is reported. Every library error and every short read of the stream is a false
// result; nothing is thrown apart from std::bad_alloc outside the library.
class ImageReaderEXR : public ImageReader {
  public:
    // The library's input stream over a caller-owned std::istream. Positions count from the
    // stream position at setStream(). A read that the stream cannot complete throws the library's
    // input exception (so the library never decodes bytes it did not get).
    class Stream : public Imf::IStream {
      public:
        Stream();
        // Replaces the stream (may be null); positions then count from its current position.
        void setStream(std::istream* stream);
        [[nodiscard]] bool read(char c[], int n) override;
        uint64_t tellg() override;
        void seekg(uint64_t position) override;
        void clear() override;

      private:
        std::istream* stream_ = nullptr;
        std::streamoff base_ = 0;
    };

    ImageReaderEXR();
    ~ImageReaderEXR() override;

    // Tests the magic number and version, then opens the file and selects image 0, reading its
    // header, offset table and blocks' leaders (above). False for anything that is not a readable
    // OpenEXR file (including deep data) or whose header or leaders declare values the file does
    // not hold. OpenEXR sets up its line or tile buffers here: a header whose blocks would need
    // more than the decoding budget (image/core/decode_budget.h) throws DecodeBudgetExceeded
    // instead, before the library allocates them. `options`: a non-zero ImageTagPhotoColors asks
    // for a photo's colours (above); other keys are ignored.
    [[nodiscard]] bool open(std::istream& stream, const TagMap& options) override;
    // Deletes the open file object; always true.
    bool close() override;
    // The selected resolution level; -1 when closed.
    int currentImage() const override;
    // Selects resolution level `index` and reports its size; false when there is no such level.
    [[nodiscard]] bool seekImage(int index) override;
    // Row y of a scanline file, in any order; false for tiled files, rows outside the image,
    // library errors, or a block that does not hold its pixels (failure() saying so).
    [[nodiscard]] bool readRow(int y, void* dst) override;
    // The tile whose top-left pixel is (x, y) (multiples of the tile size, relative to the data
    // window) of the selected level, as a whole tile: parts outside the image are zero. False for
    // scanline files, other positions, library errors, or a tile that does not hold its pixels
    // (failure() saying so).
    [[nodiscard]] bool readTile(int x, int y, void* dst) override;
    // The row or tile of floats a photo's colours are decoded into; 0 otherwise.
    uint64_t workingBytes(bool whole) const override;

  private:
    // The channels delivered, in the file's order, and their roles: the file channels of indices
    // `taken` (in the file's list), every channel when it is empty.
    void assignChannels(const std::vector<int>& taken);
    // For a photo's colours: the channels its pixels are (see "A photo's colours" above); false,
    // failure() saying why, for a file that holds no photo (all UINT, colour or luminance held as
    // UINT, or no colour or luminance channel).
    [[nodiscard]] bool choosePhotoChannels();
    // For a photo's colours: U16, each channel's encoding and the primaries' matrix, and whether
    // the half bits map straight to codes.
    [[nodiscard]] bool choosePhotoColours();
    // `pixels` pixels of `channels` floats each to 16-bit codes (a photo's colours).
    void encodePhotoColours(const float* src, uint16_t* dst, size_t pixels) const;
    // The same from the half bits of each sample, through the tables.
    void encodeHalfColours(const uint16_t* src, uint16_t* dst, size_t pixels) const;
    // Where a row or tile is decoded: `dst` itself, or the working buffer for a photo's colours.
    char* decodeTarget(void* dst, size_t pixels);
    // Bytes of one sample as decoded: 2 for the half bits of a photo's colours, else 4.
    size_t sampleBytes() const;
    // The frame buffer's pixel type: HALF for the half bits, else frameType_.
    int decodeType() const;
    // Which file channel goes where: FileChannel per channel of the file's list.
    void assignFileChannels();
    // The decoder of part 0's blocks, made at the first block it decodes.
    internal::ExrBlockDecoder& blockDecoder();
    // Block `index` decoded (kept until another is), or null, failure() saying why.
    const char* decodedBlock(size_t index);
    // Whether block `index`, which the library decodes, holds its pixels: decoded here, or its
    // DWA header's sizes; each block checked once. False, failure() saying why, when it does not.
    [[nodiscard]] bool blockChecked(size_t index);
    // `count` pixels of one row of a decoded block (each file channel's samples in turn) into
    // pixels of the decoded type, `channels` per pixel.
    void unpackRow(const char* raw, size_t count, char* dst) const;
    // Scanline row y through the library (DWA), from its block decoded whole into libraryRows_.
    [[nodiscard]] bool readLibraryRow(int y, char* dst);
    // Row y through the RGBA interface, as floats of `channels` per pixel.
    [[nodiscard]] bool readRgbaRow(int y, float* dst);
    // Replaces the file object by the library's RGBA interface for a luminance-chroma file; false
    // (failure() saying why) for a file of other subsampled channels, which no frame buffer of
    // whole-resolution channels can take.
    [[nodiscard]] bool chooseInterface();

    Stream stream_;
    const Imf::Header* header_ = nullptr;  // borrowed from the open file object
    std::unique_ptr<Imf::InputFile> scanFile_;
    std::unique_ptr<Imf::TiledInputFile> tiledFile_;
    std::unique_ptr<Imf::RgbaInputFile> rgbaFile_;  // luminance-chroma files only
    std::vector<uint16_t> rgbaRow_;                 // one row of half R, G, B, A from it
    int frameType_ = kExrPixelFloat;
    int levelMode_ = 0;     // ONE_LEVEL 0, MIPMAP_LEVELS 1, RIPMAP_LEVELS 2
    int roundingMode_ = 0;  // ROUND_DOWN 0, ROUND_UP 1
    int current_ = -1;
    int imageCount_ = 0;
    int width0_ = 0;
    int height0_ = 0;
    std::vector<std::string> channelNames_;  // the file's channel list order (sorted by name)
    std::vector<int> channelPositions_;      // per file channel: index in an output pixel
    int minX_ = 0;
    int minY_ = 0;
    int windowWidth_ = 0;
    int windowHeight_ = 0;
    // A photo's colours: delivered as U16 from floats decoded into floatBuffer_.
    bool photoColours_ = false;
    std::vector<uint8_t> colourChannel_;  // per output channel: 1 through the sRGB curve, 0 scaled
    bool convertPrimaries_ = false;       // the file's R, G, B are taken to sRGB's by toSrgb_
    double toSrgb_[9] = {};               // row-major, linear RGB of the file to linear sRGB
    std::vector<float> floatBuffer_;      // one row or tile as decoded
    bool halfCodes_ = false;              // every photo channel HALF, no primaries: by table
    std::vector<uint16_t> halfBuffer_;    // one row or tile of half bits, for halfCodes_
    // Part 0's blocks, read from its leaders at open, and how they are decoded as rows are read.
    struct FileChannel {
        int type = 0;       // the file's pixel type
        int bytes = 0;      // of a sample as stored
        int position = -1;  // in an output pixel; -1: left out
    };
    std::istream* source_ = nullptr;  // the caller's stream
    std::streamoff streamBase_ = 0;   // where the file starts in it
    std::unique_ptr<internal::ExrBlockTable> blocks_;
    std::unique_ptr<internal::ExrBlockDecoder> decoder_;
    bool ownDecoding_ = true;  // decoded here (or by the core library), else by the file object
    std::vector<FileChannel> fileChannels_;
    size_t rawPixelBytes_ = 0;      // bytes of one pixel of every file channel, as stored
    std::vector<uint8_t> checked_;  // per block the library decodes: checked already
    size_t rawBlock_ = SIZE_MAX;    // the block decoded last, at raw_
    const char* raw_ = nullptr;
    size_t libraryBlock_ = SIZE_MAX;  // the scanline block decoded into libraryRows_
    std::vector<char> libraryRows_;
};

// Writes scanline OpenEXR files through the OpenEXR library to the caller's stream (which must be
// seekable: the line offset table is written when the file is finished).
//
// Data type: U32 is written as UINT channels; every other type is reported back as F32 and
// written as FLOAT. The tag ImageTagChromaticities (eight numbers, as the reader reports them) is
// written as the chromaticities attribute when the pixels are written as given (not for a
// photo's codes written as their light, which is sRGB's). Channel i is named "R", "G", "B", "A" or
// "Z" when it carries that role; "Y" (OpenEXR's luminance) when it is the one colour channel of an
// image without R, G and B roles (the only channel that is neither alpha nor depth: a grey image,
// grey and alpha, the I role); else "unknown " followed by i. Channels are passed in their own
// order. Compression from tag key 5 (ImageTagCompression) as text, exactly: "none", "rle", "zips",
// "zip", "piz", "pxr24"; anything else or no key gives ZIP. Windows (0, 0)-(width-1, height-1),
// pixel aspect 1, increasing Y. Rows must come in order from 0. close() (or the destructor)
// completes the file; close() is false when any write failed or rows are missing.
class ImageWriterEXR : public ImageWriter {
  public:
    // The library's output stream over a caller-owned std::ostream. Positions count from the
    // stream position at setStream(). A failing write or seek throws the library's I/O exception
    // and is remembered.
    class Stream : public Imf::OStream {
      public:
        Stream();
        // Replaces the stream (may be null); positions then count from its current position, and
        // the failure flag is reset.
        void setStream(std::ostream* stream);
        void write(const char c[], int n) override;
        // Never throws (the library asks for it in its destructor); a failure is remembered.
        uint64_t tellp() override;
        void seekp(uint64_t position) override;
        // Flushes the stream; false (and remembered) when that fails.
        [[nodiscard]] bool flush();
        // True when any operation on the stream failed since setStream().
        [[nodiscard]] bool failed() const { return failed_; }

      private:
        std::ostream* stream_ = nullptr;
        std::streamoff base_ = 0;
        bool failed_ = false;
    };

    ImageWriterEXR();
    // Completes an open file (as close() does).
    ~ImageWriterEXR() override;

    // False for width or height 0 or above 2^31-1, a negative channel count, or a library or
    // stream error while writing the header; nothing is kept open then. Pixels are written as
    // FLOAT (UINT for U32 data). With the tag ImageTagPhotoColors non-zero and U8 or U16 data
    // (a photo's sRGB codes) the colour channels, chosen as the reader chooses them (the R, G and
    // B roles; without any, every channel that is neither alpha nor depth), are written as their
    // light, decoded by the sRGB curve; the other channels scaled to 0..1 as always.
    [[nodiscard]] bool open(std::ostream& stream, const ImageInfo& requested) override;
    [[nodiscard]] bool close() override;
    // y must be the next scanline (0, 1, 2 ...); false otherwise or on a library error.
    [[nodiscard]] bool writeRow(int y, const void* src) override;

  private:
    Stream stream_;
    std::unique_ptr<Imf::Header> header_;
    std::unique_ptr<Imf::OutputFile> file_;
    int frameType_ = kExrPixelFloat;
    std::vector<std::string> channelNames_;
    bool failed_ = false;  // a row could not be written
    // For a photo's codes: which channels are colour, and the row their light is written from.
    bool photoLight_ = false;
    std::vector<unsigned char> colourChannel_;
    std::vector<float> lightRow_;
};

// In place, for FLOAT (kExrPixelFloat) pixels only: the channels of `count` interleaved float
// pixels whose index is header's R, G or B role (pixel size: header.channels) are mapped from
// linear to sRGB: 12.92 v for v <= 0.0031308, else 1.055 v^(1/2.4) - 0.055, computed in double.
// Other channels and other pixel types are left unchanged.
void linearToSrgb(const ImageInfo& header, void* pixels, int pixelType, size_t count);

// The inverse mapping of linearToSrgb: v / 12.92 for v <= 0.04045, else ((v + 0.055) / 1.055)^2.4.
void srgbToLinear(const ImageInfo& header, void* pixels, int pixelType, size_t count);

}  // namespace orb
