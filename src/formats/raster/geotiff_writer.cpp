#include "formats/raster/geotiff_writer.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <iterator>

#include "crs/geokeys.h"
#include "formats/raster/internal/tile_codec.h"
#include "foundation/file_utils.h"
#include "foundation/parallel_for.h"
#include "foundation/staged_file.h"
#include "foundation/utf8_stream.h"
#include "image/formats/tiff_tags.h"

namespace orb {

namespace {

// libtiff requires tile sizes that are multiples of 16.
constexpr uint32_t kTileSizeMultiple = 16;
// Raw bytes above which a file goes to BigTIFF: half the classic limit, since LZW can grow
// incompressible samples and the directories need room too.
constexpr uint64_t kBigTiffThreshold = uint64_t{1} << 31;

constexpr uint32_t kTagGeoPixelScale = 33550;
constexpr uint32_t kTagGeoTiePoints = 33922;
constexpr uint32_t kTagGeoKeyDirectory = 34735;
constexpr uint32_t kTagGeoDoubleParams = 34736;
constexpr uint32_t kTagGeoAsciiParams = 34737;
constexpr uint32_t kTagGdalNoData = 42113;

struct SampleTags {
    uint16_t bits;
    uint16_t format;
};

// BitsPerSample and SampleFormat of the data types written; false for the others.
bool sampleTagsOf(ImageDataType type, SampleTags& out) {
    switch (type) {
        case ImageDataType::U8:
            out = {8, SAMPLEFORMAT_UINT};
            return true;
        case ImageDataType::U16:
            out = {16, SAMPLEFORMAT_UINT};
            return true;
        case ImageDataType::U32:
            out = {32, SAMPLEFORMAT_UINT};
            return true;
        case ImageDataType::F32:
            out = {32, SAMPLEFORMAT_IEEEFP};
            return true;
        case ImageDataType::F64:
            out = {64, SAMPLEFORMAT_IEEEFP};
            return true;
        default:
            return false;
    }
}

}  // namespace

// Where the bytes go: the caller's stream, or the writer's own temporary file renamed onto the
// target at close. `failed` records a write the stream refused, whatever libtiff made of it.
struct TiffWriter::Output {
    std::iostream* stream = nullptr;
    utf8::fstream file;  // output: `output`'s temporary
    OutputFile output;   // none for a caller's stream
    TiffHandle handle;
    bool failed = false;
    int why = 0;  // the errno of the first refused write (a full disk), 0 when it gave none
    // Where libtiff is in the output and how far the output reaches: bytesWritten.
    std::uint64_t position = 0;
    std::uint64_t end = 0;

    void moved(std::uint64_t to) {
        position = to;
        end = std::max(end, to);
    }

    // Records a refused write, with the system's reason when it is the first.
    void refuse(int error) {
        if (!failed) {
            why = error;
        }
        failed = true;
    }

    static tmsize_t read(thandle_t h, void* buffer, tmsize_t n) {
        auto* out = static_cast<Output*>(h);
        std::iostream& s = *out->stream;
        s.read(static_cast<char*>(buffer), static_cast<std::streamsize>(n));
        const std::streamsize got = s.gcount();
        out->moved(out->position + static_cast<std::uint64_t>(std::max<std::streamsize>(got, 0)));
        // A read that meets the end must not leave the stream unable to write.
        if (!s.bad()) {
            s.clear();
        }
        return static_cast<tmsize_t>(got);
    }

    static tmsize_t write(thandle_t h, void* buffer, tmsize_t n) {
        auto* out = static_cast<Output*>(h);
        std::iostream& s = *out->stream;
        errno = 0;
        s.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(n));
        if (!s) {
            out->refuse(errno);
            return 0;
        }
        out->moved(out->position + static_cast<std::uint64_t>(n));
        return n;
    }

