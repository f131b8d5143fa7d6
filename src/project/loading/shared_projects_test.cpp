// A project on disk that something else touches: another program holding it open, another
// program writing over its files behind the document's back, and what a killed export left
// beside it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "document/components/component_registry.h"
#include "document/components/depth_maps.h"
#include "document/components/testing/depth_maps_test_support.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "foundation/output_file.h"
#include "foundation/staged_file.h"
#include "foundation/testing/file_edits.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/project_file.h"
#include "project/loading/workspace.h"

namespace orb {
namespace shared_projects_test {

namespace fs = std::filesystem;

class SharedProjects : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        installProjectXmlStorage();
    }

    // A saved project "site.orx" in `dir`: one chunk with a frame, two cameras and a marker.
    static std::string savedProject(const ScratchDirectory& dir) {
        auto w = std::make_shared<Workspace>();
        auto chunk = Chunk::create();
        chunk->setLabel("site");
        chunk->addFrame();
        chunk->addCamera()->setLabel("a");
        chunk->addCamera()->setLabel("b");
        chunk->addMarker()->setLabel("target");
        EXPECT_TRUE(w->insertChunkWithKey(0, chunk));
        EXPECT_NE(w->saveAll(dir / "site.orx", ProgressCallback()), nullptr);
        return dir / "site.orx";
    }

    static std::vector<std::string> temporariesIn(const std::string& folder) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (isOutputTemporaryName(entry.path().filename().string())) {
                found.push_back(entry.path().filename().string());
            }
        }
        return found;
    }
};

