#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/image.h"
#include "image/core/image_format.h"
#include "image/core/image_tag.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/exr_forms.h"
#include "image/formats/testing/tiff_test_support.h"
#include "tasks/editing_tasks.h"
#include "tasks/network_base_path.h"
#include "tasks/task_registry.h"
#include "tasks/testing/aborting_progress.h"

namespace orb {
namespace undistort_photos_task_test {

namespace fs = std::filesystem;
using ::orb::ScratchDirectory;

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files below a folder, recursively.
std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) {
            out.push_back(fs::relative(entry.path(), folder).string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Photos "src/p<i>.png" of 64 x 48 gradients, one camera each, in the scratch folder; the
// folders "out" and "root" exist and are empty.
struct Scene {
    explicit Scene(int cameras, Calibration::Type type = Calibration::frame, double f = 60,
                   double k1 = 0.05) {
        fs::create_directories(dir / "src");
        fs::create_directories(dir / "out");
        fs::create_directories(dir / "root");
        auto sensor = chunk->addSensor();
        sensor->setSize(64, 48, 0);
        Calibration c;
        c.type = type;
        c.width = 64;
        c.height = 48;
        c.f = f;
        c.k1 = k1;
        sensor->setCalibration(c, 0);
        frame = chunk->addFrame();
        typed_image<unsigned char> image(64, 48, 1);
        for (size_t y = 0; y < 48; ++y) {
            for (size_t x = 0; x < 64; ++x) {
                image.at(x, y, 0) = static_cast<unsigned char>(x * 3 + y);
            }
        }
        for (int i = 0; i < cameras; ++i) {
            auto base = chunk->addCamera();
            base->setLabel("c" + std::to_string(i));
            base->setSensor(sensor);
            const std::string path = dir / ("src/p" + std::to_string(i) + ".png");
            EXPECT_TRUE(writeImageFile(path, ImageFormat::None, Image(image), TagMap()));
            auto photo = Photo::create();
            photo->setPath(path);
            frame->cameraByKey(base->key)->setPhoto(photo, 0);
            photos.push_back(path);
            originals.push_back(bytesOf(path));
        }
    }
    // The photos are as they were and nothing else lies beside them.
    void expectPhotosUntouched() const {
        for (size_t i = 0; i < photos.size(); ++i) {
            EXPECT_EQ(bytesOf(photos[i]), originals[i]) << photos[i];
        }
        EXPECT_EQ(filesBelow(dir / "src").size(), photos.size());
    }
    ScratchDirectory dir;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    std::vector<std::string> photos, originals;
};

TEST(UndistortPhotosTask, WritesEachPhotoUndistortedUnderTheTemplate) {
    Scene scene(2);
    const auto task = createTask("UndistortPhotos");
    ASSERT_TRUE(task);
    task->loadParams({{"path", Variant(scene.dir / "out/{filename}_u.tif")}});
    task->applyToFrame(scene.frame, ProgressCallback());
    EXPECT_EQ(filesBelow(scene.dir / "out"), (std::vector<std::string>{"p0_u.tif", "p1_u.tif"}));
    const Image out = readImageFile(scene.dir / "out/p0_u.tif", ImageFormat::None, ChannelLayout(),
                                    ImageDataType::None, 0, TagMap());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.width, 64u);
    EXPECT_EQ(out.height, 48u);
    scene.expectPhotosUntouched();

    // Inside the network root folder a relative template lands below the root.
    ScopedNetworkBasePath root(scene.dir / "root");
    TaskUndistortPhotos inRoot;
    inRoot.path = "sub/../{camera}.png";
    inRoot.applyToFrame(scene.frame, ProgressCallback());
    EXPECT_EQ(filesBelow(scene.dir / "root"), (std::vector<std::string>{"c0.png", "c1.png"}));
}

// Undistorts the scene's photos into `pattern` (below its folder) keeping the calibrated
// principal point and aspect: without distortion terms a copy pixel for pixel.
void copyUnchanged(const Scene& scene, const std::string& pattern) {
    TaskUndistortPhotos task;
    task.fixPrincipalPoint = false;
    task.fixPixelAspect = false;
    task.path = scene.dir / pattern;
    task.applyToFrame(scene.frame, ProgressCallback());
}

// Without distortion terms and with the calibrated principal point and aspect kept, the map is
// the identity: the copy shows the photo pixel for pixel (JPEG at quality 99 within a level).
TEST(UndistortPhotosTask, AnUndistortedCalibrationCopiesThePhoto) {
    Scene scene(1, Calibration::frame, 60, 0.0);
    for (const char* pattern : {"out/{filename}.png", "out/{filename}.jpg"}) {
        copyUnchanged(scene, pattern);
        const std::string written = scene.dir / ("out/p0" + fs::path(pattern).extension().string());
        const Image out = readImageFile(written, ImageFormat::None, ChannelLayout(),
                                        ImageDataType::None, 0, TagMap());
        ASSERT_FALSE(out.empty()) << pattern;
        ASSERT_EQ(out.dataType, ImageDataType::U8) << pattern;
        ASSERT_EQ(out.channels, 1) << pattern;
        ASSERT_EQ(out.width, 64u) << pattern;
        ASSERT_EQ(out.height, 48u) << pattern;
        int worst = 0;
        for (size_t y = 0; y + 1 < 48; ++y) {
            const auto* row = static_cast<const unsigned char*>(out.data) + y * out.stride;
            for (size_t x = 0; x + 1 < 64; ++x) {
                worst = std::max(worst, std::abs(int(row[x]) - int(x * 3 + y)));
            }
        }
        EXPECT_LE(worst, std::string(pattern).ends_with(".jpg") ? 2 : 0) << pattern;
    }
}

// The sRGB code (IEC 61966-2-1, 16 bits) of a linear value, clipped to 0..1.
int srgbCode(double v) {
    if (!(v > 0)) {
        return 0;
    }
    if (v >= 1) {
        return 65535;
    }
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return int(std::lround(e * 65535));
}

// An OpenEXR photo holds light: its copy written as OpenEXR holds the same light (floats beyond
// white and below the curve's steep start kept), a copy written as a TIFF the photo's colours,
// the 16-bit sRGB codes the 16-bit TIFF of the same pixels holds.
TEST(UndistortPhotosTask, AnOpenExrPhotoKeepsItsLightInOpenExrAndItsColoursInTiff) {
    Scene scene(1, Calibration::frame, 60, 0.0);
    typed_image<float> light(64, 48, 3);
    light.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    for (size_t y = 0; y < 48; ++y) {
        for (size_t x = 0; x < 64; ++x) {
            light.at(x, y, 0) = 0.001f + 0.03f * float(x);  // to 1.9
            light.at(x, y, 1) = 0.002f * float(y);
            light.at(x, y, 2) = 0.18f;
        }
    }
    const std::string exr = scene.dir / "src/p0.exr";
    ASSERT_TRUE(writeImageFile(exr, ImageFormat::EXR, Image(light), TagMap()));
    scene.frame->cameras().front()->photo(0)->setPath(exr);
    for (const char* pattern : {"out/{filename}.exr", "out/{filename}.tif"}) {
        SCOPED_TRACE(pattern);
        copyUnchanged(scene, pattern);
        const bool asExr = std::string(pattern).ends_with(".exr");
        const Image out =
            readImageFile(scene.dir / (asExr ? "out/p0.exr" : "out/p0.tif"), ImageFormat::None,
                          ChannelLayout(ChannelLayout::kRGB), ImageDataType::None, 0, TagMap());
        ASSERT_FALSE(out.empty());
        ASSERT_EQ(out.dataType, asExr ? ImageDataType::F32 : ImageDataType::U16);
        ASSERT_EQ(out.width, 64u);
        for (size_t y = 0; y + 1 < 48; ++y) {
            for (size_t x = 0; x + 1 < 64; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const float v = light.at(x, y, c);
                    if (asExr) {
                        const float got = typed_image<float>(out).at(x, y, c);
                        ASSERT_NEAR(got, v, 1e-5f * std::max(1.0f, v)) << x << "," << y << " " << c;
                    } else {
                        const int got = typed_image<unsigned short>(out).at(x, y, c);
                        ASSERT_NEAR(got, srgbCode(v), 1) << x << "," << y << " " << c;
                    }
                }
            }
        }
    }
}

// An OpenEXR photo of other primaries (ACES AP0, its own white) copied as OpenEXR keeps its
// chromaticities: read back as a photo the copy gives the photo's own codes (without them it
// would be taken as sRGB's primaries, a few codes off in red), and OpenEXR's exrheader shows them.
TEST(UndistortPhotosTask, AnOpenExrPhotoOfOtherPrimariesKeepsThemInItsOpenExrCopy) {
    Scene scene(1, Calibration::frame, 60, 0.0);
    typed_image<float> light(64, 48, 3);
    light.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    for (size_t y = 0; y < 48; ++y) {
        for (size_t x = 0; x < 64; ++x) {
            light.at(x, y, 0) = 0.6f - 0.005f * float(x);
            light.at(x, y, 1) = 0.1f + 0.004f * float(y);
            light.at(x, y, 2) = 0.05f + 0.002f * float(x + y);
        }
    }
    const std::vector<double> ap0 = {0.7347, 0.2653, 0.0, 1.0, 0.0001, -0.077, 0.32168, 0.33767};
    TagMap tags;
    tags[ImageTagChromaticities] = Variant(ap0);
    const std::string exr = scene.dir / "src/p0.exr";
    ASSERT_TRUE(writeImageFile(exr, ImageFormat::EXR, Image(light), tags));
    auto photo = scene.frame->cameras().front()->photo(0);
    photo->setPath(exr);
    const Image original = photo->image(ChannelLayout(ChannelLayout::kRGB));
    ASSERT_EQ(original.dataType, ImageDataType::U16);
    copyUnchanged(scene, "out/{filename}.exr");
    auto copy = Photo::create();
    copy->setPath(scene.dir / "out/p0.exr");
    const Image back = copy->image(ChannelLayout(ChannelLayout::kRGB));
    ASSERT_EQ(back.dataType, ImageDataType::U16);
    ASSERT_EQ(back.width, 64u);
    int worst = 0;
    for (size_t y = 0; y + 1 < 48; ++y) {
        for (size_t x = 0; x + 1 < 64; ++x) {
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst,
                                 std::abs(int(typed_image<unsigned short>(back).at(x, y, c)) -
                                          int(typed_image<unsigned short>(original).at(x, y, c))));
            }
        }
    }
    EXPECT_EQ(worst, 0);
    const std::string listing = scene.dir / "exrheader.txt";
    ASSERT_EQ(
        std::system(("exrheader '" + scene.dir / "out/p0.exr" + "' > '" + listing + "'").c_str()),
        0)
        << "exrheader (Debian package openexr) is missing";
    const std::string header = bytesOf(listing);
    EXPECT_NE(header.find("chromaticities (type chromaticities)"), std::string::npos) << header;
    EXPECT_NE(header.find("red   (0.7347 0.2653)"), std::string::npos) << header;
    EXPECT_NE(header.find("white (0.32168 0.33767)"), std::string::npos) << header;
}

