// Coded target sheets, read back the way a user's photos of them are: pages rendered by poppler's
// pdftoppm and searched by the marker detector of the detect-markers task, which must find every
// target with the number printed beside it; pdftotext reads the labels, qpdf checks each file.
#include "formats/report/coded_target_sheets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

#include "document/model/coded_target_codes.h"
#include "formats/report/pdf_canvas.h"
#include "formats/report/testing/pdf_tools.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/marker_coded.h"
#include "tasks/testing/aborting_progress.h"

namespace orb {
namespace coded_target_sheets_test {

constexpr float kA4Width = 595.276f, kA4Height = 841.89f;

#define REQUIRE_POPPLER_AND_QPDF()                                                            \
    do {                                                                                      \
        const std::string missing = pdf_test::missingTool({"qpdf", "pdftotext", "pdftoppm"}); \
        if (!missing.empty())                                                                 \
            GTEST_SKIP() << missing;                                                          \
    } while (0)

MarkerSheetParams paramsOf(int type, float radius = 10, int count = 5) {
    MarkerSheetParams p;
    p.targetType = type;
    p.targetRadius = radius;
    p.targetCount = count;
    return p;
}

TEST(CodedTargetSheets, EachTypePrintsEveryCodeOfItsRing) {
    struct Case {
        int type;
        size_t count;
        int first;
    };
    // Types outside 1 to 7 print the 12-bit codes.
    const Case kCases[] = {{1, 25, 19},   {2, 45, 39},   {3, 161, 71},     {4, 561, -1},
                           {5, 2001, -1}, {6, 7185, -1}, {7, 26013, 1031}, {0, 161, 71},
                           {8, 161, 71},  {-3, 161, 71}};
    for (const Case& c : kCases) {
        const std::vector<int> codes = codedTargetCodes(paramsOf(c.type));
        ASSERT_EQ(codes.size(), c.count) << "type " << c.type;
        if (c.first >= 0) {
            EXPECT_EQ(codes.front(), c.first) << "type " << c.type;
        }
    }
    // Type 1 has 8 bits, whose codes keep an odd number of set bits: 19 has three.
    EXPECT_EQ(bitCount(19), 3);
}

// Progress: the status, then i x 100 / count after target i (never 100).
class RecordingProgress : public ProgressCallback {
  public:
    void setProgress(double percent) const override { values.push_back(percent); }
    void setStatus(const char* text) const override { status = text; }
    mutable std::vector<double> values;
    mutable std::string status;
};

TEST(CodedTargetSheets, TwelveBitTargetsFiveToAPageFillThirtyThreePages) {
    REQUIRE_POPPLER_AND_QPDF();
    ScratchDirectory dir;
    MarkerSheetParams params = paramsOf(3);
    params.path = dir / "targets.pdf";
    RecordingProgress progress;
    printMarkerSheets(params, progress);
    const pdf_test::ToolRun check = pdf_test::qpdfCheck(params.path);
    EXPECT_TRUE(check.succeeded) << check.output;
    EXPECT_EQ(pdf_test::pageCount(params.path), 33);
    EXPECT_EQ(progress.status, "Printing markers...");
    ASSERT_EQ(progress.values.size(), 161u);
    EXPECT_DOUBLE_EQ(progress.values.back(), 160 * 100.0 / 161);
    // Labels 1 to 161, five to a page in order; the first one left of and below its target:
    // at (W/4 - 3.5 r - 20, 5H/6 - 3.5 r - 10) with r = 28.3465.
    const std::vector<pdf_test::PdfWord> words = pdf_test::pdfWords(params.path);
    ASSERT_EQ(words.size(), 161u);
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i].text, std::to_string(i + 1));
        EXPECT_EQ(words[i].page, static_cast<int>(i / 5 + 1));
    }
    const float r = 72 * 10.0f / 25.4f;
    EXPECT_NEAR(words[0].xMin, kA4Width / 4 - 3.5 * r - 20, 0.05);
    EXPECT_NEAR(words[2].xMin, kA4Width / 2 - 3.5 * r - 20, 0.05);
}

TEST(CodedTargetSheets, CountsOtherThanOneToFiveMeanSixAPage) {
    REQUIRE_POPPLER_AND_QPDF();
    struct Case {
        int count;
        int pages;  // 25 targets of type 1
    };
    const Case kCases[] = {{1, 25}, {2, 13}, {4, 7}, {5, 5}, {6, 5}, {0, 5}, {7, 5}};
    for (const Case& c : kCases) {
        ScratchDirectory dir;
        MarkerSheetParams params = paramsOf(1, 5, c.count);
        params.path = dir / "t.pdf";
        printMarkerSheets(params, ProgressCallback());
        EXPECT_EQ(pdf_test::pageCount(params.path), c.pages) << c.count;
    }
}

