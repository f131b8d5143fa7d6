/*
 * Checks format detection from bytes and from file names with tables of cases. The byte cases go
 * through sixteen(), which pads a signature to the length the detector needs, and detect(), which
 * wraps the bytes in a stream. As the stream overload forwards to the byte overload, both are
 * exercised together.
 */
#include "image/core/image_format.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace orb {
namespace image_format_test {

// Pads with zeros, so bytes 8 to 11 of a short start cannot form the CR2 marker. A start longer
// than 16 bytes would be cut.
std::string sixteen(const std::string& start) {
    std::string bytes = start;
    bytes.resize(16, '\0');
    return bytes;
}

ImageFormat detect(const std::string& bytes) {
    std::istringstream in(bytes);
    return detectImageFormat(in);
}

// The None rows include near misses such as "P4" and "PF", which share their first byte with a PNM
// signature and differ in the second, where case matters.
TEST(ImageFormat, DetectsEverySignatureFromSixteenBytes) {
    struct Case {
        std::string start;
        ImageFormat expected;
    };
    const Case kCases[] = {
        {"\xFF\xD8\xFF\xE0", ImageFormat::JPEG},
        {"II*\0", ImageFormat::TIFF},
        {"MM\0*", ImageFormat::TIFF},
        {"\x89PNG\r\n\x1A\n", ImageFormat::PNG},
        {"BM", ImageFormat::BMP},
        {"BZh9", ImageFormat::BZip2},
        {"v/1\x01", ImageFormat::EXR},
        {"P5", ImageFormat::PNM},
        {"P6", ImageFormat::PNM},
        {"Pf", ImageFormat::PNM},
        {"\x01\xDA", ImageFormat::SGI},
        {"\xED\xFE", ImageFormat::SEQ},
        {"BA", ImageFormat::None},
        {"P1", ImageFormat::None},
        {"P4", ImageFormat::None},
        {"PF", ImageFormat::None},
        {"\x1F\x8B", ImageFormat::None},  // gzip
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(detect(sixteen(c.start)), c.expected) << "signature " << c.start;
    }
}

TEST(ImageFormat, TellsCr2FromTiffByBytesEightToEleven) {
    struct Case {
        std::string bytes;
        ImageFormat expected;
    };
    // The explicit length keeps the embedded zeros. Without it the string would end after "II*",
    // and the marker appended below would land at byte 3 instead of byte 8.
    const std::string head = std::string("II*\0\x10\0\0\0", 8);
    // Both byte orders lead to CR2, and a change in byte 10 or byte 11 alone falls back to TIFF.
    const Case kCases[] = {
        {head + std::string("CR\x02\0", 4), ImageFormat::CR2},
        {std::string("MM\0*\0\0\0\x10", 8) + std::string("CR\x02\0", 4), ImageFormat::CR2},
        {head + std::string("CR\x03\0", 4), ImageFormat::TIFF},
        {head + std::string("CR\x02\x01", 4), ImageFormat::TIFF},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(detect(sixteen(c.bytes)), c.expected);
    }
}

TEST(ImageFormat, GivesNoneForShortOrBadStreams) {
    // A correct JPEG start is not enough: with 4 bytes the read fails before a signature is
    // compared. 15 bytes is the longest input that is still too short.
    EXPECT_EQ(detect(std::string("\xFF\xD8\xFF\xE0", 4)), ImageFormat::None);
    EXPECT_EQ(detect(std::string(15, 'P')), ImageFormat::None);
    EXPECT_EQ(detect(""), ImageFormat::None);

    // The stream holds a complete BMP signature, so None can come only from the bad state.
    std::istringstream bad(sixteen("BM"));
    bad.setstate(std::ios::badbit);
    EXPECT_EQ(detectImageFormat(bad), ImageFormat::None);
}

TEST(ImageFormat, ConsumesSixteenBytesAndLeavesTheRest) {
    std::istringstream in(sixteen("BM") + "X");
    EXPECT_EQ(detectImageFormat(in), ImageFormat::BMP);
    // Reading the 17th byte next shows that detection takes 16 bytes and does not rewind.
    EXPECT_EQ(in.get(), 'X');
}

TEST(ImageFormat, ChoosesByFileNameEndingWithoutRegardToCase) {
    struct Case {
        const char* name;
        ImageFormat expected;
    };
    // "image.tif.bz2" depends on matching the last ending, ".bmp" is a name that consists of its
    // ending alone, and "bz2" and the empty name are shorter than the endings they are compared
    // with.
    const Case kCases[] = {
        {"PHOTO.JPG", ImageFormat::JPEG},
        {"x.jpeg", ImageFormat::JPEG},
        {"scan.TIFF", ImageFormat::TIFF},
        {"a.tif", ImageFormat::TIFF},
        {"image.tif.bz2", ImageFormat::BZip2},
        {"a.png", ImageFormat::PNG},
        {"a.bmp", ImageFormat::BMP},
        {"a.exr", ImageFormat::EXR},
        {"a.pgm", ImageFormat::PNM},
        {"a.PPM", ImageFormat::PNM},
        {"a.pfm", ImageFormat::PNM},
        {"a.sgi", ImageFormat::SGI},
        {"a.cr2", ImageFormat::CR2},
        {"a.seq", ImageFormat::SEQ},
        {".bmp", ImageFormat::BMP},
        {"a.pbm", ImageFormat::None},
        {"a.jp2", ImageFormat::None},
        {"bz2", ImageFormat::None},
        {"", ImageFormat::None},
        {"a.png.txt", ImageFormat::None},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(imageFormatFromExtension(c.name), c.expected) << "name '" << c.name << "'";
    }
}

}  // namespace image_format_test

}  // namespace orb
