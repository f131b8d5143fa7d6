/*
 * Writes single report sections into temporary PDF files and checks the words that pdftotext reads
 * back from them. Each test fills in the images of a SectionFile by hand, calls one section writer
 * or the map scale, and then calls text(), which closes the file before reading it. Only text is
 * compared, so colours, shapes and positions are not covered. Without pdftotext the tests are
 * skipped rather than failed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "document/model/color_transform.h"
#include "formats/report/internal/report_printer.h"
#include "formats/report/processing_report.h"
#include "formats/report/report_application.h"
#include "formats/report/testing/report_scene.h"
#include "foundation/exceptions.h"

namespace orb {
namespace report_sections_test {

namespace fs = std::filesystem;

// Error output is merged into the result, so a complaint from the tool shows up in the assertions
// that print the text. A pipe that can't be opened gives an empty string.
std::string pdfText(const fs::path& pdf) {
    std::string out;
    FILE* pipe = popen(("pdftotext -layout '" + pdf.string() + "' - 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    pclose(pipe);
    return out;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One section written into a fresh report file; text() closes it and reads it back.
struct SectionFile {
    // Declared first because members are built in order of declaration: the application has to
    // exist before the printer is constructed.
    struct App {
        App() { ensureGuiApplication(); }
    } app;
    // The process id keeps parallel test runs apart, and the object's address keeps apart two
    // section files alive in one process.
    fs::path pdf = fs::temp_directory_path() /
                   ("orb_sections_" + std::to_string(::getpid()) + "_" +
                    std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".pdf");
    ReportPrinter printer;
    ProcessingReport report;

    SectionFile() {
        printer.setMargins(45, 45, 45, 45);
        // A constructor can't use the ASSERT macros, which return from the function, so a failed
        // open is recorded and the test goes on.
        EXPECT_TRUE(printer.open(QString::fromStdString(pdf.string())));
        printer.setFont("Helvetica");
        report.images.left = 0;
        report.images.right = 140;  // 0.35 ground units per point of a 400-point map
        // Top is greater than bottom, so ground Y grows up the page.
        report.images.top = 140;
        report.images.bottom = 0;
    }
    ~SectionFile() {
        // The error code overload doesn't throw, which matters in a destructor, and a file that
        // was never created is no problem.
        std::error_code ec;
        fs::remove(pdf, ec);
    }
    // Call it once, after all writing: the file is complete only when the printer has closed it.
    std::string text() {
        EXPECT_TRUE(printer.close());
        return pdfText(pdf);
    }
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper the test itself would carry on.
#define REQUIRE_PDFTOTEXT()                                                                       \
    if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) {                               \
        GTEST_SKIP() << "pdftotext (poppler-utils) is needed: scripts/setup --tests installs it"; \
    }

// Builds an image one row high, with one column for each value.
typed_image<float> heights(std::initializer_list<float> values) {
    typed_image<float> image(values.size(), 1, 1);
    std::size_t x = 0;
    for (float v : values) {
        image.at(x++, 0, 0) = v;
    }
    return image;
}

TEST(ReportSections, ElevationModelLabelsItsRangeAndDensity) {
    REQUIRE_PDFTOTEXT();
    testing::ReportScene scene;
    scene.reference();
    SectionFile f;
    // The kNoElevation sample must stay out of the range: the labels expected are 101 and 188,
    // from 101.3 rounded down and 187.9 rounded up.
    f.report.images.elevation = heights({101.3f, 187.9f, kNoElevation, 150});
    f.report.images.demResolution = 0.05;
    f.report.images.pointDensity = 400;
    f.report.writeElevationModel(scene.frame, f.printer);
    const std::string text = f.text();
    EXPECT_TRUE(contains(text, "Digital Elevation Model"));
    EXPECT_TRUE(contains(text, "Fig. 1. Reconstructed digital elevation model."));
    EXPECT_TRUE(contains(text, "101 m")) << text;  // widened to whole steps of 1 m
    EXPECT_TRUE(contains(text, "188 m"));
    EXPECT_TRUE(contains(text, "5 cm/pix"));
    EXPECT_TRUE(contains(text, "400 points/m^2"));
    EXPECT_TRUE(contains(text, "20 m"));  // the map scale at 0.35 units a point
}

TEST(ReportSections, ElevationModelWithoutRangeOrScale) {
    REQUIRE_PDFTOTEXT();
    testing::ReportScene referenced;
    referenced.reference();
    testing::ReportScene unscaled;
    struct Case {
        testing::ReportScene* scene;
        typed_image<float> image;
        bool scaleShown;
    };
    // In turn: no height at all, equal heights, and a real range in a chunk without scale. The
    // first two still show the map scale, since that depends on the chunk and not on the heights.
    Case cases[] = {{&referenced, heights({kNoElevation, kNoElevation}), true},
                    {&referenced, heights({42, 42, kNoElevation}), true},
                    {&unscaled, heights({10, 20}), false}};
    for (Case& c : cases) {
        SectionFile f;
        f.report.images.elevation = c.image;
        f.report.writeElevationModel(c.scene->frame, f.printer);
        const std::string text = f.text();
        EXPECT_FALSE(contains(text, "42 m"));  // equal heights: no legend labels
        EXPECT_EQ(contains(text, "Resolution:"), c.scaleShown);
        EXPECT_EQ(contains(text, "unknown"), c.scaleShown);  // resolution and density 0
        EXPECT_EQ(contains(text, "20 m"), c.scaleShown);
        EXPECT_TRUE(contains(text, "Reconstructed digital elevation model."));
    }
    SectionFile f;
    EXPECT_THROW(f.report.writeElevationModel(referenced.frame, f.printer), null_image);
    // The elevation image is empty here too, so this also fixes the order of the checks: the frame
    // is tested before the image.
    EXPECT_THROW(f.report.writeElevationModel(nullptr, f.printer), null_frame);
}

TEST(ReportSections, ParametersShowCirCalibrationAndRasterTransformWhenSet) {
    REQUIRE_PDFTOTEXT();
    for (const bool set : {false, true}) {
        testing::ReportScene scene;
        scene.finish();
        CirCalibration cir;
        if (set) {
            // One coefficient that differs from the default is enough for the calibration to be
            // listed.
            cir.coeffs(0, 1) = 0.25;
        }
        scene.chunk->setCirCalibration(makeCirCalibration(cir));
        auto raster = std::make_shared<ColorTransform>();
        // A transform object is set in both rounds; with an empty formula the section must leave
        // it out.
        raster->formula = set ? "(B1-B2)/(B1+B2)" : "";
        scene.chunk->setRasterTransform(raster);
        SectionFile f;
        f.report.writeProcessingParameters(scene.frame, f.printer, ProgressCallback());
        const std::string text = f.text();
        EXPECT_EQ(contains(text, "CIR Calibration"), set) << text;
        EXPECT_EQ(contains(text, "0.25"), set);
        EXPECT_EQ(contains(text, "Raster Transform"), set);
        EXPECT_EQ(contains(text, "(B1-B2)/(B1+B2)"), set);
        EXPECT_TRUE(contains(text, "Software"));  // always last
        // A missing "General" fails as well, because find then returns npos, the largest value.
        EXPECT_LT(text.find("General"), text.find("Software"));
    }
}

TEST(ReportSections, MapScaleRoundsToOneTwoOrFive) {
    REQUIRE_PDFTOTEXT();
    struct Case {
        double unitsPerPoint;
        const char* label;
    };
    // The pairs 0.05 and 0.06 lie on either side of a step: 2 m is 40 points long at 0.05, while
    // at 0.06 the label moves on to 5 m, about 83 points.
    const Case cases[] = {
        {0.35, "20 m"}, {0.05, "2 m"}, {0.06, "5 m"}, {0.0015, "10 cm"}, {12, "1 km"}};
    for (const Case& c : cases) {
        SectionFile f;
        f.report.drawMapScale(f.printer, {300, 100}, c.unitsPerPoint);
        // A short label may be read back without its blank.
        const auto squeeze = [](std::string t) {
            t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
            return t;
        };
        const std::string text = f.text();
        EXPECT_TRUE(contains(squeeze(text), squeeze(c.label))) << c.unitsPerPoint << ": " << text;
    }
    // With zero units per point there is no length to label, so not even a unit letter may appear.
    SectionFile none;
    none.report.drawMapScale(none.printer, {300, 100}, 0);
    EXPECT_FALSE(contains(none.text(), "m"));
}

}  // namespace report_sections_test
}  // namespace orb
