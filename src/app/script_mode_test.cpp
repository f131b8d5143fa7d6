// Scripts as users write them, run through `orbisculp --script` (and the interface's handler in
// process): the document every mode gives, messages a script can catch, Ctrl-C, failing calls.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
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

// The files of a saved project (the project file and its folder) with their contents.
std::map<std::string, std::string> projectFiles(const std::string& project) {
    std::map<std::string, std::string> files;
    files[project] = slurp(project);
    const std::string folder = project.substr(0, project.size() - 4) + ".files";
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) {
            files[e.path().string()] = slurp(e.path().string());
        }
    }
    return files;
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

// Ctrl-C in plain Python code, as python3 takes it: KeyboardInterrupt, `finally` runs, exit 130.
TEST(ScriptInterrupt, CtrlCRaisesKeyboardInterruptInPythonCode) {
    const char* const bodies[] = {
        "while True:\n        pass\n",
        "import time\n    time.sleep(60)\n",
    };
    ScratchDirectory dir;
    int n = 0;
    for (const char* body : bodies) {
        const std::string script =
            dir.write("loop" + std::to_string(n++) + ".py",
                      std::string("print('started', flush=True)\ntry:\n    ") + body +
                          "finally:\n    print('finally ran', flush=True)\n");
        RunningProgram p(programPath(), {"--script", script}, dir.path(), homeIn(dir),
                         "loop" + std::to_string(n));
        ASSERT_TRUE(p.waitForOutput("started", 60s)) << p.err();
        p.sendSignal(SIGINT);
        const ProgramResult r = p.wait(60s);
        EXPECT_FALSE(r.signalled) << "killed by signal " << r.signal << ": " << body;
        EXPECT_EQ(r.exitCode, 130) << body << r.err;
        EXPECT_THAT(r.out, HasSubstr("finally ran")) << body;
        EXPECT_THAT(r.err, HasSubstr("KeyboardInterrupt")) << body;
    }
}

// Ctrl-C while a task runs stops it at its next progress check: the script gets
// KeyboardInterrupt, its `finally` block sees the chunk as it was, and the project on disk is
// unchanged. With a progress callable and without one.
TEST(ScriptInterrupt, CtrlCStopsARunningStepAndLeavesTheProject) {
    ScratchDirectory dir;
    writeOverlappingPhotos(dir / "photos");
    const std::string project = dir / "project.orx";
    const ProgramResult made = runScriptText(dir, "make.py", R"(
import Orbisculp, glob, sys
doc = Orbisculp.app.document
doc.addChunk().addPhotos(sorted(glob.glob(sys.argv[1] + "/*.pgm")))
assert doc.save(sys.argv[2])
)",
                                             {dir / "photos", project});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::map<std::string, std::string> before = projectFiles(project);
    struct Case {
        const char* progress;  // the keyword argument passed, "" for none
        const char* inStep;    // output that shows the step is running
    };
    const Case cases[] = {
        {", progress=report", "in the step"},
        {"", "Detecting points..."},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string script =
            dir.write("interrupted" + std::to_string(n) + ".py", std::string(R"(
import Orbisculp, sys
doc = Orbisculp.app.document
assert doc.open(sys.argv[1])
chunk = doc.chunk
said = []
def report(p):
    if not said:
        said.append(p)
        print("in the step", flush=True)
try:
    chunk.matchPhotos(accuracy=Orbisculp.HighestAccuracy, keypoint_limit=100000)") +
                                                                     c.progress + R"()
    print("the step ended", flush=True)
finally:
    print("finally: tie points", chunk.point_cloud, flush=True)
)");
        RunningProgram p(programPath(), {"--script", script, project}, dir.path(), homeIn(dir),
                         "interrupted" + std::to_string(n++));
        ASSERT_TRUE(p.waitForOutput(c.inStep, 120s)) << p.out() << p.err();
        p.sendSignal(SIGINT);
        const ProgramResult r = p.wait(120s);
        EXPECT_FALSE(r.signalled) << "killed by signal " << r.signal;
        EXPECT_EQ(r.exitCode, 130) << r.err;
        EXPECT_THAT(r.out, HasSubstr("finally: tie points None")) << r.out;
        EXPECT_THAT(r.out, Not(HasSubstr("the step ended")));
        EXPECT_THAT(r.err, HasSubstr("KeyboardInterrupt"));
        EXPECT_TRUE(projectFiles(project) == before) << "the project on disk changed";
    }
}

}  // namespace script_mode_test
}  // namespace orb
