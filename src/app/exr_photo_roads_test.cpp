// OpenEXR photos, whose samples are scene-linear light by the format's own definition, against
// the 16-bit TIFF of the same pixels (round(65535 sRGB(v)): the codes every other photo is read
// in) and the 8-bit photos their light came from, through the program's own roads:
// - `orbisculp --script`: 8-bit colour photos aligned once, then each set of photos relinked in
//   turn and its products built and exported (the orthomosaic and orthophotos, the texture, the
//   dense cloud's and the tie points' colours); an EXR set's products are its TIFF set's, and
//   both are the 8-bit photos', not dark (linear floats taken for codes) nor pale;
// - the real main window, only the system's file dialog replaced: Add Photos of EXR photos and
//   their TIFFs, then the Photos pane's thumbnails and the photo view's shown image.
// OpenEXR's own writer makes the EXR files (image/formats/testing/exr_forms.h), libtiff the TIFFs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QListView>
#include <QMetaType>
#include <QPixmap>
#include <QTest>
#include <QVariant>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/program_runner.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/models/photos_model.h"
#include "gui/panes/photos_pane.h"
#include "gui/photo_view/photo_view.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/exr_forms.h"
#include "project/loading/workspace.h"

namespace orb {
namespace exr_photo_roads_test {

using exr_forms::Channels;
using exr_oracle::Compression;
using exr_oracle::PixelType;
using ::testing::HasSubstr;
using testing::ProgramResult;
using namespace std::chrono_literals;

// The sRGB curve (IEC 61966-2-1) of linear light v clipped to 0..1, and its inverse.
double srgbOf(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}
double lightOf(double encoded) {
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// Every form of the table, each the light of the same photos.
const exr_forms::Form kForms[] = {
    {"half-rgb-lines", Channels::Rgb, PixelType::Half, false, Compression::Zip},
    {"float-rgb-lines", Channels::Rgb, PixelType::Float, false, Compression::Piz},
    {"half-rgb-tiles", Channels::Rgb, PixelType::Half, true, Compression::Rle},
    {"half-rgba-lines", Channels::Rgba, PixelType::Half, false, Compression::None},
    {"float-rgba-tiles", Channels::Rgba, PixelType::Float, true, Compression::Zip},
    {"half-y-lines", Channels::Luminance, PixelType::Half, false, Compression::Zips},
    {"float-y-tiles", Channels::Luminance, PixelType::Float, true, Compression::Piz},
    {"half-yc-lines", Channels::LuminanceChroma, PixelType::Half, false, Compression::Zip},
    // A grey beside a depth, as renderers write it, and photos that are a file's first part.
    {"half-yz-lines", Channels::LuminanceDepth, PixelType::Half, false, Compression::Zip},
    {"float-yaz-tiles", Channels::LuminanceAlphaDepth, PixelType::Float, true, Compression::Zip},
    {"half-nz-lines", Channels::UnnamedDepth, PixelType::Half, false, Compression::Zips},
    {"half-rgb-part-tiles", Channels::Rgb, PixelType::Half, true, Compression::Zip, 16, false, 2},
    {"half-y-part-mipmap", Channels::Luminance, PixelType::Half, true, Compression::Zip, 16, true,
     2},
};

// The forms the dearer products (about a second a set beside the orthomosaic's half) are built
// from. The form decides only what the EXR reader hands the photo, which the orthomosaic road
// checks for every form; every product then reads the photo through the same few calls whatever
// the form, so one form of each layout a product meets (three colour channels, colour with alpha,
// one grey channel), in float and half, by lines and by tiles, serves them all.
const char* const kDearForms[] = {"half-rgb-lines", "float-rgba-tiles", "half-y-lines"};

// The scene: kPhotos photos of kWidth x kHeight of one random texture of kBlock-pixel blocks in
// colour, each shifted kShift pixels from the last; matched at medium accuracy they align in a
// fraction of a second.
constexpr int kWidth = 400, kHeight = 300, kBlock = 4, kTextureWidth = 800;
constexpr int kPhotos = 12, kShift = 30;

// The texture's blocks, three 8-bit codes each.
std::vector<std::array<uint8_t, 3>> textureBlocks() {
    std::mt19937 random(1);
    std::vector<std::array<uint8_t, 3>> blocks(std::size_t(kTextureWidth / kBlock) *
                                               (kHeight / kBlock));
    for (auto& b : blocks) {
        for (uint8_t& c : b) {
            c = static_cast<uint8_t>(random() & 0xff);
        }
    }
    return blocks;
}

// Photo i's 8-bit codes: R, G, B a pixel, or one grey ((2 R + 5 G + B) / 8) when `grey`.
std::vector<uint8_t> photoCodes(const std::vector<std::array<uint8_t, 3>>& blocks, int i,
                                bool grey) {
    std::vector<uint8_t> codes;
    codes.reserve(std::size_t(kWidth) * kHeight * (grey ? 1 : 3));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const auto& b = blocks[std::size_t(y / kBlock) * (kTextureWidth / kBlock) +
                                   std::size_t((x + i * kShift) / kBlock)];
            if (grey) {
                codes.push_back(static_cast<uint8_t>((2 * b[0] + 5 * b[1] + b[2]) / 8));
            } else {
                codes.insert(codes.end(), b.begin(), b.end());
            }
        }
    }
    return codes;
}

std::string photoName(int i) {
    return "photo" + std::to_string(10 + i);
}

void writeNetpbm(const std::string& path, int width, int height, const std::vector<uint8_t>& codes,
                 bool grey) {
    std::ofstream out(path, std::ios::binary);
    out << (grey ? "P5 " : "P6 ") << width << " " << height << " 255\n";
    out.write(reinterpret_cast<const char*>(codes.data()), std::streamsize(codes.size()));
}

// The light of 8-bit `codes` as a form takes it (channelCount floats a pixel): the sRGB curve
// undone; a form with alpha gets a ramp from 0.25 at the left to 1 at the right, which the TIFF
// carries as it is (alpha is no light).
std::vector<float> lightFor(Channels channels, int width, int height,
                            const std::vector<uint8_t>& codes) {
    const int in = exr_forms::isGrey(channels) ? 1 : 3;
    std::vector<float> light;
    light.reserve(std::size_t(width) * height * 4);
    for (std::size_t p = 0; p < std::size_t(width) * height; ++p) {
        for (int c = 0; c < in; ++c) {
            light.push_back(float(lightOf(codes[p * in + c] / 255.0)));
        }
        if (exr_forms::hasAlpha(channels)) {
            light.push_back(float(0.25 + 0.75 * double(p % width) / (width - 1)));
        }
    }
    return light;
}

// Whether the form's pixels are not the 8-bit photos' they came from: luminance-chroma, whose
// chroma the library filters and subsamples (a texture of random colours loses several codes of
// its mean to it), is compared with 8-bit photos of what it holds (eight-<form>/) instead.
bool holdsOtherPixels(const exr_forms::Form& form) {
    return form.channels == Channels::LuminanceChroma;
}

// One form's photo: its EXR file in exr-<form>/, the TIFF of the same pixels in tiff-<form>/,
// and where the form holds other pixels than `codes` their 8-bit codes in eight-<form>/.
void writeFormPhotos(const std::string& folder, const exr_forms::Form& form,
                     const std::string& name, int width, int height,
                     const std::vector<uint8_t>& codes) {
    const exr_forms::Written w =
        exr_forms::writeForm(form, width, height, lightFor(form.channels, width, height, codes));
    const std::string exr = folder + "/exr-" + form.name;
    const std::string tiff = folder + "/tiff-" + form.name;
    std::filesystem::create_directories(exr);
    std::filesystem::create_directories(tiff);
    std::ofstream(exr + "/" + name + ".exr", std::ios::binary) << w.file;
    ASSERT_TRUE(
        exr_forms::writeSixteenBitTiff(tiff + "/" + name + ".tif", form, width, height, w.held))
        << form.name;
    if (holdsOtherPixels(form)) {
        std::vector<uint8_t> held(w.held.size());
        for (std::size_t i = 0; i < held.size(); ++i) {
            held[i] = static_cast<uint8_t>(std::lround(255 * srgbOf(w.held[i])));
        }
        const std::string eight = folder + "/eight-" + form.name;
        std::filesystem::create_directories(eight);
        writeNetpbm(eight + "/" + name + ".ppm", width, height, held, false);
    }
}

// The script: the 8-bit colour photos of <folder>/colour8 aligned, with a height-field model on
// the tie points, its UV map and a DEM. Then each line "<set> <extension> <roads>" of the
// manifest: every camera's photo relinked to <folder>/<set>/<its name><extension>, the first
// camera's photo said ("<set> photo <channels> <data type>"), and the products of the roads
// exported to <folder>/out/<set>/: "mosaic" the orthomosaic on the model (orthomosaic.tif) and
// its orthophotos (<photo>.tif); "dear" the orthomosaic on the DEM (dem-mosaic.tif), the texture
// (texture.png), the dense cloud (dense.xyz, with colours) and the colours of the tie points
// that matching and aligning the set's photos in a chunk of their own give (tie_points.txt, one
// "r g b" a valid point).
const char* const kProductsScript = R"(import Orbisculp as O, glob, os, sys
folder, manifest = sys.argv[1], sys.argv[2]
doc = O.app.document
chunk = doc.addChunk()
assert chunk.addPhotos(sorted(glob.glob(folder + "/colour8/*.ppm")))
assert doc.save(os.path.join(folder, "site.orx"))
chunk = doc.chunk
assert chunk.matchPhotos(accuracy=O.MediumAccuracy) and chunk.alignCameras()
assert all(camera.transform is not None for camera in chunk.cameras)
assert chunk.buildModel(surface=O.HeightField, source=O.PointCloudData)
assert chunk.buildUV() and chunk.buildDem(source=O.ModelData)

def photos(name, ext):
    return sorted(glob.glob(os.path.join(folder, name, "*" + ext)))

def tie_point_colours(name, ext):
    own = doc.addChunk()
    assert own.addPhotos(photos(name, ext)), name
    assert own.matchPhotos(accuracy=O.HighAccuracy) and own.alignCameras(), name
    cloud = own.point_cloud
    return [tuple(cloud.tracks[p.track_id].color) for p in cloud.points if p.valid]

for line in open(manifest):
    name, ext, roads = line.split()
    out = os.path.join(folder, "out", name)
    os.makedirs(out)
    for camera in chunk.cameras:
        stem = os.path.splitext(os.path.basename(camera.photo.path))[0]
        camera.photo.path = os.path.join(folder, name, stem + ext)
    image = chunk.cameras[0].photo.image()
    print(name, "photo", image.channels, image.data_type, flush=True)
    if roads == "mosaic":
        assert chunk.buildOrthomosaic(surface=O.ModelData), name
        assert chunk.exportOrthomosaic(os.path.join(out, "orthomosaic.tif")), name
        assert chunk.exportOrthophotos(os.path.join(out, "{filename}.tif")), name
        continue
    assert chunk.buildOrthomosaic(surface=O.ElevationData), name
    assert chunk.exportOrthomosaic(os.path.join(out, "dem-mosaic.tif")), name
    assert chunk.buildTexture(size=256), name
    assert chunk.model.texture().save(os.path.join(out, "texture.png")), name
    assert chunk.buildDenseCloud(quality=O.LowQuality), name
    assert chunk.exportPoints(os.path.join(out, "dense.xyz"), source=O.DenseCloudData,
                              colors=True, normals=False), name
    with open(os.path.join(out, "tie_points.txt"), "w") as f:
        f.writelines("%d %d %d\n" % c for c in tie_point_colours(name, ext))
print("products made", flush=True)
)";

