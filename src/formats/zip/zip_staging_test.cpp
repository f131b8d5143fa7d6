#include "formats/zip/zip_staging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace zip_staging_test {

// A transaction that stages every archive it is offered, remembers what it staged, and fails
// the counted operation a test chooses.
class RecordingStaging : public ZipStaging {
  public:
    bool stageReplacement(const std::string& target, const std::string& temporary) override {
        // Recorded before the answer is given, so refused offers are in the list as well.
        staged.push_back({target, temporary});
        return stageEverything;
    }
    std::string stagedSource(const std::string& path) override {
        asked.push_back(path);
        return redirect.empty() ? path : redirect;
    }
    // Counts first and compares afterwards: the first operation is number 1, so a failAt of 0
    // matches none.
    bool injectedSaveFailure() override { return ++counted == failAt; }

    struct Staged {
        std::string target;
        std::string temporary;
    };
    std::vector<Staged> staged;
    std::vector<std::string> asked;
    bool stageEverything = true;
    std::string redirect;  // where stagedSource sends every path; empty: nowhere else
    int counted = 0;
    int failAt = 0;  // 0: nothing fails
};

class ZipStagingTest : public ::testing::Test {
  protected:
    void SetUp() override { setZipStaging(&staging_); }
    // Runs before the fixture's members are destroyed, so the global pointer does not outlive
    // staging_.
    void TearDown() override { setZipStaging(nullptr); }

    // Writes an archive of one entry "a.txt" holding `text` at `path`.
    [[nodiscard]] static bool writeArchive(const std::string& path, const std::string& text) {
        ZipWriter writer;
        if (!writer.open(path)) {
            return false;
        }
        writer.beginEntry("a.txt", true) << text;
        return writer.close();
    }

    static std::string entryText(const std::string& path) {
        ZipReader reader;
        std::string text;
        if (!reader.open(path) || !reader.readEntry("a.txt", text)) {
            // A marker that differs from every text the tests write, so a failed read shows up in
            // a comparison as itself.
            return "(unreadable)";
        }
        return text;
    }

    static std::vector<std::string> folderFiles(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            names.push_back(e.path().filename().string());
        }
        // A directory iterator gives no fixed order; sorting makes the result comparable with a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

    RecordingStaging staging_;
    ScratchDirectory dir_;
};

TEST_F(ZipStagingTest, AStagedArchiveLeavesTheTargetAsItWasAndIsReadFromItsTemporary) {
    const std::string target = dir_ / "a.zip";
    // Refusing the first archive makes the writer rename it over the target, which gives the
    // second one an old file to leave alone.
    staging_.stageEverything = false;
    ASSERT_TRUE(writeArchive(target, "old"));
    staging_.stageEverything = true;
    ASSERT_TRUE(writeArchive(target, "new"));

    ASSERT_EQ(staging_.staged.size(), 2u);
    // Index 1 is the second archive; index 0 is the refused first offer.
    EXPECT_EQ(staging_.staged[1].target, target);
    const std::string temporary = staging_.staged[1].temporary;
    EXPECT_EQ(entryText(target), "old");  // nothing redirects yet: the target is untouched
    EXPECT_EQ(entryText(temporary), "new");
    EXPECT_FALSE(isLiveTemporary(temporary));  // closed: staged, no longer written

    // From here the recorder answers as a transaction that holds the staged file, and the same
    // target path yields the new text.
    staging_.redirect = temporary;
    EXPECT_EQ(entryText(target), "new");
    ASSERT_FALSE(staging_.asked.empty());
    EXPECT_EQ(staging_.asked.back(), target);
}

TEST_F(ZipStagingTest, AReaderOpensThePathItselfWhenItsStagedFileIsGone) {
    const std::string target = dir_ / "a.zip";
    staging_.stageEverything = false;
    ASSERT_TRUE(writeArchive(target, "committed"));
    // The commit renamed the staged file over the target between the two calls.
    staging_.redirect = dir_ / "a.zip.tmp000000000000";
    // The reader is sent to a file that does not exist and has to fall back to the path it was
    // given.
    EXPECT_EQ(entryText(target), "committed");
}

