#include "tasks/export/mask_import_task.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/exr_forms.h"
#include "tasks/export/export_tasks.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/task_registry.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace mask_import_task_test {

using export_test::sceneChunk;
using Pixel = std::function<unsigned char(std::size_t x, std::size_t y, int c)>;

typed_image<unsigned char> imageOf(std::size_t w, std::size_t h, int layout, const Pixel& value) {
    const ChannelLayout channels(layout);
    typed_image<unsigned char> image(w, h, channels.count);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            for (int c = 0; c < channels.count; ++c) {
                image.at(x, y, c) = value(x, y, c);
            }
        }
    }
    image.setChannelLayout(channels);
    return image;
}

void writePng(const std::string& path, const typed_image<unsigned char>& image) {
    ASSERT_TRUE(writeImageFile(path, ImageFormat::None, Image(image), TagMap())) << path;
}

// The scene with an 8 x 6 sensor, its photos "<folder>/photo<key>.png" drawn by `photo` and an
// empty masks component.
std::shared_ptr<Chunk> maskScene(const std::string& folder, const Pixel& photo, std::size_t w = 8,
                                 std::size_t h = 6) {
    const auto chunk = sceneChunk();
    chunk->sensors().front()->setSize(w, h, 0);
    const auto frame = chunk->frameAt(0);
    frame->setMasks(std::make_shared<Masks>());
    for (const auto& camera : frame->cameras()) {
        const std::string path = folder + "/photo" + std::to_string(camera->key) + ".png";
        writePng(path, imageOf(w, h, ChannelLayout::kRGBA, photo));
        camera->photo(0)->setPath(path);
    }
    return chunk;
}

typed_image<unsigned char> maskOf(const Chunk& chunk, std::size_t cameraIndex) {
    const auto mask = chunk.frameAt(0)->cameras()[cameraIndex]->mask(0);
    return mask ? mask->image() : typed_image<unsigned char>();
}

void setMask(Chunk& chunk, std::size_t cameraIndex, const typed_image<unsigned char>& image) {
    auto mask = std::make_shared<Mask>();
    mask->setImage(image);
    chunk.frameAt(0)->cameras()[cameraIndex]->setMask(mask, 0);
}

