// The shapes import command: a Shapefile made by OGR read into the current frame, the
// coordinate system asked for when the file names none, the replace question, a merge that fails
// and a file that cannot be read (both leave the frame's shapes), and the batch properties.

#include "commands/import/shapes_import_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "commands/import/testing/import_test_support.h"
#include "crs/testing/geotiff_fixture.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace shapes_import_command_test {

// Two points in UTM 33N, written as a Shapefile by ogr2ogr; without its ".prj" when `bare`.
std::string ogrShapefile(const ScratchDirectory& dir, bool bare) {
    {
        std::ofstream out(dir / "in.geojson");
        out << R"({"type":"FeatureCollection","features":[)"
               R"({"type":"Feature","properties":{"NAME":"a"},)"
               R"("geometry":{"type":"Point","coordinates":[500000,5000000,10]}},)"
               R"({"type":"Feature","properties":{"NAME":"b"},)"
               R"("geometry":{"type":"Point","coordinates":[500010,5000010,20]}}]})";
    }
    geotiff_fixture::run("ogr2ogr -f 'ESRI Shapefile' -a_srs EPSG:32633 " +
                         geotiff_fixture::quote(dir / "points.shp") + " " +
                         geotiff_fixture::quote(dir / "in.geojson"));
    if (bare) {
        std::remove((dir / "points.prj").c_str());
    }
    return dir / "points.shp";
}

std::size_t shapeCount(const Frame& frame) {
    const auto shapes = frame.shapes();
    return shapes ? shapes->shapes().size() : 0;
}

struct ShapesRun {
    testing::ImportCommandScope scope;
    ScratchDirectory dir;
    testing::ChunkInDocument doc = testing::inDocument(Chunk::create());
    std::string file;
    bool acceptCrs = true;
    CoordinateSystem presetSeen;
    int crsAsked = 0;

    ShapesRun() {
        doc.chunk->addFrame();
        // The chunk in the files' system: a chunk of local coordinates refuses them.
        doc.chunk->setCrs(export_test::utm33n());
        scope.dialogs->onChunk = [this](AbstractCommand& cmd, const std::shared_ptr<Chunk>&) {
            auto& shapes = dynamic_cast<CommandImportShapes&>(cmd);
            if (shapes.stage() == CommandImportShapes::ChooseFile) {
                shapes.importTask.path = file;
                return true;
            }
            ++crsAsked;
            presetSeen = shapes.crs;
            shapes.crs = export_test::utm33n();
            return acceptCrs;
        };
    }
    Frame& frame() { return *doc.chunk->frameAt(0); }
    bool execute() { return CommandImportShapes().executeChunk(doc.chunk); }
};

std::string ogrMissing() {
    return geotiff_fixture::haveTool("ogr2ogr") ? "" : "ogr2ogr (Debian gdal-bin) is not installed";
}

TEST(CommandImportShapes, AShapefileWithItsSystemGoesInWithoutQuestions) {
    if (!ogrMissing().empty()) {
        GTEST_SKIP() << ogrMissing();
    }
    ShapesRun run;
    run.file = ogrShapefile(run.dir, false);
    ASSERT_TRUE(run.execute()) << testing::joined(run.scope.dialogs->errors);
    EXPECT_EQ(shapeCount(run.frame()), 2u);
    EXPECT_EQ(run.crsAsked, 0);
    EXPECT_TRUE(run.scope.dialogs->questions.empty());
    EXPECT_TRUE(run.frame().shapes()->crs().isValid());
}

TEST(CommandImportShapes, WithoutASystemTheUserChoosesOneOrNothingHappens) {
    if (!ogrMissing().empty()) {
        GTEST_SKIP() << ogrMissing();
    }
    ShapesRun run;
    run.file = ogrShapefile(run.dir, true);
    run.doc.chunk->setCrs(export_test::utm33n());
    run.acceptCrs = false;
    EXPECT_FALSE(run.execute());
    EXPECT_EQ(run.crsAsked, 1);
    EXPECT_TRUE(run.presetSeen.isValid());  // preset with the chunk's system
    EXPECT_FALSE(run.frame().hasShapes());
    EXPECT_TRUE(run.scope.dialogs->errors.empty());
    run.acceptCrs = true;
    ASSERT_TRUE(run.execute());
    EXPECT_EQ(shapeCount(run.frame()), 2u);
}

// Yes replaces, No adds, Cancel imports nothing.
TEST(CommandImportShapes, TheReplaceQuestion) {
    if (!ogrMissing().empty()) {
        GTEST_SKIP() << ogrMissing();
    }
    struct Case {
        CommandDialogs::Answer answer;
        bool result;
        std::size_t shapes;
    };
    for (const Case& c : {Case{CommandDialogs::Yes, true, 2}, Case{CommandDialogs::No, true, 4},
                          Case{CommandDialogs::Cancel, false, 2}}) {
        ShapesRun run;
        run.file = ogrShapefile(run.dir, false);
        ASSERT_TRUE(run.execute());
        run.scope.dialogs->answers = {c.answer};
        EXPECT_EQ(run.execute(), c.result) << c.answer;
        EXPECT_EQ(run.scope.dialogs->questions.size(), 1u);
        EXPECT_EQ(shapeCount(run.frame()), c.shapes) << c.answer;
    }
}

