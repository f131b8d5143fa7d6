// The 3D PDF writer, checked by independent readers: qpdf --check for the file's structure,
// pikepdf for the 3D annotation, its view and links (with the U3D stream extracted and read back
// by our own U3D readers), pdftotext for the caption.
#include "formats/report/pdf3d_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "document/components/mesh_model.h"
#include "formats/mesh/mesh_writer.h"
#include "formats/mesh/pdf3d.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/mesh/u3d_meshes.h"
#include "formats/mesh/u3d_points.h"
#include "formats/points/points_writer_u3d.h"
#include "formats/report/testing/pdf_tools.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace pdf3d_writer_test {

using Probe = std::map<std::string, std::vector<std::vector<std::string>>>;

constexpr double kA4Long = 841.89, kA4Short = 595.276;

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t entriesIn(const std::string& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

std::vector<double> numbers(const std::vector<std::string>& words, size_t count = 1000) {
    std::vector<double> out;
    for (size_t i = 0; i < words.size() && i < count; ++i) {
        out.push_back(std::stod(words[i]));
    }
    return out;
}

// Skips the test unless qpdf and pikepdf are there.
#define REQUIRE_PDF_TOOLS()                                                       \
    do {                                                                          \
        const std::string missing = pdf_test::missingTool({"qpdf", "pdftotext"}); \
        if (!missing.empty())                                                     \
            GTEST_SKIP() << missing;                                              \
        const std::string noPikepdf = pdf_test::missingPikepdf();                 \
        if (!noPikepdf.empty())                                                   \
            GTEST_SKIP() << noPikepdf;                                            \
    } while (0)

// The file passes qpdf's check and its first page's 3D annotation holds one view; returns what
// pikepdf found, with the U3D stream in `u3dOut`.
Probe checkedProbe(const std::string& pdf, const std::string& u3dOut) {
    const pdf_test::ToolRun check = pdf_test::qpdfCheck(pdf);
    EXPECT_TRUE(check.succeeded) << check.output;
    EXPECT_NE(check.output.find("No syntax or stream encoding errors"), std::string::npos)
        << check.output;
    Probe probe = pdf_test::probe3d(pdf, u3dOut);
    EXPECT_EQ(probe.count("error"), 0u) << (probe.count("error") ? probe["error"][0][0] : "");
    EXPECT_EQ(probe["u3dsubtype"].size(), 1u);
    if (!probe["u3dsubtype"].empty()) {
        EXPECT_EQ(probe["u3dsubtype"][0][0], "/U3D");
    }
    EXPECT_EQ(probe["view"].size(), 1u);
    if (!probe["view"].empty()) {
        EXPECT_EQ(probe["view"][0], (std::vector<std::string>{"model_view", "model_view"}));
    }
    EXPECT_EQ(probe["lighting"].size(), 1u);
    if (!probe["lighting"].empty()) {
        EXPECT_EQ(probe["lighting"][0][0], "/CAD");
    }
    if (!probe["bg"].empty()) {
        EXPECT_EQ(numbers(probe["bg"][0]), (std::vector<double>{1, 1, 1}));
    }
    if (!probe["mediabox"].empty()) {
        const std::vector<double> box = numbers(probe["mediabox"][0]);
        EXPECT_NEAR(box[2], kA4Long, 0.01);
        EXPECT_NEAR(box[3], kA4Short, 0.01);
    }
    return probe;
}

// The C2W array as the 3 x 4 row-major matrix it was written from (it is stored column by column).
std::vector<double> cameraOf(const Probe& probe) {
    const auto found = probe.find("c2w");
    if (found == probe.end() || found->second.empty() || found->second[0].size() != 12) {
        ADD_FAILURE() << "no C2W of 12 numbers";
        return std::vector<double>(12, 0.0);
    }
    const std::vector<double> c = numbers(found->second[0]);
    std::vector<double> m(12);
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 3; ++row) {
            m[4 * row + col] = c[3 * col + row];
        }
    }
    return m;
}

Matrix3x3 matrix(std::array<double, 9> values) {
    Matrix3x3 m;
    std::copy(values.begin(), values.end(), m.m);
    return m;
}

Viewpoint viewOf(Matrix3x3 rot, vector3<double> coo, int height, double mag, double fov) {
    Viewpoint v;
    v.width = 640;
    v.height = height;
    v.rot = rot;
    v.coo = coo;
    v.mag = mag;
    v.fov = fov;
    return v;
}

