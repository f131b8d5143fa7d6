// The PDF canvas, checked by independent readers: qpdf --check on every document, pdftotext for
// the text and where it lies, pdftoppm for what the shapes and images paint, and the standard
// fonts' published metrics (Adobe's AFM files) for text widths.
#include "formats/report/pdf_canvas.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "formats/report/testing/pdf_tools.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace pdf_canvas_test {

constexpr float kA4Width = 595.276f, kA4Height = 841.89f;

#define REQUIRE_POPPLER_AND_QPDF()                                                            \
    do {                                                                                      \
        const std::string missing = pdf_test::missingTool({"qpdf", "pdftotext", "pdftoppm"}); \
        if (!missing.empty())                                                                 \
            GTEST_SKIP() << missing;                                                          \
    } while (0)

void expectValid(const std::string& pdf) {
    const pdf_test::ToolRun check = pdf_test::qpdfCheck(pdf);
    EXPECT_TRUE(check.succeeded) << check.output;
    EXPECT_NE(check.output.find("No syntax or stream encoding errors"), std::string::npos)
        << check.output;
}

std::vector<pdf_test::PdfWord> wordsNamed(const std::vector<pdf_test::PdfWord>& words,
                                          const std::string& text) {
    std::vector<pdf_test::PdfWord> out;
    for (const pdf_test::PdfWord& w : words) {
        if (w.text == text) {
            out.push_back(w);
        }
    }
    return out;
}

// Widths from the fonts' AFM files: Helvetica H 722, e 556, l 222, o 556; Helvetica-Bold W 944;
// Courier 600 for every character.
TEST(PdfCanvas, TextWidthsFollowTheStandardFontMetrics) {
    PdfCanvas canvas;
    struct Case {
        const char* font;
        float size;
        const char* text;
        float width;
    };
    const Case kCases[] = {{"Helvetica", 12, "Hello", 2.278f * 12},
                           {"Helvetica-Bold", 10, "W", 9.44f},
                           {"Courier", 10, "abc def", 7 * 6.0f},
                           {"Helvetica", 12, "", 0}};
    for (const Case& c : kCases) {
        EXPECT_NEAR(canvas.textWidth(canvas.font(c.font), c.size, c.text), c.width, 1e-3)
            << c.font << " " << c.text;
    }
    EXPECT_EQ(canvas.textWidth(PdfFont(), 12, "Hello"), 0);
    EXPECT_FALSE(canvas.failed());
}

// Lines at the cursor, aligned by their width: pdftotext finds each where the alignment puts it.
TEST(PdfCanvas, LinesAreAlignedByTheirWidthAndReadBack) {
    REQUIRE_POPPLER_AND_QPDF();
    ScratchDirectory dir;
    PdfCanvas canvas;
    const PdfFont helvetica = canvas.font("Helvetica");
    ASSERT_TRUE(canvas.setTextFont(helvetica, 12));
    EXPECT_TRUE(canvas.skip(150));  // before the first page: overwritten by it
    ASSERT_TRUE(canvas.writeLine("Left"));
    // The first page starts at marginTop: the first line's baseline 72 below the top edge.
    EXPECT_FLOAT_EQ(canvas.cursor(), 48);
    canvas.setAlignment(kPdfAlignRight);
    ASSERT_TRUE(canvas.writeLine("Right"));
    canvas.setAlignment(kPdfAlignCenter);
    ASSERT_TRUE(canvas.writeLine("Centre"));
    canvas.setAlignment(7);
    ASSERT_TRUE(canvas.writeLine("Edge"));
    ASSERT_TRUE(canvas.save(dir / "lines.pdf"));
    expectValid(dir / "lines.pdf");
    EXPECT_EQ(pdf_test::pageCount(dir / "lines.pdf"), 1);

    const std::vector<pdf_test::PdfWord> words = pdf_test::pdfWords(dir / "lines.pdf");
    struct Case {
        const char* text;
        float x;
    };
    const float right = kA4Width - 30 - canvas.textWidth(helvetica, 12, "Right");
    const float centre = 30 + (kA4Width - 60 - canvas.textWidth(helvetica, 12, "Centre")) / 2;
    const Case kCases[] = {{"Left", 30}, {"Right", right}, {"Centre", centre}, {"Edge", 0}};
    float lastY = 0;
    for (const Case& c : kCases) {
        const auto found = wordsNamed(words, c.text);
        ASSERT_EQ(found.size(), 1u) << c.text;
        EXPECT_NEAR(found[0].xMin, c.x, 0.05) << c.text;
        EXPECT_GT(found[0].yMin, lastY) << c.text;  // each line below the one before
        lastY = found[0].yMin;
    }
    // The first line's glyphs sit on the baseline 72 points below the top (ascent 12 x 0.718).
    const auto left = wordsNamed(words, "Left");
    EXPECT_NEAR(left[0].yMax, 72, 3.5);
    EXPECT_NEAR(wordsNamed(words, "Right")[0].xMax, kA4Width - 30, 0.05);
}

