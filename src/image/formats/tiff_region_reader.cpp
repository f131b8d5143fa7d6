#include "image/formats/tiff_region_reader.h"

#include <tiffio.hxx>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "foundation/image_buffer.h"
#include "foundation/log.h"
#include "foundation/variant.h"
#include "image/core/decode_budget.h"
#include "image/formats/internal/geotiff_fields.h"

namespace orb {

namespace {

constexpr uint32_t kTagModelPixelScale = 33550;
constexpr uint32_t kTagModelTiepoint = 33922;
constexpr uint32_t kTagModelTransformation = 34264;
constexpr uint32_t kTagGeoKeyDirectory = 34735;
constexpr uint32_t kTagGeoDoubleParams = 34736;
constexpr uint32_t kTagGeoAsciiParams = 34737;
constexpr uint32_t kTagGdalNoData = 42113;
constexpr size_t kTiepointValues = 6;       // I, J, K, X, Y, Z
constexpr size_t kMinPixelScaleValues = 2;  // Sx, Sy (Sz may be left out)
constexpr size_t kTransformationValues = 16;
constexpr size_t kGeoKeyHeaderValues = 4;
constexpr size_t kGeoKeyEntryValues = 4;
constexpr uint16_t kGeoKeyRasterType = 1025;  // GTRasterTypeGeoKey
constexpr uint16_t kRasterPixelIsPoint = 2;
constexpr int kMaxDataType = 10;

// Whether block `index` (a tile or strip) is absent from the file: GDAL's sparse files
// (SPARSE_OK=TRUE) leave out blocks that hold nothing but no-data, with offset and byte count 0.
bool absentBlock(TIFF* tif, uint32_t index) {
    return TIFFGetStrileOffset(tif, index) == 0 && TIFFGetStrileByteCount(tif, index) == 0;
}

// `count` samples of type T at `dst`, each `value` as the type holds it (rounded, and clamped to
// its range for an integer type).
template <class T>
void fillSamples(unsigned char* dst, size_t count, double value) {
    T sample{};
    if constexpr (std::is_integral_v<T>) {
        const double low = static_cast<double>(std::numeric_limits<T>::lowest());
        const double high = static_cast<double>(std::numeric_limits<T>::max());
        sample = std::isnan(value) ? T{} : static_cast<T>(std::clamp(std::round(value), low, high));
    } else {
        sample = static_cast<T>(value);
    }
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(dst + i * sizeof(T), &sample, sizeof(T));
    }
}

// The text of an ASCII tag, byte for byte (no masking: descriptions may hold UTF-8 names).
bool readAscii(TIFF* tif, uint32_t tag, std::string& text) {
    const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
    if (field == nullptr || TIFFFieldDataType(field) != TIFF_ASCII || TIFFFieldPassCount(field)) {
        return false;
    }
    const char* value = nullptr;
    if (TIFFGetField(tif, tag, &value) != 1 || value == nullptr) {
        return false;
    }
    text = value;
    return true;
}

// Whether the GeoKey directory says RasterPixelIsPoint (GTRasterTypeGeoKey 2): the model
// coordinates of a raster position then name a pixel's centre, not its corner. Only the entries
// the directory's header counts, and that the array holds, are walked.
bool pixelIsPoint(const std::vector<unsigned short>& keys) {
    if (keys.size() < kGeoKeyHeaderValues) {
        return false;
    }
    const size_t entries =
        std::min<size_t>(keys[3], (keys.size() - kGeoKeyHeaderValues) / kGeoKeyEntryValues);
    for (size_t i = 0; i < entries; ++i) {
        const unsigned short* entry = keys.data() + kGeoKeyHeaderValues + i * kGeoKeyEntryValues;
        if (entry[0] == kGeoKeyRasterType) {
            // Location 0: the value is stored in the entry itself.
            return entry[1] == 0 && entry[3] == kRasterPixelIsPoint;
        }
    }
    return false;
}

// The affine map from raster corner positions (column, row) to model coordinates, in GDAL's
// order: x = x0 + column * xColumn + row * xRow, y = y0 + column * yColumn + row * yRow.
struct RasterToModel {
    double x0 = 0, xColumn = 0, xRow = 0;
    double y0 = 0, yColumn = 0, yRow = 0;
};

// What the georeference tags of a directory give.
struct Extent {
    bool georeferenced = false;  // the corners come from the tags
    double topLeft[2] = {0, 0};
    double bottomRight[2] = {0, 0};
    std::string error;  // why the tags give no axis-aligned extent; empty when they do
};

// The map of a directory's georeference tags, chosen as GDAL does: a pixel scale with non-zero X
// and Y steps and a tie point first (the first tie point, at its raster position I, J), else a
// ModelTransformation, else tie points alone (ground control points, which give no map: `error`
// says so). A negative Y step is honoured as the GeoTIFF standard says (a south-up raster), as
// GDAL does with GTIFF_HONOUR_NEGATIVE_SCALEY. PixelIsPoint moves the map by half a pixel, so
// that it names pixel corners (GDAL's default). False when the tags place nothing.
bool rasterToModel(const std::vector<double>& scale, const std::vector<double>& tiepoint,
                   const std::vector<double>& matrix, bool point, RasterToModel& map,
                   std::string& error) {
    if (scale.size() >= kMinPixelScaleValues && scale[0] != 0 && scale[1] != 0) {
        // A pixel scale without a tie point places nothing (GDAL ignores it too).
        if (tiepoint.size() < kTiepointValues) {
            return false;
        }
        map.xColumn = scale[0];
        map.yRow = -scale[1];
        map.x0 = tiepoint[3] - tiepoint[0] * map.xColumn;
        map.y0 = tiepoint[4] - tiepoint[1] * map.yRow;
    } else if (matrix.size() == kTransformationValues) {
        map = {matrix[3], matrix[0], matrix[1], matrix[7], matrix[4], matrix[5]};
    } else {
        if (tiepoint.size() >= kTiepointValues) {
            error = "GeoTIFF georeference not supported: " +
                    std::to_string(tiepoint.size() / kTiepointValues) +
                    " tie point(s) without a usable pixel scale (ground control points) give "
                    "no extent";
        }
        return false;
    }
    if (point) {
        map.x0 -= 0.5 * map.xColumn + 0.5 * map.xRow;
        map.y0 -= 0.5 * map.yColumn + 0.5 * map.yRow;
    }
    return true;
}

// The corners of a width x height raster from its georeference tags. A map that is not
// axis-aligned (rotated or sheared), has a zero step or gives corners that are not finite gives
// no corners and an error: the reader's extent could only misplace such a raster.
Extent extentOf(const std::vector<double>& scale, const std::vector<double>& tiepoint,
                const std::vector<double>& matrix, bool point, uint32_t width, uint32_t height) {
    Extent extent;
    RasterToModel map;
    if (!rasterToModel(scale, tiepoint, matrix, point, map, extent.error)) {
        return extent;
    }
    if (map.xRow != 0 || map.yColumn != 0) {
        extent.error =
            "GeoTIFF georeference not supported: the ModelTransformation rotates or shears the "
            "raster, and only north-up extents can be read";
        return extent;
    }
    if (map.xColumn == 0 || map.yRow == 0) {
        extent.error = "GeoTIFF georeference not usable: the ModelTransformation has a zero step";
        return extent;
    }
    const double corners[4] = {map.x0, map.y0, map.x0 + static_cast<double>(width) * map.xColumn,
                               map.y0 + static_cast<double>(height) * map.yRow};
    if (!std::all_of(std::begin(corners), std::end(corners),
                     [](double v) { return std::isfinite(v); })) {
        extent.error = "GeoTIFF georeference not usable: its extent is not finite";
        return extent;
    }
    extent.topLeft[0] = corners[0];
    extent.topLeft[1] = corners[1];
    extent.bottomRight[0] = corners[2];
    extent.bottomRight[1] = corners[3];
    extent.georeferenced = true;
    return extent;
}

ImageDataType dataTypeOf(int sampleFormat, int bits) {
    switch (sampleFormat) {
        case SAMPLEFORMAT_UINT:
            if (bits == 1 || bits == 8) {
                return ImageDataType::U8;
            }
            if (bits == 16) {
                return ImageDataType::U16;
            }
            if (bits == 32) {
                return ImageDataType::U32;
            }
            break;
        case SAMPLEFORMAT_INT:
            if (bits == 8) {
                return ImageDataType::S8;
            }
            if (bits == 16) {
                return ImageDataType::S16;
            }
            if (bits == 32) {
                return ImageDataType::S32;
            }
            break;
        case SAMPLEFORMAT_IEEEFP:
            if (bits == 32) {
                return ImageDataType::F32;
            }
            if (bits == 64) {
                return ImageDataType::F64;
            }
            break;
        default:
            break;
    }
    return ImageDataType::None;
}

// Gives `out` a packed buffer of the given shape unless it already has it.
void prepareImage(Image& out, uint32_t width, uint32_t height, int channels, ImageDataType type) {
    if (out.data != nullptr && out.width == width && out.height == height &&
        out.channels == channels && out.dataType == type) {
        return;
    }
    if (channels < 0) {
        throw std::runtime_error("Negative channel count");
    }
    const int code = static_cast<int>(type);
    if (code < 1 || code > kMaxDataType) {
        throw std::runtime_error("Invalid data type");
    }
    const size_t element = elementSize(type);
    const size_t bytes = imageByteCount(width, height, static_cast<size_t>(channels), element);
    // Only the region asked for is held, so huge tiled rasters stay readable piece by piece.
    checkDecodeBudget(bytes, width, height);
    ImageBuffer buffer(bytes);
    out.buffer = buffer;
    out.data = buffer.data();
    out.dataType = type;
    out.width = width;
    out.height = height;
    out.channels = channels;
    out.stride = static_cast<size_t>(width) * static_cast<size_t>(channels) * element;
}

template <size_t Bytes>
void interleaveFixed(const unsigned char* src, unsigned char* dst, size_t count, size_t step) {
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(dst + i * step, src + i * Bytes, Bytes);
    }
}