// The camera matrix against numbers worked by hand from the rule: x axis the negated first column
// of rot, y the second, z the negated third, position coo + d x (third column), with
// d = height x mag / 2 / tan(fov / 2) and tan 15 degrees for fov 0. Also: the camera looks from
// the eye at the centre of orbit (eye + d x z axis = coo).
TEST(ViewCameraMatrix, FollowsTheViewpointRule) {
    const Matrix3x3 identity = Matrix3x3::identity();
    const Matrix3x3 aboutZ = matrix({0, -1, 0, 1, 0, 0, 0, 0, 1});  // 90 degrees about z
    const Matrix3x3 aboutX = matrix({1, 0, 0, 0, 0, -1, 0, 1, 0});  // 90 degrees about x
    struct Case {
        Viewpoint view;
        double distance;
        std::array<double, 12> expected;
    };
    const Case kCases[] = {
        {viewOf(identity, {1, 2, 3}, 100, 1, 90), 50, {-1, 0, 0, 1, 0, 1, 0, 2, 0, 0, -1, 53}},
        // fov 0: orthographic, distance by tan 15 degrees: 100 x 2 x 0.5 / 0.26795 = 373.205
        {viewOf(aboutZ, {0, 0, 0}, 100, 2, 0),
         373.20508075688772,
         {0, -1, 0, 0, -1, 0, 0, 0, 0, 0, -1, 373.20508075688772}},
        {viewOf(aboutX, {5, -4, 2}, 200, 1, 60),
         173.20508075688772,
         {-1, 0, 0, 5, 0, 0, 1, -4 - 173.20508075688772, 0, 1, 0, 2}},
    };
    for (const Case& c : kCases) {
        EXPECT_NEAR(viewpointDistance(c.view), c.distance, 1e-9);
        const std::array<float, 12> m = viewCameraMatrix(c.view);
        for (int i = 0; i < 12; ++i) {
            EXPECT_NEAR(m[i], c.expected[i], 1e-4) << "element " << i;
        }
        const double coo[3] = {c.view.coo.x, c.view.coo.y, c.view.coo.z};
        for (int row = 0; row < 3; ++row) {
            const double lookedAt = m[4 * row + 3] + c.distance * m[4 * row + 2];
            EXPECT_NEAR(lookedAt, coo[row], 1e-3);
        }
    }
}

TEST(SplitLinks, CutsTheCaptionIntoPlainAndLinkedRunsInTextOrder) {
    const std::string a = "Kestrin Orbisculp", b = "Kestrin Binavista";
    const TextPiece la{a, kMakerWebAddress}, lb{b, kMakerWebAddress};
    struct Case {
        std::string text;
        std::vector<TextPiece> expected;
    };
    const Case kCases[] = {
        {"", {}},
        {"plain words", {{"plain words", ""}}},
        {"Made with " + a + " and " + b, {{"Made with ", ""}, la, {" and ", ""}, lb}},
        {a + " first", {la, {" first", ""}}},
        {b + " " + a + b + " " + a, {lb, {" ", ""}, la, lb, {" ", ""}, la}},
        // Overlapping names: the first keyword of the list wins.
        {"Kestrin Orbisculp Binavista", {la, {" Binavista", ""}}},
    };
    for (const Case& c : kCases) {
        LinkedText linked;
        linked.keywords = captionKeywords();
        linked.pieces.push_back({"kept", ""});
        splitLinks(linked, c.text);
        std::vector<TextPiece> expected = {{"kept", ""}};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(linked.pieces, expected) << c.text;
    }
}

TEST(SplitLinks, AHugeCaptionOfKeywordsNeedsNoDeepRecursion) {
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        text += "Kestrin Orbisculp.";
    }
    LinkedText linked;
    linked.keywords = captionKeywords();
    splitLinks(linked, text);
    EXPECT_EQ(linked.pieces.size(), 400000u);
}

// Installs the writer for a test and uninstalls it however the test ends.
struct InstalledWriter {
    InstalledWriter() { registerPdf3dWriter(); }
    ~InstalledWriter() { setPdf3dWriter(nullptr); }
};