// A photo of 8-bit codes copied as OpenEXR holds their light, decoded by the sRGB curve, as
// other programs read such a file; read back as a photo it gives the codes of its PNG copy again.
TEST(UndistortPhotosTask, APngPhotosOpenExrCopyHoldsItsLightAndReadsBackAsItsCodes) {
    Scene scene(1, Calibration::frame, 60, 0.0);
    for (const char* pattern : {"out/{filename}.exr", "out/{filename}.png"}) {
        copyUnchanged(scene, pattern);
    }
    const typed_image<unsigned char> codes(readImageFile(scene.dir / "out/p0.png",
                                                         ImageFormat::None, ChannelLayout(),
                                                         ImageDataType::None, 0, TagMap()));
    const Image light = readImageFile(scene.dir / "out/p0.exr", ImageFormat::None, ChannelLayout(),
                                      ImageDataType::None, 0, TagMap());
    auto photo = Photo::create();
    photo->setPath(scene.dir / "out/p0.exr");
    const Image read = photo->image(ChannelLayout());
    ASSERT_EQ(codes.width, 64u);
    ASSERT_EQ(light.dataType, ImageDataType::F32);
    ASSERT_EQ(read.dataType, ImageDataType::U16);
    ASSERT_EQ(read.width, 64u);
    ASSERT_EQ(read.channels, 1);
    int brightest = 0;
    for (size_t y = 0; y < 48; ++y) {
        for (size_t x = 0; x < 64; ++x) {
            const int c = codes.at(x, y, 0);
            brightest = std::max(brightest, c);
            const double v = c / 255.0;
            const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            ASSERT_NEAR(typed_image<float>(light).at(x, y, 0), linear, 1e-6) << x << "," << y;
            ASSERT_EQ(typed_image<unsigned short>(read).at(x, y, 0), c * 257) << x << "," << y;
        }
    }
    EXPECT_GT(brightest, 200);
}

