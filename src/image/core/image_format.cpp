/*
 * Maps a file's leading bytes, or the ending of its name, to an ImageFormat. The stream overload
 * reads one 16-byte block and passes it to the byte overload, which decides by the first two bytes
 * and, after a TIFF byte order mark, by bytes 8 to 11. The name functions share one table:
 * imageFormatFromExtension takes its first matching row, and photoFileExtensions builds its list
 * from the same rows, so a row added there changes both.
 */
#include "image/core/image_format.h"

#include <array>
#include <cctype>

namespace orb {

namespace {

// TIFF files whose bytes 8..11 are 'C', 'R', 2, 0 are Canon CR2 raw files.
constexpr unsigned char kCr2Marker[4] = {'C', 'R', 0x02, 0x00};

bool endsWithNoCase(const std::string& name, const char* ending) {
    const std::string tail(ending);
    // A shorter name must leave here, because the unsigned subtraction below would wrap.
    // "PHOTO.JPG" against ".jpg" gives offset 5.
    if (name.size() < tail.size()) {
        return false;
    }
    const size_t offset = name.size() - tail.size();
    for (size_t i = 0; i < tail.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, so bytes above 127 in a
        // name must become unsigned first.
        const auto a = static_cast<unsigned char>(name[offset + i]);
        const auto b = static_cast<unsigned char>(tail[i]);
        if (std::tolower(a) != std::tolower(b)) {
            return false;
        }
    }
    return true;
}

}  // namespace

ImageFormat detectImageFormat(const unsigned char* b, size_t size) {
    // This one bound covers the highest index read below, b[11].
    if (b == nullptr || size < static_cast<size_t>(kImageFormatSignatureBytes)) {
        return ImageFormat::None;
    }
    const unsigned char b0 = b[0];
    const unsigned char b1 = b[1];
    if (b0 == 0xFF && b1 == 0xD8) {
        return ImageFormat::JPEG;
    }
    // CR2 files start with a TIFF byte order mark too, so the marker has to be tested before
    // answering TIFF.
    if ((b0 == 'I' && b1 == 'I') || (b0 == 'M' && b1 == 'M')) {
        const bool cr2 = b[8] == kCr2Marker[0] && b[9] == kCr2Marker[1] && b[10] == kCr2Marker[2] &&
                         b[11] == kCr2Marker[3];
        return cr2 ? ImageFormat::CR2 : ImageFormat::TIFF;
    }
    if (b0 == 0x89 && b1 == 'P') {
        return ImageFormat::PNG;
    }
    if (b0 == 'B' && b1 == 'M') {
        return ImageFormat::BMP;
    }
    if (b0 == 'B' && b1 == 'Z') {
        return ImageFormat::BZip2;
    }
    if (b0 == 'v' && b1 == '/') {
        return ImageFormat::EXR;
    }
    if (b0 == 'P' && (b1 == '5' || b1 == '6' || b1 == 'f')) {
        return ImageFormat::PNM;
    }
    if (b0 == 0x01 && b1 == 0xDA) {
        return ImageFormat::SGI;
    }
    if (b0 == 0xED && b1 == 0xFE) {
        return ImageFormat::SEQ;
    }
    return ImageFormat::None;
}

ImageFormat detectImageFormat(std::istream& stream) {
    if (stream.bad()) {
        return ImageFormat::None;
    }
    std::array<unsigned char, kImageFormatSignatureBytes> bytes{};
    try {
        stream.read(reinterpret_cast<char*>(bytes.data()), kImageFormatSignatureBytes);
    } catch (...) {
        // Streams with exceptions enabled report a short read by throwing; detection reports 0.
        return ImageFormat::None;
    }
    // A short read sets failbit, so a partly filled block is not examined. Exactly 16 bytes left
    // is enough and sets no error.
    if (stream.fail() || stream.bad()) {
        return ImageFormat::None;
    }
    return detectImageFormat(bytes.data(), bytes.size());
}

namespace {

// The text includes the dot, so a file named "bz2" does not match, and it is lower case because
// photoFileExtensions hands it out unchanged.
struct Ending {
    const char* text;
    ImageFormat format;
};

// ".bz2" first, so "a.tif.bz2" is BZip2.
constexpr Ending kEndings[] = {
    {".bz2", ImageFormat::BZip2}, {".bmp", ImageFormat::BMP}, {".jpg", ImageFormat::JPEG},
    {".jpeg", ImageFormat::JPEG}, {".png", ImageFormat::PNG}, {".tif", ImageFormat::TIFF},
    {".tiff", ImageFormat::TIFF}, {".pgm", ImageFormat::PNM}, {".ppm", ImageFormat::PNM},
    {".pfm", ImageFormat::PNM},   {".sgi", ImageFormat::SGI}, {".exr", ImageFormat::EXR},
    {".cr2", ImageFormat::CR2},   {".seq", ImageFormat::SEQ},
};

}  // namespace

ImageFormat imageFormatFromExtension(const std::string& fileName) {
    for (const Ending& ending : kEndings) {
        if (endsWithNoCase(fileName, ending.text)) {
            return ending.format;
        }
    }
    return ImageFormat::None;
}

// The list is built on the first call, which C++ makes thread-safe for a local static, and the
// returned reference stays valid afterwards.
const std::vector<std::string>& photoFileExtensions() {
    static const std::vector<std::string> extensions = [] {
        std::vector<std::string> all;
        for (const Ending& ending : kEndings) {
            if (ending.format != ImageFormat::BZip2) {
                all.emplace_back(ending.text);
            }
        }
        // These two have no table row, so imageFormatFromExtension gives None for them although
        // they are listed here.
        all.emplace_back(".dng");
        all.emplace_back(".mpo");
        return all;
    }();
    return extensions;
}

}  // namespace orb
