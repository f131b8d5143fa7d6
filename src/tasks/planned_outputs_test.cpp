#include "tasks/planned_outputs.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    return {{param, path, object}, "ExportModel", std::string(1, char('a' + key)), key, frame, ""};
}

// `o` as a companion of the file named before it (a material library, a side file).
PlannedOutput companion(PlannedOutput o) {
    o.file.companion = true;
    return o;
}

// `o` as job `n` of a batch writes it, an export of `title` ("Export Model": task "ExportModel").
PlannedOutput inJob(PlannedOutput o, int n, const std::string& title = "Export Model") {
    o.writer = "Job " + std::to_string(n) + " (" + title + ")";
    o.task = title;
    o.task.erase(std::remove(o.task.begin(), o.task.end(), ' '), o.task.end());
    return o;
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
        const SharedOutput shared = OutputLedger().take({}, c.outputs);
        EXPECT_EQ(shared.text(), c.refusal);
        if (c.refusal.empty()) {
            EXPECT_NO_THROW(refuseSharedOutputs(c.outputs));
            continue;
        }
        EXPECT_EQ(shared.task, "ExportModel");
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
    EXPECT_EQ(OutputLedger().take({}, {first, second}).text(),
              "Invalid parameter \"path\": two chunks labelled \"a\" both write \"/o/m.obj\"");
    first.chunkLabel.clear();
    second.chunkLabel.clear();
    EXPECT_EQ(OutputLedger().take({}, {first, second}).text(),
              "Invalid parameter \"path\": the chunks 0 and 1 both write \"/o/m.obj\"");
}