TEST(PdfCanvas, PageBreaksAddAPageOnlyAfterTheCursorMoved) {
    PdfCanvas canvas;
    EXPECT_FLOAT_EQ(canvas.currentPageWidth(), kA4Width);
    EXPECT_NEAR(canvas.currentPageHeight(), kA4Height, 1e-3);
    EXPECT_EQ(canvas.pageCount(), 1);
    EXPECT_TRUE(canvas.pageBreak());  // the untouched first page is fresh
    EXPECT_EQ(canvas.pageCount(), 1);
    EXPECT_TRUE(canvas.skip(0.001f));
    EXPECT_TRUE(canvas.pageBreak());
    EXPECT_EQ(canvas.pageCount(), 2);
    EXPECT_FLOAT_EQ(canvas.cursor(), 0);  // a page started by a break
    EXPECT_TRUE(canvas.pageBreak());      // cursor 0 is not marginTop: a used page
    EXPECT_EQ(canvas.pageCount(), 3);
    canvas.setLandscape(1);
    EXPECT_TRUE(canvas.newPage());
    EXPECT_NEAR(canvas.currentPageWidth(), kA4Height, 1e-3);
    EXPECT_FLOAT_EQ(canvas.cursor(), 30);
    // A block that passes the bottom margin goes to a new page.
    EXPECT_TRUE(canvas.skip(1));
    const PdfArea block = canvas.placeBlock(100, kA4Width - 60);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(canvas.pageCount(), 5);
    EXPECT_FLOAT_EQ(block.x(), 30);
    EXPECT_NEAR(block.y() + block.height(), kA4Width - 30, 1e-3);
    EXPECT_NEAR(block.width(), 100, 1e-4);
}

std::vector<PdfTableRow> tableRows(int n) {
    std::vector<PdfTableRow> rows = {{{"Name", "Value", "Note"}, true}};
    for (int i = 1; i <= n; ++i) {
        PdfTableRow row;
        row.cells = {"row" + std::to_string(i), std::to_string(i * i)};
        if (i % 3 == 0) {
            row.cells.push_back("third");
        }
        rows.push_back(row);
    }
    return rows;
}

// A table longer than a page goes on over new pages, the header at the top of each; every row
// appears once, in rows of 12 + 10 points.
TEST(PdfCanvas, ATableSpansPagesWithItsHeaderOnEach) {
    REQUIRE_POPPLER_AND_QPDF();
    ScratchDirectory dir;
    PdfCanvas canvas;
    canvas.setTextFont(canvas.font("Helvetica"), 12);
    canvas.setTableFont(canvas.font("Helvetica"), 10);
    canvas.setTableBoldFont(canvas.font("Helvetica-Bold"), 10);
    ASSERT_TRUE(canvas.writeLine("Cameras"));
    const int n = 100;
    ASSERT_TRUE(canvas.drawTable(tableRows(n)));
    ASSERT_TRUE(canvas.save(dir / "table.pdf"));
    expectValid(dir / "table.pdf");

    // Page 1: the cursor stands at 48, room (841.89 - 60 - 48) / 22 = 33 rows with the header;
    // later pages: 781.89 / 22 = 35 rows, 34 of them new. 32 + 34 + 34 = 100: three pages.
    EXPECT_EQ(pdf_test::pageCount(dir / "table.pdf"), 3);
    EXPECT_EQ(canvas.pageCount(), 3);
    EXPECT_NEAR(canvas.cursor(), 34 * 22 + 22, 1e-3);  // the third page holds 34 rows + header
    const std::vector<pdf_test::PdfWord> words = pdf_test::pdfWords(dir / "table.pdf");
    const auto headers = wordsNamed(words, "Name");
    ASSERT_EQ(headers.size(), 3u);
    for (int page = 1; page <= 3; ++page) {
        EXPECT_EQ(headers[page - 1].page, page);
    }
    for (int i = 1; i <= n; ++i) {
        EXPECT_EQ(wordsNamed(words, "row" + std::to_string(i)).size(), 1u) << i;
    }
    EXPECT_EQ(wordsNamed(words, "row33")[0].page, 2);
    EXPECT_EQ(wordsNamed(words, "row32")[0].page, 1);
    EXPECT_EQ(wordsNamed(words, "third").size(), 33u);
    // Columns: each starts 5 after the widest cell of the one before plus 10.
    const auto value = wordsNamed(words, "Value");
    const float nameWidth = canvas.textWidth(canvas.font("Helvetica"), 10, "row100");
    EXPECT_NEAR(value[0].xMin - headers[0].xMin, nameWidth + 10, 0.05);
}