// Copies `count` packed samples of `element` bytes from one plane to every `step` bytes of an
// interleaved row (the sample's own channel already added to `dst`).
void interleaveSamples(const unsigned char* src, unsigned char* dst, size_t count, size_t element,
                       size_t step) {
    switch (element) {
        case 1:
            interleaveFixed<1>(src, dst, count, step);
            break;
        case 2:
            interleaveFixed<2>(src, dst, count, step);
            break;
        case 4:
            interleaveFixed<4>(src, dst, count, step);
            break;
        case 8:
            interleaveFixed<8>(src, dst, count, step);
            break;
        default:
            for (size_t i = 0; i < count; ++i) {
                std::memcpy(dst + i * step, src + i * element, element);
            }
            break;
    }
}

}  // namespace

TiffRegionReader::TiffRegionReader() = default;

TiffRegionReader::~TiffRegionReader() {
    handle_.reset();
    file_.close();
}

void TiffRegionReader::registerGeoTiffTags(TIFF* tif) {
    TIFFMergeFieldInfo(tif, internal::kGeoFields, internal::kGeoFieldCount);
}

bool TiffRegionReader::parseNoData(const std::string& text, float& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (first != last && blank(*first)) {
        ++first;
    }
    while (last != first && blank(last[-1])) {
        --last;
    }
    // from_chars takes no '+', which strtod (GDAL's reading) accepts.
    if (last - first > 1 && *first == '+' && first[1] != '-') {
        ++first;
    }
    float parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed, std::chars_format::general);
    if (first == last || error != std::errc() || end != last) {
        return false;
    }
    value = parsed;
    return true;
}