    // Moves both positions; a target past the end is reached by padding with zero bytes, as
    // string streams cannot seek there.
    static toff_t seek(thandle_t h, toff_t offset, int whence) {
        auto* out = static_cast<Output*>(h);
        std::iostream& s = *out->stream;
        if (!s) {
            return static_cast<toff_t>(-1);
        }
        errno = 0;
        const std::streamoff current = s.tellp();
        s.seekp(0, std::ios_base::end);
        const std::streamoff end = s.tellp();
        if (current < 0 || end < 0) {
            out->refuse(errno);  // a seek first writes what is buffered
            return static_cast<toff_t>(-1);
        }
        std::streamoff base = 0;
        if (whence == SEEK_CUR) {
            base = current;
        } else if (whence == SEEK_END) {
            base = end;
        }
        const std::streamoff target = base + static_cast<std::streamoff>(offset);
        if (target < 0) {
            s.seekp(current);
            return static_cast<toff_t>(-1);
        }
        if (target > end) {
            static const char zeros[4096] = {};
            for (std::streamoff left = target - end; left > 0;) {
                const std::streamoff n = std::min<std::streamoff>(left, sizeof zeros);
                s.write(zeros, static_cast<std::streamsize>(n));
                left -= n;
            }
            if (!s) {
                out->refuse(errno);
                return static_cast<toff_t>(-1);
            }
        }
        s.seekp(target);
        s.seekg(target);
        if (!s) {
            out->refuse(errno);
            return static_cast<toff_t>(-1);
        }
        out->moved(static_cast<std::uint64_t>(target));
        return static_cast<toff_t>(target);
    }

    static int close(thandle_t) { return 0; }

    static toff_t size(thandle_t h) {
        auto* out = static_cast<Output*>(h);
        std::iostream& s = *out->stream;
        const std::streamoff current = s.tellp();
        s.seekp(0, std::ios_base::end);
        const std::streamoff end = s.tellp();
        s.seekp(current);
        return end < 0 ? 0 : static_cast<toff_t>(end);
    }

    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}
};

// The settings of the image begun last, given to libtiff with its first tile.
struct TiffWriter::Pending {
    int compression = -1;
    int jpegQuality = -1;
    int subfileType = -1;
    bool bilevel = false;
    bool georeferenced = false;
    CoordinateSystem crs;
    vector2<double> topLeft;
    vector2<double> bottomRight;
    bool ranged = false;
    double minimum = 0;
    double maximum = 0;
    bool hasNoData = false;
    float noData = 0;
};

TiffWriter::TiffWriter() : pending_(std::make_unique<Pending>()) {}

TiffWriter::~TiffWriter() {
    abandon();
}

bool TiffWriter::needsBigTiff(uint64_t width, uint64_t height, int channels, ImageDataType type,
                              bool pyramid) {
    const long double bytes = static_cast<long double>(width) * static_cast<long double>(height) *
                              std::max(channels, 1) *
                              static_cast<long double>(std::max<size_t>(elementSize(type), 1)) *
                              (pyramid ? 4.0L / 3.0L : 1.0L);
    return bytes > static_cast<long double>(kBigTiffThreshold);
}

