/*
 * Tests the JPEG reader and writer against independent command-line tools and against byte streams
 * built in memory. Synthetic pixels from picture() become a JPEG through cjpeg() or writeJpeg(),
 * travel as bytes in a string, and come back through decodeAll() or djpeg() to be compared.
 * Metadata takes a similar road: exiftool and the reader look at the same file, and a table pairs
 * their answers. Helpers write under fixed names in the ScratchDirectory of the calling test, so a
 * later call overwrites the files of an earlier one. Reader and writer both take rows strictly in
 * ascending order, which the helper loops follow.
 */
#include "image/formats/jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"
#include "image/core/image_tag.h"
#include "image/formats/jpeg_metadata.h"
#include "image/formats/testing/hostile_images.h"
#include "image/formats/testing/ink_jpeg.h"
#include "image/formats/testing/jpeg_test_support.h"

namespace orb {
namespace jpeg_test {

using namespace jpegtest;

// ---- fixtures ----

// A test picture: smooth gradients with a few sharp edges, so both the coarse and the fine
// coefficients carry data.
std::vector<unsigned char> picture(int width, int height, int channels, int seed = 0) {
    std::vector<unsigned char> p(size_t(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // The wave stays within 128 - 90 = 38 and 128 + 90 = 218, and an edge adds at most
                // 25, so the sum lies in 38..243 and fits a byte without a lower clamp. The seed
                // shifts the pattern sideways, which gives two images of one test different
                // content.
                const double v =
                    128 + 90 * std::sin((x + 7 * c + seed) * 0.07) * std::cos((y - 5 * c) * 0.05);
                // Cells of 16 x 16 pixels are raised by 25 in one channel out of three: in the top
                // left cell the sum is c, so channel 0 is raised and channels 1 and 2 are not. The
                // edges therefore show in colour as well as in brightness.
                const int edge = ((x / 16 + y / 16 + c) % 3 == 0) ? 25 : 0;
                p[(size_t(y) * width + x) * channels + c] =
                    static_cast<unsigned char>(std::lround(std::min(255.0, v + edge)));
            }
        }
    }
    return p;
}

// Returns a message for the first tool that is missing and an empty string when all are present.
// The decision to skip is left to the caller, since a skip issued here would leave this function
// and not the test.
std::string needTools(std::initializer_list<const char*> tools) {
    for (const char* t : tools) {
        if (!haveTool(t)) {
            return std::string("independent tool '") + t +
                   "' is missing (Debian: libjpeg-turbo-progs, imagemagick, "
                   "libimage-exiftool-perl)";
        }
    }
    return {};
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// body. The do/while makes it one statement that takes a semicolon, and the braces around the
// arguments let it accept a list of names of any length.
#define REQUIRE_TOOLS(...)                                    \
    do {                                                      \
        const std::string missing = needTools({__VA_ARGS__}); \
        if (!missing.empty())                                 \
            GTEST_SKIP() << missing;                          \
    } while (0)

// Encodes with cjpeg (independent of the writer under test).
std::string cjpeg(const ScratchDirectory& dir, int width, int height, int channels,
                  const std::string& args, int seed = 0) {
    // The seed reaches picture() alone; args go to the command line unquoted, so one string can
    // carry several switches. Input and output names are fixed, and the result is read into memory
    // before returning, so the next call may overwrite both files.
    const std::string in = dir.write(
        "in.pnm", makePnm(width, height, channels, picture(width, height, channels, seed)));
    const std::string out = dir / "cjpeg.jpg";
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. A failed run is recorded and the function goes on to read whatever is there.
    EXPECT_EQ(run("cjpeg " + args + " -outfile " + quote(out) + " " + quote(in)), 0);
    return slurp(out);
}

// Decodes with djpeg into 8-bit PNM.
std::optional<Pnm> djpeg(const ScratchDirectory& dir, const std::string& jpeg,
                         const std::string& args = "") {
    const std::string in = dir.write("djpeg-in.jpg", jpeg);
    const std::string out = dir / "djpeg-out.pnm";
    // Without this, a djpeg run that produced no output could leave the picture of an earlier call
    // in place, and the comparison would be made against the wrong image.
    std::filesystem::remove(out);
    // djpeg's messages are dropped and a nonzero exit becomes nullopt, so callers must test the
    // result before using it.
    if (run("djpeg -pnm " + args + " -outfile " + quote(out) + " " + quote(in) + " 2>/dev/null") !=
        0) {
        return std::nullopt;
    }
    return parsePnm(slurp(out));
}

// The outcome of one decoding attempt. When opened is false, info and pixels keep their defaults;
// when decoding stops early, pixels still has the size of the whole image and the part behind the
// delivered rows is zero.
struct Decoded {
    bool opened = false;
    ImageInfo info;
    int rows = 0;  // rows delivered before the first failure
    std::vector<unsigned char> pixels;
};

// Opens the stream, selects an image and reads rows until the first failure. The stream is
// declared before the reader so that it outlives it. Failures are reported through the returned
// fields and not as test failures, because the tests on damaged files expect them.
Decoded decodeAll(const std::string& bytes, const TagMap& options = {}, int index = 0) {
    std::istringstream in(bytes);
    ImageReaderJPEG reader;
    Decoded d;
    d.opened = reader.open(in, options) && reader.seekImage(index);
    if (!d.opened) {
        return d;
    }
    // Taken after seekImage(), since the images of a multi-picture file may differ in size and
    // channels.
    d.info = reader.info();
    // Samples are 8 bits wide, so bytes per row equal width times channels: 37 pixels in colour
    // take 111 bytes, without padding.
    const size_t rowBytes = d.info.width * d.info.channels;
    d.pixels.assign(rowBytes * d.info.height, 0);
    for (uint64_t y = 0; y < d.info.height; ++y) {
        // The reader refuses rows out of order, so nothing can be gained by going on after a
        // failed row; rows then counts the good ones in front of it.
        if (!reader.readRow(static_cast<int>(y), d.pixels.data() + y * rowBytes)) {
            break;
        }
        ++d.rows;
    }
    return d;
}

// The opened test matters: after a failed open, rows is 0 and info is untouched, so comparing
// those two alone would rest on the default height of ImageInfo.
bool complete(const Decoded& d) {
    return d.opened && static_cast<uint64_t>(d.rows) == d.info.height;
}

// Writes with the writer under test; empty on any failure.
std::string writeJpeg(int width, int height, int channels, const std::vector<unsigned char>& p,
                      TagMap tags = {}) {
    ImageInfo info;
    info.width = width;
    info.height = height;
    info.channels = channels;
    info.dataType = ImageDataType::U8;
    // The writer picks colour or gray from the channel roles, not from the channel count alone, so
    // they have to be set: 0, 1, 2 for colour, and the intensity role for anything with fewer than
    // three channels.
    if (channels >= 3) {
        info.R = 0;
        info.G = 1;
        info.B = 2;
    } else {
        info.I = 0;
    }
    // Tags go in before open(), which is where the writer judges them; an XMP packet that is too
    // long, for example, makes open() fail.
    info.tags = std::move(tags);
    std::ostringstream out;
    // Declared after the stream, so it is destroyed first. The writer's destructor may still write
    // to the stream, which therefore has to outlive it on each of the early returns.
    ImageWriterJPEG writer;
    if (!writer.open(out, info)) {
        return {};
    }
    for (int y = 0; y < height; ++y) {
        if (!writer.writeRow(y, p.data() + size_t(y) * width * channels)) {
            return {};
        }
    }
    // Part of the file may reach the stream only here, so the bytes count as a JPEG only once
    // close() has succeeded.
    if (!writer.close()) {
        return {};
    }
    return out.str();
}

double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    return 10 * std::log10(255.0 * 255.0 / (sum / a.size()));
}

// Position of the first byte of the entropy-coded data (after the SOS header).
size_t scanStart(const std::string& jpeg) {
    // Starts behind the two-byte start-of-image marker and hops from segment to segment until the
    // first scan header. A progressive file has several scans; this finds the first.
    size_t p = 2;
    // Marker and length take four bytes, and the condition keeps all four reads inside the string.
    // A stream without a scan header ends the loop and gives npos.
    while (p + 4 <= jpeg.size()) {
        const unsigned char marker = static_cast<unsigned char>(jpeg[p + 1]);
        // The length is stored high byte first. The casts are needed because char may be signed,
        // and a byte above 0x7F would otherwise be sign-extended into the result.
        const size_t length = size_t(static_cast<unsigned char>(jpeg[p + 2])) << 8 |
                              static_cast<unsigned char>(jpeg[p + 3]);
        if (marker == 0xDA) {
            return p + 2 + length;
        }
        // The length counts its own two bytes but not the two marker bytes. A segment at position
        // 2 with length 16 is thus followed by one at 2 + 2 + 16 = 20.
        p += 2 + length;
    }
    return std::string::npos;
}

// A two-image MPO file: the first image carries the MPF index (in the given byte order) and an
// EXIF Make of "first", the second an EXIF Make of "second". Offsets of MP entries count from
// the first byte of the MPF block, which lies 8 bytes behind the APP2 marker.
std::string makeMpo(const std::string& first, const std::string& second, bool bigEndian,
                    uint32_t secondOffsetOverride = 0) {
    // The explicit length 6 keeps the terminating NUL in the string, which ASCII values in TIFF
    // carry. The two EXIF blocks use opposite byte orders, whatever the order of the MPF index, so
    // a reader that carried the byte order from one block or image to the next would be caught.
    const std::string exifFirst = segment(
        0xE1, exifPayload(
                  TiffBlock(false).build({Ifd{{asciiEntry(0x010F, std::string("first\0", 6))}}})));
    const std::string exifSecond = segment(
        0xE1, exifPayload(
                  TiffBlock(true).build({Ifd{{asciiEntry(0x010F, std::string("second\0", 7))}}})));
    const std::string secondImage = insertAfterSoi(second, exifSecond);
    // Builds the first image around a given index. It is called twice, because the index holds the
    // size of the very image it is stored in.
    auto build = [&](uint32_t firstSize, uint32_t secondOffset) {
        std::vector<uint8_t> entries;
        auto word = [&](uint32_t v) {
            // Appends four bytes in the byte order of the index: 0x20030000 becomes 20 03 00 00 in
            // big-endian order and 00 00 03 20 in little-endian order.
            for (int i = 0; i < 4; ++i) {
                const int shift = bigEndian ? (3 - i) * 8 : i * 8;
                entries.push_back(static_cast<uint8_t>(v >> shift));
            }
        };
        // Each image has an entry of four words: attribute, size, offset and a last word left at
        // zero. The first image's offset is zero by convention, not a distance from the block, and
        // the tests read it back as such.
        word(0x20030000);
        word(firstSize);
        word(0);
        word(0);
        word(0x00020002);
        word(static_cast<uint32_t>(secondImage.size()));
        word(secondOffset);
        word(0);
        const std::string block = TiffBlock(bigEndian).build(
            {Ifd{{bytesEntry(0xB000, 7, {'0', '1', '0', '0'}), longEntry(0xB001, {2}),
                  bytesEntry(0xB002, 7, entries)}}});
        // The MPF segment must come directly after the start marker. That places its marker at
        // byte 2 and the block at byte 10, which the offset computed below depends on; putting the
        // EXIF segment first would shift both.
        return insertAfterSoi(first, segment(0xE2, mpfPayload(block)) + exifFirst);
    };
    // Sizing pass: the words have a fixed width, so the image is equally long whatever values they
    // hold, and the second pass can insert the real numbers without moving anything.
    const size_t firstSize = build(0, 0).size();
    // An override of 0 asks for the true offset. The second image follows the first directly, so
    // with a first image of 5000 bytes it starts at file position 5000, and its offset from the
    // block at byte 10 is 4990.
    const uint32_t offset =
        secondOffsetOverride != 0 ? secondOffsetOverride : static_cast<uint32_t>(firstSize - 10);
    return build(static_cast<uint32_t>(firstSize), offset) + secondImage;
}

// A stream buffer that accepts `limit` bytes and then fails every write.
class LimitedBuffer : public std::streambuf {
  public:
    explicit LimitedBuffer(size_t limit) : left_(limit) {}
    const std::string& data() const { return data_; }

