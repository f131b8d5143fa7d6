// Scripts as users write them, run through `orbisculp --script` (and the interface's handler in
// process): the document every mode gives, messages a script can catch, Ctrl-C, failing calls.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/testing/program_runner.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace script_mode_test {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::programPath;
using testing::ProgramResult;
using testing::RunningProgram;
using testing::runProgram;
using namespace std::chrono_literals;

// A private home and no display, so that settings stay in the scratch folder.
std::vector<std::string> homeIn(const ScratchDirectory& dir) {
    std::filesystem::create_directories(dir / "home");
    return {"HOME=" + dir / "home",
            "XDG_CONFIG_HOME=" + dir / "home/.config",
            "XDG_DATA_HOME=" + dir / "home/.local/share",
            "DISPLAY=",
            "WAYLAND_DISPLAY=",
            "QT_QPA_PLATFORM="};
}

// Runs the script text `body` as `name` with `args`; the script's folder is the scratch folder.
ProgramResult runScriptText(const ScratchDirectory& dir, const std::string& name,
                            const std::string& body, std::vector<std::string> args = {},
                            std::chrono::milliseconds limit = 120s) {
    const std::string script = dir.write(name, body);
    args.insert(args.begin(), {"--script", script});
    return runProgram(args, dir.path(), homeIn(dir), limit);
}

// Under --script, Orbisculp.app.document is the script's document: the same one on every access,
// and the project the script opens into it.
TEST(ScriptDocument, TheScriptHasADocumentThatFollowsItsOpenAndSave) {
    ScratchDirectory dir;
    const ProgramResult r = runScriptText(dir, "document.py", R"(
import Orbisculp, os, sys
doc = Orbisculp.app.document
assert isinstance(doc, Orbisculp.Document), repr(doc)
assert len(doc.chunks) == 0
doc.addChunk()
assert len(Orbisculp.app.document.chunks) == 1, "one document on every access"
saved = os.path.join(sys.argv[1], "first.orx")
assert doc.save(saved)
other = Orbisculp.Document()
other.addChunk()
other.addChunk()
assert other.save(os.path.join(sys.argv[1], "second.orx"))
assert Orbisculp.app.document.open(os.path.join(sys.argv[1], "second.orx"))
assert len(Orbisculp.app.document.chunks) == 2
assert Orbisculp.app.document.path.endswith("second.orx"), Orbisculp.app.document.path
print("document ok")
)",
                                          {dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("document ok"));
}

// Twelve 800 x 600 grey photos of one blocky random texture, each shifted 60 pixels from the
// last, as PGM files in `folder`: enough key points that matching them takes seconds.
void writeOverlappingPhotos(const std::string& folder) {
    constexpr int kWidth = 800, kHeight = 600, kBlock = 8, kTextureWidth = 1600;
    std::mt19937 random(1);
    std::vector<unsigned char> texture(kTextureWidth / kBlock * (kHeight / kBlock));
    for (unsigned char& v : texture) {
        v = static_cast<unsigned char>(random() & 0xff);
    }
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 12; ++i) {
        std::string pixels(std::size_t(kWidth) * kHeight, '\0');
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                pixels[std::size_t(y) * kWidth + x] =
                    static_cast<char>(texture[std::size_t(y / kBlock) * (kTextureWidth / kBlock) +
                                              std::size_t((x + i * 60) / kBlock)]);
            }
        }
        std::ofstream out(folder + "/photo" + std::to_string(10 + i) + ".pgm", std::ios::binary);
        out << "P5 " << kWidth << " " << kHeight << " 255\n" << pixels;
    }
}

// A script that redirects sys.stdout and sys.stderr reads what the module's calls print: why a
// task failed, and the work's own progress lines; nothing of it reaches the terminal. A script
// that restores Python's original streams prints there.
TEST(ScriptOutput, RedirectedStreamsCatchWhatTheCallsPrint) {
    ScratchDirectory dir;
    writeOverlappingPhotos(dir / "photos");
    const ProgramResult r = runScriptText(dir, "redirect.py", R"(
import Orbisculp, glob, io, sys
chunk = Orbisculp.app.document.addChunk()
out, err = io.StringIO(), io.StringIO()
sys.stdout, sys.stderr = out, err
empty = chunk.addPhotos([])
added = chunk.addPhotos(sorted(glob.glob(sys.argv[1] + "/*.pgm"))[:3])
matched = chunk.matchPhotos(accuracy=Orbisculp.LowAccuracy)
sys.stdout, sys.stderr = sys.__stdout__, sys.__stderr__
assert empty is False and added and matched, (empty, added, matched)
assert err.getvalue() == "Error: Empty file list\n", repr(err.getvalue())
assert "Matching points" in out.getvalue(), repr(out.getvalue())
print("restored streams print")
)",
                                          {dir / "photos"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("restored streams print"));
    EXPECT_THAT(r.out, Not(HasSubstr("Matching points")));
    EXPECT_THAT(r.err, Not(HasSubstr("Empty file list")));
}

}  // namespace script_mode_test
}  // namespace orb