TEST(Pdf3dWriter, AMeshExportIsAValid3dPdfWithTheSceneAndThePerspectiveView) {
    REQUIRE_PDF_TOOLS();
    const InstalledWriter installed;
    ScratchDirectory dir;
    auto model = mesh_format_test::quadGrid(3);
    const auto writer = MeshWriter::create(kMeshFormatPDF);
    const Matrix3x3 aboutX = matrix({1, 0, 0, 0, 0, -1, 0, 1, 0});
    writer->viewpoint = viewOf(aboutX, {0.5, 0.25, 0}, 300, 2, 45);
    writer->comment = "Made with Kestrin Orbisculp";
    ASSERT_TRUE(writer->write(model.get(), dir / "mesh.pdf", ProgressCallback()))
        << writer->error();
    EXPECT_EQ(entriesIn(dir.path()), 1u);  // no temporary left

    Probe probe = checkedProbe(dir / "mesh.pdf", dir / "scene.u3d");
    ASSERT_EQ(probe["annot3d"].size(), 1u);
    const std::vector<double> rect = numbers(probe["annot3d"][0]);
    EXPECT_NEAR(rect[0], 10, 1e-3);
    EXPECT_NEAR(rect[1], 30, 1e-3);  // room for the caption
    EXPECT_NEAR(rect[2], kA4Long - 10, 0.01);
    EXPECT_NEAR(rect[3], kA4Short - 10, 0.01);
    EXPECT_EQ(probe["ms"].at(0).at(0), "/M");
    const std::array<float, 12> expected = viewCameraMatrix(writer->viewpoint);
    const std::vector<double> m = cameraOf(probe);
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(m[i], expected[i], 1e-3) << "C2W element " << i;
    }
    EXPECT_NEAR(numbers(probe["co"].at(0))[0], viewpointDistance(writer->viewpoint), 1e-3);
    ASSERT_EQ(probe["projection"].size(), 1u);
    EXPECT_EQ(probe["projection"][0].at(0), "/P");
    EXPECT_NEAR(std::stod(probe["projection"][0].at(1)), 45, 1e-4);

    // The embedded stream is the U3D scene our reader reads.
    MeshModel scene;
    MeshReaderU3D reader;
    ASSERT_TRUE(reader.read(&scene, dir / "scene.u3d", ProgressCallback())) << reader.error();
    EXPECT_EQ(scene.mesh()->faces.size(), model->mesh()->faces.size());
    EXPECT_EQ(scene.mesh()->vertices.size(), model->mesh()->vertices.size());
}

// A default-made viewpoint (no window) carries no view: the export gets the default camera.
TEST(Pdf3dWriter, AnExportWithoutAViewGetsTheDefaultCamera) {
    REQUIRE_PDF_TOOLS();
    const InstalledWriter installed;
    ScratchDirectory dir;
    auto model = mesh_format_test::oneTriangle();
    const auto writer = MeshWriter::create(kMeshFormatPDF);
    ASSERT_TRUE(writer->write(model.get(), dir / "plain.pdf", ProgressCallback()))
        << writer->error();
    Probe probe = checkedProbe(dir / "plain.pdf", dir / "plain.u3d");
    EXPECT_NEAR(numbers(probe["co"].at(0))[0], 100, 1e-3);
    EXPECT_NEAR(cameraOf(probe)[11], 100, 1e-3);
    EXPECT_NEAR(std::stod(probe["projection"].at(0).at(1)), 30, 1e-4);
}

