#include "tasks/export/match_export_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/model/marker.h"
#include "foundation/exceptions.h"
#include "foundation/testing/output_faults.h"
#include "foundation/testing/special_files.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace match_export_task_test {

namespace fs = std::filesystem;
using export_test::fileText;
using export_test::sceneChunk;

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

// The scene's projections on every camera: track t at pixel (100.5 + 10 t, 200.25 - 5 t) of a
// 400 x 300 image of 0.01 mm pixels, so X = -0.995 + 0.1 t and Y = -0.5025 + 0.05 t mm.
const char* const kTrackLines[] = {
    "%s         -0.9950         -0.5025",
    "%s         -0.8950         -0.4525",
    "%s         -0.7950         -0.4025",
    "%s         -0.6950         -0.3525",
};

std::string trackLine(int t, const std::string& number) {
    std::string line = kTrackLines[t];
    line.replace(line.find("%s"), 2, std::string(15 - number.size(), ' ') + number);
    return line;
}

TEST(MatchExport, BingoMeasurementsHaveTheirExactLayout) {
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    // Track 2's point is not valid: its measurements are left out.
    chunk->frameAt(0)->pointCloud()->points()->elements[2].flags = 0;
    TaskExportMatches task;
    task.path = dir / "matches.dat";
    task.precision = 4;
    task.bingoExportGeoin = false;
    task.applyToChunk(chunk, ProgressCallback());
    std::vector<std::string> want;
    for (int camera = 0; camera < 3; ++camera) {
        // Only the first photo of a run of one sensor names it.
        want.push_back("            C00000" + std::to_string(camera) +
                       (camera == 0 ? "            S000000" : ""));
        for (int t : {0, 1, 3}) {
            want.push_back(trackLine(t, std::to_string(t + 10)));
        }
        want.push_back("        -99");
    }
    EXPECT_EQ(linesOf(fileText(task.path)), want);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"matches.dat"});
}

TEST(MatchExport, OrimaAndPatbNumberPointsByTrack) {
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    chunk->cameraAt(0)->setLabel("IMG 0001.JPG");
    struct Case {
        TaskExportMatches::Format format;
        bool labels;
        std::string first, second;
    };
    const std::vector<Case> cases = {
        {TaskExportMatches::Orima, false, "        C000000 " + trackLine(0, "0") + "   0   M",
         "        C000000 " + trackLine(1, "1") + "   0   M"},
        {TaskExportMatches::Patb, true, "       IMG_0001.JPG    3.5000        0",
         trackLine(0, "0") + "       0"},
    };
    for (const Case& c : cases) {
        TaskExportMatches task;
        task.format = c.format;
        task.precision = 4;
        task.useLabels = c.labels;
        task.path = dir / "m.txt";
        task.applyToChunk(chunk, ProgressCallback());
        const std::vector<std::string> lines = linesOf(fileText(task.path));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.first) << c.format;
        EXPECT_EQ(lines[1], c.second) << c.format;
        // ORIMA and PATB have no companion files, whatever the BINGO switches say.
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"m.txt"});
    }
}

TEST(MatchExport, IdentifiersPadKeysOrCarryLabels) {
    TaskExportMatches task;
    EXPECT_EQ(task.cameraId("IMG 1", 12), "C000012");
    EXPECT_EQ(task.sensorId("x", 1234567), "S1234567");
    EXPECT_EQ(task.markerId("point 3", 0), "M000000");
    task.useLabels = true;
    EXPECT_EQ(task.markerId("point 3 a", 0), "point_3_a");
}

