#include "image/formats/tiff_reader.h"

#include <tiffio.hxx>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/byte_stream.h"
#include "foundation/parallel_for.h"
#include "image/core/decode_budget.h"
#include "image/core/image_tag.h"
#include "image/core/ink_convert.h"
#include "image/formats/internal/srgb_curve.h"

namespace orb {

namespace internal {

// The fields of a directory this reader configures itself from, with libtiff's defaults.
struct TiffDirectoryFields {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t spp = 1;
    uint16_t bits = 1;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t extraCount = 0;
    const uint16_t* extra = nullptr;  // extraCount ExtraSamples values, owned by libtiff
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint32_t tileWidth = 0;  // 0 for an image stored by strips
    uint32_t tileHeight = 0;
};

}  // namespace internal

namespace {

constexpr int kPhotometricCfa = 32803;
constexpr uint16_t kExtraSampleAssociatedAlpha = 1;
// Largest palette depth: the palette is expanded to 8-bit RGB from 2^bits entries per colour.
constexpr int kMaxPaletteBits = 8;
// A 16-bit palette entry to an 8-bit sample.
constexpr unsigned kPaletteDivisor = 257;
// Fewest decoded bytes of a striped image read by several threads at once.
constexpr uint64_t kBytesDecodedAtOnce = uint64_t{1} << 20;
// Colour samples of a CMYK pixel as stored, and of the RGB it is read as.
constexpr int kCmykSamples = 4;
constexpr int kCmykColours = 3;
// DNG's photometric interpretation of demosaiced camera samples.
constexpr int kPhotometricLinearRaw = 34892;
// Full scale of L* (100) in 8- and 16-bit codes, and the 16-bit a* and b* codes per unit.
constexpr double kLabLightness = 100.0;
constexpr double kLab16PerUnit = 256.0;
// ICC's 8-bit a* and b* codes of no colour.
constexpr int kIccLabNeutral = 128;
// Most entries of a directory libtiff reads.
constexpr uint64_t kMaxDirectoryEntries = 4096;

bool isJpegCompression(int compression) {
    return compression == COMPRESSION_OJPEG || compression == COMPRESSION_JPEG;
}

// The sample type of a bit depth and SampleFormat; None when this reader does not support it.
ImageDataType dataTypeFor(int bits, int sampleFormat) {
    switch (bits) {
        case 1:
        case 2:
        case 4:
        case 8:
            return sampleFormat == SAMPLEFORMAT_INT ? ImageDataType::S8 : ImageDataType::U8;
        case 12:
        case 16:
            if (sampleFormat == SAMPLEFORMAT_UINT) {
                return ImageDataType::U16;
            }
            return sampleFormat == SAMPLEFORMAT_INT ? ImageDataType::S16 : ImageDataType::None;
        case 32:
            if (sampleFormat == SAMPLEFORMAT_UINT) {
                return ImageDataType::U32;
            }
            if (sampleFormat == SAMPLEFORMAT_INT) {
                return ImageDataType::S32;
            }
            return sampleFormat == SAMPLEFORMAT_IEEEFP ? ImageDataType::F32 : ImageDataType::None;
        case 64:
            return sampleFormat == SAMPLEFORMAT_IEEEFP ? ImageDataType::F64 : ImageDataType::None;
        default:
            return ImageDataType::None;
    }
}

using DirectoryFields = internal::TiffDirectoryFields;

// Reads the DNG parameters of the current directory; for a DNG, also its tags into dngTags and,
// when the directory is a reduced image, moves to its first sub-directory (the raw data) and
// reads the raw parameters there. False when the tags or the sub-directory cannot be read.
[[nodiscard]] bool enterDngImage(TIFF* tif, DngParameters& dng, TagMap& dngTags) {
    readDngParameters(tif, dng);
    if (dng.version == 0) {
        return true;
    }
    if (!readTiffTags(tif, dngTags)) {
        return false;
    }
    uint32_t subfileType = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &subfileType);
    uint16_t subCount = 0;
    toff_t* subOffsets = nullptr;
    if (subfileType == FILETYPE_REDUCEDIMAGE &&
        TIFFGetField(tif, TIFFTAG_SUBIFD, &subCount, &subOffsets) == 1 && subCount > 0 &&
        subOffsets != nullptr) {
        if (TIFFSetSubDirectory(tif, subOffsets[0]) != 1) {
            return false;
        }
    }
    readDngRawParameters(tif, dng);
    return true;
}

// False without a width and height, or with tile sizes beyond int32.
[[nodiscard]] bool readDirectoryFields(TIFF* tif, DirectoryFields& f) {
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width) != 1 ||
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height) != 1) {
        return false;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &f.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f.planar);
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &f.extraCount, &f.extra) != 1 ||
        f.extra == nullptr) {
        f.extraCount = 0;
    }
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric) != 1) {
        f.photometric = PHOTOMETRIC_MINISBLACK;
    }
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &f.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &f.tileHeight);
        if (f.tileWidth > INT32_MAX || f.tileHeight > INT32_MAX) {
            return false;
        }
    }
    return true;
}

// Sets up how the samples are decoded: JPEG-compressed YCbCr comes out as RGB (photo becomes
// RGB), a palette image of at most kMaxPaletteBits bits has its colour map copied into palette.
// False when that colour map is missing.
[[nodiscard]] bool setColourMode(TIFF* tif, const DirectoryFields& f, int& photo,
                                 std::vector<uint16_t>& palette) {
    if (photo == kPhotometricCfa) {
        // Developed later; nothing to configure.
    } else if (isJpegCompression(f.compression) &&
               (photo == PHOTOMETRIC_YCBCR || photo == PHOTOMETRIC_RGB)) {
        // libtiff converts YCbCr to RGB itself in this mode; JPEG-compressed gray, ink or any
        // other model comes out as stored.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photo = PHOTOMETRIC_RGB;
    } else if (photo == PHOTOMETRIC_PALETTE && f.bits <= kMaxPaletteBits) {
        uint16_t* red = nullptr;
        uint16_t* green = nullptr;
        uint16_t* blue = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr ||
            green == nullptr || blue == nullptr) {
            return false;
        }
        const size_t entries = size_t{1} << f.bits;
        palette.reserve(3 * entries);
        palette.insert(palette.end(), red, red + entries);
        palette.insert(palette.end(), green, green + entries);
        palette.insert(palette.end(), blue, blue + entries);
    }
    return true;
}

