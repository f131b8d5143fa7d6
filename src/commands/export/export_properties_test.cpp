// The batch editor's records of the export commands: what properties shows, what
// applyProperties writes back, and the values it refuses to turn into something else.

#include "commands/export/export_properties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/export/chunk_export_commands.h"
#include "commands/export/dem_export_command.h"
#include "commands/export/frame_export_commands.h"
#include "commands/export/model_export_command.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace export_properties_test {

// Searches the records in order, each before its own children, and goes one level deep; the first
// match wins. That is how "Region min X" or "Y" is found without naming its parent. Callers
// dereference the result at once, so the name they pass must exist.
CommandProperty* named(const std::vector<CommandProperty*>& list, const QString& name) {
    for (CommandProperty* p : list) {
        if (p->name == name) {
            return p;
        }
        for (CommandProperty* c : p->children) {
            if (c->name == name) {
                return c;
            }
        }
    }
    return nullptr;
}

// Lists top-level records only, in display order. Children such as the region corners do not
// appear.
QStringList namesOf(const std::vector<CommandProperty*>& list) {
    QStringList names;
    for (const CommandProperty* p : list) {
        names << p->name;
    }
    return names;
}

TEST(ExportProperties, ACoordinateSystemTravelsInItsOwnVariantType) {
    const CoordinateSystem utm = export_test::utm33n();
    const QVariant v = coordinateSystemVariant(utm);
    // Registered under the name the settings and the batch editor know it by.
    EXPECT_EQ(QMetaType::fromName("CoordinateSystem"), QMetaType::fromType<CoordinateSystem>());
    EXPECT_EQ(v.metaType(), QMetaType::fromType<CoordinateSystem>());
    EXPECT_TRUE(coordinateSystemOf(v).isValid());
    // Text that spells a system's code is not parsed into one; only a variant of the registered
    // type carries a system.
    EXPECT_FALSE(coordinateSystemOf(QVariant("EPSG::32633")).isValid());
    EXPECT_FALSE(coordinateSystemOf(QVariant()).isValid());
}

// Covers one command over two edit cycles: the first writes readable values, the second unreadable
// ones, checked against what the first left in the task.
TEST(ExportProperties, DemRecordsRoundTripAndRefillWithoutDuplicates) {
    CommandExportDem command;
    std::vector<CommandProperty*> list = command.properties();
    // The second call refills the same records. If children were not cleared first, the counts
    // below would be 4 and 8 instead of 2 and 4.
    list = command.properties();
    EXPECT_EQ(namesOf(list), (QStringList{"Path", "Resolution (m)", "No-data value", "Projection",
                                          "Write World file", "Split in blocks",
                                          "Use custom region", "Compression"}));
    EXPECT_EQ(named(list, "Split in blocks")->children.size(), 2u);
    EXPECT_EQ(named(list, "Use custom region")->children.size(), 4u);
    EXPECT_FALSE(named(list, "Use custom region")->value.toBool());
    // A fresh task has an empty region, whose corners are shown as 0.
    EXPECT_EQ(named(list, "Region min X")->value.toDouble(), 0);

    named(list, "Path")->setValue("/out/DEM.ASC");
    named(list, "No-data value")->setValue(-9999.5);
    // The corners are read only while this switch is on; with it off, regionOf ignores them and
    // returns the empty box.
    named(list, "Use custom region")->setValue(true);
    named(list, "Region min X")->setValue(1);
    named(list, "Region min Y")->setValue(2);
    named(list, "Region max X")->setValue(3);
    named(list, "Region max Y")->setValue(4);
    command.applyProperties();
    EXPECT_EQ(command.exportTask.path, "/out/DEM.ASC");
    EXPECT_EQ(command.exportTask.rasterFormat, 5);        // the extension decides in a batch
    EXPECT_EQ(command.exportTask.nodataValue, -9999.5f);  // the fraction stays
    EXPECT_EQ(command.exportTask.region, (std::array<double, 4>{1, 2, 3, 4}));

    // Values the editor cannot read keep the fields; an unknown extension keeps the format.
    list = command.properties();
    named(list, "Path")->setValue("/out/dem.png");
    // "none" does not convert to a number, so doubleOf returns its fallback, the -9999.5 applied
    // in the first cycle.
    named(list, "No-data value")->setValue("none");
    // NaN takes the other path: it converts without error and is turned away by the finite check,
    // leaving the resolution at 0.
    named(list, "Resolution (m)")->setValue(std::numeric_limits<double>::quiet_NaN());
    named(list, "Use custom region")->setValue(false);
    command.applyProperties();
    EXPECT_EQ(command.exportTask.rasterFormat, 5);
    EXPECT_EQ(command.exportTask.nodataValue, -9999.5f);
    EXPECT_EQ(command.exportTask.resolution, 0);
    EXPECT_GT(command.exportTask.region[0], command.exportTask.region[2]);  // empty again
    // There is no expectation on this call, but an exception escaping it would fail the test.
    command.exportTask.validateParams();
}

