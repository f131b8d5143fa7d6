#include "foundation/file_change_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/file_utils.h"
#include "foundation/output_file.h"
#include "foundation/parallel_for.h"
#include "foundation/staged_file.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace file_change_gate_test {

namespace fs = std::filesystem;

// Every change it is asked about, with the thread that asked; refuses all once closed.
class RecordingGate : public FileChangeGate {
  public:
    bool allows(FileChange change, const std::string& path, const std::string& source) override {
        std::lock_guard<std::mutex> lock(mutex_);
        asked.emplace_back(change, fileName(path), fileName(source));
        threads.insert(std::this_thread::get_id());
        return open;
    }
    std::atomic<bool> open{true};
    std::mutex mutex_;
    std::vector<std::tuple<FileChange, std::string, std::string>> asked;
    std::set<std::thread::id> threads;
};

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        names.insert(fs::relative(e.path(), folder).string());
    }
    return names;
}

// A closed gate refuses every change the file functions make, with EPERM, and the file system
// is as it was: files keep their bytes, trees their entries, and a refused write leaves no
// temporary behind. The same calls go through without a gate and with an open one.
TEST(FileChangeGate, ARefusedChangeIsNotMadeWhateverTheCall) {
    ScratchDirectory dir;
    const std::string kept = dir.write("kept.dat", "old");
    std::filesystem::create_directories(dir / "tree/sub");
    (void)dir.write("tree/sub/leaf.dat", "leaf");
    const std::set<std::string> before = namesIn(dir.path());
    RecordingGate gate;
    gate.open = false;
    struct Case {
        const char* what;
        bool (*change)(const ScratchDirectory&);
    };
    const Case cases[] = {
        {"a file replaced",
         [](const ScratchDirectory& d) { return replaceFileWithBytes(d / "kept.dat", "new"); }},
        {"a new file",
         [](const ScratchDirectory& d) { return replaceFileWithBytes(d / "new.dat", "new"); }},
        {"a copy",
         [](const ScratchDirectory& d) {
             return copyFile(d / "kept.dat", d / "copy.dat", ProgressCallback());
         }},
        {"a rename",
         [](const ScratchDirectory& d) { return renameFile(d / "moved.dat", d / "kept.dat"); }},
        {"a removal", [](const ScratchDirectory& d) { return removeFile(d / "kept.dat"); }},
        {"a tree removed",
         [](const ScratchDirectory& d) { return removeDirectoryTree(d / "tree"); }},
        {"a folder made", [](const ScratchDirectory& d) { return makeDirectory(d / "made"); }},
        {"a unique folder made",
         [](const ScratchDirectory& d) { return !makeUniqueDirectory(d / "tree").empty(); }},
    };
    {
        const FileChangeGateScope scope(&gate);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            errno = 0;
            EXPECT_FALSE(c.change(dir));
            EXPECT_EQ(errno, EPERM);
            EXPECT_EQ(namesIn(dir.path()), before);
            EXPECT_EQ(slurp(kept), "old");
        }
    }
    EXPECT_EQ(fileChangeGate(), nullptr);
    // The tree's removal asked for its first entry and stopped there.
    EXPECT_EQ(
        std::count(gate.asked.begin(), gate.asked.end(),
                   std::make_tuple(FileChange::Remove, std::string("leaf.dat"), std::string())),
        1);
    // Open, the gate is asked for each change and every one is made.
    gate.open = true;
    gate.asked.clear();
    const FileChangeGateScope scope(&gate);
    EXPECT_TRUE(replaceFileWithBytes(kept, "new"));
    EXPECT_EQ(slurp(kept), "new");
    EXPECT_TRUE(renameFile(dir / "moved.dat", kept));
    EXPECT_TRUE(makeDirectory(dir / "made"));
    EXPECT_TRUE(removeDirectoryTree(dir / "tree"));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"moved.dat", "made"}));
    ASSERT_GE(gate.asked.size(), 5u);
    EXPECT_EQ(gate.asked[0],
              std::make_tuple(FileChange::Write, std::string("kept.dat"), std::string()));
    EXPECT_EQ(std::get<0>(gate.asked[1]), FileChange::Rename);
    EXPECT_EQ(std::get<1>(gate.asked[1]), "kept.dat");
    EXPECT_TRUE(isOutputTemporaryOf(std::get<2>(gate.asked[1]), "kept.dat"));
    EXPECT_EQ(gate.asked[2], std::make_tuple(FileChange::Rename, std::string("moved.dat"),
                                             std::string("kept.dat")));
    EXPECT_EQ(gate.asked[3],
              std::make_tuple(FileChange::MakeFolder, std::string("made"), std::string()));
}

// A writer's own temporaries are its own: removing them, their scratch, and renaming them between
// themselves asks nothing, so a refused writer still cleans up; making one, a rename of a
// temporary onto a file, or of a file onto a temporary name (a file moved aside), is asked for.
TEST(FileChangeGate, AWritersOwnTemporariesAskNothing) {
    ScratchDirectory dir;
    const std::string file = dir.write("a.orz", "project");
    RecordingGate gate;
    const FileChangeGateScope scope(&gate);
    OutputFile out(file, OutputUse::ProjectData);
    ASSERT_TRUE(out.isOpen());
    gate.open = false;
    gate.asked.clear();
    const std::string temporary = out.temporaryPath();
    const std::string scratch = outputScratchPath(temporary);
    EXPECT_TRUE(makeDirectory(scratch));
    EXPECT_TRUE(removeDirectoryTree(scratch));
    const std::string chained = temporary + ".tmp0123456789ab";
    std::ofstream(chained) << "x";
    EXPECT_TRUE(renameFile(temporary, chained));
    EXPECT_TRUE(gate.asked.empty());
    EXPECT_FALSE(out.commit());
    EXPECT_FALSE(renameFile(temporary, file));
    EXPECT_FALSE(OutputFile(file, OutputUse::ProjectData).isOpen());
    EXPECT_EQ(gate.asked.size(), 3u);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.orz"}));
    EXPECT_EQ(slurp(file), "project");
}

// The blocks of a pool loop run under the gate of the thread that started the loop, on whichever
// thread takes them; a scope ends with the gate before it back in force, and a thread started
// otherwise has none.
TEST(FileChangeGate, PoolBlocksRunUnderTheirCallersGate) {
    ScratchDirectory dir;
    RecordingGate outer;
    RecordingGate inner;
    inner.open = false;
    std::atomic<int> written{0};
    {
        const FileChangeGateScope first(&outer);
        {
            const FileChangeGateScope second(&inner);
            EXPECT_EQ(second.previous(), &outer);
            internal::parallelFor(16, 1, 4, [&](std::size_t i) {
                // Long enough for the pool's workers to take blocks of their own.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                written += replaceFileWithBytes(dir / ("pool" + std::to_string(i)), "x") ? 1 : 0;
            });
        }
        EXPECT_EQ(fileChangeGate(), &outer);
        std::thread other([&] {
            EXPECT_EQ(fileChangeGate(), nullptr);
            EXPECT_TRUE(replaceFileWithBytes(dir / "other", "x"));
        });
        other.join();
    }
    EXPECT_EQ(written, 0);
    EXPECT_EQ(inner.asked.size(), 16u);
    EXPECT_GT(inner.threads.size(), 1u) << "no block ran on a worker: nothing shown";
    EXPECT_TRUE(outer.asked.empty());
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"other"}));
}

}  // namespace file_change_gate_test
}  // namespace orb
