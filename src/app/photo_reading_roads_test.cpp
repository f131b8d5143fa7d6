// Photos as a script adds them through `orbisculp --script`: what the program reads from them
// (pixels, thumbnails, the GPS position) is what they hold, or nothing where they hold nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/testing/program_runner.h"
#include "document/model/testing/unreadable_photos.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/typed_image.h"
#include "image/formats/image_io.h"
#include "image/formats/sgi.h"
#include "image/formats/testing/cr2_test_support.h"
#include "image/formats/testing/exr_forms.h"
#include "image/formats/testing/exr_oracle.h"
#include "image/formats/testing/image_io_test_support.h"
#include "image/formats/testing/jpeg_test_support.h"
#include "image/formats/testing/tiff_test_support.h"

namespace orb {
namespace photo_reading_roads_test {

// The reader's refusal of an OpenEXR file whose blocks hold less than its header declares.
const std::string kLyingBlocks =
    "an OpenEXR image whose blocks do not hold the pixels its header declares (a data window "
    "its blocks do not fit, or damaged blocks)";

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramResult;
using testing::runProgram;
using namespace std::chrono_literals;

ProgramResult runScript(const ScratchDirectory& dir, const std::string& body,
                        std::vector<std::string> args) {
    const std::string script = dir.write("photos.py", body);
    args.insert(args.begin(), {"--script", script});
    return runProgram(args, dir.path(), testing::privateHomeIn(dir.path()), 120s);
}

// Adds the two photos `paths` through a script and reads each one's middle pixel, in full and in
// the thumbnail, as 164, 154, 153 within `tolerance` codes; a 16-bit TIFF (named "...16.tif",
// its full image in 16-bit codes) within 2. Prints "<label> reads as" for each photo read.
ProgramResult addAndReadTheColours(const ScratchDirectory& dir,
                                   const std::vector<std::string>& paths, int tolerance) {
    return runScript(dir, "TOLERANCE = " + std::to_string(tolerance) + R"(
import Orbisculp, sys
chunk = Orbisculp.app.document.addChunk()
assert chunk.addPhotos(sys.argv[1:])
assert len(chunk.cameras) == 2, len(chunk.cameras)
for camera in chunk.cameras:
    image = camera.photo.image()
    thumbnail = camera.photo.thumbnail(32, 24).image()
    for name, got in (("image", image), ("thumbnail", thumbnail)):
        assert got.channels == "RGB", (camera.label, name, got.channels)
        pixel = got[got.width // 2, got.height // 2]
        wide = camera.label.endswith("16.tif")
        scale = 257 if name == "image" and wide else 1
        tolerance = 2 if wide else TOLERANCE
        assert all(abs(a / scale - b) <= tolerance for a, b in zip(pixel, (164, 154, 153))), (camera.label, name, pixel)
    print(camera.label, "reads as", image[10, 10])
)",
                     paths);
}

// A photo saved as CMYK (ImageMagick's YCCK JPEG marked by the Adobe segment, its ink
// complemented; and a separated TIFF) is read as the colours it holds, 164, 154, 153, in full and
// in the thumbnail, not as a near-white grey.
TEST(PhotoReadingRoads, ACmykPhotoIsReadAsItsColours) {
    if (image_test::findTool("convert").empty()) {
        GTEST_SKIP() << "ImageMagick's convert is missing (Debian package imagemagick)";
    }
    ScratchDirectory dir;
    const std::string jpeg = dir / "view.jpg";
    const std::string tiff = dir / "view.tif";
    for (const std::string& path : {jpeg, tiff}) {
        ASSERT_EQ(
            image_test::runTool({"convert", "-size", "64x48", "xc:rgb(164,154,153)", "-colorspace",
                                 "CMYK", "-depth", "8", "-quality", "100", path}),
            0);
    }
    const ProgramResult r = addAndReadTheColours(dir, {jpeg, tiff}, 2);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("view.jpg reads as"));
    EXPECT_THAT(r.out, HasSubstr("view.tif reads as"));
}

// The bytes of `values`, as libtiff takes a scanline of them.
std::vector<uint8_t> bytesOf(const std::vector<float>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// A photo saved as SGI LogLuv (the XYZ of sRGB 164, 154, 153, in both of the codec's
// compressions) is read as 16-bit sRGB codes of those colours, in full and in the thumbnail, not
// as linear light, which the orthomosaic and the thumbnails would show dark or pale.
TEST(PhotoReadingRoads, ALogLuvPhotoIsReadAsItsColours) {
    ScratchDirectory dir;
    const uint32_t width = 64;
    const uint32_t height = 48;
    std::vector<float> xyz;
    for (uint32_t i = 0; i < width * height; ++i) {
        xyz.insert(xyz.end(), {0.3261f, 0.3329f, 0.3489f});
    }
    std::vector<std::string> paths;
    struct Form {
        const char* name;
        uint16_t compression;
    };
    for (const Form& form :
         {Form{"logluv32.tif", COMPRESSION_SGILOG}, Form{"logluv24.tif", COMPRESSION_SGILOG24}}) {
        const uint16_t compression = form.compression;
        paths.push_back(dir / form.name);
        const tiff_test::LibtiffLayout layout{
            width, height, 3, 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_LOGLUV};
        ASSERT_TRUE(tiff_test::writeLibtiffFile(paths.back(), layout, bytesOf(xyz), [&](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
            TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
        }));
    }
    const ProgramResult r = runScript(dir, R"(
import Orbisculp, sys
chunk = Orbisculp.app.document.addChunk()
assert chunk.addPhotos(sys.argv[1:])
assert len(chunk.cameras) == 2, chunk.cameras
for camera in chunk.cameras:
    image = camera.photo.image()
    assert (image.channels, image.data_type) == ("RGB", "U16"), (image.channels, image.data_type)
    thumbnail = camera.photo.thumbnail(32, 24).image()
    for name, got, scale in (("image", image, 257), ("thumbnail", thumbnail, 1)):
        pixel = got[got.width // 2, got.height // 2]
        # 24-bit LogLuv keeps its chromaticity coarser than the 32-bit form: a few codes more.
        assert all(abs(a / scale - b) <= 6 for a, b in zip(pixel, (164, 154, 153))), (camera.label, name, pixel)
    print(camera.label, "reads as", image[10, 10])
)",
                                      paths);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("logluv32.tif reads as"));
    EXPECT_THAT(r.out, HasSubstr("logluv24.tif reads as"));
}

// A photo saved as OpenEXR holds the light of sRGB 164, 154, 153 (linear values): in every form
// (half and float, scanlines and tiles, RGB, RGBA, luminance alone or with alpha, and luminance
// and chroma) it is read as 16-bit sRGB codes of those colours, in full and in the thumbnail, as
// a 16-bit TIFF is, not as linear light, which the orthomosaic and the thumbnails would show dark
// (108, 93, 90). A luminance photo reads as the gray of that light's luminance, 156; with alpha
// too, whose thumbnail showed the alpha (255). Image.open of the file, which is no photo, keeps
// the floats it holds.
TEST(PhotoReadingRoads, AnOpenExrPhotoIsReadAsItsColours) {
    ScratchDirectory dir;
    const int width = 64;
    const int height = 48;
    const float linear[3] = {0.371238f, 0.323143f, 0.318547f};
    const float luminance = 0.333036f;
    const float alpha = 1.0f;
    using exr_forms::Channels;
    using exr_oracle::PixelType;
    const exr_oracle::Compression Zip = exr_oracle::Compression::Zip;
    const exr_forms::Form forms[] = {
        {"half_rgb.exr", Channels::Rgb, PixelType::Half, false, Zip},
        {"float_rgb_tiles.exr", Channels::Rgb, PixelType::Float, true, Zip, 16},
        {"half_rgba_tiles.exr", Channels::Rgba, PixelType::Half, true, Zip, 16},
        {"float_rgba.exr", Channels::Rgba, PixelType::Float, false, Zip},
        {"half_y_grey.exr", Channels::Luminance, PixelType::Half, false, Zip},
        {"float_y_grey_tiles.exr", Channels::Luminance, PixelType::Float, true, Zip, 16},
        {"half_ya_grey.exr", Channels::LuminanceAlpha, PixelType::Half, false, Zip},
        {"float_ya_grey_tiles.exr", Channels::LuminanceAlpha, PixelType::Float, true, Zip, 16},
        {"half_yc.exr", Channels::LuminanceChroma, PixelType::Half, false, Zip},
    };
    std::vector<std::string> paths;
    for (const exr_forms::Form& form : forms) {
        std::vector<float> values;
        for (int i = 0; i < width * height; ++i) {
            if (form.channels == Channels::Luminance || form.channels == Channels::LuminanceAlpha) {
                values.push_back(luminance);
            } else {
                values.insert(values.end(), std::begin(linear), std::end(linear));
            }
            if (exr_forms::hasAlpha(form.channels)) {
                values.push_back(alpha);
            }
        }
        const std::string file = exr_forms::writeForm(form, width, height, values).file;
        paths.push_back(dir.write(form.name, file));
    }
    const ProgramResult r = runScript(dir, R"(
import Orbisculp, sys
chunk = Orbisculp.app.document.addChunk()
assert chunk.addPhotos(sys.argv[1:])
assert len(chunk.cameras) == len(sys.argv) - 1, chunk.cameras
for camera in chunk.cameras:
    image = camera.photo.image()
    assert (image.channels, image.data_type) == ("RGB", "U16"), (camera.label, image.channels, image.data_type)
    thumbnail = camera.photo.thumbnail(32, 24).image()
    colour = (156, 156, 156) if "grey" in camera.label else (164, 154, 153)
    for name, got, scale in (("image", image, 257), ("thumbnail", thumbnail, 1)):
        pixel = got[got.width // 2, got.height // 2]
        assert all(abs(a / scale - b) <= 1.5 for a, b in zip(pixel, colour)), (camera.label, name, pixel)
    print(camera.label, "reads as", image[10, 10])
stored = Orbisculp.Image.open(sys.argv[1], datatype="F32")[0, 0]
assert abs(stored[0] - 0.3712) < 1e-3, stored
print("Image.open gives linear light")
)",
                                      paths);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Image.open gives linear light"));
    for (const exr_forms::Form& form : forms) {
        EXPECT_THAT(r.out, HasSubstr(std::string(form.name) + " reads as"));
    }
}

// OpenEXR photos as renderers and compositors write them, each beside the 16-bit TIFF of the same
// light (grey, or colour; with alpha where the photo has one): a grey with a depth (Y and Z in
// halves; Y, A and Z in floats, by tiles; an unnamed "N" and Z), and photos that are the first part
// of a two-part file (tiled ZIP 16 x 16, mipmapped, by scanlines). Added through a script, each
// reads as its TIFF does, every pixel of photo.image() within a code and of the thumbnail within
// one: never the depth taken for the grey (white, 65535 and 255), nor refused as a file whose
// blocks lie.
TEST(PhotoReadingRoads, OpenExrPhotosWithADepthOrOfTwoPartsReadAsTheirTiffs) {
    ScratchDirectory dir;
    using exr_forms::Channels;
    using exr_oracle::PixelType;
    const exr_oracle::Compression Zip = exr_oracle::Compression::Zip;
    const PixelType H = PixelType::Half;
    const PixelType F = PixelType::Float;
    const exr_forms::Form forms[] = {
        {"half_y_z", Channels::LuminanceDepth, H, false, Zip},
        {"float_y_a_z_tiles", Channels::LuminanceAlphaDepth, F, true, Zip, 16},
        {"half_n_z", Channels::UnnamedDepth, H, false, exr_oracle::Compression::Piz},
        {"half_rgb_second_part_tiles", Channels::Rgb, H, true, Zip, 16, false, 2},
        {"half_y_second_part_mipmap", Channels::Luminance, H, true, Zip, 16, true, 2},
        {"float_rgba_second_part_lines", Channels::Rgba, F, false, Zip, 16, false, 2},
    };
    const int width = 64;
    const int height = 48;
    std::vector<std::string> paths;
    for (const exr_forms::Form& form : forms) {
        const int n = exr_forms::channelCount(form.channels);
        const bool alpha = exr_forms::hasAlpha(form.channels);
        std::vector<float> light;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < n; ++c) {
                    light.push_back(alpha && c == n - 1
                                        ? 0.25f + 0.75f * float(x) / float(width - 1)
                                        : 0.001f + 0.012f * float(x + 3 * c) + 0.008f * float(y));
                }
            }
        }
        const exr_forms::Written written = exr_forms::writeForm(form, width, height, light);
        paths.push_back(dir.write(std::string(form.name) + ".exr", written.file));
        const std::string tiff = dir / (std::string(form.name) + ".tif");
        ASSERT_TRUE(exr_forms::writeSixteenBitTiff(tiff, form, width, height, written.held));
        paths.push_back(tiff);
    }
    const ProgramResult r = runScript(dir, R"(
import Orbisculp, sys
chunk = Orbisculp.app.document.addChunk()
assert chunk.addPhotos(sys.argv[1:])
photos = {camera.label: camera.photo for camera in chunk.cameras}
assert len(photos) == len(sys.argv) - 1, sorted(photos)

def off(a, b, scale):
    assert (a.width, a.height, a.channels) == (b.width, b.height, b.channels), (a, b)
    return max(abs(p - q) / scale for y in range(a.height) for x in range(a.width)
               for p, q in zip(a[x, y], b[x, y]))

for label in sorted(photos):
    if not label.endswith(".exr"):
        continue
    exr, tiff = photos[label], photos[label[:-4] + ".tif"]
    image, twin = exr.image(), tiff.image()
    assert (image.channels, image.data_type) == (twin.channels, twin.data_type), (label, image.channels, twin.channels)
    assert off(image, twin, 1) <= 1, (label, image[5, 5], twin[5, 5], image[40, 30], twin[40, 30])
    thumbnail, its = exr.thumbnail(32, 24).image(), tiff.thumbnail(32, 24).image()
    assert off(thumbnail, its, 1) <= 1, (label, thumbnail[5, 5], its[5, 5])
    print(label, "reads as its TIFF", image[5, 5], image[40, 30], flush=True)
)",
                                      paths);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const exr_forms::Form& form : forms) {
        EXPECT_THAT(r.out, HasSubstr(std::string(form.name) + ".exr reads as its TIFF"));
    }
}

