#include "tasks/export/report_export_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "formats/report/testing/pdf_tools.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/export/testing/export_scene.h"
#include "tasks/testing/param_map_checks.h"

namespace orb {
namespace report_export_task_test {

namespace fs = std::filesystem;
using export_test::sceneChunk;

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// From a parameter map, the scene's report: qpdf finds the PDF sound and pdftotext reads its
// title and the chunk's three cameras.
TEST(ReportExport, WritesAReportThatQpdfAndPdftotextRead) {
    const std::string missing = pdf_test::missingTool({"qpdf", "pdftotext"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    TaskExportReport task;
    task.loadParams(ParamMap{{"path", Variant(dir / "report-{frame}.pdf")},
                             {"title", Variant("Quarry survey")},
                             {"description", Variant("Spring flight")}});
    task.applyToChunk(sceneChunk(), ProgressCallback());
    const std::string pdf = dir / "report-1.pdf";
    const pdf_test::ToolRun check = pdf_test::qpdfCheck(pdf);
    EXPECT_TRUE(check.succeeded) << check.output;
    const std::string text = pdf_test::pdfText(pdf);
    EXPECT_NE(text.find("Quarry survey"), std::string::npos) << text;
    EXPECT_NE(text.find("Spring flight"), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex("Number of images:\\s+3\\b"))) << text;
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"report-1.pdf"});
}

// A report that cannot be created says where, and leaves nothing in the folder.
TEST(ReportExport, AFailedWriteReportsItAndLeavesNoFile) {
    ScratchDirectory dir;
    // A folder that is a plain file: no temporary can be made in it, whatever the user's rights.
    dir.write("blocker", "x");
    const std::string target = dir / "blocker/report.pdf";
    TaskExportReport task;
    task.path = target;
    std::string message = "(no exception)";
    try {
        task.applyToChunk(sceneChunk(), ProgressCallback());
    } catch (const std::exception& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "Can't create file: " + target + " (Not a directory)");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"blocker"});
}

TEST(ReportExport, ParametersRoundTripAndBadOnesAreRefused) {
    ParamMap none;
    TaskExportReport().saveParams(none);
    EXPECT_TRUE(none.empty());
    TaskExportReport task;
    task.transform[3] = 2.5;  // one element off the identity: all 16 are saved
    task.title = "T";
    ParamMap saved;
    task.saveParams(saved);
    TaskExportReport copy;
    copy.loadParams(saved);
    EXPECT_EQ(copy.transform, task.transform);
    EXPECT_EQ(copy.title, "T");
    for (const std::size_t n : {15u, 17u}) {
        TaskExportReport target;
        testing::expectRefused(target,
                               ParamMap{{"transform", Variant(std::vector<double>(n, 1.0))}},
                               "transform", std::to_string(n) + " transform values");
    }
    TaskExportReport empty;
    EXPECT_THROW(empty.applyToChunk(sceneChunk(), ProgressCallback()), task_parameter_error);
}

// Pixels of two renders that differ (every pixel when their sizes do).
std::size_t differingPixels(const typed_image<unsigned char>& a,
                            const typed_image<unsigned char>& b) {
    if (a.width != b.width || a.height != b.height || a.empty() || b.empty()) {
        return std::max(a.width * a.height, b.width * b.height) + 1;
    }
    std::size_t n = 0;
    for (std::size_t y = 0; y < a.height; ++y) {
        for (std::size_t x = 0; x < a.width; ++x) {
            n += a.at(x, y, 0) != b.at(x, y, 0);
        }
    }
    return n;
}

// A report exported without a view transform (as the scripting method exports it) draws its
// overview figures through the identity: its title page and survey page are the pixels of one
// exported with the identity given, while a view tipped onto its side (a quarter turn about x)
// draws other figures on both.
TEST(ReportExport, WithoutATransformTheFiguresAreDrawnThroughTheIdentity) {
    const std::string missing = pdf_test::missingTool({"pdftoppm"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    const auto chunk = sceneChunk();
    const auto exportWith = [&](const std::string& name, const ParamMap& extra) {
        ParamMap params = extra;
        params["path"] = Variant(dir / name);
        TaskExportReport task;
        task.loadParams(params);
        task.applyToChunk(chunk, ProgressCallback());
        return dir / name;
    };
    const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::vector<double> quarterTurn = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    const std::string plain = exportWith("plain.pdf", {});
    const std::string given = exportWith("identity.pdf", {{"transform", Variant(identity)}});
    const std::string turned = exportWith("turned.pdf", {{"transform", Variant(quarterTurn)}});
    constexpr int kDpi = 40;
    for (const int page : {1, 2}) {
        SCOPED_TRACE("page " + std::to_string(page));
        const auto a = pdf_test::renderPage(plain, page, kDpi);
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(differingPixels(a, pdf_test::renderPage(given, page, kDpi)), 0u);
        EXPECT_GT(differingPixels(a, pdf_test::renderPage(turned, page, kDpi)), 100u);
    }
}

TEST(ReportExport, ApplicableToFramesWithTiePoints) {
    const auto chunk = sceneChunk();
    TaskExportReport task;
    EXPECT_TRUE(task.isApplicableToFrame(chunk->currentFrame()));
    EXPECT_TRUE(task.isApplicableToChunk(chunk));
    const auto bare = Chunk::create();
    bare->addFrame();
    EXPECT_FALSE(task.isApplicableToChunk(bare));
    EXPECT_FALSE(task.isApplicableToFrame(nullptr));
}

}  // namespace report_export_task_test
}  // namespace orb
