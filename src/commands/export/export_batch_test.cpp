// Export jobs of a batch on two chunks, run headless as Batch Process runs them without a window
// (BatchList::runLocal): a job whose templates, expanded for every chunk, frame and camera it
// writes, name one file twice is refused before the first step, nothing is written and the run
// fails naming the job, the parameter and the two chunks; a job whose names all differ runs,
// each chunk getting files of its own, whether its templates hold "{chunklabel}" or not. Every
// export job type and Undistort Photos follow the rule, over the network and on "Entire
// workspace" too, and a job that an earlier job gives a second chunk is refused when it starts.
// A chunk an export has nothing to write for fails, saying why, instead of counting done.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/export/camera_export_commands.h"
#include "commands/export/chunk_export_commands.h"
#include "commands/export/dem_export_command.h"
#include "commands/export/export_command.h"
#include "commands/export/frame_export_commands.h"
#include "commands/export/model_export_command.h"
#include "commands/export/testing/export_command_doubles.h"
#include "commands/framework/batch_list.h"
#include "commands/framework/command_types.h"
#include "commands/processing/chunk_commands.h"
#include "commands/processing/processing_commands_more.h"
#include "commands/processing/undistort_photos_command.h"
#include "dem/contours.h"
#include "document/components/masks.h"
#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "formats/mesh/mesh_format.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/core/image_format.h"
#include "image/formats/image_io.h"
#include "ortho/testing/blend_scene.h"
#include "project/loading/workspace.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/export/testing/panorama_scene.h"
#include "tasks/task_params.h"
#include "tiled/testing/tiled_source_file.h"
#include "tiled/tiled_model.h"

namespace orb {
namespace export_batch_test {

namespace fs = std::filesystem;
using orb::testing::ExportDoubles;

// The names of the files below `folder`, subfolders included, relative to it.
std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            names.insert(fs::relative(entry.path(), folder).string());
        }
    }
    return names;
}

// What one run of a batch left: its counts, its failure lines, whether the runner's job failed.
struct BatchRun {
    BatchRunResult result;
    std::string err;
    bool jobFailed = false;
};

BatchRun runHeadless(const BatchList& list, const std::shared_ptr<Workspace>& workspace) {
    BatchRun run;
    const CommandRunner previous = installCommandRunner([&](const CommandResultJob& job) {
        try {
            return job(ProgressCallback());
        } catch (const std::exception&) {
            run.jobFailed = true;  // the end line's exit code 1
            throw;
        }
    });
    const testing::LogCapture log;
    run.result = list.runLocal(workspace);
    (void)installCommandRunner(previous);
    run.err = log.err();
    return run;
}

// The chunk of each export job: made in memory (its inputs under `sources`), outside a document.
using MakeChunk = std::function<std::shared_ptr<Chunk>(const std::string& sources)>;
// The job's output templates: `base` is the output folder, "/" and the text before every file
// name ("{chunklabel}-" or nothing); `prefix` that text alone, for names relative to a path.
using SetPaths =
    std::function<void(AbstractCommand&, const std::string& base, const std::string& prefix)>;

template <class CommandT>
CommandT& as(AbstractCommand& command) {
    return dynamic_cast<CommandT&>(command);
}

std::shared_ptr<Chunk> scene(const std::string&) {
    return export_test::sceneChunk();
}

std::shared_ptr<Chunk> mosaic(const std::string& sources) {
    auto chunk = export_test::sceneChunk();
    chunk->frameAt(0)->setOrthomosaic(
        ortho_testing::builtUtmSceneMosaic(sources + "/tiles", ChannelLayout::kGray));
    return chunk;
}

std::shared_ptr<Chunk> terrain(const std::string& sources) {
    auto chunk = export_test::sceneChunk();
    export_test::georeference(*chunk);
    chunk->frameAt(0)->setElevation(raster_export_test::TerrainDem(sources).dem);
    return chunk;
}

std::shared_ptr<Chunk> contoured(const std::string&) {
    auto chunk = Chunk::create();
    auto lines = std::make_shared<Contours>();
    lines->crs = export_test::utm33n();
    auto line = std::make_shared<contours::Segment>();
    line->value = 100;
    line->vertices = {{500000, 5000000}, {500010, 5000000}};
    lines->segments = {line};
    chunk->addFrame()->setContours(lines);
    return chunk;
}

std::shared_ptr<Chunk> shaped(const std::string&) {
    auto chunk = Chunk::create();
    auto shapes = std::make_shared<Shapes>();
    shapes->setCrs(export_test::utm33n());
    auto roads = shapes->addGroup();
    roads->setLabel("Roads");
    shapes->setActiveGroup(roads);
    auto shape = shapes->addShape();
    shape->type = Shape::Point;
    shape->vertexList = {{500000, 5000000, 0}};
    chunk->addFrame()->setShapes(shapes);
    return chunk;
}

std::shared_ptr<Chunk> masked(const std::string&) {
    auto chunk = export_test::sceneChunk();
    auto masks = std::make_shared<Masks>();
    auto mask = std::make_shared<Mask>();
    mask->setImage(typed_image<unsigned char>(4, 3, 1));
    masks->setMask(0, mask, 0);
    chunk->frameAt(0)->setMasks(masks);
    return chunk;
}

std::shared_ptr<Chunk> textured(const std::string&) {
    auto chunk = Chunk::create();
    chunk->addFrame()->setModel(mesh_format_test::texturedGrid(1, {0}));
    return chunk;
}

std::shared_ptr<Chunk> tiled(const std::string& sources) {
    static_cast<void>(testing::TiledSourceFile(sources + "/source.tls"));
    auto chunk = Chunk::create();
    auto model = std::make_shared<TiledModel>();
    model->addTile(sources + "/source.tls");
    chunk->addFrame()->setTiledModel(model);
    return chunk;
}

// The export task's one path: `name` in the output folder.
template <class CommandT>
SetPaths taskPath(const char* name) {
    return [name](AbstractCommand& c, const std::string& base, const std::string&) {
        as<CommandT>(c).exportTask.path = base + name;
    };
}