// The sets the script relinks the chunk to: for each form its EXR photos and their TIFFs, and the
// 8-bit photos of the same pixels (the colour or grey photos the light came from, or their own).
std::string exrSet(const exr_forms::Form& form) {
    return std::string("exr-") + form.name;
}
std::string tiffSet(const exr_forms::Form& form) {
    return std::string("tiff-") + form.name;
}
std::string eightBitSet(const exr_forms::Form& form) {
    if (holdsOtherPixels(form)) {
        return std::string("eight-") + form.name;
    }
    return exr_forms::isGrey(form.channels) ? "grey8" : "colour8";
}

// The products' folder of a scene in `dir`: the 8-bit photos and every form's pair written, the
// script run over the sets of `forms` with `roads` ("mosaic" or "dear"). Fails the test when the
// script does not end.
ProgramResult makeProducts(const ScratchDirectory& dir, const std::vector<exr_forms::Form>& forms,
                           const std::string& roads) {
    const auto blocks = textureBlocks();
    std::filesystem::create_directories(dir / "colour8");
    std::filesystem::create_directories(dir / "grey8");
    for (int i = 0; i < kPhotos; ++i) {
        const std::vector<uint8_t> colour = photoCodes(blocks, i, false);
        const std::vector<uint8_t> grey = photoCodes(blocks, i, true);
        writeNetpbm(dir / ("colour8/" + photoName(i) + ".ppm"), kWidth, kHeight, colour, false);
        writeNetpbm(dir / ("grey8/" + photoName(i) + ".pgm"), kWidth, kHeight, grey, true);
        for (const exr_forms::Form& form : forms) {
            writeFormPhotos(dir.path(), form, photoName(i), kWidth, kHeight,
                            exr_forms::isGrey(form.channels) ? grey : colour);
        }
    }
    std::ostringstream manifest;
    manifest << "colour8 .ppm " << roads << "\ngrey8 .pgm " << roads << "\n";
    for (const exr_forms::Form& form : forms) {
        manifest << exrSet(form) << " .exr " << roads << "\n"
                 << tiffSet(form) << " .tif " << roads << "\n";
        if (holdsOtherPixels(form)) {
            manifest << eightBitSet(form) << " .ppm " << roads << "\n";
        }
    }
    const std::string script = dir.write("products.py", kProductsScript);
    return testing::runProgram(
        {"--script", script, dir.path(), dir.write("sets.txt", manifest.str())}, dir.path(),
        testing::privateHomeIn(dir.path()), 240s);
}

