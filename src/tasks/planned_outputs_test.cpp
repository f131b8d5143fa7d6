#include "tasks/planned_outputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tasks/task_params.h"

namespace orb {
namespace planned_outputs_test {

namespace fs = std::filesystem;

// A file of chunk `key` ("a" for 0, "b" for 1, ...), frame number `frame`, of `object`.
PlannedOutput file(const std::string& path, std::int32_t key, std::int64_t frame = 0,
                   const std::string& object = "", const std::string& param = "path") {
    return {{param, path, object}, "ExportModel", std::string(1, char('a' + key)), key, frame};
}

// Two files are one file as the file system takes them: the same resolved name (dots, a link to
// the folder) or two names of one existing file (a hard link). The refusal names the parameter
// and the two writers: chunks, frames of one chunk, cameras; the same object writing its file
// again takes nothing of another, and files that differ never meet.
TEST(PlannedOutputs, TwoWritersOfOneFileAreRefusedNamingBoth) {
    const ScratchDirectory dir;
    fs::create_directories(dir / "out/sub");
    fs::create_directory_symlink(dir / "out", dir / "link");
    (void)dir.write("out/kept.obj", "x");
    fs::create_hard_link(dir / "out/kept.obj", dir / "out/other.obj");
    const std::string out = dir / "out";
    struct Case {
        const char* named;
        std::vector<PlannedOutput> outputs;
        std::string refusal;  // empty: none
    };
    const Case cases[] = {
        {"two chunks, one name",
         {file(out + "/m.obj", 0), file(out + "/m.obj", 1)},
         "Invalid parameter \"path\": the chunks \"a\" and \"b\" both write \"" + out + "/m.obj\""},
        {"two chunks, two names", {file(out + "/a.obj", 0), file(out + "/b.obj", 1)}, ""},
        {"a dot and a climb back",
         {file(out + "/m.obj", 0), file(out + "/sub/.././m.obj", 1)},
         "Invalid parameter \"path\": the chunks \"a\" and \"b\" both write \"" + out +
             "/sub/.././m.obj\""},
        {"through a link to the folder",
         {file(out + "/m.obj", 0), file(dir / "link/m.obj", 1)},
         "Invalid parameter \"path\": the chunks \"a\" and \"b\" both write \"" +
             (dir / "link/m.obj") + "\""},
        {"two names of one existing file",
         {file(out + "/kept.obj", 0), file(out + "/other.obj", 1)},
         "Invalid parameter \"path\": the chunks \"a\" and \"b\" both write \"" + out +
             "/other.obj\""},
        {"the same chunk's file again", {file(out + "/m.obj", 0), file(out + "/m.obj", 0)}, ""},
        {"two frames of one chunk",
         {file(out + "/m.obj", 0, 1), file(out + "/m.obj", 0, 2)},
         "Invalid parameter \"path\": frame 1 and frame 2 of chunk \"a\" both write \"" + out +
             "/m.obj\""},
        {"cameras of two chunks",
         {file(out + "/p.png", 0, 0, "camera \"P\""), file(out + "/p.png", 1, 0, "camera \"P\"")},
         "Invalid parameter \"path\": camera \"P\" of chunk \"a\" and camera \"P\" of chunk \"b\" "
         "both write \"" +
             out + "/p.png\""},
        {"two cameras of one chunk",
         {file(out + "/p.png", 0, 0, "camera \"P\""), file(out + "/p.png", 0, 0, "camera \"Q\"")},
         "Invalid parameter \"path\": camera \"P\" and camera \"Q\" of chunk \"a\" both write \"" +
             out + "/p.png\""},
        {"two parameters",
         {file(out + "/p.png", 0, 0, "camera \"P\"", "path_depth"),
          file(out + "/p.png", 1, 0, "camera \"P\"", "path_normals")},
         "Invalid parameter \"path_normals\": camera \"P\" of chunk \"a\" and camera \"P\" of "
         "chunk \"b\" both write \"" +
             out + "/p.png\" (as \"path_depth\" and \"path_normals\")"},
        {"the third meets the first",
         {file(out + "/m.obj", 0), file(out + "/n.obj", 1), file(out + "/m.obj", 2)},
         "Invalid parameter \"path\": the chunks \"a\" and \"c\" both write \"" + out + "/m.obj\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        EXPECT_EQ(sharedOutputRefusal(c.outputs), c.refusal);
        if (c.refusal.empty()) {
            EXPECT_NO_THROW(refuseSharedOutputs(c.outputs));
            continue;
        }
        EXPECT_EQ(sharedOutputRefusal(c.outputs, true), "task 'ExportModel': " + c.refusal);
        try {
            refuseSharedOutputs(c.outputs);
            ADD_FAILURE() << "not refused";
        } catch (const task_parameter_error& e) {
            EXPECT_EQ(e.what(), c.refusal);
            EXPECT_EQ(e.key(), c.outputs.back().file.key);
        }
    }
}

// Chunks of one label, and chunks without one, are named so the refusal tells them apart.
TEST(PlannedOutputs, ChunksOfOneLabelOrNoneAreNamedApart) {
    PlannedOutput first = file("/o/m.obj", 0);
    PlannedOutput second = file("/o/m.obj", 1);
    second.chunkLabel = first.chunkLabel;
    EXPECT_EQ(sharedOutputRefusal({first, second}),
              "Invalid parameter \"path\": two chunks labelled \"a\" both write \"/o/m.obj\"");
    first.chunkLabel.clear();
    second.chunkLabel.clear();
    EXPECT_EQ(sharedOutputRefusal({first, second}),
              "Invalid parameter \"path\": the chunks 0 and 1 both write \"/o/m.obj\"");
}

}  // namespace planned_outputs_test
}  // namespace orb