std::string TiffWriter::noDataText(float value) {
    // GDAL reads "nan"; to_chars would keep a sign bit as "-nan".
    if (std::isnan(value)) {
        return "nan";
    }
    // The shortest text that reads back as this very float (at most nine significant digits):
    // six digits, as a stream prints by default, turned -1234567 into -1234570, and every void
    // cell of such a DEM into a height.
    char text[32];
    const auto [end, error] = std::to_chars(std::begin(text), std::end(text), value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

void TiffWriter::abandon() {
    if (!output_) {
        return;
    }
    {
        TiffErrorCapture quiet;
        output_->handle.reset();
    }
    if (output_->output.isOpen()) {
        output_->file.close();
        output_->output.discard();
    }
    output_.reset();
}

bool TiffWriter::openHandle(bool bigTiff) {
    initTiffHandlers();
    TiffErrorCapture capture;
    output_->handle.reset(TIFFClientOpen(
        kTiffStreamName, bigTiff ? "w8m" : "wm", output_.get(), &Output::read, &Output::write,
        &Output::seek, &Output::close, &Output::size, &Output::map, &Output::unmap));
    if (!output_->handle || output_->failed) {
        error_ = capture.message();
        abandon();
        return false;
    }
    width_ = height_ = 0;
    imageBegun_ = tagsWritten_ = anyDirectory_ = false;
    return true;
}

bool TiffWriter::open(const std::string& utf8Path, bool bigTiff, OutputUse use) {
    error_.clear();
    if (output_ || utf8Path.empty()) {
        return false;
    }
    auto out = std::make_unique<Output>();
    out->output = OutputFile(utf8Path, use);
    if (!out->output.isOpen()) {
        error_ = out->output.error();
        return false;
    }
    out->file.open(out->output.temporaryPath(), std::ios_base::in | std::ios_base::out |
                                                    std::ios_base::trunc | std::ios_base::binary);
    if (out->file.fail()) {
        return false;  // the open failure is what counts; the temporary goes with `out`
    }
    out->stream = &out->file;
    output_ = std::move(out);
    return openHandle(bigTiff);
}

bool TiffWriter::openStream(std::iostream& io, bool bigTiff) {
    error_.clear();
    if (output_ || !io) {
        return false;
    }
    output_ = std::make_unique<Output>();
    output_->stream = &io;
    return openHandle(bigTiff);
}

bool TiffWriter::beginImage(uint32_t width, uint32_t height, const ChannelLayout& layout,
                            ImageDataType type) {
    error_.clear();
    if (!output_) {
        return false;
    }
    if (tagsWritten_) {
        TiffErrorCapture capture;
        if (TIFFWriteDirectory(output_->handle.get()) != 1 || output_->failed) {
            error_ = capture.message();
            return false;
        }
        anyDirectory_ = true;
        tagsWritten_ = false;
    }
    width_ = width;
    height_ = height;
    layout_ = layout;
    dataType_ = type;
    *pending_ = Pending();
    imageBegun_ = true;
    return true;
}

bool TiffWriter::beginImageChannels(uint32_t width, uint32_t height, int channelCount,
                                    ImageDataType type) {
    ChannelLayout layout;
    layout.count = channelCount;
    return beginImage(width, height, layout, type);
}

void TiffWriter::setTileSize(uint32_t width, uint32_t height) {
    tileWidth_ = width;
    tileHeight_ = height;
}

void TiffWriter::setCompression(int code) {
    pending_->compression = code;
}
void TiffWriter::setJpegQuality(int quality) {
    pending_->jpegQuality = quality;
}
void TiffWriter::setSubfileType(int value) {
    pending_->subfileType = value;
}
void TiffWriter::setBilevel(bool on) {
    pending_->bilevel = on;
}

void TiffWriter::setGeoreference(const CoordinateSystem& crs, const vector2<double>& topLeft,
                                 const vector2<double>& bottomRight) {
    pending_->georeferenced = true;
    pending_->crs = crs;
    pending_->topLeft = topLeft;
    pending_->bottomRight = bottomRight;
}

void TiffWriter::setValueRange(double minimum, double maximum) {
    pending_->ranged = true;
    pending_->minimum = minimum;
    pending_->maximum = maximum;
    // A range known only once the tiles are written (a writer that scans its data as it goes)
    // still reaches the directory, which libtiff writes at the next image or at close.
    if (tagsWritten_ && output_ && output_->handle) {
        TiffErrorCapture capture;
        TIFF* tif = output_->handle.get();
        if (TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, minimum) != 1 ||
            TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, maximum) != 1) {
            error_ = capture.message();
            output_->failed = true;
        }
    }
}

void TiffWriter::setNoDataValue(float value) {
    pending_->hasNoData = true;
    pending_->noData = value;
}