std::string failure(TaskImportMasks& task, const std::shared_ptr<Chunk>& chunk) {
    try {
        task.applyToChunk(chunk, ProgressCallback());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no failure";
}

// Alpha 128 masks, 129 keeps; every camera (an empty set) gets its mask.
TEST(MaskImport, ThePhotosAlphaAbove128Keeps) {
    ScratchDirectory dir;
    const auto chunk = maskScene(dir.path(), [](std::size_t x, std::size_t, int c) {
        return static_cast<unsigned char>(c < 3 ? 40 : (x < 4 ? 128 : 129));
    });
    registerExportTasks();
    const auto task = createTask("ImportMasks");
    ASSERT_TRUE(task);
    task->applyToChunk(chunk, ProgressCallback());
    for (std::size_t i = 0; i < 3; ++i) {
        const auto mask = maskOf(*chunk, i);
        ASSERT_EQ(mask.width, 8u);
        ASSERT_EQ(mask.height, 6u);
        EXPECT_EQ(mask.at(3, 2, 0), 0);
        EXPECT_EQ(mask.at(4, 2, 0), 255);
    }
}

// Mask files from a template: a gray file's value decides, an RGBA file's alpha (not its colour);
// a missing file and one of another size are skipped with a warning and the task then fails with
// the last one, the other cameras keeping their new masks.
TEST(MaskImport, FilesByTemplateWithWarningsForTheMissingAndTheMisfit) {
    ScratchDirectory dir;
    const auto chunk = maskScene(dir.path(), [](std::size_t, std::size_t, int) { return 90; });
    writePng(dir / "photo0_mask.png",
             imageOf(8, 6, ChannelLayout::kGray, [](std::size_t x, std::size_t, int) {
                 return static_cast<unsigned char>(x < 2 ? 128 : 129);
             }));
    writePng(dir / "photo1_mask.png",
             imageOf(8, 6, ChannelLayout::kRGBA, [](std::size_t x, std::size_t, int c) {
                 return static_cast<unsigned char>(c < 3 ? 255 : (x < 6 ? 0 : 200));
             }));
    TaskImportMasks task;
    task.method = TaskImportMasks::File;
    task.path = dir / "{filename}_mask.png";
    testing::LogCapture log;
    const std::string missing =
        "Can't load image: " + (dir / "photo2_mask.png") + " (No such file or directory)";
    EXPECT_EQ(failure(task, chunk), missing +
                                        "\nMasks imported for 2 of 3 cameras; not for 1, whose "
                                        "files were not used: photo2_mask.png.");
    EXPECT_NE(log.err().find("Warning! " + missing + "\n"), std::string::npos) << log.err();
    EXPECT_EQ(maskOf(*chunk, 0).at(1, 0, 0), 0);
    EXPECT_EQ(maskOf(*chunk, 0).at(2, 0, 0), 255);
    EXPECT_EQ(maskOf(*chunk, 1).at(5, 5, 0), 0) << "the colour must not decide";
    EXPECT_EQ(maskOf(*chunk, 1).at(6, 5, 0), 255);
    EXPECT_TRUE(maskOf(*chunk, 2).empty());

    // A file of another size: just outside (9 x 6) is refused by its header.
    writePng(dir / "photo2_mask.png", imageOf(9, 6, ChannelLayout::kGray,
                                              [](std::size_t, std::size_t, int) { return 255; }));
    task.cameras = {2};
    EXPECT_EQ(failure(task, chunk), "Image resolution mismatch: " + (dir / "photo2_mask.png") +
                                        " (9 x 6 pixels, the camera's image 8 x 6)\nMasks "
                                        "imported for 0 of 1 camera; not for 1, whose files were "
                                        "not used: photo2_mask.png.");
    EXPECT_TRUE(maskOf(*chunk, 2).empty());
    // The camera set restricts the task: camera 0's mask stays as it was.
    EXPECT_EQ(maskOf(*chunk, 0).at(1, 0, 0), 0);
}

// A run that could not use every file says how far it came: the masks imported, the files not
// used by name, the first ten of them (eleven cameras without a file are just outside).
TEST(MaskImport, AFailedRunSaysHowManyMasksItImportedAndNamesTheFilesNotUsed) {
    const struct {
        int cameras;
        const char* last;
    } kCases[] = {
        {11,
         "Masks imported for 1 of 11 cameras; not for 10, whose files were not used: "
         "photo1_mask.png, photo2_mask.png, photo3_mask.png, photo4_mask.png, photo5_mask.png, "
         "photo6_mask.png, photo7_mask.png, photo8_mask.png, photo9_mask.png, photo10_mask.png."},
        {12,
         "Masks imported for 1 of 12 cameras; not for 11, whose files were not used: "
         "photo1_mask.png, photo2_mask.png, photo3_mask.png, photo4_mask.png, photo5_mask.png, "
         "photo6_mask.png, photo7_mask.png, photo8_mask.png, photo9_mask.png, photo10_mask.png "
         "and 1 more."},
    };
    for (const auto& c : kCases) {
        ScratchDirectory dir;
        const Pixel gray = [](std::size_t, std::size_t, int) { return 90; };
        const auto chunk = maskScene(dir.path(), gray);
        const auto frame = chunk->frameAt(0);
        while (chunk->cameraCount() < static_cast<std::size_t>(c.cameras)) {
            const auto camera = chunk->addCamera();
            camera->setSensor(chunk->sensors().front());
            const std::string path = dir / ("photo" + std::to_string(camera->key) + ".png");
            writePng(path, imageOf(8, 6, ChannelLayout::kRGBA, gray));
            const auto photo = Photo::create();
            photo->setPath(path);
            frame->cameraByKey(camera->key)->setPhoto(photo, 0);
        }
        writePng(dir / "photo0_mask.png", imageOf(8, 6, ChannelLayout::kGray, gray));
        TaskImportMasks task;
        task.method = TaskImportMasks::File;
        task.path = dir / "{filename}_mask.png";
        testing::LogCapture log;
        const std::string last = "photo" + std::to_string(c.cameras - 1) + "_mask.png";
        EXPECT_EQ(failure(task, chunk),
                  "Can't load image: " + (dir / last) + " (No such file or directory)\n" + c.last)
            << c.cameras;
        EXPECT_FALSE(maskOf(*chunk, 0).empty()) << "the mask read stays";
    }
}

// Sets the 100000 x 100000 size into the header of a PNG (with the header's checksum).
std::string statedSizePng(const std::string& png) {
    std::string out = png;
    const auto be32 = [&out](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
        }
    };
    be32(16, 100000);
    be32(20, 100000);
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 12; i < 29; ++i) {  // "IHDR" and its 13 bytes
        crc ^= static_cast<unsigned char>(out[i]);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    be32(29, ~crc);
    return out;
}