// The ExtraSamples count the current directory stores (0 without the tag), read from the file;
// -1 when its entries cannot be read again. libtiff redefines every sample beyond a model's
// colours as an extra one when the stored count leaves more (a fifth ink of CMYK becomes an
// "unspecified" extra sample), so only the stored count tells how many inks there are.
int storedExtraSamples(TIFF* tif) {
    const thandle_t handle = TIFFClientdata(tif);
    const TIFFReadWriteProc read = TIFFGetReadProc(tif);
    const TIFFSeekProc seek = TIFFGetSeekProc(tif);
    const bool big = TIFFIsBigTIFF(tif) != 0;
    const bool swapped = TIFFIsByteSwapped(tif) != 0;
    const uint64_t offset = TIFFCurrentDirOffset(tif);
    if (read == nullptr || seek == nullptr || seek(handle, offset, SEEK_SET) != offset) {
        return -1;
    }
    uint64_t entries = 0;
    if (big) {
        if (read(handle, &entries, 8) != 8) {
            return -1;
        }
        if (swapped) {
            TIFFSwabLong8(&entries);
        }
    } else {
        uint16_t count = 0;
        if (read(handle, &count, 2) != 2) {
            return -1;
        }
        if (swapped) {
            TIFFSwabShort(&count);
        }
        entries = count;
    }
    // libtiff itself refuses a directory of more entries.
    if (entries > kMaxDirectoryEntries) {
        return -1;
    }
    const size_t entryBytes = big ? 20 : 12;
    std::vector<uint8_t> table(static_cast<size_t>(entries) * entryBytes);
    if (read(handle, table.data(), static_cast<tmsize_t>(table.size())) !=
        static_cast<tmsize_t>(table.size())) {
        return -1;
    }
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* entry = table.data() + i * entryBytes;
        uint16_t tag = 0;
        std::memcpy(&tag, entry, 2);
        if (swapped) {
            TIFFSwabShort(&tag);
        }
        if (tag != TIFFTAG_EXTRASAMPLES) {
            continue;
        }
        uint64_t count = 0;
        if (big) {
            std::memcpy(&count, entry + 4, 8);
            if (swapped) {
                TIFFSwabLong8(&count);
            }
        } else {
            uint32_t count32 = 0;
            std::memcpy(&count32, entry + 4, 4);
            if (swapped) {
                TIFFSwabLong(&count32);
            }
            count = count32;
        }
        return count > UINT16_MAX ? -1 : static_cast<int>(count);
    }
    return 0;
}

// Whether separated (ink) samples are CMYK that this reader converts to RGB: four colour samples
// (the samples before those the file stores as extra ones) of the CMYK ink set, 8 bits or fewer
// or 16 or fewer, unsigned. Otherwise `refusal` says why they cannot be read: nothing else tells
// their colours, and none of them is a gray.
[[nodiscard]] bool readableInk(TIFF* tif, const DirectoryFields& f, std::string& refusal) {
    uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    const int storedExtra = f.extraCount == 0 ? 0 : storedExtraSamples(tif);
    if (storedExtra < 0) {
        refusal = "a separated (ink) TIFF whose directory cannot be read again";
        return false;
    }
    const int inks = static_cast<int>(f.spp) - storedExtra;
    if (inkSet != INKSET_CMYK || inks != kCmykSamples) {
        refusal = "a separated (ink) TIFF of " + std::to_string(inks) +
                  (inkSet == INKSET_CMYK ? " CMYK" : " other than CMYK") +
                  " inks: no colour model this program reads";
        return false;
    }
    const ImageDataType type = dataTypeFor(f.bits, f.sampleFormat);
    if (type != ImageDataType::U8 && type != ImageDataType::U16) {
        refusal = "a CMYK TIFF of " + std::to_string(f.bits) + "-bit samples of format " +
                  std::to_string(f.sampleFormat) +
                  ": only unsigned samples of up to 16 bits are read as colours";
        return false;
    }
    return true;
}

// Whether YCbCr samples (not JPEG-compressed: libtiff converts those itself) are ones this reader
// converts to RGB: 8-bit unsigned, three colour samples, not subsampled, with a usable reference
// range; their conversion then fills `ycbcr`. Otherwise `refusal` says why: their first sample
// is only the luma, no gray of the photo's colours.
[[nodiscard]] bool readableYCbCr(TIFF* tif, const DirectoryFields& f, YCbCrConversion& ycbcr,
                                 std::string& refusal) {
    uint16_t horizontal = 2;
    uint16_t vertical = 2;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical);
    const int colours = static_cast<int>(f.spp) - static_cast<int>(f.extraCount);
    if (f.bits != 8 || f.sampleFormat != SAMPLEFORMAT_UINT || colours != 3) {
        refusal = "a YCbCr TIFF of " + std::to_string(colours) + " samples of " +
                  std::to_string(f.bits) +
                  " bits: only three unsigned 8-bit samples are read as colours";
        return false;
    }
    if (horizontal != 1 || vertical != 1) {
        refusal = "a YCbCr TIFF with subsampled chroma (" + std::to_string(horizontal) + " x " +
                  std::to_string(vertical) + ") and no JPEG compression: its colours are not read";
        return false;
    }
    float* luma = nullptr;
    float* reference = nullptr;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma) != 1 || luma == nullptr ||
        TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &reference) != 1 ||
        reference == nullptr) {
        refusal = "a YCbCr TIFF whose coefficients cannot be read";
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        ycbcr.luma[i] = luma[i];
        ycbcr.black[i] = reference[2 * i];
        ycbcr.white[i] = reference[2 * i + 1];
        if (!std::isfinite(ycbcr.luma[i]) || !std::isfinite(ycbcr.black[i]) ||
            !std::isfinite(ycbcr.white[i]) || ycbcr.white[i] == ycbcr.black[i]) {
            refusal = "a YCbCr TIFF whose reference black and white leave no range";
            return false;
        }
    }
    if (ycbcr.luma[1] == 0) {
        refusal = "a YCbCr TIFF whose green coefficient is 0";
        return false;
    }
    return true;
}