// A JPEG with a GPS block: N 46 57 0 (or what `latitude` holds), E 7 27 0, 500 m.
std::string gpsPhoto(const std::vector<std::pair<int64_t, int64_t>>& latitude) {
    using namespace jpegtest;
    typed_image<unsigned char> canvas(64, 48, 3);
    for (size_t y = 0; y < 48; ++y) {
        for (size_t x = 0; x < 64 * 3; ++x) {
            canvas.data[y * canvas.stride + x] = static_cast<unsigned char>(x * 3 + y);
        }
    }
    std::ostringstream out;
    EXPECT_TRUE(writeImageU8(out, ImageFormat::JPEG, canvas, TagMap()));
    Ifd gps{{asciiEntry(0x0001, std::string("N\0", 2)), rationalEntry(0x0002, latitude),
             asciiEntry(0x0003, std::string("E\0", 2)),
             rationalEntry(0x0004, {{7, 1}, {27, 1}, {0, 1}}), bytesEntry(0x0005, 1, {0}),
             rationalEntry(0x0006, {{500, 1}})}};
    const std::string exif =
        exifPayload(TiffBlock(true).build({Ifd{{pointerEntry(0x8825, &gps)}}}));
    return insertAfterSoi(out.str(), segment(0xE1, exif));
}

