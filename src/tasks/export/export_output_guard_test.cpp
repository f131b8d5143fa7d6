// No export writes over the open project: its photos, its project file or anything in its data
// folder are refused before a byte is written, by every exporter, whatever path leads there.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/components/mesh_model.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic_editor.h"
#include "ortho/testing/blend_scene.h"
#include "project/loading/workspace.h"
#include "tasks/export/export_tasks.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/task_registry.h"

namespace orb {
namespace export_output_guard_test {

namespace fs = std::filesystem;

// Every file under `folder` with its bytes, by path relative to it.
std::map<std::string, std::string> filesOf(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            out[fs::relative(entry.path(), folder).generic_string()] = slurp(entry.path());
        }
    }
    return out;
}

// An open project "site.orx" in `dir` whose one chunk is the export scene with its photos in
// dir/photos (IMG_0001.jpg, IMG_0002.JPG, IMG_0003.JPG), a textured model, a DEM and an
// orthomosaic; the project file and data archive stand on disk as a save left them (a component
// archive in the data folder too).
std::string madeFolder(const std::string& folder) {
    fs::create_directories(folder);
    return folder;
}

struct OpenProject {
    explicit OpenProject(const ScratchDirectory& dir)
        : terrain(madeFolder(dir / "site.files/0/0/elevation")),
          workspace(std::make_shared<Workspace>()) {
        fs::create_directories(dir / "photos");
        fs::create_directories(dir / "site.files/0/0/orthomosaic");
        auto chunk = export_test::sceneChunk();
        const auto frame = chunk->currentFrame();
        for (const auto& camera : frame->cameras()) {
            // The first photo is named as the texture of a model "photos/IMG_0001.obj" would be.
            std::string name = camera->base()->label();
            if (name == "IMG_0001.JPG") {
                name = "IMG_0001.jpg";
            }
            camera->photo(0)->setPath(dir.write("photos/" + name, "photo " + name));
        }
        frame->setModel(mesh_format_test::texturedGrid(1, {0}));
        frame->setElevation(terrain.dem);
        auto mosaic = ortho_testing::sceneMosaic(dir / "site.files/0/0/orthomosaic", 96, 32, 32, 2,
                                                 ImageDataType::U8, ChannelLayout::kGray,
                                                 Orthomosaic::kDisabledBlending);
        EXPECT_TRUE(mosaic->crs.init("EPSG::32633"));
        ortho_testing::writeSceneBlock<unsigned char>(
            *mosaic, dir / "site.files/0/0/orthomosaic/images0.zip",
            {{1, 0, 0, 64, 32, 100, 16, 16}, {2, 32, 0, 60, 32, 200, 80, 16}});
        OrthomosaicEditor(mosaic).build(ProgressCallback());
        frame->setOrthomosaic(mosaic);
        EXPECT_TRUE(workspace->insertChunk(chunk));
        workspace->setPath(dir.write("site.orx", "<document version=\"1.2.0\"/>"));
        workspace->setDataPath(dir.write("site.files/project.zip", "PK project"));
        dir.write("site.files/0/chunk.zip", "PK chunk");
        this->chunk = chunk;
    }
    raster_export_test::TerrainDem terrain;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
};

struct Exporter {
    const char* task;
    ParamMap params;  // besides "path"
};

const std::vector<Exporter>& exporters() {
    static const std::vector<Exporter> list = {
        {"ExportReport", {}},
        {"ExportModel", {{"format", Variant(1)}}},  // OBJ, whatever the name says
        {"ExportPoints", {{"format", Variant(2)}, {"dense_points", Variant(false)}}},
        {"ExportCameras", {{"format", Variant(0)}}},
        {"ExportMatches", {{"format", Variant(0)}}},
        {"ExportDem", {{"format", Variant(0)}, {"raster_format", Variant(1)}}},
        {"ExportOrthomosaic", {{"format", Variant(0)}, {"raster_format", Variant(1)}}},
        {"ExportTexture", {}},
    };
    return list;
}

