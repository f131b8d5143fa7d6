// The README's first command as a user runs it: the example script on the sample scene, through
// every product, each output file opened by an independent tool (GDAL for the rasters, the PLY
// and OBJ headers as any viewer reads them); the same script on a folder of GPS-tagged drone
// photos, whose model and dense cloud lie on its DEM, and on the same photos without GPS where
// a run with it left georeference.json; on photos it cannot match, where it goes on past the
// failed step; on arguments it cannot mean, refused before anything is written; run again into
// the same folder, which it says it replaces; into a folder holding files of the products' names
// that no run made, refused before anything is written; its choice of the model's system and
// shift, on a table of sites; its model and dense cloud exports, which wait for the step that
// writes or removes georeference.json; its rendering of a sample scene in folders whose names
// hold spaces, and of one POV-Ray cannot render; and its region step alone, on a small scene
// built for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/testing/program_runner.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/testing/testdata_cache.h"

namespace orb {
namespace example_test {

using testing::ProgramResult;
using testing::runProgram;
using namespace std::chrono_literals;

// The standard output of a shell command (the tools of the check below), "" when it fails.
std::string commandOutput(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>/dev/null").c_str(), "r"),
                                               pclose);
    if (!pipe) {
        return out;
    }
    char buffer[4096];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) {
        out.append(buffer, n);
    }
    return out;
}

bool haveTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// The folder of the program's test support files (src/app/testing).
std::string testingFolder() {
    return testing::examplesFolder() + "/../src/app/testing";
}

// The system Python with GDAL's bindings (python3-gdal, python3-numpy): "" when it has them,
// else why not.
std::string missingGdalPython() {
    return std::system("/usr/bin/python3 -c 'import numpy, osgeo.gdal' >/dev/null 2>&1") == 0
               ? ""
               : "/usr/bin/python3 with GDAL's bindings is missing (python3-gdal, python3-numpy)";
}

// The survey's photos (gps_survey.py, a 3 x 3 grid and 4 obliques of 640 x 480) copied into
// `folder`. They are rendered into the test data cache once for the script and the versions of
// the tools that make them; false when they cannot be made.
bool copyDronePhotos(const std::string& folder) {
    const std::string script = testingFolder() + "/gps_survey.py";
    const std::vector<std::string> arguments = {"3", "3", "4", "640", "480"};
    testing::CacheKey key;
    key.addFile(script);
    for (const std::string& a : arguments) {
        key.add(a);
    }
    for (const char* package :
         {"povray", "povray-includes", "imagemagick", "libimage-exiftool-perl"}) {
        key.addPackage(package);
    }
    bool rendered = false;
    const auto render = [&](const std::string& into) {
        rendered = true;
        std::string command = "/usr/bin/python3 " + quoted(script) + " " + quoted(into);
        for (const std::string& a : arguments) {
            command += " " + a;
        }
        return std::system((command + " >/dev/null").c_str()) == 0;
    };
    const std::string from = testing::cachedEntry("drone-photos", key, render);
    if (from.empty()) {
        // No cache to keep them in, or the script failed there.
        return !rendered && render(folder);
    }
    std::error_code ec;
    std::filesystem::copy(from, folder, std::filesystem::copy_options::recursive, ec);
    return !ec;
}

// The "name value" lines of a test support script of GDAL's Python (raster_checks.py on a DEM
// and its orthomosaic, georeference_checks.py on an output folder) run on `files`.
std::map<std::string, double> scriptFigures(const std::string& script,
                                            const std::vector<std::string>& files) {
    std::string command = "/usr/bin/python3 " + quoted(testingFolder() + "/" + script);
    for (const std::string& file : files) {
        command += " " + quoted(file);
    }
    std::map<std::string, double> values;
    std::istringstream lines(commandOutput(command));
    std::string line;
    while (std::getline(lines, line)) {
        // strtod, unlike a stream, reads "nan" (a figure over no points).
        const std::size_t space = line.find(' ');
        char* end = nullptr;
        const double value = std::strtod(line.c_str() + space + 1, &end);
        if (space != std::string::npos && end != line.c_str() + space + 1) {
            values[line.substr(0, space)] = value;
        }
    }
    return values;
}

// The file's content, "" when it cannot be read.
std::string fileText(const std::string& path) {
    std::string text;
    if (std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose); f) {
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, f.get())) {
            text.append(buffer, n);
        }
    }
    return text;
}

// The mark a run of the script leaves in its output, listing `files` (a JSON list's items).
std::string markListing(const std::string& files) {
    return "{\n \"made by\": \"examples/process_photos.py\",\n \"files\": [" + files + "]\n}\n";
}

// The example script run as a user runs it, with `arguments` (PHOTOS and OUTPUT, or OUTPUT
// alone), in `dir`, without a display and with a home of its own; with `modesStop`, as a user whom
// file modes stop (asUserModesStop).
ProgramResult runExample(const ScratchDirectory& dir, const std::vector<std::string>& arguments,
                         std::chrono::seconds limit, const std::vector<std::string>& env = {},
                         bool modesStop = false) {
    std::vector<std::string> command = {testing::programPath(), "--script",
                                        testing::examplesFolder() + "/process_photos.py"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (modesStop) {
        command = testing::asUserModesStop(command);
    }
    std::vector<std::string> vars = {"HOME=" + dir / "home",
                                     "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
    vars.insert(vars.end(), env.begin(), env.end());
    const std::string program = command.front();
    command.erase(command.begin());
    testing::RunningProgram run(program, command, dir.path(), vars);
    return run.wait(limit);
}

// The number that follows `prefix` in `text` (the first such line), or -1.
long long numberAfter(const std::string& text, const std::string& prefix) {
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos) {
        return -1;
    }
    return std::atoll(text.c_str() + at + prefix.size());
}

// The number after the first `label` in `text` (a line of the report's calibration table), or
// NaN when there is none.
double termAfter(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) {
        return std::nan("");
    }
    std::istringstream in(text.substr(at + label.size()));
    double value = std::nan("");
    in >> value;
    return value;
}