// A grey photo (one channel, or grey and alpha) copied as OpenEXR is a luminance file by
// OpenEXR's convention (a channel "Y"): OpenEXR's own RGBA interface reads it as a grey of the
// photo's light, decoded by the sRGB curve, its alpha scaled, where channels of no name it knows
// would read as black; read back as a photo the copy gives the PNG copy's codes again.
TEST(UndistortPhotosTask, AGreyPhotosOpenExrCopyIsALuminanceFileOfItsLight) {
    struct Case {
        const char* name;
        bool alpha;
        const char* channels;  // as OpenEXR's RGBA interface finds them
    };
    const Case kCases[] = {{"grey", false, "Y"}, {"grey and alpha", true, "AY"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Scene scene(1, Calibration::frame, 60, 0.0);
        if (c.alpha) {
            typed_image<unsigned char> image(64, 48, 2);
            image.setChannelLayout(ChannelLayout(ChannelLayout::kGrayAlpha));
            for (size_t y = 0; y < 48; ++y) {
                for (size_t x = 0; x < 64; ++x) {
                    image.at(x, y, 0) = static_cast<unsigned char>(x * 3 + y);
                    image.at(x, y, 1) = static_cast<unsigned char>(255 - x * 2);
                }
            }
            ASSERT_TRUE(writeImageFile(scene.photos[0], ImageFormat::None, Image(image), TagMap()));
        }
        for (const char* pattern : {"out/{filename}.exr", "out/{filename}.png"}) {
            copyUnchanged(scene, pattern);
        }
        const typed_image<unsigned char> codes(readImageFile(scene.dir / "out/p0.png",
                                                             ImageFormat::None, ChannelLayout(),
                                                             ImageDataType::None, 0, TagMap()));
        ASSERT_EQ(codes.channels, c.alpha ? 2 : 1);
        const std::string copy = bytesOf(scene.dir / "out/p0.exr");
        EXPECT_EQ(exr_oracle::rgbaChannels(copy), c.channels);
        const std::vector<float> rgba = exr_oracle::readRgba(copy);
        ASSERT_EQ(rgba.size(), size_t(64 * 48 * 4));
        auto photo = Photo::create();
        photo->setPath(scene.dir / "out/p0.exr");
        const typed_image<unsigned short> read(photo->image(
            ChannelLayout(c.alpha ? ChannelLayout::kGrayAlpha : ChannelLayout::kGray)));
        ASSERT_EQ(read.width, 64u);
        ASSERT_EQ(read.channels, c.alpha ? 2 : 1);
        for (size_t y = 0; y < 48; ++y) {
            for (size_t x = 0; x < 64; ++x) {
                const float* pixel = &rgba[(y * 64 + x) * 4];
                const double v = codes.at(x, y, 0) / 255.0;
                const double light = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
                for (int k = 0; k < 3; ++k) {
                    ASSERT_NEAR(pixel[k], light, 1e-3 * light) << x << "," << y << " " << k;
                }
                const double alpha = c.alpha ? codes.at(x, y, 1) / 255.0 : 1.0;
                ASSERT_NEAR(pixel[3], alpha, 1e-3) << x << "," << y;
                ASSERT_EQ(read.at(x, y, 0), codes.at(x, y, 0) * 257) << x << "," << y;
                if (c.alpha) {
                    ASSERT_EQ(read.at(x, y, 1), codes.at(x, y, 1) * 257) << x << "," << y;
                }
            }
        }
    }
}

// The checks of the OpenEXR copies: `ofExr`, the copy of the OpenEXR photo, is `ofTiff`, the
// copy of the TIFF `source` of the same pixels, as libtiff reads them; that one is the source's
// pixels, `channels` bands, the last one alpha when `alpha`.
void expectTheCopyOfTheTiff(const std::string& sourcePath, const std::string& ofTiffPath,
                            const std::string& ofExrPath, int channels, bool alpha) {
    const tiff_test::LibtiffSamples source = tiff_test::readLibtiffSamples(sourcePath);
    const tiff_test::LibtiffSamples ofTiff = tiff_test::readLibtiffSamples(ofTiffPath);
    const tiff_test::LibtiffSamples ofExr = tiff_test::readLibtiffSamples(ofExrPath);
    ASSERT_TRUE(source.ok && ofTiff.ok && ofExr.ok);
    ASSERT_EQ(ofTiff.samples, channels);
    EXPECT_EQ(ofTiff.bits, 16);
    EXPECT_EQ(ofTiff.extra,
              alpha ? std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA} : std::vector<uint16_t>{});
    ASSERT_EQ(std::make_pair(ofExr.width, ofExr.height),
              std::make_pair(ofTiff.width, ofTiff.height));
    EXPECT_EQ(ofExr.samples, ofTiff.samples);
    EXPECT_EQ(ofExr.bits, ofTiff.bits);
    EXPECT_EQ(ofExr.photometric, ofTiff.photometric);
    EXPECT_EQ(ofExr.extra, ofTiff.extra);
    ASSERT_EQ(ofExr.values.size(), ofTiff.values.size());
    for (uint32_t y = 0; y < ofTiff.height; ++y) {
        for (uint32_t x = 0; x < ofTiff.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                ASSERT_NEAR(ofExr.at(x, y, c), ofTiff.at(x, y, c), 1)
                    << "pixel " << x << "," << y << " band " << c + 1;
                // The copy's last row and column are sampled beside the photo's.
                if (x + 1 < ofTiff.width && y + 1 < ofTiff.height) {
                    ASSERT_EQ(ofTiff.at(x, y, c), source.at(x, y, c))
                        << "pixel " << x << "," << y << " band " << c + 1;
                }
            }
        }
    }
}