// A batch path's extension chooses the raster format by the raster table, every extension of a
// format (".tiff", ".jpeg") included, in any letter case; one that names no format of the
// product keeps the format. The path's filters are the save dialog's.
TEST(ExportProperties, RasterBatchPathsChooseTheirFormatByTheirExtension) {
    // One row: which command to use, the path typed in, and the raster format before and after
    // applying.
    struct Case {
        bool dem;
        const char* path;
        std::int32_t before;
        std::int32_t after;
    };
    // Rows that expect a change start from a different format, so a path that was ignored would
    // show up. Rows with equal numbers expect the format to be kept: "dem.jpg" because JPEG is no
    // elevation format here, although the orthomosaic accepts it, "dem" because it has no
    // extension, and "o.tif.bak" because only the last suffix counts.
    const Case kCases[] = {
        {true, "/out/dem.tiff", 5, 1}, {true, "/out/DEM.TIF", 6, 1},
        {true, "/out/dem.Bil", 1, 6},  {true, "/out/dem.xyz", 1, 7},
        {true, "/out/dem.jpg", 5, 5},  {true, "/out/dem", 6, 6},
        {false, "/out/o.tiff", 2, 1},  {false, "/out/o.JPEG", 1, 2},
        {false, "/out/o.jpg", 3, 2},   {false, "/out/o.png", 4, 3},
        {false, "/out/o.asc", 2, 2},   {false, "/out/o.tif.bak", 3, 3},
    };
    for (const Case& c : kCases) {
        CommandExportDem dem;
        CommandExportOrthomosaic ortho;
        // The cast gives both branches a common type; without it the conditional would mix two
        // different command classes.
        AbstractCommand& command = c.dem ? static_cast<AbstractCommand&>(dem) : ortho;
        // A reference into the chosen task, so the check after applyProperties sees what was
        // written there.
        std::int32_t& format = c.dem ? dem.exportTask.rasterFormat : ortho.exportTask.rasterFormat;
        format = c.before;
        const std::vector<CommandProperty*> list = command.properties();
        // The filter names one extension per format, yet ".tiff" and ".jpeg" are accepted above,
        // so the filter text cannot be what a path is matched against.
        EXPECT_EQ(named(list, "Path")->filter,
                  c.dem ? "GeoTIFF Elevation Data (*.tif);;Arc/Info ASCII Grid (*.asc);;BIL "
                          "(*.bil);;XYZ (*.xyz)"
                        : "TIFF/GeoTIFF (*.tif);;JPEG (*.jpg);;PNG (*.png)");
        named(list, "Path")->setValue(c.path);
        command.applyProperties();
        EXPECT_EQ(format, c.after) << c.path;
    }
}