  protected:
    // No put area is ever set up, so single characters arrive here one at a time. An eof argument
    // carries no character and is answered with success; a character beyond the limit is answered
    // with eof, which makes the ostream go bad.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        if (left_ == 0) {
            return traits_type::eof();
        }
        data_.push_back(static_cast<char>(c));
        --left_;
        return c;
    }
    // Takes as much as still fits and returns that count. With 100 bytes left, a write of 4096
    // stores 100 and returns 100; the ostream sees the short count and sets its badbit, as with a
    // disk that fills up in the middle of a block.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const size_t k = std::min(static_cast<size_t>(n), left_);
        data_.append(s, k);
        left_ -= k;
        return static_cast<std::streamsize>(k);
    }

  private:
    size_t left_;
    std::string data_;
};

// ---- exiftool comparison ----

enum class Kind { Text, Number, Degrees, ShutterApex, ApertureApex };

// Pairs a tag key of the reader with the name exiftool uses. The kind says how the two values are
// brought to one scale: compared as text, as plain numbers, as degrees from three parts, or after
// undoing an APEX logarithm.
struct TagCheck {
    int key;
    // The group in front of the colon pins the directory the value is read from, so exiftool
    // cannot answer with a tag of the same name from elsewhere.
    const char* exiftoolName;
    Kind kind;
};

// The order of the rows is the order of the columns in exiftool's answer, and results are matched
// by index. ReadsTheTagsExiftoolWrote expects each row to be present in its file, so a new row
// also needs a value in the command of that test.
const TagCheck kTagChecks[] = {
    {ImageTagImageDescription, "IFD0:ImageDescription", Kind::Text},
    {ImageTagMake, "IFD0:Make", Kind::Text},
    {ImageTagModel, "IFD0:Model", Kind::Text},
    {ImageTagOrientation, "IFD0:Orientation", Kind::Number},
    {ImageTagSoftware, "IFD0:Software", Kind::Text},
    {ImageTagDateTime, "IFD0:ModifyDate", Kind::Text},
    {ImageTagArtist, "IFD0:Artist", Kind::Text},
    {ImageTagExposureTime, "ExifIFD:ExposureTime", Kind::Number},
    {ImageTagFNumber, "ExifIFD:FNumber", Kind::Number},
    {ImageTagISOSpeedRatings, "ExifIFD:ISO", Kind::Number},
    {ImageTagDateTimeOriginal, "ExifIFD:DateTimeOriginal", Kind::Text},
    {ImageTagShutterSpeedValue, "ExifIFD:ShutterSpeedValue", Kind::ShutterApex},
    {ImageTagApertureValue, "ExifIFD:ApertureValue", Kind::ApertureApex},
    {ImageTagFocalLength, "ExifIFD:FocalLength", Kind::Number},
    {ImageTagFocalPlaneXResolution, "ExifIFD:FocalPlaneXResolution", Kind::Number},
    {ImageTagFocalPlaneYResolution, "ExifIFD:FocalPlaneYResolution", Kind::Number},
    {ImageTagFocalPlaneResolutionUnit, "ExifIFD:FocalPlaneResolutionUnit", Kind::Number},
    {ImageTagFocalLengthIn35mmFilm, "ExifIFD:FocalLengthIn35mmFormat", Kind::Number},
    {ImageTagGPSLatitudeRef, "GPS:GPSLatitudeRef", Kind::Text},
    {ImageTagGPSLatitude, "GPS:GPSLatitude", Kind::Degrees},
    {ImageTagGPSLongitudeRef, "GPS:GPSLongitudeRef", Kind::Text},
    {ImageTagGPSLongitude, "GPS:GPSLongitude", Kind::Degrees},
    {ImageTagGPSAltitudeRef, "GPS:GPSAltitudeRef", Kind::Number},
    {ImageTagGPSAltitude, "GPS:GPSAltitude", Kind::Number},
    {ImageTagGPSImgDirection, "GPS:GPSImgDirection", Kind::Number},
};