// An OpenEXR photo of every form copied as a TIFF is the copy of the 16-bit TIFF of the same
// pixels, as libtiff reads both: the same samples, bands and alpha marking, each sample within a
// code, and that copy the source TIFF's pixels. A photo of luminance and alpha (channels "A"
// and "Y", alpha first in the file's sorted list) was written with the alpha as band 1 and the
// grey as band 2, no extra sample marked; a grey beside a depth (Y and Z; Y, A and Z; "N" and Z)
// was copied white, its depth taken for the grey; a photo that is a tiled first part of a
// two-part file was refused.
TEST(UndistortPhotosTask, AnOpenExrPhotoOfEveryFormCopiedAsTiffIsTheCopyOfItsSixteenBitTiff) {
    using exr_forms::Channels;
    const exr_oracle::PixelType H = exr_oracle::PixelType::Half;
    const exr_oracle::PixelType F = exr_oracle::PixelType::Float;
    using C = exr_oracle::Compression;
    // Tiles of 20: the 64 x 48 photo ends in partial ones.
    const exr_forms::Form forms[] = {
        {"half-ya-lines", Channels::LuminanceAlpha, H, false, C::Zip},
        {"float-ya-tiles", Channels::LuminanceAlpha, F, true, C::Piz, 20},
        {"half-rgb-lines", Channels::Rgb, H, false, C::Zip},
        {"float-rgba-tiles", Channels::Rgba, F, true, C::Zip, 20},
        {"half-y-lines", Channels::Luminance, H, false, C::Zips},
        {"half-yz-lines", Channels::LuminanceDepth, H, false, C::Zip},
        {"float-yaz-tiles", Channels::LuminanceAlphaDepth, F, true, C::Zip, 20},
        {"half-nz-lines", Channels::UnnamedDepth, H, false, C::Piz},
        {"half-rgb-part-tiles", Channels::Rgb, H, true, C::Zip, 16, false, 2},
    };
    const int w = 64, h = 48;
    for (const exr_forms::Form& form : forms) {
        SCOPED_TRACE(form.name);
        Scene scene(1, Calibration::frame, 60, 0.0);
        const int channels = exr_forms::channelCount(form.channels);
        const bool alpha = exr_forms::hasAlpha(form.channels);
        std::vector<float> light;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < channels; ++c) {
                    light.push_back(alpha && c == channels - 1
                                        ? 0.25f + 0.75f * float(x) / float(w - 1)
                                        : 0.002f + 0.015f * float(x + c * 7) + 0.004f * float(y));
                }
            }
        }
        const exr_forms::Written written = exr_forms::writeForm(form, w, h, light);
        for (const char* folder : {"src/tiff", "out/exr", "out/tiff"}) {
            fs::create_directories(scene.dir / folder);
        }
        const std::string exr = scene.dir.write("src/p0.exr", written.file);
        const std::string tiff = scene.dir / "src/tiff/p0.tif";
        ASSERT_TRUE(exr_forms::writeSixteenBitTiff(tiff, form, w, h, written.held));
        const auto photo = scene.frame->cameras().front()->photo(0);
        photo->setPath(exr);
        copyUnchanged(scene, "out/exr/{filename}.tif");
        photo->setPath(tiff);
        copyUnchanged(scene, "out/tiff/{filename}.tif");

        expectTheCopyOfTheTiff(tiff, scene.dir / "out/tiff/p0.tif", scene.dir / "out/exr/p0.tif",
                               channels, alpha);
    }
}

