#include "tasks/export/report_export_task.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(message, "Can't create file: " + target);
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