// Compares the tags read here with exiftool's reading of the same file, tag by tag (absent on
// both sides counts as equal), and the XMP packet byte for byte. Returns how many tags were
// present.
int expectTagsMatchExiftool(const std::string& path, const TagMap& tags) {
    // With -n exiftool prints plain numbers instead of readable text, and with -T one line of
    // tab-separated values with a dash for a missing tag. All the tags are thus fetched in one
    // run.
    std::string command = "exiftool -n -T";
    for (const TagCheck& c : kTagChecks) {
        command += std::string(" -") + c.exiftoolName;
    }
    std::string out;
    EXPECT_EQ(run(command + " " + quote(path), &out), 0);
    // The line end would otherwise stick to the last field and spoil its comparison.
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    std::vector<std::string> fields;
    std::stringstream split(out);
    for (std::string f; std::getline(split, f, '\t');) {
        fields.push_back(f);
    }
    // Fields and table rows are matched by position, so after a wrong count each later comparison
    // could pair the wrong tags. The explicit return stands in for ASSERT, which is not usable in
    // a function returning int.
    EXPECT_EQ(fields.size(), std::size(kTagChecks)) << out;
    if (fields.size() != std::size(kTagChecks)) {
        return 0;
    }

    int present = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        const TagCheck& c = kTagChecks[i];
        const auto found = tags.find(c.key);
        SCOPED_TRACE(c.exiftoolName);
        if (fields[i] == "-") {
            EXPECT_EQ(found, tags.end());
            continue;
        }
        // Counted as soon as exiftool has the tag, before the lookup here. The return value thus
        // tells how much the file offered, while a tag the reader lacks is reported as a failure
        // of its own.
        ++present;
        if (found == tags.end()) {
            ADD_FAILURE() << "missing here; exiftool has " << fields[i];
            continue;
        }
        const Variant& v = found->second;
        if (c.kind == Kind::Text) {
            EXPECT_EQ(v.toString(), fields[i]);
            continue;
        }
        const double expected = std::strtod(fields[i].c_str(), nullptr);
        double ours = v.toDouble();
        // EXIF stores an angle as degrees, minutes and seconds, exiftool prints one decimal
        // number. 50, 52 and 17.4 give 50 + 52/60 + 17.4/3600 = 50.8715. The hemisphere is
        // compared separately through the Ref tags.
        if (c.kind == Kind::Degrees) {
            const std::vector<double> dms = v.toDoubleVector();
            if (dms.size() != 3) {
                ADD_FAILURE() << "not three values: " << v.toString();
                continue;
            }
            ours = dms[0] + dms[1] / 60 + dms[2] / 3600;
        } else if (c.kind == Kind::ShutterApex) {
            // The stored value is the negative base-2 logarithm of the time, while exiftool prints
            // seconds: about 7.966 stands for 0.004 s.
            ours = std::pow(2.0, -ours);
        } else if (c.kind == Kind::ApertureApex) {
            // The stored value is twice the base-2 logarithm of the f-number, which exiftool
            // prints: about 2.971 stands for f/2.8.
            ours = std::pow(2.0, ours / 2);
        }
        // The tolerance is relative for values above 1 and absolute below: 1e-5 for a resolution
        // of 1000, 1e-8 for an exposure time of 0.004.
        EXPECT_NEAR(ours, expected, 1e-8 * std::max(1.0, std::fabs(expected)));
    }

    std::string xmp;
    // The exit status is not looked at; empty output is what counts as a file without a packet,
    // and then the reader must not report one either. With -b the packet comes out raw, so it can
    // be compared byte for byte.
    run("exiftool -b -XMP " + quote(path), &xmp);
    const auto packet = tags.find(ImageTagXMP);
    if (xmp.empty()) {
        EXPECT_EQ(packet, tags.end());
    } else {
        EXPECT_NE(packet, tags.end());
        // EXPECT_NE does not leave the function, so the iterator has to be tested again before it
        // is dereferenced.
        if (packet != tags.end()) {
            const auto b = packet->second.toUCharVector();
            EXPECT_EQ(std::string(b.begin(), b.end()), xmp);
        }
    }
    return present;
}

// Opening alone fills the tags, and no row is decoded. The tags are returned as a copy, since
// reader and stream end with this function.
TagMap readTags(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    ImageReaderJPEG reader;
    EXPECT_TRUE(reader.open(in, {}));
    return reader.tags;
}

// ---------------------------------------------------------------------------------------------
// Reader against files and decodes of the independent libjpeg tools

TEST(ImageReaderJPEG, ReadsCjpegFilesExactlyAsDjpegDecodesThem) {
    REQUIRE_TOOLS("cjpeg", "djpeg");
    struct Case {
        const char* name;
        int width, height, channels;
        const char* args;
    };
    // Each case takes a different road through the decoder. The odd sizes, such as 37 x 23, are no
    // multiples of 8, so the last blocks of each row and column are cut and their padding must not
    // appear in the output.
    const Case cases[] = {
        {"colour 4:2:0", 64, 48, 3, "-quality 85"},
        {"colour odd size", 37, 23, 3, "-quality 90"},
        {"colour 4:4:4", 40, 24, 3, "-sample 1x1"},
        {"gray", 50, 30, 1, "-quality 75"},
        {"progressive", 61, 45, 3, "-progressive"},
        {"restart markers", 48, 40, 3, "-restart 1"},
        {"arithmetic coding", 33, 20, 3, "-arithmetic"},
    };
    ScratchDirectory dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = cjpeg(dir, c.width, c.height, c.channels, c.args);
        const auto expected = djpeg(dir, jpeg);
        ASSERT_TRUE(expected.has_value());
        const Decoded d = decodeAll(jpeg);
        ASSERT_TRUE(complete(d));
        EXPECT_EQ(d.info.width, uint64_t(c.width));
        EXPECT_EQ(d.info.height, uint64_t(c.height));
        EXPECT_EQ(d.info.channels, c.channels);
        EXPECT_EQ(d.info.dataType, ImageDataType::U8);
        // A tile width of 0 says that the image is delivered by rows.
        EXPECT_EQ(d.info.tileWidth, 0);
        if (c.channels == 3) {
            EXPECT_EQ(d.info.layout().toString(), "RGB");
        } else {
            EXPECT_EQ(d.info.layout().toString(), "I");
        }
        // Compared without tolerance: a different transform, upsampling or colour conversion from
        // djpeg's defaults would already show here.
        EXPECT_EQ(d.pixels, expected->pixels);
    }
}

TEST(ImageReaderJPEG, OptionsSelectGrayAndFastOneEighthDecoding) {
    REQUIRE_TOOLS("cjpeg", "djpeg");
    ScratchDirectory dir;
    const std::string jpeg = cjpeg(dir, 203, 101, 3, "-quality 90");
    struct Case {
        TagMap options;
        const char* djpegArgs;
        uint64_t width, height;
        int channels;
    };
    // Reduced sizes round up: 203 / 8 = 25.4 gives 26 and 101 / 8 = 12.6 gives 13. The djpeg
    // switches for the fast transform and plain upsampling mirror how the reader decodes at one
    // eighth; without them the exact comparison below would not hold.
    const Case cases[] = {
        {{{ImageTagJpegGray, Variant(1)}}, "-grayscale", 203, 101, 1},
        {{{ImageTagJpegScale, Variant(8)}}, "-scale 1/8 -dct fast -nosmooth", 26, 13, 3},
        {{{ImageTagJpegScale, Variant(4)}}, "", 203, 101, 3},  // only 8 means anything
        {{{ImageTagJpegGray, Variant(0)}}, "", 203, 101, 3},
        {{{ImageTagJpegGray, Variant(1)}, {ImageTagJpegScale, Variant(8)}},
         "-grayscale -scale 1/8 -dct fast -nosmooth",
         26,
         13,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.djpegArgs);
        const Decoded d = decodeAll(jpeg, c.options);
        ASSERT_TRUE(complete(d));
        EXPECT_EQ(d.info.width, c.width);
        EXPECT_EQ(d.info.height, c.height);
        EXPECT_EQ(d.info.channels, c.channels);
        EXPECT_EQ(d.info.layout().toString(), c.channels == 1 ? "I" : "RGB");
        const auto expected = djpeg(dir, jpeg, c.djpegArgs);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(d.pixels, expected->pixels);
    }
}

TEST(ImageReaderJPEG, OneEighthOfA4000By3000ImageIs500By375) {
    // One flat row serves for all 3000 lines, since the test looks at sizes and not at pixels.
    const std::vector<unsigned char> gray(4000, 100);
    ImageInfo info;
    info.width = 4000;
    info.height = 3000;
    info.channels = 1;
    info.I = 0;
    std::ostringstream out;
    {
        ImageWriterJPEG writer;
        ASSERT_TRUE(writer.open(out, info));
        for (int y = 0; y < 3000; ++y) {
            ASSERT_TRUE(writer.writeRow(y, gray.data()));
        }
        ASSERT_TRUE(writer.close());
    }
    std::istringstream in(out.str());
    ImageReaderJPEG reader;
    // The reduced size is known after open(), before any row is read. Both sides divide evenly
    // here, so rounding plays no part: 4000 / 8 = 500 and 3000 / 8 = 375.
    ASSERT_TRUE(reader.open(in, {{ImageTagJpegScale, Variant(8)}}));
    EXPECT_EQ(reader.width, 500u);
    EXPECT_EQ(reader.height, 375u);
}

