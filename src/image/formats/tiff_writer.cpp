#include "image/formats/tiff_writer.h"

#include <tiffio.hxx>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/core/image_tag.h"

namespace orb {

namespace {

constexpr uint32_t kRowsPerStrip = 32;
// Rows between directory checkpoints.
constexpr int kCheckpointRows = 16;
constexpr int kDefaultOrientation = 1;
constexpr int kDefaultTiffCompression = COMPRESSION_LZW;
constexpr uint64_t kMaxClassicDimension = UINT32_MAX;
constexpr int kMaxSamplesPerPixel = UINT16_MAX;

struct SampleDescription {
    uint16_t sampleFormat;
    uint16_t bits;
};

// SampleFormat and BitsPerSample of a data type; false for types TIFF cannot describe here.
bool describe(ImageDataType type, SampleDescription& out) {
    switch (type) {
        case ImageDataType::S8:
            out = {SAMPLEFORMAT_INT, 8};
            return true;
        case ImageDataType::U8:
            out = {SAMPLEFORMAT_UINT, 8};
            return true;
        case ImageDataType::S16:
            out = {SAMPLEFORMAT_INT, 16};
            return true;
        case ImageDataType::U16:
            out = {SAMPLEFORMAT_UINT, 16};
            return true;
        case ImageDataType::S32:
            out = {SAMPLEFORMAT_INT, 32};
            return true;
        case ImageDataType::U32:
            out = {SAMPLEFORMAT_UINT, 32};
            return true;
        case ImageDataType::F32:
            out = {SAMPLEFORMAT_IEEEFP, 32};
            return true;
        case ImageDataType::F64:
            out = {SAMPLEFORMAT_IEEEFP, 64};
            return true;
        default:
            return false;
    }
}

}  // namespace

ImageWriterTIFF::~ImageWriterTIFF() {
    // A destructor cannot report; callers that need the result call close() first.
    (void)close();
}

bool ImageWriterTIFF::open(std::ostream& stream, const ImageInfo& requested) {
    (void)close();  // an earlier file's result belonged to its own close()
    static_cast<ImageInfo&>(*this) = requested;
    if (width == 0 || height == 0 || width > kMaxClassicDimension ||
        height > kMaxClassicDimension || channels <= 0 || channels > kMaxSamplesPerPixel) {
        return false;
    }
    SampleDescription sample{};
    if (!describe(dataType, sample)) {
        return false;
    }
    // An alpha is an extra sample, and TIFF's come after the others: an alpha channel elsewhere
    // (an OpenEXR grey photo lists "A" before "Y") is taken last, the rows coming in that order.
    if (A >= 0 && A < channels - 1) {
        for (int32_t* role : {&R, &G, &B, &I, &Z}) {
            if (*role > A && *role < channels) {
                --*role;
            }
        }
        A = channels - 1;
    }
    initTiffHandlers();
    tif_.reset(TIFFStreamOpen(kTiffStreamName, &stream));
    if (!tif_) {
        return false;
    }
    stream_ = &stream;
    TIFF* tif = tif_.get();
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) == 1 &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) == 1;

    const auto tileW = tags.find(ImageTagTileWidth);
    const auto tileH = tags.find(ImageTagTileHeight);
    const uint32_t tw = tileW != tags.end() ? tileW->second.toUInt() : 0;
    const uint32_t th = tileH != tags.end() ? tileH->second.toUInt() : 0;
    if (tw != 0 && th != 0) {
        ok = ok && TIFFSetField(tif, TIFFTAG_TILEWIDTH, tw) == 1 &&
             TIFFSetField(tif, TIFFTAG_TILELENGTH, th) == 1;
        tileWidth = static_cast<int32_t>(tw);
        tileHeight = static_cast<int32_t>(th);
    } else {
        ok = ok && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip) == 1;
    }
    ok = ok && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels) == 1 &&
         TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, sample.bits) == 1 &&
         TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sample.sampleFormat) == 1;

    const bool rgb = R == 0 && G == 1 && B == 2;
    ok = ok &&
         TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) ==
             1 &&
         TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    if (A >= 0 && A + 1 == channels) {
        // Every sample beyond the colours is listed, the alpha last: readers take the samples
        // the list leaves out as the first extra ones, which would give the alpha to another.
        const int colours = rgb ? 3 : 1;
        std::vector<uint16_t> extra(std::size_t(std::max(channels - colours, 1)),
                                    EXTRASAMPLE_UNSPECIFIED);
        extra.back() = EXTRASAMPLE_UNASSALPHA;
        ok = ok && TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<int>(extra.size()),
                                extra.data()) == 1;
    }
    if (!ok) {
        tif_.reset();
        stream_ = nullptr;
        return false;
    }

    if (tags.find(ImageTagOrientation) == tags.end()) {
        tags[ImageTagOrientation] = Variant(kDefaultOrientation);
    }
    if (tags.find(ImageTagCompression) == tags.end()) {
        tags[ImageTagCompression] = Variant(kDefaultTiffCompression);
    }
    if (const auto it = tags.find(ImageTagSMinSampleValue); it != tags.end()) {
        TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, it->second.toDouble());
    }
    if (const auto it = tags.find(ImageTagSMaxSampleValue); it != tags.end()) {
        TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, it->second.toDouble());
    }
    writeTagTable(tif, tags);

    // A compression this libtiff cannot encode would only fail at the first row; refuse it now.
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFIsCODECConfigured(compression) || TIFFCheckpointDirectory(tif) != 1) {
        tif_.reset();
        stream_ = nullptr;
        return false;
    }
    return true;
}

bool ImageWriterTIFF::close() {
    if (!tif_) {
        return true;
    }
    // TIFFClose cannot report a failure, so flush first and look at the stream as well.
    const bool flushed = TIFFFlush(tif_.get()) == 1;
    tif_.reset();
    bool ok = flushed;
    if (stream_ != nullptr) {
        stream_->flush();
        ok = ok && !stream_->fail();
    }
    stream_ = nullptr;
    return ok;
}

bool ImageWriterTIFF::writeRow(int y, const void* src) {
    if (!tif_ || y < 0 || src == nullptr) {
        return false;
    }
    if (TIFFWriteScanline(tif_.get(), const_cast<void*>(src), static_cast<uint32_t>(y), 0) != 1) {
        return false;
    }
    if (y % kCheckpointRows == 0) {
        return TIFFCheckpointDirectory(tif_.get()) == 1;
    }
    return true;
}

bool ImageWriterTIFF::writeTile(int x, int y, const void* src) {
    if (!tif_ || x < 0 || y < 0 || src == nullptr) {
        return false;
    }
    return TIFFWriteTile(tif_.get(), const_cast<void*>(src), static_cast<uint32_t>(x),
                         static_cast<uint32_t>(y), 0, 0) != -1;
}

}  // namespace orb