// A sample of an image in 8-bit codes (16-bit codes over 257, floats times 255).
double codeAt(const Image& image, std::size_t x, std::size_t y, int c) {
    const auto* row = static_cast<const unsigned char*>(image.data) + y * image.stride;
    const std::size_t i = x * std::size_t(image.channels) + std::size_t(c);
    switch (image.dataType) {
        case ImageDataType::U8:
            return row[i];
        case ImageDataType::U16:
            return reinterpret_cast<const uint16_t*>(row)[i] / 257.0;
        case ImageDataType::F32:
            return reinterpret_cast<const float*>(row)[i] * 255.0;
        default:
            return std::nan("");
    }
}

// What a raster product's colours come to: its data type and channels, its pixels with alpha
// (all of them without an alpha channel), and the mean of each colour channel there.
struct RasterColours {
    std::string type;
    int channels = 0;
    std::size_t width = 0, height = 0;
    std::size_t covered = 0;
    std::vector<double> mean;
};

std::string text(const std::vector<double>& values) {
    std::ostringstream out;
    out.precision(4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << (i == 0 ? "" : ",") << values[i];
    }
    return out.str();
}

bool coveredAt(const Image& image, std::size_t x, std::size_t y) {
    return image.A < 0 || codeAt(image, x, y, image.A) > 0;
}