// Points through the point cloud export with an orthographic view: scale 1 / mag, distance by
// tan 15 degrees.
TEST(Pdf3dWriter, APointCloudExportCarriesItsPointsAndAnOrthographicView) {
    REQUIRE_PDF_TOOLS();
    const InstalledWriter installed;
    ScratchDirectory dir;
    PointsWriterPDF writer;
    writer.viewpoint = viewOf(Matrix3x3::identity(), {1, 2, 3}, 100, 4, 0);
    ASSERT_TRUE(writer.open(dir / "cloud.pdf"));
    for (int i = 0; i < 40; ++i) {
        PointRecord p;
        p.x = i * 0.5;
        p.y = std::sin(i * 0.3);
        p.z = 1 + i % 7;
        p.red = static_cast<std::uint8_t>(6 * i);
        ASSERT_TRUE(writer.writePoint(p));
    }
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(entriesIn(dir.path()), 1u);

    Probe probe = checkedProbe(dir / "cloud.pdf", dir / "points.u3d");
    ASSERT_EQ(probe["annot3d"].size(), 1u);
    EXPECT_NEAR(numbers(probe["annot3d"][0])[1], 10, 1e-3);  // no caption: no band
    ASSERT_EQ(probe["projection"].size(), 1u);
    EXPECT_EQ(probe["projection"][0].at(0), "/O");
    EXPECT_NEAR(std::stod(probe["projection"][0].at(1)), 0.25, 1e-5);
    const double d = 100 * 4 * 0.5 / 0.2679491924311227;
    EXPECT_NEAR(numbers(probe["co"].at(0))[0], d, 1e-2);
    const std::vector<double> m = cameraOf(probe);
    const std::vector<double> expected = {-1, 0, 0, 1, 0, 1, 0, 2, 0, 0, -1, 3 + d};
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(m[i], expected[i], 1e-2) << "C2W element " << i;
    }

    std::vector<U3dPoint> points;
    bool normals = false, colours = false;
    std::string error;
    ASSERT_TRUE(readU3dPointSet(fileBytes(dir / "points.u3d"), points, normals, colours, error))
        << error;
    ASSERT_EQ(points.size(), 40u);
    EXPECT_NEAR(points[10].position[0], 5, 1e-4);
    EXPECT_EQ(points[10].colour[0], 60);
}

// The caption's product names are blue underlined links with borderless link annotations; the
// text reads back in order.
TEST(Pdf3dWriter, TheCaptionLinksBothProductNames) {
    REQUIRE_PDF_TOOLS();
    ScratchDirectory dir;
    MeshWriterU3D u3d;
    auto model = mesh_format_test::oneTriangle();
    ASSERT_TRUE(u3d.write(model.get(), dir / "t.u3d", ProgressCallback()));
    std::string reason;
    const std::string caption = "Survey by Kestrin Orbisculp, viewer Kestrin Binavista";
    ASSERT_TRUE(writePdf3d(dir / "t.pdf", dir / "t.u3d", nullptr, caption, reason)) << reason;
    Probe probe = checkedProbe(dir / "t.pdf", dir / "x.u3d");
    EXPECT_EQ(probe["annots"].at(0).at(0), "3");
    ASSERT_EQ(probe["link"].size(), 2u);
    for (const std::vector<std::string>& link : probe["link"]) {
        ASSERT_EQ(link.size(), 6u);
        EXPECT_EQ(link[4], kMakerWebAddress);
        EXPECT_EQ(std::stod(link[5]), 0);  // no border
        const std::vector<double> r = numbers(link, 4);
        EXPECT_NEAR(r[1], 10 - 4, 1e-3);   // 4 below the baseline
        EXPECT_NEAR(r[3], 10 + 12, 1e-3);  // 12 above it
        // Courier is 0.6 em a character: the run's 17 characters plus 2 on each side.
        EXPECT_NEAR(r[2] - r[0], 17 * 7.2 + 4, 1e-2);
    }
    // Right-aligned: the caption ends 10 points from the right edge.
    const std::vector<double> second = numbers(probe["link"][1], 4);
    EXPECT_NEAR(second[2] - 2, kA4Long - 10, 1e-2);
    const std::string text = pdf_test::pdfText(dir / "t.pdf");
    EXPECT_NE(text.find(caption), std::string::npos) << text;
    // No viewpoint: libharu's camera at distance 100 on the +z side, 30 degree perspective.
    EXPECT_NEAR(numbers(probe["co"].at(0))[0], 100, 1e-3);
    const std::vector<double> m = cameraOf(probe);
    EXPECT_NEAR(m[3], 0, 1e-3);
    EXPECT_NEAR(m[7], 0, 1e-3);
    EXPECT_NEAR(m[11], 100, 1e-3);
    EXPECT_NEAR(std::stod(probe["projection"].at(0).at(1)), 30, 1e-4);
}