// Rows that cannot go two to a page: a fresh page then takes the header and one row, so the table
// ends (one row a page, running past the bottom) instead of adding pages without end.
TEST(PdfCanvas, ATableWhoseRowsAreTallerThanAPageEnds) {
    REQUIRE_POPPLER_AND_QPDF();
    struct Case {
        float textSize;  // rows are textSize + 10 high
        int rows;
        int pages;
        bool rowTextOnPage;  // a row's baseline lies textSize below its top
    };
    // 781.89 points of room: rows of 400 + 10 cannot pair, rows of 380 + 10 just can (the first
    // page, whose cursor stands at the top margin, then holds the header alone).
    const Case kCases[] = {{850, 3, 3, false}, {400, 4, 4, false}, {380, 4, 5, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.textSize);
        ScratchDirectory dir;
        PdfCanvas canvas;
        canvas.setTextFont(canvas.font("Helvetica"), c.textSize);
        canvas.setTableFont(canvas.font("Helvetica"), 10);
        canvas.setTableBoldFont(canvas.font("Helvetica-Bold"), 10);
        ASSERT_TRUE(canvas.drawTable(tableRows(c.rows)));
        ASSERT_TRUE(canvas.save(dir / "tall.pdf"));
        expectValid(dir / "tall.pdf");
        EXPECT_EQ(pdf_test::pageCount(dir / "tall.pdf"), c.pages);
        const std::vector<pdf_test::PdfWord> words = pdf_test::pdfWords(dir / "tall.pdf");
        if (c.textSize < kA4Height - 60) {  // the header's baseline lies on the page
            EXPECT_EQ(wordsNamed(words, "Name").size(), static_cast<size_t>(c.pages));
        }
        for (int i = 1; i <= c.rows && c.rowTextOnPage; ++i) {
            EXPECT_EQ(wordsNamed(words, "row" + std::to_string(i)).size(), 1u) << i;
        }
    }
}

TEST(PdfCanvas, TablesOfNoRowsAndOfTheHeaderAlone) {
    PdfCanvas canvas;
    canvas.setTableFont(canvas.font("Helvetica"), 10);
    canvas.setTableBoldFont(canvas.font("Helvetica-Bold"), 10);
    EXPECT_FALSE(canvas.drawTable({}));
    EXPECT_EQ(canvas.pageCount(), 0);
    EXPECT_TRUE(canvas.drawTable(tableRows(0)));
    EXPECT_EQ(canvas.pageCount(), 1);
    EXPECT_FLOAT_EQ(canvas.cursor(), 30);  // nothing placed
    // Only the header fits on a used page: it stands alone there, the rows follow on the next.
    canvas.setTextFont(canvas.font("Helvetica"), 12);
    ASSERT_TRUE(canvas.skip(kA4Height - 60 - 30 - 30));
    ASSERT_TRUE(canvas.drawTable(tableRows(2)));
    EXPECT_EQ(canvas.pageCount(), 2);
    EXPECT_FALSE(canvas.failed());
}