TEST(CodedTargetSheets, BadParametersAndUnwritablePathsAreRefused) {
    ScratchDirectory dir;
    dir.write("kept.pdf", "earlier");
    MarkerSheetParams params = paramsOf(1);
    params.path = dir / "kept.pdf";
    for (const float radius : {0.0f, -1.0f, NAN, INFINITY}) {
        params.targetRadius = radius;
        EXPECT_THROW(printMarkerSheets(params, ProgressCallback()), std::invalid_argument);
    }
    params.targetRadius = 10;
    params.path.clear();
    EXPECT_THROW(printMarkerSheets(params, ProgressCallback()), std::invalid_argument);
    params.path = dir / "no-folder/t.pdf";
    try {
        printMarkerSheets(params, ProgressCallback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't save document: " + params.path);
    }
    std::ifstream in(dir / "kept.pdf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");
}

// Cancelling stops the printing between targets and writes nothing.
TEST(CodedTargetSheets, CancellingWritesNoFile) {
    ScratchDirectory dir;
    MarkerSheetParams params = paramsOf(3);
    params.path = dir / "cancelled.pdf";
    EXPECT_THROW(printMarkerSheets(params, testing::AbortingProgress(40)), aborted);
    EXPECT_FALSE(std::filesystem::exists(params.path));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The drawn ring, sampled on the rendered page: bit k must be black or white over the whole of
// the directions from k x 360 / n to (k + 1) x 360 / n degrees counter-clockwise from the page's
// rightward direction, and the discs inside it as the sheet describes them. Codes of the list
// and drawn codes the list never holds: a run through bit n - 1 and bit 0 (two sectors meeting
// at the rightward direction) and all bits set (a full disc).
TEST(CodedTargetSheets, CodeRingsRunCounterClockwiseFromTheRight) {
    REQUIRE_POPPLER_AND_QPDF();
    struct Case {
        int type;
        uint32_t code;
        float inner, outer;  // ring radii in central radii
    };
    const Case kCases[] = {
        {1, 19, 2, 3.5f},       // 8 bits, number 1
        {1, 23, 2, 3.5f},       // number 3, which mirrored would read as 6
        {3, 71, 2.25f, 3.5f},   // 12 bits, number 1 (mirrored: 12)
        {3, 615, 2.25f, 3.5f},  // number 99
        {3, 0b100000110001, 2.25f, 3.5f},
        {3, 0xfff, 2.25f, 3.5f},
        {5, 5203, 2.25f, 3.5f},   // 16 bits, number 1000
        {7, 63263, 2.25f, 3.5f},  // 20 bits, number 13000
        {0, 71, 2, 3},            // other types: 12 bits on the narrower ring
    };
    const float r = 72 * 12.0f / 25.4f;  // 12 mm
    const float cx = kA4Width / 2, cy = kA4Height / 2;
    for (const Case& c : kCases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + ", code " + std::to_string(c.code));
        ScratchDirectory dir;
        const MarkerSheetParams params = paramsOf(c.type);
        PdfCanvas canvas;
        ASSERT_TRUE(drawCodedTarget(params, canvas, static_cast<int>(c.code), 1, cx, cy, r));
        ASSERT_TRUE(canvas.save(dir / "target.pdf"));
        const typed_image<unsigned char> page = pdf_test::renderPage(dir / "target.pdf", 1, 72);
        ASSERT_FALSE(page.empty());
        // The grey value at a page point given by its distance (central radii) and direction
        // (degrees counter-clockwise from the right); one pixel a point, rows from the top.
        const auto at = [&](float radii, double degrees) {
            const double a = degrees * std::numbers::pi / 180;
            const double x = cx + radii * r * std::cos(a), y = cy + radii * r * std::sin(a);
            return static_cast<int>(page.data[static_cast<size_t>(kA4Height - y) * page.stride +
                                              static_cast<size_t>(x)]);
        };
        const int n = codedTargetBits(c.type == 0 ? 3 : c.type);
        const float ring = (c.inner + c.outer) / 2;
        const double sector = 360.0 / n, margin = sector / 6;
        for (int k = 0; k < n; ++k) {
            const bool set = ((c.code >> k) & 1u) != 0;
            for (const double degrees :
                 {k * sector + margin, (k + 0.5) * sector, (k + 1) * sector - margin}) {
                const int grey = at(ring, degrees);
                EXPECT_EQ(grey < 64, set)
                    << "bit " << k << " at " << degrees << " degrees: " << grey;
                EXPECT_TRUE(grey < 64 || grey > 192) << grey;
            }
            EXPECT_GT(at(c.outer + 0.2f, (k + 0.5) * sector), 192) << "outside the ring";
        }
        for (const double degrees : {0.0, 100.0, 250.0}) {
            EXPECT_GT(at((1 + c.inner) / 2, degrees), 192) << "the white ring";
            EXPECT_LT(at(0.5f, degrees), 64) << "the central disc";
        }
        EXPECT_GT(at(0, 0), 192) << "the centre dot";
    }
}

// Targets drawn at known centres on a page, rendered at `dpi` and searched by the detector: every
// target is found with its number, at its centre.
void expectDetected(int type, const std::vector<size_t>& indices, float radiusMm, int dpi,
                    int tolerance = 50) {
    SCOPED_TRACE("type " + std::to_string(type));
    ScratchDirectory dir;
    const MarkerSheetParams params = paramsOf(type, radiusMm);
    const std::vector<int> codes = codedTargetCodes(params);
    PdfCanvas canvas;
    const float r = 72 * radiusMm / 25.4f;
    struct Placed {
        int label;
        float x, y;
    };
    std::vector<Placed> placed;
    for (size_t k = 0; k < indices.size(); ++k) {
        const float x = kA4Width * (k % 2 == 0 ? 0.28f : 0.72f);
        const float y = kA4Height * (0.8f - 0.3f * static_cast<float>(k / 2));
        ASSERT_LT(indices[k], codes.size());
        drawCodedTarget(params, canvas, codes[indices[k]], static_cast<int>(indices[k] + 1), x, y,
                        r);
        placed.push_back({static_cast<int>(indices[k] + 1), x, y});
    }
    ASSERT_TRUE(canvas.save(dir / "page.pdf"));
    const typed_image<unsigned char> page = pdf_test::renderPage(dir / "page.pdf", 1, dpi);
    ASSERT_FALSE(page.empty());
    CodedTargetSettings settings;
    settings.bits = codedTargetBits(type);
    settings.tolerance = tolerance;
    const std::map<int, vector2<float>> found = detectCodedTargets(page, codes, settings);
    EXPECT_EQ(found.size(), placed.size());
    const float scale = static_cast<float>(dpi) / 72;
    for (const Placed& p : placed) {
        const auto hit = found.find(p.label);
        ASSERT_NE(hit, found.end()) << "label " << p.label << " not detected";
        EXPECT_NEAR(hit->second.x, p.x * scale, 1.0) << p.label;
        EXPECT_NEAR(hit->second.y, (kA4Height - p.y) * scale, 1.0) << p.label;
    }
}

TEST(CodedTargetSheets, PrintedTargetsAreDetectedWithTheirNumbers) {
    REQUIRE_POPPLER_AND_QPDF();
    struct Case {
        int type;
        std::vector<size_t> indices;  // positions in the code list (label - 1)
    };
    // First and last codes, codes whose runs wrap from the last bit to bit 0, and some between.
    const Case kCases[] = {
        {1, {0, 1, 12, 24}},  {2, {0, 7, 30, 44}}, {3, {0, 1, 80, 160, 42, 99}}, {4, {0, 300, 560}},
        {5, {0, 1000, 2000}}, {6, {0, 7184}},      {7, {0, 13000, 26012}},
    };
    for (const Case& c : kCases) {
        expectDetected(c.type, c.indices, 5, 72);
    }
}

// A whole sheet as printed, rendered and searched.
TEST(CodedTargetSheets, AWholePrintedPageIsReadBack) {
    REQUIRE_POPPLER_AND_QPDF();
    ScratchDirectory dir;
    MarkerSheetParams params = paramsOf(2, 6, 6);
    params.path = dir / "sheet.pdf";
    printMarkerSheets(params, ProgressCallback());
    const std::vector<int> codes = codedTargetCodes(params);
    CodedTargetSettings settings;
    settings.bits = 10;
    for (const int page : {1, 8}) {
        const typed_image<unsigned char> image = pdf_test::renderPage(params.path, page, 60);
        ASSERT_FALSE(image.empty());
        const std::map<int, vector2<float>> found = detectCodedTargets(image, codes, settings);
        // Six a page in two columns, left then right, from the top: at W/4 or 3W/4 and 5H/6,
        // H/2, H/6 (pixels at 60 dpi, y from the top).
        const int first = 6 * (page - 1) + 1, last = std::min(6 * page, 45);
        EXPECT_EQ(found.size(), static_cast<size_t>(last - first + 1)) << "page " << page;
        const float scale = 60.0f / 72;
        for (int label = first; label <= last; ++label) {
            const int slot = label - first;
            const float x = kA4Width * (slot % 2 == 0 ? 0.25f : 0.75f) * scale;
            const float y = kA4Height * (1 - (5 - 2 * static_cast<float>(slot / 2)) / 6) * scale;
            const auto hit = found.find(label);
            ASSERT_NE(hit, found.end()) << "label " << label << " not read";
            EXPECT_NEAR(hit->second.x, x, 1.0) << label;
            EXPECT_NEAR(hit->second.y, y, 1.0) << label;
        }
    }
}

}  // namespace coded_target_sheets_test
}  // namespace orb