// An undefined value in the GPS block (0/0 degrees beside valid minutes, or 46/0) is no number:
// the photo is added at no position, as one without GPS is, and the chunk keeps the other
// photo's measured one; it is not placed at 0.95 degrees north.
TEST(PhotoReadingRoads, AnUndefinedGpsValuePlacesThePhotoNowhere) {
    ScratchDirectory dir;
    const std::string valid = dir.write("valid.jpg", gpsPhoto({{46, 1}, {57, 1}, {0, 1}}));
    const std::string undefined = dir.write("undefined.jpg", gpsPhoto({{0, 0}, {57, 1}, {0, 1}}));
    const std::string infinite = dir.write("infinite.jpg", gpsPhoto({{46, 0}, {57, 1}, {0, 1}}));
    const ProgramResult r = runScript(dir, R"(
import Orbisculp, sys
chunk = Orbisculp.app.document.addChunk()
assert chunk.addPhotos(sys.argv[1:])
where = {camera.label: camera.reference.location for camera in chunk.cameras}
assert set(where) == {"valid.jpg", "undefined.jpg", "infinite.jpg"}, where
v = where["valid.jpg"]
assert v is not None and abs(v.x - 7.45) < 1e-9 and abs(v.y - 46.95) < 1e-9 and v.z == 500, v
assert where["undefined.jpg"] is None, where["undefined.jpg"]
assert where["infinite.jpg"] is None, where["infinite.jpg"]
print("placed", where)
)",
                                      {valid, undefined, infinite});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("placed"));
}