RasterColours rasterColours(const Image& image) {
    RasterColours r;
    r.type = imageDataTypeName(image.dataType);
    r.channels = image.channels;
    r.width = image.width;
    r.height = image.height;
    const int colours = image.channels - (image.A >= 0 ? 1 : 0);
    r.mean.assign(std::size_t(std::max(colours, 0)), 0.0);
    for (std::size_t y = 0; y < image.height; ++y) {
        for (std::size_t x = 0; x < image.width; ++x) {
            if (!coveredAt(image, x, y)) {
                continue;
            }
            ++r.covered;
            for (int c = 0; c < colours; ++c) {
                r.mean[std::size_t(c)] += codeAt(image, x, y, c);
            }
        }
    }
    for (double& m : r.mean) {
        m /= double(std::max<std::size_t>(r.covered, 1));
    }
    return r;
}

// The share of the pixels covered in either raster (of one size) where the two disagree: only
// one covers it, or a colour differs by more than two codes.
double disagreeing(const Image& a, const Image& b) {
    const int colours = a.channels - (a.A >= 0 ? 1 : 0);
    std::size_t either = 0, differ = 0;
    for (std::size_t y = 0; y < a.height; ++y) {
        for (std::size_t x = 0; x < a.width; ++x) {
            const bool ca = coveredAt(a, x, y), cb = coveredAt(b, x, y);
            if (!ca && !cb) {
                continue;
            }
            ++either;
            bool off = ca != cb;
            for (int c = 0; c < colours && !off; ++c) {
                off = std::abs(codeAt(a, x, y, c) - codeAt(b, x, y, c)) > 2;
            }
            differ += off ? 1 : 0;
        }
    }
    return either == 0 ? 1.0 : double(differ) / double(either);
}

// How far a product of the 8-bit photos may lie from that of the same pixels in 16-bit codes, in
// the mean of a colour channel: an 8-bit colour orthomosaic keeps its tiles as JPEG, which loses
// up to two and a half codes of the mean of a texture of random colours.
constexpr double kToEightBit = 3.0;