// Adding to shapes of a datum nothing converts to fails whole: shown, false, shapes kept.
TEST(CommandImportShapes, AFailedMergeIsAFailureAndKeepsTheShapes) {
    if (!ogrMissing().empty()) {
        GTEST_SKIP() << ogrMissing();
    }
    ShapesRun run;
    run.file = ogrShapefile(run.dir, false);
    ASSERT_TRUE(run.execute());
    run.frame().shapes()->setCrs(CoordinateSystem(export_test::kIsolatedDatum));
    run.scope.dialogs->answers = {CommandDialogs::No};
    EXPECT_FALSE(run.execute());
    ASSERT_EQ(run.scope.dialogs->errors.size(), 1u);
    EXPECT_EQ(run.scope.dialogs->errors[0],
              "Can't import shapes: " + run.file +
                  ": Unsupported datum transformation from the shapes' \"WGS_1984_UTM_Zone_33N\" "
                  "to the frame's shapes' \"isolated\"");
    EXPECT_EQ(shapeCount(run.frame()), 2u);
}

// Shapes of a system the chunk's cannot be converted to (UTM on WGS 84 into local coordinates)
// are refused before any question, naming both systems, the frame's shapes as they were; the
// same file goes into the chunk once it is in a system on that datum.
TEST(CommandImportShapes, ShapesTheChunksSystemCannotTakeAreRefused) {
    if (!ogrMissing().empty()) {
        GTEST_SKIP() << ogrMissing();
    }
    ShapesRun run;
    run.file = ogrShapefile(run.dir, false);
    ASSERT_TRUE(run.execute());
    CoordinateSystem local;
    ASSERT_TRUE(local.init("LOCAL"));
    run.doc.chunk->setCrs(local);
    EXPECT_FALSE(run.execute());
    EXPECT_EQ(testing::joined(run.scope.dialogs->errors),
              "Can't import shapes: " + run.file +
                  ": Unsupported datum transformation from the shapes' \"WGS_1984_UTM_Zone_33N\" "
                  "to the chunk's \"Local Coordinates (m)\"\n");
    EXPECT_TRUE(run.scope.dialogs->questions.empty());
    EXPECT_EQ(shapeCount(run.frame()), 2u);
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    run.doc.chunk->setCrs(wgs84);
    run.scope.dialogs->errors.clear();
    run.scope.dialogs->answers = {CommandDialogs::No};
    EXPECT_TRUE(run.execute()) << testing::joined(run.scope.dialogs->errors);
    EXPECT_EQ(shapeCount(run.frame()), 4u);
}

TEST(CommandImportShapes, AFileThatCannotBeReadChangesNothing) {
    ShapesRun run;
    const std::pair<std::string, std::string> kFiles[] = {
        {"shapes.txt", "no shape file by its extension (\".shp\", \".kml\" or \".dxf\")"},
        {"bad.kml",
         "Malformed XML at line 1: the text ends inside element \"Document\": it is cut short"},
        {"missing.shp", "No such file or directory"}};
    for (const auto& [name, reason] : kFiles) {
        std::ofstream(run.dir / name) << "<kml><Document>";
        if (name == "missing.shp") {
            std::remove((run.dir / name).c_str());
        }
        run.file = run.dir / name;
        run.scope.dialogs->errors.clear();
        EXPECT_FALSE(run.execute()) << name;
        EXPECT_EQ(testing::joined(run.scope.dialogs->errors),
                  "Can't import shapes: " + run.file + ": " + reason + "\n")
            << name;
        EXPECT_FALSE(run.frame().hasShapes()) << name;
    }
    EXPECT_FALSE(CommandImportShapes().configureChunk(Chunk::create()));  // no current frame
}

TEST(CommandImportShapes, BatchPropertiesRefillAndWriteBack) {
    CommandImportShapes command;
    command.properties();
    const auto list = command.properties();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->name, "Boundary type");
    ASSERT_EQ(list[1]->choiceValues.size(), 3);
    EXPECT_EQ(list[1]->choiceLabels[1], "Outer boundary");
    list[1]->setValue(list[1]->valueForLabel("Outer boundary"));
    list[0]->setValue(QStringLiteral("/s/a.kml"));
    command.applyProperties();
    EXPECT_EQ(command.importTask.boundaryType, 2);
    EXPECT_EQ(command.importTask.path, "/s/a.kml");
    EXPECT_FALSE(command.supportsNetwork(nullptr));
}

}  // namespace shapes_import_command_test
}  // namespace orb