// What `task` said when run on the chunk with the output `target`; "" when it wrote.
std::string run(const Exporter& exporter, const std::shared_ptr<Chunk>& chunk,
                const std::string& target) {
    registerExportTasks();
    const std::shared_ptr<AbstractTask> task = createTask(exporter.task);
    if (!task) {
        return "no task";
    }
    ParamMap params = exporter.params;
    params["path"] = Variant(target);
    try {
        task->loadParams(params);
        task->applyToChunk(chunk, ProgressCallback());
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Each exporter, pointed at a photo, the project file, the data archive or a new file inside the
// data folder (also through a link and a ".." step), refuses with a message that names the place,
// and leaves every file of the project and its photos as it was.
TEST(ExportOutputGuard, NoExporterWritesOverThePhotosOrTheProjectsOwnFiles) {
    ScratchDirectory dir;
    const OpenProject project(dir);
    fs::create_directory_symlink(dir / "site.files", dir / "data-link");
    struct Target {
        std::string path;
        std::string says;  // part of the refusal
    };
    const std::vector<Target> targets = {
        {dir / "photos/IMG_0002.JPG",
         "would write over the photo \"" + dir / "photos/IMG_0002.JPG"},
        {dir / "site.orx", "would write over the project's own files (\"" + dir / "site.orx"},
        {dir / "site.files/project.zip", "would write over the project's own files"},
        {dir / "site.files/0/0/new.out",
         "would write over the project's own files (\"" + dir / "site.files\")"},
        {dir / "photos/../site.files/0/new.out", "would write over the project's own files"},
        {dir / "data-link/0/0/elevation/new.out", "would write over the project's own files"},
    };
    const auto before = filesOf(dir.path());
    for (const Exporter& exporter : exporters()) {
        for (const Target& target : targets) {
            SCOPED_TRACE(std::string(exporter.task) + " onto " + target.path);
            const std::string said = run(exporter, project.chunk, target.path);
            EXPECT_NE(said.find(target.says), std::string::npos) << said;
            EXPECT_NE(said.find("\"" + target.path + "\""), std::string::npos) << said;
            EXPECT_EQ(filesOf(dir.path()), before);
        }
    }
}

// A model's companions are outputs too: the texture of "photos/IMG_0001.obj" would be
// "photos/IMG_0001.jpg", a photo, so nothing is written, not even the OBJ file.
TEST(ExportOutputGuard, AModelWhoseTextureWouldReplaceAPhotoWritesNothing) {
    ScratchDirectory dir;
    const OpenProject project(dir);
    const auto before = filesOf(dir.path());
    const Exporter model = {"ExportModel",
                            {{"format", Variant(1)},
                             {"export_texture", Variant(true)},
                             {"texture_format", Variant(1)}}};
    const std::string said = run(model, project.chunk, dir / "photos/IMG_0001.obj");
    EXPECT_NE(said.find("\"" + dir / "photos/IMG_0001.jpg" + "\" would write over the photo \"" +
                        dir / "photos/IMG_0001.jpg"),
              std::string::npos)
        << said;
    EXPECT_EQ(filesOf(dir.path()), before);
    // Beside the photos under another name, the same export writes its three files.
    EXPECT_EQ(run(model, project.chunk, dir / "photos/model.obj"), "");
    for (const char* name : {"photos/model.obj", "photos/model.mtl", "photos/model.jpg"}) {
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    }
}

// Outside the project, beside the photos and beside its data folder, every exporter writes.
TEST(ExportOutputGuard, PlacesBesideTheProjectStayOpen) {
    ScratchDirectory dir;
    const OpenProject project(dir);
    int k = 0;
    for (const Exporter& exporter : exporters()) {
        for (const std::string& folder : {dir / "photos", dir.path(), dir / "site.files-old"}) {
            fs::create_directories(folder);
            const std::string target = folder + "/out" + std::to_string(k++) + ".tif";
            SCOPED_TRACE(std::string(exporter.task) + " onto " + target);
            EXPECT_EQ(run(exporter, project.chunk, target), "");
            EXPECT_TRUE(fs::exists(target));
        }
    }
}

}  // namespace export_output_guard_test
}  // namespace orb