// The checks of expectTheRasterOfTheTiff.
void compareTheRasterWithTheTiff(const std::string& out, const exr_forms::Form& form,
                                 const std::string& file) {
    SCOPED_TRACE(std::string(form.name) + ": " + file);
    const auto read = [&](const std::string& set) {
        return readImageFile(out + "/" + set + "/" + file, ImageFormat::None, ChannelLayout(),
                             ImageDataType::None, 0, TagMap());
    };
    const Image exr = read(exrSet(form));
    const Image tiff = read(tiffSet(form));
    const Image eight = read(eightBitSet(form));
    ASSERT_FALSE(exr.empty() || tiff.empty() || eight.empty());
    const RasterColours e = rasterColours(exr), t = rasterColours(tiff), b = rasterColours(eight);
    EXPECT_EQ(e.type, t.type);
    EXPECT_EQ(e.channels, t.channels);
    ASSERT_EQ(std::make_pair(e.width, e.height), std::make_pair(t.width, t.height));
    EXPECT_LE(disagreeing(exr, tiff), 0.005);
    ASSERT_EQ(e.mean.size(), b.mean.size()) << "the 8-bit photos' product has other channels";
    ASSERT_EQ(t.mean.size(), b.mean.size()) << "the 8-bit photos' product has other channels";
    for (std::size_t c = 0; c < b.mean.size(); ++c) {
        EXPECT_NEAR(e.mean[c], b.mean[c], kToEightBit)
            << "the EXR photos' mean " << text(e.mean) << ", the 8-bit photos' " << text(b.mean);
        EXPECT_NEAR(t.mean[c], b.mean[c], kToEightBit)
            << "the TIFF photos' mean " << text(t.mean) << ", the 8-bit photos' " << text(b.mean);
    }
}

// An EXR set's raster product at `file` against the TIFF set's and the 8-bit photos': the same
// data type, channels and size as the TIFF's and the same pixels within two codes (all but 0.5 %
// of them, where blending may round the other way), and both means within kToEightBit codes of
// the 8-bit photos' product. Whether it added no failure.
bool expectTheRasterOfTheTiff(const std::string& out, const exr_forms::Form& form,
                              const std::string& file) {
    const ::testing::TestResult& result =
        *::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int partsBefore = result.total_part_count();
    compareTheRasterWithTheTiff(out, form, file);
    return result.total_part_count() == partsBefore;
}

// The photo lines the script printed, by set: "<channels> <data type>".
std::map<std::string, std::string> photosSaid(const std::string& out) {
    std::map<std::string, std::string> said;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find(" photo ");
        if (at != std::string::npos && line.find(' ') == at) {
            said[line.substr(0, at)] = line.substr(at + 7);
        }
    }
    return said;
}

// Makes the products of `forms` on `roads`, checks that the run made them and that the EXR
// photos of each form were read as the channels and data type of its TIFF's; false when the run
// failed.
bool madeTheProducts(const ScratchDirectory& dir, const std::vector<exr_forms::Form>& forms,
                     const std::string& roads) {
    const ProgramResult r = makeProducts(dir, forms, roads);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("products made"));
    if (r.timedOut || r.exitCode != 0) {
        return false;
    }
    const std::map<std::string, std::string> said = photosSaid(r.out);
    for (const exr_forms::Form& form : forms) {
        EXPECT_EQ(said.at(exrSet(form)), said.at(tiffSet(form))) << form.name;
    }
    return true;
}

// Every form of the table: the orthomosaic on the model and each orthophoto of the EXR photos
// are the TIFF's, of its data type, and both the 8-bit photos' colours within kToEightBit codes;
// the EXR photo gives the TIFF's channels and data type. From the linear floats taken for codes
// the mosaic was F32 and dark (a mean of 79 where the 8-bit photos' is 126); a grey beside a depth
// was white (255), its depth taken for the grey, and a first part of tiles refused.
TEST(ExrPhotoProducts, EveryFormMakesTheOrthomosaicAndOrthophotosOfItsTiff) {
    ScratchDirectory dir;
    const std::vector<exr_forms::Form> forms(std::begin(kForms), std::end(kForms));
    ASSERT_TRUE(madeTheProducts(dir, forms, "mosaic"));
    for (const exr_forms::Form& form : forms) {
        expectTheRasterOfTheTiff(dir / "out", form, "orthomosaic.tif");
        // The first orthophoto that differs says enough of the form's.
        for (int i = 0; i < kPhotos; ++i) {
            if (!expectTheRasterOfTheTiff(dir / "out", form, photoName(i) + ".tif")) {
                break;
            }
        }
    }
}