// ImageMagick separates into YCCK marked by the Adobe segment, its ink complemented as
// Photoshop's: the reader gives the colours that ImageMagick and djpeg give back, and the
// picture's own within the losses of coding.
TEST(ImageReaderJPEG, ReadsImageMagicksCmykAsTheColoursImageMagickAndDjpegShow) {
    REQUIRE_TOOLS("convert", "djpeg");
    ScratchDirectory dir;
    const std::vector<unsigned char> original = picture(48, 40, 3);
    const std::string ppm = dir.write("c.ppm", makePnm(48, 40, 3, original));
    ASSERT_EQ(
        run("convert " + quote(ppm) + " -colorspace CMYK -quality 95 " + quote(dir / "c.jpg")), 0);
    const std::string jpeg = slurp(dir / "c.jpg");
    std::string magick;
    // Writes the picture to standard output, which run() captures, so ImageMagick's own view of
    // the file is had without another scratch file.
    ASSERT_EQ(run("convert " + quote(dir / "c.jpg") + " -colorspace sRGB -depth 8 ppm:-", &magick),
              0);
    const auto shown = parsePnm(magick);
    ASSERT_TRUE(shown.has_value());
    const auto decoded = djpeg(dir, jpeg);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->channels, 3);

    const Decoded d = decodeAll(jpeg);
    ASSERT_TRUE(complete(d));
    EXPECT_EQ(d.info.channels, 3);
    EXPECT_EQ(d.info.layout().toString(), "RGB");
    EXPECT_EQ(d.pixels, decoded->pixels);
    // Fatal, because the loop below indexes both buffers with the same position.
    ASSERT_EQ(d.pixels.size(), shown->pixels.size());
    int worst = 0;
    for (size_t i = 0; i < d.pixels.size(); ++i) {
        worst = std::max(worst, std::abs(int(d.pixels[i]) - int(shown->pixels[i])));
    }
    EXPECT_LE(worst, 1) << "ImageMagick's 16-bit arithmetic rounds once more";
    EXPECT_GT(psnr(d.pixels, original), 35.0);

    // The preview road (one eighth) gives djpeg's colours too; gray is their intensity.
    const Decoded eighth = decodeAll(jpeg, {{ImageTagJpegScale, Variant(8)}});
    ASSERT_TRUE(complete(eighth));
    EXPECT_EQ(eighth.info.layout().toString(), "RGB");
    const auto small = djpeg(dir, jpeg, "-scale 1/8 -dct fast -nosmooth");
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(eighth.pixels, small->pixels);
    const Decoded gray = decodeAll(jpeg, {{ImageTagJpegGray, Variant(1)}});
    ASSERT_TRUE(complete(gray));
    EXPECT_EQ(gray.info.layout().toString(), "I");
    ASSERT_EQ(gray.pixels.size() * 3, decoded->pixels.size());
    for (size_t p = 0; p < gray.pixels.size(); ++p) {
        const unsigned char* rgb = decoded->pixels.data() + 3 * p;
        // The weights add up to 1, so white stays at 255. They are applied to the sample values as
        // stored, and the bound of 1 leaves room for rounding of the colours and of the gray
        // value.
        const double intensity = 0.212671 * rgb[0] + 0.71516 * rgb[1] + 0.072169 * rgb[2];
        ASSERT_LE(std::abs(gray.pixels[p] - intensity), 1.0) << "pixel " << p;
    }
}

// Flat 8 x 8 patches of known ink, each coded as its case says: the Adobe segment means the
// samples are complemented (255 no ink), its absence that they are ink amounts as stored.
TEST(ImageReaderJPEG, ReadsCmykAndYcckAsTheirColoursWithOrWithoutTheAdobeSegment) {
    // Each entry pairs ink amounts with the colour they should give. For the last patch, R = (255
    // - 40)(255 - 30) / 255 = 189.7, rounded to 190; G = 55 * 225 / 255 = 48.5, rounded to 49; B =
    // 245 * 225 / 255 = 216.2, rounded to 216.
    struct Patch {
        unsigned char c, m, y, k;  // ink, 0 none
        unsigned char r, g, b;     // R = 255 (1 - C)(1 - K) ...
    };
    const Patch patches[] = {
        {0, 15, 17, 91, 164, 154, 153},  // a greyish stone, as ImageMagick separates it
        {0, 0, 0, 0, 255, 255, 255},     // no ink
        {255, 0, 0, 0, 0, 255, 255},     // cyan
        {0, 0, 0, 255, 0, 0, 0},         // black
        {40, 200, 10, 30, 190, 49, 216},
    };
    constexpr int kPatches = sizeof patches / sizeof patches[0];
    struct Case {
        const char* name;
        ink_jpeg::Coding coding;
        bool adobe;
    };
    const Case cases[] = {
        {"CMYK with the Adobe segment (complemented)", ink_jpeg::Coding::Cmyk, true},
        {"CMYK without it (ink amounts)", ink_jpeg::Coding::Cmyk, false},
        {"YCCK (complemented)", ink_jpeg::Coding::Ycck, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = 8 * kPatches;
        std::vector<unsigned char> samples;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < width; ++x) {
                // Each patch is 8 pixels wide in an image 8 pixels high, so it lines up with the
                // coding blocks and becomes a single pixel at one eighth.
                const Patch& p = patches[x / 8];
                for (unsigned char v : {p.c, p.m, p.y, p.k}) {
                    // An ink amount of 40 is stored as 215 when the Adobe segment is present and
                    // as 40 when it is not. The expected colour is the same in both cases, so a
                    // reader that ignores the segment fails one of them.
                    samples.push_back(c.adobe ? static_cast<unsigned char>(255 - v) : v);
                }
            }
        }
        const std::string jpeg = ink_jpeg::write(width, 8, samples, c.coding, c.adobe);
        ASSERT_FALSE(jpeg.empty());
        // Checks the fixture itself: were the segment missing or present against the case's
        // intent, the colour checks below would test the wrong rule.
        ASSERT_EQ(jpeg.find("Adobe") != std::string::npos, c.adobe);

        const Decoded d = decodeAll(jpeg);
        ASSERT_TRUE(complete(d));
        EXPECT_EQ(d.info.channels, 3);
        EXPECT_EQ(d.info.layout().toString(), "RGB");
        const Decoded eighth = decodeAll(jpeg, {{ImageTagJpegScale, Variant(8)}});
        ASSERT_TRUE(complete(eighth));
        ASSERT_EQ(eighth.info.width, uint64_t(kPatches));
        for (int k = 0; k < kPatches; ++k) {
            SCOPED_TRACE("patch " + std::to_string(k));
            const Patch& p = patches[k];
            // Samples the full-size image in the first row at column 8k + 3, well inside patch k,
            // and the reduced one at pixel k. Patch 2, for instance, is read at column 19 and at
            // pixel 2.
            for (const auto& [pixels, at] :
                 {std::pair{&d.pixels, size_t(8 * k + 3)}, std::pair{&eighth.pixels, size_t(k)}}) {
                const unsigned char* rgb = pixels->data() + 3 * at;
                // Quality 100 keeps a flat block within a step (two through the YCC transform).
                EXPECT_NEAR(rgb[0], p.r, 2);
                EXPECT_NEAR(rgb[1], p.g, 2);
                EXPECT_NEAR(rgb[2], p.b, 2);
            }
        }
    }
}

// Two components, or five: no colour model names them, so no gray or colour is made up.
TEST(ImageReaderJPEG, RefusesComponentsOfNoColourModelNamingTheirCount) {
    for (const int components : {2, 5}) {
        SCOPED_TRACE(components);
        const std::vector<unsigned char> samples(size_t(16) * 8 * components, 90);
        const std::string jpeg = ink_jpeg::writeComponents(16, 8, components, samples);
        ASSERT_FALSE(jpeg.empty());
        std::istringstream in(jpeg);
        ImageReaderJPEG reader;
        EXPECT_FALSE(reader.open(in, {}));
        // The whole message is compared, so rewording it in the reader means changing it here too.
        // The count in it must be that of the file, 2 or 5.
        EXPECT_EQ(reader.failure(), "a JPEG image of " + std::to_string(components) +
                                        " colour components, in no colour model this program "
                                        "reads");
    }
}