struct ExportJob {
    int type;
    MakeChunk make;
    SetPaths paths;
    const char* key;  // the parameter a refusal names
};

// Every export job type: a chunk it can work on, and where its files go.
const std::vector<ExportJob>& exportJobs() {
    static const std::vector<ExportJob> jobs = {
        {22, scene, taskPath<CommandExportCameras>("cameras.xml"), "path"},
        {23, contoured,
         [](AbstractCommand& c, const std::string& base, const std::string&) {
             auto& t = as<CommandExportContours>(c).exportTask;
             t.exportPolylines = true;
             t.path = base + "contours.dxf";
         },
         "path"},
        {24, terrain, taskPath<CommandExportDem>("dem.tif"), "path"},
        {25, terrain, taskPath<CommandExportDemKmz>("dem.kmz"), "path"},
        {26, scene,
         [](AbstractCommand& c, const std::string& base, const std::string&) {
             auto& t = as<CommandExportDepth>(c).exportTask;
             t.exportDiffuse = false;  // the scene's photos are not on disk
             t.pathDiffuse = "{filename}_diffuse.png";
             t.pathDepth = base + "{filename}_depth.png";
             t.pathNormals = base + "{filename}_normals.png";
         },
         "path_depth"},
        {27,
         [](const std::string& sources) {
             auto chunk = scene(sources);
             chunk->addMarker()->setLabel("point 1");
             return chunk;
         },
         [](AbstractCommand& c, const std::string& base, const std::string&) {
             as<CommandExportMarkers>(c).path = base + "markers.xml";
         },
         "path"},
        {28, masked, taskPath<CommandExportMasks>("{filename}_mask.png"), "path"},
        {29, scene,
         [](AbstractCommand& c, const std::string& base, const std::string& prefix) {
             auto& t = as<CommandExportMatches>(c).exportTask;
             t.path = base + "matches.dat";
             t.bingoPathGeoin = prefix + "geoin.dat";  // beside the measurements
         },
         "path"},
        {30, scene, taskPath<CommandExportModel>("model.obj"), "path"},
        {31, mosaic, taskPath<CommandExportOrthomosaic>("mosaic.tif"), "path"},
        {32, mosaic, taskPath<CommandExportOrthomosaicTiles>("mosaic.kmz"), "path"},
        {33, mosaic, taskPath<CommandExportOrthomosaicTiles>("mosaic.mbtiles"), "path"},
        {34, mosaic, taskPath<CommandExportOrthomosaicTiles>("mosaic.zip"), "path"},
        {35, mosaic, taskPath<CommandExportOrthomosaicTiles>("mosaic.zip"), "path"},
        {36, mosaic, taskPath<CommandExportOrthophotos>("{filename}.tif"), "path"},
        {37, [](const std::string& sources) { return export_test::panoramaChunk(sources); },
         taskPath<CommandExportPanorama>("{group}.jpg"), "path"},
        {38, scene,
         [](AbstractCommand& c, const std::string& base, const std::string&) {
             auto& t = as<CommandExportPoints>(c).exportTask;
             t.densePoints = false;  // the tie points
             t.format = 4;           // XYZ
             t.path = base + "points.xyz";
         },
         "path"},
        {39, scene, taskPath<CommandExportReport>("report.pdf"), "path"},
        {40, shaped,
         [](AbstractCommand& c, const std::string& base, const std::string&) {
             auto& t = as<CommandExportShapes>(c).exportTask;
             t.exportPoints = true;
             t.groupIds = {1};  // the first group added
             t.path = base + "shapes.dxf";
         },
         "path"},
        {41, textured, taskPath<CommandExportTexture>("texture.png"), "path"},
        {42, tiled,
         [](AbstractCommand& c, const std::string& base, const std::string&) {
             auto& t = as<CommandExportTiledModel>(c).exportTask;
             t.format = 0;  // our tiled model file
             t.path = base + "model.tls";
         },
         "path"},
    };
    return jobs;
}

// Every command type whose command is an export (of the export classes, or of a job name of
// one), in type order.
std::vector<int> exportTypes() {
    std::vector<int> types;
    for (int type = 0; type < commandTypeCount(); ++type) {
        const std::shared_ptr<AbstractCommand> command = createCommandByType(type);
        if (dynamic_cast<ExportCommand*>(command.get()) != nullptr ||
            (command && command->name().rfind("Export", 0) == 0)) {
            types.push_back(type);
        }
    }
    return types;
}