// What the colours of a point file come to: its points (lines) and the mean of the last three
// numbers of a line, their red, green and blue.
struct PointColours {
    std::size_t count = 0;
    std::vector<double> mean = {0, 0, 0};
};

PointColours pointColours(const std::string& path) {
    PointColours p;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<double> numbers;
        for (double v = 0; fields >> v;) {
            numbers.push_back(v);
        }
        if (numbers.size() < 3) {
            continue;
        }
        ++p.count;
        for (std::size_t c = 0; c < 3; ++c) {
            p.mean[c] += numbers[numbers.size() - 3 + c];
        }
    }
    for (double& m : p.mean) {
        m /= double(std::max<std::size_t>(p.count, 1));
    }
    return p;
}

// An EXR set's point colours at `file` against the TIFF set's and the 8-bit photos': as many
// points as the TIFF's (within 2 %: a code's rounding may move a key point) of the same mean
// colour (within two codes), and both means within kToEightBit codes of the 8-bit photos'.
void expectThePointsOfTheTiff(const std::string& out, const exr_forms::Form& form,
                              const std::string& file) {
    SCOPED_TRACE(std::string(form.name) + ": " + file);
    const PointColours e = pointColours(out + "/" + exrSet(form) + "/" + file);
    const PointColours t = pointColours(out + "/" + tiffSet(form) + "/" + file);
    const PointColours b = pointColours(out + "/" + eightBitSet(form) + "/" + file);
    ASSERT_GT(t.count, 0u);
    ASSERT_GT(b.count, 0u);
    EXPECT_NEAR(double(e.count), double(t.count), 0.02 * double(t.count));
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(e.mean[c], t.mean[c], 2.0)
            << "the EXR photos' mean " << text(e.mean) << ", the TIFF photos' " << text(t.mean);
        EXPECT_NEAR(e.mean[c], b.mean[c], kToEightBit)
            << "the EXR photos' mean " << text(e.mean) << ", the 8-bit photos' " << text(b.mean);
        EXPECT_NEAR(t.mean[c], b.mean[c], kToEightBit)
            << "the TIFF photos' mean " << text(t.mean) << ", the 8-bit photos' " << text(b.mean);
    }
}

// The forms of kDearForms: the orthomosaic on the DEM, the texture, the dense cloud's colours and
// the colours of the tie points of a chunk of the set's photos are the TIFF's, and the 8-bit
// photos'. The mosaic and the texture took the linear floats for codes (dark: a mean of 79 for
// 126), the dense cloud and the tie points tone-mapped them (pale: 177 for 126).
TEST(ExrPhotoProducts, AFewFormsMakeTheTextureDenseCloudAndTiePointsOfTheirTiff) {
    ScratchDirectory dir;
    std::vector<exr_forms::Form> forms;
    for (const exr_forms::Form& form : kForms) {
        for (const char* dear : kDearForms) {
            if (std::string(form.name) == dear) {
                forms.push_back(form);
            }
        }
    }
    ASSERT_EQ(forms.size(), std::size(kDearForms));
    ASSERT_TRUE(madeTheProducts(dir, forms, "dear"));
    for (const exr_forms::Form& form : forms) {
        expectTheRasterOfTheTiff(dir / "out", form, "dem-mosaic.tif");
        expectTheRasterOfTheTiff(dir / "out", form, "texture.png");
        expectThePointsOfTheTiff(dir / "out", form, "dense.xyz");
        expectThePointsOfTheTiff(dir / "out", form, "tie_points.txt");
    }
}

// The window's photos: kViewWidth x kViewHeight, a quadrant of each of the sRGB colours of
// kPatches (a dark one on the curve's linear foot among them), or of their greys.
constexpr int kViewWidth = 400, kViewHeight = 300;
constexpr std::array<std::array<uint8_t, 3>, 4> kPatches = {
    {{164, 154, 153}, {40, 90, 200}, {230, 200, 30}, {6, 6, 6}}};

// The patch's colour, or its grey ((2 R + 5 G + B) / 8) three times.
std::array<uint8_t, 3> patchColour(std::size_t patch, bool grey) {
    const auto& p = kPatches[patch];
    const auto g = static_cast<uint8_t>((2 * p[0] + 5 * p[1] + p[2]) / 8);
    return grey ? std::array<uint8_t, 3>{g, g, g} : p;
}