bool TiffWriter::writeTags() {
    TIFF* tif = output_->handle.get();
    const Pending& p = *pending_;
    SampleTags sample{};
    const int channels = layout_.count;
    if (width_ == 0 || height_ == 0 || channels <= 0 || channels > UINT16_MAX ||
        !sampleTagsOf(dataType_, sample)) {
        return false;
    }
    if (tileWidth_ == 0 || tileHeight_ == 0 || tileWidth_ % kTileSizeMultiple != 0 ||
        tileHeight_ % kTileSizeMultiple != 0) {
        return false;
    }
    const long double tileBytes = static_cast<long double>(tileWidth_) * tileHeight_ * channels *
                                  static_cast<long double>(elementSize(dataType_));
    if (tileBytes > static_cast<long double>(kMaxTileBytes)) {
        return false;
    }
    if (p.bilevel && (dataType_ != ImageDataType::U8 || channels != 1)) {
        return false;
    }
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width_) == 1 &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height_) == 1 &&
              TIFFSetField(tif, TIFFTAG_TILEWIDTH, tileWidth_) == 1 &&
              TIFFSetField(tif, TIFFTAG_TILELENGTH, tileHeight_) == 1 &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(channels)) == 1;
    const bool rgb = channels >= 3 && layout_.R == 0 && layout_.G == 1 && layout_.B == 2;
    // Every channel beyond the photometric's colour ones must be listed as an extra sample, or
    // readers guess (libtiff warns and GDAL follows): the alpha role where it falls among them,
    // unspecified data otherwise.
    const int colourChannels = rgb ? 3 : 1;
    if (ok && channels > colourChannels) {
        std::vector<uint16_t> extras(static_cast<size_t>(channels - colourChannels),
                                     EXTRASAMPLE_UNSPECIFIED);
        const int alpha = layout_.valid(layout_.A);
        if (alpha >= colourChannels) {
            extras[static_cast<size_t>(alpha - colourChannels)] = EXTRASAMPLE_UNASSALPHA;
        }
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extras.size()),
                          extras.data()) == 1;
    }
    ok = ok &&
         TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE,
                      static_cast<uint16_t>(p.bilevel ? 1 : sample.bits)) == 1 &&
         TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sample.format) == 1 &&
         TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) ==
             1 &&
         TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    const bool isFloat = sample.format == SAMPLEFORMAT_IEEEFP;
    compression_ = p.compression >= 0 ? p.compression
                   : isFloat          ? COMPRESSION_NONE
                                      : COMPRESSION_LZW;
    if (ok && compression_ != COMPRESSION_NONE) {
        ok = TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<uint16_t>(compression_)) == 1;
    }
    // The quality pseudo-tag exists only once the JPEG codec is chosen.
    if (ok && p.compression == COMPRESSION_JPEG && p.jpegQuality >= 0) {
        ok = TIFFSetField(tif, TIFFTAG_JPEGQUALITY, p.jpegQuality) == 1;
    }
    if (ok && p.subfileType >= 0) {
        ok = TIFFSetField(tif, TIFFTAG_SUBFILETYPE, static_cast<uint32_t>(p.subfileType)) == 1;
    }
    if (ok && p.georeferenced) {
        const double scale[3] = {(p.bottomRight.x - p.topLeft.x) / width_,
                                 (p.topLeft.y - p.bottomRight.y) / height_, 0};
        const double tie[6] = {0, 0, 0, p.topLeft.x, p.topLeft.y, 0};
        ok = TIFFSetField(tif, kTagGeoPixelScale, 3, scale) == 1 &&
             TIFFSetField(tif, kTagGeoTiePoints, 6, tie) == 1;
        std::vector<std::uint16_t> keys;
        std::vector<double> doubles;
        std::string ascii;
        if (ok && (p.crs.isGeographic() || p.crs.isProjected()) &&
            p.crs.toGeoKeys(keys, doubles, ascii)) {
            if (!keys.empty()) {
                ok = TIFFSetField(tif, kTagGeoKeyDirectory, static_cast<int>(keys.size()),
                                  keys.data()) == 1;
            }
            if (ok && !doubles.empty()) {
                ok = TIFFSetField(tif, kTagGeoDoubleParams, static_cast<int>(doubles.size()),
                                  doubles.data()) == 1;
            }
            if (ok && !ascii.empty()) {
                ok = TIFFSetField(tif, kTagGeoAsciiParams, ascii.c_str()) == 1;
            }
        }
    }
    if (ok && p.ranged) {
        ok = TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, p.minimum) == 1 &&
             TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, p.maximum) == 1;
    }
    if (ok && p.hasNoData) {
        ok = TIFFSetField(tif, kTagGdalNoData, noDataText(p.noData).c_str()) == 1;
    }
    return ok;
}