// Adds `leftOut` and then a JPEG of colours ("colours.jpg") through a script, which checks that
// the chunk holds that photo alone and then prints "added colours.jpg alone".
ProgramResult addBesideAPhotoOfColours(const ScratchDirectory& dir,
                                       std::vector<std::string> leftOut) {
    leftOut.push_back(dir.write("colours.jpg", gpsPhoto({{46, 1}, {57, 1}, {0, 1}})));
    return runScript(dir, R"(
import Orbisculp, sys
chunk = Orbisculp.app.document.addChunk()
assert chunk.addPhotos(sys.argv[1:])
assert [camera.label for camera in chunk.cameras] == ["colours.jpg"], chunk.cameras
print("added colours.jpg alone")
)",
                     leftOut);
}

// A photo in no colour model this program reads (a TIFF of six inks) is left out when added, the
// log naming the photo and what it is; the others are added.
TEST(PhotoReadingRoads, APhotoOfNoColourModelIsLeftOutNamingIt) {
    ScratchDirectory dir;
    const tiff_test::LibtiffLayout layout{4, 2, 6, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED};
    const std::string inks = dir / "inks.tif";
    ASSERT_TRUE(tiff_test::writeLibtiffFile(
        inks, layout, std::vector<uint8_t>(48, 30),
        [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK); }));
    const ProgramResult r = addBesideAPhotoOfColours(dir, {inks});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("added colours.jpg alone"));
    EXPECT_THAT(r.out + r.err,
                HasSubstr("Can't read photo " + inks +
                          " (a separated (ink) TIFF of 6 other than CMYK inks: no colour model "
                          "this program reads); left out"));
}