// The photo's codes: R, G, B a pixel, or one grey when `grey`.
std::vector<uint8_t> patchCodes(bool grey) {
    std::vector<uint8_t> codes;
    for (int y = 0; y < kViewHeight; ++y) {
        for (int x = 0; x < kViewWidth; ++x) {
            const auto p = patchColour(
                std::size_t((y >= kViewHeight / 2 ? 2 : 0) + (x >= kViewWidth / 2 ? 1 : 0)), grey);
            codes.insert(codes.end(), p.begin(), grey ? p.begin() + 1 : p.end());
        }
    }
    return codes;
}

// The colour at each patch's centre in a picture of the photo, `at` giving the picture's pixel of
// a point of the photo.
std::vector<std::array<int, 3>> patchColours(const QImage& picture,
                                             const std::function<QPoint(QPointF)>& at) {
    std::vector<std::array<int, 3>> colours;
    for (int p = 0; p < 4; ++p) {
        const QPointF centre((p % 2 == 0 ? 0.25 : 0.75) * kViewWidth,
                             (p / 2 == 0 ? 0.25 : 0.75) * kViewHeight);
        const QColor c = picture.pixelColor(at(centre));
        colours.push_back({c.red(), c.green(), c.blue()});
    }
    return colours;
}

std::string text(const std::vector<std::array<int, 3>>& colours) {
    std::ostringstream out;
    for (const auto& c : colours) {
        out << " (" << c[0] << "," << c[1] << "," << c[2] << ")";
    }
    return out.str();
}

// Whether every patch of `got` lies within two codes of `want`'s.
bool withinTwoCodes(const std::vector<std::array<int, 3>>& got,
                    const std::vector<std::array<int, 3>>& want) {
    for (std::size_t p = 0; p < got.size(); ++p) {
        for (std::size_t c = 0; c < 3; ++c) {
            if (std::abs(got[p][c] - want[p][c]) > 2) {
                return false;
            }
        }
    }
    return got.size() == want.size();
}

class ExrPhotoWindow : public testing::FileDialogFixture {
  protected:
    ExrPhotoWindow() : FileDialogFixture({"files"}) {}
};

// The forms the window adds: colour with and without alpha, and grey with alpha, whose file
// lists its channels as "A", "Y" (alpha first); grey beside a depth, with alpha and without, and
// colour as the first part of a two-part file.
const exr_forms::Form kWindowForms[] = {
    {"half-rgb-lines", Channels::Rgb, PixelType::Half, false, Compression::Zip},
    {"float-rgba-tiles", Channels::Rgba, PixelType::Float, true, Compression::Zip},
    {"half-ya-lines", Channels::LuminanceAlpha, PixelType::Half, false, Compression::Zip},
    {"float-ya-tiles", Channels::LuminanceAlpha, PixelType::Float, true, Compression::Piz},
    {"half-yz-lines", Channels::LuminanceDepth, PixelType::Half, false, Compression::Zip},
    {"float-yaz-tiles", Channels::LuminanceAlphaDepth, PixelType::Float, true, Compression::Zip},
    {"half-rgb-part-tiles", Channels::Rgb, PixelType::Half, true, Compression::Zip, 16, false, 2},
};