// A mask file whose header states a huge size is refused by its size, never decoded.
TEST(MaskImport, AFileStatingAHugeSizeIsNotDecoded) {
    ScratchDirectory dir;
    const auto chunk = maskScene(dir.path(), [](std::size_t, std::size_t, int) { return 90; });
    writePng(dir / "small.png", imageOf(8, 6, ChannelLayout::kGray,
                                        [](std::size_t, std::size_t, int) { return 255; }));
    std::ifstream in(dir / "small.png", std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(dir / "photo0_mask.png", std::ios::binary) << statedSizePng(png);
    TaskImportMasks task;
    task.method = TaskImportMasks::File;
    task.path = dir / "{filename}_mask.png";
    task.cameras = {0};
    testing::LogCapture log;
    EXPECT_EQ(failure(task, chunk),
              "Image resolution mismatch: " + (dir / "photo0_mask.png") +
                  " (100000 x 100000 pixels, the camera's image 8 x 6)\nMasks imported for 0 of "
                  "1 camera; not for 1, whose files were not used: photo0_mask.png.");
    EXPECT_TRUE(maskOf(*chunk, 0).empty());
}

// The four operations over the four cases of a pixel: the new mask keeps columns 0..3, the old
// one rows 0..2. Under intersection and difference a camera without an old mask ends without one
// and its file is not read.
TEST(MaskImport, OperationsCombineTheNewWithTheOldMask) {
    ScratchDirectory dir;
    const auto chunk = maskScene(dir.path(), [](std::size_t, std::size_t, int) { return 90; });
    for (const int key : {0, 1}) {
        writePng(dir / ("photo" + std::to_string(key) + "_mask.png"),
                 imageOf(8, 6, ChannelLayout::kGray, [](std::size_t x, std::size_t, int) {
                     return static_cast<unsigned char>(x < 4 ? 255 : 0);
                 }));
    }
    const auto old = imageOf(8, 6, ChannelLayout::kGray, [](std::size_t, std::size_t y, int) {
        return static_cast<unsigned char>(y < 3 ? 255 : 0);
    });
    struct Case {
        std::int32_t operation;
        // Expected at (new keeps, old keeps), (new keeps, old masks), (new masks, old keeps),
        // (new masks, old masks).
        unsigned char kk, km, mk, mm;
    };
    const Case cases[] = {
        {TaskImportMasks::Replacement, 255, 255, 0, 0},
        {TaskImportMasks::Union, 255, 0, 0, 0},
        {TaskImportMasks::Intersection, 255, 255, 255, 0},
        {TaskImportMasks::Difference, 255, 0, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        setMask(*chunk, 0, old);
        setMask(*chunk, 1, imageOf(7, 6, ChannelLayout::kGray, [](std::size_t, std::size_t, int) {
            return 0;
        }));
        chunk->frameAt(0)->cameras()[2]->removeMask(0);
        TaskImportMasks task;
        task.method = TaskImportMasks::File;
        task.operation = c.operation;
        task.path = dir / "{filename}_mask.png";
        task.cameras = {0, 1, 2};
        const std::string result = failure(task, chunk);
        const bool needsCamera2 =
            c.operation == TaskImportMasks::Replacement || c.operation == TaskImportMasks::Union;
        // Camera 2 has no mask file: a warning only where its file is read.
        EXPECT_EQ(result, needsCamera2 ? "Can't load image: " + (dir / "photo2_mask.png") +
                                             " (No such file or directory)\nMasks imported for 2 "
                                             "of 3 cameras; not for 1, whose files were not used: "
                                             "photo2_mask.png."
                                       : "no failure");
        const auto mask = maskOf(*chunk, 0);
        ASSERT_FALSE(mask.empty());
        EXPECT_EQ(mask.at(0, 0, 0), c.kk);
        EXPECT_EQ(mask.at(0, 5, 0), c.km);
        EXPECT_EQ(mask.at(7, 0, 0), c.mk);
        EXPECT_EQ(mask.at(7, 5, 0), c.mm);
        // Camera 1's old mask has another size: it counts as none.
        const auto second = maskOf(*chunk, 1);
        if (needsCamera2) {
            ASSERT_FALSE(second.empty());
            EXPECT_EQ(second.width, 8u);
            EXPECT_EQ(second.at(0, 5, 0), 255) << "the new mask, unchanged";
        } else {
            EXPECT_TRUE(second.empty());
        }
    }
}

// The background method: a bright square on a background photo is kept, the rest masked.
TEST(MaskImport, ABackgroundImageLeavesTheObjectKept) {
    ScratchDirectory dir;
    const auto square = [](std::size_t x, std::size_t y, int c) {
        const bool inside = x >= 20 && x < 44 && y >= 12 && y < 36;
        return static_cast<unsigned char>(c == 3 ? 255 : (inside ? 220 : 40 + (x + y) % 3));
    };
    const auto chunk = maskScene(dir.path(), square, 64, 48);
    writePng(dir / "background.png",
             imageOf(64, 48, ChannelLayout::kRGB, [](std::size_t x, std::size_t y, int) {
                 return static_cast<unsigned char>(40 + (x + y) % 3);
             }));
    TaskImportMasks task;
    task.method = TaskImportMasks::Background;
    task.path = dir / "background.png";
    task.cameras = {0};
    task.applyToChunk(chunk, ProgressCallback());
    const auto mask = maskOf(*chunk, 0);
    ASSERT_EQ(mask.width, 64u);
    EXPECT_EQ(mask.at(32, 24, 0), 255);
    EXPECT_EQ(mask.at(2, 2, 0), 0);
    EXPECT_EQ(mask.at(60, 44, 0), 0);
    // A photo of another size than the sensor's stops the task with the photo's path.
    chunk->sensors().front()->setSize(64, 47, 0);
    writePng(dir / "background.png",
             imageOf(64, 47, ChannelLayout::kRGB, [](std::size_t, std::size_t, int) { return 1; }));
    EXPECT_EQ(failure(task, chunk), "Image resolution mismatch: " + (dir / "photo0.png") +
                                        " (64 x 48 pixels, the camera's image 64 x 47)\nMasks "
                                        "imported for 0 of 1 camera.");
}

// A background saved as OpenEXR is a photo of the scene: in every form it is read as its
// colours, so its mask is the one of the 16-bit TIFF of the same pixels, pixel for pixel: the
// square kept, the background around it masked. Its light was taken for codes (the background
// darker by a different amount at every grey), and half the picture was kept as differing; a
// grey beside a depth was white, its depth taken for the grey, and every pixel kept.
TEST(MaskImport, AnOpenExrBackgroundOfEveryFormMasksAsTheSixteenBitTiffOfItsPixels) {
    using exr_forms::Channels;
    const exr_oracle::PixelType H = exr_oracle::PixelType::Half;
    const exr_oracle::PixelType F = exr_oracle::PixelType::Float;
    using Cm = exr_oracle::Compression;
    // Tiles of 20: the 64 x 48 background ends in partial ones.
    const exr_forms::Form forms[] = {
        {"half-ya-lines", Channels::LuminanceAlpha, H, false, Cm::Zip},
        {"float-ya-tiles", Channels::LuminanceAlpha, F, true, Cm::Piz, 20},
        {"half-y-lines", Channels::Luminance, H, false, Cm::Zips},
        {"half-rgb-lines", Channels::Rgb, H, false, Cm::Zip},
        {"float-rgba-tiles", Channels::Rgba, F, true, Cm::Zip, 20},
        {"half-yc-lines", Channels::LuminanceChroma, H, false, Cm::Zip},
        {"half-yz-lines", Channels::LuminanceDepth, H, false, Cm::Zip},
        {"float-yaz-tiles", Channels::LuminanceAlphaDepth, F, true, Cm::Zip, 20},
        {"half-nz-lines", Channels::UnnamedDepth, H, false, Cm::Zips},
        {"half-rgb-part-mipmap", Channels::Rgb, H, true, Cm::Zip, 16, true, 2},
    };
    const std::size_t w = 64, h = 48;
    // The scene's 8-bit codes: a ramp from dark to light, channel c a little apart; the photo
    // holds a bright square on it.
    const auto scene = [](std::size_t x, std::size_t y, int c) {
        return static_cast<unsigned char>(30 + 3 * x + (x + y) % 3 + 5 * c);
    };
    const auto inside = [](std::size_t x, std::size_t y) {
        return x >= 20 && x < 44 && y >= 12 && y < 36;
    };
    ScratchDirectory dir;
    const auto chunk = maskScene(
        dir.path(),
        [&](std::size_t x, std::size_t y, int c) {
            return static_cast<unsigned char>(c == 3 ? 255 : inside(x, y) ? 250 : scene(x, y, c));
        },
        w, h);
    for (const exr_forms::Form& form : forms) {
        SCOPED_TRACE(form.name);
        const int channels = exr_forms::channelCount(form.channels);
        const bool alpha = exr_forms::hasAlpha(form.channels);
        const int colours = channels - (alpha ? 1 : 0);
        std::vector<float> light;
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                for (int c = 0; c < colours; ++c) {
                    const double v = scene(x, y, colours == 1 ? 0 : c) / 255.0;
                    light.push_back(
                        float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4)));
                }
                if (alpha) {
                    light.push_back(0.25f + 0.75f * float(x) / float(w - 1));
                }
            }
        }
        const exr_forms::Written written = exr_forms::writeForm(form, int(w), int(h), light);
        const std::string name = form.name;
        dir.write(name + ".exr", written.file);
        ASSERT_TRUE(exr_forms::writeSixteenBitTiff(dir / (name + ".tif"), form, int(w), int(h),
                                                   written.held));
        std::vector<typed_image<unsigned char>> masks;
        for (const char* extension : {".tif", ".exr"}) {
            TaskImportMasks task;
            task.method = TaskImportMasks::Background;
            task.path = dir / (name + extension);
            task.cameras = {0};
            task.applyToChunk(chunk, ProgressCallback());
            masks.push_back(maskOf(*chunk, 0));
            ASSERT_EQ(masks.back().width, w) << extension;
            ASSERT_EQ(masks.back().height, h) << extension;
        }
        std::size_t keptOfTiff = 0, keptOfExr = 0, differ = 0;
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                keptOfTiff += masks[0].at(x, y, 0) != 0 ? 1 : 0;
                keptOfExr += masks[1].at(x, y, 0) != 0 ? 1 : 0;
                differ += masks[0].at(x, y, 0) != masks[1].at(x, y, 0) ? 1 : 0;
            }
        }
        EXPECT_EQ(differ, 0u) << "kept " << keptOfExr << " pixels from the OpenEXR background, "
                              << keptOfTiff << " from its TIFF";
        EXPECT_EQ(masks[0].at(32, 24, 0), 255);
        EXPECT_EQ(masks[0].at(2, 2, 0), 0);
        EXPECT_EQ(masks[0].at(60, 44, 0), 0);
        EXPECT_NEAR(double(keptOfTiff), 24.0 * 24.0, 0.1 * 24 * 24);
    }
}