bool TiffWriter::fillTile(const Image& piece, std::vector<unsigned char>& tile,
                          std::vector<unsigned char>& packed) const {
    const size_t pixelBytes = static_cast<size_t>(piece.channels) * elementSize(piece.dataType);
    const size_t tileRowBytes = static_cast<size_t>(tileWidth_) * pixelBytes;
    tile.assign(tileRowBytes * tileHeight_, 0);
    const size_t rowBytes = std::min<size_t>(piece.width, tileWidth_) * pixelBytes;
    const size_t rows = std::min<size_t>(piece.height, tileHeight_);
    for (size_t r = 0; r < rows; ++r) {
        std::memcpy(tile.data() + r * tileRowBytes,
                    static_cast<const unsigned char*>(piece.data) + r * piece.stride, rowBytes);
    }
    if (!pending_->bilevel) {
        return false;
    }
    // Rows of 1-bit samples: tile widths are multiples of 16, so each row fills whole bytes.
    packed.assign((tile.size() + 7) / 8, 0);
    for (size_t i = 0; i < tile.size(); ++i) {
        if (tile[i] != 0) {
            packed[i / 8] |= static_cast<unsigned char>(0x80u >> (i % 8));
        }
    }
    return true;
}

bool TiffWriter::writeTile(uint32_t x, uint32_t y, const Image& piece) {
    TIFF* tif = output_->handle.get();
    const bool bilevel = fillTile(piece, tileBuffer_, packedBuffer_);
    std::vector<unsigned char>& bytes = bilevel ? packedBuffer_ : tileBuffer_;
    // libtiff reads a whole tile of its own size from the buffer.
    if (TIFFTileSize(tif) != static_cast<tmsize_t>(bytes.size())) {
        return false;
    }
    return TIFFWriteTile(tif, bytes.data(), x, y, 0, 0) != -1 && !output_->failed;
}

bool TiffWriter::writeTilesCompressed(const std::vector<TilePlace>& places) {
    TIFF* tif = output_->handle.get();
    const tmsize_t tileSize = TIFFTileSize(tif);
    // A group's compressed tiles wait in memory until written in order. Sixteen a thread (a
    // quarter of a 4096-pixel block's 256 tiles on four threads) keep the threads' waits at the
    // end of each group few, which a busy machine makes long, while the group's compressed
    // bytes stay small beside the region (a few MB of typical tiles).
    const int threads = internal::loopThreads();
    const size_t group = std::max<size_t>(64, static_cast<size_t>(threads) * 16);
    std::vector<std::vector<unsigned char>> encoded(std::min(group, places.size()));
    std::vector<char> failed(encoded.size(), 0);
    for (size_t first = 0; first < places.size(); first += group) {
        const size_t count = std::min(group, places.size() - first);
        internal::parallelForSlots(count, 1, threads, [&](size_t k, int) {
            std::vector<unsigned char> tile, packed;
            const bool bilevel = fillTile(places[first + k].piece, tile, packed);
            const std::vector<unsigned char>& bytes = bilevel ? packed : tile;
            failed[k] = static_cast<tmsize_t>(bytes.size()) != tileSize;
            if (failed[k] != 0) {
                return;
            }
            if (compression_ == COMPRESSION_LZW) {
                internal::encodeTiffLzw(bytes.data(), bytes.size(), encoded[k]);
            } else if (compression_ == COMPRESSION_NONE) {
                encoded[k] = bytes;
            } else {
                failed[k] = !internal::encodeTiffDeflate(bytes.data(), bytes.size(), encoded[k]);
            }
        });
        for (size_t k = 0; k < count; ++k) {
            const TilePlace& place = places[first + k];
            if (failed[k] != 0 ||
                TIFFWriteRawTile(tif, TIFFComputeTile(tif, place.x, place.y, 0, 0),
                                 encoded[k].data(),
                                 static_cast<tmsize_t>(encoded[k].size())) == -1 ||
                output_->failed) {
                return false;
            }
        }
    }
    return true;
}