// Add Photos of EXR photos (kWindowForms) and of the TIFFs of the same pixels, as a person adds
// them; the Photos pane's thumbnail and the photo view's shown image of each EXR photo are those
// of its TIFF and the patches' sRGB colours (or greys) within two codes. Both were pale, the
// floats tone-mapped at exposure 0.18 (254,242,241 for 164,154,153); a grey photo with alpha
// had a white thumbnail, its alpha shown (255 for the TIFF's 155), as had a grey beside a depth
// (the depth shown), and a two-part file of tiles was refused.
TEST_F(ExrPhotoWindow, ThumbnailsAndThePhotoViewShowAnExrPhotoAsItsTiff) {
    QStringList added;
    std::vector<std::string> labels;
    std::map<std::string, std::vector<std::array<int, 3>>> want;  // by the EXR photo's label
    for (const exr_forms::Form& form : kWindowForms) {
        const std::string name = form.name;
        const bool grey = exr_forms::isGrey(form.channels);
        writeFormPhotos(dir / "window", form, name, kViewWidth, kViewHeight, patchCodes(grey));
        added << QString::fromStdString(dir / ("window/exr-" + name + "/" + name + ".exr"))
              << QString::fromStdString(dir / ("window/tiff-" + name + "/" + name + ".tif"));
        labels.push_back(name + ".exr");
        labels.push_back(name + ".tif");
        for (std::size_t p = 0; p < kPatches.size(); ++p) {
            const auto c = patchColour(p, grey);
            want[name + ".exr"].push_back({c[0], c[1], c[2]});
        }
    }
    const std::size_t photos = 2 * std::size(kWindowForms);
    ASSERT_EQ(labels.size(), photos);
    settled();
    files->answers.push_back(added);
    testing::WhenShown layout("AddPhotosDialog",
                              [](QDialog& d) { testing::press(d, QDialogButtonBox::Ok); });
    clickMenu("menuWorkflow", QStringLiteral("Add Photos..."));
    testing::drainEvents();
    expectNoMessage();
    ASSERT_EQ(document()->chunkCount(), 1u);
    const std::shared_ptr<Chunk> chunk = document()->chunkAt(0);
    ASSERT_EQ(chunk->cameraCount(), photos);

    // The Photos pane's thumbnails, each once the pane has loaded it (192 x 144: the photo fitted).
    PhotosPane& pane = *window->photosPane();
    QListView& list = *pane.listView();
    ItemModelPhotos& model = *pane.itemModel();
    ASSERT_EQ(model.rowCount(), int(photos));
    std::map<std::string, QImage> thumbnails;
    std::map<std::string, QModelIndex> rows;
    const auto loaded = [&] {
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            const std::string label = model.data(index, Qt::DisplayRole).toString().toStdString();
            rows[label] = index;
            if (model.data(index, Qt::DecorationRole).typeId() != QMetaType::QPixmap) {
                // Painting asks for the thumbnails shown: this one shown, the next look finds it.
                list.scrollTo(index);
                (void)list.viewport()->grab();
                return false;
            }
            thumbnails[label] = model.data(index, Qt::DecorationRole).value<QPixmap>().toImage();
        }
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(loaded, 60000)) << "the Photos pane loaded no thumbnails";
    const QSize fitted(192, 144);
    for (const std::string& label : labels) {
        SCOPED_TRACE(label);
        ASSERT_EQ(thumbnails.count(label), 1u);
        ASSERT_EQ(thumbnails[label].size(), fitted);
    }
    const auto scaled = [&](QPointF p) {
        return QPoint(int(p.x() * fitted.width() / kViewWidth),
                      int(p.y() * fitted.height() / kViewHeight));
    };

    // The photo view of each, opened from its thumbnail: a click, then Enter.
    std::map<std::string, std::vector<std::array<int, 3>>> views;
    for (const std::string& label : labels) {
        SCOPED_TRACE(label);
        list.scrollTo(rows[label]);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                          list.visualRect(rows[label]).center());
        QTest::keyClick(&list, Qt::Key_Return);
        testing::drainEvents();
        PhotoView* view = nullptr;
        for (PhotoView* v : window->findChildren<PhotoView*>()) {
            if (v->isVisible() && v->camera() && v->camera()->base()->label() == label) {
                view = v;
            }
        }
        ASSERT_NE(view, nullptr) << "no photo view shows it";
        ASSERT_EQ(view->imageWidth(), kViewWidth);
        views[label] = patchColours(view->grab().toImage(),
                                    [&](QPointF p) { return view->imageToWidget(p).toPoint(); });
    }
    for (std::size_t i = 0; i < labels.size(); i += 2) {
        const std::string& exr = labels[i];
        const std::string& tiff = labels[i + 1];
        const auto& patches = want[exr];
        const auto exrThumbnail = patchColours(thumbnails[exr], scaled);
        const auto tiffThumbnail = patchColours(thumbnails[tiff], scaled);
        EXPECT_TRUE(withinTwoCodes(tiffThumbnail, patches))
            << tiff << " thumbnail" << text(tiffThumbnail);
        EXPECT_TRUE(withinTwoCodes(exrThumbnail, patches) &&
                    withinTwoCodes(exrThumbnail, tiffThumbnail))
            << exr << " thumbnail" << text(exrThumbnail) << ", its TIFF's" << text(tiffThumbnail)
            << ", the patches'" << text(patches);
        EXPECT_TRUE(withinTwoCodes(views[tiff], patches)) << tiff << " view" << text(views[tiff]);
        EXPECT_TRUE(withinTwoCodes(views[exr], patches) && withinTwoCodes(views[exr], views[tiff]))
            << exr << " view" << text(views[exr]) << ", its TIFF's" << text(views[tiff])
            << ", the patches'" << text(patches);
    }
    expectNoMessage();
}

}  // namespace exr_photo_roads_test
}  // namespace orb
