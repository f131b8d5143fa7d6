#include "image/formats/exr.h"

#include <Imath/half.h>
#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfChromaticities.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfTestFile.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTiledInputFile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "image/core/decode_budget.h"
#include "image/core/image_tag.h"
#include "image/core/lab_convert.h"
#include "image/formats/internal/exr_blocks.h"
#include "image/formats/internal/srgb_curve.h"

namespace orb {

namespace {

// Bytes of one frame-buffer sample: both UINT and FLOAT are 32-bit.
constexpr size_t kExrSampleBytes = 4;

// Prefix of the names of channels that carry no role in a written file.
constexpr const char* kExrUnknownChannelPrefix = "unknown ";
// The name of a grey image's colour channel: OpenEXR's luminance.
constexpr const char* kExrLuminanceChannel = "Y";

// The program runs OpenEXR without worker threads; the count is set once, before the first file
// object of this module is created.
void useNoExrThreads() {
    static std::once_flag once;
    std::call_once(once, [] { Imf::setGlobalThreadCount(0); });
}

bool endsWithNoCase(const std::string& a, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return a.size() >= n && internal::exrEqualsNoCase(a.substr(a.size() - n), suffix);
}

// The role names of a channel: two whole names and two suffixes.
struct RoleNames {
    const char* names[2];
    const char* suffixes[2];
};

// In the order roles are tested and positioned: R, G, B, A, Z.
constexpr RoleNames kRoleNames[] = {
    {{"R", "Red"}, {".R", ".Red"}},     {{"G", "Green"}, {".G", ".Green"}},
    {{"B", "Blue"}, {".B", ".Blue"}},   {{"A", "Alpha"}, {".A", ".Alpha"}},
    {{"Z", "Depth"}, {".Z", ".Depth"}},
};
constexpr int kRoleCount = 5;

bool matchesRole(const std::string& name, const RoleNames& role) {
    for (const char* whole : role.names) {
        if (internal::exrEqualsNoCase(name, whole)) {
            return true;
        }
    }
    for (const char* suffix : role.suffixes) {
        if (endsWithNoCase(name, suffix)) {
            return true;
        }
    }
    return false;
}

// Compression names of tag key 5, compared exactly.
struct CompressionName {
    const char* name;
    Imf::Compression compression;
};
constexpr CompressionName kCompressionNames[] = {
    {"none", Imf::NO_COMPRESSION}, {"rle", Imf::RLE_COMPRESSION}, {"zips", Imf::ZIPS_COMPRESSION},
    {"zip", Imf::ZIP_COMPRESSION}, {"piz", Imf::PIZ_COMPRESSION}, {"pxr24", Imf::PXR24_COMPRESSION},
};
constexpr Imf::Compression kDefaultExrCompression = Imf::ZIP_COMPRESSION;

Imf::Compression compressionFromTags(const TagMap& tags) {
    const auto found = tags.find(ImageTagCompression);
    if (found == tags.end()) {
        return kDefaultExrCompression;
    }
    const std::string text = found->second.toString();
    for (const CompressionName& entry : kCompressionNames) {
        if (text == entry.name) {
            return entry.compression;
        }
    }
    return kDefaultExrCompression;
}

// One halving of a level size by the file's rounding mode.
int halveLevelSize(int size, int roundingMode) {
    if (size <= 1) {
        return size;
    }
    return size / 2 + (roundingMode == Imf::ROUND_UP && size % 2 != 0 ? 1 : 0);
}

template <class Transfer>
void transformColour(const ImageInfo& header, void* pixels, int pixelType, size_t count,
                     Transfer transfer) {
    if (pixelType != kExrPixelFloat || pixels == nullptr || header.channels <= 0) {
        return;
    }
    const int roles[3] = {header.R, header.G, header.B};
    auto* values = static_cast<float*>(pixels);
    const size_t stride = static_cast<size_t>(header.channels);
    for (size_t i = 0; i < count; ++i) {
        float* pixel = values + i * stride;
        for (const int role : roles) {
            if (role >= 0 && role < header.channels) {
                pixel[role] = static_cast<float>(transfer(static_cast<double>(pixel[role])));
            }
        }
    }
}

// Chromaticities this close to sRGB's (Rec. 709 primaries, D65 white) are sRGB's: files round
// them to a few digits.
constexpr float kSrgbChromaticityTolerance = 1e-4f;

bool isSrgbChromaticities(const Imf::Chromaticities& c) {
    const Imf::Chromaticities srgb;  // OpenEXR's default: Rec. 709 and D65
    const auto near = [](const Imath::V2f& a, const Imath::V2f& b) {
        return std::abs(a.x - b.x) <= kSrgbChromaticityTolerance &&
               std::abs(a.y - b.y) <= kSrgbChromaticityTolerance;
    };
    return near(c.red, srgb.red) && near(c.green, srgb.green) && near(c.blue, srgb.blue) &&
           near(c.white, srgb.white);
}

// The 16-bit code of a linear colour value: sRGB-encoded, clipped, rounded.
uint16_t srgbCode(double linear) {
    return static_cast<uint16_t>(std::lround(internal::srgbEncoded(linear) * UINT16_MAX));
}

// The 16-bit code of a value that is no colour (alpha): scaled, clipped, NaN 0.
uint16_t scaledCode(double value) {
    if (!(value > 0)) {
        return 0;
    }
    return value >= 1 ? UINT16_MAX : static_cast<uint16_t>(std::lround(value * UINT16_MAX));
}

// The codes of every half, indexed by its bits: through the sRGB curve and scaled. A half's value
// is exactly a float's, so these are the codes srgbCode and scaledCode give its float.
struct HalfCodeTables {
    uint16_t srgb[1 << 16];
    uint16_t scaled[1 << 16];
};

// Built once, by the first reader that needs them (a function-local static is initialised by one
// thread while the others wait); never freed, as the process keeps using them.
const HalfCodeTables& halfCodeTables() {
    static const HalfCodeTables* const tables = [] {
        auto* t = new HalfCodeTables;
        for (uint32_t bits = 0; bits < (1u << 16); ++bits) {
            half h;
            h.setBits(static_cast<uint16_t>(bits));
            const double v = static_cast<float>(h);
            t->srgb[bits] = srgbCode(v);
            t->scaled[bits] = scaledCode(v);
        }
        return t;
    }();
    return *tables;
}

// The Imf pixel type of half samples.
constexpr int kExrPixelHalf = 1;  // Imf::HALF

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reader stream

ImageReaderEXR::Stream::Stream() : Imf::IStream(kExrStreamName) {}

void ImageReaderEXR::Stream::setStream(std::istream* stream) {
    stream_ = stream;
    base_ = 0;
    if (stream_ != nullptr) {
        const std::streamoff position = stream_->tellg();
        base_ = position < 0 ? 0 : position;
    }
}

bool ImageReaderEXR::Stream::read(char c[], int n) {
    if (stream_ == nullptr || n < 0) {
        throw Iex::InputExc("No input stream.");
    }
    stream_->read(c, n);
    if (stream_->gcount() != n) {
        throw Iex::InputExc("Early end of file.");
    }
    return stream_->good();
}

uint64_t ImageReaderEXR::Stream::tellg() {
    if (stream_ == nullptr) {
        return 0;
    }
    const std::streamoff position = stream_->tellg();
    return position < base_ ? 0 : static_cast<uint64_t>(position - base_);
}

void ImageReaderEXR::Stream::seekg(uint64_t position) {
    if (stream_ == nullptr || position > static_cast<uint64_t>(LLONG_MAX - base_)) {
        throw Iex::InputExc("Cannot seek in the input stream.");
    }
    stream_->clear();
    stream_->seekg(base_ + static_cast<std::streamoff>(position));
    if (stream_->fail()) {
        throw Iex::InputExc("Cannot seek in the input stream.");
    }
}

void ImageReaderEXR::Stream::clear() {
    if (stream_ != nullptr) {
        stream_->clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

// Bytes of the magic number and version field; the version's multi-part flag.
constexpr int kExrPreambleBytes = 8;
constexpr unsigned kExrMultiPartFlag = 0x1000;
// The version's flags of a single-part file: tiles, and deep data ("non-image").
constexpr unsigned kExrTiledFlag = 0x200;
constexpr unsigned kExrDeepFlag = 0x800;
// The longest part type OpenEXR names ("deepscanline"); a longer value is no type of its.
constexpr size_t kExrMaxTypeLength = 16;
// Longest attribute name or type name (long-name files allow 255 characters).
constexpr size_t kExrMaxNameLength = 255;
// Attribute values are skipped in pieces of this size.
constexpr size_t kExrSkipChunk = 4096;

// Reads a NUL-terminated name; false for one longer than any file may hold.
bool readExrName(Imf::IStream& in, std::string& name) {
    name.clear();
    char c = 0;
    while (true) {
        in.read(&c, 1);
        if (c == '\0') {
            return true;
        }
        if (name.size() >= kExrMaxNameLength) {
            return false;
        }
        name.push_back(c);
    }
}

// Bytes OpenEXR reads for a value of a fixed-size attribute type, whatever size the file
// declares; 0 for types read by their declared size, -1 for the two read by their content.
int exrValueBytes(const std::string& type) {
    struct Fixed {
        const char* type;
        int bytes;
    };
    static const Fixed kTypes[] = {
        {"box2i", 16},
        {"box2f", 16},
        {"v2i", 8},
        {"v2f", 8},
        {"v2d", 16},
        {"v3i", 12},
        {"v3f", 12},
        {"v3d", 24},
        {"m33f", 36},
        {"m33d", 72},
        {"m44f", 64},
        {"m44d", 128},
        {"int", 4},
        {"float", 4},
        {"double", 8},
        {"compression", 1},
        {"lineOrder", 1},
        {"envmap", 1},
        {"deepImageState", 1},
        {"rational", 8},
        {"timecode", 8},
        {"keycode", 28},
        {"chromaticities", 32},
        {"tiledesc", 9},
        {"chlist", -1},
        {"preview", -1},
    };
    for (const Fixed& f : kTypes) {
        if (type == f.type) {
            return f.bytes;
        }
    }
    return 0;
}

// Skips `bytes` bytes of the stream in pieces; the stream read throws where the data ends.
void skipExrBytes(Imf::IStream& in, uint64_t bytes) {
    char chunk[kExrSkipChunk];
    while (bytes > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(bytes, kExrSkipChunk));
        in.read(chunk, static_cast<int>(piece));
        bytes -= piece;
    }
}

// What the decoding budget needs of a header: the largest line or tile buffer OpenEXR sets up
// when the file is opened, in bytes, with the data window's size for the message.
struct ExrOpenCost {
    uint64_t bytes = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    // Where the headers end: the offset table of part 0 starts there.
    uint64_t tableAt = 0;
    bool multiPart = false;
    // What part 0 holds: tiles (else scanlines), deep data. A single-part file says so in its
    // version field; a part of a multi-part file by its own type attribute (the version field's
    // flags then say nothing of part 0).
    bool tiled = false;
    bool deep = false;
};

// Walks the attributes of every header as OpenEXR reads them (fixed-size types by their size,
// the channel list and preview by their content, the rest by their declared size) and checks
// that the file holds every value. OpenEXR allocates a value's declared size (or a preview's
// declared pixels) before reading it, so a few bytes claiming a gigabyte would otherwise take
// that much memory. False for a negative size or an over-long name; the stream read throws where
// the data ends.
bool exrAttributesPresent(Imf::IStream& in, ExrOpenCost& cost) {
    char preamble[kExrPreambleBytes];
    in.read(preamble, kExrPreambleBytes);
    const unsigned flags = static_cast<unsigned char>(preamble[4]) |
                           static_cast<unsigned char>(preamble[5]) << 8 |
                           static_cast<unsigned char>(preamble[6]) << 16 |
                           static_cast<unsigned char>(preamble[7]) << 24;
    const bool multiPart = (flags & kExrMultiPartFlag) != 0;
    std::string name;
    std::string type;
    bool headerEmpty = true;
    bool firstHeader = true;
    // Part 0's type attribute and tile description, for a multi-part file.
    std::string partType;
    bool partTiles = false;
    // Of the header being read: samples per pixel (4 bytes taken for each), window, blocks.
    uint64_t channelCount = 0;
    uint64_t windowWidth = 0;
    uint64_t windowHeight = 0;
    int compression = 0;
    uint64_t tilePixels = 0;
    cost.multiPart = multiPart;
    while (true) {
        if (!readExrName(in, name)) {
            return false;
        }
        if (name.empty()) {
            // OpenEXR keeps a block's raw and decompressed data and the compressor's own copy.
            const uint64_t blockPixels =
                tilePixels != 0
                    ? tilePixels
                    : budgetProduct(windowWidth, std::min(windowHeight,
                                                          internal::exrLinesPerBlock(compression)));
            const uint64_t bytes = budgetProduct(blockPixels, channelCount, 4 * 3);
            if (bytes >= cost.bytes) {
                cost.bytes = bytes;
                cost.width = windowWidth;
                cost.height = windowHeight;
            }

            channelCount = windowWidth = windowHeight = tilePixels = 0;
            compression = 0;
            if (firstHeader) {
                firstHeader = false;
                if (!multiPart) {
                    cost.tiled = (flags & kExrTiledFlag) != 0;
                    cost.deep = (flags & kExrDeepFlag) != 0;
                } else {
                    cost.tiled = partType == "tiledimage" || partType == "deeptile" ||
                                 (partType.empty() && partTiles);
                    cost.deep = partType == "deepscanline" || partType == "deeptile";
                }
            }
            // End of a header; in a multi-part file an empty header ends the list.
            if (!multiPart || headerEmpty) {
                cost.tableAt = in.tellg();
                return true;
            }
            headerEmpty = true;
            continue;
        }
        headerEmpty = false;
        if (!readExrName(in, type)) {
            return false;
        }
        const int32_t size = static_cast<int32_t>(internal::exrReadWord(in));
        if (size < 0) {
            return false;
        }
        const int fixed = exrValueBytes(type);
        if (name == "dataWindow" && type == "box2i") {
            const int64_t xMin = static_cast<int32_t>(internal::exrReadWord(in));
            const int64_t yMin = static_cast<int32_t>(internal::exrReadWord(in));
            const int64_t xMax = static_cast<int32_t>(internal::exrReadWord(in));
            const int64_t yMax = static_cast<int32_t>(internal::exrReadWord(in));
            windowWidth = static_cast<uint64_t>(std::max<int64_t>(xMax - xMin + 1, 0));
            windowHeight = static_cast<uint64_t>(std::max<int64_t>(yMax - yMin + 1, 0));
        } else if (name == "compression" && type == "compression") {
            char code = 0;
            in.read(&code, 1);
            compression = static_cast<unsigned char>(code);
        } else if (name == "tiles" && type == "tiledesc") {
            const uint64_t tileWidth = internal::exrReadWord(in);
            const uint64_t tileHeight = internal::exrReadWord(in);
            skipExrBytes(in, 1);
            tilePixels = budgetProduct(tileWidth, tileHeight);
            partTiles = partTiles || firstHeader;
        } else if (name == "type" && type == "string" && firstHeader &&
                   static_cast<size_t>(size) <= kExrMaxTypeLength) {
            char text[kExrMaxTypeLength];
            in.read(text, size);
            partType.assign(text, static_cast<size_t>(size));
        } else if (fixed > 0) {
            skipExrBytes(in, static_cast<uint64_t>(fixed));
        } else if (type == "chlist") {
            // Channels until an empty name: name, then type, pLinear, reserved, x and y sampling.
            std::string channel;
            while (true) {
                if (!readExrName(in, channel)) {
                    return false;
                }
                if (channel.empty()) {
                    break;
                }
                ++channelCount;
                skipExrBytes(in, 16);
            }
        } else if (type == "preview") {
            const uint64_t width = internal::exrReadWord(in);
            const uint64_t height = internal::exrReadWord(in);
            skipExrBytes(in, budgetProduct(width, height, 4));  // saturates: ends with the data
        } else {
            skipExrBytes(in, static_cast<uint64_t>(size));
        }
    }
}

// Channels whose tables encodeHalfColours keeps on its stack; more go sample by sample.
constexpr size_t kMaxTableChannels = 16;

// What the reader says of a file whose blocks do not hold what its header declares, at open (a
// leader that tells) or at the read of the first such block.
constexpr const char* kExrBlocksLie =
    "an OpenEXR image whose blocks do not hold the pixels its header declares (a data window "
    "its blocks do not fit, or damaged blocks)";

// OpenEXR's conversions of a sample into a frame buffer of another type.
uint32_t uintOfFloat(float f) {
    if (!(f >= 0)) {
        return 0;  // negatives and NaN
    }
    return f >= static_cast<float>(UINT_MAX) ? UINT_MAX : static_cast<uint32_t>(f);
}

// `count` samples of the file's type `from` at `src` (packed) into `dst` (`stride` bytes apart) of
// the frame buffer's type `to`.
void convertSamples(const char* src, int from, size_t count, char* dst, size_t stride, int to) {
    if (from == to) {
        const size_t bytes = from == kExrPixelHalf ? 2 : 4;
        for (size_t i = 0; i < count; ++i, src += bytes, dst += stride) {
            std::memcpy(dst, src, bytes);
        }
        return;
    }
    for (size_t i = 0; i < count; ++i, dst += stride) {
        float value = 0;
        if (from == kExrPixelHalf) {
            uint16_t bits;
            std::memcpy(&bits, src + 2 * i, 2);
            value = imath_half_to_float(bits);
        } else if (from == kExrPixelFloat) {
            std::memcpy(&value, src + 4 * i, 4);
        } else {
            uint32_t u;
            std::memcpy(&u, src + 4 * i, 4);
            if (to == kExrPixelUInt) {
                std::memcpy(dst, &u, 4);
                continue;
            }
            value = static_cast<float>(u);
        }
        if (to == kExrPixelFloat) {
            std::memcpy(dst, &value, 4);
        } else if (to == kExrPixelUInt) {
            const uint32_t u = uintOfFloat(value);
            std::memcpy(dst, &u, 4);
        } else {
            const uint16_t bits = imath_float_to_half(value);
            std::memcpy(dst, &bits, 2);
        }
    }
}

}  // namespace

ImageReaderEXR::ImageReaderEXR() {
    useNoExrThreads();
}

ImageReaderEXR::~ImageReaderEXR() {
    close();
}

bool ImageReaderEXR::open(std::istream& stream, const TagMap& options) {
    close();
    setFailure({});
    const auto photo = options.find(ImageTagPhotoColors);
    const bool photoColours = photo != options.end() && photo->second.toInt() != 0;
    if (stream.fail()) {
        return false;
    }
    stream_.setStream(&stream);
    streamBase_ = std::max<std::streamoff>(stream.tellg(), 0);

    bool tiled = false;
    ExrOpenCost cost;
    try {
        if (!Imf::isOpenExrFile(stream_, tiled)) {
            stream_.setStream(nullptr);
            return false;
        }
        stream_.seekg(0);
        if (!exrAttributesPresent(stream_, cost)) {
            stream_.setStream(nullptr);
            return false;
        }
        // Back to the first byte for the file object.
        stream_.seekg(0);
    } catch (const std::exception&) {
        stream_.setStream(nullptr);
        return false;
    }
    if (cost.deep) {
        stream_.setStream(nullptr);
        setFailure(std::string("an OpenEXR image of deep data (any number of samples a pixel") +
                   (cost.multiPart ? ", in its first part" : "") +
                   "), which this program does not read");
        return false;
    }
    // The version field of a multi-part file never says that part 0 is tiled: its header does.
    tiled = cost.tiled;
    // OpenEXR sets up its line or tile buffers as the file is opened: a header declaring giant
    // lines would take that memory before any pixel is asked for. The reader's own buffers of a
    // block (as stored, inflated and in order; or a block's rows as the library decodes them)
    // take as much again as its rows are read.
    try {
        checkDecodeBudget(budgetSum(cost.bytes, cost.bytes), cost.width, cost.height);
    } catch (const DecodeBudgetExceeded&) {
        stream_.setStream(nullptr);
        throw;
    }

    ImageInfo& info = *this;
    info = ImageInfo{};

    try {
        if (tiled) {
            tiledFile_ = std::make_unique<Imf::TiledInputFile>(stream_, Imf::globalThreadCount());
            header_ = &tiledFile_->header();
        } else {
            scanFile_ = std::make_unique<Imf::InputFile>(stream_, Imf::globalThreadCount());
            header_ = &scanFile_->header();
        }
        // Where the file object left the stream: the table's read below moves it, and the file
        // object may keep its own idea of the position.
        const uint64_t libraryAt = stream_.tellg();
        bool sound = false;
        blocks_ = std::make_unique<internal::ExrBlockTable>();
        try {
            sound = internal::readExrBlockTable(stream_, *header_, cost.tableAt, cost.multiPart,
                                                tiledFile_.get(), *blocks_);
        } catch (const std::exception&) {
            // A table or leader beyond the end of the file.
        }
        if (!sound) {
            close();
            setFailure(kExrBlocksLie);
            return false;
        }
        stream_.seekg(libraryAt);
        source_ = &stream;
        ownDecoding_ = internal::exrCoding(header_->compression()) != internal::ExrCoding::Library;
        checked_.assign(blocks_->blocks.size(), 0);
        if (!chooseInterface()) {
            close();
            return false;
        }

        const Imath::Box2i& window = header_->dataWindow();
        const int64_t w = int64_t{window.max.x} - window.min.x + 1;
        const int64_t h = int64_t{window.max.y} - window.min.y + 1;
        if (w <= 0 || h <= 0 || w > INT_MAX || h > INT_MAX) {
            close();
            return false;
        }
        minX_ = window.min.x;
        minY_ = window.min.y;
        windowWidth_ = static_cast<int>(w);
        windowHeight_ = static_cast<int>(h);
        width0_ = windowWidth_;
        height0_ = windowHeight_;
        width = static_cast<uint64_t>(w);
        height = static_cast<uint64_t>(h);

        if (tiledFile_) {
            const int tw = static_cast<int>(tiledFile_->tileXSize());
            const int th = static_cast<int>(tiledFile_->tileYSize());
            if (tw <= 0 || th <= 0) {
                close();
                return false;
            }
            tileWidth = tw;
            tileHeight = th;
        }

        if (rgbaFile_) {
            // The library's R, G, B and A, as floats.
            const bool alpha = (rgbaFile_->channels() & Imf::WRITE_A) != 0;
            channels = alpha ? 4 : 3;
            frameType_ = kExrPixelFloat;
            dataType = ImageDataType::F32;
            R = 0;
            G = 1;
            B = 2;
            A = alpha ? 3 : -1;
        } else if (photoColours) {
            if (!choosePhotoChannels()) {
                close();
                return false;
            }
        } else {
            assignChannels({});
        }
        if (photoColours) {
            if (!choosePhotoColours()) {
                close();
                return false;
            }
            photoColours_ = true;
        } else if (Imf::hasChromaticities(*header_)) {
            // The light as stored keeps its meaning (a photo's colours are sRGB's already).
            const Imf::Chromaticities& c = Imf::chromaticities(*header_);
            tags[ImageTagChromaticities] = Variant(std::vector<double>{
                c.red.x, c.red.y, c.green.x, c.green.y, c.blue.x, c.blue.y, c.white.x, c.white.y});
        }

        assignFileChannels();

        if (tiledFile_) {
            levelMode_ = tiledFile_->levelMode();
            roundingMode_ = tiledFile_->levelRoundingMode();
            if (levelMode_ == Imf::MIPMAP_LEVELS) {
                imageCount_ = tiledFile_->numLevels();
            } else if (levelMode_ == Imf::RIPMAP_LEVELS) {
                imageCount_ = std::max(tiledFile_->numXLevels(), tiledFile_->numYLevels());
            } else {
                imageCount_ = 1;
            }
        } else {
            levelMode_ = Imf::ONE_LEVEL;
            roundingMode_ = Imf::ROUND_DOWN;
            imageCount_ = 1;
        }
    } catch (const std::exception&) {
        close();
        return false;
    }
    current_ = 0;
    return true;
}

bool ImageReaderEXR::chooseInterface() {
    const Imf::ChannelList& list = header_->channels();
    if (list.findChannel("RY") != nullptr || list.findChannel("BY") != nullptr) {
        // Luminance and chroma become colours only through the library's own reconstruction
        // (its filters for the subsampled chroma, the file's chromaticities).
        scanFile_.reset();
        tiledFile_.reset();
        rgbaFile_.reset();
        header_ = nullptr;
        stream_.seekg(0);
        rgbaFile_ = std::make_unique<Imf::RgbaInputFile>(stream_, Imf::globalThreadCount());
        header_ = &rgbaFile_->header();
        return true;
    }
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it.channel().xSampling != 1 || it.channel().ySampling != 1) {
            setFailure(std::string("an OpenEXR image whose channel \"") + it.name() +
                       "\" is subsampled: only luminance and chroma are read so");
            return false;
        }
    }
    return true;
}