// The model method renders the model's silhouette through each aligned camera; the unaligned
// camera keeps its old mask. Without a model nothing changes.
TEST(MaskImport, TheModelsSilhouetteThroughAlignedCameras) {
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    chunk->frameAt(0)->setMasks(std::make_shared<Masks>());
    const auto old =
        imageOf(400, 300, ChannelLayout::kGray, [](std::size_t, std::size_t, int) { return 7; });
    setMask(*chunk, 2, old);
    TaskImportMasks task;
    task.method = TaskImportMasks::Model;
    task.applyToChunk(chunk, ProgressCallback());
    const auto mask = maskOf(*chunk, 0);
    ASSERT_EQ(mask.width, 400u);
    std::size_t kept = 0;
    for (std::size_t y = 0; y < 300; ++y) {
        for (std::size_t x = 0; x < 400; ++x) {
            kept += mask.at(x, y, 0) == 255 ? 1 : 0;
        }
    }
    // The 2 x 2 m plane seen from 10 m with f = 350 px covers about 70 x 70 pixels.
    EXPECT_GT(kept, 3000u);
    EXPECT_LT(kept, 6500u);
    EXPECT_EQ(mask.at(0, 0, 0), 0);
    EXPECT_EQ(maskOf(*chunk, 2).at(5, 5, 0), 7) << "the unaligned camera keeps its mask";

    chunk->frameAt(0)->setModel(std::shared_ptr<MeshModel>());
    setMask(*chunk, 0, old);
    EXPECT_THROW(task.applyToChunk(chunk, ProgressCallback()), null_model);
    EXPECT_EQ(maskOf(*chunk, 0).at(0, 0, 0), 7);
}

