#include "formats/points/points_writer_u3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "formats/mesh/pdf3d.h"
#include "formats/mesh/u3d_points.h"
#include "formats/points/testing/dense_sources.h"
#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace points_writer_u3d_test {

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<PointRecord> somePoints(std::size_t n) {
    std::vector<PointRecord> points(n);
    for (std::size_t i = 0; i < n; ++i) {
        PointRecord& p = points[i];
        p.x = 512000.25 + 0.37 * double(i % 17);
        p.y = 6100000.5 - 1.5 * double(i / 17);
        p.z = 41.125 + std::sin(double(i));
        const double a = double(i) * 0.1;
        p.nx = float(std::cos(a) * 0.6);
        p.ny = float(std::sin(a) * 0.6);
        p.nz = 0.8f;
        p.red = std::uint8_t(i);
        p.green = std::uint8_t(255 - i);
        p.blue = std::uint8_t(i * 7);
    }
    return points;
}

bool writeAll(PointsWriterU3D& w, const std::string& path, const std::vector<PointRecord>& points) {
    if (!w.open(path)) {
        return false;
    }
    for (const PointRecord& p : points) {
        if (!w.writePoint(p)) {
            return false;
        }
    }
    return w.close();
}

TEST(PointsWriterU3D, PointsComeBackWithinTheQuantumAndColoursExactly) {
    for (const bool normals : {false, true}) {
        for (const bool colours : {true, false}) {
            SCOPED_TRACE(std::string(normals ? "normals" : "no normals") +
                         (colours ? ", colours" : ", no colours"));
            ScratchDirectory dir;
            const auto points = somePoints(300);
            PointsWriterU3D w;
            w.normals = normals;
            w.colors = colours;
            ASSERT_TRUE(writeAll(w, dir / "p.u3d", points));
            std::vector<U3dPoint> back;
            bool hasNormals = false, hasColours = false;
            std::string error;
            ASSERT_TRUE(
                readU3dPointSet(fileBytes(dir / "p.u3d"), back, hasNormals, hasColours, error))
                << error;
            EXPECT_EQ(hasNormals, normals);
            EXPECT_EQ(hasColours, colours);
            ASSERT_EQ(back.size(), points.size());
            // The largest distance from the mean is below 40 m: a quantum of 40 / 2^24 and the
            // single-precision offsets from the mean; the file holds the points less the shift
            // that keeps them within float precision.
            for (std::size_t i = 0; i < points.size(); ++i) {
                EXPECT_NEAR(back[i].position[0] + w.shift().x, points[i].x, 1e-4) << i;
                EXPECT_NEAR(back[i].position[1] + w.shift().y, points[i].y, 1e-3) << i;
                EXPECT_NEAR(back[i].position[2] + w.shift().z, points[i].z, 1e-4) << i;
                if (colours) {
                    EXPECT_EQ(back[i].colour[0], points[i].red) << i;
                    EXPECT_EQ(back[i].colour[1], points[i].green) << i;
                    EXPECT_EQ(back[i].colour[2], points[i].blue) << i;
                }
                if (normals) {
                    EXPECT_NEAR(back[i].normal[0], points[i].nx, 1e-4) << i;
                    EXPECT_NEAR(back[i].normal[2], points[i].nz, 1e-4) << i;
                }
            }
        }
    }
}

TEST(PointsWriterU3D, ADenseCloudExportsThroughTheBase) {
    ScratchDirectory dir;
    const auto cloud = testing::denseCloudOf(testing::gridPoints(4, 0.5, 3), 0.001);
    auto w = PointsWriter::create(PointsFormat::U3D);
    ASSERT_TRUE(w->writeDenseCloud(cloud.get(), dir / "d.u3d", ProgressCallback()));
    std::vector<U3dPoint> back;
    bool n = false, c = false;
    std::string error;
    ASSERT_TRUE(readU3dPointSet(fileBytes(dir / "d.u3d"), back, n, c, error)) << error;
    EXPECT_EQ(back.size(), 64u);
    EXPECT_FALSE(n);  // normals off by default
    EXPECT_TRUE(c);
}