namespace {

// The role of each of `names` (kRoleCount for none): the first channel of the list that matches a
// role takes it, one role per channel.
std::vector<int> exrRolesOf(const std::vector<std::string>& names) {
    std::vector<int> roles(names.size(), kRoleCount);
    bool taken[kRoleCount] = {};
    for (size_t j = 0; j < names.size(); ++j) {
        for (int r = 0; r < kRoleCount; ++r) {
            if (!taken[r] && matchesRole(names[j], kRoleNames[r])) {
                taken[r] = true;
                roles[j] = r;
                break;
            }
        }
    }
    return roles;
}

// Whether a channel of this name could take a role, whether it took it or not.
bool matchesAnyRole(const std::string& name) {
    return std::any_of(std::begin(kRoleNames), std::end(kRoleNames),
                       [&](const RoleNames& role) { return matchesRole(name, role); });
}

// OpenEXR's luminance: "Y", or a layer's ("diffuse.Y"), letter case ignored.
bool isLuminanceName(const std::string& name) {
    return internal::exrEqualsNoCase(name, kExrLuminanceChannel) || endsWithNoCase(name, ".Y");
}

}  // namespace

void ImageReaderEXR::assignChannels(const std::vector<int>& taken) {
    channelNames_.clear();
    channelPositions_.clear();
    bool typeSet = false;
    frameType_ = kExrPixelFloat;
    dataType = ImageDataType::F32;

    const Imf::ChannelList& list = header_->channels();
    int index = 0;
    for (auto it = list.begin(); it != list.end(); ++it, ++index) {
        if (!taken.empty() && std::find(taken.begin(), taken.end(), index) == taken.end()) {
            continue;
        }
        channelNames_.emplace_back(it.name());
        const Imf::PixelType type = it.channel().type;
        if (type == Imf::UINT) {
            if (!typeSet) {
                frameType_ = kExrPixelUInt;
                dataType = ImageDataType::U32;
                typeSet = true;
            }
        } else {
            frameType_ = kExrPixelFloat;
            dataType = ImageDataType::F32;
            typeSet = true;
        }
    }

    const int count = static_cast<int>(channelNames_.size());
    const std::vector<int> roles = exrRolesOf(channelNames_);
    int roleChannel[kRoleCount] = {-1, -1, -1, -1, -1};
    for (int j = 0; j < count; ++j) {
        if (roles[static_cast<size_t>(j)] < kRoleCount) {
            roleChannel[roles[static_cast<size_t>(j)]] = j;
        }
    }

    channelPositions_.assign(static_cast<size_t>(count), -1);
    int next = 0;
    for (const int j : roleChannel) {
        if (j >= 0) {
            channelPositions_[static_cast<size_t>(j)] = next++;
        }
    }
    for (int& position : channelPositions_) {
        if (position < 0) {
            position = next++;
        }
    }

    const auto roleOf = [&](int r) {
        return roleChannel[r] >= 0 ? channelPositions_[static_cast<size_t>(roleChannel[r])] : -1;
    };
    channels = count;
    R = roleOf(0);
    G = roleOf(1);
    B = roleOf(2);
    A = roleOf(3);
    Z = roleOf(4);
    I = -1;
}