// Whether L*a*b* samples (CIELAB, or ICCLAB) are ones this reader converts to sRGB: three colour
// samples, 8 or 16 bits for CIE L*a*b*, 8 for ICC L*a*b* (whose 16-bit codes ICC's versions
// scale differently), whatever SampleFormat says (the photometric interpretation fixes which are
// signed). The reference white is the WhitePoint, D50 without one (as libtiff and Adobe take it).
// Otherwise `refusal` says why: the first sample is only the lightness.
[[nodiscard]] bool readableLab(TIFF* tif, const DirectoryFields& f, LabToSrgb& conversion,
                               std::string& refusal) {
    const bool icc = f.photometric == PHOTOMETRIC_ICCLAB;
    const std::string what = icc ? "an ICC L*a*b* TIFF" : "a CIE L*a*b* TIFF";
    const int colours = static_cast<int>(f.spp) - static_cast<int>(f.extraCount);
    if (colours != 3) {
        refusal = what + " of " + std::to_string(colours) + " colour sample" +
                  (colours == 1 ? "" : "s") + ": only L*, a* and b* together are read as colours";
        return false;
    }
    if (f.bits != 8 && (icc || f.bits != 16)) {
        refusal = what + " of " + std::to_string(f.bits) + "-bit samples: only " +
                  (icc ? "8-bit" : "8- and 16-bit") + " samples are read as colours";
        return false;
    }
    float* white = nullptr;
    if (TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white) == 1 && white != nullptr) {
        conversion = LabToSrgb(white[0], white[1]);
    } else {
        conversion = LabToSrgb();
    }
    return true;
}

// Whether LogLuv or LogL samples can be decoded: only SGI's LogLuv compression holds them, in
// three samples (LogLuv) or one (LogL), and it is asked here to deliver float XYZ (LogLuv) or Y
// (LogL). Otherwise `refusal` says why.
[[nodiscard]] bool decodeLogLuvAsFloat(TIFF* tif, const DirectoryFields& f, std::string& refusal) {
    const bool luv = f.photometric == PHOTOMETRIC_LOGLUV;
    const std::string what = luv ? "a LogLuv" : "a LogL";
    if (f.compression != COMPRESSION_SGILOG && (!luv || f.compression != COMPRESSION_SGILOG24)) {
        refusal = what + " TIFF of compression " + std::to_string(f.compression) +
                  ": only SGI LogLuv compressed data is read as colours";
        return false;
    }
    // The codec delivers the colour samples alone: there is no room for an extra one.
    const int samples = luv ? 3 : 1;
    if (f.spp != samples) {
        refusal = what + " TIFF of " + std::to_string(f.spp) + " samples: only " +
                  (luv ? "X, Y and Z alone are read as colours" : "Y alone is read as a gray");
        return false;
    }
    if (TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT) != 1) {
        refusal = "a LogLuv TIFF that libtiff cannot decode";
        return false;
    }
    return true;
}

// What a photometric interpretation this reader has no conversion for is, for its refusal; empty
// for those it reads as stored (gray, RGB, palette) or converts (the rest are handled before).
std::string unreadModel(int photo, const DirectoryFields& f) {
    const int colours = static_cast<int>(f.spp) - static_cast<int>(f.extraCount);
    switch (photo) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_PALETTE:
        case PHOTOMETRIC_SEPARATED:
        case PHOTOMETRIC_YCBCR:
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_LOGL:
        case PHOTOMETRIC_LOGLUV:
        case kPhotometricCfa:
            return "";
        case PHOTOMETRIC_RGB:
            return colours >= 3 ? ""
                                : "an RGB TIFF of " + std::to_string(colours) + " colour sample" +
                                      (colours == 1 ? "" : "s");
        case PHOTOMETRIC_MASK:
            return "a transparency mask TIFF";
        case PHOTOMETRIC_ITULAB:
            return "an ITU L*a*b* TIFF";
        case kPhotometricLinearRaw:
            return "a linear raw (demosaiced) DNG";
        default:
            return "a TIFF of photometric interpretation " + std::to_string(photo);
    }
}

// The sample type, channel count and roles the image is read with, from the photometric
// interpretation as used (`photo`) and the directory's fields; roles start at -1 and the channel
// count at spp. CMYK (`ink`) is read as RGB followed by the extra samples; YCbCr and L*a*b* as
// RGB in place; LogLuv as RGB and LogL as gray, in 16 bits as the photos of 16-bit files.
// False for a sample type this reader does not support or a palette too deep.
[[nodiscard]] bool assignSamples(ImageInfo& info, int photo, const DirectoryFields& f, bool ink) {
    info.dataType = dataTypeFor(f.bits, f.sampleFormat);
    if (photo == PHOTOMETRIC_CIELAB || photo == PHOTOMETRIC_ICCLAB) {
        // Read as sRGB of the sample size, whichever of its samples are signed.
        info.dataType = f.bits == 8 ? ImageDataType::U8 : ImageDataType::U16;
    }
    if (photo == PHOTOMETRIC_LOGLUV || photo == PHOTOMETRIC_LOGL) {
        // Decoded as floats, delivered as display-referred sRGB codes.
        info.dataType = ImageDataType::U16;
    }
    if (photo == kPhotometricCfa) {
        info.dataType = ImageDataType::U8;
        info.channels = 3;
        info.R = 0;
        info.G = 1;
        info.B = 2;
        return true;
    }
    if (info.dataType == ImageDataType::None) {
        return false;
    }
    if (photo == PHOTOMETRIC_PALETTE) {
        if (f.bits > kMaxPaletteBits) {
            return false;
        }
        info.channels = 3;
        info.R = 0;
        info.G = 1;
        info.B = 2;
        return true;
    }
    const int extraCount = f.extraCount;
    if (ink) {
        info.channels = kCmykColours + extraCount;
    }
    const int spp = ink ? info.channels : f.spp;
    const bool colour = photo == PHOTOMETRIC_RGB || photo == PHOTOMETRIC_YCBCR ||
                        photo == PHOTOMETRIC_CIELAB || photo == PHOTOMETRIC_ICCLAB ||
                        photo == PHOTOMETRIC_LOGLUV || ink;
    if (colour && spp > extraCount + 2) {
        info.R = 0;
        info.G = 1;
        info.B = 2;
    }
    // A gray file names its gray channel, so that only a real extra sample can become alpha in
    // a conversion (otherwise the gray itself would).
    if ((photo == PHOTOMETRIC_MINISBLACK || photo == PHOTOMETRIC_MINISWHITE ||
         photo == PHOTOMETRIC_LOGL) &&
        spp == extraCount + 1) {
        info.I = 0;
    }
    for (int i = 0; i < extraCount; ++i) {
        if (f.extra[i] == kExtraSampleAssociatedAlpha || f.extra[i] == EXTRASAMPLE_UNASSALPHA) {
            info.A = spp - extraCount + i;
        }
    }
    for (int32_t* role : {&info.R, &info.G, &info.B, &info.A, &info.I, &info.Z}) {
        if (*role >= info.channels || *role < 0) {
            *role = -1;
        }
    }
    return true;
}