TEST(Pdf3dWriter, AViewAtDistanceZeroWritesATinyOrbitAndTheSameFileMayBeReplaced) {
    REQUIRE_PDF_TOOLS();
    ScratchDirectory dir;
    MeshWriterU3D u3d;
    auto model = mesh_format_test::oneTriangle();
    ASSERT_TRUE(u3d.write(model.get(), dir / "same", ProgressCallback()));
    const std::string before = fileBytes(dir / "same");
    Viewpoint view = viewOf(Matrix3x3::identity(), {0, 0, 0}, 0, 1, 30);
    std::string reason;
    ASSERT_TRUE(writePdf3d(dir / "same", dir / "same", &view, "", reason)) << reason;
    EXPECT_EQ(fileBytes(dir / "same").substr(0, 5), "%PDF-");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
    Probe probe = checkedProbe(dir / "same", dir / "back.u3d");
    EXPECT_EQ(fileBytes(dir / "back.u3d"), before);
    // 1e-18 is below the five decimals libharu writes.
    EXPECT_GE(numbers(probe["co"].at(0))[0], 0);
    EXPECT_LT(numbers(probe["co"].at(0))[0], 1e-9);
}

// Failures: the reason, the error line of libharu through the log, and the file there before
// kept; a camera beyond the range of PDF numbers is refused rather than clamped.
TEST(Pdf3dWriter, FailuresLeaveTheEarlierFileAndSayWhy) {
    ScratchDirectory dir;
    dir.write("out.pdf", "earlier");
    dir.write("bad.u3d", "not U3D data at all");
    MeshWriterU3D u3d;
    auto model = mesh_format_test::oneTriangle();
    ASSERT_TRUE(u3d.write(model.get(), dir / "ok.u3d", ProgressCallback()));
    Viewpoint far = viewOf(Matrix3x3::identity(), {512000, 6100000, 40}, 100, 1, 30);
    Viewpoint near = viewOf(Matrix3x3::identity(), {100, 200, 40}, 100, 1, 30);
    Viewpoint notFinite = viewOf(Matrix3x3::identity(), {0, 0, 0}, 100, 1, 30);
    notFinite.rot.m[4] = NAN;
    struct Case {
        std::string u3d;
        const Viewpoint* view;
        std::string reason;
        bool errorLine;
    };
    const Case kCases[] = {
        {dir / "missing.u3d", nullptr, "can't read U3D data", false},
        {dir / "bad.u3d", nullptr, "can't read U3D data", false},
        {dir / "ok.u3d", &far, "outside the range of PDF numbers", false},
        {dir / "ok.u3d", &notFinite, "the view is not finite", false},
    };
    for (const Case& c : kCases) {
        testing::LogCapture log;
        std::string reason;
        EXPECT_FALSE(writePdf3d(dir / "out.pdf", c.u3d, c.view, "caption", reason)) << c.u3d;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(log.out().find("ERROR: error_no=") != std::string::npos, c.errorLine)
            << log.out();
        EXPECT_EQ(fileBytes(dir / "out.pdf"), "earlier");
    }
    std::string reason;
    EXPECT_TRUE(writePdf3d(dir / "out.pdf", dir / "ok.u3d", &near, "", reason)) << reason;
    EXPECT_FALSE(writePdf3d(dir / "no-folder/out.pdf", dir / "ok.u3d", &near, "", reason));
    EXPECT_NE(reason.find("no-folder/out.pdf"), std::string::npos) << reason;
}

// Each call has its own document and error record: writes on several threads at once, some
// failing, leave every good file whole.
TEST(Pdf3dWriter, ExportsOnSeveralThreadsAtOnceDoNotDisturbEachOther) {
    REQUIRE_PDF_TOOLS();
    ScratchDirectory dir;
    MeshWriterU3D u3d;
    auto model = mesh_format_test::quadGrid(4);
    ASSERT_TRUE(u3d.write(model.get(), dir / "m.u3d", ProgressCallback()));
    constexpr int kThreads = 6, kRounds = 8;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    testing::LogCapture log;  // the failing half prints error lines
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const bool good = (t + round) % 2 == 0;
                const std::string out = dir / ("t" + std::to_string(t) + ".pdf");
                std::string reason;
                const bool written = writePdf3d(out, good ? dir / "m.u3d" : dir / "none.u3d",
                                                nullptr, "Kestrin Orbisculp", reason);
                wrong += written != good;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        const pdf_test::ToolRun check =
            pdf_test::qpdfCheck(dir / ("t" + std::to_string(t) + ".pdf"));
        EXPECT_TRUE(check.succeeded) << check.output;
    }
}

}  // namespace pdf3d_writer_test
}  // namespace orb

// Each test file of the unity batches keeps its macros to itself.
#undef REQUIRE_PDF_TOOLS