bool ImageReaderEXR::choosePhotoChannels() {
    std::vector<std::string> names;
    std::vector<Imf::PixelType> types;
    const Imf::ChannelList& list = header_->channels();
    for (auto it = list.begin(); it != list.end(); ++it) {
        names.emplace_back(it.name());
        types.push_back(it.channel().type);
    }
    if (!types.empty() &&
        std::all_of(types.begin(), types.end(), [](Imf::PixelType t) { return t == Imf::UINT; })) {
        setFailure(
            "an OpenEXR image whose channels are all UINT: numbers (identifiers, counts), not "
            "light, so no photo");
        return false;
    }
    const std::vector<int> roles = exrRolesOf(names);
    const auto withRole = [&](int role) {
        const auto at = std::find(roles.begin(), roles.end(), role);
        return at == roles.end() ? -1 : static_cast<int>(at - roles.begin());
    };
    // The light: the colours, else the luminance, else the channels no role's name fits that
    // are not UINT (numbers).
    std::vector<int> light;
    for (int r = 0; r < 3; ++r) {
        if (withRole(r) >= 0) {
            light.push_back(withRole(r));
        }
    }
    const int count = static_cast<int>(names.size());
    for (int j = 0; light.empty() && j < count; ++j) {
        if (isLuminanceName(names[static_cast<size_t>(j)])) {
            light.push_back(j);
        }
    }
    int unnamedNumbers = -1;  // the first unnamed UINT channel, when no other holds light
    if (light.empty()) {
        for (int j = 0; j < count; ++j) {
            if (matchesAnyRole(names[static_cast<size_t>(j)])) {
                continue;
            }
            if (types[static_cast<size_t>(j)] != Imf::UINT) {
                light.push_back(j);
            } else if (unnamedNumbers < 0) {
                unnamedNumbers = j;
            }
        }
        if (light.empty() && unnamedNumbers >= 0) {
            light.push_back(unnamedNumbers);  // refused below, by its name
        }
    }
    if (light.empty()) {
        std::string listed;
        for (const std::string& name : names) {
            listed += (listed.empty() ? "\"" : ", \"") + name + "\"";
        }
        setFailure("an OpenEXR image of no colour or luminance channel (only " + listed +
                   "), so no photo");
        return false;
    }
    for (const int j : light) {
        if (types[static_cast<size_t>(j)] == Imf::UINT) {
            setFailure("an OpenEXR image whose channel \"" + names[static_cast<size_t>(j)] +
                       "\" is UINT: numbers (identifiers, counts), not light, so no photo");
            return false;
        }
    }
    std::vector<int> taken = light;
    if (withRole(3) >= 0) {
        taken.push_back(withRole(3));
    }
    assignChannels(taken);
    // Every sample is decoded as light (an alpha held as UINT too).
    frameType_ = kExrPixelFloat;
    dataType = ImageDataType::F32;
    return true;
}