// A 6000 x 4000 sensor of 0.006 mm pixels: diagonal 43.27 mm, step 2, radii 2 ... 42.
TEST(MatchExport, TheCameraFileCarriesConstantsDistortionAndControl) {
    ScratchDirectory dir;
    fs::create_directories(dir / "out");
    const auto chunk = sceneChunk();
    const auto sensor = chunk->sensorAt(0);
    sensor->setSize(6000, 4000, 0);
    sensor->setPixelSize({0.006, 0.006}, 0);
    sensor->setFocalLength(24, 0);
    Calibration c = sensor->calibration(0);
    c.width = 6000;
    c.height = 4000;
    c.f = 4000;  // 24 mm
    c.k1 = -0.1;
    sensor->setCalibration(c, 0);
    const auto marker = chunk->addMarker();
    MarkerReference ref;
    ref.location = {10, 20, 30};
    ref.hasLocation = true;
    marker->setReference(ref);
    TaskExportMatches task;
    task.path = dir / "out/matches.dat";
    task.exportMarkers = true;
    task.applyToChunk(chunk, ProgressCallback());
    EXPECT_EQ(namesIn(dir / "out"), (std::set<std::string>{"geoin.dat", "matches.dat"}));
    const std::vector<std::string> lines = linesOf(fileText(dir / "out/geoin.dat"));
    std::string radi, capa, cont;
    for (const std::string& line : lines) {
        if (line.rfind("RADI", 0) == 0) {
            radi = line;
        } else if (line.rfind("CAPA", 0) == 0) {
            capa = line;
        } else if (line.rfind("CONT", 0) == 0) {
            cont = line;
        }
    }
    EXPECT_EQ(capa, "CAPA            S000000    24.000");
    ASSERT_EQ(radi.rfind("RADI            S000000     2.000 ", 0), 0u) << radi;
    std::istringstream values(radi.substr(33));
    std::vector<double> corrections;
    for (double v; values >> v;) {
        corrections.push_back(v);
    }
    ASSERT_EQ(corrections.size(), 21u) << radi;
    // At r mm the correction is -1000 r k1 (r / f)^2 micrometres (f = 24 mm).
    for (std::size_t i = 0; i < corrections.size(); ++i) {
        const double r = 2.0 * static_cast<double>(i + 1);
        EXPECT_NEAR(corrections[i], 1000 * 0.1 * r * r * r / (24 * 24), 0.05) << r;
    }
    // No reference locations: the export frame is the local frame at the origin, which for the
    // chunk's local system is the identity.
    EXPECT_EQ(cont, "CONT         M000000        10.000        20.000     30.000");
    EXPECT_EQ(lines.front(), "");
    EXPECT_EQ(lines[1], "*              !!!  Do not use the tabulator for data files  !!!");
}

// Rz(-yaw) Rx(pitch) Ry(roll), built here from the angles independently of the library.
std::array<std::array<double, 3>, 3> yprMatrix(double yaw, double pitch, double roll) {
    const double d = std::numbers::pi / 180;
    const double cy = std::cos(-yaw * d), sy = std::sin(-yaw * d);
    const double cp = std::cos(pitch * d), sp = std::sin(pitch * d);
    const double cr = std::cos(roll * d), sr = std::sin(roll * d);
    const double rz[3][3] = {{cy, -sy, 0}, {sy, cy, 0}, {0, 0, 1}};
    const double rx[3][3] = {{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}};
    const double ry[3][3] = {{cr, 0, sr}, {0, 1, 0}, {-sr, 0, cr}};
    double zx[3][3] = {};
    std::array<std::array<double, 3>, 3> r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                zx[i][j] += rz[i][k] * rx[k][j];
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                r[i][j] += zx[i][k] * ry[k][j];
            }
        }
    }
    return r;
}