// ---------------------------------------------------------------------------------------------
// Reader protocol

TEST(ImageReaderJPEG, AcceptsRowsOnlyInOrder) {
    const std::string jpeg = writeJpeg(16, 12, 3, picture(16, 12, 3));
    std::istringstream in(jpeg);
    ImageReaderJPEG reader;
    ASSERT_TRUE(reader.open(in, {}));
    std::vector<unsigned char> row(16 * 3);
    // A refused row must leave the position alone: row 0 can still be read after the request for
    // row 5, and row 2 after the repeated request for row 1.
    EXPECT_FALSE(reader.readRow(5, row.data()));
    EXPECT_TRUE(reader.readRow(0, row.data()));
    EXPECT_TRUE(reader.readRow(1, row.data()));
    EXPECT_FALSE(reader.readRow(1, row.data()));
    EXPECT_TRUE(reader.readRow(2, row.data()));
    // Numbers outside the image are refused on both sides; with 12 rows, the last valid one is 11.
    EXPECT_FALSE(reader.readRow(-1, row.data()));
    EXPECT_FALSE(reader.readRow(12, row.data()));
    EXPECT_FALSE(reader.readTile(0, 0, row.data()));
    EXPECT_STREQ(reader.formatName(), "jpeg");
}

TEST(ImageReaderJPEG, PlainFileHasImageZeroOnly) {
    const std::string jpeg = writeJpeg(16, 12, 3, picture(16, 12, 3));
    std::istringstream in(jpeg);
    ImageReaderJPEG reader;
    EXPECT_EQ(reader.currentImage(), -1);
    ASSERT_TRUE(reader.open(in, {}));
    EXPECT_EQ(reader.currentImage(), 0);
    std::vector<unsigned char> row(16 * 3);
    ASSERT_TRUE(reader.readRow(0, row.data()));
    // Selecting the current image again decodes nothing anew: the next row is still row 1.
    EXPECT_TRUE(reader.seekImage(0));
    EXPECT_TRUE(reader.readRow(1, row.data()));
    // A file without a multi-picture index offers image 0 and nothing else. The refused requests
    // do not stop close() from succeeding below.
    EXPECT_FALSE(reader.seekImage(1));
    EXPECT_FALSE(reader.seekImage(-1));
    EXPECT_TRUE(reader.mpEntries().empty());
    EXPECT_TRUE(reader.close());
    EXPECT_EQ(reader.currentImage(), -1);
    // Row 2 would have been next, so the refusal comes from the closed state and not from the row
    // order.
    EXPECT_FALSE(reader.readRow(2, row.data()));
}

TEST(ImageReaderJPEG, CloseReadsTheRemainingRowsAndFinishesTheImage) {
    const std::string jpeg = writeJpeg(32, 100, 1, picture(32, 100, 1));
    std::istringstream in(jpeg);
    ImageReaderJPEG reader;
    ASSERT_TRUE(reader.open(in, {}));
    std::vector<unsigned char> row(32);
    // Stops after 10 of 100 rows, which leaves 90 for close() to get through before it can report
    // success.
    for (int y = 0; y < 10; ++y) {
        ASSERT_TRUE(reader.readRow(y, row.data()));
    }
    EXPECT_TRUE(reader.close());
    EXPECT_EQ(reader.currentImage(), -1);
    EXPECT_TRUE(reader.close());  // closing twice is harmless
}

TEST(ImageReaderJPEG, EmptyOrForeignDataFailsToOpen) {
    // The last two cases give their length explicitly; the segment case contains a zero byte, at
    // which a plain C string would end after four bytes.
    const std::string cases[] = {
        "", "not a jpeg file at all",
        std::string("\xFF\xD8\xFF\xD9", 4),          // start and end of image, nothing between
        std::string("\xFF\xD8\xFF\xE1\x00\x01", 6),  // a segment length below 2
    };
    for (const std::string& bytes : cases) {
        std::istringstream in(bytes);
        ImageReaderJPEG reader;
        EXPECT_FALSE(reader.open(in, {})) << bytes.size();
        EXPECT_EQ(reader.currentImage(), -1);
        unsigned char row[16];
        EXPECT_FALSE(reader.readRow(0, row));
        // A failed open leaves nothing to return to, so selecting image 0 must fail as well and
        // must not try the stream again.
        EXPECT_FALSE(reader.seekImage(0));
    }
}

TEST(ImageReaderJPEG, StreamWithExceptionsEnabledFailsWithoutThrowing) {
    const std::string jpeg = writeJpeg(64, 64, 3, picture(64, 64, 3));
    // Half a file makes the reader run into the end of the data, and with the exception mask set
    // below that makes the stream throw. The reader has to turn it into a plain false.
    std::istringstream in(jpeg.substr(0, jpeg.size() / 2));
    in.exceptions(std::ios::failbit | std::ios::badbit | std::ios::eofbit);
    ImageReaderJPEG reader;
    bool complete = true;
    // The block is a single macro argument, so a comma outside parentheses in it would split the
    // argument and break the build.
    EXPECT_NO_THROW({
        if (reader.open(in, {})) {
            std::vector<unsigned char> row(64 * 3);
            for (int y = 0; y < 64; ++y) {
                if (!reader.readRow(y, row.data())) {
                    complete = false;
                    break;
                }
            }
        } else {
            complete = false;
        }
    });
    EXPECT_FALSE(complete);
}

// ---------------------------------------------------------------------------------------------
// Damaged files

TEST(ImageReaderJPEG, TruncatedFileFailsInsteadOfInventingRows) {
    REQUIRE_TOOLS("cjpeg");
    ScratchDirectory dir;
    // A progressive file needs particular care: cut late, it still holds scans enough for a whole
    // but coarser picture, and that must not pass as a complete read either.
    const char* kinds[] = {"-quality 90", "-progressive", "-restart 1", "-arithmetic",
                           "-grayscale"};
    for (const char* args : kinds) {
        const std::string jpeg = cjpeg(dir, 96, 80, 3, args);
        const Decoded full = decodeAll(jpeg);
        ASSERT_TRUE(complete(full)) << args;
        const size_t scan = scanStart(jpeg);
        ASSERT_NE(scan, std::string::npos);
        for (double fraction : {0.0, 0.1, 0.5, 0.9}) {
            // Places the cut as a fraction of the scan data without the two bytes of the end
            // marker. With the scan at 600 and a size of 5602, a fraction of 0.5 cuts at 600 +
            // 2500 = 3100; a fraction of 0 keeps all the headers and no scan data.
            const size_t cut = scan + size_t((jpeg.size() - 2 - scan) * fraction);
            SCOPED_TRACE(std::string(args) + " cut at " + std::to_string(cut));
            const Decoded d = decodeAll(jpeg.substr(0, cut));
            EXPECT_FALSE(complete(d));
            // Rows delivered before the failure are the true ones.
            if (d.opened) {
                // Limits the comparison to the delivered rows, because the rest of the buffer is
                // zero and would differ from the full picture.
                const size_t n = size_t(d.rows) * d.info.width * d.info.channels;
                EXPECT_TRUE(
                    std::equal(d.pixels.begin(), d.pixels.begin() + n, full.pixels.begin()));
            }
        }
    }
}

TEST(ImageReaderJPEG, FileLackingOnlyItsEndMarkerReadsCompletely) {
    REQUIRE_TOOLS("cjpeg");
    ScratchDirectory dir;
    const std::string jpeg = cjpeg(dir, 96, 80, 3, "-quality 90");
    // Makes sure that the two bytes cut off below are the end marker and not picture data.
    ASSERT_EQ(jpeg.substr(jpeg.size() - 2), std::string("\xFF\xD9", 2));
    const Decoded full = decodeAll(jpeg);
    const Decoded d = decodeAll(jpeg.substr(0, jpeg.size() - 2));
    ASSERT_TRUE(complete(d));
    EXPECT_EQ(d.pixels, full.pixels);
}