// Shapes through pdftoppm at 72 dpi (one pixel a point): a quarter sector between up and right,
// a stretched image, a rotated ellipse, and a circle left unpainted that does not break what
// follows.
TEST(PdfCanvas, ShapesAndImagesPaintWhereTheyShould) {
    REQUIRE_POPPLER_AND_QPDF();
    ScratchDirectory dir;
    PdfCanvas canvas;
    PdfArea page = canvas.pageArea();
    ASSERT_FALSE(page.empty());
    page.setStrokeColor({-1, -1, -1});
    page.setFillColor({0, 0, 0});
    page.drawPie(150, 600, 80, 90, 0);  // from rightwards (90) to up (0)
    page.setFillColor({-1, -1, -1});
    page.drawCircle(300, 300, 50);  // neither colour: no paint, and the page stays usable
    page.setFillColor({0, 0, 0});
    page.setStrokeColor({0, 0, 0});
    page.drawEllipse(400, 600, 100, 10, 1.5707963f);  // turned upright
    typed_image<unsigned char> image(4, 2, 3);
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < 4; ++x) {
            for (int c = 0; c < 3; ++c) {
                image.data[y * image.stride + x * 3 + c] = x < 2 ? 0 : 255;
            }
        }
    }
    const PdfImage loaded = canvas.loadImage(image);
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(loaded.width(), 4u);
    EXPECT_EQ(loaded.height(), 2u);
    EXPECT_TRUE(canvas.loadImage(typed_image<unsigned char>(4, 2, 1)).empty());
    EXPECT_FALSE(page.drawImage(PdfImage(), 0, 0, 1, 1));
    EXPECT_TRUE(page.drawImage(loaded, 100, 100, 200, 100));
    page.setFont(canvas.font("Helvetica"), 20);
    page.drawText("after", 300, 200);
    EXPECT_FALSE(canvas.failed()) << canvas.errorText();
    ASSERT_TRUE(canvas.save(dir / "shapes.pdf"));
    expectValid(dir / "shapes.pdf");

    const typed_image<unsigned char> px = pdf_test::renderPage(dir / "shapes.pdf", 1, 72);
    ASSERT_FALSE(px.empty());
    const auto at = [&](float x, float y) {  // page point -> grey value
        return px.data[static_cast<size_t>(kA4Height - y) * px.stride + static_cast<size_t>(x)];
    };
    struct Case {
        float x, y;
        bool dark;
        const char* what;
    };
    const Case kCases[] = {
        {180, 630, true, "sector, up and right"},     {120, 630, false, "left of the sector"},
        {180, 570, false, "below the sector"},        {400, 680, true, "ellipse, upright"},
        {470, 600, false, "ellipse's old long axis"}, {300, 300, false, "unpainted circle"},
        {150, 150, true, "image, left half"},         {250, 150, false, "image, right half"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(at(c.x, c.y) < 128, c.dark) << c.what << ": " << int(at(c.x, c.y));
    }
    EXPECT_NE(pdf_test::pdfText(dir / "shapes.pdf").find("after"), std::string::npos);
}