TEST(ExportProperties, TiledMembersEditOnlyPathResolutionAndTransform) {
    CommandExportOrthomosaicTiles command(32);
    const auto list = command.properties();
    EXPECT_EQ(namesOf(list), (QStringList{"Path", "Resolution (m)", "Raster transform"}));
    EXPECT_EQ(list[0]->filter, "Google Earth KMZ (*.kmz)");
    EXPECT_EQ(list[2]->choiceValues.size(), 3);
    list[0]->setValue("/out/ortho.kmz");
    list[1]->setValue(0.25);
    // A choice record holds the number paired with its label, not the label, and that number
    // reaches the task as it is.
    list[2]->setValue(2);
    command.applyProperties();
    EXPECT_EQ(command.exportTask.path, "/out/ortho.kmz");
    EXPECT_EQ(command.exportTask.resolution, 0.25);
    EXPECT_EQ(command.exportTask.rasterTransform, 2);
    // Format and tile width have no record in this list, so these values come from the command
    // itself and not from the edits.
    EXPECT_EQ(command.exportTask.format, 1);
    EXPECT_EQ(command.exportTask.tileWidth, 512);
}

TEST(ExportProperties, ModelRecordsWriteBackEveryOption) {
    CommandExportModel command;
    auto list = command.properties();
    EXPECT_EQ(list.size(), 12u);
    EXPECT_EQ(named(list, "Mesh format")->choiceValues.size(), 11);
    EXPECT_EQ(named(list, "Shift")->children.size(), 3u);
    named(list, "Mesh format")->setValue(4);
    named(list, "Binary encoding")->setValue(false);
    named(list, "Coordinate System")->setValue(coordinateSystemVariant(export_test::utm33n()));
    // "Y" is a child of "Shift". Only this one is edited, and the task still receives all three
    // components, with 0 for the other two.
    named(list, "Y")->setValue(5000000.0);
    command.applyProperties();
    EXPECT_EQ(command.exportTask.format, 4);
    EXPECT_FALSE(command.exportTask.binary);
    EXPECT_TRUE(command.exportTask.coordinates.isValid());
    EXPECT_EQ(command.exportTask.shift, (std::vector<double>{0, 5000000, 0}));
    // A value without a system gives none.
    list = command.properties();
    // The task holds a valid system from the first half, so this shows that the field is cleared.
    // An unreadable number, by contrast, would keep its old value.
    named(list, "Coordinate System")->setValue(QString("EPSG::4326"));
    command.applyProperties();
    EXPECT_FALSE(command.exportTask.coordinates.isValid());
}

TEST(ExportProperties, OtherCommandsShowTheirRecords) {
    struct Case {
        // Pointers to the base class let one table hold commands of different types.
        std::shared_ptr<AbstractCommand> command;
        QStringList names;
    };
    const Case kCases[] = {
        {std::make_shared<CommandExportDemKmz>(), {"Path", "Resolution (m)", "No-data value"}},
        {std::make_shared<CommandExportCameras>(), {"Path", "Format", "Coordinate System"}},
        {std::make_shared<CommandExportContours>(), {"Path"}},
        {std::make_shared<CommandExportShapes>(), {"Path"}},
        {std::make_shared<CommandExportTexture>(), {"Path"}},
        {std::make_shared<CommandExportReport>(), {"Path", "Title", "Description"}},
        {std::make_shared<CommandExportTiledModel>(), {"Path", "Format", "Mesh format"}},
        {std::make_shared<CommandExportOrthomosaic>(),
         {"Path", "Resolution (m)", "Projection", "Raster transform", "Write World file",
          "Split in blocks", "Use custom region", "Compression"}},
        {std::make_shared<CommandExportPoints>(),
         {"Path", "Format", "Source data", "Binary encoding", "Precision", "Comment",
          "Point normals", "Point colors", "Coordinate System", "Split in blocks", "Shift"}},
    };
    for (const Case& c : kCases) {
        // Taken before properties() is called, so the comparison also catches a change made while
        // the records are filled, not just one made by applying them.
        ParamMap before;
        c.command->parameters(before);
        EXPECT_EQ(namesOf(c.command->properties()), c.names) << c.command->type();
        // Applying the records unedited changes nothing.
        c.command->applyProperties();
        ParamMap after;
        c.command->parameters(after);
        // A value that lost something on its way through a record, such as a rounded number or a
        // dropped option, would make the maps differ; the printed type tells which row failed.
        EXPECT_TRUE(testing::sameMaps(before, after)) << c.command->type();
    }
}

}  // namespace export_properties_test
}  // namespace orb