TEST(ImageReaderJPEG, CorruptCompressedDataFailsTheRead) {
    REQUIRE_TOOLS("cjpeg");
    ScratchDirectory dir;
    struct Case {
        const char* args;
        std::string patch;
    };
    const Case cases[] = {
        {"-quality 90", std::string("\xFF\xD9", 2)},         // end of image inside the scan
        {"-restart 1", std::string("\xFF\xD5\xFF\xD2", 4)},  // restart markers out of order
        {"-quality 90", std::string(24, '\xFF')},            // an invalid Huffman code run
        {"-progressive", std::string("\xFF\xD9", 2)},
    };
    for (const Case& c : cases) {
        const std::string jpeg = cjpeg(dir, 96, 80, 3, c.args);
        std::string bad = jpeg;
        // Puts the damage a third of the way into the scan data, so the headers stay intact and
        // the file opens normally. The patch replaces as many bytes as it has, which keeps the
        // file length unchanged.
        const size_t at = scanStart(jpeg) + (jpeg.size() - scanStart(jpeg)) / 3;
        bad.replace(at, c.patch.size(), c.patch);
        EXPECT_FALSE(complete(decodeAll(bad))) << c.args;
    }
}

// ---------------------------------------------------------------------------------------------
// Multi-picture files

TEST(ImageReaderJPEG, SelectsEveryImageOfAMultiPictureFile) {
    REQUIRE_TOOLS("cjpeg", "djpeg");
    ScratchDirectory dir;
    const std::string first = cjpeg(dir, 40, 30, 3, "-quality 90", 1);
    // Differs from the first image in size, channel count and content, so a mix-up of the two
    // images shows in the dimensions before the pixels are compared.
    const std::string second = cjpeg(dir, 24, 16, 1, "-quality 80", 2);
    const auto firstPixels = djpeg(dir, first);
    const auto secondPixels = djpeg(dir, second);
    ASSERT_TRUE(firstPixels && secondPixels);
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian index" : "little-endian index");
        const std::string mpo = makeMpo(first, second, big);
        std::istringstream in(mpo);
        ImageReaderJPEG reader;
        ASSERT_TRUE(reader.open(in, {}));
        ASSERT_EQ(reader.mpEntries().size(), 2u);
        EXPECT_EQ(reader.mpEntries()[0].attribute, 0x20030000u);
        EXPECT_EQ(reader.mpEntries()[1].attribute, 0x00020002u);
        EXPECT_EQ(reader.mpEntries()[0].offset, 0u);
        EXPECT_EQ(reader.tags.at(ImageTagMake).toString(), "first");
        EXPECT_EQ(reader.tags.at(ImageTagMPFNumberOfImages).toInt(), 2);

        // Goes to the second image, back and forth again. Each seek must start at row 0 of the
        // chosen image and replace the size and tags of the previous one.
        for (int index : {1, 0, 1}) {
            ASSERT_TRUE(reader.seekImage(index)) << index;
            EXPECT_EQ(reader.currentImage(), index);
            const Pnm& expected = index == 0 ? *firstPixels : *secondPixels;
            ASSERT_EQ(reader.width, uint64_t(expected.width));
            ASSERT_EQ(reader.height, uint64_t(expected.height));
            ASSERT_EQ(reader.channels, expected.channels);
            EXPECT_EQ(reader.tags.at(ImageTagMake).toString(), index == 0 ? "first" : "second");
            // The index is stored in the first image, so its tag disappears with the second one,
            // whereas the entries themselves stay available whichever image is selected.
            EXPECT_EQ(reader.tags.count(ImageTagMPFNumberOfImages), index == 0 ? 1u : 0u);
            EXPECT_EQ(reader.mpEntries().size(), 2u);
            std::vector<unsigned char> pixels(expected.pixels.size());
            const size_t rowBytes = reader.width * reader.channels;
            for (uint64_t y = 0; y < reader.height; ++y) {
                ASSERT_TRUE(reader.readRow(int(y), pixels.data() + y * rowBytes));
            }
            EXPECT_EQ(pixels, expected.pixels);
        }
        // Two entries make 0 and 1 the valid numbers.
        EXPECT_FALSE(reader.seekImage(2));
    }
}

TEST(ImageReaderJPEG, MultiPictureIndexAgreesWithExiftool) {
    REQUIRE_TOOLS("cjpeg", "exiftool");
    ScratchDirectory dir;
    const std::string first = cjpeg(dir, 40, 30, 3, "", 1);
    const std::string second = cjpeg(dir, 24, 16, 3, "", 2);
    for (bool big : {false, true}) {
        const std::string path = dir.write("x.mpo", makeMpo(first, second, big));
        std::string out;
        // Asks for the image count and the position and length of the second image, printed as one
        // tab-separated line.
        ASSERT_EQ(run("exiftool -n -T -MPF:NumberOfImages -MPImage2:MPImageStart "
                      "-MPImage2:MPImageLength " +
                          quote(path),
                      &out),
                  0);
        std::ifstream in(path, std::ios::binary);
        ImageReaderJPEG reader;
        ASSERT_TRUE(reader.open(in, {}));
        ASSERT_EQ(reader.mpEntries().size(), 2u);
        const ImageReaderJPEG::MPEntry& e = reader.mpEntries()[1];
        // exiftool gives the second image's start as an absolute file position: the offset
        // plus the position of the MPF block (10: SOI, APP2 marker and length, "MPF" NUL).
        EXPECT_EQ(out,
                  "2\t" + std::to_string(e.offset + 10) + "\t" + std::to_string(e.size) + "\n");
    }
}

TEST(ImageReaderJPEG, EntryThatLeadsNowhereFailsAndLeavesTheReaderClosed) {
    REQUIRE_TOOLS("cjpeg");
    ScratchDirectory dir;
    const std::string first = cjpeg(dir, 40, 30, 3, "", 1);
    const std::string second = cjpeg(dir, 24, 16, 3, "", 2);
    for (uint32_t offset : {0x7FFFFF00u, 20u}) {  // beyond the file; inside the first image
        std::istringstream in(makeMpo(first, second, false, offset));
        ImageReaderJPEG reader;
        // Opening succeeds, because the first image is sound and the bad entry is not followed
        // until it is selected.
        ASSERT_TRUE(reader.open(in, {}));
        EXPECT_FALSE(reader.seekImage(1));
        EXPECT_EQ(reader.currentImage(), -1);
        unsigned char row[128];
        EXPECT_FALSE(reader.readRow(0, row));
        // A failed seek closes the reader for good: even the first image, readable a moment ago,
        // cannot be selected without a new open().
        EXPECT_FALSE(reader.seekImage(0));
    }
}

// ---------------------------------------------------------------------------------------------
// Metadata through the reader

TEST(ImageReaderJPEG, ReadsTheTagsExiftoolWrote) {
    REQUIRE_TOOLS("cjpeg", "exiftool");
    ScratchDirectory dir;
    const std::string path = dir.write("tagged.jpg", cjpeg(dir, 32, 24, 3, ""));
    // The -n switch makes exiftool take values such as Orientation=6 as raw numbers, and
    // -overwrite_original keeps it from leaving a backup copy. Values with spaces are in single
    // quotes for the shell.
    const std::string command =
        "exiftool -q -n -overwrite_original -Make=TestMake '-Model=Model X' -Orientation=6 "
        "-Software=sw '-ModifyDate=2020:01:02 03:04:05' -Artist=Me -ImageDescription=desc "
        "-ExposureTime=0.004 -FNumber=2.8 -ISO=200 '-DateTimeOriginal=2021:05:06 07:08:09' "
        "-FocalLength=4.15 -FocalLengthIn35mmFormat=29 -ShutterSpeedValue=0.004 "
        "-ApertureValue=2.8 -FocalPlaneXResolution=1000 -FocalPlaneYResolution=1000 "
        "-FocalPlaneResolutionUnit=3 -GPSLatitude=50.8715 -GPSLatitudeRef=S "
        "-GPSLongitude=4.69698 -GPSLongitudeRef=W -GPSAltitude=21.18 -GPSAltitudeRef=1 "
        "-GPSImgDirection=8.95 -XMP-dc:Title=hello ";
    ASSERT_EQ(run(command + quote(path)), 0);
    const TagMap tags = readTags(path);
    // Demands that each row of the table was present in the file, so a value exiftool did not
    // write cannot slip through as absent on both sides.
    EXPECT_EQ(expectTagsMatchExiftool(path, tags), int(std::size(kTagChecks)));
    // Spot checks against the values written, independent of exiftool's reading.
    EXPECT_EQ(tags.at(ImageTagModel).toString(), "Model X");
    EXPECT_EQ(tags.at(ImageTagOrientation).toInt(), 6);
    EXPECT_EQ(tags.at(ImageTagGPSLatitudeRef).toString(), "S");
    EXPECT_NEAR(tags.at(ImageTagExposureTime).toDouble(), 0.004, 1e-12);
    // Fatal, because at() in the next step would throw if the packet were missing.
    ASSERT_EQ(tags.count(ImageTagXMP), 1u);
    const auto xmp = tags.at(ImageTagXMP).toUCharVector();
    EXPECT_NE(std::string(xmp.begin(), xmp.end()).find("hello"), std::string::npos);
}

