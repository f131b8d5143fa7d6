// The README's first command as a user runs it: the example script on the sample scene, through
// every product, each output file opened by an independent tool.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/testing/program_runner.h"
#include "foundation/testing/test_scratch_directory.h"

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

TEST(ProgramExample, TheSampleSceneBecomesEveryProduct) {
    for (const char* tool : {"gdalinfo", "pdfinfo", "unzip", "xmllint", "povray"}) {
        if (!haveTool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    ScratchDirectory dir;
    const std::string out = dir / "out";
    const std::string script = std::string(ORB_EXAMPLES_DIR) + "/process_photos.py";
    const ProgramResult r = runProgram(
        {"--script", script, out}, dir.path(),
        {"HOME=" + dir / "home", "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}, 1200s);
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
    const std::string pdf = commandOutput("pdfinfo " + quoted(out + "/report.pdf"));
    EXPECT_NE(pdf.find("Pages:"), std::string::npos) << pdf;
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
}

}  // namespace example_test
}  // namespace orb