// An export job on "All Chunks" of a project of two chunks, "north" and "south", of the same
// photos and data: a path that names the same files for both is refused before its first step,
// nothing is written, the run fails with the job's line naming the parameter, both chunks and a
// file of the output folder, and the network gets no record; with "{chunklabel}" both chunks are
// done, each with files of its own, none without a chunk's label.
TEST(ExportBatch, EveryExportJobOnTwoChunksWritesFilesOfItsOwnForEachOrNothing) {
    const ExportDoubles doubles;
    std::vector<int> tabled;
    for (const ExportJob& job : exportJobs()) {
        tabled.push_back(job.type);
    }
    const std::vector<int> types = exportTypes();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(tabled, types) << "every export job type needs its row";
    for (const ExportJob& job : exportJobs()) {
        SCOPED_TRACE(job.type);
        const ScratchDirectory sources;
        auto workspace = std::make_shared<Workspace>();
        for (const char* label : {"north", "south"}) {
            fs::create_directories(sources / label);
            const std::shared_ptr<Chunk> chunk = job.make(sources / label);
            chunk->setLabel(label);
            ASSERT_TRUE(workspace->insertChunk(chunk));
        }
        for (const bool named : {false, true}) {
            SCOPED_TRACE(named ? "with {chunklabel}" : "without {chunklabel}");
            const ScratchDirectory out;
            const std::string prefix = named ? "{chunklabel}-" : "";
            BatchJob entry{createCommandByType(job.type), TargetAll, {}};
            ASSERT_NE(entry.command, nullptr);
            job.paths(*entry.command, out.path() + "/" + prefix, prefix);
            BatchList list;
            list.entries = {entry};
            const std::string name = batchJobName(entry, 0);  // "Job 1 (Export Model)"
            const BatchRun run = runHeadless(list, workspace);
            ASSERT_EQ(run.result.counts.size(), 1u);
            const BatchJobCount& count = run.result.counts[0];
            std::vector<NetworkTask> records;
            std::string error;
            const bool sent = list.createTasks(records, workspace, &error);
            if (!named) {
                EXPECT_TRUE(filesIn(out.path()).empty());
                EXPECT_EQ(count.done, 0u);
                EXPECT_FALSE(run.result.succeeded());
                EXPECT_TRUE(run.jobFailed);
                const std::string why = std::string("Invalid parameter \"") + job.key + "\": ";
                EXPECT_THAT(count.refused, ::testing::StartsWith(why));
                for (const char* chunk : {"\"north\"", "\"south\""}) {
                    EXPECT_THAT(count.refused, ::testing::HasSubstr(chunk));
                }
                EXPECT_THAT(count.refused,
                            ::testing::HasSubstr(" both write \"" + out.path() + "/"));
                EXPECT_THAT(run.err, ::testing::HasSubstr("Error: " + name + ": " + count.refused));
                EXPECT_FALSE(sent);
                EXPECT_EQ(error, name + ": " + count.refused);
                EXPECT_TRUE(records.empty());
                continue;
            }
            EXPECT_EQ(count.done, 2u) << run.err;
            EXPECT_EQ(count.failed, 0u);
            EXPECT_TRUE(count.refused.empty()) << count.refused;
            EXPECT_TRUE(run.result.succeeded()) << run.err;
            std::map<std::string, std::size_t> byChunk;
            for (const std::string& name : filesIn(out.path())) {
                const std::string label = name.substr(0, name.find('-'));
                EXPECT_TRUE(label == "north" || label == "south") << name;
                ++byChunk[label];
            }
            EXPECT_EQ(byChunk.size(), 2u) << ::testing::PrintToString(filesIn(out.path()));
            EXPECT_EQ(byChunk["north"], byChunk["south"]);
            // Local-only exports send nothing at all; the others records of both chunks.
            if (entry.command->supportsNetwork(workspace)) {
                EXPECT_TRUE(sent) << error;
                std::set<int> recorded;
                for (const NetworkTask& record : records) {
                    recorded.insert(record.chunks.begin(), record.chunks.end());
                    for (const auto& [chunk, frames] : record.frames) {
                        recorded.insert(chunk);
                    }
                }
                EXPECT_EQ(recorded, (std::set<int>{workspace->chunkAt(0)->key(),
                                                   workspace->chunkAt(1)->key()}));
            }
        }
    }
}