// The value of sample i (bits wide, most significant bits first) of a byte-aligned run.
inline unsigned packedSample(const uint8_t* src, size_t i, int bits) {
    size_t bit = i * static_cast<size_t>(bits);
    unsigned value = 0;
    for (int b = 0; b < bits; ++b, ++bit) {
        value = (value << 1) | ((src[bit >> 3] >> (7 - (bit & 7))) & 1u);
    }
    return value;
}

// Bytes holding count packed samples of `bits` bits.
inline size_t packedBytes(size_t count, int bits) {
    return (count * static_cast<size_t>(bits) + 7) / 8;
}

// Unpacks count samples of `bits` bits (not a multiple of 8) into dst, one every `stride`
// samples: up to 8 bits scaled to the full 8-bit range, wider ones shifted to fill 16 bits.
void unpackSamples(const uint8_t* src, size_t count, int bits, uint8_t* dst, size_t stride) {
    if (bits < 8) {
        const unsigned maxValue = (1u << bits) - 1;
        for (size_t i = 0; i < count; ++i) {
            dst[i * stride] = static_cast<uint8_t>(packedSample(src, i, bits) * 255u / maxValue);
        }
        return;
    }
    uint16_t* out = reinterpret_cast<uint16_t*>(dst);
    const int shift = 16 - bits;
    for (size_t i = 0; i < count; ++i) {
        out[i * stride] = static_cast<uint16_t>(packedSample(src, i, bits) << shift);
    }
}

// White-is-zero to black-is-zero: the first `colours` of every `stride` unsigned samples of
// `pixels` pixels are complemented, the extra samples (alpha) left as they are.
template <class T>
void invertColours(T* data, size_t pixels, size_t stride, size_t colours) {
    for (size_t p = 0; p < pixels; ++p, data += stride) {
        for (size_t k = 0; k < colours; ++k) {
            data[k] = static_cast<T>(~data[k]);
        }
    }
}

}  // namespace

ImageReaderTIFF::~ImageReaderTIFF() {
    close();
}

bool ImageReaderTIFF::open(std::istream& stream, const TagMap& /*options*/) {
    const TiffErrorCapture errors;
    try {
        close();
        stream_ = &stream;
        directory_ = 0;
        tif_.reset(TIFFStreamOpen(kTiffStreamName, &stream));
        if (tif_ && setupDirectory()) {
            return true;
        }
    } catch (...) {
    }
    setFailure(!refusal_.empty()          ? refusal_
               : errors.message().empty() ? "a TIFF file this reader cannot read"
                                          : errors.message());
    close();
    stream_ = nullptr;
    return false;
}

bool ImageReaderTIFF::close() {
    tif_.reset();
    directory_ = -1;
    palette_.clear();
    planeStrips_.clear();
    planeStripIndex_.clear();
    dngWork_ = DngWorkState{};
    return true;
}

bool ImageReaderTIFF::seekImage(int index) {
    if (index < 0 || !tif_) {
        return false;
    }
    if (index == directory_) {
        return true;
    }
    const TiffErrorCapture errors;
    try {
        if (TIFFSetDirectory(tif_.get(), static_cast<tdir_t>(index)) == 1) {
            directory_ = index;
            if (setupDirectory()) {
                return true;
            }
        }
    } catch (...) {
    }
    setFailure(!refusal_.empty() ? refusal_ : errors.message());
    // A directory that could not be set up is not selected: asking for it again must not
    // report the stale header as valid.
    directory_ = -1;
    dngWork_ = DngWorkState{};
    return false;
}