void TiffRegionReader::close() {
    handle_.reset();
    stream_ = nullptr;
}

bool TiffRegionReader::open(const std::string& utf8Path) {
    close();
    file_.close();
    file_.open(utf8Path, std::ios_base::in | std::ios_base::binary);
    if (file_.fail()) {
        return false;
    }
    return openStream(file_);
}

bool TiffRegionReader::openStream(std::istream& in) {
    close();
    if (in.fail() || in.bad()) {
        return false;
    }
    stream_ = &in;
    initTiffHandlers();
    // The stream adapter never memory-maps; its name only labels libtiff's messages.
    handle_.reset(TIFFStreamOpen(kTiffStreamName, stream_));
    if (!handle_) {
        stream_ = nullptr;
        return false;
    }
    directory = 0;
    return readDirectory();
}

bool TiffRegionReader::setDirectory(int index) {
    if (index == directory) {
        return true;
    }
    if (!handle_ || index < 0 || TIFFSetDirectory(handle_.get(), static_cast<tdir_t>(index)) != 1) {
        directory = -1;
        return false;
    }
    directory = index;
    return readDirectory();
}

bool TiffRegionReader::readDirectory() {
    TIFF* tif = handle_.get();
    uint32_t w = 0, h = 0;
    uint16_t samples = 1, bits = 8, compression = COMPRESSION_NONE, format = SAMPLEFORMAT_UINT;
    uint16_t planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);

    uint32_t tw = 0, th = 0, rps = 0;
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    } else if (TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps) != 1) {
        rps = h;
    }
    if (compression == COMPRESSION_OJPEG || compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }

    const std::vector<double> scale = readTiffTag(tif, kTagModelPixelScale).toDoubleVector();
    const std::vector<double> tiepoint = readTiffTag(tif, kTagModelTiepoint).toDoubleVector();
    const std::vector<unsigned short> keys = readTiffTag(tif, kTagGeoKeyDirectory).toUShortVector();
    const std::vector<double> doubles = readTiffTag(tif, kTagGeoDoubleParams).toDoubleVector();
    std::string ascii;
    readAscii(tif, kTagGeoAsciiParams, ascii);
    readAscii(tif, kTagGdalNoData, noData);
    description.clear();
    readAscii(tif, TIFFTAG_IMAGEDESCRIPTION, description);

    geoKeys.assign(keys.begin(), keys.end());
    geoDoubles = doubles;
    geoAscii = ascii;

    const std::vector<double> matrix = readTiffTag(tif, kTagModelTransformation).toDoubleVector();
    const Extent extent = extentOf(scale, tiepoint, matrix, pixelIsPoint(keys), w, h);
    georeferenced = extent.georeferenced;
    std::copy(std::begin(extent.topLeft), std::end(extent.topLeft), topLeft);
    std::copy(std::begin(extent.bottomRight), std::end(extent.bottomRight), bottomRight);
    georeferenceError = extent.error;
    if (!georeferenceError.empty()) {
        logErr() << georeferenceError << std::endl;
    }

    double minValue = 0, maxValue = 0;
    uint32_t subfile = 0;
    minSampleValue = TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &minValue) == 1 ? minValue : 0;
    maxSampleValue = TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &maxValue) == 1 ? maxValue : 0;
    subfileType = TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile) == 1 ? subfile : 0;

    width = w;
    height = h;
    tileWidth = tw;
    tileHeight = th;
    rowsPerStrip = rps;
    channelCount = samples;
    bitsPerSample = bits;
    dataType = dataTypeOf(format, bits);
    // Band-separated samples are read plane by plane and interleaved. YCbCr planes are refused:
    // their chroma planes may be subsampled, and libtiff converts YCbCr to RGB only for
    // interleaved samples, so they would not read as the same file stored contiguously does.
    separatePlanes_ = planar == PLANARCONFIG_SEPARATE && samples > 1;
    separateYCbCr_ = separatePlanes_ && photometric == PHOTOMETRIC_YCBCR;
    return dataType != ImageDataType::None && !separateYCbCr_ && georeferenceError.empty();
}