bool ImageReaderEXR::choosePhotoColours() {
    const bool anyColour = R >= 0 || G >= 0 || B >= 0;
    colourChannel_.assign(static_cast<size_t>(channels), 0);
    for (int c = 0; c < channels; ++c) {
        const bool colour = anyColour ? (c == R || c == G || c == B) : c != A;
        colourChannel_[static_cast<size_t>(c)] = colour ? 1 : 0;
    }
    dataType = ImageDataType::U16;
    convertPrimaries_ = false;
    if (R >= 0 && G >= 0 && B >= 0) {
        // A file without the attribute is Rec. 709 by OpenEXR's definition: sRGB's primaries.
        const Imf::Chromaticities chroma = Imf::hasChromaticities(*header_)
                                               ? Imf::chromaticities(*header_)
                                               : Imf::Chromaticities();
        if (!isSrgbChromaticities(chroma)) {
            const double primaries[6] = {chroma.red.x,   chroma.red.y,  chroma.green.x,
                                         chroma.green.y, chroma.blue.x, chroma.blue.y};
            const double white[2] = {chroma.white.x, chroma.white.y};
            // Chromaticities that name no colours are taken as sRGB's.
            convertPrimaries_ = rgbToLinearSrgbMatrix(primaries, white, toSrgb_);
        }
    }
    // Half samples with nothing to mix between channels map straight to their codes.
    halfCodes_ = !rgbaFile_ && !convertPrimaries_;
    const Imf::ChannelList& list = header_->channels();
    for (size_t j = 0; halfCodes_ && j < channelNames_.size(); ++j) {
        const Imf::Channel* channel = list.findChannel(channelNames_[j]);
        halfCodes_ = channel != nullptr && channel->type == Imf::HALF;
    }
    if (halfCodes_) {
        (void)halfCodeTables();
    }
    return true;
}