bool ImageReaderTIFF::setupDirectory() {
    TIFF* tif = tif_.get();
    dngWork_ = DngWorkState{};
    palette_.clear();
    planeStrips_.clear();
    planeStripIndex_.clear();

    refusal_.clear();
    colours_ = Colours::AsStored;

    TagMap dngTags;
    if (!enterDngImage(tif, dng_, dngTags)) {
        return false;
    }
    const bool isDng = dng_.version != 0;
    DirectoryFields f;
    if (!readDirectoryFields(tif, f)) {
        return false;
    }
    int photo = f.photometric;
    if (!setColourMode(tif, f, photo, palette_)) {
        return false;
    }
    if (!selectConversion(photo, f)) {
        return false;
    }

    photometric_ = photo;
    compression_ = f.compression;
    bits_ = f.bits;
    planar_ = f.planar;
    samples_ = f.spp;
    colourSamples_ = std::max(0, static_cast<int>(f.spp) - static_cast<int>(f.extraCount));
    channels = f.spp;
    width = f.width;
    height = f.height;
    tileWidth = static_cast<int32_t>(f.tileWidth);
    tileHeight = static_cast<int32_t>(f.tileHeight);
    dataType = ImageDataType::None;
    R = G = B = A = I = Z = -1;
    tags.clear();
    if (!assignSamples(*this, photo, f, colours_ == Colours::Ink)) {
        return false;
    }
    storedType_ =
        colours_ == Colours::LogLuv || colours_ == Colours::LogL ? ImageDataType::F32 : dataType;

    tags[ImageTagCompression] = Variant(static_cast<int>(f.compression));
    if (isDng) {
        for (const auto& [key, value] : dngTags) {
            tags[key] = value;
        }
    } else {
        if (!readTiffTags(tif, tags)) {
            return false;
        }
        // Returning from an EXIF or GPS directory re-reads this one and resets the colour mode.
        if (isJpegCompression(f.compression)) {
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        if (colours_ == Colours::LogLuv || colours_ == Colours::LogL) {
            TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
        }
    }

    if (photo == kPhotometricCfa) {
        // A window outside the raw data cannot be developed; refusing it here also keeps a
        // negative or absurd crop from being reported as the image size.
        if (!dngGeometryValid(dng_)) {
            return false;
        }
        tileWidth = 0;
        tileHeight = 0;
        width = static_cast<uint64_t>(dng_.cropWidth);
        height = static_cast<uint64_t>(dng_.cropHeight);
    }
    return true;
}

bool ImageReaderTIFF::selectConversion(int photo, DirectoryFields& f) {
    TIFF* tif = tif_.get();
    switch (photo) {
        case PHOTOMETRIC_SEPARATED:
            if (!readableInk(tif, f, refusal_)) {
                return false;
            }
            colours_ = Colours::Ink;
            return true;
        case PHOTOMETRIC_YCBCR:
            if (!readableYCbCr(tif, f, ycbcrConversion_, refusal_)) {
                return false;
            }
            colours_ = Colours::YCbCr;
            return true;
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
            if (!readableLab(tif, f, labConversion_, refusal_)) {
                return false;
            }
            colours_ = photo == PHOTOMETRIC_CIELAB ? Colours::CieLab : Colours::IccLab;
            return true;
        case PHOTOMETRIC_LOGLUV:
        case PHOTOMETRIC_LOGL:
            // The codec now reports float samples: the fields are read again.
            if (!decodeLogLuvAsFloat(tif, f, refusal_) || !readDirectoryFields(tif, f)) {
                return false;
            }
            colours_ = photo == PHOTOMETRIC_LOGLUV ? Colours::LogLuv : Colours::LogL;
            return true;
        case PHOTOMETRIC_MINISWHITE: {
            const ImageDataType type = dataTypeFor(f.bits, f.sampleFormat);
            if (type == ImageDataType::U8 || type == ImageDataType::U16 ||
                type == ImageDataType::U32) {
                return true;
            }
            refusal_ = "a white-is-zero TIFF of " + std::to_string(f.bits) +
                       "-bit samples of format " + std::to_string(f.sampleFormat) +
                       ": only unsigned samples are read as grays";
            return false;
        }
        default:
            refusal_ = unreadModel(photo, f);
            if (!refusal_.empty()) {
                refusal_ += ": no colour model this program reads";
                return false;
            }
            return true;
    }
}

const uint8_t* ImageReaderTIFF::planeScanline(uint32_t row, size_t plane, size_t line) {
    // Compressed strips cannot be entered at an arbitrary row, and switching planes on every row
    // would ask libtiff for exactly that; so each plane's current strip is decoded whole.
    TIFF* tif = tif_.get();
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip =
        std::min<uint32_t>(std::max<uint32_t>(rowsPerStrip, 1), static_cast<uint32_t>(height));
    const uint32_t strip = TIFFComputeStrip(tif, row, static_cast<uint16_t>(plane));
    if (planeStrips_.size() != static_cast<size_t>(samples_)) {
        planeStrips_.assign(static_cast<size_t>(samples_), {});
        planeStripIndex_.assign(static_cast<size_t>(samples_), -1);
    }
    std::vector<uint8_t>& buffer = planeStrips_[plane];
    if (planeStripIndex_[plane] != static_cast<int64_t>(strip)) {
        planeStripIndex_[plane] = -1;
        const tmsize_t stripSize = TIFFStripSize(tif);
        if (stripSize <= 0) {
            return nullptr;
        }
        buffer.resize(static_cast<size_t>(stripSize));
        const tmsize_t got = TIFFReadEncodedStrip(tif, strip, buffer.data(), stripSize);
        if (got < 0) {
            return nullptr;
        }
        buffer.resize(static_cast<size_t>(got));
        planeStripIndex_[plane] = strip;
    }
    const size_t offset = static_cast<size_t>(row % rowsPerStrip) * line;
    if (offset + line > buffer.size()) {
        return nullptr;  // the strip decoded to fewer rows than it should hold
    }
    return buffer.data() + offset;
}

void ImageReaderTIFF::expandPalette(const uint8_t* indices, size_t count, uint8_t* dst) const {
    const size_t entries = palette_.size() / 3;
    const uint16_t* red = palette_.data();
    const uint16_t* green = red + entries;
    const uint16_t* blue = green + entries;
    for (size_t i = 0; i < count; ++i) {
        const unsigned k = bits_ == 8 ? indices[i] : packedSample(indices, i, bits_);
        dst[3 * i] = static_cast<uint8_t>(red[k] / kPaletteDivisor);
        dst[3 * i + 1] = static_cast<uint8_t>(green[k] / kPaletteDivisor);
        dst[3 * i + 2] = static_cast<uint8_t>(blue[k] / kPaletteDivisor);
    }
}

bool ImageReaderTIFF::readRow(int y, void* dst) {
    try {
        if (!convertsFromStored() || dst == nullptr) {
            if (!readRowImpl(y, static_cast<uint8_t*>(dst))) {
                return false;
            }
            convertInPlace(static_cast<uint8_t*>(dst), static_cast<size_t>(width));
            return true;
        }
        storedBuffer_.resize(static_cast<size_t>(width) * static_cast<size_t>(samples_) *
                             elementSize(storedType_));
        if (!readRowImpl(y, storedBuffer_.data())) {
            return false;
        }
        convertFromStored(storedBuffer_.data(), static_cast<uint8_t*>(dst),
                          static_cast<size_t>(width));
        return true;
    } catch (const DecodeBudgetExceeded&) {
        throw;  // the caller must learn why, not see a damaged file
    } catch (...) {
        return false;
    }
}

uint64_t ImageReaderTIFF::workingBytes(bool /*whole*/) const {
    TIFF* tif = tif_.get();
    if (tif == nullptr || directory_ < 0) {
        return 0;
    }
    if (photometric_ == kPhotometricCfa) {
        // The raw samples of the whole sensor (16 bits each) are developed from memory, with
        // one compressed strip or tile and one developed row.
        const uint64_t raw = budgetProduct(dng_.rawWidth, dng_.rawHeight, sizeof(uint16_t));
        const uint64_t block = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
        return budgetSum(budgetSum(raw, block), budgetProduct(width, 3 * sizeof(uint16_t)));
    }
    // CMYK and LogLuv are decoded into a row or tile of their own and converted from there.
    const uint64_t storedBuffer =
        !convertsFromStored()
            ? 0
            : budgetProduct(TIFFIsTiled(tif) ? budgetProduct(static_cast<uint64_t>(tileWidth),
                                                             static_cast<uint64_t>(tileHeight))
                                             : width,
                            static_cast<uint64_t>(samples_), elementSize(storedType_));
    if (TIFFIsTiled(tif)) {
        return budgetSum(planar_ == PLANARCONFIG_SEPARATE ? TIFFTileSize64(tif) : 0, storedBuffer);
    }
    if (planar_ == PLANARCONFIG_SEPARATE && samples_ > 1) {
        // One decoded strip per plane.
        return budgetSum(budgetProduct(TIFFStripSize64(tif), static_cast<uint64_t>(samples_)),
                         storedBuffer);
    }
    return budgetSum(TIFFScanlineSize64(tif), storedBuffer);
}

void ImageReaderTIFF::convertYCbCr(uint8_t* samples, size_t pixels) const {
    // TIFF 6.0, section 21: each code scaled by its reference range, then the luma equation
    // solved for R, G and B.
    const YCbCrConversion& c = ycbcrConversion_;
    const double lumaR = c.luma[0];
    const double lumaG = c.luma[1];
    const double lumaB = c.luma[2];
    const size_t stride = static_cast<size_t>(samples_);
    const auto sample = [](double v) {
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    };
    for (size_t p = 0; p < pixels; ++p, samples += stride) {
        const double y = (samples[0] - c.black[0]) * 255 / (c.white[0] - c.black[0]);
        const double cb = (samples[1] - c.black[1]) * 127 / (c.white[1] - c.black[1]);
        const double cr = (samples[2] - c.black[2]) * 127 / (c.white[2] - c.black[2]);
        const double r = cr * (2 - 2 * lumaR) + y;
        const double b = cb * (2 - 2 * lumaB) + y;
        const double g = (y - lumaB * b - lumaR * r) / lumaG;
        samples[0] = sample(r);
        samples[1] = sample(g);
        samples[2] = sample(b);
    }
}

void ImageReaderTIFF::convertLab(uint8_t* samples, size_t pixels) const {
    const size_t stride = static_cast<size_t>(samples_);
    double rgb[3];
    if (dataType == ImageDataType::U16) {
        // TIFF 6.0, section 23: L* over 0..65535, a* and b* signed in 1/256 units.
        auto* s = reinterpret_cast<uint16_t*>(samples);
        for (size_t p = 0; p < pixels; ++p, s += stride) {
            labConversion_.convert(s[0] * kLabLightness / UINT16_MAX,
                                   static_cast<int16_t>(s[1]) / kLab16PerUnit,
                                   static_cast<int16_t>(s[2]) / kLab16PerUnit, rgb);
            for (int k = 0; k < 3; ++k) {
                s[k] = static_cast<uint16_t>(std::lround(rgb[k] * UINT16_MAX));
            }
        }
        return;
    }
    const bool icc = colours_ == Colours::IccLab;
    uint8_t* s = samples;
    for (size_t p = 0; p < pixels; ++p, s += stride) {
        // L* over 0..255; a* and b* signed (CIE) or offset by 128 (ICC).
        const double a = icc ? s[1] - kIccLabNeutral : static_cast<int8_t>(s[1]);
        const double b = icc ? s[2] - kIccLabNeutral : static_cast<int8_t>(s[2]);
        labConversion_.convert(s[0] * kLabLightness / UINT8_MAX, a, b, rgb);
        for (int k = 0; k < 3; ++k) {
            s[k] = static_cast<uint8_t>(std::lround(rgb[k] * UINT8_MAX));
        }
    }
}

void ImageReaderTIFF::invertWhiteIsZero(uint8_t* samples, size_t pixels) const {
    if (photometric_ != PHOTOMETRIC_MINISWHITE) {
        return;
    }
    const size_t stride = static_cast<size_t>(samples_);
    const size_t colours = static_cast<size_t>(colourSamples_);
    if (dataType == ImageDataType::U8) {
        invertColours(samples, pixels, stride, colours);
    } else if (dataType == ImageDataType::U16) {
        invertColours(reinterpret_cast<uint16_t*>(samples), pixels, stride, colours);
    } else if (dataType == ImageDataType::U32) {
        invertColours(reinterpret_cast<uint32_t*>(samples), pixels, stride, colours);
    }
}

void ImageReaderTIFF::convertInPlace(uint8_t* samples, size_t pixels) const {
    switch (colours_) {
        case Colours::YCbCr:
            convertYCbCr(samples, pixels);
            break;
        case Colours::CieLab:
        case Colours::IccLab:
            convertLab(samples, pixels);
            break;
        default:
            break;
    }
}

void ImageReaderTIFF::convertLogLuv(const uint8_t* src, uint8_t* dst, size_t pixels) const {
    // The codec takes no extra samples: pixels are three floats of XYZ, or one of Y. Y = 1 is
    // white, as the sRGB of a scene exposed for its white; brighter light is clipped to it.
    const auto code = [](double linear) {
        return static_cast<uint16_t>(std::lround(internal::srgbEncoded(linear) * UINT16_MAX));
    };
    auto* out = reinterpret_cast<uint16_t*>(dst);
    if (colours_ == Colours::LogL) {
        for (size_t p = 0; p < pixels; ++p) {
            float y = 0;
            std::memcpy(&y, src + p * sizeof(float), sizeof(float));
            out[p] = code(y);
        }
        return;
    }
    for (size_t p = 0; p < pixels; ++p, src += 3 * sizeof(float), out += 3) {
        float xyz[3];
        std::memcpy(xyz, src, sizeof(xyz));
        float rgb[3];
        convertXYZToLinearSrgb(xyz, rgb, 1);
        for (int k = 0; k < 3; ++k) {
            out[k] = code(rgb[k]);
        }
    }
}

bool ImageReaderTIFF::convertsFromStored() const {
    return colours_ == Colours::Ink || colours_ == Colours::LogLuv || colours_ == Colours::LogL;
}

void ImageReaderTIFF::convertFromStored(const uint8_t* src, uint8_t* dst, size_t pixels) const {
    if (colours_ == Colours::Ink) {
        convertInk(src, dst, pixels);
    } else {
        convertLogLuv(src, dst, pixels);
    }
}

void ImageReaderTIFF::convertInk(const uint8_t* src, uint8_t* dst, size_t pixels) const {
    const size_t stored = static_cast<size_t>(samples_);
    const size_t delivered = static_cast<size_t>(channels);
    const size_t extras = stored - kCmykSamples;
    if (dataType == ImageDataType::U16) {
        const auto* in = reinterpret_cast<const uint16_t*>(src);
        auto* out = reinterpret_cast<uint16_t*>(dst);
        if (extras == 0) {
            convertCMYKToRGB(in, out, pixels);
            return;
        }
        for (size_t p = 0; p < pixels; ++p, in += stored, out += delivered) {
            convertCMYKToRGB(in, out, 1);
            std::memcpy(out + kCmykColours, in + kCmykSamples, extras * sizeof(uint16_t));
        }
        return;
    }
    if (extras == 0) {
        convertCMYKToRGB(src, dst, pixels, InkStorage::Amounts);
        return;
    }
    for (size_t p = 0; p < pixels; ++p, src += stored, dst += delivered) {
        convertCMYKToRGB(src, dst, 1, InkStorage::Amounts);
        std::memcpy(dst + kCmykColours, src + kCmykSamples, extras);
    }
}

bool ImageReaderTIFF::readTile(int x, int y, void* dst) {
    try {
        if (colours_ == Colours::AsStored || dst == nullptr || tileWidth <= 0 || tileHeight <= 0) {
            return readTileImpl(x, y, static_cast<uint8_t*>(dst));
        }
        const size_t pixels = static_cast<size_t>(tileWidth) * static_cast<size_t>(tileHeight);
        if (!convertsFromStored()) {
            if (!readTileImpl(x, y, static_cast<uint8_t*>(dst))) {
                return false;
            }
            convertInPlace(static_cast<uint8_t*>(dst), pixels);
            return true;
        }
        storedBuffer_.resize(pixels * static_cast<size_t>(samples_) * elementSize(storedType_));
        if (!readTileImpl(x, y, storedBuffer_.data())) {
            return false;
        }
        convertFromStored(storedBuffer_.data(), static_cast<uint8_t*>(dst), pixels);
        return true;
    } catch (const DecodeBudgetExceeded&) {
        throw;  // the caller must learn why, not see a damaged file
    } catch (...) {
        return false;
    }
}

bool ImageReaderTIFF::readWhole(void* dst, size_t stride) {
    bool done = false;
    const bool ok = readStripsAtOnce(dst, stride, done);
    return done ? ok : ImageReader::readWhole(dst, stride);
}

bool ImageReaderTIFF::readStripsAtOnce(void* dst, size_t stride, bool& done) {
    done = false;
    const auto* bytes = stream_ == nullptr
                            ? nullptr
                            : dynamic_cast<const internal::ByteStreamBuf*>(stream_->rdbuf());
    TIFF* tif = tif_.get();
    if (bytes == nullptr || tif == nullptr || directory_ < 0 || dst == nullptr ||
        photometric_ == kPhotometricCfa || TIFFIsTiled(tif) || height == 0 ||
        height > static_cast<uint64_t>(INT_MAX)) {
        return false;
    }
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const uint64_t stripRows = std::clamp<uint64_t>(rowsPerStrip, 1, height);
    const uint64_t strips = (height + stripRows - 1) / stripRows;
    // Below two strips or a megabyte the readers' set-up would cost more than it saves.
    const uint64_t decoded = budgetProduct(rowBytes(), height);
    const int threads = strips < 2 || decoded < kBytesDecodedAtOnce
                            ? 1
                            : static_cast<int>(std::min<uint64_t>(
                                  static_cast<uint64_t>(internal::loopThreads()), strips));
    if (threads <= 1) {
        return false;
    }
    // Runs of whole strips, a few per thread so that a slow one leaves little behind.
    const std::size_t parts = std::min<std::size_t>(strips, 4 * static_cast<std::size_t>(threads));
    const ImageInfo expected = info();
    std::atomic<bool> failed{false};
    internal::parallelFor(parts, 1, threads, [&](std::size_t part) {
        if (failed.load()) {
            return;
        }
        const internal::IndexRange range = internal::staticPart(strips, parts, part);
        internal::ByteInputStream in(bytes->bytes(), bytes->size());
        ImageReaderTIFF reader;
        bool ok = reader.open(in, TagMap()) && reader.seekImage(directory_) &&
                  reader.width == expected.width && reader.height == expected.height &&
                  reader.channels == expected.channels && reader.dataType == expected.dataType &&
                  reader.rowBytes() == rowBytes();
        const uint64_t end = std::min<uint64_t>(height, range.end * stripRows);
        for (uint64_t y = range.begin * stripRows; ok && y < end; ++y) {
            ok = reader.readRow(static_cast<int>(y), static_cast<uint8_t*>(dst) + y * stride);
        }
        if (!ok) {
            failed.store(true);
        }
    });
    done = true;
    return !failed.load();
}

bool ImageReaderTIFF::readRowImpl(int y, uint8_t* dst) {
    if (!tif_ || directory_ < 0 || dst == nullptr || y < 0 || static_cast<uint64_t>(y) >= height) {
        return false;
    }
    TIFF* tif = tif_.get();
    if (photometric_ == kPhotometricCfa) {
        if (dngWork_.raw.empty()) {
            checkDecodeBudget(workingBytes(false), width, height);
        }
        return developDngRow(tif, dng_, dngWork_, y, dst);
    }
    if (TIFFIsTiled(tif)) {
        return false;
    }
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0) {
        return false;
    }
    const size_t line = static_cast<size_t>(lineSize);
    const size_t w = static_cast<size_t>(width);
    const size_t ch = static_cast<size_t>(samples_);
    const size_t e = elementSize(storedType_);
    const uint32_t row = static_cast<uint32_t>(y);

    if (photometric_ == PHOTOMETRIC_PALETTE) {
        if (bits_ > kMaxPaletteBits || line < packedBytes(w, bits_)) {
            return false;
        }
        // Sized from libtiff's own scanline size: a file may claim more samples per pixel.
        scratch_.resize(line);
        if (TIFFReadScanline(tif, scratch_.data(), row, 0) < 0) {
            return false;
        }
        expandPalette(scratch_.data(), w, dst);
        return true;
    }
    if (planar_ == PLANARCONFIG_SEPARATE && ch > 1) {
        const bool packed = bits_ % 8 != 0;
        if (line < (packed ? packedBytes(w, bits_) : w * e)) {
            return false;
        }
        for (size_t s = 0; s < ch; ++s) {
            const uint8_t* src = planeScanline(row, s, line);
            if (src == nullptr) {
                return false;
            }
            if (packed) {
                unpackSamples(src, w, bits_, dst + s * e, ch);
            } else {
                for (size_t i = 0; i < w; ++i) {
                    std::memcpy(dst + (i * ch + s) * e, src + i * e, e);
                }
            }
        }
    } else if (bits_ % 8 != 0) {
        if (line < packedBytes(w * ch, bits_)) {
            return false;
        }
        scratch_.resize(line);
        if (TIFFReadScanline(tif, scratch_.data(), row, 0) < 0) {
            return false;
        }
        unpackSamples(scratch_.data(), w * ch, bits_, dst, 1);
    } else {
        const size_t rowBytes = w * ch * e;
        if (line == rowBytes) {
            if (TIFFReadScanline(tif, dst, row, 0) < 0) {
                return false;
            }
        } else if (line > rowBytes) {
            scratch_.resize(line);
            if (TIFFReadScanline(tif, scratch_.data(), row, 0) < 0) {
                return false;
            }
            std::memcpy(dst, scratch_.data(), rowBytes);
        } else {
            // The data cannot fill a row of the reported layout.
            return false;
        }
    }
    invertWhiteIsZero(dst, w);
    return true;
}