bool TiffRegionReader::readRegion(uint32_t x, uint32_t y, uint32_t regionWidth,
                                  uint32_t regionHeight, Image& out) {
    if (static_cast<uint64_t>(x) + regionWidth > width ||
        static_cast<uint64_t>(y) + regionHeight > height) {
        return false;
    }
    // Tile and row sizes come from the file: one declared tile or row must not claim more than a
    // decode may. Checked before `out` is touched.
    if (dataType != ImageDataType::None && channelCount > 0) {
        const uint64_t planeChannels = separatePlanes_ ? 1 : static_cast<uint64_t>(channelCount);
        const uint64_t element = elementSize(dataType);
        if (tileWidth != 0 && tileHeight != 0) {
            checkDecodeBudget(
                budgetProduct(budgetProduct(tileWidth, tileHeight), planeChannels, element),
                tileWidth, tileHeight);
        } else {
            checkDecodeBudget(budgetProduct(width, planeChannels, element), width, 1);
        }
    }
    prepareImage(out, regionWidth, regionHeight, channelCount, dataType);
    if (!handle_ || separateYCbCr_ || dataType == ImageDataType::Wide8A ||
        dataType == ImageDataType::Wide8B) {
        return false;
    }
    if (regionWidth == 0 || regionHeight == 0) {
        return true;
    }
    const size_t element = elementSize(dataType);
    if (tileWidth != 0 && tileHeight != 0) {
        return readTiles(x, y, regionWidth, regionHeight, element, out);
    }
    return readStrips(x, y, regionWidth, regionHeight, element, out);
}