// OpenEXR files that hold no photo's colours, added as photos through a script: one whose header
// declares a wider data window than its blocks' leaders tell (a 64-column file said to be 164, by
// lines uncompressed, and by tiles), one of UINT channels alone (numbers, not light), colours
// or a luminance held as UINT beside a float channel (a depth, an alpha; they were read as white),
// one of a depth alone, and deep data in the first part of a two-part file. Beside a JPEG each is
// left out, the log naming the file and the cause; alone, chunk.addPhotos fails naming it and the
// chunk keeps the cameras it had.
TEST(PhotoReadingRoads, OpenExrFilesThatHoldNoPhotoAreRefusedNamingTheCause) {
    ScratchDirectory dir;
    using exr_oracle::Compression;
    using exr_oracle::PixelType;
    struct Case {
        const char* name;
        std::vector<exr_oracle::Channel> channels;
        Compression compression;
        bool tiled;
        int widened;
        std::string reason;
    };
    const PixelType H = PixelType::Half;
    std::vector<Case> cases = {
        {"lying_none.exr",
         {{"B", H}, {"G", H}, {"R", H}},
         Compression::None,
         false,
         100,
         kLyingBlocks},
        {"lying_tiles.exr",
         {{"B", H}, {"G", H}, {"R", H}},
         Compression::Zip,
         true,
         100,
         kLyingBlocks},
        {"ids.exr",
         {{"id", PixelType::UInt}, {"mask", PixelType::UInt}},
         Compression::Zip,
         false,
         0,
         "an OpenEXR image whose channels are all UINT: numbers (identifiers, counts), not "
         "light, so no photo"},
        {"depth.exr",
         {{"Z", PixelType::Float}},
         Compression::Zip,
         false,
         0,
         "an OpenEXR image of no colour or luminance channel (only \"Z\"), so no photo"},
        {"uint_rgb_float_depth.exr",
         {{"B", PixelType::UInt},
          {"G", PixelType::UInt},
          {"R", PixelType::UInt},
          {"Z", PixelType::Float}},
         Compression::Zip,
         false,
         0,
         "an OpenEXR image whose channel \"R\" is UINT: numbers (identifiers, counts), not "
         "light, so no photo"},
        {"uint_y_float_alpha.exr",
         {{"A", PixelType::Float}, {"Y", PixelType::UInt}},
         Compression::Zip,
         false,
         0,
         "an OpenEXR image whose channel \"Y\" is UINT: numbers (identifiers, counts), not "
         "light, so no photo"},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        exr_oracle::LibraryFile spec;
        spec.channels = c.channels;
        spec.window = {{0, 0}, {63, 47}};
        spec.compression = c.compression;
        spec.tiled = c.tiled;
        std::string file = exr_oracle::writeWithLibrary(spec);
        if (c.widened != 0) {
            file = exr_oracle::withWiderWindow(file, c.widened);
        }
        paths.push_back(dir.write(c.name, file));
    }
    cases.push_back({"deep_first_part.exr",
                     {},
                     Compression::Zips,
                     false,
                     0,
                     "an OpenEXR image of deep data (any number of samples a pixel, in its first "
                     "part), which this program does not read"});
    paths.push_back(dir.write(cases.back().name, exr_oracle::writeDeep(true)));
    const ProgramResult beside = addBesideAPhotoOfColours(dir, paths);
    EXPECT_EQ(beside.exitCode, 0) << beside.out << beside.err;
    EXPECT_THAT(beside.out, HasSubstr("added colours.jpg alone"));
    const ProgramResult alone = runScript(dir, R"(
import Orbisculp, sys
chunk = Orbisculp.app.document.addChunk()
assert chunk.addPhotos([sys.argv[-1]])
for path in sys.argv[1:-1]:
    sys.stderr.flush()
    print("alone:", chunk.addPhotos([path]), flush=True)
    assert [camera.label for camera in chunk.cameras] == ["colours.jpg"], chunk.cameras
print("the chunk kept its camera")
)",
                                          [&] {
                                              std::vector<std::string> args = paths;
                                              args.push_back(dir / "colours.jpg");
                                              return args;
                                          }());
    EXPECT_EQ(alone.exitCode, 0) << alone.out << alone.err;
    EXPECT_THAT(alone.out, HasSubstr("the chunk kept its camera"));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_THAT(beside.out + beside.err, HasSubstr("Can't read photo " + paths[i] + " (" +
                                                       cases[i].reason + "); left out"));
        EXPECT_THAT(alone.out + alone.err, HasSubstr("Error: Can't load photos: " + paths[i] +
                                                     " (" + cases[i].reason + ")\n"));
    }
}