bool ImageReaderTIFF::readTileImpl(int x, int y, uint8_t* dst) {
    if (!tif_ || directory_ < 0 || dst == nullptr || x < 0 || y < 0 ||
        photometric_ == kPhotometricCfa) {
        return false;
    }
    TIFF* tif = tif_.get();
    if (!TIFFIsTiled(tif) || tileWidth <= 0 || tileHeight <= 0) {
        return false;
    }
    const tmsize_t tileSizeSigned = TIFFTileSize(tif);
    const tmsize_t rowSizeSigned = TIFFTileRowSize(tif);
    if (tileSizeSigned <= 0 || rowSizeSigned <= 0) {
        return false;
    }
    const size_t tileSize = static_cast<size_t>(tileSizeSigned);
    const size_t rowSize = static_cast<size_t>(rowSizeSigned);
    // A tile read claims one stored tile besides the caller's: checked like a whole image, so a
    // header declaring a giant tile is refused while normal tiles of a huge raster stay readable.
    checkDecodeBudget(tileSize, width, height);
    const size_t tw = static_cast<size_t>(tileWidth);
    const size_t th = static_cast<size_t>(tileHeight);
    const size_t n = tw * th;
    const size_t ch = static_cast<size_t>(samples_);
    const size_t e = elementSize(storedType_);
    const uint32_t ux = static_cast<uint32_t>(x);
    const uint32_t uy = static_cast<uint32_t>(y);

    if (photometric_ == PHOTOMETRIC_PALETTE) {
        if (bits_ > kMaxPaletteBits || rowSize < packedBytes(tw, bits_) ||
            tileSize < rowSize * th) {
            return false;
        }
        scratch_.resize(tileSize);
        if (TIFFReadTile(tif, scratch_.data(), ux, uy, 0, 0) < 0) {
            return false;
        }
        for (size_t r = 0; r < th; ++r) {
            expandPalette(scratch_.data() + r * rowSize, tw, dst + r * tw * 3);
        }
        return true;
    }
    if (planar_ == PLANARCONFIG_SEPARATE && ch > 1) {
        const bool packed = bits_ % 8 != 0;
        if (rowSize < (packed ? packedBytes(tw, bits_) : tw * e) || tileSize < rowSize * th) {
            return false;
        }
        planeBuffer_.resize(tileSize);
        for (size_t s = 0; s < ch; ++s) {
            if (TIFFReadTile(tif, planeBuffer_.data(), ux, uy, 0, static_cast<uint16_t>(s)) < 0) {
                return false;
            }
            for (size_t r = 0; r < th; ++r) {
                const uint8_t* src = planeBuffer_.data() + r * rowSize;
                uint8_t* out = dst + (r * tw * ch + s) * e;
                if (packed) {
                    unpackSamples(src, tw, bits_, out, ch);
                } else {
                    for (size_t i = 0; i < tw; ++i) {
                        std::memcpy(out + i * ch * e, src + i * e, e);
                    }
                }
            }
        }
    } else if (bits_ % 8 != 0) {
        if (rowSize < packedBytes(tw * ch, bits_) || tileSize < rowSize * th) {
            return false;
        }
        scratch_.resize(tileSize);
        if (TIFFReadTile(tif, scratch_.data(), ux, uy, 0, 0) < 0) {
            return false;
        }
        for (size_t r = 0; r < th; ++r) {
            unpackSamples(scratch_.data() + r * rowSize, tw * ch, bits_, dst + r * tw * ch * e, 1);
        }
    } else {
        const size_t tileBytes = n * ch * e;
        if (tileSize == tileBytes) {
            if (TIFFReadTile(tif, dst, ux, uy, 0, 0) < 0) {
                return false;
            }
        } else if (tileSize > tileBytes) {
            scratch_.resize(tileSize);
            if (TIFFReadTile(tif, scratch_.data(), ux, uy, 0, 0) < 0) {
                return false;
            }
            std::memcpy(dst, scratch_.data(), tileBytes);
        } else {
            return false;
        }
    }
    invertWhiteIsZero(dst, n);
    return true;
}

}  // namespace orb