// The attitudes of the GPS/IMU file: M = Rref D in a local chunk (export and local frames are
// identities), phi = atan2(M02, M22), omega = -asin(M12), kappa = atan2(M10, M11); at |M12| = 1
// (pitch 90) phi = 0 and kappa = atan2(-M01, M00). A camera without a reference rotation, in a
// chunk where another has one, gets the angles of Rref = identity.
TEST(MatchExport, GpsImuAttitudesFollowTheReferenceRotation) {
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    struct Case {
        bool rotation;
        double yaw, pitch, roll;
    };
    const Case cases[] = {{true, 30, 10, -5}, {true, 0, 90, 0}, {false, 0, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        CameraReference ref;
        ref.location = {100.0 + i, 200, 50};
        ref.hasLocation = true;
        ref.rotation = {cases[i].yaw, cases[i].pitch, cases[i].roll};
        ref.hasRotation = cases[i].rotation;
        chunk->cameraAt(static_cast<std::size_t>(i))->setReference(ref);
    }
    TaskExportMatches task;
    task.path = dir / "matches.dat";
    task.bingoExportGeoin = false;
    task.bingoExportGps = true;
    task.applyToChunk(chunk, ProgressCallback());
    const std::vector<std::string> lines = linesOf(fileText(dir / "gps-imu.dat"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(
        lines[0],
        "#         Photo      Easting     Northing       Height       phi     omega     kappa");
    EXPECT_EQ(lines[1], "");
    const double d = std::numbers::pi / 180;
    for (int i = 0; i < 3; ++i) {
        std::istringstream in(lines[2 + static_cast<std::size_t>(i)]);
        std::string id;
        double e, n, h, phi, omega, kappa;
        in >> id >> e >> n >> h >> phi >> omega >> kappa;
        EXPECT_EQ(id, "C00000" + std::to_string(i));
        EXPECT_EQ(e, 100.0 + i);
        EXPECT_EQ(n, 200);
        EXPECT_EQ(h, 50);
        const auto r = cases[i].rotation ? yprMatrix(cases[i].yaw, cases[i].pitch, cases[i].roll)
                                         : yprMatrix(0, 0, 0);
        // M = R D: columns 1 and 2 negated.
        const double m00 = r[0][0], m01 = -r[0][1], m02 = -r[0][2];
        const double m10 = r[1][0], m11 = -r[1][1], m12 = -r[1][2], m22 = -r[2][2];
        const bool pole = std::fabs(m12) >= 1 - 1e-12;
        // Angles compared on the circle: 180 and -180 are one direction.
        auto turn = [](double a, double b) { return std::remainder(a - b, 360.0); };
        EXPECT_NEAR(turn(phi, pole ? 0 : std::atan2(m02, m22) / d), 0, 1e-4) << i;
        EXPECT_NEAR(turn(omega, -std::asin(std::clamp(m12, -1.0, 1.0)) / d), 0, 1e-4) << i;
        EXPECT_NEAR(turn(kappa, (pole ? std::atan2(-m01, m00) : std::atan2(m10, m11)) / d), 0, 1e-4)
            << i;
    }
}

// A GPS position without an altitude is no observation of the GPS/IMU file: its camera is left
// out, where its altitude 0 became a measured height.
TEST(MatchExport, GpsImuLeavesOutPositionsWithoutAnAltitude) {
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    for (int i = 0; i < 3; ++i) {
        CameraReference ref;
        ref.location = {100.0 + i, 200, i == 1 ? 0.0 : 50.0};
        ref.hasLocation = true;
        ref.hasAltitude = i != 1;
        chunk->cameraAt(static_cast<std::size_t>(i))->setReference(ref);
    }
    TaskExportMatches task;
    task.path = dir / "matches.dat";
    task.bingoExportGeoin = false;
    task.bingoExportGps = true;
    task.applyToChunk(chunk, ProgressCallback());
    const std::vector<std::string> lines = linesOf(fileText(dir / "gps-imu.dat"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].substr(0, 15), "        C000000");
    EXPECT_EQ(lines[3].substr(0, 15), "        C000002");
}

// Every file under `folder`, as paths relative to it.
std::set<std::string> filesUnder(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            out.insert(fs::relative(entry.path(), folder).string());
        }
    }
    return out;
}

// The companions' names are taken in the folder of the measurement file as it was given: a bare
// file name is in the working folder, where the measurement file goes too; an absolute companion
// name stays where it says.
TEST(MatchExport, CompanionsLieBesideTheMeasurementFile) {
    ScratchDirectory dir;
    struct Case {
        const char* name;  // also the case's working folder
        std::string path, geoin, gps;
        std::set<std::string> files;  // under the working folder
    };
    const std::vector<Case> cases = {
        {"bare_name",
         "matches.dat",
         "geoin.dat",
         "gps.dat",
         {"matches.dat", "geoin.dat", "gps.dat"}},
        {"relative_folder",
         "out/matches.dat",
         "geoin.dat",
         "sub/gps.dat",
         {"out/matches.dat", "out/geoin.dat", "out/sub/gps.dat"}},
        {"absolute_companion",
         "matches.dat",
         dir / "absolute_companion/abs/geoin.dat",
         "gps.dat",
         {"matches.dat", "abs/geoin.dat", "gps.dat"}},
    };
    for (const Case& c : cases) {
        const std::string here = dir / c.name;
        for (const char* folder : {"out/sub", "abs"}) {
            fs::create_directories(here + "/" + folder);
        }
        TaskExportMatches task;
        task.path = c.path;
        task.bingoExportGps = true;
        task.bingoPathGeoin = c.geoin;
        task.bingoPathGps = c.gps;
        {
            const ScopedWorkingDirectory in(here);
            task.applyToChunk(sceneChunk(), ProgressCallback());
        }
        EXPECT_EQ(filesUnder(here), c.files) << c.name;
    }
}

// The measurements and their companions are one output: a companion that cannot be written
// leaves the earlier files of the export as they were (the measurements and the camera file used
// to be replaced already, beside no new GPS file).
TEST(MatchExport, ACompanionThatCannotBeWrittenLeavesTheEarlierFiles) {
    ScratchDirectory dir;
    const std::string matches = dir.write("matches.dat", "old matches");
    const std::string geoin = dir.write("geoin.dat", "old cameras");
    fs::create_directories(dir / "gps.dat/taken");  // no file can replace a folder
    TaskExportMatches task;
    task.path = matches;
    task.bingoExportGps = true;
    task.bingoPathGeoin = geoin;
    task.bingoPathGps = dir / "gps.dat";
    EXPECT_THROW(task.applyToChunk(sceneChunk(), ProgressCallback()), std::runtime_error);
    EXPECT_EQ(fileText(matches), "old matches");
    EXPECT_EQ(fileText(geoin), "old cameras");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"matches.dat", "geoin.dat", "gps.dat"}));
}