// OpenEXR photos whose header declares another data window than their compressed blocks hold (by
// lines in ZIP, 100 columns more; in PIZ and DWAA, one more; in B44 five columns fewer, in B44A
// five rows fewer, whose blocks hold the same bytes for any window within their 4 x 4 cells):
// their leaders cannot tell, so they are added (Add Photos reads headers, offset tables and
// leaders only), and the read of their first block refuses them: photo.image() and the thumbnail
// give None, naming the file and the cause, as every step that needs the pixels does ("Can't load
// image: <path> (<cause>)"). The B44 and B44A photos were read as noise.
TEST(PhotoReadingRoads, OpenExrPhotosWhoseBlocksLieAreRefusedAtTheirReadNamingTheCause) {
    ScratchDirectory dir;
    using exr_oracle::Compression;
    using exr_oracle::PixelType;
    struct Case {
        const char* name;
        Compression compression;
        int widened;   // columns added to the window
        int deepened;  // rows added to it
    };
    const Case cases[] = {
        {"lying_zip.exr", Compression::Zip, 100, 0},  {"lying_piz.exr", Compression::Piz, 1, 0},
        {"lying_dwaa.exr", Compression::Dwaa, 1, 0},  {"lying_b44.exr", Compression::B44, -5, 0},
        {"lying_b44a.exr", Compression::B44a, 0, -5},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        exr_oracle::LibraryFile spec;
        spec.channels = {{"B", PixelType::Half}, {"G", PixelType::Half}, {"R", PixelType::Half}};
        spec.window = {{0, 0}, {63, 47}};
        spec.compression = c.compression;
        paths.push_back(
            dir.write(c.name, exr_oracle::withWiderWindow(exr_oracle::writeWithLibrary(spec),
                                                          c.widened, c.deepened)));
    }
    const ProgramResult r = runScript(dir, R"(
import Orbisculp, sys
for path in sys.argv[1:]:
    chunk = Orbisculp.app.document.addChunk()
    assert chunk.addPhotos([path]), path
    photo = chunk.cameras[0].photo
    sys.stderr.flush()
    print("image:", photo.image(), flush=True)
    print("thumbnail:", photo.thumbnail(32, 24), flush=True)
print("every photo was added and refused at its read")
)",
                                      paths);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("every photo was added and refused at its read"));
    EXPECT_THAT(r.out, Not(HasSubstr("image: <")));
    EXPECT_THAT(r.out, Not(HasSubstr("thumbnail: <")));
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::string said = "Error: Can't read photo: " + path + ": " + kLyingBlocks + "\n";
        const std::string all = r.out + r.err;
        const size_t first = all.find(said);
        ASSERT_NE(first, std::string::npos) << all;
        EXPECT_NE(all.find(said, first + 1), std::string::npos) << "said once, not twice";
    }
}