void ImageReaderEXR::encodeHalfColours(const uint16_t* src, uint16_t* dst, size_t pixels) const {
    const HalfCodeTables& tables = halfCodeTables();
    const size_t n = static_cast<size_t>(channels);
    const uint16_t* table[kMaxTableChannels];
    if (n > kMaxTableChannels) {
        for (size_t i = 0; i < pixels * n; ++i) {
            dst[i] = (colourChannel_[i % n] != 0 ? tables.srgb : tables.scaled)[src[i]];
        }
        return;
    }
    for (size_t c = 0; c < n; ++c) {
        table[c] = colourChannel_[c] != 0 ? tables.srgb : tables.scaled;
    }
    for (size_t p = 0; p < pixels; ++p, src += n, dst += n) {
        for (size_t c = 0; c < n; ++c) {
            dst[c] = table[c][src[c]];
        }
    }
}

void ImageReaderEXR::encodePhotoColours(const float* src, uint16_t* dst, size_t pixels) const {
    const size_t n = static_cast<size_t>(channels);
    for (size_t p = 0; p < pixels; ++p, src += n, dst += n) {
        double rgb[3] = {0, 0, 0};
        if (convertPrimaries_) {
            const double in[3] = {src[R], src[G], src[B]};
            for (int r = 0; r < 3; ++r) {
                rgb[r] = toSrgb_[3 * r] * in[0] + toSrgb_[3 * r + 1] * in[1] +
                         toSrgb_[3 * r + 2] * in[2];
            }
        }
        for (size_t c = 0; c < n; ++c) {
            double v = src[c];
            if (convertPrimaries_) {
                const int role = static_cast<int>(c);
                v = role == R ? rgb[0] : role == G ? rgb[1] : role == B ? rgb[2] : v;
            }
            dst[c] = colourChannel_[c] != 0 ? srgbCode(v) : scaledCode(v);
        }
    }
}

char* ImageReaderEXR::decodeTarget(void* dst, size_t pixels) {
    if (!photoColours_) {
        return static_cast<char*>(dst);
    }
    if (halfCodes_) {
        halfBuffer_.resize(pixels * static_cast<size_t>(channels));
        return reinterpret_cast<char*>(halfBuffer_.data());
    }
    floatBuffer_.resize(pixels * static_cast<size_t>(channels));
    return reinterpret_cast<char*>(floatBuffer_.data());
}