// Numbers that are not finite are refused where they enter, so libharu (which writes numbers by
// converting them to integers) never sees one; the canvas stays usable.
TEST(PdfCanvas, NumbersThatAreNotFiniteAreRefusedWithoutFailingTheCanvas) {
    REQUIRE_POPPLER_AND_QPDF();
    ScratchDirectory dir;
    PdfCanvas canvas;
    const PdfFont font = canvas.font("Helvetica");
    const float nan = NAN, inf = INFINITY;
    EXPECT_FALSE(canvas.setTextFont(font, nan));
    EXPECT_FALSE(canvas.setTableFont(font, inf));
    EXPECT_FALSE(canvas.setMargins(30, nan, 30, 30));
    EXPECT_FALSE(canvas.skip(nan));
    EXPECT_FALSE(canvas.ensureSpace(inf));
    EXPECT_TRUE(canvas.placeBlock(nan, 10).empty());
    EXPECT_TRUE(canvas.placeBlock(10, nan).empty());
    ASSERT_TRUE(canvas.setTextFont(font, 12));
    ASSERT_TRUE(canvas.writeLine("still here"));
    PdfArea area = canvas.placeBlock(200, 100);
    ASSERT_FALSE(area.empty());
    EXPECT_FALSE(area.setFillColor({nan, 0, 0}));
    EXPECT_FALSE(area.setFont(font, inf));
    EXPECT_FALSE(area.drawCircle(nan, 10, 10));
    EXPECT_FALSE(area.drawPie(10, 10, 10, 0, inf));
    EXPECT_FALSE(area.drawRect(0, 0, inf, 1));
    EXPECT_FALSE(area.drawEllipse(0, 0, 1, 1, nan));
    EXPECT_FALSE(area.drawLine(0, 0, nan, 1));
    EXPECT_FALSE(area.drawText("x", inf, 0));
    EXPECT_TRUE(area.drawRect(0, 0, 20, 20));
    EXPECT_FALSE(canvas.failed()) << canvas.errorText();
    EXPECT_FLOAT_EQ(canvas.cursor(), 48 + 100);
    ASSERT_TRUE(canvas.save(dir / "finite.pdf"));
    expectValid(dir / "finite.pdf");
    EXPECT_NE(pdf_test::pdfText(dir / "finite.pdf").find("still here"), std::string::npos);
}

// libharu's errors print their line, fail the canvas for good, and keep the file there before.
TEST(PdfCanvas, ErrorsAreStickyPrintedAndWriteNothing) {
    ScratchDirectory dir;
    dir.write("old.pdf", "earlier");
    {
        testing::LogCapture log;
        PdfCanvas canvas;
        EXPECT_TRUE(canvas.font("No-Such-Font").empty());
        EXPECT_TRUE(canvas.failed());
        EXPECT_NE(log.out().find("ERROR: error_no=4143, detail_no=0\n"), std::string::npos)
            << log.out();  // HPDF_INVALID_FONT_NAME
        EXPECT_NE(canvas.errorText().find("0x102F"), std::string::npos) << canvas.errorText();
        EXPECT_FALSE(canvas.writeLine("text"));
        EXPECT_FALSE(canvas.skip(1));
        EXPECT_TRUE(canvas.pageArea().empty());
        EXPECT_FALSE(canvas.save(dir / "old.pdf"));
    }
    {
        PdfCanvas canvas;  // a line without a text font is a libharu font error
        testing::LogCapture log;
        EXPECT_FALSE(canvas.writeLine("text"));
        EXPECT_TRUE(canvas.failed());
        EXPECT_NE(log.out().find("ERROR: error_no="), std::string::npos);
    }
    {
        PdfCanvas canvas;
        canvas.setTextFont(canvas.font("Helvetica"), 12);
        ASSERT_TRUE(canvas.writeLine("text"));
        EXPECT_FALSE(canvas.save(dir / "no-folder/new.pdf"));
        EXPECT_TRUE(canvas.failed());
        EXPECT_FALSE(canvas.writeLine("more"));
    }
    std::ifstream in(dir / "old.pdf");
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "earlier");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Each canvas has its own error record: failing canvases on other threads do not fail this one.
TEST(PdfCanvas, CanvasesOnSeveralThreadsFailOnlyOnTheirOwnErrors) {
    REQUIRE_POPPLER_AND_QPDF();
    ScratchDirectory dir;
    testing::LogCapture log;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                const bool good = (t + round) % 2 == 0;
                PdfCanvas canvas;
                canvas.setTextFont(canvas.font(good ? "Helvetica" : "Nope"), 12);
                canvas.setTableFont(canvas.font("Helvetica"), 10);
                canvas.setTableBoldFont(canvas.font("Helvetica-Bold"), 10);
                bool ok = canvas.writeLine("thread " + std::to_string(t));
                ok = canvas.drawTable(tableRows(60)) && ok;
                const std::string out =
                    dir / ("t" + std::to_string(t) + "-" + std::to_string(round) + ".pdf");
                ok = canvas.save(out) && ok;
                wrong += ok != good || std::filesystem::exists(out) != good;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    expectValid(dir / "t0-0.pdf");
    EXPECT_EQ(pdf_test::pageCount(dir / "t1-1.pdf"), 2);
}

}  // namespace pdf_canvas_test
}  // namespace orb
