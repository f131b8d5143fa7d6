#pragma once

// TIFF reading through libtiff, DNG raw development included (ImageReaderTIFF).
//
// Borrows: the caller's seekable stream. Owns: the libtiff handle. Threads: one reader is used by
// one thread at a time. Fails: false results; only DecodeBudgetExceeded leaves the reader.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "image/core/image_reader.h"
#include "image/core/lab_convert.h"
#include "image/formats/dng.h"
#include "image/formats/tiff_tags.h"

namespace orb {

namespace internal {
struct TiffDirectoryFields;
}  // namespace internal

// The YCbCr of a TIFF directory: the luma coefficients of R, G and B and the reference black and
// white codes of Y, Cb and Cr.
struct YCbCrConversion {
    double luma[3] = {0.299, 0.587, 0.114};
    double black[3] = {0, 128, 128};
    double white[3] = {255, 255, 255};
};

// Reads baseline and extended TIFF through libtiff from a caller-owned, seekable input stream.
// Every directory of the main chain is one image (seekImage selects it); striped directories are
// read by rows, tiled ones by tiles. Samples are delivered interleaved in the file's channel order
// (separate planes are interleaved here): 1-, 2- and 4-bit samples scaled to 8 bits, 12-bit
// samples shifted to fill 16 bits, palette images expanded to 8-bit RGB, white-is-zero gray
// (unsigned samples) turned black-is-zero, its extra samples kept. Colour models are delivered as
// the colours they hold:
//  - YCbCr as RGB (JPEG-compressed by libtiff; otherwise 8-bit, not subsampled, by the TIFF 6.0
//    equations with the directory's coefficients and reference codes);
//  - CMYK (separated data of four inks of the CMYK ink set, then the samples the file stores as
//    extra ones, ink amounts with 0 for none, unsigned samples of up to 16 bits, also
//    JPEG-compressed) as RGB of its sample type, as image/core/ink_convert.h converts it;
//  - CIE L*a*b* (8 or 16 bits) and ICC L*a*b* (8 bits) as sRGB of their sample size, relative to
//    the WhitePoint (D50 without one) as image/core/lab_convert.h converts it;
//  - SGI LogLuv (three samples, either compression) as 16-bit sRGB and LogL (one sample) as a
//    16-bit gray of the sRGB curve: the XYZ decoded as floats taken to linear sRGB
//    (image/core/lab_convert.h), Y = 1 white, clipped to 0..1 and encoded, as display-referred
//    as the other photos;
// each with its extra samples following. A directory of any other model (a transparency mask, ITU
// L*a*b*, DNG linear raw, an unknown photometric interpretation, RGB of fewer than three colour
// samples) or of a model in samples its conversion does not take (subsampled YCbCr outside JPEG,
// ink other than four CMYK inks, signed or float white-is-zero...) has no colours this reader
// knows: open() and seekImage() refuse it, failure() naming it. A DNG raw (CFA) directory is
// developed into 8-bit RGB of the DNG default crop size (image/formats/dng.h). Roles: RGB (R 0 G 1
// B 2) for RGB, palette, YCbCr, CMYK, L*a*b*, LogLuv and DNG data; gray (I 0) for black- or
// white-is-zero and LogL data with one colour sample; A at an extra sample marked as associated or
// unassociated alpha; none otherwise (multi-band). Each directory's baseline, GeoTIFF, EXIF and GPS
// tags fill the tag map (image/formats/tiff_tags.h). Every failure is a false result; the only
// exception that leaves the reader is DecodeBudgetExceeded (image/core/decode_budget.h), thrown by
// the first readRow() of a DNG raw directory whose sensor data would not fit the decoding budget
// and by a readTile() whose stored tile alone would not.
class ImageReaderTIFF : public ImageReader {
  public:
    ~ImageReaderTIFF() override;

    // Opens the stream and sets up directory 0; false (and no stream kept) when libtiff cannot
    // open it or the directory has a layout this reader does not support.
    [[nodiscard]] bool open(std::istream& stream, const TagMap& options) override;
    bool close() override;
    int currentImage() const override { return directory_; }
    // Selects directory `index` of the main chain. True without touching the file for the
    // selected index; false (and index -1) when there is no such directory or it cannot be read.
    [[nodiscard]] bool seekImage(int index) override;
    [[nodiscard]] bool readRow(int y, void* dst) override;
    [[nodiscard]] bool readTile(int x, int y, void* dst) override;
    // The rows of a striped directory, as readRow() gives them. When the stream is a
    // ByteInputStream (foundation/byte_stream.h: the file's bytes in memory) and the worker pool
    // has threads for this call, runs of whole strips are decoded at once, each by a reader of its
    // own on the same bytes: the same rows as one thread reads.
    [[nodiscard]] bool readWhole(void* dst, size_t stride) override;
    // A DNG raw directory: the sensor's raw samples (2 bytes each), one stored block and one
    // developed row; separate planes: one decoded strip per plane (or one tile); otherwise one
    // scanline.
    uint64_t workingBytes(bool whole) const override;