// The chunks a job would work on decide, as they are when the batch starts and again when the
// job starts: one chunk is never refused, two chunks of one label always, and a chunk that an
// earlier job adds (Duplicate Chunk) is met when the export starts, before it writes anything.
// A refused job refuses the whole batch when it is met at the start (no job runs), and fails
// alone when met at its own start (the jobs before it are done).
TEST(ExportBatch, TheChunksAJobWouldWorkOnDecideWhenTheBatchAndTheJobStart) {
    const ExportDoubles doubles;
    registerMoreProcessingCommands();  // Duplicate Chunk, as a batch file names it
    struct Case {
        const char* named;
        std::vector<std::string> labels;  // the document's chunks
        int target;
        std::vector<std::size_t> listed;  // a selection: positions in the document
        bool duplicateFirst;              // a Duplicate Chunk job of the first chunk before
        const char* file;                 // the export's file name in the output folder
        std::set<std::string> written;    // empty: refused
        const char* refusal;              // how it is refused
    };
    const char* const noField = "the chunks \"site\" and \"pit\" both write";
    const char* const sameLabel = "two chunks labelled \"site\" both write";
    const Case cases[] = {
        {"all of one chunk", {"site"}, TargetAll, {}, false, "model.ply", {"model.ply"}, ""},
        {"a selection of one of two",
         {"site", "pit"},
         TargetList,
         {1},
         false,
         "model.ply",
         {"model.ply"},
         ""},
        {"a selection of two",
         {"site", "pit"},
         TargetList,
         {0, 1},
         false,
         "model.ply",
         {},
         noField},
        {"unprocessed chunks, two",
         {"site", "pit"},
         TargetUnprocessed,
         {},
         false,
         "model.ply",
         {},
         noField},
        {"two of one label",
         {"site", "site"},
         TargetAll,
         {},
         false,
         "{chunklabel}.ply",
         {},
         sameLabel},
        {"labels of one file name",
         {"a/b", "a_b"},
         TargetAll,
         {},
         false,
         "{chunklabel}.ply",
         {},
         "the chunks \"a/b\" and \"a_b\" both write"},
        {"a field with a spec",
         {"site", "pit"},
         TargetAll,
         {},
         false,
         "{chunklabel:>5}.ply",
         {"  pit.ply", " site.ply"},
         ""},
        {"a second chunk made by an earlier job",
         {"site"},
         TargetAll,
         {},
         true,
         "model.ply",
         {},
         "the chunks \"site\" and \"Copy of site\" both write"},
        {"an earlier job's chunk, told apart",
         {"site"},
         TargetAll,
         {},
         true,
         "{chunklabel}.ply",
         {"site.ply", "Copy of site.ply"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        auto workspace = std::make_shared<Workspace>();
        std::vector<std::shared_ptr<Chunk>> chunks;
        for (const std::string& label : c.labels) {
            chunks.push_back(export_test::sceneChunk());
            chunks.back()->setLabel(label);
            ASSERT_TRUE(workspace->insertChunk(chunks.back()));
        }
        const ScratchDirectory out;
        auto model = std::make_shared<CommandExportModel>();
        model->exportTask.format = 4;  // PLY: one file a model
        model->exportTask.path = out / c.file;
        BatchJob exportJob{model, c.target, {}};
        for (const std::size_t i : c.listed) {
            exportJob.chunkKeys.insert(chunks.at(i)->key());
        }
        BatchList list;
        if (c.duplicateFirst) {
            auto duplicate = std::make_shared<CommandDuplicateChunk>();
            duplicate->duplicate().chunk = static_cast<std::uint32_t>(chunks[0]->key());
            list.entries.push_back({duplicate, TargetAll, {}});
        }
        list.entries.push_back(exportJob);
        // Written to a batch file and read back, as a loaded batch starts.
        const std::string file = out / "jobs.xml";
        std::string error;
        ASSERT_TRUE(list.save(file, &error)) << error;
        BatchList loaded;
        ASSERT_TRUE(loaded.load(file));
        loaded.entries.back().chunkKeys = exportJob.chunkKeys;  // chosen again after the load
        fs::remove(file);
        const BatchRun run = runHeadless(loaded, workspace);
        std::set<std::string> names = filesIn(out.path());
        EXPECT_EQ(names, c.written);
        const bool refused = c.written.empty();
        EXPECT_EQ(run.result.succeeded(), !refused) << run.err;
        EXPECT_EQ(run.jobFailed, refused);
        const BatchJobCount& count = run.result.counts.back();
        EXPECT_THAT(count.refused, ::testing::HasSubstr(c.refusal));
        EXPECT_EQ(count.refused.empty(), !refused);
        if (refused) {
            const std::string job = c.duplicateFirst ? "Job 2" : "Job 1";
            EXPECT_THAT(run.err, ::testing::HasSubstr("Error: " + job + " (Export Model): "));
        }
        if (c.duplicateFirst) {
            EXPECT_EQ(run.result.counts[0].done, 1u);  // the copy was made before the refusal
            EXPECT_EQ(workspace->chunkCount(), 2u);
        }
    }
}

// A batch of which one job is refused when it starts runs none of its jobs: a job before the
// refused one does not run either.
TEST(ExportBatch, AJobRefusedWhenTheBatchStartsRefusesTheWholeBatch) {
    const ExportDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    for (const char* label : {"site", "pit"}) {
        const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
        chunk->setLabel(label);
        ASSERT_TRUE(workspace->insertChunk(chunk));
    }
    const ScratchDirectory out;
    auto told = std::make_shared<CommandExportModel>();
    told->exportTask.path = out / "{chunklabel}.ply";
    auto shared = std::make_shared<CommandExportModel>();
    shared->exportTask.path = out / "model.ply";
    BatchList list;
    list.entries = {{told, TargetAll, {}}, {shared, TargetAll, {}}};
    const BatchRun run = runHeadless(list, workspace);
    EXPECT_TRUE(filesIn(out.path()).empty());
    ASSERT_EQ(run.result.counts.size(), 2u);
    EXPECT_EQ(run.result.counts[0].done, 0u);
    EXPECT_TRUE(run.result.counts[0].refused.empty());
    EXPECT_FALSE(run.result.counts[1].refused.empty());
    EXPECT_TRUE(run.jobFailed);
    EXPECT_THAT(run.err, ::testing::HasSubstr("Error: Job 2 (Export Model): Invalid parameter "
                                              "\"path\": the chunks \"site\" and \"pit\" both "
                                              "write \"" +
                                              out.path() + "/model.ply\"\n"));
}

// The photos of the chunk's cameras, each camera's made the PNG "<folder>/<prefix>000<n>.png"
// of its sensor's size (written unless there already): two chunks given one folder and prefix
// hold the same photos, as Duplicate Chunk leaves them.
void placePhotos(Chunk& chunk, const std::string& folder, const std::string& prefix) {
    fs::create_directories(folder);
    const std::shared_ptr<Frame> frame = chunk.frameAt(0);
    int n = 0;
    for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
        const std::string path = folder + "/" + prefix + "000" + std::to_string(++n) + ".png";
        if (!fs::exists(path)) {
            typed_image<unsigned char> image(400, 300, 1);
            for (std::size_t y = 0; y < 300; ++y) {
                for (std::size_t x = 0; x < 400; ++x) {
                    image.at(x, y, 0) = static_cast<unsigned char>(x + 3 * y);
                }
            }
            EXPECT_TRUE(writeImageFile(path, ImageFormat::None, Image(image), TagMap()));
        }
        const std::shared_ptr<Photo> photo = Photo::create();
        photo->setPath(path);
        camera->setPhoto(photo, 0);
    }
}

// A job's output folder named in a refusal as "<out>".
std::string inFolder(const std::string& text, const std::string& folder) {
    std::string out = text;
    for (std::size_t at = out.find("<out>"); at != std::string::npos; at = out.find("<out>")) {
        out.replace(at, 5, folder);
    }
    return out;
}

// One check on every road keeps the files of two chunks apart by the names the templates give,
// not by their text. Export Model, Export Orthophotos and Undistort Photos on "All Chunks" of two
// chunks, run headless as Batch Process runs without a window, turned into network records, and
// run on "Entire workspace": names that meet are refused before anything is written or sent,
// naming the parameter, the two chunks and the cameras where the names come from them ("b" and
// "_b" both "_b" under "{chunklabel:_>2}", an unclosed "{chunklabel:" left as written, the same
// photos under "{filename}"); names that differ run, "{chunklabel}" or not ("{filename}.tif" of
// two chunks of other photos, which an older rule refused for want of the field).
TEST(ExportBatch, FilesOfTwoChunksAreKeptApartByTheNamesTheirTemplatesGiveOnEveryRoad) {
    const ExportDoubles doubles;
    registerMoreProcessingCommands();  // Undistort Photos, as a batch file names it
    struct Case {
        const char* named;
        int type;
        MakeChunk make;
        std::vector<std::string> labels;
        bool samePhotos;
        const char* path;               // in the output folder
        std::set<std::string> written;  // empty: refused
        const char* refusal;            // after "Invalid parameter \"path\": "
    };
    const int model = CommandExportModel::kType;
    const int orthophotos = CommandExportOrthophotos::kType;
    const int undistort = CommandUndistortPhotos::kType;
    const Case cases[] = {
        {"labels that pad to one name",
         model,
         scene,
         {"b", "_b"},
         false,
         "m{chunklabel:_>2}.obj",
         {},
         "the chunks \"b\" and \"_b\" both write \"<out>/m_b.obj\""},
        {"labels that pad to two names",
         model,
         scene,
         {"b", "c"},
         false,
         "m{chunklabel:_>2}.obj",
         {"m_b.obj", "m_b.mtl", "m_c.obj", "m_c.mtl"},
         ""},
        {"an unclosed field",
         model,
         scene,
         {"b", "c"},
         false,
         "m{chunklabel:.obj",
         {},
         "the chunks \"b\" and \"c\" both write \"<out>/m{chunklabel:.obj\""},
        {"the same photos by their names",
         orthophotos,
         mosaic,
         {"north", "south"},
         true,
         "{filename}.tif",
         {},
         "camera \"IMG_0002.JPG\" of chunk \"north\" and camera \"IMG_0002.JPG\" of chunk "
         "\"south\" both write \"<out>/IMG_0002.tif\""},
        {"other photos by their names",
         orthophotos,
         mosaic,
         {"north", "south"},
         false,
         "{filename}.tif",
         {"north0002.tif", "north0003.tif", "south0002.tif", "south0003.tif"},
         ""},
        {"undistorted copies of the same photos",
         undistort,
         scene,
         {"lens A", "lens B"},
         true,
         "{filename}.{fileext}",
         {},
         "camera \"IMG_0001.JPG\" of chunk \"lens A\" and camera \"IMG_0001.JPG\" of chunk "
         "\"lens B\" both write \"<out>/IMG_0001.png\""},
        {"undistorted copies of other photos",
         undistort,
         scene,
         {"lens A", "lens B"},
         false,
         "{filename}.{fileext}",
         {"lens A0001.png", "lens A0002.png", "lens A0003.png", "lens B0001.png", "lens B0002.png",
          "lens B0003.png"},
         ""},
    };
    struct Road {
        const char* named;
        // Runs the job; gives what it refused ("" when it ran or sent).
        std::function<std::string(BatchList&, const std::shared_ptr<Workspace>&)> run;
    };
    const Road roads[] = {
        {"Batch Process without a window",
         [](BatchList& list, const std::shared_ptr<Workspace>& workspace) {
             const BatchRun run = runHeadless(list, workspace);
             const BatchJobCount& count = run.result.counts.at(0);
             EXPECT_EQ(run.jobFailed, !count.refused.empty());
             if (!count.refused.empty()) {
                 EXPECT_EQ(count.done, 0u);
                 EXPECT_THAT(run.err,
                             ::testing::HasSubstr("Error: " + batchJobName(list.entries[0], 0) +
                                                  ": " + count.refused + "\n"));
             } else {
                 EXPECT_EQ(count.done, 2u) << run.err;
                 EXPECT_EQ(count.failed, 0u);
             }
             return count.refused;
         }},
        {"the network records of the batch",
         [](BatchList& list, const std::shared_ptr<Workspace>& workspace) {
             std::vector<NetworkTask> records;
             std::string error;
             if (list.createTasks(records, workspace, &error)) {
                 EXPECT_FALSE(records.empty());
                 return std::string();
             }
             EXPECT_TRUE(records.empty());
             const std::string job = batchJobName(list.entries[0], 0) + ": ";
             EXPECT_EQ(error.rfind(job, 0), 0u) << error;
             return error.substr(std::min(error.size(), job.size()));
         }},
        {"Entire workspace", [](BatchList& list, const std::shared_ptr<Workspace>& workspace) {
             AbstractCommand& command = *list.entries[0].command;
             if (auto* exporting = dynamic_cast<ExportCommand*>(&command)) {
                 exporting->wholeWorkspace = true;
             } else {
                 as<CommandUndistortPhotos>(command).entireWorkspace = true;
             }
             try {
                 command.processChunk(workspace->chunkAt(0), ProgressCallback());
             } catch (const task_parameter_error& e) {
                 return std::string(e.what());
             }
             return std::string();
         }}};
    for (const Case& c : cases) {
        const ScratchDirectory sources;
        auto workspace = std::make_shared<Workspace>();
        for (const std::string& label : c.labels) {
            fs::create_directories(sources / label);
            const std::shared_ptr<Chunk> chunk = c.make(sources / label);
            chunk->setLabel(label);
            placePhotos(*chunk, sources / "photos", c.samePhotos ? "IMG_" : label);
            ASSERT_TRUE(workspace->insertChunk(chunk));
        }
        for (const Road& road : roads) {
            SCOPED_TRACE(std::string(c.named) + ", " + road.named);
            const ScratchDirectory out;
            BatchList list;
            list.entries = {{createCommandByType(c.type), TargetAll, {}}};
            ASSERT_NE(list.entries[0].command, nullptr);
            list.entries[0].command->setParameters({{"path", Variant(out / c.path)}});
            const std::string refused = road.run(list, workspace);
            if (c.written.empty()) {
                EXPECT_EQ(refused, inFolder(std::string("Invalid parameter \"path\": ") + c.refusal,
                                            out.path()));
                EXPECT_TRUE(filesIn(out.path()).empty());
            } else {
                EXPECT_EQ(refused, "");
                if (std::string(road.named) != "the network records of the batch") {
                    EXPECT_EQ(filesIn(out.path()), c.written);
                }
            }
        }
    }
}

// A job of a batch writing `file` of the output folder for chunk `chunk` of the document (by
// its place): Export Model as PLY, or the tie points as PLY, or the model of `file` imported.
enum class Step { Model, Points, Import };
BatchJob stepJob(Step step, const std::shared_ptr<Workspace>& workspace, std::size_t chunk,
                 const std::string& file) {
    BatchJob job;
    if (step == Step::Model) {
        auto model = std::make_shared<CommandExportModel>();
        model->exportTask.format = 4;  // PLY
        model->exportTask.path = file;
        job.command = model;
    } else if (step == Step::Points) {
        auto points = std::make_shared<CommandExportPoints>();
        points->exportTask.densePoints = false;  // the tie points
        points->exportTask.format = 2;           // PLY
        points->exportTask.path = file;
        job.command = points;
    } else {
        job.command = createCommandByType(47);  // Import Model
        EXPECT_NE(job.command, nullptr);
        job.command->setParameters({{"path", Variant(file)}});
    }
    job.target = TargetList;
    job.chunkKeys = {workspace->chunkAt(chunk)->key()};
    return job;
}

// The jobs of a batch are judged together, as the server judges a batch's tasks, headless as
// Batch Process runs without a window and as its network records: a job writing a file an
// earlier job writes for another chunk, or for the same chunk by another export, refuses the
// batch before its first step, nothing is written or sent, and the line names both jobs, the
// parameter, the chunks and the file. The same export of the same chunk written again (after a
// rebuild, say) runs, and so does a file written again after a job between them imported it:
// the order of the jobs makes it a file passed on, not one lost; its new writer then holds it
// against a later job as the first did.
TEST(ExportBatch, TheFilesOfEveryJobOfABatchAreKeptApart) {
    const ExportDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    for (const char* label : {"north", "south", "pit"}) {
        const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
        chunk->setLabel(label);
        ASSERT_TRUE(workspace->insertChunk(chunk));
    }
    struct Planned {
        Step step;
        std::size_t chunk;  // 0 north, 1 south, 2 pit
        const char* file;
    };
    struct Case {
        const char* named;
        std::vector<Planned> jobs;
        std::set<std::string> written;  // empty: refused
        const char* refusal;            // the refused job's line, "<out>" the output folder
    };
    const Case cases[] = {
        {"a later job writing another chunk's file",
         {{Step::Model, 0, "m.ply"}, {Step::Points, 0, "p.ply"}, {Step::Model, 1, "m.ply"}},
         {},
         "Job 3 (Export Model): Invalid parameter \"path\": chunk \"north\" in Job 1 (Export "
         "Model) and chunk \"south\" in Job 3 (Export Model) both write \"<out>/m.ply\""},
        {"another export of the same chunk to its file",
         {{Step::Model, 0, "m.ply"}, {Step::Points, 0, "m.ply"}},
         {},
         "Job 2 (Export Points): Invalid parameter \"path\": chunk \"north\" in Job 1 (Export "
         "Model) and chunk \"north\" in Job 2 (Export Points) both write \"<out>/m.ply\""},
        {"the same export of the same chunk again",
         {{Step::Model, 0, "m.ply"}, {Step::Points, 1, "p.ply"}, {Step::Model, 0, "m.ply"}},
         {"m.ply", "p.ply"},
         ""},
        {"a file written again after a job imported it",
         {{Step::Model, 0, "t.ply"}, {Step::Import, 2, "t.ply"}, {Step::Model, 1, "t.ply"}},
         {"t.ply"},
         ""},
        {"a file written again after an import, then for a third chunk",
         {{Step::Model, 0, "t.ply"},
          {Step::Import, 2, "t.ply"},
          {Step::Model, 1, "t.ply"},
          {Step::Model, 2, "t.ply"}},
         {},
         "Job 4 (Export Model): Invalid parameter \"path\": chunk \"south\" in Job 3 (Export "
         "Model) and chunk \"pit\" in Job 4 (Export Model) both write \"<out>/t.ply\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        const ScratchDirectory out;
        BatchList list;
        for (const Planned& p : c.jobs) {
            list.entries.push_back(stepJob(p.step, workspace, p.chunk, out / p.file));
        }
        const std::string refusal = inFolder(c.refusal, out.path());
        const BatchRun run = runHeadless(list, workspace);
        EXPECT_EQ(filesIn(out.path()), c.written);
        std::vector<NetworkTask> records;
        std::string error;
        const bool sent = list.createTasks(records, workspace, &error);
        if (!c.written.empty()) {
            EXPECT_TRUE(run.result.succeeded()) << run.err;
            for (const BatchJobCount& count : run.result.counts) {
                EXPECT_EQ(count.done, 1u);
                EXPECT_EQ(count.refused, "");
            }
            EXPECT_TRUE(sent) << error;
            EXPECT_EQ(records.size(), c.jobs.size());
            continue;
        }
        EXPECT_TRUE(run.jobFailed);
        for (const BatchJobCount& count : run.result.counts) {
            EXPECT_EQ(count.done, 0u) << "no job starts";
        }
        const std::size_t refused = c.jobs.size() - 1;
        EXPECT_EQ(batchJobName(list.entries[refused], refused) + ": " +
                      run.result.counts[refused].refused,
                  refusal);
        EXPECT_THAT(run.err, ::testing::HasSubstr("Error: " + refusal + "\n"));
        EXPECT_FALSE(sent);
        EXPECT_EQ(error, refusal);
        EXPECT_TRUE(records.empty());
    }
}

// The batch a user ran: Export Model of "b" as OBJ to z.obj (its material library and texture
// beside it), Import Model of z.obj into "_b", Export Model of "_b" to z.obj. The import reads
// the model's material library and texture with it, so the third job may write them again: the
// batch, saved as a batch file and loaded (its chunks chosen again), runs headless and makes its
// network records, and the files are _b's export. A job after it writing z.obj for a third chunk is
// refused before the first step, naming the third job as the file's writer.
TEST(ExportBatch, AnImportPassesOnTheModelsCompanionsWithTheModel) {
    const ExportDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    for (const char* label : {"b", "_b", "c"}) {
        auto chunk = Chunk::create();
        chunk->addFrame()->setModel(mesh_format_test::texturedGrid(1, {0}));
        chunk->setLabel(label);
        ASSERT_TRUE(workspace->insertChunk(chunk));
    }
    const ScratchDirectory dir;
    const std::string out = dir / "out";
    fs::create_directories(out);
    const auto exportObj = [&](std::size_t chunk) {
        BatchJob job = stepJob(Step::Model, workspace, chunk, out + "/z.obj");
        as<CommandExportModel>(*job.command).exportTask.format = kMeshFormatOBJ;
        return job;
    };
    struct Case {
        const char* named;
        std::vector<BatchJob> jobs;
        std::string refusal;  // of the last job; empty: the batch runs
    };
    const Case cases[] = {
        {"export, import, export",
         {exportObj(0), stepJob(Step::Import, workspace, 1, out + "/z.obj"), exportObj(1)},
         ""},
        {"then a third chunk's export",
         {exportObj(0), stepJob(Step::Import, workspace, 1, out + "/z.obj"), exportObj(1),
          exportObj(2)},
         "Job 4 (Export Model): Invalid parameter \"path\": chunk \"_b\" in Job 3 (Export "
         "Model) and chunk \"c\" in Job 4 (Export Model) both write \"" +
             out + "/z.obj\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        fs::remove_all(out);
        fs::create_directories(out);
        BatchList written;
        written.entries = c.jobs;
        const std::string file = dir / "jobs.xml";
        std::string error;
        ASSERT_TRUE(written.save(file, &error)) << error;
        BatchList list;
        ASSERT_TRUE(list.load(file, &error)) << error;
        ASSERT_EQ(list.entries.size(), c.jobs.size());
        for (std::size_t i = 0; i < c.jobs.size(); ++i) {
            list.entries[i].chunkKeys = c.jobs[i].chunkKeys;  // a file holds no selection
        }
        const BatchRun run = runHeadless(list, workspace);
        std::vector<NetworkTask> records;
        const bool sent = list.createTasks(records, workspace, &error);
        if (!c.refusal.empty()) {
            EXPECT_FALSE(run.result.succeeded());
            EXPECT_THAT(run.err, ::testing::HasSubstr("Error: " + c.refusal + "\n"));
            EXPECT_TRUE(filesIn(out).empty()) << "no job starts";
            EXPECT_FALSE(sent);
            EXPECT_EQ(error, c.refusal);
            continue;
        }
        EXPECT_TRUE(run.result.succeeded()) << run.err;
        for (const BatchJobCount& count : run.result.counts) {
            EXPECT_EQ(count.done, 1u);
            EXPECT_EQ(count.refused, "");
        }
        EXPECT_EQ(filesIn(out), (std::set<std::string>{"z.obj", "z.mtl", "z.jpg"}));
        EXPECT_TRUE(sent) << error;
        EXPECT_EQ(records.size(), c.jobs.size());
    }
}

// A job that meets, when it starts, a chunk an earlier job added (Duplicate Chunk) is judged
// against the files the jobs before it wrote: the copy's file under "{chunklabel}.ply" is the one
// the first job wrote for the original, so the job is refused then, doing nothing, and that
// file keeps the first job's model; the jobs before it are done.
TEST(ExportBatch, AJobIsJudgedWhenItStartsAgainstWhatTheJobsBeforeItWrote) {
    const ExportDoubles doubles;
    registerMoreProcessingCommands();  // Duplicate Chunk
    auto workspace = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> site = export_test::sceneChunk();
    site->setLabel("site");
    ASSERT_TRUE(workspace->insertChunk(site));
    const ScratchDirectory out;
    BatchList list;
    list.entries.push_back(stepJob(Step::Model, workspace, 0, out / "Copy of site.ply"));
    auto duplicate = std::make_shared<CommandDuplicateChunk>();
    duplicate->duplicate().chunk = static_cast<std::uint32_t>(site->key());
    list.entries.push_back({duplicate, TargetAll, {}});
    BatchJob all = stepJob(Step::Model, workspace, 0, out / "{chunklabel}.ply");
    all.target = TargetAll;
    list.entries.push_back(all);
    const BatchRun run = runHeadless(list, workspace);
    ASSERT_EQ(run.result.counts.size(), 3u);
    EXPECT_EQ(run.result.counts[0].done, 1u);
    EXPECT_EQ(run.result.counts[1].done, 1u);
    EXPECT_EQ(run.result.counts[2].done, 0u);
    const std::string why =
        "Invalid parameter \"path\": chunk \"site\" in Job 1 (Export Model) "
        "and chunk \"Copy of site\" in Job 3 (Export Model) both write \"" +
        (out / "Copy of site.ply") + "\"";
    EXPECT_EQ(run.result.counts[2].refused, why);
    EXPECT_THAT(run.err, ::testing::HasSubstr("Error: Job 3 (Export Model): " + why + "\n"));
    EXPECT_TRUE(run.jobFailed);
    EXPECT_EQ(filesIn(out.path()), std::set<std::string>{"Copy of site.ply"});
    EXPECT_EQ(workspace->chunkCount(), 2u);
}

// The check of a batch judges the files each export's run writes, not a guess at them. Export
// Texture writes every page of a model: the second page of "north" under "tex.png" is the file
// "tex1.png" that a second job gives "south", so that job is refused. Export Orthophotos numbers
// the orthophotos it writes: over a region that photo A (camera 1) does not reach, "o{filenum}"
// gives photo B the name "o0.tif", and a second job writing photo A of "south" as "o1.tif"
// meets nothing and runs.
TEST(ExportBatch, ExportsAreJudgedByTheFilesTheirRunsWrite) {
    const ExportDoubles doubles;
    struct Case {
        const char* named;
        std::function<std::shared_ptr<Chunk>(const std::string& sources, std::size_t i)> make;
        std::function<void(AbstractCommand&, std::size_t i, const std::string& out)> set;
        int type;
        std::set<std::string> written;  // empty: refused
        const char* refusal;            // of job 2; "<out>" the output folder
    };
    const Case cases[] = {
        {"the pages of a texture",
         [](const std::string&, std::size_t i) {
             auto chunk = Chunk::create();
             chunk->addFrame()->setModel(mesh_format_test::texturedGrid(
                 1, i == 0 ? std::vector<std::int32_t>{0, 1} : std::vector<std::int32_t>{0}));
             return chunk;
         },
         [](AbstractCommand& c, std::size_t i, const std::string& out) {
             as<CommandExportTexture>(c).exportTask.path =
                 out + (i == 0 ? "/tex.png" : "/tex1.png");
         },
         CommandExportTexture::kType,
         {},
         "Job 2 (Export Texture): Invalid parameter \"path\": chunk \"north\" in Job 1 (Export "
         "Texture) and chunk \"south\" in Job 2 (Export Texture) both write \"<out>/tex1.png\""},
        {"orthophotos numbered as they are written",
         [](const std::string& sources, std::size_t) { return mosaic(sources); },
         [](AbstractCommand& c, std::size_t i, const std::string& out) {
             auto& t = as<CommandExportOrthophotos>(c).exportTask;
             if (i == 0) {
                 t.path = out + "/o{filenum}.tif";
                 t.region = {70, 0, 96, 32};  // photo B alone
             } else {
                 t.path = out + "/o1.tif";
                 t.cameras = {1};  // photo A
             }
         },
         CommandExportOrthophotos::kType,
         {"o0.tif", "o1.tif"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        const ScratchDirectory sources;
        const ScratchDirectory out;
        auto workspace = std::make_shared<Workspace>();
        BatchList list;
        for (std::size_t i = 0; i < 2; ++i) {
            fs::create_directories(sources / std::to_string(i));
            const std::shared_ptr<Chunk> chunk = c.make(sources / std::to_string(i), i);
            chunk->setLabel(i == 0 ? "north" : "south");
            ASSERT_TRUE(workspace->insertChunk(chunk));
            BatchJob job{createCommandByType(c.type), TargetList, {chunk->key()}};
            c.set(*job.command, i, out.path());
            list.entries.push_back(job);
        }
        const BatchRun run = runHeadless(list, workspace);
        const std::string refusal = inFolder(c.refusal, out.path());
        if (refusal.empty()) {
            EXPECT_TRUE(run.result.succeeded()) << run.err;
            EXPECT_EQ(filesIn(out.path()), c.written);
            continue;
        }
        EXPECT_EQ(filesIn(out.path()), c.written);
        EXPECT_TRUE(run.jobFailed);
        EXPECT_THAT(run.err, ::testing::HasSubstr("Error: " + refusal + "\n"));
    }
}

// Export Texture on "All Chunks" where one chunk's model has no texture (decimated, say): that
// chunk has nothing to write, which the menu shows by greying the command; its step fails saying
// so, the other chunk's texture is written, and the run does not end as a success.
TEST(ExportBatch, AChunkWithNothingToExportFailsItsStepSayingWhy) {
    const ExportDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    for (const bool texture : {true, false}) {
        const std::shared_ptr<Chunk> chunk =
            texture ? textured("") : export_test::sceneChunk();  // the scene's model is plain
        chunk->setLabel(texture ? "textured" : "decimated");
        ASSERT_TRUE(workspace->insertChunk(chunk));
    }
    const ScratchDirectory out;
    BatchList list;
    list.entries = {{createCommandByType(CommandExportTexture::kType), TargetAll, {}}};
    list.entries[0].command->setParameters({{"path", Variant(out / "{chunklabel}.png")}});
    const BatchRun run = runHeadless(list, workspace);
    const BatchJobCount& count = run.result.counts.at(0);
    EXPECT_EQ(count.done, 1u);
    EXPECT_EQ(count.failed, 1u);
    EXPECT_FALSE(run.result.succeeded());
    EXPECT_TRUE(run.jobFailed);
    EXPECT_THAT(run.err, ::testing::HasSubstr("Error: Job 1 (Export Texture) on chunk "
                                              "\"decimated\": Nothing to export: no model of the "
                                              "chunk has a texture\n"));
    EXPECT_EQ(filesIn(out.path()), std::set<std::string>{"textured.png"});
}

// Every export job on "All Chunks" beside a chunk that holds nothing but an empty frame: where
// the menu greys the command for that chunk (isApplicableTo), the job has nothing to write for
// it, and its step there fails saying why instead of counting done; the other chunk's files are
// written either way.
TEST(ExportBatch, EveryExportJobFailsOnAChunkTheMenuGreysItFor) {
    const ExportDoubles doubles;
    for (const ExportJob& job : exportJobs()) {
        SCOPED_TRACE(job.type);
        const ScratchDirectory sources;
        auto workspace = std::make_shared<Workspace>();
        const std::shared_ptr<Chunk> full = job.make(sources.path());
        full->setLabel("full");
        ASSERT_TRUE(workspace->insertChunk(full));
        const std::shared_ptr<Chunk> empty = Chunk::create();
        empty->addFrame();
        empty->setLabel("empty");
        ASSERT_TRUE(workspace->insertChunk(empty));
        const ScratchDirectory out;
        BatchJob entry{createCommandByType(job.type), TargetAll, {}};
        ASSERT_NE(entry.command, nullptr);
        job.paths(*entry.command, out.path() + "/{chunklabel}-", "{chunklabel}-");
        ASSERT_TRUE(entry.command->isApplicableTo(full));
        BatchList list;
        list.entries = {entry};
        const BatchRun run = runHeadless(list, workspace);
        ASSERT_EQ(run.result.counts.size(), 1u);
        const BatchJobCount& count = run.result.counts[0];
        bool fullWritten = false;
        for (const std::string& name : filesIn(out.path())) {
            EXPECT_EQ(name.rfind("full-", 0), 0u) << name << " written for the empty chunk";
            fullWritten = true;
        }
        EXPECT_TRUE(fullWritten) << run.err;
        if (entry.command->isApplicableTo(empty)) {
            continue;  // the menu offers it there: what it writes of nothing is its own matter
        }
        EXPECT_EQ(count.done, 1u) << run.err;
        EXPECT_EQ(count.failed, 1u) << run.err;
        EXPECT_FALSE(run.result.succeeded());
        EXPECT_THAT(run.err, ::testing::HasSubstr("Error: " + batchJobName(entry, 0) +
                                                  " on chunk \"empty\": "));
    }
}

}  // namespace export_batch_test
}  // namespace orb