// A photo saved as CIE L*a*b* (ImageMagick's TIFF, 8 and 16 bits) is read as the colours it
// holds, 164, 154, 153, in full and in the thumbnail, not as its lightness (167) taken for a gray;
// 8-bit codes keep a* and b* to whole units (ImageMagick truncates them), a few codes off.
TEST(PhotoReadingRoads, ALabPhotoIsReadAsItsColours) {
    if (image_test::findTool("convert").empty()) {
        GTEST_SKIP() << "ImageMagick's convert is missing (Debian package imagemagick)";
    }
    ScratchDirectory dir;
    std::vector<std::string> paths;
    for (const char* depth : {"8", "16"}) {
        paths.push_back(dir / (std::string("lab") + depth + ".tif"));
        ASSERT_EQ(image_test::runTool({"convert", "-size", "64x48", "xc:rgb(164,154,153)",
                                       "-colorspace", "Lab", "-depth", depth, paths.back()}),
                  0);
        ASSERT_NE(tiff_test::tiffdump(paths.back()).find("Photometric (262) SHORT (3) 1<8>"),
                  std::string::npos)
            << "ImageMagick did not write CIE L*a*b*";
    }
    const ProgramResult r = addAndReadTheColours(dir, paths, 5);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("lab8.tif reads as"));
    EXPECT_THAT(r.out, HasSubstr("lab16.tif reads as"));
}

// An SGI header of a 2 x 1 gray whose colour map field says `map`, and its two samples.
std::string sgiOfColourMap(uint8_t map) {
    std::string file(kSgiHeaderBytes, '\0');
    file[0] = static_cast<char>(kSgiMagic >> 8);
    file[1] = static_cast<char>(kSgiMagic & 0xFF);
    file[3] = 1;                         // one byte per sample
    file[5] = 2;                         // two dimensions
    file[7] = 2;                         // 2 wide
    file[9] = 1;                         // 1 high
    file[11] = 1;                        // one channel
    file[107] = static_cast<char>(map);  // COLORMAP
    return file + "ab";
}

// A 2 x 1 BMP of 16 bits a pixel (5 bits each of red, green and blue), a form the reader
// refuses.
std::string bmpOfSixteenBits() {
    std::string file(54 + 4, '\0');
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            file[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, 2);
    put32(22, 1);
    file[26] = 1;
    file[28] = 16;
    return file;
}