TEST(ImageReaderJPEG, RealPhonePhotosMatchExiftool) {
    REQUIRE_TOOLS("exiftool");
    const char* root = std::getenv("ORB_TESTDATA_DIR");
    // An unset variable and an empty one both fall back to the default folder.
    const std::string folder = std::string(root && *root ? root : "/var/cache/orbisculp-testdata") +
                               "/opencv-doc/usr/share/doc/opencv-doc/examples/data/";
    for (const char* name : {"leuvenA.jpg", "leuvenB.jpg"}) {
        const std::string path = folder + name;
        if (!std::filesystem::exists(path)) {
            // Ends the whole test, not just this round of the loop: if the first photo is missing,
            // the second is not looked at.
            GTEST_SKIP() << path << " is missing: run scripts/fetch-testdata";
        }
        SCOPED_TRACE(name);
        const TagMap tags = readTags(path);
        // Real photos carry a part of the table, hence a lower bound instead of the full count. It
        // also keeps the comparison from passing on files with hardly any tags.
        EXPECT_GE(expectTagsMatchExiftool(path, tags), 15);
        EXPECT_EQ(tags.count(ImageTagGPSLatitude), 1u);
        EXPECT_EQ(tags.count(ImageTagFocalLength), 1u);
        const Decoded d = decodeAll(slurp(path));
        EXPECT_TRUE(complete(d));
    }
}

// ---------------------------------------------------------------------------------------------
// Writer

TEST(ImageWriterJPEG, WritesFilesThatDjpegAndIdentifyRead) {
    REQUIRE_TOOLS("djpeg", "identify");
    struct Case {
        int channels;
        TagMap tags;
        int quality;
        const char* colourspace;
    };
    // The first case sets no quality tag and so pins the default of 90; the other two check that
    // the tag is honoured. identify estimates the quality from the file itself.
    const Case cases[] = {
        {3, {}, 90, "sRGB"},
        {3, {{ImageTagJpegQuality, Variant(99)}}, 99, "sRGB"},
        {1, {{ImageTagJpegQuality, Variant(75)}}, 75, "Gray"},
    };
    ScratchDirectory dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        const auto source = picture(71, 43, c.channels);
        const std::string jpeg = writeJpeg(71, 43, c.channels, source, c.tags);
        ASSERT_FALSE(jpeg.empty());
        const std::string path = dir.write("w.jpg", jpeg);
        std::string out;
        ASSERT_EQ(run("identify -format '%m %w %h %[colorspace] %Q' " + quote(path), &out), 0);
        EXPECT_EQ(out,
                  std::string("JPEG 71 43 ") + c.colourspace + " " + std::to_string(c.quality));
        const auto decoded = djpeg(dir, jpeg);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->channels, c.channels);
        // Quality 75 loses more detail than 90 or 99, so its bound is lower.
        EXPECT_GT(psnr(decoded->pixels, source), c.quality >= 90 ? 34.0 : 30.0);
        // Our reader sees exactly what the independent decoder sees.
        EXPECT_EQ(decodeAll(jpeg).pixels, decoded->pixels);
    }
}

TEST(ImageWriterJPEG, ChoosesGrayOrRgbFromTheRequestedRoles) {
    struct Case {
        int channels;
        // Channel index of each role, with -1 for a role that is not given.
        int32_t r, g, b, a, i;
        int expectedChannels;
        const char* layout;
    };
    // The second case has its channels in B, G, R, A order: it is still written as RGB and alpha
    // is dropped. Colour needs all three roles within the channel count; in the last case B points
    // at channel 2 of an image with channels 0 and 1, so gray is chosen.
    const Case cases[] = {
        {3, 0, 1, 2, -1, -1, 3, "RGB"}, {4, 2, 1, 0, 3, -1, 3, "RGB"},
        {3, 0, 1, -1, -1, -1, 1, "I"},                                 // no B role
        {1, -1, -1, -1, -1, 0, 1, "I"}, {2, 0, 1, 2, -1, -1, 1, "I"},  // B beyond the channel count
    };
    for (const Case& c : cases) {
        ImageInfo info;
        info.width = 8;
        info.height = 8;
        info.channels = c.channels;
        // Asks on purpose for floats and tiles, which the writer replaces. After open() its own
        // fields, checked below, tell what will be stored, and callers have to go by them and not
        // by their request.
        info.dataType = ImageDataType::F32;
        info.tileWidth = 16;
        info.tileHeight = 16;
        info.R = c.r;
        info.G = c.g;
        info.B = c.b;
        info.A = c.a;
        info.I = c.i;
        std::ostringstream out;
        ImageWriterJPEG writer;
        ASSERT_TRUE(writer.open(out, info));
        EXPECT_EQ(writer.channels, c.expectedChannels);
        EXPECT_EQ(writer.dataType, ImageDataType::U8);
        EXPECT_EQ(writer.tileWidth, 0);
        EXPECT_EQ(writer.tileHeight, 0);
        EXPECT_EQ(writer.layout().toString(), c.layout);
        EXPECT_EQ(writer.A, -1);
    }
}