// While another program has the project open (a forked child holding it as a document does),
// nothing of this one's is written into its data folder or over its project file; beside them
// is fine, and once it has closed the project its folder is free again.
TEST_F(SharedProjects, AProjectAnotherProgramHasOpenIsNotWrittenInto) {
    ScratchDirectory dir;
    const std::string project = savedProject(dir);
    const std::string frame = dir / "site.files/0/0/frame.zip";
    ASSERT_TRUE(fs::exists(frame));
    int ready[2];
    int hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        auto other = std::make_shared<Workspace>();
        const bool opened = other->openProject(project);
        const char answer = opened ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        char byte;
        (void)!::read(hold[0], &byte, 1);  // until the parent closes its end
        std::_Exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');

    const auto mine = std::make_shared<Workspace>();  // a document of this process, another project
    struct Case {
        std::string path;
        std::string says;  // "" when it may be written
    };
    const Case cases[] = {
        {frame, "would write into the data folder of a project that is open (\"" +
                    fs::canonical(dir / "site.files").string() + "\")"},
        {dir / "site.files/project.zip", "would write into the data folder"},
        {dir / "site.files/0/0/new.tif", "would write into the data folder"},
        {project, "would write over the project file of a project that is open"},
        {dir / "site.tif", ""},
        {dir / "site.files-old/x.tif", ""},
    };
    for (const Case& c : cases) {
        const std::string refusal = outputRefusal({c.path});
        EXPECT_EQ(refusal.empty(), c.says.empty()) << c.path << ": " << refusal;
        EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
        EXPECT_TRUE(outputRefusal({c.path}, OutputUse::ProjectData).empty()) << c.path;
    }
    const auto before = fs::file_size(frame);
    EXPECT_FALSE(replaceFileWithBytes(frame, "an export"));
    EXPECT_EQ(fs::file_size(frame), before);

    ::close(hold[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(outputRefusal({frame}), "");
    EXPECT_EQ(outputRefusal({project}), "");
}

// Another program wrote over the project's files after this document read them. A save that
// leaves an archive of the project that is no longer one fails, naming it, instead of reporting
// a save that leaves the project unreadable, and leaves the file as it found it; a project file
// written over is written again, since it holds nothing but the name of the data. The way out it
// names for a frame held in memory, a save under a new name, works.
TEST_F(SharedProjects, ASaveReportsSuccessOnlyWhenTheWholeProjectIsThere) {
    ScratchDirectory dir;
    const std::string project = savedProject(dir);
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(project));
    ASSERT_EQ(w->chunks().size(), 1u);
    ASSERT_NE(w->chunks().front()->frameAt(0), nullptr);

    // The project file turned into an export's text: written again by the next save.
    {
        std::ofstream over(project, std::ios::binary | std::ios::trunc);
        over << "ply\nformat ascii 1.0\n";
    }
    EXPECT_TRUE(w->saveData(ProgressCallback()));
    ProjectFileInfo info;
    EXPECT_TRUE(readProjectFile(project, info));
    EXPECT_TRUE(std::make_shared<Workspace>()->openProject(project));

    // The frame's archive turned into another file: the save fails and says which.
    const std::string frame = dir / "site.files/0/0/frame.zip";
    {
        std::ofstream over(frame, std::ios::binary | std::ios::trunc);
        over << "an exported image";
    }
    testing::LogCapture log;
    EXPECT_FALSE(w->saveData(ProgressCallback()));
    EXPECT_NE(
        log.err().find("Can't save project: " + frame + " is no longer an archive of the project"),
        std::string::npos)
        << log.err();
    EXPECT_NE(log.err().find("; put the file back, or save the project under a new name"),
              std::string::npos)
        << log.err();
    EXPECT_EQ(slurp(frame), "an exported image");
    const auto saved = w->saveAll(dir / "again.orx", ProgressCallback());
    ASSERT_NE(saved, nullptr);
    auto reopened = std::make_shared<Workspace>();
    ASSERT_TRUE(reopened->openProject(dir / "again.orx"));
    ASSERT_EQ(reopened->chunks().size(), 1u);
    EXPECT_NE(reopened->chunks().front()->frameAt(0), nullptr);
}

// A save relies on a clean frame's depth maps block archives as they stand: one cut short or
// removed by another program after the document read it refuses the save, naming the block, why
// and the ways out, and changes no file, where it reported success and left depth maps that
// could not be read. Intact, the save succeeds.
TEST_F(SharedProjects, ASaveFailsWhenADepthMapsBlockItReliesOnWasCutShortOrRemoved) {
    struct Case {
        const char* what;
        bool cut, removed;
        const char* says;
    };
    const Case cases[] = {
        {"intact", false, false, ""},
        {"cut short", true, false,
         "it is no whole archive any more (another program cut or changed it)"},
        {"removed", false, true, "it is missing (another program removed it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        {
            auto w = std::make_shared<Workspace>();
            ASSERT_TRUE(w->openProject(savedProject(dir)));
            const auto chunk = w->chunks().front();
            auto maps = std::make_shared<DepthMaps>();
            maps->setDepthMap(chunk->cameras().front()->key, testing::depthMapOf(1.5f));
            chunk->frameAt(0)->setDepthMaps(maps);
            ASSERT_TRUE(w->saveData(ProgressCallback()));
        }
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(dir / "site.orx"));
        const auto chunk = w->chunks().front();
        const auto maps = chunk->frameAt(0)->depthMaps();
        ASSERT_NE(maps, nullptr);
        ASSERT_EQ(maps->blockPaths().size(), 1u);
        const std::string block = maps->blockPaths().front();
        ASSERT_TRUE(fs::exists(block));
        ASSERT_EQ(maps->blocks().size(), 1u);  // read, as a view of a depth map reads it
        if (c.cut) {
            fs::resize_file(block, fs::file_size(block) - 10);
        }
        if (c.removed) {
            fs::remove(block);
        }
        chunk->setLabel("edited");
        const auto before = testing::filesUnder(dir.path());
        testing::LogCapture log;
        EXPECT_EQ(w->saveData(ProgressCallback()), !c.cut && !c.removed);
        if (c.cut || c.removed) {
            EXPECT_NE(log.err().find("Can't save project: " + block + ": " + c.says +
                                     "; put the file back, or remove the depth maps of chunk "
                                     "\"edited\", then save again"),
                      std::string::npos)
                << log.err();
            EXPECT_EQ(testing::filesUnder(dir.path()), before);
        }
    }
}

// An export killed while it put its files in place leaves their temporaries beside the project;
// the next open removes them, but not the temporary of a writer still at work nor a file that
// only looks like one, and nothing inside another folder.
TEST_F(SharedProjects, OpeningRemovesWhatAKilledExportLeftBesideTheProject) {
    ScratchDirectory dir;
    const std::string project = savedProject(dir);
    const std::string stale = OutputFile(dir / "model.mtl", OutputUse::ProjectData).release();
    const std::string tile = OutputFile(dir / "ortho-1-0.png", OutputUse::ProjectData).release();
    OutputFile live(dir / "model.obj");
    ASSERT_TRUE(live.isOpen());
    const std::string lookalike = dir.write("notes.tmp0123456789", "user's");
    fs::create_directories(dir / "exports");
    const std::string deeper = OutputFile(dir / "exports/a.tif", OutputUse::ProjectData).release();

    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(project));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(tile));
    EXPECT_TRUE(fs::exists(live.temporaryPath()));
    EXPECT_TRUE(fs::exists(lookalike));
    EXPECT_TRUE(fs::exists(deeper));
    EXPECT_EQ(temporariesIn(dir.path()).size(), 1u);  // the live writer's
}

}  // namespace shared_projects_test
}  // namespace orb
