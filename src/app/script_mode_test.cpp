// Scripts as users write them, run through `orbisculp --script` (and the interface's handler in
// process): the document every mode gives, messages a script can catch, Ctrl-C, failing calls.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

}  // namespace script_mode_test
}  // namespace orb