bool TiffWriter::writeRegion(uint32_t x, uint32_t y, const Image& image) {
    error_.clear();
    if (!output_ || !imageBegun_ || image.empty() || image.dataType != dataType_ ||
        image.channels != layout_.count || tileWidth_ == 0 || tileHeight_ == 0) {
        return false;
    }
    if (x % tileWidth_ != 0 || y % tileHeight_ != 0 || x >= width_ || y >= height_ ||
        image.width > width_ - x || image.height > height_ - y) {
        return false;
    }
    TiffErrorCapture capture;
    if (!tagsWritten_) {
        if (!writeTags()) {
            error_ = capture.message();
            return false;
        }
        tagsWritten_ = true;
    }
    const size_t pixelBytes = static_cast<size_t>(image.channels) * elementSize(image.dataType);
    std::vector<TilePlace> places;
    for (size_t top = 0; top < image.height; top += tileHeight_) {
        for (size_t left = 0; left < image.width; left += tileWidth_) {
            Image piece = image;
            piece.data =
                static_cast<unsigned char*>(image.data) + top * image.stride + left * pixelBytes;
            piece.width = std::min<size_t>(tileWidth_, image.width - left);
            piece.height = std::min<size_t>(tileHeight_, image.height - top);
            places.push_back(
                {x + static_cast<uint32_t>(left), y + static_cast<uint32_t>(top), piece});
        }
    }
    // The codecs we carry compress on the worker pool; JPEG stays with libtiff's own, which
    // shares its tables across the directory.
    const bool ownCodec = compression_ == COMPRESSION_LZW || compression_ == COMPRESSION_NONE ||
                          compression_ == COMPRESSION_ADOBE_DEFLATE ||
                          compression_ == COMPRESSION_DEFLATE;
    bool ok = true;
    if (ownCodec) {
        ok = writeTilesCompressed(places);
    } else {
        for (const TilePlace& place : places) {
            if (!writeTile(place.x, place.y, place.piece)) {
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        error_ = capture.message();
        noteRefusedWrite();
    }
    return ok;
}

void TiffWriter::noteRefusedWrite() const {
    if (output_ && output_->failed && output_->output.isOpen()) {
        noteOutputFailure("Can't write file: " + output_->output.path(),
                          writeFailureReason(output_->why));
    }
}

std::uint64_t TiffWriter::bytesWritten() const {
    return output_ ? output_->end : 0;
}

bool TiffWriter::close() {
    return finish(nullptr);
}

bool TiffWriter::close(StagedFileSet& set) {
    return finish(&set);
}

bool TiffWriter::finish(StagedFileSet* set) {
    if (!output_) {
        return false;
    }
    bool ok = true;
    {
        TiffErrorCapture capture;
        if (tagsWritten_) {
            ok = TIFFWriteDirectory(output_->handle.get()) == 1;
            anyDirectory_ = anyDirectory_ || ok;
            tagsWritten_ = false;
        }
        output_->handle.reset();
        if (!ok) {
            error_ = capture.message();
        }
    }
    noteRefusedWrite();
    ok = ok && anyDirectory_ && !output_->failed;
    imageBegun_ = false;
    if (!output_->output.isOpen()) {
        ok = ok && output_->stream->flush().good();
        output_.reset();
        return ok;
    }
    errno = 0;
    output_->file.close();
    if (ok && output_->file.fail()) {
        output_->refuse(errno);  // what was still buffered could not be written
        noteRefusedWrite();
        ok = false;
    }
    if (ok && set != nullptr) {
        ok = set->adopt(std::move(output_->output));
    } else if (ok) {
        ok = output_->output.commit();
    }
    output_.reset();  // the temporary of a failed file goes with it
    return ok;
}

}  // namespace orb
