// No export writes over the open project: its photos, its project file or anything in its data
// folder are refused before a byte is written, by every exporter, whatever path leads there.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/components/mesh_model.h"
#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "formats/cameras/calibration_xml.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/reference_csv.h"
#include "formats/cameras/reference_logs.h"
#include "formats/cameras/reference_xml.h"
#include "formats/mesh/mesh_writer.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/points/points_writer.h"
#include "formats/points/testing/dense_sources.h"
#include "formats/raster/geotiff_writer.h"
#include "formats/raster_export/mbtiles_exporter.h"
#include "formats/raster_export/raster_file_exporter.h"
#include "formats/raster_export/raster_source.h"
#include "formats/raster_export/testing/terrain_dem.h"
#include "formats/shapes/dxf_shapes.h"
#include "formats/shapes/kml_shapes.h"
#include "formats/shapes/shapefile_writer.h"
#include "formats/shapes/testing/constant_geoid.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"
#include "foundation/staged_file.h"
#include "foundation/testing/file_edits.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/xml_document.h"
#include "image/formats/image_io.h"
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
        auto mosaic = ortho_testing::builtUtmSceneMosaic(dir / "site.files/0/0/orthomosaic",
                                                         ChannelLayout::kGray);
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

// Photos keep their identity through a rename: with the project open, a photo is edited in
// place or not (touched, appended to, tagged), its folder gets a new name, and every exporter
// pointed at the photo's new path still refuses, naming the photo as the project knows it; so
// does the process's guard that every written file asks.
TEST(ExportOutputGuard, APhotoReachedThroughItsFoldersNewNameIsRefused) {
    for (const testing::EditInPlace& edit : testing::editsInPlace()) {
        SCOPED_TRACE(edit.name);
        ScratchDirectory dir;
        const OpenProject project(dir);
        if (edit.apply) {
            edit.apply(dir / "photos/IMG_0002.JPG");
        }
        fs::rename(dir / "photos", dir / "pictures");
        const std::string target = dir / "pictures/IMG_0002.JPG";
        const std::string says =
            "\"" + target + "\" would write over the photo \"" + dir / "photos/IMG_0002.JPG" + "\"";
        const auto before = filesOf(dir.path());
        for (const Exporter& exporter : exporters()) {
            SCOPED_TRACE(exporter.task);
            const std::string said = run(exporter, project.chunk, target);
            EXPECT_NE(said.find(says), std::string::npos) << said;
            EXPECT_EQ(filesOf(dir.path()), before);
        }
        EXPECT_EQ(outputRefusal({target}), says);
        EXPECT_EQ(outputRefusal({dir / "pictures/IMG_0002.tif"}), "");  // a new file beside it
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

// Every writer of the program, each called directly with a path: what it reports and what it
// leaves. Each entry writes through its own way of opening files; formats with a registry are
// listed whole, so a format added there is measured too.
struct Writer {
    std::string name;
    std::string extension;  // of a new file it writes well
    std::function<bool(const std::string& path)> write;
};

// What each file under `folder` holds, briefly: its size and a hash of its bytes.
std::map<std::string, std::pair<std::size_t, std::size_t>> fingerprints(const std::string& folder) {
    std::map<std::string, std::pair<std::size_t, std::size_t>> out;
    for (const auto& [name, bytes] : filesOf(folder)) {
        out[name] = {bytes.size(), std::hash<std::string>()(bytes)};
    }
    return out;
}

bool quietly(const std::function<bool()>& write) {
    try {
        return write();
    } catch (const std::exception&) {
        return false;  // a refusal may be thrown: it wrote nothing either way
    }
}

std::vector<Writer> everyWriter(const OpenProject& project, const ScratchDirectory& aside) {
    const std::shared_ptr<Chunk> chunk = project.chunk;
    const std::shared_ptr<MeshModel> model = chunk->currentFrame()->model();
    const std::string source = aside.write("source.bin", "bytes");
    ShapeFeatureSet shapes;
    shapes.crs = raster_export_test::utm33();
    ShapeFeature line;
    line.type = ShapeFeature::Line;
    line.vertices = {{500000, 5000000, 0}, {500010, 5000010, 0}};
    shapes.features.push_back(line);
    // The reference and marker files need references, and the TEL file a system.
    export_test::georeference(*chunk);
    CameraReference reference;
    reference.hasLocation = true;
    reference.location = {500000, 5000000, 150};
    chunk->cameras().front()->setReference(reference);
    const std::shared_ptr<DenseCloud> dense =
        testing::denseCloudOf(testing::gridPoints(2, 1.0, 1), 0.01);
    EXPECT_TRUE(testing::registerConstantEgm96());  // KML holds heights above the geoid
    auto raster = std::make_shared<RasterSource>();
    raster->setElevation(project.terrain.dem);
    std::vector<Writer> writers = {
        {"replaceFileWithBytes", ".txt",
         [](const std::string& p) { return replaceFileWithBytes(p, "x"); }},
        {"writeFileStaged", ".txt",
         [](const std::string& p) {
             return writeFileStaged(p, [](std::ostream& out) { return bool(out << "x"); });
         }},
        {"StagedFileSet", ".txt",
         [](const std::string& p) {
             StagedFileSet set;
             return set.stage(p, std::string_view("x")) && set.commit(p);
         }},
        {"XMLDocument::save", ".xml",
         [](const std::string& p) { return XMLDocument("document").save(p); }},
        {"copyFile", ".bin",
         [source](const std::string& p) { return copyFile(source, p, ProgressCallback()); }},
        {"writeImageFile", ".png",
         [](const std::string& p) {
             typed_image<unsigned char> image(4, 4, 3);
             return writeImageFile(p, ImageFormat::PNG, Image(image), TagMap());
         }},
        {"TiffWriter", ".tif",
         [](const std::string& p) {
             TiffWriter writer;
             ChannelLayout layout;
             layout.count = 1;
             typed_image<unsigned char> image(16, 16, 1);
             return writer.open(p, false) && writer.beginImage(16, 16, layout, ImageDataType::U8) &&
                    writer.writeRegion(0, 0, Image(image)) && writer.close();
         }},
        {"ZipWriter", ".zip",
         [](const std::string& p) {
             ZipWriter zip;
             if (!zip.open(p)) {
                 return false;
             }
             zip.beginEntry("doc.xml", true) << "x";
             return zip.close();
         }},
        {"ZipReader::extractAll", ".txt",
         [&aside](const std::string& p) {
             const std::string archive = aside / "extract.zip";
             ZipWriter zip;
             if (!zip.open(archive)) {
                 return false;
             }
             zip.beginEntry(fileName(p), true) << "x";
             ZipReader reader;
             return zip.close() && reader.open(archive) && reader.extractAll(directoryName(p));
         }},
        {"ShapefileWriter", ".shp",
         [shapes](const std::string& p) {
             ShapefileWriter writer;
             writer.exportPolylines = true;
             return writer.write(shapes, p);
         }},
        {"KmlShapeWriter", ".kml",
         [shapes](const std::string& p) { return KmlShapeWriter().write(shapes, p); }},
        {"DxfShapeWriter", ".dxf",
         [shapes](const std::string& p) { return DxfShapeWriter().write(shapes, p); }},
        {"CameraXmlWriter::exportCameras", ".xml",
         [chunk](const std::string& p) { return CameraXmlWriter().exportCameras(p, chunk.get()); }},
        {"CameraXmlWriter::exportMarkers", ".xml",
         [chunk](const std::string& p) {
             if (chunk->markers().empty()) {
                 chunk->addMarker()->setLabel("target 1");
             }
             return CameraXmlWriter().exportMarkers(p, chunk.get());
         }},
        {"exportReferenceCsv", ".csv",
         [chunk](const std::string& p) {
             return exportReferenceCsv(ReferenceExportOptions(), p, chunk.get());
         }},
        {"exportReferenceXml", ".xml",
         [chunk](const std::string& p) { return exportReferenceXml(p, chunk.get()); }},
        {"exportReferenceTel", ".tel",
         [chunk](const std::string& p) { return exportReferenceTel(p, chunk.get()); }},
        {"saveCalibrationXml", ".xml",
         [chunk](const std::string& p) {
             return saveCalibrationXml(p, chunk->sensors().front()->calibration(0));
         }},
        {"MbTilesExporter", ".mbtiles",
         [raster](const std::string& p) {
             MbTilesExporter exporter;
             exporter.extent = {1000, 4750, 1300, 5000};
             exporter.minLevel = exporter.maxLevel = 1;
             return exporter.write(*raster, p, ProgressCallback());
         }},
    };
    for (const int format :
         {RasterFormatTiff, RasterFormatAsciiGrid, RasterFormatBil, RasterFormatXyz}) {
        writers.push_back({"RasterFileExporter format " + std::to_string(format), ".out",
                           [raster, format](const std::string& p) {
                               RasterFileExporter exporter;
                               exporter.setCrs(raster_export_test::utm33());
                               exporter.format = format;
                               exporter.region = {1000, 4750, 1300, 5000};
                               exporter.resolutionX = exporter.resolutionY = 2;
                               exporter.writeWorld = true;
                               exporter.write(*raster, p, ProgressCallback());
                               return true;
                           }});
    }
    for (MeshFormat format = 1; format <= kMeshFormatTLS; ++format) {
        if (!MeshWriter::create(format)) {
            continue;  // a reader only
        }
        writers.push_back(
            {"MeshWriter " + std::to_string(format), ".out", [model, format](const std::string& p) {
                 return MeshWriter::create(format)->write(model.get(), p, ProgressCallback());
             }});
    }
    for (int format = 1; format <= static_cast<int>(PointsFormat::DXF); ++format) {
        if (!PointsWriter::create(static_cast<PointsFormat>(format))) {
            continue;
        }
        writers.push_back(
            {"PointsWriter " + std::to_string(format), ".out",
             [format, dense, chunk](const std::string& p) {
                 auto writer = PointsWriter::create(static_cast<PointsFormat>(format));
                 // Potree's tie point route, every other format's dense one.
                 return format == static_cast<int>(PointsFormat::Potree)
                            ? writer->writePointCloud(chunk->currentFrame()->pointCloud().get(), p,
                                                      ProgressCallback())
                            : writer->writeDenseCloud(dense.get(), p, ProgressCallback());
             }});
    }
    return writers;
}

// Every writer, pointed at a photo of the open project or at its project file, by the path
// itself or through a link, reports failure and leaves every file as it was; the same writer
// writes a new file beside them. The guard sits where each writer opens its file, so no writer
// of a format, a task or the interface can skip it.
TEST(ExportOutputGuard, EveryWriterRefusesAPhotoAndTheProjectFile) {
    registerExportTasks();  // the 3D PDF writer among them
    ScratchDirectory dir;
    ScratchDirectory aside;  // what a writer reads from
    const OpenProject project(dir);
    fs::create_symlink(dir / "photos/IMG_0002.JPG", dir / "photo-link.jpg");
    const std::vector<Writer> writers = everyWriter(project, aside);
    ASSERT_GE(writers.size(), 40u);
    int k = 0;
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        for (const std::string& target :
             {dir / "photos/IMG_0002.JPG", dir / "site.orx", dir / "photo-link.jpg"}) {
            const auto before = fingerprints(dir.path());
            EXPECT_FALSE(quietly([&] { return writer.write(target); })) << target;
            EXPECT_EQ(fingerprints(dir.path()), before) << target;
        }
        const std::string fresh = dir / ("out" + std::to_string(k++));
        fs::create_directories(fresh);
        EXPECT_TRUE(quietly([&] { return writer.write(fresh + "/written" + writer.extension); }));
        EXPECT_FALSE(fs::is_empty(fresh));
    }
}

// A file-name field wider than a file name can be, in the template of every export (and of the
// camera import, which reads its file by a template too), is refused as the template parameter's
// error naming the field, before anything is padded or written: the padding of
// "{filenum:>10000000}" overflowed the stack the stream pads on, and "{chunklabel:999999999}"
// took a gigabyte.
TEST(ExportOutputGuard, EveryTemplateRefusesAFieldWiderThanAFileName) {
    ScratchDirectory dir;
    const OpenProject project(dir);
    const auto shapes = std::make_shared<Shapes>();
    auto point = shapes->addShape();
    point->type = Shape::Point;
    point->label = "P1";
    point->vertexList = {{0.5, 0.5, 0}};
    project.chunk->currentFrame()->setShapes(shapes);
    struct Road {
        Exporter exporter;
        const char* key;  // of the template
        const char* extension;
    };
    std::vector<Road> roads;
    for (const Exporter& exporter : exporters()) {
        roads.push_back({exporter, "path", ".out"});
    }
    roads.push_back(
        {{"ExportShapes", {{"groups", Variant(std::vector<unsigned>{0})}}}, "path", ".kml"});
    roads.push_back({{"ExportOrthophotos", {}}, "path", ".tif"});
    roads.push_back({{"ExportDepth", {{"export_depth", Variant(false)}}}, "path_diffuse", ".png"});
    roads.push_back({{"ImportCameras", {{"format", Variant(0)}}}, "path", ".xml"});
    struct Case {
        const char* field;
        bool refused;
    };
    const Case cases[] =
        {
            {"{filenum:>10000000}", true}, {"{chunklabel:999999999}", true},
            {"{filenum:256}", true},       {"{filenum:99999999999}", true},
            {"{filenum:_>250}", false},  // just inside, with the rest of the name
        };
    registerExportTasks();
    const auto before = filesOf(dir.path());
    for (const Road& road : roads) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(road.exporter.task) + " " + c.field);
            const std::shared_ptr<AbstractTask> task = createTask(road.exporter.task);
            ASSERT_TRUE(task);
            ParamMap params = road.exporter.params;
            params[road.key] = Variant(dir / (std::string("out/m") + c.field + road.extension));
            fs::create_directories(dir / "out");
            std::string said;
            try {
                task->loadParams(params);
                task->applyToChunk(project.chunk, ProgressCallback());
            } catch (const std::exception& e) {
                said = e.what();
            }
            const std::string refusal = std::string("Invalid parameter \"") + road.key +
                                        "\": the field \"" + c.field +
                                        "\" is wider than a file name can be (255 bytes)";
            if (c.refused) {
                EXPECT_EQ(said, refusal);
                EXPECT_TRUE(fs::is_empty(dir / "out"));
                EXPECT_EQ(filesOf(dir.path()), before);
            } else {
                EXPECT_EQ(said.find("is wider than a file name"), std::string::npos) << said;
            }
            fs::remove_all(dir / "out");
        }
    }
}

}  // namespace export_output_guard_test
}  // namespace orb