TEST(MaskImport, ParametersAndTheirRefusals) {
    TaskImportMasks task;
    ParamMap none;
    task.saveParams(none);
    EXPECT_TRUE(none.empty()) << "a default task writes nothing";
    task.method = TaskImportMasks::Background;
    ParamMap one;
    task.saveParams(one);
    EXPECT_EQ(one.size(), 1u);
    EXPECT_TRUE(one.count("method"));
    task.cameras = {4, 2};
    TaskImportMasks back;
    back.loadParams(ParamMap{{"cameras", Variant(std::vector<std::uint32_t>{1})}});
    back.loadParams(ParamMap{});
    EXPECT_TRUE(back.cameras.empty()) << "a map without cameras empties the set";
    testing::expectRefused(back, ParamMap{{"method", Variant(4)}}, "method", "an unknown method");
    testing::expectRefused(back, ParamMap{{"operation", Variant(-1)}}, "operation",
                           "an unknown operation");
    EXPECT_FALSE(back.isApplicableToChunk(Chunk::create()));
    EXPECT_TRUE(back.isApplicableToChunk(sceneChunk()));
    EXPECT_THROW(back.applyToFrame(nullptr, ProgressCallback()), null_frame);
}

// The file methods need their path, the alpha and model methods read none: a network batch of
// the task is refused for a path that names nothing only where its method reads a file.
TEST(MaskImport, OnlyTheMethodsThatReadAFileNeedTheirPath) {
    registerExportTasks();
    struct Case {
        TaskImportMasks::Method method;
        bool needsPath;
    };
    const Case cases[] = {{TaskImportMasks::Alpha, false},
                          {TaskImportMasks::File, true},
                          {TaskImportMasks::Background, true},
                          {TaskImportMasks::Model, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        for (const char* path : {"", " "}) {
            const ParamMap params = {{"method", Variant(static_cast<int>(c.method))},
                                     {"path", Variant(std::string(path))}};
            TaskImportMasks task;
            task.loadParams(params);
            task.path = path;  // an empty text keeps the default in a map
            if (c.needsPath) {
                EXPECT_THROW(task.checkNeededParams(), task_parameter_error);
            } else {
                EXPECT_NO_THROW(task.checkNeededParams());
            }
        }
        const ParamMap blank = {{"method", Variant(static_cast<int>(c.method))},
                                {"path", Variant(std::string(" "))}};
        EXPECT_EQ(taskRefusal("ImportMasks", blank),
                  c.needsPath ? "task 'ImportMasks': Invalid parameter \"path\": missing" : "");
    }
}

}  // namespace mask_import_task_test
}  // namespace orb