// The template's expansion used to be written unchanged: the default "{filename}.{fileext}" run
// in the photos' folder wrote over the photos, and a template could carry the files anywhere.
// Outputs now stay in the template's folder (and inside the network root when one is set) and
// never land on a photo of the frame; every output is checked before anything is written.
TEST(UndistortPhotosTask, RefusesOutputsOutsideTheirFolderOrOnAPhoto) {
    struct Case {
        const char* name;
        std::string pattern;  // "@" stands for the scratch folder
        bool withRoot;
    };
    const std::vector<Case> cases = {
        {"the photo itself", "@/src/{filename}.{fileext}", false},
        {"the photo through another path", "@/out/../src/p1.png", false},
        {"a symbolic link to the photo", "@/out/link.png", false},
        {"a hard link to the photo", "@/out/hard.png", false},
        {"a field that inserts a folder", "@/out/{imagefolder}", false},
        {"a folder outside the root", "@/out/{filename}.tif", true},
        {"climbing out of the root", "@/root/../out/{filename}.tif", true},
        {"a link out of the root", "@/root/escape/{filename}.tif", true},
        {"two cameras on one file", "@/out/same.tif", false},
    };
    for (const Case& c : cases) {
        Scene scene(2);
        fs::create_symlink(scene.photos[0], scene.dir / "out/link.png");
        fs::create_hard_link(scene.photos[1], scene.dir / "out/hard.png");
        fs::create_directory_symlink(scene.dir / "out", scene.dir / "root/escape");
        const std::vector<std::string> before = filesBelow(scene.dir.path());
        std::string pattern = c.pattern;
        pattern.replace(0, 1, scene.dir.path());
        std::unique_ptr<ScopedNetworkBasePath> root;
        if (c.withRoot) {
            root = std::make_unique<ScopedNetworkBasePath>(scene.dir / "root");
        }
        TaskUndistortPhotos task;
        task.path = pattern;
        try {
            task.applyToFrame(scene.frame, ProgressCallback());
            ADD_FAILURE() << c.name << ": written";
        } catch (const task_parameter_error& e) {
            EXPECT_EQ(e.key(), "path") << c.name;
        }
        EXPECT_EQ(filesBelow(scene.dir.path()), before) << c.name;
        scene.expectPhotosUntouched();
        EXPECT_EQ(bytesOf(scene.dir / "out/hard.png"), scene.originals[1]) << c.name;
    }

    // A photo of another frame of the chunk is a source photo too.
    {
        Scene scene(1);
        const std::string other = scene.dir.write("src/next.png", "frame 2's photo");
        auto photo = Photo::create();
        photo->setPath(other);
        scene.chunk->addFrame()->cameraByKey(scene.chunk->cameraAt(0)->key)->setPhoto(photo, 0);
        TaskUndistortPhotos task;
        task.path = other;
        EXPECT_THROW(task.applyToFrame(scene.frame, ProgressCallback()), task_parameter_error);
        EXPECT_EQ(bytesOf(other), "frame 2's photo");
    }

    // The folder part's fields were expanded unchecked without a network root: a photo's folder
    // that climbs with "../" carried the files out of the folder the template names, also for a
    // template loaded under a root.
    {
        Scene scene(1);
        fs::create_directories(scene.dir / "elsewhere");
        std::string climb;
        for (int i = 0; i < 40; ++i) {
            climb += "../";
        }
        scene.frame->cameraByKey(scene.chunk->cameraAt(0)->key)
            ->photo(0)
            ->setPath("/" + climb + scene.photos[0].substr(1));
        for (const std::string& pattern :
             {scene.dir / "out/{imagefolder}/../elsewhere/{filename}_u.png",
              std::string("{imagefolder}/../elsewhere/{filename}_u.png")}) {
            TaskUndistortPhotos task;
            task.path = pattern;
            EXPECT_THROW(task.applyToFrame(scene.frame, ProgressCallback()), task_parameter_error)
                << pattern;
        }
        TaskUndistortPhotos task;
        task.loadParams({{"path", Variant("{imagefolder}/{filename}_u.png")}},
                        PathRoot{scene.dir / "root"});
        EXPECT_THROW(task.applyToFrame(scene.frame, ProgressCallback()), task_parameter_error);
        EXPECT_TRUE(filesBelow(scene.dir / "elsewhere").empty());
        scene.expectPhotosUntouched();
        // Just inside: a template that begins with the photos' folder writes beside them.
        task.path = "{imagefolder}/{filename}_u.png";
        task.applyToFrame(scene.frame, ProgressCallback());
        EXPECT_EQ(filesBelow(scene.dir / "src"), (std::vector<std::string>{"p0.png", "p0_u.png"}));
    }

    // A map from a peer is confined to the root folder it came with.
    TaskUndistortPhotos task;
    ScratchDirectory root;
    EXPECT_THROW(
        task.loadParams({{"path", Variant("../elsewhere/{filename}.tif")}}, PathRoot{root.path()}),
        task_parameter_error);
    EXPECT_EQ(task.path, "{filename}.{fileext}");
}