TEST(ProgramExample, TheSampleSceneBecomesEveryProduct) {
    for (const char* tool : {"gdalinfo", "pdfinfo", "pdftotext", "unzip", "xmllint", "povray"}) {
        if (!haveTool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    ScratchDirectory dir;
    const std::string out = dir / "out";
    const ProgramResult r = runExample(dir, {out}, 1200s);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0)
                             << r.err;
    // A progress line per step.
    for (const char* line : {"Align cameras: done", "Build dense cloud: done", "Build model: done",
                             "Build texture: done", "Build DEM: done", "Build orthomosaic: done",
                             "Build tiled model: done", "Export report: done"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    const std::string dem = commandOutput("gdalinfo " + quoted(out + "/dem.tif"));
    EXPECT_NE(dem.find("Type=Float32"), std::string::npos) << dem;
    const std::string ortho = commandOutput("gdalinfo " + quoted(out + "/orthomosaic.tif"));
    EXPECT_NE(ortho.find("Band 3"), std::string::npos) << ortho;
    const std::string pdf = commandOutput("pdfinfo -enc UTF-8 " + quoted(out + "/report.pdf"));
    EXPECT_NE(pdf.find("Pages:"), std::string::npos) << pdf;
    // The report is titled with the project's name, on its first page and for a PDF viewer.
    const std::size_t title = pdf.find("Title:");
    const std::size_t named = pdf.find(" Sample scene \u2013 Processing Report\n", title);
    EXPECT_TRUE(title != std::string::npos && named < pdf.find('\n', title)) << pdf;
    const std::string firstPage =
        commandOutput("pdftotext -f 1 -l 1 " + quoted(out + "/report.pdf") + " -");
    EXPECT_EQ(firstPage.find("Sample scene\nProcessing Report\n"), 0u) << firstPage;
    EXPECT_NE(commandOutput("unzip -l " + quoted(out + "/tiled_model.zip")).find("tiles.xml"),
              std::string::npos);
    EXPECT_EQ(std::system(("xmllint --noout " + quoted(out + "/cameras.xml")).c_str()), 0);
    // The mesh: an OBJ with faces and its texture beside it; the cloud: a PLY with vertices.
    EXPECT_NE(commandOutput("grep -m1 '^f ' " + quoted(out + "/model.obj")), "");
    EXPECT_TRUE(std::filesystem::exists(out + "/model.jpg"));
    EXPECT_NE(
        commandOutput("head -c 400 " + quoted(out + "/dense_cloud.ply")).find("element vertex"),
        std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(out + "/project.orx"));
    EXPECT_TRUE(std::filesystem::is_directory(out + "/project.files"));
    // The 40 of the 46 views that COLMAP registers on these photos too.
    EXPECT_NE(r.out.find("aligned 40 of 46 cameras"), std::string::npos);
    // Nothing gives the sample its scale: the summary says its lengths are not metres.
    EXPECT_NE(r.out.find("  scale: arbitrary (no GPS, markers or scale bar)"), std::string::npos);
    // The report's self-calibration: the sample is rendered through an ideal pinhole of 554.26
    // pixels (60 degrees across 640), so f lands near it and no decentering is fitted. Before:
    // F 564.75 with P1 4.2e-5 and P2 -8.9e-5 (f held 67 % long to the end of growth).
    constexpr double kSampleFocal = 554.26;
    const std::string report =
        commandOutput("pdftotext -layout " + quoted(out + "/report.pdf") + " -");
    EXPECT_NEAR(termAfter(report, "F:"), kSampleFocal, 0.005 * kSampleFocal) << report;
    EXPECT_EQ(termAfter(report, "P1:"), 0.0) << report;
    EXPECT_EQ(termAfter(report, "P2:"), 0.0) << report;
    EXPECT_NE(r.out.find("Every step done"), std::string::npos);

    // The counts the script reads from the chunk are the ones the files hold.
    const long long points = numberAfter(r.out, "  dense cloud: ");
    EXPECT_GT(points, 10000);
    EXPECT_EQ(numberAfter(commandOutput("head -c 400 " + quoted(out + "/dense_cloud.ply")),
                          "element vertex "),
              points);
    const long long faces = numberAfter(r.out, "  model: ");
    EXPECT_GT(faces, 1000);
    EXPECT_EQ(std::atoll(commandOutput("grep -c '^f ' " + quoted(out + "/model.obj")).c_str()),
              faces);

    // What a user sees in the DEM and in the orthomosaic on it: the mosaic holds colour over
    // every cell the DEM holds a height in, and the level yard comes out level (the medians of
    // the DEM's 3 x 3 blocks within 0.3 m of each other; the alignment's own frame tilts it by
    // 28 degrees, 3 m across the DEM).
    if (const std::string why = missingGdalPython(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const auto raster =
        scriptFigures("raster_checks.py", {out + "/dem.tif", out + "/orthomosaic.tif"});
    ASSERT_EQ(raster.size(), 4u) << "raster_checks.py gave no figures";
    EXPECT_GT(raster.at("dem_valid"), 0.8);
    EXPECT_GE(raster.at("covered"), 0.999);
    EXPECT_LT(raster.at("block_spread"), 0.3);
}

TEST(ProgramExample, AFolderOfGpsTaggedDronePhotosBecomesGeoreferencedProducts) {
    // Thirteen drone photos with GPS positions in their EXIF (a 3 x 3 nadir grid and 4 oblique
    // views): every step succeeds, the DEM and the mosaic are in WGS 84, and the tiled model's
    // KML states heights above the EGM96 geoid, whose grid the build puts beside the program.
    // The model and the dense cloud lie on the DEM once their coordinates, plus the shift
    // georeference.json states, are carried from its system to the DEM's by PROJ.
    for (const char* tool : {"gdalinfo", "povray", "exiftool", "convert", "unzip"}) {
        if (!haveTool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    ScratchDirectory dir;
    const std::string photos = dir / "photos";
    ASSERT_TRUE(copyDronePhotos(photos));
    const std::string out = dir / "out";
    const ProgramResult r = runExample(dir, {photos, out}, 1200s);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("Vertical datum missing"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Every step done"), std::string::npos);
    EXPECT_EQ(r.out.find("  scale: arbitrary"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("georeferenced: the chunk keeps its coordinate system"),
              std::string::npos);
    EXPECT_NE(commandOutput("gdalinfo " + quoted(out + "/dem.tif")).find("ID[\"EPSG\",4326]]"),
              std::string::npos);
    EXPECT_NE(
        commandOutput("gdalinfo " + quoted(out + "/orthomosaic.tif")).find("ID[\"EPSG\",4326]]"),
        std::string::npos);
    const std::string kml =
        commandOutput("unzip -p " + quoted(out + "/tiled_model.zip") + " doc.kml");
    EXPECT_NE(kml.find("<altitudeMode>absolute</altitudeMode>"), std::string::npos) << kml;
    for (const char* file : {"cameras.xml", "report.pdf", "project.orx"}) {
        EXPECT_TRUE(std::filesystem::exists(out + "/" + file)) << file;
    }

    // The survey lies at 46.95 N 7.45 E, in UTM zone 32 at E 382051, N 5200774 (cs2cs), 540 m
    // up: the shift is the whole kilometres nearest, none in height; the summary and the mark
    // name the file.
    EXPECT_NE(fileText(out + "/georeference.json").find("\"crs\": \"EPSG:32632\""),
              std::string::npos)
        << fileText(out + "/georeference.json");
    EXPECT_NE(r.out.find("  model and dense cloud: in EPSG:32632 less (382000, 5201000, 0) m "
                         "(georeference.json)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(fileText(out + "/.process_photos.json").find("\"georeference.json\""),
              std::string::npos);
    if (const std::string why = missingGdalPython(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const auto placed = scriptFigures("georeference_checks.py", {out});
    ASSERT_EQ(placed.size(), 10u) << "georeference_checks.py gave no figures";
    EXPECT_EQ(placed.at("shift_e"), 382000);
    EXPECT_EQ(placed.at("shift_n"), 5201000);
    EXPECT_EQ(placed.at("shift_h"), 0);
    // Nearly every point falls on a cell of the DEM that holds a height, and at least nine in ten
    // lie within a quarter of a cell (of 0.31 m) of the heights the DEM has within a cell of
    // them. Before, no georeference.json: the files' metres from a local origin, read in the
    // zone, lay 5,200 km off the DEM.
    const double cell = placed.at("dem_cell_m");
    EXPECT_GT(cell, 0.05);
    EXPECT_LT(cell, 1.0);
    for (const std::string what : {"cloud", "model"}) {
        SCOPED_TRACE(what);
        EXPECT_GT(placed.at(what + "_points"), 10000);
        EXPECT_GT(placed.at(what + "_on_dem"), 0.95);
        EXPECT_LT(placed.at(what + "_p90_dz"), 0.25 * cell);
    }
}

TEST(ProgramExample, ARunWithoutGpsRemovesTheGeoreferenceOfAnEarlierRun) {
    // The drone photos with their GPS tags taken out, run into an OUTPUT where a run with them
    // left georeference.json: this run's model and dense cloud are in a local frame, which that
    // file does not describe, so it goes before they are written, and the run says so.
    for (const char* tool : {"povray", "exiftool", "convert"}) {
        if (!haveTool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    ScratchDirectory dir;
    const std::string photos = dir / "photos";
    ASSERT_TRUE(copyDronePhotos(photos));
    ASSERT_EQ(std::system(("exiftool -q -gps:all= -overwrite_original " + quoted(photos)).c_str()),
              0);
    const std::string out = dir / "out";
    std::filesystem::create_directories(out);
    dir.write("out/georeference.json", R"({"crs": "EPSG:32632", "shift": [382000, 5201000, 0]})");
    dir.write("out/.process_photos.json", markListing(R"("georeference.json")"));
    const ProgramResult r = runExample(dir, {photos, out}, 600s);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::size_t removed = r.out.find(
        "  removed georeference.json of an earlier run: this run's model and dense cloud are in "
        "a local frame\n");
    EXPECT_NE(removed, std::string::npos) << r.out;
    EXPECT_LT(removed, r.out.find("Export model..."));
    EXPECT_FALSE(std::filesystem::exists(out + "/georeference.json"));
    EXPECT_TRUE(std::filesystem::exists(out + "/model.obj"));
    EXPECT_EQ(fileText(out + "/.process_photos.json").find("georeference.json"), std::string::npos);
    EXPECT_EQ(r.out.find("  model and dense cloud: in "), std::string::npos) << r.out;
}

TEST(ProgramExample, GpsPositionsWithoutAltitudesGiveLocalProductsAndSaySo) {
    // The drone photos in a folder named as a user in Krakow names it, their altitudes taken out
    // (exiftool -GPSAltitude= -GPSAltitudeRef=), one of them without any GPS. No reference places
    // the chunk: it is processed as without GPS, every step ends within minutes, the rasters
    // claim no coordinate system, and the summary says why. Adding the photos says nothing of a
    // fit (nothing is aligned yet), the alignment counts the positions as having no altitude,
    // never as unticked, and the match step says how many photos have positions. Before, the
    // chunk kept EPSG:4326 and Build DEM planned millions of cells a side, at 0 % for hours.
    for (const char* tool : {"gdalinfo", "povray", "exiftool", "convert"}) {
        if (!haveTool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    ScratchDirectory dir;
    const std::string photos = dir / "Zdjęcia Kraków";
    ASSERT_TRUE(copyDronePhotos(photos));
    ASSERT_EQ(std::system(("exiftool -q -GPSAltitude= -GPSAltitudeRef= -overwrite_original " +
                           quoted(photos))
                              .c_str()),
              0);
    ASSERT_EQ(std::system(
                  ("exiftool -q -gps:all= -overwrite_original " + quoted(photos + "/DJI_0006.JPG"))
                      .c_str()),
              0);
    const std::string out = dir / "out";
    const ProgramResult r = runExample(dir, {photos, out}, 600s);
    ASSERT_FALSE(r.timedOut) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Every step done"), std::string::npos) << r.err;
    const std::size_t aligning = r.out.find("Align cameras...");
    ASSERT_NE(aligning, std::string::npos);
    EXPECT_EQ(r.out.substr(0, aligning).find("updateTransform"), std::string::npos)
        << r.out.substr(0, aligning);
    EXPECT_NE(r.out.find("(pair preselection none, every pair matched (only 12 of the 13 photos "
                         "with GPS positions; "),
              std::string::npos);
    EXPECT_NE(r.out.find("updateTransform: the camera and marker references fix no similarity: "
                         "no camera or marker reference is usable (12 camera references, none "
                         "with an altitude); the chunk is left without translation and scale\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("unticked"), std::string::npos);
    EXPECT_NE(r.out.find("  local, as without GPS: the GPS positions placed nothing (12 GPS "
                         "positions have no altitude)\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("Products in " + out +
                         ":\n  coordinates: local, as without GPS: the GPS "
                         "positions placed nothing (12 GPS positions have no altitude)\n"),
              std::string::npos)
        << r.out;
    for (const char* raster : {"dem.tif", "orthomosaic.tif"}) {
        const std::string info = commandOutput("gdalinfo " + quoted(out + "/" + raster));
        EXPECT_NE(info.find("Size is "), std::string::npos) << raster << ": " << info;
        EXPECT_EQ(info.find("EPSG"), std::string::npos) << raster << ": " << info;
    }
    EXPECT_FALSE(std::filesystem::exists(out + "/georeference.json"));
    EXPECT_TRUE(std::filesystem::exists(out + "/model.obj"));
}

TEST(ProgramExample, ASurveyAcross180EastGivesProductsInOneRangeOfLongitudes) {
    // The drone photos moved, as exiftool writes them, from 46.95 N 7.45 E to 17.5 S 180 E (Fiji):
    // a third of them east of the antimeridian, their longitudes west ("W"). Every step succeeds,
    // and the DEM and orthomosaic in WGS 84 cover the survey's tens of metres in one range of
    // longitudes across 180, not every longitude from -180 to 180.
    for (const char* tool : {"gdalinfo", "povray", "exiftool", "convert"}) {
        if (!haveTool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    ScratchDirectory dir;
    const std::string photos = dir / "photos";
    ASSERT_TRUE(copyDronePhotos(photos));
    int west = 0;
    for (const auto& entry : std::filesystem::directory_iterator(photos)) {
        const std::string path = entry.path().string();
        std::istringstream read(
            commandOutput("exiftool -n -s3 -GPSLatitude -GPSLongitude " + quoted(path)));
        double latitude = 0, longitude = 0;
        ASSERT_TRUE(read >> latitude >> longitude) << path;
        const double south = 17.5 - (latitude - 46.95);
        double east = longitude - 7.45 + 180;
        east = east > 180 ? east - 360 : east;
        west += east < 0 ? 1 : 0;
        std::ostringstream write;
        write.precision(12);
        write << "exiftool -q -overwrite_original -GPSLatitude=" << south
              << " -GPSLatitudeRef=S -GPSLongitude=" << std::abs(east)
              << " -GPSLongitudeRef=" << (east < 0 ? "W" : "E") << " " << quoted(path);
        ASSERT_EQ(std::system(write.str().c_str()), 0) << write.str();
    }
    ASSERT_GT(west, 0) << "no photo east of 180";
    const std::string out = dir / "out";
    const ProgramResult r = runExample(dir, {photos, out}, 600s);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Every step done"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("georeferenced: the chunk keeps its coordinate system"),
              std::string::npos);
    for (const char* raster : {"dem.tif", "orthomosaic.tif"}) {
        SCOPED_TRACE(raster);
        EXPECT_NE(
            commandOutput("gdalinfo " + quoted(out + "/" + raster)).find("ID[\"EPSG\",4326]]"),
            std::string::npos);
        const std::string info = commandOutput("gdalinfo -json " + quoted(out + "/" + raster));
        // "geoTransform": [left, cell, 0, top, 0, -cell] and "size": [width, height].
        const std::size_t at = info.find("\"geoTransform\":");
        ASSERT_NE(at, std::string::npos) << info;
        std::istringstream numbers(info.substr(info.find('[', at) + 1));
        double left = 0, cell = 0;
        char comma = 0;
        ASSERT_TRUE(numbers >> left >> comma >> cell) << info;
        const long long width = numberAfter(info, "\"size\":[");
        const double right = left + cell * static_cast<double>(width);
        EXPECT_GT(width, 100);
        EXPECT_LT(width, 5000);
        // 1/1000 of a degree is about 106 m there: the survey's extent, across 180 (-180).
        EXPECT_LT(right - left, 0.002);
        EXPECT_TRUE(left < -180 || right > 180) << left << " to " << right;
        EXPECT_GT(left, -180.01);
        EXPECT_LT(right, 180.01);
    }
}

TEST(ProgramExample, AFailedStepSkipsWhatNeedsItAndTheRestRuns) {
    // Three photos of a uniform grey give no tie points: matching fails, everything that needs
    // its tie points is skipped, the cameras are exported and the project saved all the same,
    // and the script ends with 1, naming the step that failed. The photos are in three formats
    // the readers take, one with its ending in capitals, so the folder's listing takes them all.
    if (!haveTool("convert")) {
        GTEST_SKIP() << "convert is not installed";
    }
    ScratchDirectory dir;
    const std::string photos = dir / "photos";
    std::filesystem::create_directories(photos);
    for (const char* name : {"a.pgm", "b.PPM", "c.bmp"}) {
        ASSERT_EQ(
            std::system(("convert -size 320x240 xc:gray50 " + quoted(photos + "/" + name)).c_str()),
            0);
    }
    const std::string out = dir / "out";
    const ProgramResult r = runExample(dir, {photos, out}, 300s);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Error: 1 step failed: Match photos\n"), std::string::npos) << r.err;
    for (const char* line :
         {"Align cameras: skipped (Match photos did not succeed)",
          "Build DEM: skipped (Level the ground, Build dense cloud did not succeed)",
          "Export report: skipped (Match photos did not succeed)", "Export cameras: done",
          "Saved " /* after the last step as after the first */}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    EXPECT_NE(r.out.rfind("Saved "), r.out.find("Saved "));
    EXPECT_TRUE(std::filesystem::exists(out + "/cameras.xml"));
    EXPECT_TRUE(std::filesystem::exists(out + "/project.orx"));
    EXPECT_NE(r.out.find("Add photos: done in "), std::string::npos) << r.out;
}

TEST(ProgramExample, AFolderWithoutPhotosNamesTheEndingsItLookedFor) {
    // One photo and files the readers do not take (a .txt, a .bz2, a folder named like a photo)
    // are fewer than two photos; the message says which endings count, and OUTPUT is not made.
    if (!haveTool("convert")) {
        GTEST_SKIP() << "convert is not installed";
    }
    ScratchDirectory dir;
    const std::string photos = dir / "photos";
    std::filesystem::create_directories(photos + "/folder.jpg");
    ASSERT_EQ(std::system(("convert -size 32x24 xc:gray50 " + quoted(photos + "/a.pgm")).c_str()),
              0);
    for (const char* name : {"notes.txt", "b.pgm.bz2"}) {
        std::FILE* f = std::fopen((photos + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    const ProgramResult r = runExample(dir, {photos, dir / "out"}, 120s);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << "the refusal left its output folder";
    EXPECT_NE(r.err.find("Error: fewer than two photos in " + photos +
                         " (files ending in .bmp "
                         ".jpg .jpeg .png .tif .tiff .pgm .ppm .pfm .sgi .exr .cr2 .seq .dng "
                         ".mpo)"),
              std::string::npos)
        << r.err;
}

// `count` grey photos of `width` x `height` pixels (binary PGM, each of its own grey) in `folder`.
void writeGreyPhotos(const std::string& folder, int count, int width, int height) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        std::FILE* f = std::fopen((folder + "/grey" + std::to_string(i) + ".pgm").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "P5 %d %d 255\n", width, height);
        const std::string pixels(std::size_t(width) * std::size_t(height), char(100 + 20 * i));
        std::fwrite(pixels.data(), 1, pixels.size(), f);
        std::fclose(f);
    }
}

// Every path under `folder` but the program's own output and error files and its homes ("home",
// "home-..."), each with its size (a file written over shows), sorted.
std::vector<std::string> everyPathBut(const std::string& folder) {
    std::vector<std::string> paths;
    for (auto e = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied);
         e != std::filesystem::recursive_directory_iterator(); ++e) {
        const std::string name = e->path().filename().string();
        if (e.depth() == 0 && (name.rfind("home", 0) == 0 || name.rfind("program.", 0) == 0)) {
            e.disable_recursion_pending();
            continue;
        }
        std::error_code ec;
        const auto size = e->is_regular_file(ec) ? e->file_size(ec) : 0;
        paths.push_back(e->path().string() + " " + std::to_string(size));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// `err` without the lines Qt prints at any start without a desktop session (QStandardPaths: ...).
std::string withoutQtNotes(const std::string& err) {
    std::istringstream lines(err);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("QStandardPaths: ", 0) != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

TEST(ProgramExample, ArgumentsThatCannotBeMeantAreRefusedBeforeAnythingIsWritten) {
    // Each is refused at once, in one line saying why, and nothing is written: a lone folder of
    // photos (the output forgotten: the sample scene would go among the photos); a PHOTOS folder
    // that is not there or is a file; an OUTPUT that is the photos folder itself (also written
    // as ./ or through a link) or inside it, where the products land among the photos and a
    // rerun takes the model's texture and the rasters for photos; photos that are OUTPUT's
    // project.files or lie inside it (also through a link), which the project's save replaces;
    // an OUTPUT that is a file, lies under one, is a link to nothing or cannot be written; a
    // folder that cannot be listed; an
    // option the script does not have, which is no folder; an empty argument. --help and -h
    // print the usage and make nothing.
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "home");
    const std::string photos = dir / "My Photos";
    writeGreyPhotos(photos, 2, 32, 24);
    std::filesystem::create_directory_symlink("My Photos", dir / "link");
    std::filesystem::create_symlink("nowhere", dir / "dangling");
    // An earlier run's output whose project data folder holds photos.
    const std::string done = dir / "done";
    writeGreyPhotos(done + "/project.files/photos", 2, 32, 24);
    std::filesystem::create_directory_symlink("done/project.files/photos", dir / "data");
    const std::string file = dir.write("notes.txt", "not a folder");
    const std::string locked = dir / "locked";
    std::filesystem::create_directories(locked);
    const std::string unlisted = dir / "unlisted";
    writeGreyPhotos(unlisted, 2, 32, 24);
    // Its owner may list it again, and the scratch folder go, however the test ends.
    struct ListedAgain {
        std::string folder;
        ~ListedAgain() {
            std::error_code ec;
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    } listedAgain{unlisted};
    // The user whom modes stop has a home of its own, which a crash folder root made cannot bar.
    std::filesystem::create_directories(dir / "home-nobody");
    ASSERT_TRUE(testing::openToEveryone(dir.path(), false));
    ASSERT_TRUE(testing::openToEveryone(dir / "home-nobody", true));
    // Read and entered by all, written by none (as "nobody" when the tests run as root).
    std::filesystem::permissions(
        locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                    std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                    std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    // Entered by all, listed by none.
    std::filesystem::permissions(
        unlisted, std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec |
                      std::filesystem::perms::group_exec | std::filesystem::perms::others_exec);
    const std::string usage = "(usage: process_photos.py [PHOTOS] OUTPUT)";
    const auto among = [&](const std::string& what) {
        return "Error: the output folder " + what + ": give a folder outside it for the products " +
               usage + "\n";
    };
    const std::string help = "usage: process_photos.py [PHOTOS] OUTPUT\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string said;  // the line on standard error, or the start of the help on output
        int exitCode = 1;
        bool modesStop = false;
    };
    const Case cases[] = {
        {{photos},
         "Error: " + photos +
             " holds photos: give the folder the products go to as well (process_photos.py PHOTOS "
             "OUTPUT)\n"},
        {{dir / "gone", dir / "out"},
         "Error: the photos folder " + dir / "gone" + " does not exist\n"},
        {{file, dir / "out"}, "Error: " + file + " is not a folder of photos " + usage + "\n"},
        {{}, "Error: usage: process_photos.py [PHOTOS] OUTPUT\n"},
        // The output among the photos.
        {{photos, photos}, among(photos + " is the photos folder " + photos)},
        {{"My Photos", "./My Photos/"}, among("./My Photos/ is the photos folder My Photos")},
        {{photos, dir / "link"}, among(dir / "link" + " is the photos folder " + photos)},
        {{photos, photos + "/out"}, among(photos + "/out is inside the photos folder " + photos)},
        {{"link", "My Photos/sub/out"},
         among("My Photos/sub/out is inside the photos folder link")},
        // The photos among the project's files.
        {{done + "/project.files", done},
         "Error: the photos folder " + done + "/project.files is " + done +
             "/project.files, which the project's save replaces: give photos from outside it " +
             usage + "\n"},
        {{done + "/project.files/photos", done},
         "Error: the photos folder " + done + "/project.files/photos is inside " + done +
             "/project.files, which the project's save replaces: give photos from outside it " +
             usage + "\n"},
        {{"data", "./done/"},
         "Error: the photos folder data is inside ./done/project.files, which the project's save "
         "replaces: give photos from outside it " +
             usage + "\n"},
        // An output that cannot be made or written.
        {{photos, file}, "Error: the output folder " + file + " cannot be made: it is a file\n"},
        {{photos, file + "/out"},
         "Error: the output folder " + file + "/out cannot be made: " + file + " is a file\n"},
        {{photos, dir / "dangling"},
         "Error: the output folder " + dir / "dangling" +
             " cannot be made: it is a link to nothing (nowhere)\n"},
        {{photos, locked},
         "Error: the output folder " + locked + " cannot be written (Permission denied)\n",
         1,
         true},
        {{photos, locked + "/out"},
         "Error: the output folder " + locked + "/out cannot be made: " + locked +
             " cannot be written (Permission denied)\n",
         1,
         true},
        // Folders that cannot be listed.
        {{unlisted, dir / "out"},
         "Error: the photos folder " + unlisted + " cannot be read (Permission denied)\n",
         1,
         true},
        {{unlisted},
         "Error: the output folder " + unlisted + " cannot be read (Permission denied)\n",
         1,
         true},
        // Options: the help, and none taken as a folder.
        {{"--help"}, help, 0},
        {{"-h"}, help, 0},
        {{photos, "--help"}, help, 0},
        {{"-x", dir / "out"},
         "Error: unknown option -x: a folder whose name begins with '-' is given as ./-x " + usage +
             "\n"},
        {{photos, "--output"},
         std::string("Error: unknown option --output: a folder whose name begins with '-' is ") +
             "given as ./--output " + usage + "\n"},
        {{photos, ""}, "Error: an empty argument names no folder " + usage + "\n"},
    };
    const std::vector<std::string> before = everyPathBut(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const ProgramResult r =
            c.modesStop ? runExample(dir, c.arguments, 60s, {"HOME=" + dir / "home-nobody"}, true)
                        : runExample(dir, c.arguments, 60s);
        ASSERT_FALSE(r.timedOut) << r.out;
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(r.out.rfind(c.said, 0), 0u) << r.out;
            EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(withoutQtNotes(r.err), c.said);
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(everyPathBut(dir.path()), before);
    }
}

TEST(ProgramExample, TheOneArgumentFormRefusesAnOutputHoldingPhotosAtAnyDepth) {
    // OUTPUT alone that holds photos in a folder below it (the folder of the photos was meant,
    // and the sample scene would land among them) is refused at once, naming the first folder
    // that holds them (breadth first, in name order) and the two-argument form; nothing is
    // written. The folders an earlier run's mark lists as its own (the project's data, the
    // sample's rendered views) hold no photos of the user's; unlisted, they are looked through.
    // The look is bounded: 20000 files and folders are looked through (that OUTPUT is refused
    // only for a file of a product's name that no run made), one more is refused as too many.
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "home");
    const std::string unrendered = dir / "unrendered";  // a sample scene without its views
    std::filesystem::create_directories(unrendered);
    const std::string twoArguments = " (process_photos.py PHOTOS OUTPUT)\n";
    const std::string unlistedReport =
        " holds report.pdf, which no run of this script listed as its own";
    struct Case {
        const char* name;
        std::vector<std::string> photoFolders;  // below OUTPUT, two grey photos in each
        std::map<std::string, std::string> files;
        int entries = 0;   // empty files in OUTPUT/many, "many" and the files above counted
        std::string said;  // after "Error: " and OUTPUT
    };
    const Case cases[] = {
        {"nested",
         {"day1/north", "day1/south"},
         {},
         0,
         " holds photos in day1/north: give the folder the products go to as well" + twoArguments},
        {"breadth first",
         {"b/c", "z"},
         {{"a.txt", "notes"}},
         0,
         " holds photos in z: give the folder the products go to as well" + twoArguments},
        {"unlisted products",
         {"photos", "project.files/thumbnails"},
         {},
         0,
         " holds photos in photos: give the folder the products go to as well" + twoArguments},
        {"listed products",
         {"photos", "project.files/thumbnails"},
         {{".process_photos.json", markListing(R"("project.files", "photos")")},
          {"report.pdf", "the user's"}},
         0,
         unlistedReport + " in its .process_photos.json: move it away or give another folder "
                          "for the products\n"},
        {"largest tree",
         {},
         {{"report.pdf", "the user's"}},
         20000,
         unlistedReport + " (it holds no .process_photos.json): move it away or give another "
                          "folder for the products\n"},
        {"larger tree",
         {},
         {{"report.pdf", "the user's"}},
         20001,
         " holds more than 20000 files and folders, too many to look through for photos: give a "
         "new or empty folder for the sample scene's products, or your photos' folder and the "
         "folder the products go to" +
             twoArguments},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / (std::string("out-") + c.name);
        std::filesystem::create_directories(out);
        for (const std::string& folder : c.photoFolders) {
            writeGreyPhotos(out + "/" + folder, 2, 32, 24);
        }
        for (const auto& [name, text] : c.files) {
            dir.write(std::string("out-") + c.name + "/" + name, text);
        }
        if (c.entries > 0) {
            std::filesystem::create_directories(out + "/many");
            const int files = c.entries - 1 - static_cast<int>(c.files.size());
            for (int i = 0; i < files; ++i) {
                std::ofstream(out + "/many/" + std::to_string(i) + ".txt");
            }
        }
        const std::vector<std::string> before = everyPathBut(dir.path());
        const ProgramResult r = runExample(dir, {out}, 60s, {"ORB_SAMPLE_SCENE=" + unrendered});
        ASSERT_FALSE(r.timedOut) << r.out;
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        const bool claimed = c.said.rfind(unlistedReport, 0) == 0;
        EXPECT_EQ(withoutQtNotes(r.err),
                  (claimed ? "Error: the output folder " : "Error: ") + out + c.said);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(everyPathBut(dir.path()), before);
    }
}

TEST(ProgramExample, PhotosThatCannotBeReadAreRefusedBeforeTheOutputIsMade) {
    // Files named as photos that no reader takes are left out when the photos load; fewer than
    // two left is refused, naming the folder, and OUTPUT, made only once the photos have loaded,
    // is not there.
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "home");
    struct Case {
        const char* folder;
        int photos;  // real ones; each folder also holds two damaged "photos"
        const char* said;
    };
    const Case cases[] = {
        {"none", 0, "0 of the 2 photos in "},
        {"one", 1, "1 of the 3 photos in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string photos = dir / c.folder;
        writeGreyPhotos(photos, c.photos, 32, 24);
        dir.write(std::string(c.folder) + "/damaged.jpg", "not a JPEG");
        dir.write(std::string(c.folder) + "/empty.png", "");
        const std::string out = dir / c.folder + "_out";
        const ProgramResult r = runExample(dir, {photos, out}, 120s);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("Error: " + std::string(c.said) + photos +
                             " could be read, fewer than two\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << r.out;
    }
}

TEST(ProgramExample, ASecondRunIntoTheSameOutputSaysWhatItReplaces) {
    // Photos that give no tie points make a quick run that still saves the project and exports
    // the cameras, and lists them as its own; the second run into the same folder names them
    // before it replaces them. The report that neither wrote, once the user puts one there, is
    // the user's: a third run is refused, naming it, and leaves it.
    ScratchDirectory dir;
    const std::string photos = dir / "photos";
    writeGreyPhotos(photos, 2, 64, 48);
    const std::string out = dir / "out";
    const ProgramResult first = runExample(dir, {photos, out}, 300s);
    ASSERT_FALSE(first.timedOut);
    EXPECT_EQ(first.out.find("Replacing"), std::string::npos) << first.out;
    ASSERT_TRUE(std::filesystem::exists(out + "/project.orx")) << first.out << first.err;
    const std::string listed = markListing(R"(
  "project.orx",
  "project.files",
  "cameras.xml"
 )");
    EXPECT_EQ(fileText(out + "/.process_photos.json"), listed);
    const ProgramResult second = runExample(dir, {photos, out}, 300s);
    ASSERT_FALSE(second.timedOut);
    const std::string line = "Replacing what an earlier run left in " + out +
                             ": project.orx, project.files, cameras.xml\n";
    const std::size_t said = second.out.find(line);
    ASSERT_NE(said, std::string::npos) << second.out;
    EXPECT_LT(said, second.out.find("Add photos...")) << second.out;
    EXPECT_TRUE(std::filesystem::exists(out + "/project.orx"));
    EXPECT_EQ(fileText(out + "/.process_photos.json"), listed);

    dir.write("out/report.pdf", "the user's own");
    const std::vector<std::string> before = everyPathBut(dir.path());
    const ProgramResult third = runExample(dir, {photos, out}, 300s);
    ASSERT_FALSE(third.timedOut);
    EXPECT_EQ(third.exitCode, 1);
    EXPECT_EQ(withoutQtNotes(third.err),
              "Error: the output folder " + out +
                  " holds report.pdf, which no run of this script listed as its own in its "
                  ".process_photos.json: move it away or give another folder for the products\n");
    EXPECT_EQ(third.out, "");
    EXPECT_EQ(everyPathBut(dir.path()), before);
    EXPECT_EQ(fileText(out + "/report.pdf"), "the user's own");
}

TEST(ProgramExample, AProductsNameThatNoRunMadeIsRefusedBeforeAnythingIsWritten) {
    // A folder holding a file or folder of a product's name that no run of the script listed as
    // its own (in .process_photos.json, the mark) is the user's: the run is refused at once,
    // naming each, and nothing is written. So is a folder whose mark this script did not write,
    // and an earlier script's output, which holds no mark. The sample scene's views, rendered into
    // OUTPUT/photos when no folder holds them, count among the products then.
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "home");
    const std::string photos = dir / "photos";
    writeGreyPhotos(photos, 2, 32, 24);
    const std::string unrendered = dir / "unrendered";  // a sample scene without its views
    std::filesystem::create_directories(unrendered);
    const std::string valid = markListing(R"("cameras.xml")");
    // A mark of the largest size read, and one a byte larger.
    const std::size_t limit = 65536;
    const std::string largest =
        valid.substr(0, valid.size() - 2) + std::string(limit - valid.size(), ' ') + "}\n";
    ASSERT_EQ(largest.size(), limit);
    const std::string larger = largest.substr(0, limit - 2) + " }\n";
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // "name/" a folder; ".process_photos.json/" too
        std::string said;                          // after "Error: the output folder OUTPUT "
        bool sample = false;                       // the sample scene, to be rendered
    };
    const std::string moveIt = "move it away or give another folder for the products\n";
    const std::string noMark =
        "which no run of this script listed as its own (it holds no .process_photos.json): ";
    const std::string listedNot =
        "which no run of this script listed as its own in its .process_photos.json: ";
    const std::string notOurs = "holds .process_photos.json, which this script did not write (";
    const Case cases[] = {
        {"report",
         {{"report.pdf", "the user's"}, {"notes.txt", "the user's"}},
         "holds report.pdf, " + noMark + moveIt},
        {"georeference",
         {{".process_photos.json", valid}, {"georeference.json", "{}"}},
         "holds georeference.json, " + listedNot + moveIt},
        {"earlier script",
         {{"project.orx", "<document/>"}, {"project.files/", ""}, {"cameras.xml", "<x/>"}},
         "holds project.orx, project.files, cameras.xml, " + noMark +
             "move them away or give another folder for the products\n"},
        {"unlisted",
         {{".process_photos.json", valid}, {"cameras.xml", "<x/>"}, {"dem.tif", "the user's"}},
         "holds dem.tif, " + listedNot + moveIt},
        {"largest mark",
         {{".process_photos.json", largest}, {"cameras.xml", "<x/>"}, {"report.pdf", "mine"}},
         "holds report.pdf, " + listedNot + moveIt},
        {"larger mark",
         {{".process_photos.json", larger}, {"cameras.xml", "<x/>"}},
         notOurs + "it holds more than 65536 bytes): " + moveIt},
        {"garbage mark",
         {{".process_photos.json", "\xff\xfe not JSON"}},
         notOurs + "it is not the list this script writes): " + moveIt},
        {"another's mark",
         {{".process_photos.json", R"({"made by": "someone else", "files": ["report.pdf"]})"},
          {"report.pdf", "the user's"}},
         notOurs + "it is not the list this script writes): " + moveIt},
        {"mark a folder",
         {{".process_photos.json/", ""}},
         notOurs + "it is not a file): " + moveIt},
        {"rendered views", {{"photos/", ""}}, "holds photos, " + noMark + moveIt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / (std::string("out-") + c.name);
        std::filesystem::create_directories(out);
        for (const auto& [name, text] : c.files) {
            if (name.back() == '/') {
                std::filesystem::create_directories(out + "/" + name);
            } else {
                dir.write(std::string("out-") + c.name + "/" + name, text);
            }
        }
        const std::vector<std::string> before = everyPathBut(dir.path());
        const ProgramResult r =
            c.sample ? runExample(dir, {out}, 60s, {"ORB_SAMPLE_SCENE=" + unrendered})
                     : runExample(dir, {photos, out}, 60s);
        ASSERT_FALSE(r.timedOut) << r.out;
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_EQ(withoutQtNotes(r.err), "Error: the output folder " + out + " " + c.said);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(everyPathBut(dir.path()), before);
    }
}

TEST(ProgramExample, AnOutputHoldingAnEarlierRunsImagesIsNoFolderOfPhotos) {
    // The sample scene's run again into its OUTPUT alone, which holds the earlier run's model
    // texture and rasters (photo endings all) and its list of them: they are replaced, not taken
    // for the user's photos. The sample here is a folder of two grey views (ORB_SAMPLE_SCENE),
    // quickly done.
    if (!haveTool("convert")) {
        GTEST_SKIP() << "convert is not installed";
    }
    ScratchDirectory dir;
    const std::string scene = dir / "scene";
    std::filesystem::create_directories(scene);
    for (const char* name : {"view_000.png", "view_001.png"}) {
        ASSERT_EQ(
            std::system(("convert -size 64x48 xc:gray50 " + quoted(scene + "/" + name)).c_str()),
            0);
    }
    const std::string out = dir / "out";
    std::filesystem::create_directories(out);
    for (const char* name : {"model.jpg", "dem.tif", "orthomosaic.tif"}) {
        dir.write(std::string("out/") + name, "an earlier run's");
    }
    dir.write("out/.process_photos.json",
              markListing(R"("model.jpg", "dem.tif", "orthomosaic.tif")"));
    const ProgramResult r = runExample(dir, {out}, 300s, {"ORB_SAMPLE_SCENE=" + scene});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.err.find("holds photos"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Replacing what an earlier run left in " + out +
                         ": model.jpg, dem.tif, orthomosaic.tif\nsample scene: 2 views from "),
              0u)
        << r.out;
}

// A sample scene of two views of a sphere on a plane, `include` (an #include line, or "") at its
// top, written with its render options (64 x 48) into `folder`, which is made.
void writeSmallScene(const std::string& folder, const std::string& include = "") {
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/scene.pov") << include << R"(
#version 3.7;
#ifndef (View) #declare View = 0; #end
light_source { <4, 8, -6> color rgb 1 }
plane { y, 0 pigment { checker rgb 0.2 rgb 0.9 } }
sphere { <0, 1, 0>, 1 pigment { rgb <0.8, 0.3, 0.2> } }
#switch (View)
#case (0) camera { location <0, 3, -6> look_at <0, 1, 0> } #break
#case (1) camera { location <2, 3, -6> look_at <0, 1, 0> } #break
#end
)";
    std::ofstream(folder + "/povray_options") << "+W64\n+H48\n-D\n+FN8\n";
}

// The names in `folder` (hidden ones too), sorted; none when it is not there.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator e(folder, ec), end; !ec && e != end; e.increment(ec)) {
        names.push_back(e->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The width and height in a PNG file's header; {0, 0} when it is no PNG.
std::pair<int, int> pngSize(const std::string& path) {
    const std::string bytes = fileText(path).substr(0, 24);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        return {0, 0};
    }
    const auto word = [&](std::size_t at) {
        int v = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            v = v * 256 + static_cast<unsigned char>(bytes[k]);
        }
        return v;
    };
    return {word(16), word(20)};
}

TEST(ProgramExample, TheSampleSceneRendersWhereverItAndTheOutputLie) {
    // The sample's views rendered into OUTPUT/photos when no folder holds them, with the scene and
    // the output in folders whose names hold spaces (a checkout at "my clone") or letters
    // outside ASCII, as well as plain ones. The scene here is a small one (ORB_SAMPLE_SCENE).
    if (!haveTool("povray")) {
        GTEST_SKIP() << "povray is not installed";
    }
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "home");
    const char* const folders[] = {"plain", "my clone", "tr\xc3\xa8s  \xc3\xa9l\xc3\xa9gant"};
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        const std::string scene = dir / folder + "/small scene";
        writeSmallScene(scene);
        const std::string out = dir / folder + "/my out";
        const ProgramResult r = runExample(dir, {out}, 300s, {"ORB_SAMPLE_SCENE=" + scene});
        ASSERT_FALSE(r.timedOut);
        EXPECT_NE(r.out.find("rendering view_001.png (2 of 2)\nsample scene: 2 views from " +
                             scene + "\n"),
                  std::string::npos)
            << r.out << r.err;
        for (const char* name : {"view_000.png", "view_001.png"}) {
            EXPECT_EQ(pngSize(out + "/photos/" + name), std::make_pair(64, 48)) << name;
        }
        EXPECT_EQ(namesIn(out + "/photos"),
                  (std::vector<std::string>{"view_000.png", "view_001.png"}));
    }
}

TEST(ProgramExample, ARenderThatFailsSaysWhyAndLeavesNoEmptyPhotosFolder) {
    // A sample scene that POV-Ray cannot render (it includes a file that is nowhere) ends the run
    // at its first view, quoting POV-Ray's own reason; the photos folder made for the views is
    // gone again, and the run's list names nothing it left.
    if (!haveTool("povray")) {
        GTEST_SKIP() << "povray is not installed";
    }
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "home");
    const std::string scene = dir / "my clone/broken scene";
    writeSmallScene(scene, "#include \"no such.inc\"\n");
    const std::string out = dir / "my clone/out";
    const ProgramResult r = runExample(dir, {out}, 300s, {"ORB_SAMPLE_SCENE=" + scene});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "rendering view_000.png (1 of 2)\n");
    const std::string err = withoutQtNotes(r.err);
    EXPECT_EQ(err.rfind("Error: the sample scene's view_000.png could not be rendered from " +
                            scene + "/scene.pov: povray ended with exit code 1:\n",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("Cannot open include file no such.inc."), std::string::npos) << err;
    EXPECT_EQ(err.find("Traceback"), std::string::npos) << err;
    EXPECT_EQ(namesIn(out), std::vector<std::string>{".process_photos.json"});
    EXPECT_EQ(fileText(out + "/.process_photos.json"), markListing(""));
}

// The main job's choice of system and shift for a georeferenced chunk, on stand-ins for a chunk
// whose region's centre lies at each point of a table: the UTM zone on both sides of a zone's
// edge, of the equator and of the antimeridian (180 degrees east is zone 60); east and north to the
// nearest kilometre on both sides of the half; the height to whole kilometres towards zero on both
// sides of one.
const char* const kPlacementScript = R"(
import sys, types
import Orbisculp as O
sys.dont_write_bytecode = True  # nothing of it in the source tree
sys.path.insert(0, sys.argv[1])
import process_photos as example

wgs84, zone32 = O.CoordinateSystem("EPSG::4326"), O.CoordinateSystem("EPSG::32632")
cases = [  # (system of the point, the point, the crs, the shift)
    (wgs84, (7.45, 46.95, 540), "EPSG:32632", [382000, 5201000, 0]),
    (wgs84, (-1e-6, 10, 0), "EPSG:32630", None),
    (wgs84, (1e-6, 10, 0), "EPSG:32631", None),
    (wgs84, (7, -1e-6, 0), "EPSG:32732", None),
    (wgs84, (7, 1e-6, 0), "EPSG:32632", None),
    (wgs84, (-179.999999, 50, 0), "EPSG:32601", None),
    (wgs84, (179.999999, -50, 0), "EPSG:32760", None),
    (wgs84, (180, 50, 0), "EPSG:32660", None),
    (zone32, (382499.9, 5200500.1, 999.9), "EPSG:32632", [382000, 5201000, 0]),
    (zone32, (382500.1, 5200499.9, 1000.1), "EPSG:32632", [383000, 5200000, 1000]),
    (zone32, (382000, 5200000, -999.9), "EPSG:32632", [382000, 5200000, 0]),
    (zone32, (382000, 5200000, -1000.1), "EPSG:32632", [382000, 5200000, -1000]),
]
for system, point, crs, shift in cases:
    centre = system.unproject(O.Vector(list(point)))
    transform = types.SimpleNamespace(matrix=O.Matrix.Translation(centre))
    region = types.SimpleNamespace(center=O.Vector([0, 0, 0]))
    chunk = types.SimpleNamespace(transform=transform, region=region)
    placed = example.site_placement(chunk)
    assert placed["crs"] == crs, (point, placed["crs"], crs)
    assert placed["projection"].authority == crs.replace(":", "::"), (point, placed["projection"])
    assert shift is None or placed["shift"] == shift, (point, placed["shift"], shift)
print("placement ok: %d cases" % len(cases))
)";

// A script of the job's steps, `text` saved as `name` in `dir`, run headless with `arguments`
// and then the examples folder, from which it imports the job.
ProgramResult runStepScript(const ScratchDirectory& dir, const std::string& name, const char* text,
                            std::vector<std::string> arguments) {
    std::filesystem::create_directories(dir / "home");
    arguments.insert(arguments.begin(), {"--script", dir.write(name, text)});
    arguments.push_back(testing::examplesFolder());
    return runProgram(arguments, dir.path(),
                      {"HOME=" + dir / "home", "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                      120s);
}

TEST(ProgramExample, TheModelsSystemIsTheSitesUtmZoneLessWholeKilometres) {
    ScratchDirectory dir;
    const ProgramResult r = runStepScript(dir, "placement.py", kPlacementScript, {});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("placement ok: 12 cases"), std::string::npos) << r.out << r.err;
}

// The main job's model and dense cloud exports and the georeference.json step they wait for, on
// a chunk holding a triangle as its model, in an OUTPUT of each case: without GPS positions an
// earlier run's georeference.json is removed first, and when it cannot be (a folder of that name)
// neither file is written; with them georeference.json is written first and both files are in its
// system less its shift, and when it cannot be written (its temporary's name taken by a folder)
// neither file is written beside the earlier run's georeference.json, which stays as it was. A
// short run builds no dense cloud: the chunk's dense cloud export records the frame it is given.
const char* const kPlacedExportsScript = R"(
import json, os, sys
import Orbisculp as O
folder, examples = sys.argv[1], sys.argv[2]
sys.dont_write_bytecode = True  # nothing of it in the source tree
sys.path.insert(0, examples)
import process_photos as example

GEO = "georeference.json"
EARLIER = '{"crs": "EPSG:32631", "shift": [1000, 2000, 0]}\n'
wgs84 = O.CoordinateSystem("EPSG::4326")
site = wgs84.unproject(O.Vector([7.45, 46.95, 540]))
triangle = os.path.join(folder, "triangle.obj")
with open(triangle, "w") as f:
    f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")

class CloudRecorded:
    """The chunk, but for its dense cloud's export, which writes the frame it is given."""
    def __init__(self, chunk):
        self._chunk = chunk
    def __getattr__(self, name):
        return getattr(self._chunk, name)
    def exportPoints(self, path, source=None, projection=None, shift=None, progress=None):
        assert source == O.DenseCloudData, source
        with open(path, "w") as f:
            json.dump({"crs": projection.authority if projection is not None else None,
                       "shift": [shift.x, shift.y, shift.z] if shift is not None else None}, f)
        return True

def first_vertex(path):
    with open(path) as f:
        return [float(v) for v in next(l for l in f if l.startswith("v ")).split()[1:]]

PLACED = {"crs": "EPSG:32632", "shift": [382000, 5201000, 0]}
utm = O.CoordinateSystem("EPSG::32632").project(site)
IN_UTM = [utm.x - 382000, utm.y - 5201000, utm.z]
FILES = {"model.obj", "model.mtl", "dense_cloud.ply"}
cases = [  # (name, GPS, what OUTPUT holds, failed steps, files written, georeference after)
    ("local over an earlier file", False, "file", [], FILES, None),
    ("local over a folder", False, "folder", ["Remove the earlier georeference"], set(), "folder"),
    ("placed", True, None, [], FILES | {GEO}, PLACED),
    ("placed but not written", True, "blocked", ["Export georeference"], set(), EARLIER),
]

def check(name, gps, earlier, failed, written, after):
    out = os.path.join(folder, name.replace(" ", "_"))
    os.mkdir(out)
    path = os.path.join(out, GEO)
    if earlier == "folder":
        os.mkdir(path)
    elif earlier:
        with open(path, "w") as f:
            f.write(EARLIER)
    if earlier == "blocked":
        os.mkdir("%s.%d.tmp" % (path, os.getpid()))
    chunk = O.app.document.addChunk()
    assert chunk.importModel(triangle), name
    if gps:
        chunk.crs = wgs84
        chunk.transform.matrix = O.Matrix.Translation(site)
    steps = example.Steps()
    placement = example.export_placed(steps, CloudRecorded(chunk), out, gps)
    assert steps.failed == failed, (name, steps.failed)
    skipped = ["Export model", "Export dense cloud"] if failed else []
    assert steps.skipped == skipped, (name, steps.skipped)
    files = {n for n in os.listdir(out) if os.path.isfile(os.path.join(out, n))}
    assert files == written | ({GEO} if after == EARLIER else set()), (name, sorted(files))
    if after == "folder":
        assert os.path.isdir(path), name
    elif after == EARLIER:
        with open(path) as f:
            assert f.read() == EARLIER, name
    elif after:
        with open(path) as f:
            assert json.load(f) == after, name
    if "model.obj" in written:
        vertex = first_vertex(os.path.join(out, "model.obj"))
        expected = IN_UTM if gps else [0, 0, 0]
        assert max(abs(a - b) for a, b in zip(vertex, expected)) < 1e-3, (name, vertex, expected)
        with open(os.path.join(out, "dense_cloud.ply")) as f:
            frame = json.load(f)
        assert frame == ({"crs": "EPSG::32632", "shift": [382000, 5201000, 0]} if gps else
                         {"crs": None, "shift": None}), (name, frame)
    assert bool(placement) == (gps and not failed), (name, placement)

wrong = 0
for case in cases:  # each case judged, so that a fault shows in every case it touches
    try:
        check(*case)
    except AssertionError as e:
        wrong += 1
        print("case failed: %s" % (e,), file=sys.stderr)
if wrong:
    sys.exit(1)
print("placed exports ok: %d cases" % len(cases))
)";

TEST(ProgramExample, TheModelAndDenseCloudWaitForTheirGeoreferenceStep) {
    ScratchDirectory dir;
    const ProgramResult r = runStepScript(dir, "placed.py", kPlacedExportsScript, {dir.path()});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("placed exports ok: 4 cases"), std::string::npos) << r.out << r.err;
    // Each failure names its file and the system's reason.
    for (const std::string& line :
         {"Error: Remove the earlier georeference: " + dir / "local_over_a_folder" +
              "/georeference.json cannot be removed (Is a directory)\n",
          "Error: Export georeference: " + dir / "placed_but_not_written" +
              "/georeference.json cannot be written (Is a directory)\n"}) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    }
    // One removal said, of the file: the folder's failed.
    const std::string removed = "  removed georeference.json of an earlier run";
    const std::size_t first = r.out.find(removed);
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(first, r.out.rfind(removed)) << r.out;
}

// The main job's region step on a scene whose tallest object the default region cuts: four
// photos above a rough ground with a thin tower on it, the whole scene tilted so that the region's
// axes are not the internal frame's, its poses and tie points from a Bundler file, the chunk
// levelled first as the job does it for photos without positions. The step moves
// the region's top only, along the region's own height axis, to a tenth of the old height above
// the tower's top (red); the floor, the rotation and the footprint stay, and a stray point high
// above that only two photos see (blue) stays out.
const char* const kRegionScript = R"(
import math, os, sys
import Orbisculp as O
folder, examples = sys.argv[1], sys.argv[2]
sys.dont_write_bytecode = True  # nothing of it in the source tree
sys.path.insert(0, examples)
import process_photos as example

W, H, F, HIGH = 64, 48, 50.0, 12.0
centres = [(-1.5, -1.5), (1.5, -1.5), (-1.5, 1.5), (1.5, 1.5)]
photos = []
for i in range(len(centres)):
    photos.append(os.path.join(folder, "view%d.pgm" % i))
    with open(photos[-1], "wb") as f:
        f.write(b"P5 %d %d 255\n" % (W, H) + bytes((i * 40 + x) % 256 for x in range(W * H)))
RED, BLUE = (255, 0, 0), (0, 0, 255)
points = [((x * 0.5, y * 0.5, 0.12 * math.sin(1.7 * x + 0.9 * y)), (90, 120, 60))
          for x in range(-7, 8) for y in range(-7, 8)]
points += [((0.3, 0.2, 0.6 * k), (200, 200, 200)) for k in range(1, 6)]
points += [((0.3, 0.2, 3.6), RED), ((-0.4, 0.1, 6.0), BLUE)]
a, b = math.radians(30), math.radians(20)
rx = [[1, 0, 0], [0, math.cos(a), -math.sin(a)], [0, math.sin(a), math.cos(a)]]
rz = [[math.cos(b), -math.sin(b), 0], [math.sin(b), math.cos(b), 0], [0, 0, 1]]
tilt = [[sum(rz[i][k] * rx[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
# Each camera looks straight down the untilted scene: its rotation is the tilt undone, and a
# point's view is where the untilted point projects.
lines = ["# Bundle file v0.3", "%d %d" % (len(centres), len(points))]
for cx, cy in centres:
    lines.append("%r 0 0" % F)
    lines += [" ".join(repr(tilt[k][j]) for k in range(3)) for j in range(3)]
    lines.append("%r %r %r" % (-cx, -cy, -HIGH))
for i, (p, colour) in enumerate(points):
    views = []
    for k, (cx, cy) in enumerate(centres):
        x, y = F * (p[0] - cx) / (HIGH - p[2]), F * (p[1] - cy) / (HIGH - p[2])
        if abs(x) < W / 2 and abs(y) < H / 2 and (colour != BLUE or k < 2):
            views.append("%d %d %r %r" % (k, i, x, y))
    lines.append(" ".join(repr(sum(tilt[j][k] * p[k] for k in range(3))) for j in range(3)))
    lines.append("%d %d %d" % colour)
    lines.append("%d %s" % (len(views), " ".join(views)))
bundle = os.path.join(folder, "bundle.out")
with open(bundle, "w") as f:
    f.write("\n".join(lines) + "\n")

chunk = O.app.document.addChunk()
assert chunk.addPhotos(photos)
assert chunk.importCameras(bundle, format="bundler")
# As photos without positions leave it after their alignment: no coordinate system, the default
# region along the tie points' own axes; then the job's steps before the fit.
chunk.transform.matrix = None
chunk.resetRegion()
assert example.level_on_region(chunk)
cloud = chunk.point_cloud
def coloured(colour):
    found = [p.coord for p in cloud.points if tuple(cloud.tracks[p.track_id].color) == colour]
    assert len(found) == 1, colour
    return O.Vector([found[0].x, found[0].y, found[0].z])
top, stray = coloured(RED), coloured(BLUE)
before = chunk.region
rot = O.Matrix([[before.rot[i, j] for j in range(3)] for i in range(3)])
centre = O.Vector([before.center.x, before.center.y, before.center.z])
size = O.Vector([before.size.x, before.size.y, before.size.z])
axis = rot * O.Vector([0, 0, 1])
tilted = abs(axis.z) < 0.95
assert tilted, axis
def height(v):  # along the region's height axis, from its old centre
    return (rot.t() * (v - centre)).z
def distance(u, v):
    return math.sqrt(sum((u[k] - v[k]) ** 2 for k in range(3)))
assert height(top) > size.z / 2, "the default region holds the tower"

assert example.fit_region_height(chunk)
after = chunk.region
assert max(abs(after.rot[i, j] - rot[i, j]) for i in range(3) for j in range(3)) < 1e-9
assert abs(after.size.x - size.x) < 1e-9 and abs(after.size.y - size.y) < 1e-9
floor = centre - axis * (size.z / 2)
assert distance(after.center - axis * (after.size.z / 2), floor) < 1e-6, "the floor moved"
raised = after.center + axis * (after.size.z / 2)
assert distance(raised, centre + axis * (height(top) + 0.1 * size.z)) < 1e-6, (
    height(raised), height(top), size.z)
assert height(stray) > height(raised), "a point two photos see set the top"
print("region ok: top raised from %.3f to %.3f" % (size.z / 2, height(raised)))
)";

TEST(ProgramExample, TheRegionStepRaisesTheTopAlongTheRegionsAxisAndKeepsTheFloor) {
    ScratchDirectory dir;
    const ProgramResult r = runStepScript(dir, "region.py", kRegionScript, {dir.path()});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("region ok"), std::string::npos) << r.out << r.err;
}

}  // namespace example_test
}  // namespace orb