size_t ImageReaderEXR::sampleBytes() const {
    return photoColours_ && halfCodes_ ? sizeof(uint16_t) : kExrSampleBytes;
}

int ImageReaderEXR::decodeType() const {
    return photoColours_ && halfCodes_ ? kExrPixelHalf : frameType_;
}

uint64_t ImageReaderEXR::workingBytes(bool /*whole*/) const {
    // The buffers of a block were counted at open, with the library's.
    if (!photoColours_) {
        return 0;
    }
    const uint64_t pixels =
        tiled() ? budgetProduct(static_cast<uint64_t>(tileWidth), static_cast<uint64_t>(tileHeight))
                : width;
    return budgetProduct(pixels, static_cast<uint64_t>(channels), sampleBytes());
}

bool ImageReaderEXR::close() {
    header_ = nullptr;
    photoColours_ = false;
    convertPrimaries_ = false;
    halfCodes_ = false;
    decoder_.reset();
    blocks_.reset();
    checked_.clear();
    rawBlock_ = SIZE_MAX;
    raw_ = nullptr;
    libraryBlock_ = SIZE_MAX;
    libraryRows_.clear();
    source_ = nullptr;
    try {
        scanFile_.reset();
        tiledFile_.reset();
        rgbaFile_.reset();
    } catch (...) {
        // The library's destructors do not throw; nothing to report for a reader.
    }
    stream_.setStream(nullptr);
    current_ = -1;
    imageCount_ = 0;
    return true;
}

int ImageReaderEXR::currentImage() const {
    return current_;
}

bool ImageReaderEXR::seekImage(int index) {
    if (current_ < 0 || index < 0 || index >= imageCount_) {
        return false;
    }
    if (levelMode_ == Imf::RIPMAP_LEVELS) {
        // Image L is the diagonal level (L, L), which exists only below both level counts.
        try {
            if (index >= tiledFile_->numXLevels() || index >= tiledFile_->numYLevels()) {
                return false;
            }
            width = static_cast<uint64_t>(tiledFile_->levelWidth(index));
            height = static_cast<uint64_t>(tiledFile_->levelHeight(index));
        } catch (const std::exception&) {
            return false;
        }
        current_ = index;
        return true;
    }
    current_ = index;
    int w = width0_;
    int h = height0_;
    if (levelMode_ == Imf::MIPMAP_LEVELS) {
        for (int k = 0; k < index; ++k) {
            w = halveLevelSize(w, roundingMode_);
            h = halveLevelSize(h, roundingMode_);
        }
    }
    width = static_cast<uint64_t>(w);
    height = static_cast<uint64_t>(h);
    return true;
}

void ImageReaderEXR::assignFileChannels() {
    fileChannels_.clear();
    rawPixelBytes_ = 0;
    if (rgbaFile_) {
        return;  // the library's RGBA interface reads the file
    }
    const Imf::ChannelList& list = header_->channels();
    for (auto it = list.begin(); it != list.end(); ++it) {
        const auto at = std::find(channelNames_.begin(), channelNames_.end(), it.name());
        FileChannel c;
        c.type = static_cast<int>(it.channel().type);
        c.bytes = c.type == kExrPixelHalf ? 2 : 4;
        c.position = at == channelNames_.end()
                         ? -1
                         : channelPositions_[static_cast<size_t>(at - channelNames_.begin())];
        fileChannels_.push_back(c);
        rawPixelBytes_ += static_cast<size_t>(c.bytes);
    }
}

internal::ExrBlockDecoder& ImageReaderEXR::blockDecoder() {
    if (!decoder_) {
        decoder_ = std::make_unique<internal::ExrBlockDecoder>(*source_, streamBase_, *header_);
    }
    return *decoder_;
}

const char* ImageReaderEXR::decodedBlock(size_t index) {
    if (index >= blocks_->blocks.size()) {
        return nullptr;
    }
    if (rawBlock_ != index) {
        rawBlock_ = SIZE_MAX;
        raw_ = blockDecoder().decode(blocks_->blocks[index], index);
        if (raw_ == nullptr) {
            setFailure(kExrBlocksLie);
            return nullptr;
        }
        rawBlock_ = index;
    }
    return raw_;
}

bool ImageReaderEXR::blockChecked(size_t index) {
    if (index >= blocks_->blocks.size()) {
        return false;
    }
    if (checked_[index] != 0) {
        return true;
    }
    bool sound = false;
    if (ownDecoding_) {
        // Decoded once here for the check; the library decodes it again as it reads it.
        rawBlock_ = SIZE_MAX;
        sound = blockDecoder().decode(blocks_->blocks[index], index) != nullptr;
    } else {
        const uint64_t at = stream_.tellg();
        try {
            sound = internal::dwaBlockHolds(stream_, *header_, blocks_->blocks[index]);
        } catch (const std::exception&) {
            sound = false;  // a block beyond the end of the file
        }
        // The file object may keep its own idea of the stream's position.
        stream_.clear();
        stream_.seekg(at);
    }
    if (!sound) {
        setFailure(kExrBlocksLie);
        return false;
    }
    checked_[index] = 1;
    return true;
}

void ImageReaderEXR::unpackRow(const char* raw, size_t count, char* dst) const {
    const size_t sample = sampleBytes();
    const size_t pixelBytes = sample * static_cast<size_t>(channels);
    const int type = decodeType();
    for (const FileChannel& c : fileChannels_) {
        if (c.position >= 0) {
            convertSamples(raw, c.type, count, dst + static_cast<size_t>(c.position) * sample,
                           pixelBytes, type);
        }
        raw += count * static_cast<size_t>(c.bytes);
    }
}

bool ImageReaderEXR::readRow(int y, void* dst) {
    if ((!rgbaFile_ && !scanFile_) || y < 0 || static_cast<uint64_t>(y) >= height) {
        return false;
    }
    char* target = decodeTarget(dst, static_cast<size_t>(width));
    const int64_t line = int64_t{minY_} + y;
    bool ok = false;
    if (rgbaFile_) {
        ok = blockChecked(blocks_->lineBlock(line)) &&
             readRgbaRow(y, reinterpret_cast<float*>(target));
    } else if (!ownDecoding_) {
        ok = readLibraryRow(y, target);
    } else {
        const size_t index = blocks_->lineBlock(line);
        const char* raw = decodedBlock(index);
        if (raw != nullptr) {
            const internal::ExrBlock& b = blocks_->blocks[index];
            const size_t rowBytes = static_cast<size_t>(windowWidth_) * rawPixelBytes_;
            unpackRow(raw + static_cast<size_t>(line - b.box[2]) * rowBytes,
                      static_cast<size_t>(windowWidth_), target);
            ok = true;
        }
    }
    if (ok && photoColours_) {
        if (halfCodes_) {
            encodeHalfColours(halfBuffer_.data(), static_cast<uint16_t*>(dst),
                              static_cast<size_t>(width));
        } else {
            encodePhotoColours(floatBuffer_.data(), static_cast<uint16_t*>(dst),
                               static_cast<size_t>(width));
        }
    }
    return ok;
}