    const char* formatName() const { return "tiff"; }

  private:
    [[nodiscard]] bool setupDirectory();
    // Chooses how the directory's colour samples are converted (colours_, and the conversion's
    // parameters) from the photometric interpretation as used; LogLuv's fields are read again
    // as the decoder then reports them. False, refusal_ saying why, when none reads them.
    [[nodiscard]] bool selectConversion(int photo, internal::TiffDirectoryFields& f);
    [[nodiscard]] bool readRowImpl(int y, uint8_t* dst);
    [[nodiscard]] bool readTileImpl(int x, int y, uint8_t* dst);
    [[nodiscard]] bool readStripsAtOnce(void* dst, size_t stride, bool& done);
    const uint8_t* planeScanline(uint32_t row, size_t plane, size_t line);
    void expandPalette(const uint8_t* indices, size_t count, uint8_t* dst) const;
    // Whether rows and tiles are decoded into storedBuffer_ and converted from there (CMYK,
    // LogLuv, LogL) rather than in place.
    bool convertsFromStored() const;
    // Pixels as stored to pixels as delivered, by convertInk() or convertLogLuv().
    void convertFromStored(const uint8_t* src, uint8_t* dst, size_t pixels) const;
    // CMYK pixels as stored (samples_ each: the inks, then the extra samples) to RGB followed by
    // the extra samples, in the directory's sample type (U8 or U16).
    void convertInk(const uint8_t* src, uint8_t* dst, size_t pixels) const;
    // LogLuv pixels decoded as float XYZ (three each), or LogL as float Y (one each), to 16-bit
    // sRGB or gray: linear sRGB (image/core/lab_convert.h), Y = 1 white, clipped to 0..1 and
    // encoded by the sRGB curve.
    void convertLogLuv(const uint8_t* src, uint8_t* dst, size_t pixels) const;
    // YCbCr pixels (samples_ each: Y, Cb, Cr, then the extra samples) to RGB in place.
    void convertYCbCr(uint8_t* samples, size_t pixels) const;
    // L*a*b* pixels (samples_ each: L*, a*, b*, then the extra samples) to sRGB in place, in the
    // directory's sample type (U8 or U16).
    void convertLab(uint8_t* samples, size_t pixels) const;
    // White-is-zero gray samples of a row or tile as read to black-is-zero, extra samples kept.
    void invertWhiteIsZero(uint8_t* samples, size_t pixels) const;
    // The in-place conversions (YCbCr, L*a*b*) of a row or tile as read.
    void convertInPlace(uint8_t* samples, size_t pixels) const;

    std::istream* stream_ = nullptr;
    TiffHandle tif_;
    int directory_ = -1;
    int planar_ = PLANARCONFIG_CONTIG;
    int bits_ = 0;
    int photometric_ = 0;  // as used: RGB for JPEG-compressed data, 32803 for CFA
    int compression_ = 0;
    int samples_ = 0;        // samples per pixel as stored
    int colourSamples_ = 0;  // of them, the samples before the extra samples
    // How the stored colour samples become the delivered ones.
    enum class Colours {
        AsStored,
        Ink,     // CMYK, read as RGB through storedBuffer_
        YCbCr,   // YCbCr without JPEG compression, read as RGB in place
        CieLab,  // CIE L*a*b* (signed a*, b*), read as sRGB in place
        IccLab,  // ICC L*a*b* (a*, b* offset by 128), read as sRGB in place
        LogLuv,  // SGI LogLuv decoded to float XYZ, read as 16-bit sRGB through storedBuffer_
        LogL     // SGI LogL decoded to float Y, read as a 16-bit sRGB gray through storedBuffer_
    };
    Colours colours_ = Colours::AsStored;
    YCbCrConversion ycbcrConversion_;
    LabToSrgb labConversion_;
    std::string refusal_;  // why the directory cannot be read, where the reader knows
    // The sample type as decoded: F32 for LogLuv and LogL, otherwise the delivered dataType.
    ImageDataType storedType_ = ImageDataType::None;
    std::vector<uint8_t> storedBuffer_;  // one row or tile of CMYK or LogLuv as decoded
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> planeBuffer_;               // one tile of one plane
    std::vector<std::vector<uint8_t>> planeStrips_;  // decoded current strip of each plane
    std::vector<int64_t> planeStripIndex_;           // its strip number, -1 when none
    std::vector<uint16_t> palette_;  // red, green, blue tables of 2^bits entries each
    DngParameters dng_;
    DngWorkState dngWork_;
};

}  // namespace orb