// Photos of colour models that no reader takes (a TIFF of ITU L*a*b*, one of five inks and an
// alpha, a dithered SGI image, a Canon small raw, a BMP of 16 bits) are left out when added, the
// log naming each and what it is; the others are added.
TEST(PhotoReadingRoads, PhotosOfModelsNoReaderTakesAreLeftOutNamingThem) {
    ScratchDirectory dir;
    struct Case {
        std::string path;
        const char* reason;
    };
    std::vector<Case> cases;
    {
        const std::string path = dir / "itu.tif";
        ASSERT_TRUE(tiff_test::writeLibtiffFile(path,
                                                {4, 2, 3, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_ITULAB},
                                                std::vector<uint8_t>(24, 90)));
        cases.push_back({path, "an ITU L*a*b* TIFF: no colour model this program reads"});
    }
    {
        // libtiff counts a sample past the fourth ink as an extra one when ExtraSamples names
        // one: five inks and an alpha must not pass for four inks and two extras.
        const std::string path = dir / "inks5a.tif";
        const uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
        ASSERT_TRUE(tiff_test::writeLibtiffFile(
            path, {4, 2, 6, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED},
            std::vector<uint8_t>(48, 30), [&](TIFF* tif) {
                TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
                TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, alpha);
            }));
        cases.push_back({path,
                         "a separated (ink) TIFF of 5 CMYK inks: no colour model this "
                         "program reads"});
    }
    cases.push_back({dir.write("dithered.sgi", sgiOfColourMap(1)),
                     "a dithered SGI image (3-3-2 bit colours in one byte): no colour model this "
                     "program reads"});
    {
        cr2_test::Cr2Spec spec;
        spec.rawWidth = 24;
        spec.right = 21;
        spec.sliceCount = 0;
        spec.sliceWidth = 0;
        spec.lastSliceWidth = 24;
        spec.frameComponents = 3;
        spec.sampling = 0x21;
        spec.raw.assign(size_t(spec.rawWidth) * spec.rawHeight, 1000);
        const std::vector<uint8_t> bytes = cr2_test::buildCr2(spec);
        cases.push_back({dir.write("small.cr2", std::string(bytes.begin(), bytes.end())),
                         "a Canon sRAW or mRAW CR2 (raw luminance and chroma, not a colour filter "
                         "array): not developed by this program"});
    }
    cases.push_back({dir.write("sixteen.bmp", bmpOfSixteenBits()),
                     "a BMP of 16 bits a pixel with masks red 0x7C00, green 0x03E0, blue 0x001F: "
                     "a form this program does not read"});
    std::vector<std::string> leftOut;
    for (const Case& c : cases) {
        leftOut.push_back(c.path);
    }
    const ProgramResult r = addBesideAPhotoOfColours(dir, leftOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("added colours.jpg alone"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_THAT(r.out + r.err,
                    HasSubstr("Can't read photo " + c.path + " (" + c.reason + "); left out"));
    }
}

// A script's roads name a photo no reader takes (a BMP of 8 bits run-length compressed) with the
// reader's reason: chunk.addPhotos leaves it out beside readable photos (the log names it) and,
// given it alone, fails naming it; photo.image() and Image.open give None and say why.
// ImageMagick's CMYK JPEG and TIFF are the readable ones where it is installed, else a JPEG of our
// writer.
TEST(PhotoReadingRoads, AScriptNamesAPhotoNoReaderTakesWithItsReason) {
    ScratchDirectory dir;
    const std::string bmp = dir.write("rle.bmp", testing::rle8Bmp());
    std::vector<std::string> readable;
    if (!image_test::findTool("convert").empty()) {
        for (const char* name : {"cmyk.jpg", "cmyk.tif"}) {
            readable.push_back(dir / name);
            ASSERT_EQ(image_test::runTool({"convert", "-size", "64x48", "xc:rgb(164,154,153)",
                                           "-colorspace", "CMYK", "-depth", "8", readable.back()}),
                      0);
        }
    } else {
        readable.push_back(dir.write("colours.jpg", gpsPhoto({{46, 1}, {57, 1}, {0, 1}})));
    }
    std::vector<std::string> args = {bmp};
    args.insert(args.end(), readable.begin(), readable.end());
    const ProgramResult r = runScript(dir, R"(
import Orbisculp, sys
bmp, readable = sys.argv[1], sys.argv[2:]
chunk = Orbisculp.app.document.addChunk()
assert chunk.addPhotos([bmp] + readable)
assert len(chunk.cameras) == len(readable), chunk.cameras
sys.stderr.flush()
print("alone:", chunk.addPhotos([bmp]), flush=True)
assert len(chunk.cameras) == len(readable), chunk.cameras
photo = Orbisculp.Photo()
photo.path = bmp
print("image:", photo.image(), flush=True)
print("open:", Orbisculp.Image.open(bmp), flush=True)
)",
                                      args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string why = testing::kRle8Reason;
    EXPECT_THAT(r.out, HasSubstr("alone: False"));
    EXPECT_THAT(r.out, HasSubstr("image: None"));
    EXPECT_THAT(r.out, HasSubstr("open: None"));
    for (const std::string& said : {"Can't read photo " + bmp + " (" + why + "); left out",
                                    "Error: Can't load photos: " + bmp + " (" + why + ")\n",
                                    "Error: Can't read photo: " + bmp + ": " + why + "\n",
                                    "Error: Can't open image: " + bmp + ": " + why + "\n"}) {
        EXPECT_THAT(r.out + r.err, HasSubstr(said));
    }
}

}  // namespace photo_reading_roads_test
}  // namespace orb