void TiffRegionReader::fillAbsent(size_t bytes) {
    unsigned char* dst = tileBuffer_.data();
    if (bitsPerSample == 1) {
        std::memset(dst, 0, bytes);
        return;
    }
    // No-data where the file states one, as GDAL reads the block; 0 otherwise.
    float stated = 0;
    const double value = parseNoData(noData, stated) ? static_cast<double>(stated) : 0.0;
    const size_t count = bytes / std::max<size_t>(elementSize(dataType), 1);
    switch (dataType) {
        case ImageDataType::S8:
            fillSamples<int8_t>(dst, count, value);
            break;
        case ImageDataType::U8:
            fillSamples<uint8_t>(dst, count, value);
            break;
        case ImageDataType::S16:
            fillSamples<int16_t>(dst, count, value);
            break;
        case ImageDataType::U16:
            fillSamples<uint16_t>(dst, count, value);
            break;
        case ImageDataType::S32:
            fillSamples<int32_t>(dst, count, value);
            break;
        case ImageDataType::U32:
            fillSamples<uint32_t>(dst, count, value);
            break;
        case ImageDataType::F32:
            fillSamples<float>(dst, count, value);
            break;
        case ImageDataType::F64:
            fillSamples<double>(dst, count, value);
            break;
        default:
            std::memset(dst, 0, bytes);
            break;
    }
}

void TiffRegionReader::expandBits(size_t rows, size_t rowSamples) {
    const size_t rowBytes = (rowSamples + 7) / 8;
    bitBuffer_.assign(tileBuffer_.begin(),
                      tileBuffer_.begin() + static_cast<std::ptrdiff_t>(rows * rowBytes));
    for (size_t r = 0; r < rows; ++r) {
        const unsigned char* bitsRow = bitBuffer_.data() + r * rowBytes;
        unsigned char* dst = tileBuffer_.data() + r * rowSamples;
        for (size_t i = 0; i < rowSamples; ++i) {
            dst[i] = (bitsRow[i / 8] >> (7 - i % 8)) & 1 ? 255 : 0;
        }
    }
}