// The measurements are renamed into place last, after the camera and GPS/IMU files they go with:
// an export stopped at any rename of its commit leaves the old measurements, or the new ones
// beside new companions only, never new measurements beside an old camera or GPS/IMU file; what
// the stop left goes with the next export.
TEST(MatchExport, AStopAtAnyRenameLeavesNoNewMeasurementsBesideOldCompanions) {
    const std::vector<std::string> old = {"old matches", "old cameras", "old gps"};
    for (std::uint64_t stop = 1;; ++stop) {
        SCOPED_TRACE("stopped at rename " + std::to_string(stop));
        ASSERT_LE(stop, 4u) << "an export of three files that never completes";
        ScratchDirectory dir;
        const std::vector<std::string> files = {dir.write("matches.dat", old[0]),
                                                dir.write("geoin.dat", old[1]),
                                                dir.write("gps.dat", old[2])};
        TaskExportMatches task;
        task.path = files[0];
        task.bingoExportGps = true;
        task.bingoPathGeoin = files[1];
        task.bingoPathGps = files[2];
        const auto chunk = sceneChunk();
        const int status = testing::runInChild([&]() -> int {
            testing::stopAtOutputRename(stop);
            task.applyToChunk(chunk, ProgressCallback());
            return 0;
        });
        ASSERT_TRUE(status == 0 || status == testing::kStoppedOutputStatus) << status;
        const bool newMeasurements = fileText(files[0]) != old[0];
        EXPECT_EQ(newMeasurements, status == 0);
        if (newMeasurements) {
            EXPECT_NE(fileText(files[1]), old[1]) << "new measurements beside the old cameras";
            EXPECT_NE(fileText(files[2]), old[2]) << "new measurements beside the old GPS/IMU";
        }
        task.applyToChunk(sceneChunk(), ProgressCallback());
        EXPECT_EQ(namesIn(dir.path()),
                  (std::set<std::string>{"matches.dat", "geoin.dat", "gps.dat"}));
        if (status == 0) {
            EXPECT_EQ(stop, 4u) << "three renames";
            break;
        }
    }
}

TEST(MatchExport, RefusalsLeaveNoFile) {
    ScratchDirectory dir;
    struct Case {
        const char* name;
        void (*spoil)(Chunk&);
        const char* message;
    };
    const std::vector<Case> cases = {
        {"pixel size 0",
         [](Chunk& c) {
             c.sensorAt(0)->setPixelSize({0, 0}, 0);
         },
         "Sensor main sensor has no pixel size"},
        {"no sensor", [](Chunk& c) { c.cameraAt(1)->setSensor(nullptr); }, "Null sensor"},
    };
    for (const Case& c : cases) {
        const auto chunk = sceneChunk();
        c.spoil(*chunk);
        TaskExportMatches task;
        task.path = dir / "matches.dat";
        try {
            task.applyToChunk(chunk, ProgressCallback());
            ADD_FAILURE() << c.name << ": taken";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
        EXPECT_TRUE(namesIn(dir.path()).empty()) << c.name;
    }
    // An unwritable place: the failure names the file, and nothing is left.
    const std::string blocker = dir.write("blocker", "x");
    TaskExportMatches task;
    task.path = blocker + "/matches.dat";
    try {
        task.applyToChunk(sceneChunk(), ProgressCallback());
        ADD_FAILURE() << "an unwritable file was reported written";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't export matches: " + task.path);
    }
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"blocker"});
}

TEST(MatchExport, ParametersTravelAndRefuseWhatTheyCannotTake) {
    ScratchDirectory dir;
    TaskExportMatches task;
    ParamMap none;
    task.saveParams(none);
    EXPECT_TRUE(none.empty());
    task.bingoExportGps = true;
    ParamMap gps;
    task.saveParams(gps);
    ASSERT_EQ(gps.size(), 1u);
    EXPECT_EQ(gps.at("bingo_export_gps").toInt(), 1);
    task.path = dir / "m.dat";
    task.format = TaskExportMatches::Patb;
    task.bingoPathGeoin = "g.dat";
    ParamMap saved;
    const PathRoot root{dir.path()};
    task.saveParams(saved, root);
    EXPECT_EQ(saved.at("path").toString(), "m.dat");
    TaskExportMatches back;
    back.loadParams(saved, root);
    EXPECT_TRUE(testing::sameMaps(testing::snapshot(task), testing::snapshot(back)));
    struct Refusal {
        const char* key;
        Variant value;
        const char* what;
    };
    const std::vector<Refusal> refusals = {
        {"format", Variant(3), "format 3"},
        {"bingo_path_gps", Variant("a\nFILE x"), "a name of two lines"},
        {"bingo_path_geoin", Variant(""), "an empty name"},
        {"path", Variant("/tmp/../../m.dat"), "a path outside the root"},
    };
    for (const Refusal& r : refusals) {
        TaskExportMatches target;
        testing::expectRefused(target, ParamMap{{r.key, r.value}}, r.key, r.what, root);
    }
}

}  // namespace match_export_task_test
}  // namespace orb