TEST_F(ZipStagingTest, AnInjectedFailureFailsTheArchiveAndLeavesNoTemporary) {
    struct Case {
        int failAt;
        const char* operation;
    };
    // Opening is operation 1 and completing is operation 2. With failAt 3 a write ends after two
    // operations, so nothing fails and the new archive takes the target's place.
    const Case cases[] = {{1, "open"}, {2, "close"}, {3, "none (the rename follows)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // A fresh folder for each case, so the listing at the end shows only what this case left
        // behind.
        ScratchDirectory dir;
        const std::string target = dir / "a.zip";
        staging_.stageEverything = false;
        staging_.failAt = 0;
        ASSERT_TRUE(writeArchive(target, "old"));
        // The write of "old" has counted its own operations; starting again at 0 makes failAt
        // refer to the second write alone.
        staging_.counted = 0;
        staging_.failAt = c.failAt;
        const bool written = writeArchive(target, "new");
        // A failed open returns before close, so only one operation is counted; the other cases
        // reach both.
        EXPECT_EQ(staging_.counted, c.failAt == 1 ? 1 : 2);
        EXPECT_EQ(written, c.failAt > 2);
        EXPECT_EQ(entryText(target), written ? "new" : "old");
        // Holds for each outcome: a failed write removes its temporary, and a successful one
        // renames it.
        EXPECT_EQ(folderFiles(dir.path()), std::vector<std::string>{"a.zip"});
    }
}

TEST_F(ZipStagingTest, AWriterTemporaryIsLiveFromOpenToTheEndOfCloseOrAbandonment) {
    const std::string target = dir_ / "a.zip";
    staging_.stageEverything = false;
    for (const bool closeIt : {true, false}) {
        SCOPED_TRACE(closeIt ? "closed" : "abandoned");
        std::string temporary;
        {
            ZipWriter writer;
            ASSERT_TRUE(writer.open(target));
            for (const std::string& name : folderFiles(dir_.path())) {
                // True only for names that start with the prefix. In the second round a.zip from
                // the first round is in the folder too and must not be taken for the temporary.
                if (name.rfind("a.zip.tmp", 0) == 0) {
                    temporary = dir_ / name;
                }
            }
            ASSERT_FALSE(temporary.empty());
            EXPECT_TRUE(isLiveTemporary(temporary));
            EXPECT_FALSE(isLiveTemporary(target));
            writer.beginEntry("a.txt", true) << "text";
            if (closeIt) {
                ASSERT_TRUE(writer.close());
                // Checked while the writer still exists, so close itself must have released the
                // name, not the destructor.
                EXPECT_FALSE(isLiveTemporary(temporary));
            }
        }
        // In the abandoned round nobody called close, and leaving the scope has to release the
        // name.
        EXPECT_FALSE(isLiveTemporary(temporary));
    }
}

TEST(ZipStaging, WithoutOneInstalledAnArchiveReplacesItsTargetAtOnce) {
    setZipStaging(nullptr);
    ScratchDirectory dir;
    const std::string target = dir / "a.zip";
    // The second round meets an existing target, so the rename has to replace a file as well as
    // create one.
    for (const char* text : {"old", "new"}) {
        ZipWriter writer;
        ASSERT_TRUE(writer.open(target));
        writer.beginEntry("a.txt", false) << text;
        ASSERT_TRUE(writer.close());
    }
    ZipReader reader;
    std::string text;
    ASSERT_TRUE(reader.open(target));
    ASSERT_TRUE(reader.readEntry("a.txt", text));
    EXPECT_EQ(text, "new");
    // One file in the folder means that neither round left a temporary beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ZipStagingTest, AComponentFileGoesThroughTheInstalledTransaction) {
    staging_.redirect = "/staged/node.bin";
    // Neither staging nor asking for a source counts as an operation, so the two
    // injectedFileFailure calls below are numbers 1 and 2.
    staging_.failAt = 2;
    EXPECT_TRUE(stageFileReplacement("/p/node.bin", "/p/node.bin.tmp0123456789ab"));
    ASSERT_EQ(staging_.staged.size(), 1u);
    EXPECT_EQ(staging_.staged[0].target, "/p/node.bin");
    EXPECT_EQ(staging_.staged[0].temporary, "/p/node.bin.tmp0123456789ab");
    EXPECT_EQ(stagedFileSource("/p/node.bin"), "/staged/node.bin");
    EXPECT_FALSE(injectedFileFailure());
    EXPECT_TRUE(injectedFileFailure());  // the second counted operation
    staging_.stageEverything = false;
    // A refusal hands the file back: the caller has to rename it into place itself.
    EXPECT_FALSE(stageFileReplacement("/p/node.bin", "/p/node.bin.tmp0123456789ab"));
}

TEST(ZipStaging, AHeldTemporaryIsLiveUntilReleased) {
    // No such file exists; holding and releasing work on the name alone and do not touch the disk.
    const std::string working = "/p/node.bin.tmp00000000beef";
    EXPECT_FALSE(isLiveTemporary(working));
    holdTemporary(working);
    EXPECT_TRUE(isLiveTemporary(working));
    releaseTemporary(working);
    EXPECT_FALSE(isLiveTemporary(working));
}

TEST(ZipStaging, WithoutOneInstalledAComponentFileIsItsOwnSource) {
    // Outside the fixture no transaction is installed, so the offer is refused, the path is its
    // own source and no failure is injected.
    EXPECT_FALSE(stageFileReplacement("/p/node.bin", "/p/node.bin.tmp0123456789ab"));
    EXPECT_EQ(stagedFileSource("/p/node.bin"), "/p/node.bin");
    EXPECT_FALSE(injectedFileFailure());
}

}  // namespace zip_staging_test

}  // namespace orb
