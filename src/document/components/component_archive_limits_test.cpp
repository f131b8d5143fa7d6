// Item entries of component archives (texture pages, depth images, masks, thumbnails) from
// crafted archives of a few megabytes: an entry stating far more than its image can take, and
// one entry or block archive named many times. Each is refused before it is inflated or read
// more than once, and says why; the death tests show it in a child whose address space is
// capped 96 MiB (256 MiB for the named-many-times cases) above what it holds and which is killed
// after 20 seconds (alarm): a refusal takes milliseconds, while the archives read as they state
// would take hundreds of megabytes to gigabytes, or a minute of writing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/components/component_archive.h"
#include "document/components/depth_maps.h"
#include "document/components/image_codecs.h"
#include "document/components/masks.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/mesh_ply.h"
#include "document/components/testing/depth_maps_test_support.h"
#include "document/components/thumbnails.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/address_sanitizer.h"
#include "foundation/exceptions.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"

namespace orb {
namespace component_archive_limits_test {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// The wall-clock bound of every capped child, in seconds.
constexpr unsigned kChildSeconds = 20;

// One entry: its bytes, then `zeros` zero bytes.
struct Entry {
    std::string name;
    std::string bytes;
    std::uint64_t zeros = 0;
};

// Writes the entries deflated at level 1, the zeros in 1 MiB pieces: a gigabyte of them takes
// about a megabyte of archive, as in a crafted file.
void writeArchive(const std::string& path, const std::vector<Entry>& entries) {
    ZipWriter writer;
    ASSERT_TRUE(writer.open(path));
    writer.setCompressionLevel(1);
    const std::string piece(kMiB, '\0');
    for (const Entry& e : entries) {
        writer.beginEntry(e.name, true);
        ASSERT_TRUE(writeString(writer, e.bytes));
        for (std::uint64_t left = e.zeros; left != 0;) {
            const std::uint64_t n = std::min<std::uint64_t>(left, piece.size());
            writer.write(piece.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    ASSERT_TRUE(writer.close());
}

// A w x h PNG of `channels` 8-bit channels, every sample 7.
std::string pngOf(std::size_t w, std::size_t h, int channels) {
    typed_image<unsigned char> image(w, h, channels);
    if (channels == 1) {
        image.I = 0;
    } else {
        image.R = 0;
        image.G = 1;
        image.B = 2;
    }
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                image.at(x, y, c) = 7;
            }
        }
    }
    std::string bytes;
    EXPECT_TRUE(encodeImage(bytes, Image(image), ImageFormat::PNG));
    return bytes;
}

// Runs `body` in a child capped `room` bytes above what it holds and killed after
// kChildSeconds; the child's exit code is body's (2 when memory ran out).
template <class Body>
void expectInCappedChild(std::uint64_t room, Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [&] {
        alarm(kChildSeconds);
        if (!testing::capAddressSpace(room)) {
            std::_Exit(3);
        }
        try {
            std::_Exit(body());
        } catch (const std::bad_alloc&) {
            std::_Exit(2);
        }
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// The bounds of an entry's stated size, each just inside and just outside: the encoded size a
// header allows, the decoded pixels against the budget, and a head without a header against the
// budget alone.
TEST(ImageEntryFits, HoldsTheStatedSizeToTheImageAndTheBudget) {
    const std::string tiny = pngOf(1, 1, 1);     // 1 byte decoded
    const std::string small = pngOf(64, 64, 1);  // 4096 bytes decoded
    const std::string none = "not the start of any image format";
    const std::uint64_t encodedMost = kEncodedBytesPerPixelByte * 1 + kImageEntrySlackBytes;
    struct Case {
        const char* what;
        const std::string& head;
        std::uint64_t stated;
        std::uint64_t budget;  // 0: the default
        std::string reason;    // "" when it fits
    };
    const std::vector<Case> cases = {
        {"encoded size at the bound", tiny, encodedMost, 0, ""},
        {"encoded size past the bound", tiny, encodedMost + 1, 0,
         "the entry states " + std::to_string(encodedMost + 1) +
             " bytes, more than an image of 1 x 1 pixels (1 bytes decoded) can take encoded"},
        {"pixels at the budget", small, small.size(), 4096, ""},
        {"pixels past the budget", small, small.size(), 4095,
         "its image of 64 x 64 pixels needs 4096 bytes to decode, more than the decoding budget "
         "of 4095 bytes"},
        {"no header, stated at the budget", none, 5 * kMiB, 5 * kMiB, ""},
        {"no header, stated past the budget", none, 5 * kMiB + 1, 5 * kMiB,
         "the entry states 5242881 bytes, more than the decoding budget of 5242880 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDecodeBudget budget(c.budget);
        std::string reason;
        EXPECT_EQ(imageEntryFits(c.head, c.stated, reason), c.reason.empty());
        EXPECT_EQ(reason, c.reason);
    }
}

// Through the archive: an entry just inside the bound reads whole; one byte more is refused
// with its reason and leaves the output as it was.
TEST(ImageEntryFits, AnItemEntryIsReadOnlyWithinTheBound) {
    ScratchDirectory dir;
    const std::string tiny = pngOf(1, 1, 1);
    const std::uint64_t most = kEncodedBytesPerPixelByte + kImageEntrySlackBytes;
    writeArchive(dir / "a.zip", {{"inside.png", tiny, most - tiny.size()},
                                 {"outside.png", tiny, most + 1 - tiny.size()}});
    ZipReader zip;
    ASSERT_TRUE(zip.open(dir / "a.zip"));
    ArchiveEntryRef inside;
    ArchiveEntryRef outside;
    ASSERT_TRUE(locateItemEntry(zip, "inside.png", inside));
    ASSERT_TRUE(locateItemEntry(zip, "outside.png", outside));
    std::string data = "before";
    std::string reason;
    EXPECT_FALSE(readItemEntry(dir / "a.zip", outside, data, &reason));
    EXPECT_EQ(data, "before");
    EXPECT_EQ(reason, "the entry states " + std::to_string(most + 1) +
                          " bytes, more than an image of 1 x 1 pixels (1 bytes decoded) can "
                          "take encoded");
    ASSERT_TRUE(readItemEntry(dir / "a.zip", inside, data, &reason));
    ASSERT_EQ(data.size(), most);
    EXPECT_EQ(data.substr(0, tiny.size()), tiny);
    EXPECT_EQ(data.find_first_not_of('\0', tiny.size()), std::string::npos);
}

#if !ORB_ADDRESS_SANITIZER
// A texture page of 64 x 64 pixels followed by 384 MiB of zeros, in an archive of half a
// megabyte: the page is refused from its first bytes, the model shows it without bytes and the
// log says why. Read as stated it takes 384 MiB, past the cap. AddressSanitizer's shadow memory
// needs more address space than the cap.
TEST(ComponentArchiveLimitsDeathTest, ATexturePageStatingHundredsOfMegabytesIsRefused) {
    ScratchDirectory dir;
    const std::string path = dir / "model.zip";
    writeArchive(path,
                 {{"texture.png", pngOf(64, 64, 3), 384 * kMiB},
                  {"doc.xml", "<model version=\"1.2.0\"><texture path=\"texture.png\"/></model>"}});
    expectInCappedChild(96 * kMiB, [&] {
        testing::LogCapture log;
        auto model = std::make_shared<MeshModel>(path);
        if (!model->load(ProgressCallback())) {
            return 4;
        }
        const auto texture = model->textureById(0);
        const bool said =
            log.err().find("Can't read texture 0 of model " + path + ": the entry states") == 0 &&
            log.err().find("more than an image of 64 x 64 pixels") != std::string::npos;
        return texture && texture->imageData.empty() && !texture->loaded.load() && said ? 0 : 1;
    });
}

// The same for a depth image: the depth map of the camera cannot be read, and the error says
// which and why.
TEST(ComponentArchiveLimitsDeathTest, ADepthImageStatingHundredsOfMegabytesIsRefused) {
    ScratchDirectory dir;
    const std::string path = dir / "data0.zip";
    writeArchive(path, {{"d5.exr", testing::depthMapOf(1.5f)->imageData, 384 * kMiB},
                        {"doc.xml",
                         "<depth_maps version=\"1.2.0\"><depth_map camera_id=\"5\" "
                         "path=\"d5.exr\"/></depth_maps>"}});
    expectInCappedChild(96 * kMiB, [&] {
        auto block = std::make_shared<DepthMapsBlock>(path);
        if (!block->load(ProgressCallback())) {
            return 4;
        }
        try {
            (void)block->depthMap(5, true);
        } catch (const disk_io_error& e) {
            const std::string what = e.what();
            return what.find("Can't read project: " + path +
                             ": depth map of camera 5: the entry "
                             "states") == 0 &&
                           what.find("more than an image of 4 x 3 pixels") != std::string::npos
                       ? 0
                       : 1;
        }
        return 1;
    });
}

// 20,000 texture ids naming one page of a megabyte: the model is refused at load, naming the
// entry and two of the ids. Loaded, its copy (and every Save As) would hold 20 GB.
TEST(ComponentArchiveLimitsDeathTest, ATexturePageNamedByManyIdsIsRefused) {
    ScratchDirectory dir;
    const std::string path = dir / "model.zip";
    std::string doc = "<model version=\"1.2.0\">";
    for (int id = 0; id < 20000; ++id) {
        doc += "<texture path=\"page.png\" id=\"" + std::to_string(id) + "\"/>";
    }
    doc += "</model>";
    writeArchive(path, {{"page.png", pngOf(64, 64, 3), kMiB}, {"doc.xml", doc}});
    expectInCappedChild(256 * kMiB, [&] {
        testing::LogCapture log;
        auto model = std::make_shared<MeshModel>(path);
        if (model->load(ProgressCallback())) {
            (void)model->copy();
            return 1;
        }
        return log.err() == "Can't read model " + path +
                                ": its texture entry \"page.png\" is named by texture 0 and "
                                "texture 1\n"
                   ? 0
                   : 1;
    });
}

// 20,000 cameras naming one mask (or thumbnail) of a megabyte: the component is refused at load,
// naming the entry. Loaded, its copy (and every Save As) would hold 20 GB.
TEST(ComponentArchiveLimitsDeathTest, AMaskOrThumbnailNamedByManyCamerasIsRefused) {
    ScratchDirectory dir;
    for (const std::string kind : {"mask", "thumbnail"}) {
        SCOPED_TRACE(kind);
        const std::string path = dir / (kind + "s.zip");
        std::string doc = "<" + kind + "s version=\"1.2.0\">";
        for (int key = 0; key < 20000; ++key) {
            doc += "<" + kind + " camera_id=\"" + std::to_string(key) + "\" path=\"i.png\"/>";
        }
        doc += "</" + kind + "s>";
        writeArchive(path, {{"i.png", pngOf(64, 64, 1), kMiB}, {"doc.xml", doc}});
        expectInCappedChild(256 * kMiB, [&] {
            testing::LogCapture log;
            std::shared_ptr<FrameComponent> component;
            if (kind == "mask") {
                component = std::make_shared<Masks>(path);
            } else {
                component = std::make_shared<Thumbnails>(path);
            }
            if (component->load(ProgressCallback())) {
                (void)component->copy(ProgressCallback());
                return 1;
            }
            return log.err() == "Can't read " + kind + "s " + path +
                                    ": the entry \"i.png\" is named by more than one " + kind + "\n"
                       ? 0
                       : 1;
        });
    }
}

// 3,000 cameras naming one depth image of a megabyte: the block is refused at load. Loaded, its
// depth maps would hold 3 GB.
TEST(ComponentArchiveLimitsDeathTest, ADepthImageNamedByManyCamerasIsRefused) {
    ScratchDirectory dir;
    const std::string path = dir / "data0.zip";
    std::string doc = "<depth_maps version=\"1.2.0\">";
    for (int key = 0; key < 3000; ++key) {
        doc += "<depth_map camera_id=\"" + std::to_string(key) + "\" path=\"d.exr\"/>";
    }
    doc += "</depth_maps>";
    writeArchive(path, {{"d.exr", testing::depthMapOf(1.5f)->imageData, kMiB}, {"doc.xml", doc}});
    expectInCappedChild(256 * kMiB, [&] {
        testing::LogCapture log;
        auto block = std::make_shared<DepthMapsBlock>(path);
        if (block->load(ProgressCallback())) {
            for (const EntityKey key : block->keys()) {
                (void)block->depthMap(key, true);
            }
            return 1;
        }
        return log.err() == "Can't read depth maps " + path +
                                ": the entry \"d.exr\" is named by camera 0 and camera 1\n"
                   ? 0
                   : 1;
    });
}

// One block archive listed 20,000 times (under two spellings of its path): the component is
// refused at load. Loaded, each mention would be read and a Save As would write 20,000 archives.
TEST(ComponentArchiveLimitsDeathTest, ABlockListedManyTimesIsRefused) {
    ScratchDirectory dir;
    testing::writeBlockArchive(dir / "data0.zip", {{1, 1.5f}});
    const std::string path = dir / "depth_maps.zip";
    std::string doc = "<depth_maps version=\"1.2.0\"><blocks>";
    for (int i = 0; i < 20000; ++i) {
        doc += i % 2 == 0 ? "<block path=\"data0.zip\"/>" : "<block path=\"./x/../data0.zip\"/>";
    }
    doc += "</blocks></depth_maps>";
    writeArchive(path, {{"doc.xml", doc}});
    expectInCappedChild(256 * kMiB, [&] {
        testing::LogCapture log;
        auto maps = std::make_shared<DepthMaps>(path);
        if (maps->load(ProgressCallback())) {
            (void)maps->save(dir / "copy/depth_maps.zip", ProgressCallback());
            return 1;
        }
        return log.err() == "Can't read depth maps " + path +
                                ": the block archive \"./x/../data0.zip\" is listed more than "
                                "once\n"
                   ? 0
                   : 1;
    });
}

// Entries of the older components whose first bytes show no image header (or a PLY header
// declaring a triangle), followed by 160 MiB of zeros: each is refused by what its component
// can hold, before it inflates, in a child capped 96 MiB above what it holds. A texture page
// must show an image header; a depth map may take what a float image of its calibration's
// size can take encoded; the model's mesh what its description's face and vertex counts can
// take. Held to the decoding budget alone, each read 160 MiB.
TEST(ComponentArchiveLimitsDeathTest, OlderComponentsRefuseEntriesPastWhatTheyHold) {
    ScratchDirectory dir;
    const std::string none = "not the start of any image format";
    const std::string ply =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
        "property float y\nproperty float z\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n";
    const std::string texturePath = dir / "texture.zip";
    writeArchive(texturePath,
                 {{"texture.png", none, 160 * kMiB},
                  {"doc.xml", "<model version=\"1.2.0\"><texture path=\"texture.png\"/></model>"}});
    const std::string depthPath = dir / "data0.zip";
    writeArchive(depthPath, {{"d5.exr", none, 160 * kMiB},
                             {"doc.xml",
                              "<depth_maps version=\"1.2.0\"><depth_map camera_id=\"5\" "
                              "path=\"d5.exr\"><calibration type=\"frame\"><resolution "
                              "width=\"640\" height=\"480\"/></calibration></depth_map>"
                              "</depth_maps>"}});
    const std::string meshPath = dir / "mesh.zip";
    writeArchive(meshPath, {{"mesh.ply", ply, 160 * kMiB},
                            {"doc.xml",
                             "<model version=\"1.2.0\"><mesh path=\"mesh.ply\" faceCount=\"1\" "
                             "vertexCount=\"3\"/></model>"}});
    expectInCappedChild(96 * kMiB, [&] {
        testing::LogCapture log;
        auto model = std::make_shared<MeshModel>(texturePath);
        if (!model->load(ProgressCallback())) {
            return 4;
        }
        const auto texture = model->textureById(0);
        const bool textureRefused =
            texture && !texture->loaded.load() &&
            log.err().find("its first bytes show no image header") != std::string::npos;
        return textureRefused ? 0 : 1;
    });
    expectInCappedChild(96 * kMiB, [&] {
        auto block = std::make_shared<DepthMapsBlock>(depthPath);
        if (!block->load(ProgressCallback())) {
            return 4;
        }
        try {
            (void)block->depthMap(5, true);
        } catch (const disk_io_error& e) {
            const std::string what = e.what();
            return what.find("more than a depth image of 640 x 480 pixels can take (" +
                             std::to_string(encodedImageBytes(640, 480, 4)) + " bytes)") !=
                           std::string::npos
                       ? 0
                       : 1;
        }
        return 1;
    });
    expectInCappedChild(96 * kMiB, [&] {
        testing::LogCapture log;
        auto model = std::make_shared<MeshModel>(meshPath);
        if (!model->load(ProgressCallback())) {
            return 4;
        }
        const bool empty = model->mesh()->vertices.empty();
        return empty && log.err().find("that the model's face and vertex counts allow") !=
                            std::string::npos
                   ? 0
                   : 1;
    });
}
#endif

// The bounds of those components from just inside and just outside: a depth map entry at
// exactly what its calibration's image can take reads its head (and fails as no image only
// later), one byte more is refused as stated; a stored mesh whose entry states more record
// bytes than its header's records can take is refused before its body is read.
TEST(ComponentArchiveLimits, OlderComponentBoundsFromBothSides) {
    const std::uint64_t most = encodedImageBytes(640, 480, 4);
    EXPECT_EQ(most, 640 * 480 * 4 * kEncodedBytesPerPixelByte + kImageEntrySlackBytes);
    ImageEntryBound bound;
    bound.mostBytes = most;
    bound.what = "a depth image of 640 x 480 pixels";
    std::string reason;
    EXPECT_TRUE(imageEntryFits("x", most, reason, bound)) << reason;
    EXPECT_FALSE(imageEntryFits("x", most + 1, reason, bound));
    EXPECT_EQ(reason, "the entry states " + std::to_string(most + 1) +
                          " bytes, more than a depth image of 640 x 480 pixels can take (" +
                          std::to_string(most) + " bytes)");
    ImageEntryBound header;
    header.headerRequired = true;
    EXPECT_TRUE(imageEntryFits("abc", 3, reason, header));
    EXPECT_FALSE(imageEntryFits("abc", 4, reason, header));
    const std::string ply =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
        "property float y\nproperty float z\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n";
    const std::uint64_t body = 3 * 12 + 1 + 3 * 4;
    for (const std::uint64_t stated : {body, body + 1}) {
        SCOPED_TRACE(stated);
        std::string bytes = ply + std::string(body, '\0');
        bytes[ply.size() + 36] = 3;  // the face: three corners, all vertex 0
        std::istringstream in(bytes);
        Mesh mesh;
        std::string error;
        const bool read = readMeshPly(in, ply.size() + stated, mesh, ProgressCallback(),
                                      PlyReadOptions(), &error);
        EXPECT_EQ(read, stated == body) << error;
        EXPECT_EQ(error.find("more than the 49 its header's records can take") != std::string::npos,
                  stated != body)
            << error;
    }
}

// Just inside the rule: the same entry named twice by one id or camera (the later element wins,
// as before), and a block listed once, still read.
TEST(ComponentArchiveLimits, OneNamePerIdCameraOrBlockStillReads) {
    ScratchDirectory dir;
    writeArchive(dir / "model.zip",
                 {{"page.png", pngOf(2, 2, 3)},
                  {"doc.xml",
                   "<model version=\"1.2.0\"><texture path=\"page.png\" id=\"4\"/>"
                   "<texture path=\"PAGE.png\" id=\"4\"/></model>"}});
    auto model = std::make_shared<MeshModel>(dir / "model.zip");
    ASSERT_TRUE(model->load(ProgressCallback()));
    EXPECT_EQ(model->textureIds(), (std::set<std::uint64_t>{4}));
    EXPECT_EQ(model->textureById(4)->imageData, pngOf(2, 2, 3));

    const std::string exr = testing::depthMapOf(2.25f)->imageData;
    writeArchive(dir / "data0.zip",
                 {{"d.exr", exr},
                  {"doc.xml",
                   "<depth_maps version=\"1.2.0\"><depth_map camera_id=\"3\" path=\"d.exr\"/>"
                   "<depth_map camera_id=\"3\" path=\"d.exr\"/></depth_maps>"}});
    writeArchive(dir / "depth_maps.zip",
                 {{"doc.xml",
                   "<depth_maps version=\"1.2.0\"><blocks><block path=\"data0.zip\"/>"
                   "</blocks></depth_maps>"}});
    auto maps = std::make_shared<DepthMaps>(dir / "depth_maps.zip");
    ASSERT_TRUE(maps->load(ProgressCallback()));
    EXPECT_EQ(maps->items(), (KeySet{3}));
    EXPECT_EQ(testing::depthValue(maps->depthMap(3)), 2.25f);
}

}  // namespace component_archive_limits_test
}  // namespace orb