bool ImageReaderEXR::readLibraryRow(int y, char* dst) {
    const int64_t line = int64_t{minY_} + y;
    const size_t index = blocks_->lineBlock(line);
    const size_t sample = sampleBytes();
    const size_t pixelBytes = sample * channelNames_.size();
    const size_t rowBytes = pixelBytes * static_cast<size_t>(windowWidth_);
    if (index >= blocks_->blocks.size()) {
        return false;
    }
    const internal::ExrBlock& b = blocks_->blocks[index];
    if (libraryBlock_ != index) {
        // The whole block at once, into rows of the reader's own: the library decodes it once,
        // and none of its pixels is delivered unless all of them decoded.
        libraryBlock_ = SIZE_MAX;
        if (!blockChecked(index)) {
            return false;
        }
        const int rows = b.box[3] - b.box[2] + 1;
        libraryRows_.resize(rowBytes * static_cast<size_t>(rows));
        const auto type = static_cast<Imf::PixelType>(decodeType());
        try {
            Imf::FrameBuffer frame;
            for (size_t j = 0; j < channelNames_.size(); ++j) {
                char* origin =
                    libraryRows_.data() + static_cast<size_t>(channelPositions_[j]) * sample;
                frame.insert(channelNames_[j],
                             Imf::Slice::Make(type, origin, Imath::V2i(minX_, b.box[2]),
                                              windowWidth_, rows, pixelBytes, rowBytes));
            }
            scanFile_->setFrameBuffer(frame);
            scanFile_->readPixels(b.box[2], b.box[3]);
        } catch (const std::exception&) {
            setFailure(kExrBlocksLie);
            return false;
        }
        libraryBlock_ = index;
    }
    std::memcpy(dst, libraryRows_.data() + static_cast<size_t>(line - b.box[2]) * rowBytes,
                rowBytes);
    return true;
}

bool ImageReaderEXR::readRgbaRow(int y, float* dst) {
    const size_t w = static_cast<size_t>(windowWidth_);
    rgbaRow_.resize(4 * w);
    auto* row = reinterpret_cast<Imf::Rgba*>(rgbaRow_.data());
    try {
        // The frame buffer's origin is pixel (0, 0) of the data window's coordinates, so that
        // this row's pixels land in the buffer.
        const ptrdiff_t origin = -static_cast<ptrdiff_t>(minX_) -
                                 static_cast<ptrdiff_t>(minY_ + y) * static_cast<ptrdiff_t>(w);
        rgbaFile_->setFrameBuffer(row + origin, 1, w);
        rgbaFile_->readPixels(minY_ + y);
    } catch (const std::exception&) {
        return false;
    }
    const size_t n = static_cast<size_t>(channels);
    for (size_t x = 0; x < w; ++x, dst += n) {
        dst[0] = row[x].r;
        dst[1] = row[x].g;
        dst[2] = row[x].b;
        if (n == 4) {
            dst[3] = row[x].a;
        }
    }
    return true;
}