// A calibration the undistortion cannot use used to be passed over silently (or to give a black
// image): it is an error naming the camera, and nothing is written.
TEST(UndistortPhotosTask, UnusableCalibrationsAreReportedBeforeAnythingIsWritten) {
    struct Case {
        Calibration::Type type;
        double f;
    };
    for (const Case& c : {Case{Calibration::frame, 0.0}, Case{Calibration::spherical, 60.0},
                          Case{Calibration::cylindrical, 60.0}}) {
        Scene scene(2, c.type, c.f);
        TaskUndistortPhotos task;
        task.path = scene.dir / "out/{filename}.tif";
        try {
            task.applyToFrame(scene.frame, ProgressCallback());
            ADD_FAILURE() << "type " << c.type << " f " << c.f << " written";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("Camera c0"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(filesBelow(scene.dir / "out").empty());
    }
    // Just inside: an ideal pinhole and a fisheye are written.
    for (Calibration::Type type : {Calibration::ideal, Calibration::fisheye}) {
        Scene scene(1, type, 60);
        TaskUndistortPhotos task;
        task.path = scene.dir / "out/{filename}.tif";
        task.applyToFrame(scene.frame, ProgressCallback());
        EXPECT_EQ(filesBelow(scene.dir / "out").size(), 1u) << type;
    }
}

// A photo file of another size than its sensor's, by a column, a row or half, is refused naming
// it before any copy is written (the copies were written at the sensor's size with the photo in
// a corner); the same size again is written.
TEST(UndistortPhotosTask, APhotoOfAnotherSizeIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::size_t width, height;
        bool refused;
    };
    for (const Case& c :
         {Case{64, 48, false}, Case{63, 48, true}, Case{64, 49, true}, Case{32, 24, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Scene scene(3);
        const typed_image<unsigned char> other(c.width, c.height, 1);
        ASSERT_TRUE(writeImageFile(scene.photos[2], ImageFormat::None, Image(other), TagMap()));
        TaskUndistortPhotos task;
        task.path = scene.dir / "out/{filename}.tif";
        try {
            task.applyToFrame(scene.frame, ProgressCallback());
            EXPECT_FALSE(c.refused);
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(std::string(e.what()), "Image size mismatch: " + scene.photos[2]);
        }
        EXPECT_EQ(filesBelow(scene.dir / "out").size(), c.refused ? 0u : 3u);
    }
}

TEST(UndistortPhotosTask, WriteFailuresNameTheOutputAndLeaveNoPartialFile) {
    Scene scene(1);
    TaskUndistortPhotos task;
    task.path = scene.dir / "out/{filename}.sgi";
    try {
        task.applyToFrame(scene.frame, ProgressCallback());
        ADD_FAILURE() << "written";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't save image: " + scene.dir / "out/p0.sgi");
    }
    task.path = scene.dir / "missing/{filename}.tif";
    EXPECT_THROW(task.applyToFrame(scene.frame, ProgressCallback()), std::runtime_error);
    EXPECT_TRUE(filesBelow(scene.dir / "out").empty());
    // A cancel stops before the first file.
    task.path = scene.dir / "out/{filename}.tif";
    EXPECT_THROW(task.applyToFrame(scene.frame, ::orb::testing::AbortingProgress(0)), aborted);
    EXPECT_TRUE(filesBelow(scene.dir / "out").empty());
}

}  // namespace undistort_photos_task_test
}  // namespace orb