// The jobs of one batch, taken one after another: a job writing a file an earlier job writes for
// another object, or for the same object by another task, is refused naming both jobs, and
// takes nothing (a later job may then write what it would have); the same task writing the same
// object's file again runs; a job that reads a file between two writers ends the first one's
// claim on it, and on it alone: the next writer holds the file from then on, as the first did,
// until another read (under any of its names) ends that claim in turn. A read of an output's
// main file ends the claims on its companions too (a model's material library and texture, an
// image's side files: those its task names after it for the same object from the same parameter),
// a read of a companion its own alone.
TEST(PlannedOutputs, TheJobsOfABatchAreJudgedTogetherInTheirOrder) {
    const auto job1 = [](const PlannedOutput& o) { return inJob(o, 1); };
    const auto job2 = [](const PlannedOutput& o) { return inJob(o, 2); };
    const auto job3 = [](const PlannedOutput& o) { return inJob(o, 3); };
    struct Job {
        std::vector<std::string> reads;
        std::vector<PlannedOutput> writes;
        std::string refusal;  // empty: taken
    };
    struct Case {
        const char* named;
        std::vector<Job> jobs;
    };
    const Case cases[] = {
        {"two jobs on two chunks, one file",
         {{{}, {job1(file("/o/m.obj", 0))}, ""},
          {{}, {job2(file("/o/n.obj", 0))}, ""},
          {{},
           {job3(file("/o/m.obj", 1))},
           "Invalid parameter \"path\": chunk \"a\" in Job 1 (Export Model) and chunk \"b\" in "
           "Job 3 (Export Model) both write \"/o/m.obj\""}}},
        {"cameras of two jobs",
         {{{}, {job1(file("/o/p.png", 0, 0, "camera \"P\""))}, ""},
          {{},
           {job2(file("/o/p.png", 1, 2, "camera \"P\""))},
           "Invalid parameter \"path\": camera \"P\" of chunk \"a\" in Job 1 (Export Model) and "
           "camera \"P\" of frame 2 of chunk \"b\" in Job 2 (Export Model) both write "
           "\"/o/p.png\""}}},
        {"the same export of the same chunk again",
         {{{}, {job1(file("/o/m.obj", 0))}, ""}, {{}, {job3(file("/o/m.obj", 0))}, ""}}},
        {"another export of the same chunk",
         {{{}, {job1(file("/o/m.ply", 0))}, ""},
          {{},
           {inJob(file("/o/m.ply", 0), 2, "Export Points")},
           "Invalid parameter \"path\": chunk \"a\" in Job 1 (Export Model) and chunk \"a\" in "
           "Job 2 (Export Points) both write \"/o/m.ply\""}}},
        {"a job that reads the file between the two",
         {{{}, {job1(file("/o/m.obj", 0))}, ""},
          {{"/o/./m.obj"}, {}, ""},
          {{}, {job3(file("/o/m.obj", 1))}, ""}}},
        {"a job that reads another file between the two",
         {{{}, {job1(file("/o/m.obj", 0))}, ""},
          {{"/o/n.obj"}, {}, ""},
          {{},
           {job3(file("/o/m.obj", 1))},
           "Invalid parameter \"path\": chunk \"a\" in Job 1 (Export Model) and chunk \"b\" in "
           "Job 3 (Export Model) both write \"/o/m.obj\""}}},
        {"a refused job takes none of its files",
         {{{}, {job1(file("/o/m.obj", 0))}, ""},
          {{},
           {job2(file("/o/n.obj", 1)), job2(file("/o/m.obj", 1))},
           "Invalid parameter \"path\": chunk \"a\" in Job 1 (Export Model) and chunk \"b\" in "
           "Job 2 (Export Model) both write \"/o/m.obj\""},
          {{}, {job3(file("/o/n.obj", 2))}, ""}}},
        {"a file written again after a read, then for a third chunk",
         {{{}, {job1(file("/o/m.obj", 0))}, ""},
          {{"/o/m.obj"}, {}, ""},
          {{}, {job3(file("/o/m.obj", 1))}, ""},
          {{},
           {inJob(file("/o/m.obj", 2), 4)},
           "Invalid parameter \"path\": chunk \"b\" in Job 3 (Export Model) and chunk \"c\" in "
           "Job 4 (Export Model) both write \"/o/m.obj\""}}},
        {"a file released, taken again, released again under another name",
         {{{}, {job1(file("/o/m.obj", 0))}, ""},
          {{"/o/m.obj"}, {}, ""},
          {{}, {job3(file("/o/m.obj", 1))}, ""},
          {{"/o/./m.obj"}, {}, ""},
          {{}, {inJob(file("/o/m.obj", 2), 5)}, ""},
          {{},
           {inJob(file("/o/m.obj", 0), 6)},
           "Invalid parameter \"path\": chunk \"c\" in Job 5 (Export Model) and chunk \"a\" in "
           "Job 6 (Export Model) both write \"/o/m.obj\""}}},
        {"a read releases its file alone",
         {{{}, {job1(file("/o/m.obj", 0)), job1(file("/o/n.obj", 0))}, ""},
          {{"/o/m.obj"}, {}, ""},
          {{}, {job3(file("/o/m.obj", 1))}, ""},
          {{},
           {inJob(file("/o/n.obj", 2), 4)},
           "Invalid parameter \"path\": chunk \"a\" in Job 1 (Export Model) and chunk \"c\" in "
           "Job 4 (Export Model) both write \"/o/n.obj\""},
          {{},
           {inJob(file("/o/m.obj", 2), 5)},
           "Invalid parameter \"path\": chunk \"b\" in Job 3 (Export Model) and chunk \"c\" in "
           "Job 5 (Export Model) both write \"/o/m.obj\""}}},
        {"a job that reads the file, then writes it for another chunk",
         {{{}, {job1(file("/o/m.obj", 0))}, ""},
          {{"/o/m.obj"}, {job2(file("/o/m.obj", 1))}, ""},
          {{},
           {job3(file("/o/m.obj", 2))},
           "Invalid parameter \"path\": chunk \"b\" in Job 2 (Export Model) and chunk \"c\" in "
           "Job 3 (Export Model) both write \"/o/m.obj\""}}},
        {"a read before the file is written releases nothing later",
         {{{"/o/m.obj"}, {}, ""},
          {{}, {job2(file("/o/m.obj", 0))}, ""},
          {{},
           {job3(file("/o/m.obj", 1))},
           "Invalid parameter \"path\": chunk \"a\" in Job 2 (Export Model) and chunk \"b\" in "
           "Job 3 (Export Model) both write \"/o/m.obj\""}}},
        {"a read of a model ends the claims on its companions",
         {{{},
           {job1(file("/o/z.obj", 0)), companion(job1(file("/o/z.mtl", 0))),
            companion(job1(file("/o/z.jpg", 0)))},
           ""},
          {{"/o/z.obj"}, {}, ""},
          {{},
           {job3(file("/o/z.obj", 1)), companion(job3(file("/o/z.mtl", 1))),
            companion(job3(file("/o/z.jpg", 1)))},
           ""},
          {{},
           {inJob(file("/o/z.mtl", 2), 4)},
           "Invalid parameter \"path\": chunk \"b\" in Job 3 (Export Model) and chunk \"c\" in "
           "Job 4 (Export Model) both write \"/o/z.mtl\""}}},
        {"a read of a companion ends that claim alone",
         {{{}, {job1(file("/o/z.obj", 0)), companion(job1(file("/o/z.mtl", 0)))}, ""},
          {{"/o/./z.mtl"}, {}, ""},
          {{}, {job3(file("/o/z.mtl", 1))}, ""},
          {{},
           {inJob(file("/o/z.obj", 1), 4)},
           "Invalid parameter \"path\": chunk \"a\" in Job 1 (Export Model) and chunk \"b\" in "
           "Job 4 (Export Model) both write \"/o/z.obj\""}}},
        {"a read of one camera's image ends its side files' claims, not another camera's",
         {{{},
           {job1(file("/o/p.tif", 0, 0, "camera \"P\"")),
            companion(job1(file("/o/p.tfw", 0, 0, "camera \"P\""))),
            job1(file("/o/q.tif", 0, 0, "camera \"Q\"")),
            companion(job1(file("/o/q.tfw", 0, 0, "camera \"Q\"")))},
           ""},
          {{"/o/p.tif"}, {}, ""},
          {{}, {job3(file("/o/p.tfw", 1, 0, "camera \"P\""))}, ""},
          {{},
           {inJob(file("/o/q.tfw", 1, 0, "camera \"Q\""), 4)},
           "Invalid parameter \"path\": camera \"Q\" of chunk \"a\" in Job 1 (Export Model) "
           "and camera \"Q\" of chunk \"b\" in Job 4 (Export Model) both write \"/o/q.tfw\""}}},
        {"a read of a file keeps the claims of another parameter's files",
         {{{},
           {job1(file("/o/m.txt", 0)), companion(job1(file("/o/m.geoin", 0, 0, "", "path_geoin")))},
           ""},
          {{"/o/m.txt"}, {}, ""},
          {{},
           {job3(file("/o/m.geoin", 1, 0, "", "path_geoin"))},
           "Invalid parameter \"path_geoin\": chunk \"a\" in Job 1 (Export Model) and chunk "
           "\"b\" in Job 3 (Export Model) both write \"/o/m.geoin\""}}},
        {"two chunks within one job of several",
         {{{}, {job1(file("/o/x.obj", 0))}, ""},
          {{},
           {job2(file("/o/m.obj", 0)), job2(file("/o/m.obj", 1))},
           "Invalid parameter \"path\": the chunks \"a\" and \"b\" both write \"/o/m.obj\""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        OutputLedger ledger;
        for (std::size_t j = 0; j < c.jobs.size(); ++j) {
            SCOPED_TRACE(j + 1);
            EXPECT_EQ(ledger.take(c.jobs[j].reads, c.jobs[j].writes).text(), c.jobs[j].refusal);
        }
    }
}

}  // namespace planned_outputs_test
}  // namespace orb