bool ImageReaderEXR::readTile(int x, int y, void* dst) {
    if (!tiledFile_ || current_ < 0 || x < 0 || y < 0 || x % tileWidth != 0 ||
        y % tileHeight != 0 || static_cast<uint64_t>(x) >= width ||
        static_cast<uint64_t>(y) >= height) {
        return false;
    }
    const size_t sample = sampleBytes();
    const size_t pixelBytes = sample * channelNames_.size();
    const size_t rowBytes = pixelBytes * static_cast<size_t>(tileWidth);
    const size_t tilePixels = static_cast<size_t>(tileWidth) * static_cast<size_t>(tileHeight);
    char* target = decodeTarget(dst, tilePixels);
    if (static_cast<uint64_t>(x) + static_cast<uint64_t>(tileWidth) > width ||
        static_cast<uint64_t>(y) + static_cast<uint64_t>(tileHeight) > height) {
        // The tile holds only the part inside the level; the rest of the whole tile is zero.
        std::memset(target, 0, rowBytes * static_cast<size_t>(tileHeight));
    }
    const size_t index = blocks_->tileBlock(x / tileWidth, y / tileHeight, current_, current_);
    if (index >= blocks_->blocks.size()) {
        return false;
    }
    if (ownDecoding_) {
        const char* raw = decodedBlock(index);
        if (raw == nullptr) {
            return false;
        }
        const internal::ExrBlock& b = blocks_->blocks[index];
        const auto columns = static_cast<size_t>(b.box[1] - b.box[0] + 1);
        const auto rows = static_cast<size_t>(b.box[3] - b.box[2] + 1);
        for (size_t r = 0; r < rows; ++r) {
            unpackRow(raw + r * columns * rawPixelBytes_, columns, target + r * rowBytes);
        }
    } else {
        if (!blockChecked(index)) {
            return false;
        }
        const auto type = static_cast<Imf::PixelType>(decodeType());
        try {
            Imf::FrameBuffer frame;
            for (size_t j = 0; j < channelNames_.size(); ++j) {
                char* origin = target + static_cast<size_t>(channelPositions_[j]) * sample;
                frame.insert(channelNames_[j],
                             Imf::Slice::Make(type, origin, Imath::V2i(minX_ + x, minY_ + y),
                                              tileWidth, tileHeight, pixelBytes, rowBytes));
            }
            tiledFile_->setFrameBuffer(frame);
            tiledFile_->readTile(x / tileWidth, y / tileHeight, current_, current_);
        } catch (const std::exception&) {
            setFailure(kExrBlocksLie);
            return false;
        }
    }
    if (photoColours_ && halfCodes_) {
        encodeHalfColours(halfBuffer_.data(), static_cast<uint16_t*>(dst), tilePixels);
    } else if (photoColours_) {
        encodePhotoColours(floatBuffer_.data(), static_cast<uint16_t*>(dst), tilePixels);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writer stream

ImageWriterEXR::Stream::Stream() : Imf::OStream(kExrStreamName) {}

void ImageWriterEXR::Stream::setStream(std::ostream* stream) {
    stream_ = stream;
    base_ = 0;
    failed_ = false;
    if (stream_ != nullptr) {
        const std::streamoff position = stream_->tellp();
        base_ = position < 0 ? 0 : position;
    }
}

void ImageWriterEXR::Stream::write(const char c[], int n) {
    if (stream_ == nullptr || n < 0) {
        failed_ = true;
        throw Iex::IoExc("No output stream.");
    }
    stream_->write(c, n);
    if (stream_->fail()) {
        failed_ = true;
        throw Iex::IoExc("Cannot write to the output stream.");
    }
}

uint64_t ImageWriterEXR::Stream::tellp() {
    if (stream_ == nullptr) {
        failed_ = true;
        return 0;
    }
    const std::streamoff position = stream_->tellp();
    if (position < base_) {
        failed_ = true;
        return 0;
    }
    return static_cast<uint64_t>(position - base_);
}

void ImageWriterEXR::Stream::seekp(uint64_t position) {
    if (stream_ == nullptr || position > static_cast<uint64_t>(LLONG_MAX - base_)) {
        failed_ = true;
        throw Iex::IoExc("Cannot seek in the output stream.");
    }
    stream_->seekp(base_ + static_cast<std::streamoff>(position));
    if (stream_->fail()) {
        failed_ = true;
        throw Iex::IoExc("Cannot seek in the output stream.");
    }
}

bool ImageWriterEXR::Stream::flush() {
    if (stream_ == nullptr) {
        return false;
    }
    try {
        stream_->flush();
    } catch (...) {
        failed_ = true;
        return false;
    }
    if (stream_->fail()) {
        failed_ = true;
    }
    return !failed_;
}

// ---------------------------------------------------------------------------------------------
// Writer

ImageWriterEXR::ImageWriterEXR() {
    useNoExrThreads();
}

ImageWriterEXR::~ImageWriterEXR() {
    // A destructor cannot report; callers that need the result call close() first.
    (void)close();
}

bool ImageWriterEXR::open(std::ostream& stream, const ImageInfo& requested) {
    (void)close();  // an earlier file's result belonged to its own close()
    ImageInfo& info = *this;
    info = requested;
    failed_ = false;

    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX || channels < 0) {
        return false;
    }
    if (dataType == ImageDataType::U32) {
        frameType_ = kExrPixelUInt;
    } else {
        dataType = ImageDataType::F32;
        frameType_ = kExrPixelFloat;
    }
    const auto type = static_cast<Imf::PixelType>(frameType_);
    const auto photo = tags.find(ImageTagPhotoColors);
    photoLight_ =
        photo != tags.end() && photo->second.toInt() != 0 &&
        (requested.dataType == ImageDataType::U8 || requested.dataType == ImageDataType::U16);
    const bool anyColour = R >= 0 || G >= 0 || B >= 0;
    colourChannel_.assign(static_cast<size_t>(channels), 0);
    for (int c = 0; c < channels; ++c) {
        colourChannel_[static_cast<size_t>(c)] =
            anyColour ? (c == R || c == G || c == B) : (c != A && c != Z);
    }

    stream_.setStream(&stream);
    try {
        header_ = std::make_unique<Imf::Header>(static_cast<int>(width), static_cast<int>(height),
                                                1.0f, Imath::V2f(0.0f, 0.0f), 1.0f,
                                                Imf::INCREASING_Y, compressionFromTags(tags));

        channelNames_.assign(static_cast<size_t>(channels), std::string());
        const int roles[kRoleCount] = {R, G, B, A, Z};
        const char* roleNames[kRoleCount] = {"R", "G", "B", "A", "Z"};
        // A grey image's one colour channel (its I role, or a channel of no role beside an
        // alpha or depth at most) is OpenEXR's luminance, so that other programs read it as such.
        const int grey =
            !anyColour && std::count(colourChannel_.begin(), colourChannel_.end(),
                                     static_cast<unsigned char>(1)) == 1
                ? static_cast<int>(std::find(colourChannel_.begin(), colourChannel_.end(), 1) -
                                   colourChannel_.begin())
                : -1;
        for (int i = 0; i < channels; ++i) {
            std::string name =
                i == grey ? kExrLuminanceChannel : kExrUnknownChannelPrefix + std::to_string(i);
            for (int r = 0; r < kRoleCount; ++r) {
                if (roles[r] == i) {
                    name = roleNames[r];
                    break;
                }
            }
            channelNames_[static_cast<size_t>(i)] = name;
            header_->channels().insert(name, Imf::Channel(type, 1, 1, false));
        }
        // A photo's codes are written as sRGB's light; other pixels keep what they mean.
        const auto chroma = tags.find(ImageTagChromaticities);
        if (!photoLight_ && chroma != tags.end()) {
            const std::vector<double> c = chroma->second.toDoubleVector();
            const bool stated = c.size() == 8 && std::all_of(c.begin(), c.end(), [](double v) {
                                    return std::isfinite(v);
                                });
            if (stated) {
                const auto at = [&](size_t k) {
                    return Imath::V2f(static_cast<float>(c[k]), static_cast<float>(c[k + 1]));
                };
                Imf::addChromaticities(*header_, Imf::Chromaticities(at(0), at(2), at(4), at(6)));
            }
        }
        file_ = std::make_unique<Imf::OutputFile>(stream_, *header_, Imf::globalThreadCount());
    } catch (const std::exception&) {
        file_.reset();
        header_.reset();
        stream_.setStream(nullptr);
        return false;
    }
    return true;
}

bool ImageWriterEXR::writeRow(int y, const void* src) {
    if (!file_ || failed_) {
        return false;
    }
    const auto type = static_cast<Imf::PixelType>(frameType_);
    const size_t pixelBytes = kExrSampleBytes * channelNames_.size();
    try {
        // The library always writes its next scanline: any other row would be read from the
        // wrong place in memory.
        if (y != file_->currentScanLine() || static_cast<uint64_t>(y) >= height) {
            return false;
        }
        if (photoLight_) {
            const size_t n = channelNames_.size();
            const auto* codes = static_cast<const float*>(src);
            lightRow_.assign(codes, codes + n * width);
            for (size_t i = 0; i < lightRow_.size(); ++i) {
                if (colourChannel_[i % n] != 0) {
                    lightRow_[i] = static_cast<float>(internal::srgbDecoded(lightRow_[i]));
                }
            }
            src = lightRow_.data();
        }
        Imf::FrameBuffer frame;
        for (size_t j = 0; j < channelNames_.size(); ++j) {
            const char* origin = static_cast<const char*>(src) + j * kExrSampleBytes;
            frame.insert(channelNames_[j], Imf::Slice::Make(type, origin, Imath::V2i(0, y),
                                                            static_cast<int64_t>(width), 1,
                                                            pixelBytes, pixelBytes * width));
        }
        file_->setFrameBuffer(frame);
        file_->writePixels(1);
    } catch (const std::exception&) {
        failed_ = true;
        return false;
    }
    return true;
}

bool ImageWriterEXR::close() {
    if (!file_) {
        header_.reset();
        return true;
    }
    bool complete = !failed_;
    try {
        complete = complete && static_cast<uint64_t>(file_->currentScanLine()) == height;
    } catch (const std::exception&) {
        complete = false;
    }
    // Destroying the output file writes the line offset table; the library swallows errors
    // there, so the stream adaptor's failure flag is what tells.
    file_.reset();
    header_.reset();
    const bool flushed = stream_.flush();
    const bool ok = complete && flushed && !stream_.failed();
    stream_.setStream(nullptr);
    failed_ = false;
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Colour transfer

void linearToSrgb(const ImageInfo& header, void* pixels, int pixelType, size_t count) {
    transformColour(header, pixels, pixelType, count, [](double v) {
        return v <= internal::kSrgbLinearLimit
                   ? internal::kSrgbLinearSlope * v
                   : internal::kSrgbScale * std::pow(v, 1.0 / internal::kSrgbExponent) -
                         internal::kSrgbOffset;
    });
}

void srgbToLinear(const ImageInfo& header, void* pixels, int pixelType, size_t count) {
    transformColour(header, pixels, pixelType, count, [](double v) {
        return v <= internal::kSrgbEncodedLimit
                   ? v / internal::kSrgbLinearSlope
                   : std::pow((v + internal::kSrgbOffset) / internal::kSrgbScale,
                              internal::kSrgbExponent);
    });
}

}  // namespace orb