TEST(ImageWriterJPEG, RefusesToFinishAFileWithMissingRows) {
    // Covers a writer that never got a row and one stopped in the middle.
    for (int written : {0, 3}) {
        std::ostringstream out;
        {
            ImageInfo info;
            info.width = 16;
            info.height = 10;
            info.channels = 1;
            info.I = 0;
            ImageWriterJPEG writer;
            ASSERT_TRUE(writer.open(out, info));
            const std::vector<unsigned char> row(16, 200);
            for (int y = 0; y < written; ++y) {
                ASSERT_TRUE(writer.writeRow(y, row.data()));
            }
            // The first close() reports the missing rows and ends the writer's work, so the second
            // has no error left to return.
            EXPECT_FALSE(writer.close());
            EXPECT_TRUE(writer.close());  // nothing left to report
        }
        // Read after the block has ended, so the writer's destructor has run too; it must not add
        // the end marker that close() withheld.
        const std::string bytes = out.str();
        EXPECT_FALSE(bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\xFF\xD9");
        EXPECT_FALSE(complete(decodeAll(bytes)));
    }
}

TEST(ImageWriterJPEG, DestructorOfACompleteWriterFinishesTheFile) {
    std::ostringstream out;
    const auto source = picture(20, 10, 3);
    {
        // No close() here: leaving the block runs the destructor, which has to finish the file
        // once all rows are in. The stream is declared outside so that it is still there for that
        // and for the check afterwards.
        ImageInfo info;
        info.width = 20;
        info.height = 10;
        info.channels = 3;
        info.R = 0;
        info.G = 1;
        info.B = 2;
        ImageWriterJPEG writer;
        ASSERT_TRUE(writer.open(out, info));
        for (int y = 0; y < 10; ++y) {
            // 60 bytes per row: 20 pixels of 3 channels.
            ASSERT_TRUE(writer.writeRow(y, source.data() + y * 60));
        }
    }
    EXPECT_TRUE(complete(decodeAll(out.str())));
}

TEST(ImageWriterJPEG, RejectsUnwritableSizesAndWritesNothing) {
    struct Case {
        uint64_t width, height;
    };
    // 65501 lies one above libjpeg's limit of 65500 per side. The last width, 2^32 + 8, would turn
    // into a harmless looking 8 if it were cut to 32 bits before the check.
    for (const Case& c :
         {Case{0, 10}, Case{10, 0}, Case{65501, 10}, Case{10, 70000}, Case{(1ull << 32) + 8, 8}}) {
        std::ostringstream out;
        ImageInfo info;
        info.width = c.width;
        info.height = c.height;
        info.channels = 1;
        info.I = 0;
        ImageWriterJPEG writer;
        EXPECT_FALSE(writer.open(out, info)) << c.width << "x" << c.height;
        // Nothing was opened, so there is nothing to finish and no error to report.
        EXPECT_TRUE(writer.close());
        EXPECT_TRUE(out.str().empty());
        const unsigned char row[16] = {};
        EXPECT_FALSE(writer.writeRow(0, row));
    }
}

TEST(ImageWriterJPEG, AcceptsRowsOnlyInOrder) {
    ImageInfo info;
    info.width = 4;
    info.height = 3;
    info.channels = 1;
    info.I = 0;
    std::ostringstream out;
    ImageWriterJPEG writer;
    ASSERT_TRUE(writer.open(out, info));
    const unsigned char row[4] = {1, 2, 3, 4};
    // The same rule as in the reader: a refused row does not advance the position, so row 0 is
    // accepted afterwards. Row 3 is refused further down because the image ends at row 2.
    EXPECT_FALSE(writer.writeRow(1, row));
    EXPECT_TRUE(writer.writeRow(0, row));
    EXPECT_FALSE(writer.writeRow(0, row));
    EXPECT_TRUE(writer.writeRow(1, row));
    EXPECT_TRUE(writer.writeRow(2, row));
    EXPECT_FALSE(writer.writeRow(3, row));
    EXPECT_FALSE(writer.writeTile(0, 0, row));
    EXPECT_TRUE(writer.close());
}

TEST(ImageWriterJPEG, ReportsAFailingStream) {
    const auto source = picture(512, 512, 3);
    // A first, undisturbed run gives the exact file size, from which the later limits are derived.
    const size_t size = writeJpeg(512, 512, 3, source).size();
    ASSERT_GT(size, 3 * 4096u);
    // The limits move the failure from the very first byte through the headers and rows to the
    // last byte of the file. At size - 1 nearly all has been accepted, and the loss of one byte
    // must still be reported.
    for (size_t limit : {size_t(0), size_t(100), size_t(5000), size / 2, size - 1}) {
        SCOPED_TRACE(limit);
        LimitedBuffer buffer(limit);
        std::ostream out(&buffer);
        ImageInfo info;
        info.width = 512;
        info.height = 512;
        info.channels = 3;
        info.R = 0;
        info.G = 1;
        info.B = 2;
        ImageWriterJPEG writer;
        bool ok = writer.open(out, info);
        // The first refusal ends the writing. Which call reports it depends on when the data
        // reaches the stream, so the test asks just that one of open(), writeRow() or close()
        // returns false.
        for (int y = 0; ok && y < 512; ++y) {
            ok = writer.writeRow(y, source.data() + y * 1536);
        }
        if (ok) {
            ok = writer.close();
        }
        EXPECT_FALSE(ok);
    }
}

TEST(ImageWriterJPEG, WritesTheXmpPacketThatExiftoolAndTheReaderRead) {
    REQUIRE_TOOLS("exiftool");
    const std::string packet =
        "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='image/jpeg'/></rdf:RDF>"
        "</x:xmpmeta><?xpacket end='w'?>";
    // The same bytes in three Variant types. All must produce the same segment, because callers
    // may hold the packet in any of these forms.
    const Variant forms[] = {
        Variant(reinterpret_cast<const signed char*>(packet.data()), packet.size()),
        Variant(reinterpret_cast<const unsigned char*>(packet.data()), packet.size()),
        Variant(packet),
    };
    ScratchDirectory dir;
    for (const Variant& form : forms) {
        SCOPED_TRACE(form.type());
        const std::string jpeg = writeJpeg(16, 16, 3, picture(16, 16, 3), {{ImageTagXMP, form}});
        ASSERT_FALSE(jpeg.empty());
        const std::string path = dir.write("xmp.jpg", jpeg);
        std::string xmp;
        ASSERT_EQ(run("exiftool -b -XMP " + quote(path), &xmp), 0);
        EXPECT_EQ(xmp, packet);
        // Done for one form alone: the packets were just found equal byte for byte, so parsing the
        // others would add nothing.
        if (form.type() == Variant::Int8) {  // exiftool parses the packet, too
            std::string format;
            run("exiftool -s3 -XMP-dc:Format " + quote(path), &format);
            EXPECT_EQ(format, "image/jpeg\n");
        }
        const TagMap tags = readTags(path);
        const auto bytes = tags.at(ImageTagXMP).toUCharVector();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), packet);
    }
}

TEST(ImageWriterJPEG, RefusesAnXmpPacketTooLongForOneSegment) {
    // A segment holds at most 65535 bytes including its two length bytes, which leaves 65533. The
    // XMP identifier in front of the packet takes 29, so 65504 bytes are the longest that fit.
    const std::string fits(65533 - 29, 'x');
    EXPECT_FALSE(writeJpeg(8, 8, 1, picture(8, 8, 1), {{ImageTagXMP, Variant(fits)}}).empty());
    std::ostringstream out;
    ImageInfo info;
    info.width = 8;
    info.height = 8;
    info.channels = 1;
    info.I = 0;
    // One byte more than the packet accepted above. The refusal must come before any output, as
    // the empty stream shows.
    info.tags[ImageTagXMP] = Variant(fits + "y");
    ImageWriterJPEG writer;
    EXPECT_FALSE(writer.open(out, info));
    EXPECT_TRUE(out.str().empty());
}

TEST(ImageReaderJPEG, ChecksTheCoefficientBuffersAgainstTheBudgetBeforeTheFirstRow) {
    // 65500 x 65500 progressive, no scan data: the one-eighth output is 8188 x 8188 x 3 (201 MB),
    // but libjpeg keeps every full-size coefficient (25.7 GB) until the last scan.
    const uint64_t side = 65500;
    const uint64_t blocks = (side + 7) / 8;
    // Each 8 x 8 block has 64 coefficients of 2 bytes, for three components. 65500 pixels make
    // 8188 blocks per side, so the product is 8188 * 8188 * 384 = 25,744,644,096 bytes.
    const uint64_t coefficients = blocks * blocks * 64 * 2 * 3;
    struct Case {
        const char* name;
        bool progressive;
        int scale;
        uint64_t width;
    };
    const Case kCases[] = {
        {"progressive", true, 1, side},
        {"progressive, one eighth", true, 8, (side + 7) / 8},
        {"baseline", false, 1, side},
        {"baseline, one eighth", false, 8, (side + 7) / 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(hostile_image::jpegWithoutScanData(65500, 65500, c.progressive));
        TagMap options;
        options[ImageTagJpegScale] = Variant(c.scale);
        ImageReaderJPEG reader;
        ASSERT_TRUE(reader.open(in, options));
        EXPECT_EQ(reader.width, c.width);
        if (c.progressive) {
            // The bound is the same at one eighth: scaling shrinks the output, but not the
            // coefficients that are kept.
            EXPECT_GE(reader.workingBytes(false), coefficients);
        } else {
            // A baseline file can be decoded as it is read, so the need grows with the width and
            // not with the height. At full size the bound is 65500 * 192, about 12.6 MB.
            EXPECT_LT(reader.workingBytes(false), c.width * 3 * 64);  // a few row groups
        }
        // One byte below the stated need, so the refusal also shows that the number from
        // workingBytes() is the one held against the budget. The budget ends with each round of
        // the loop.
        const ScopedDecodeBudget budget(reader.workingBytes(false) - 1);
        std::vector<unsigned char> row(static_cast<size_t>(reader.rowBytes()));
        // Running out of budget is thrown as an exception, while damaged data makes readRow()
        // return false; callers can tell the two apart.
        EXPECT_THROW((void)reader.readRow(0, row.data()), DecodeBudgetExceeded);
    }
}

TEST(ImageReaderJPEG, RefusesStreamsThatEndBeforeTheFirstScan) {
    // Tables only, or cut inside the frame header: nothing to decode, so no image is opened.
    const std::string full = hostile_image::jpegWithoutScanData(16, 16, false, 1);
    const size_t sos = full.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    // Length 2 leaves nothing but the start marker, and sos stops right in front of the scan
    // header, with all the tables and the frame header in place.
    for (const size_t length : {size_t{2}, size_t{71}, sos}) {
        SCOPED_TRACE(length);
        std::istringstream in(full.substr(0, length));
        ImageReaderJPEG reader;
        EXPECT_FALSE(reader.open(in, TagMap()));
    }
    // With its scan header the same stream opens, and its first row fails for want of data.
    std::istringstream in(full);
    ImageReaderJPEG reader;
    ASSERT_TRUE(reader.open(in, TagMap()));
    unsigned char row[16];
    EXPECT_FALSE(reader.readRow(0, row));
}

}  // namespace jpeg_test

}  // namespace orb