TEST(PointsWriterU3D, DamagedFilesAreRefused) {
    ScratchDirectory dir;
    PointsWriterU3D w;
    ASSERT_TRUE(writeAll(w, dir / "g.u3d", somePoints(20)));
    const std::string good = fileBytes(dir / "g.u3d");
    // The continuation is the last block: its point range end is 12 bytes after its name.
    const std::size_t name = good.rfind("ModelResource1");
    ASSERT_NE(name, std::string::npos);
    const auto patched = [&good](std::size_t at, std::uint32_t v) {
        std::string b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    const std::size_t end = name + 14 + 8;
    // The first point: its position difference (13 bytes), one new point (counts 0 and 1, shading
    // 0) and its colour (duplicate flag, signs, four magnitudes); then the second point's split.
    const std::size_t second = end + 4 + 13 + 12 + 18;
    const std::string cases[] = {
        "",
        good.substr(0, good.size() / 2),
        good.substr(0, good.size() - 9),
        patched(end, 21),          // one more point than declared
        patched(end, 0x7FFFFFFF),  // a hostile count
        patched(second, 1),        // the second point splits its own position, not yet made
    };
    for (const std::string& bytes : cases) {
        std::vector<U3dPoint> back(1);
        bool n = false, c = false;
        std::string error;
        EXPECT_FALSE(readU3dPointSet(bytes, back, n, c, error)) << bytes.size();
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(back.size(), 1u);
    }
    // Just inside: the split index of the previous point reads.
    std::vector<U3dPoint> back;
    bool n = false, c = false;
    std::string error;
    EXPECT_TRUE(readU3dPointSet(patched(second, 0), back, n, c, error)) << error;
}

#if !ORB_ADDRESS_SANITIZER
TEST(PointsWriterU3DDeathTest, AHostileCountFailsWithinACappedAddressSpace) {
    ScratchDirectory dir;
    PointsWriterU3D w;
    ASSERT_TRUE(writeAll(w, dir / "h.u3d", somePoints(20)));
    std::string bytes = fileBytes(dir / "h.u3d");
    // Declared and continued point counts both huge.
    const std::uint32_t huge = 0x3FFFFFFF;
    // The declaration block by its type; its point count follows the name, chain index and a
    // reserved word.
    const std::size_t declaration = bytes.find(std::string("\x36\xff\xff\xff", 4)) + 12;
    const std::size_t continuation = bytes.rfind("ModelResource1");
    std::memcpy(bytes.data() + declaration + 2 + 14 + 8, &huge, 4);
    std::memcpy(bytes.data() + continuation + 14 + 8, &huge, 4);
    auto child = [&bytes] {
        if (!testing::capAddressSpace(std::uint64_t{64} << 20)) {
            std::_Exit(3);
        }
        try {
            std::vector<U3dPoint> back;
            bool n = false, c = false;
            std::string error;
            std::_Exit(readU3dPointSet(bytes, back, n, c, error) ? 1 : 0);
        } catch (const std::bad_alloc&) {
            std::_Exit(2);
        }
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
#endif

// Uninstalls the test's PDF writer however the test ends.
struct Pdf3dWriterGuard {
    explicit Pdf3dWriterGuard(Pdf3dWriter w) { setPdf3dWriter(std::move(w)); }
    ~Pdf3dWriterGuard() { setPdf3dWriter(nullptr); }
};

std::size_t entriesIn(const std::string& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++n;
    }
    return n;
}

// The PDF writer gets the point set as U3D data in a temporary file beside the PDF, the view and
// the comment; the temporary is gone afterwards and only the PDF stays.
TEST(PointsWriterPDF, ThePdfWriterGetsThePointsTheViewAndTheComment) {
    ScratchDirectory dir;
    std::size_t pointsSeen = 0;
    Viewpoint viewSeen;
    std::string textSeen, u3dSeen;
    const Pdf3dWriterGuard guard([&](const std::string& pdf, const std::string& u3d,
                                     const Viewpoint& view, const std::string& text,
                                     std::string& reason) {
        std::vector<U3dPoint> read;
        bool normals = false, colours = false;
        if (!readU3dPointSet(fileBytes(u3d), read, normals, colours, reason)) {
            return false;
        }
        pointsSeen = read.size();
        viewSeen = view;
        textSeen = text;
        u3dSeen = u3d;
        std::ofstream(pdf) << "%PDF";
        return true;
    });
    PointsWriterPDF w;
    w.comment = "Quarry \"east\"";
    w.viewpoint.width = 640;
    w.viewpoint.fov = 45;
    w.viewpoint.coo = vector3<double>(512003, 6099998, 41);
    ASSERT_TRUE(writeAll(w, dir / "c.pdf", somePoints(50)));
    EXPECT_EQ(pointsSeen, 50u);
    // The view orbits the same place of the shifted scene.
    EXPECT_EQ(w.shift(), vector3<double>(512000, 6100000, 0));
    EXPECT_EQ(viewSeen.coo, vector3<double>(3, -2, 41));
    EXPECT_EQ(textSeen, "Quarry \"east\"");
    EXPECT_EQ(viewSeen.width, 640);
    EXPECT_EQ(viewSeen.fov, 45);
    EXPECT_NE(u3dSeen, dir / "c.pdf");
    EXPECT_FALSE(std::filesystem::exists(u3dSeen));
    EXPECT_EQ(fileBytes(dir / "c.pdf"), "%PDF");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// Without a PDF writer (or when it fails) the export fails and leaves what was at the path.
TEST(PointsWriterPDF, AFailedPdfStepLeavesTheEarlierFileAndNoTemporary) {
    ScratchDirectory dir;
    std::ofstream(dir / "c.pdf") << "earlier";
    PointsWriterPDF w;
    EXPECT_FALSE(writeAll(w, dir / "c.pdf", somePoints(5)));
    EXPECT_EQ(fileBytes(dir / "c.pdf"), "earlier");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
    const Pdf3dWriterGuard guard([](const std::string&, const std::string&, const Viewpoint&,
                                    const std::string&, std::string& reason) {
        reason = "disk full";
        return false;
    });
    EXPECT_FALSE(writeAll(w, dir / "c.pdf", somePoints(5)));
    EXPECT_EQ(fileBytes(dir / "c.pdf"), "earlier");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

}  // namespace points_writer_u3d_test
}  // namespace orb