bool TiffRegionReader::readTiles(uint32_t x, uint32_t y, uint32_t regionWidth,
                                 uint32_t regionHeight, size_t element, Image& out) {
    TIFF* tif = handle_.get();
    const size_t channels = static_cast<size_t>(channelCount);
    // A band-separated tile holds one sample per pixel; each plane has its own tiles.
    const size_t tileChannels = separatePlanes_ ? 1 : channels;
    const uint16_t planes = separatePlanes_ ? static_cast<uint16_t>(channelCount) : 1;
    const size_t rowSamples = static_cast<size_t>(tileWidth) * tileChannels;
    size_t tileBytes = 0;
    try {
        tileBytes = imageByteCount(tileWidth, tileHeight, tileChannels, element);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // What libtiff decodes for one tile must fit the buffer we copy from.
    const tmsize_t encoded = TIFFTileSize(tif);
    if (encoded <= 0 || static_cast<uint64_t>(encoded) > tileBytes) {
        return false;
    }
    tileBuffer_.resize(tileBytes);

    const uint64_t xEnd = static_cast<uint64_t>(x) + regionWidth;
    const uint64_t yEnd = static_cast<uint64_t>(y) + regionHeight;
    auto* base = static_cast<unsigned char*>(out.data);
    for (uint64_t ty = (y / tileHeight) * static_cast<uint64_t>(tileHeight); ty < yEnd;
         ty += tileHeight) {
        for (uint64_t tx = (x / tileWidth) * static_cast<uint64_t>(tileWidth); tx < xEnd;
             tx += tileWidth) {
            for (uint16_t plane = 0; plane < planes; ++plane) {
                const ttile_t tile = TIFFComputeTile(tif, static_cast<uint32_t>(tx),
                                                     static_cast<uint32_t>(ty), 0, plane);
                if (absentBlock(tif, tile)) {
                    fillAbsent(static_cast<size_t>(encoded));
                } else if (TIFFReadEncodedTile(tif, tile, tileBuffer_.data(), encoded) < 0) {
                    return false;
                }
                if (bitsPerSample == 1) {
                    expandBits(tileHeight, rowSamples);
                }
                const uint64_t c0 = std::max<uint64_t>(x, tx);
                const uint64_t c1 = std::min<uint64_t>(tx + tileWidth, xEnd);
                const uint64_t r0 = std::max<uint64_t>(y, ty);
                const uint64_t r1 = std::min<uint64_t>(ty + tileHeight, yEnd);
                for (uint64_t r = r0; r < r1; ++r) {
                    const unsigned char* src =
                        tileBuffer_.data() +
                        ((r - ty) * rowSamples + (c0 - tx) * tileChannels) * element;
                    unsigned char* dst =
                        base + (r - y) * out.stride + ((c0 - x) * channels + plane) * element;
                    if (separatePlanes_) {
                        interleaveSamples(src, dst, c1 - c0, element, channels * element);
                    } else {
                        std::memcpy(dst, src, (c1 - c0) * channels * element);
                    }
                }
            }
        }
    }
    return true;
}

bool TiffRegionReader::readStrips(uint32_t x, uint32_t y, uint32_t regionWidth,
                                  uint32_t regionHeight, size_t element, Image& out) {
    TIFF* tif = handle_.get();
    const size_t channels = static_cast<size_t>(channelCount);
    // A band-separated scanline holds one sample per pixel; each plane has its own strips.
    const size_t lineChannels = separatePlanes_ ? 1 : channels;
    const uint16_t planes = separatePlanes_ ? static_cast<uint16_t>(channelCount) : 1;
    const size_t rowSamples = static_cast<size_t>(width) * lineChannels;
    size_t lineBytes = 0;
    try {
        lineBytes = imageByteCount(width, 1, lineChannels, element);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const tmsize_t encoded = TIFFScanlineSize(tif);
    if (encoded <= 0 || static_cast<uint64_t>(encoded) > lineBytes) {
        return false;
    }
    tileBuffer_.resize(lineBytes);
    const uint32_t strip = rowsPerStrip == 0 ? height : rowsPerStrip;
    const uint32_t first = (y / strip) * strip;
    auto* base = static_cast<unsigned char*>(out.data);
    // Plane after plane, so that each plane's strips decode in order.
    for (uint16_t plane = 0; plane < planes; ++plane) {
        // A compressed strip decodes from its first row: the rows above y are read and dropped.
        for (uint32_t row = first; row < y + regionHeight; ++row) {
            if (absentBlock(tif, TIFFComputeStrip(tif, row, plane))) {
                if (row < y) {
                    continue;
                }
                fillAbsent(static_cast<size_t>(encoded));
            } else if (TIFFReadScanline(tif, tileBuffer_.data(), row, plane) < 0) {
                return false;
            }
            if (row < y) {
                continue;
            }
            if (bitsPerSample == 1) {
                expandBits(1, rowSamples);
            }
            const unsigned char* src = tileBuffer_.data() + x * lineChannels * element;
            unsigned char* dst = base + (row - y) * out.stride + plane * element;
            if (separatePlanes_) {
                interleaveSamples(src, dst, regionWidth, element, channels * element);
            } else {
                std::memcpy(dst, src, static_cast<size_t>(regionWidth) * channels * element);
            }
        }
    }
    return true;
}

std::string incompleteTiff(const std::string& utf8Path) {
    utf8::ifstream in(utf8Path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        return errno == ENOENT ? "it is missing (another program removed it)"
                               : std::string("it cannot be opened (") + std::strerror(errno) + ")";
    }
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (end <= 0 || !in) {
        return "it is empty";
    }
    const auto size = static_cast<std::uint64_t>(end);
    initTiffHandlers();
    const TiffErrorCapture quiet;
    TiffHandle tif(TIFFStreamOpen(kTiffStreamName, &in));
    if (!tif) {
        return "it is no TIFF file any more";
    }
    const tdir_t directories = TIFFNumberOfDirectories(tif.get());
    for (tdir_t d = 0; d < directories; ++d) {
        if (TIFFSetDirectory(tif.get(), d) != 1) {
            return "its image " + std::to_string(d) + " cannot be read";
        }
        const bool tiled = TIFFIsTiled(tif.get()) != 0;
        const uint32_t count = tiled ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get());
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        if (TIFFGetField(tif.get(), tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) !=
                1 ||
            TIFFGetField(tif.get(), tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS,
                         &counts) != 1 ||
            offsets == nullptr || counts == nullptr) {
            return "its image " + std::to_string(d) + " names no data";
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (offsets[i] > size || counts[i] > size - offsets[i]) {
                return "its image " + std::to_string(d) + " reaches past its end (" +
                       std::to_string(size) + " bytes): another program cut it short";
            }
        }
    }
    return std::string();
}

}  // namespace orb
