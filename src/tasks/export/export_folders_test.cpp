// Exports whose templates name folders by their fields ("{filenum}/x_{filenum}.tif",
// "{chunklabel}/m.obj") write into a fresh output folder: a run makes the folders its expanded
// names need below the folder the template names, and nowhere else.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/components/masks.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"
#include "ortho/testing/blend_scene.h"
#include "tasks/export/export_tasks.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/export/testing/panorama_scene.h"
#include "tasks/task_registry.h"

namespace orb {
namespace export_folders_test {

namespace fs = std::filesystem;

// Every entry below `folder` (files and folders), relative to it; folders end in '/'.
std::set<std::string> entriesBelow(const std::string& folder) {
    std::set<std::string> out;
    if (!fs::exists(folder)) {
        return out;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        out.insert(fs::relative(entry.path(), folder).generic_string() +
                   (entry.is_directory() ? "/" : ""));
    }
    return out;
}

// The export scene with its photos on disk as PNG images (dir/photos), masks on two cameras and
// an orthomosaic holding two photos' blocks.
std::shared_ptr<Chunk> cameraChunk(const ScratchDirectory& dir) {
    fs::create_directories(dir / "photos");
    fs::create_directories(dir / "tiles");
    const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    typed_image<unsigned char> photo(400, 300, 1);
    for (std::size_t i = 0; i < std::size_t{400} * 300; ++i) {
        photo.data[i] = static_cast<unsigned char>(i % 251);
    }
    for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
        const std::string label = camera->base()->label();  // "IMG_0001.JPG"
        const std::string path = dir / ("photos/" + label.substr(0, label.find('.')) + ".png");
        EXPECT_TRUE(writeImageFile(path, ImageFormat::None, Image(photo), TagMap()));
        camera->photo(0)->setPath(path);
    }
    auto masks = std::make_shared<Masks>();
    for (const EntityKey key : {0u, 2u}) {
        auto mask = std::make_shared<Mask>();
        mask->setImage(typed_image<unsigned char>(4, 3, 1));
        masks->setMask(key, mask, 0);
    }
    frame->setMasks(masks);
    frame->setOrthomosaic(ortho_testing::builtUtmSceneMosaic(dir / "tiles", ChannelLayout::kRGB));
    return chunk;
}

// Each per-item export (and one of a chunk) under a template whose fields name folders, into the
// empty folder "out": the planned names make nothing on disk; the run makes the folders the
// names need, writes into them and stays inside "out", whatever the labels hold ("a/b" and ".."
// are one folder each); a template whose own folder is missing makes nothing.
TEST(ExportFolders, ARunMakesTheFoldersItsFieldsNameBelowTheTemplatesFolder) {
    registerExportTasks();
    struct Case {
        const char* task;
        ParamMap params;                // besides the template, under `key`
        const char* key;                // the template's parameter
        const char* templ;              // below the scratch folder
        bool panoramas;                 // the chunk of camera stations, else the camera scene
        std::string label;              // the chunk's label
        std::set<std::string> written;  // below "out/"; empty: refused, nothing made
    };
    const Case cases[] = {
        {"ExportOrthophotos",
         {},
         "path",
         "out/{filenum}/x_{filenum}.tif",
         false,
         "c",
         {"0/", "0/x_0.tif", "1/", "1/x_1.tif"}},
        {"ExportMasks",
         {},
         "path",
         "out/{filename}/m/mask.png",
         false,
         "c",
         {"IMG_0001/", "IMG_0001/m/", "IMG_0001/m/mask.png", "IMG_0003/", "IMG_0003/m/",
          "IMG_0003/m/mask.png"}},
        {"UndistortPhotos",
         {{"cameras", Variant(std::vector<unsigned>{1})}},
         "path",
         "out/{camera}/u.png",
         false,
         "c",
         {"IMG_0002.JPG/", "IMG_0002.JPG/u.png"}},
        {"ExportDepth",
         {{"export_diffuse", Variant(false)},
          {"export_normals", Variant(false)},
          {"cameras", Variant(std::vector<unsigned>{0})}},
         "path_depth",
         "out/{filename}/depth.png",
         false,
         "c",
         {"IMG_0001/", "IMG_0001/depth.png"}},
        {"ExportPanorama", {}, "path", "out/{group}/p.png", true, "c", {"north/", "north/p.png"}},
        {"ExportModel",
         {{"format", Variant(1)}, {"export_texture", Variant(false)}},
         "path",
         "out/{chunklabel}/m.obj",
         false,
         "north",
         {"north/", "north/m.obj", "north/m.mtl"}},
        {"ExportModel",
         {{"format", Variant(1)}, {"export_texture", Variant(false)}},
         "path",
         "out/{chunklabel}/m.obj",
         false,
         "a/b",
         {"a_b/", "a_b/m.obj", "a_b/m.mtl"}},
        {"ExportModel",
         {{"format", Variant(1)}, {"export_texture", Variant(false)}},
         "path",
         "out/{chunklabel}/m.obj",
         false,
         "..",
         {"__/", "__/m.obj", "__/m.mtl"}},
        // The folder the template names is the user's: missing, it is not made.
        {"ExportModel",
         {{"format", Variant(1)}, {"export_texture", Variant(false)}},
         "path",
         "out/missing/{chunklabel}/m.obj",
         false,
         "north",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.task) + " " + c.templ + " " + c.label);
        const ScratchDirectory dir;
        fs::create_directories(dir / "out");
        fs::create_directories(dir / "stations");
        const std::shared_ptr<Chunk> chunk =
            c.panoramas ? export_test::panoramaChunk(dir / "stations") : cameraChunk(dir);
        chunk->setLabel(c.label);
        const std::shared_ptr<AbstractTask> task = createTask(c.task);
        ASSERT_TRUE(task);
        ParamMap params = c.params;
        params[c.key] = Variant(dir / c.templ);
        task->loadParams(params);
        for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
            (void)task->frameOutputs(frame);
        }
        EXPECT_EQ(entriesBelow(dir / "out"), std::set<std::string>()) << "made by the plan";
        std::string said;
        try {
            task->applyToChunk(chunk, ProgressCallback());
        } catch (const std::exception& e) {
            said = e.what();
        }
        EXPECT_EQ(entriesBelow(dir / "out"), c.written) << said;
        EXPECT_EQ(said.empty(), !c.written.empty()) << said;
        EXPECT_EQ(entriesBelow(dir.path()).count("a/"), 0u) << "made outside the output folder";
    }
}

}  // namespace export_folders_test
}  // namespace orb
