// Georeferenced point exports keep their millimetres: a dense cloud carried to UTM coordinates
// (where float32 steps are 0.5 m in the northing) is written as binary and ascii PLY, XYZ, PTS
// and LAS, read back by independent readers (Open3D, Python's struct module), and every point
// lies within 1 mm of its output position; U3D, read through float translations, is shifted.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "formats/mesh/u3d_points.h"
#include "formats/points/points_writer.h"
#include "formats/points/points_writer_u3d.h"
#include "formats/points/testing/dense_sources.h"
#include "formats/points/testing/point_oracles.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace points_writer_precision_test {

constexpr int kGrid = 6;
constexpr double kSpacing = 0.37;
constexpr double kOrigin = 0.5;
constexpr double kMillimetre = 0.001;
// A UTM 33N position of a survey (easting, northing, height).
constexpr double kUtm[3] = {512345.678, 5234567.891, 312.345};

// Every read position must be within 1 mm of a grid point carried to UTM, and every grid point
// must be found once.
void expectEveryGridPointWithinAMillimetre(const std::vector<double>& positions) {
    ASSERT_EQ(positions.size(), 3u * kGrid * kGrid * kGrid);
    std::set<std::array<long, 3>> found;
    double worst = 0;
    for (std::size_t i = 0; i < positions.size(); i += 3) {
        std::array<long, 3> cell{};
        for (int a = 0; a < 3; ++a) {
            const double local = positions[i + a] - kUtm[a] - kOrigin;
            cell[a] = std::lround(local / kSpacing);
            worst = std::max(worst, std::fabs(local - double(cell[a]) * kSpacing));
        }
        found.insert(cell);
    }
    EXPECT_LT(worst, kMillimetre) << "worst coordinate off by " << worst;
    EXPECT_EQ(found.size(), std::size_t(kGrid * kGrid * kGrid));
}

TEST(PointsWriterPrecision, UtmCoordinatesSurviveEveryFormatThroughIndependentReaders) {
    if (!testing::open3dAvailable()) {
        GTEST_SKIP() << "python3-open3d is missing: no independent double-precision reader";
    }
    const auto cloud =
        testing::denseCloudOf(testing::gridPoints(kGrid, kSpacing, 3, kOrigin), 0.0001);
    Matrix4x4 m = Matrix4x4::identity();
    for (int a = 0; a < 3; ++a) {
        m(a, 3) = kUtm[a];
    }
    ScratchDirectory dir;
    const struct {
        const char* file;
        PointsFormat format;
        bool binary;
        const char* open3dFormat;  // null: read with Python's struct module (LAS)
    } cases[] = {
        {"binary.ply", PointsFormat::PLY, true, "ply"},
        {"ascii.ply", PointsFormat::PLY, false, "ply"},
        {"cloud.xyz", PointsFormat::XYZ, false, "xyzrgb"},
        {"cloud.pts", PointsFormat::PTS, false, "pts"},
        {"cloud.las", PointsFormat::LAS, true, nullptr},
    };
    std::vector<std::pair<std::string, std::string>> open3dFiles;
    for (const auto& c : cases) {
        std::unique_ptr<PointsWriter> w = PointsWriter::create(c.format);
        ASSERT_TRUE(w);
        w->transform = CoordinateTransform(m);
        w->binary = c.binary;
        w->normals = false;
        ASSERT_TRUE(w->writeDenseCloud(cloud.get(), dir / c.file, ProgressCallback())) << c.file;
        if (c.open3dFormat) {
            open3dFiles.emplace_back(dir / c.file, c.open3dFormat);
        }
    }
    const std::vector<testing::Open3dCloud> read = testing::readWithOpen3d(open3dFiles);
    for (std::size_t k = 0; k < open3dFiles.size(); ++k) {
        SCOPED_TRACE(open3dFiles[k].first);
        expectEveryGridPointWithinAMillimetre(read[k].positions);
    }
    const testing::LasOracleFile las = testing::readLasWithPython(dir / "cloud.las");
    std::vector<double> lasPositions;
    for (const testing::LasOraclePoint& p : las.points) {
        lasPositions.insert(lasPositions.end(), {p.x, p.y, p.z});
    }
    SCOPED_TRACE("cloud.las");
    expectEveryGridPointWithinAMillimetre(lasPositions);
}

// U3D viewers place the points through the model node's float translation: the file holds the
// points less a shift small enough that floats keep 1 mm, and adding it back gives the grid.
TEST(PointsWriterPrecision, U3dPointsGoOutLessAShiftThatFloatReadersCanHold) {
    const auto cloud =
        testing::denseCloudOf(testing::gridPoints(kGrid, kSpacing, 3, kOrigin), 0.0001);
    Matrix4x4 m = Matrix4x4::identity();
    for (int a = 0; a < 3; ++a) {
        m(a, 3) = kUtm[a];
    }
    ScratchDirectory dir;
    PointsWriterU3D w;
    w.transform = CoordinateTransform(m);
    ASSERT_TRUE(w.writeDenseCloud(cloud.get(), dir / "c.u3d", ProgressCallback()));
    EXPECT_EQ(w.shift(), vector3<double>(512000, 5235000, 0));
    std::vector<U3dPoint> back;
    bool normals = false, colours = false;
    std::string error;
    ASSERT_TRUE(readU3dPointSet(slurp(dir / "c.u3d"), back, normals, colours, error)) << error;
    std::vector<double> positions;
    double worstFloat = 0;
    for (const U3dPoint& p : back) {
        for (int a = 0; a < 3; ++a) {
            worstFloat =
                std::max(worstFloat, std::fabs(double(float(p.position[a])) - p.position[a]));
        }
        positions.insert(positions.end(), {p.position[0] + w.shift().x, p.position[1] + w.shift().y,
                                           p.position[2] + w.shift().z});
    }
    EXPECT_LT(worstFloat, kMillimetre);
    expectEveryGridPointWithinAMillimetre(positions);
}

}  // namespace points_writer_precision_test
}  // namespace orb
