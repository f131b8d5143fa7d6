// Saving and loading projects through the tasks, on small synthetic documents.

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "document/components/component_registry.h"
#include "document/components/masks.h"
#include "document/components/mesh_model.h"
#include "document/components/testing/mask_fixtures.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/output_faults.h"
#include "foundation/testing/special_files.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/archive/project_xml_elements.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"
#include "tasks/testing/aborting_progress.h"

namespace orb {
namespace project_tasks_test {

using testing::AbortingProgress;

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A progress that ends the process, as a kill would, at the first report of `percent` or more
// (never when 0).
class ProgressAt : public ProgressCallback {
  public:
    explicit ProgressAt(int percent) : percent_(percent) {}
    void setProgress(double progress) const override {
        if (percent_ != 0 && progress >= percent_) {
            std::_Exit(testing::kStoppedOutputStatus);
        }
    }

  private:
    int percent_;
};

class ProjectTasks : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registerDocumentComponents();
        installProjectXmlStorage();
        ComponentFactory factory = componentFactory();
        if (!factory.fromPath[Frame::kMasks]) {
            factory.fromPath[Frame::kMasks] =
                [](const std::string& path) -> std::shared_ptr<FrameComponent> {
                return std::make_shared<Masks>(path);
            };
        }
        setComponentFactory(factory);
    }

    // Chunks labelled "L<key>", two cameras, a marker and a mask of value 70 + key each.
    static std::shared_ptr<Workspace> makeDocument(const std::vector<std::int32_t>& keys) {
        auto w = std::make_shared<Workspace>();
        for (std::int32_t key : keys) {
            auto chunk = Chunk::create();
            chunk->setLabel("L" + std::to_string(key));
            chunk->addFrame();
            chunk->addCamera()->setLabel("cam" + std::to_string(key) + "a");
            chunk->addCamera()->setLabel("cam" + std::to_string(key) + "b");
            chunk->addMarker()->setLabel("point " + std::to_string(key));
            auto masks = std::make_shared<Masks>();
            masks->setMask(chunk->cameraAt(0)->key,
                           mask_test::uniformMask(static_cast<unsigned char>(70 + key)), 0);
            chunk->frameAt(0)->setMasks(masks);
            EXPECT_TRUE(w->insertChunkWithKey(key, chunk));
        }
        return w;
    }

    // What the document holds, chunk by chunk.
    static std::vector<std::string> describe(const Workspace& w) {
        std::vector<std::string> out;
        for (const auto& chunk : w.chunks()) {
            std::string line = std::to_string(chunk->key()) + ":" + chunk->label() + ":";
            for (const auto& camera : chunk->cameras()) {
                line += camera->label() + ",";
            }
            for (const auto& marker : chunk->markers()) {
                line += marker->label() + ",";
            }
            const auto masks = chunk->frameAt(0)->masks();
            const auto mask = masks ? masks->mask(chunk->cameraAt(0)->key, 0) : nullptr;
            line += mask ? std::to_string(mask->image().at(0, 0, 0)) : std::string("no mask");
            out.push_back(line);
        }
        return out;
    }
};

TEST_F(ProjectTasks, XmlProjectSavesAndLoadsBackWhole) {
    ScratchDirectory dir;
    auto w = makeDocument({0, 2});
    TaskSaveProject save;
    save.path = dir / "Site.ORX";  // the extension is compared in lower case
    save.applyToDocument(w, ProgressCallback());
    EXPECT_TRUE(fs::exists(dir / "Site.files/project.zip"));
    EXPECT_EQ(w->path(), "");  // saving a copy leaves the document where it was

    auto opened = std::make_shared<Workspace>();
    TaskLoadProject load;
    load.path = dir / "Site.ORX";
    load.applyToDocument(opened, ProgressCallback());
    EXPECT_EQ(opened->path(), fs::canonical(dir / "Site.ORX").string());
    EXPECT_FALSE(opened->isModified());
    for (const auto& chunk : opened->chunkHandles()) {
        EXPECT_TRUE(chunk->isLoaded());
        // Everything is read at once but the masks, which wait for their first use.
        const auto frame = chunk->frameAt(0);
        const auto masks = frame->slotNoLoad(Frame::kMasks);
        ASSERT_NE(masks, nullptr);
        EXPECT_FALSE(masks->isLoaded());
        const auto thumbnails = frame->slotNoLoad(Frame::kThumbnails);
        EXPECT_TRUE(thumbnails == nullptr || thumbnails->isLoaded());
    }
    EXPECT_EQ(describe(*opened), describe(*w));
}

TEST_F(ProjectTasks, ZippedProjectSavesThroughATemporaryAndBindsOnlyAWholeSave) {
    ScratchDirectory dir;
    auto w = makeDocument({0, 1});
    TaskSaveProject part;
    part.path = dir / "part.orz";
    part.chunkKeys = {1};
    part.applyToDocument(w, ProgressCallback());
    EXPECT_EQ(w->path(), "");  // a selection does not bind the document
    EXPECT_FALSE(fs::exists(dir / "part.orz.tmp"));
    auto partBack = std::make_shared<Workspace>();
    TaskLoadProject loadPart;
    loadPart.path = dir / "part.orz";
    loadPart.applyToDocument(partBack, ProgressCallback());
    ASSERT_EQ(partBack->chunkCount(), 1u);
    EXPECT_EQ(partBack->chunkAt(0)->label(), "L1");

    TaskSaveProject whole;
    whole.path = dir / "whole";  // no extension: zipped
    whole.applyToDocument(w, ProgressCallback());
    EXPECT_EQ(w->path(), dir / "whole");
    auto back = std::make_shared<Workspace>();
    TaskLoadProject load;
    load.path = dir / "whole";
    load.applyToDocument(back, ProgressCallback());
    std::vector<std::string> labels;
    for (const auto& chunk : back->chunks()) {
        labels.push_back(chunk->label() + ":" + std::to_string(chunk->cameraCount()));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"L0:2", "L1:2"}));
}

// The photo path mode belongs to one save: whatever a save asked for, the process-wide switch
// the XML writer reads is back to its earlier value afterwards, also when the save failed.
TEST_F(ProjectTasks, PhotoPathModeIsRestoredAfterEverySave) {
    ScratchDirectory dir;
    auto w = makeDocument({0});
    for (const bool earlier : {false, true}) {
        ProjectXmlElements::absolutePaths = earlier;
        TaskSaveProject save;
        save.path = dir / (earlier ? "a.orx" : "b.orx");
        save.absolutePaths = !earlier;
        save.applyToDocument(w, ProgressCallback());
        EXPECT_EQ(ProjectXmlElements::absolutePaths.load(), earlier);
        TaskSaveProject failing;
        failing.path = dir / "missing/folder/c.orx";
        failing.absolutePaths = !earlier;
        EXPECT_THROW(failing.applyToDocument(w, ProgressCallback()), std::runtime_error);
        EXPECT_EQ(ProjectXmlElements::absolutePaths.load(), earlier);
    }
    ProjectXmlElements::absolutePaths = false;
}

TEST_F(ProjectTasks, CancelledOrFailedZippedSaveLeavesTheEarlierFile) {
    ScratchDirectory dir;
    auto w = makeDocument({0});
    TaskSaveProject first;
    first.path = dir / "p.orz";
    first.applyToDocument(w, ProgressCallback());
    const std::string before = readFile(dir / "p.orz");
    ASSERT_FALSE(before.empty());
    w->chunkAt(0)->setLabel("changed");

    TaskSaveProject cancelled;
    cancelled.path = dir / "p.orz";
    EXPECT_THROW(cancelled.applyToDocument(w, AbortingProgress(1)), aborted);
    EXPECT_EQ(readFile(dir / "p.orz"), before);
    EXPECT_FALSE(fs::exists(dir / "p.orz.tmp"));

    TaskSaveProject nowhere;
    nowhere.path = dir / "no/such/folder/p.orz";
    try {
        nowhere.applyToDocument(w, ProgressCallback());
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Can't save project: Can't create file: " + (dir / "no/such/folder/p.orz") +
                      " (No such file or directory)");
    }
    EXPECT_FALSE(fs::exists(dir / "no"));
}

// A zipped save names nothing of its own beside the project: a user's file called like the
// project plus ".tmp" outlives a good, a cancelled and a failed save, and the project stays whole.
TEST_F(ProjectTasks, ZippedSaveLeavesAFileNamedLikeATemporaryAlone) {
    ScratchDirectory dir;
    const std::string userFile = dir / "q.orz.tmp";
    {
        std::ofstream out(userFile, std::ios::binary);
        out << "the user's own notes";
    }
    auto w = makeDocument({0});
    TaskSaveProject first;
    first.path = dir / "q.orz";
    first.applyToDocument(w, ProgressCallback());
    EXPECT_EQ(readFile(userFile), "the user's own notes");
    const std::string before = readFile(dir / "q.orz");
    ASSERT_FALSE(before.empty());

    w->chunkAt(0)->setLabel("changed");
    TaskSaveProject cancelled;
    cancelled.path = dir / "q.orz";
    EXPECT_THROW(cancelled.applyToDocument(w, AbortingProgress(1)), aborted);
    EXPECT_EQ(readFile(dir / "q.orz"), before);
    EXPECT_EQ(readFile(userFile), "the user's own notes");

    // The project's name taken by a folder: the save fails and leaves both folder and notes.
    fs::create_directory(dir / "r.orz");
    TaskSaveProject blocked;
    blocked.path = dir / "r.orz";
    EXPECT_THROW(blocked.applyToDocument(w, ProgressCallback()), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(dir / "r.orz"));
    EXPECT_EQ(readFile(userFile), "the user's own notes");

    // Only the project and the user's file are left: no temporary of any name.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"q.orz", "q.orz.tmp", "r.orz"}));

    auto back = std::make_shared<Workspace>();
    TaskLoadProject load;
    load.path = dir / "q.orz";
    load.applyToDocument(back, ProgressCallback());
    ASSERT_EQ(back->chunkCount(), 1u);
    EXPECT_EQ(back->chunkAt(0)->label(), "L0");
}

// A kill during a zipped save, at any moment of it: what it leaves beside the project (the
// archive's temporary, a temporary of that, the model's scratch beside them) goes with the next
// save of the project and with the next open of it, and the project stays the earlier one
// until a save completes. Killed saves used to leave "p.orz.tmp<12>.tmp<12>" and 10 MB model
// folders that nothing removed.
TEST_F(ProjectTasks, WhatAKilledZippedSaveLeftGoesWithTheNextSaveOrOpen) {
    struct Stop {
        const char* what;
        int percent;           // a progress report that ends the save's process, or 0
        std::uint64_t rename;  // or the output rename at which it ends, or 0
    };
    const Stop stops[] = {{"at the start", 1, 0},          {"half-way", 50, 0},
                          {"with the model", 90, 0},       {"at the end", 100, 0},
                          {"at the model's rename", 0, 1}, {"at the archive's rename", 0, 2}};
    const auto namesIn = [](const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const bool byOpen : {false, true}) {
        for (const Stop& stop : stops) {
            SCOPED_TRACE(std::string(stop.what) + (byOpen ? ", then an open" : ", then a save"));
            ScratchDirectory dir;
            auto w = makeDocument({0});
            auto model = std::make_shared<MeshModel>();
            model->setMesh(mesh_test::gridMesh(40));
            w->chunkAt(0)->frameAt(0)->setModel(model);
            TaskSaveProject first;
            first.path = dir / "p.orz";
            first.applyToDocument(w, ProgressCallback());
            const std::string before = readFile(dir / "p.orz");
            w->chunkAt(0)->setLabel("changed");
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The pool's workers of earlier tests do not exist in the child: its loops run
                // on its one thread.
                omp_set_num_threads(1);
                testing::stopAtOutputRename(stop.rename);
                TaskSaveProject killed;
                killed.path = dir / "p.orz";
                const ProgressAt kill(stop.percent);
                killed.applyToDocument(w, kill);
                std::_Exit(3);  // the stop was never reached
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3);
            EXPECT_EQ(readFile(dir / "p.orz"), before);
            EXPECT_GT(namesIn(dir.path()).size(), 1u) << "the kill left nothing to remove";
            if (byOpen) {
                auto opened = std::make_shared<Workspace>();
                TaskLoadProject load;
                load.path = dir / "p.orz";
                load.applyToDocument(opened, ProgressCallback());
                EXPECT_EQ(opened->chunkAt(0)->label(), "L0");
            } else {
                TaskSaveProject again;
                again.path = dir / "p.orz";
                again.applyToDocument(w, ProgressCallback());
            }
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"p.orz"});
        }
    }
}

// A save that cannot be made says why in one message, naming the file or place: a data folder
// taken by a file or a FIFO, a disk that fills (here a child process whose files may not pass
// 2 KB, the signal ignored), for both forms of project; nothing goes to the log beside it.
TEST_F(ProjectTasks, AFailedSaveSaysWhyInOneMessage) {
    ScratchDirectory dir;
    auto w = makeDocument({0});
    auto model = std::make_shared<MeshModel>();  // some 100 KB: past the child's 2 KB
    model->setMesh(mesh_test::gridMesh(40));
    w->chunkAt(0)->frameAt(0)->setModel(model);
    std::ofstream(dir / "taken.files") << "a file";
    ASSERT_EQ(::mkfifo((dir / "pipe.files").c_str(), 0600), 0);
    struct Case {
        const char* file;
        std::string message;
    };
    const Case cases[] = {
        {"taken.orx",
         "Can't save project: \"" + dir / "taken.files" + "\" is a file, not a folder"},
        {"pipe.orx", "Can't save project: \"" + dir / "pipe.files" + "\" is a FIFO, not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testing::LogCapture log;
        TaskSaveProject save;
        save.path = dir / c.file;
        try {
            save.applyToDocument(w, ProgressCallback());
            ADD_FAILURE() << "saved";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(log.err(), "");
    }
    for (const char* file : {"full.orx", "full.orz"}) {
        SCOPED_TRACE(file);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            omp_set_num_threads(1);
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit cap{2048, 2048};
            if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) {
                std::_Exit(3);
            }
            testing::LogCapture log;
            TaskSaveProject save;
            save.path = dir / file;
            try {
                save.applyToDocument(w, ProgressCallback());
            } catch (const std::runtime_error& e) {
                const std::string said = e.what();
                const bool named =
                    said.rfind("Can't save project: Can't write file: " + dir.path() + "/", 0) ==
                        0 &&
                    said.find("(File too large)") != std::string::npos;
                std::_Exit(named && log.err().empty() ? 0 : 2);
            }
            std::_Exit(1);  // saved within 2 KB a file
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    }
}

TEST_F(ProjectTasks, SaveRefusesBadMembersBeforeWriting) {
    ScratchDirectory dir;
    auto w = makeDocument({0});
    struct Case {
        std::string path;
        int level;
        std::string key;
    };
    for (const Case& c : {Case{"", 6, "path"}, Case{"x.orz", -1, "compressionLevel"},
                          Case{"x.orz", 10, "compressionLevel"}, Case{"x.orz", 6, "chunkKeys"}}) {
        TaskSaveProject save;
        save.path = c.path.empty() ? "" : dir / c.path;
        save.compressionLevel = c.level;
        if (c.key == "chunkKeys") {
            save.chunkKeys = {0, 5};  // 5 names no chunk
        }
        try {
            save.applyToDocument(w, ProgressCallback());
            ADD_FAILURE() << c.key << " was taken";
        } catch (const task_parameter_error& e) {
            EXPECT_EQ(e.key(), c.key);
        }
        EXPECT_FALSE(fs::exists(dir / "x.orz"));
    }
    for (int level : {0, 9}) {  // both ends are taken
        TaskSaveProject save;
        save.path = dir / ("l" + std::to_string(level) + ".orz");
        save.compressionLevel = level;
        EXPECT_NO_THROW(save.applyToDocument(w, ProgressCallback()));
    }
}

// A save refuses what an export refuses: a name that is no regular file nor new (a FIFO, a
// socket, a folder, a device node), a photo of the document and the project's own data archive,
// saying why, and leaves the node as it was. Run as root, a save onto a device node once
// replaced it with a regular file.
TEST_F(ProjectTasks, SavesRefuseWhatIsNoFileAndThePhotosWithTheReason) {
    ScratchDirectory dir;
    auto w = makeDocument({0});
    const std::string photo = dir.write("view.jpg", "a photo");
    TaskSaveProject own;
    own.path = dir / "site.orx";
    own.applyToDocument(w, ProgressCallback());
    auto opened = std::make_shared<Workspace>();
    TaskLoadProject load;
    load.path = dir / "site.orx";
    load.applyToDocument(opened, ProgressCallback());
    const auto taken = Photo::create();
    taken->setPath(photo);
    opened->chunks().front()->frameAt(0)->cameras().front()->setPhoto(taken, 0);

    struct Case {
        std::string path;
        std::string says;
    };
    std::vector<Case> cases;
    for (const testing::SpecialFile& special : testing::makeSpecialFiles(dir.path())) {
        if (special.name.rfind("link", 0) != 0) {  // a link is replaced itself: nothing lost
            cases.push_back({special.path, ", not a regular file"});
        }
    }
    const std::string pipe = dir / "pipe.orx";  // saved as a project file and data folder
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    cases.push_back({pipe, "is a FIFO, not a regular file"});
    const std::string device = dir / "null-device";  // as /dev/null: made only by root
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        cases.push_back({device, "is a character device, not a regular file"});
    }
    cases.push_back({photo, "would write over the photo"});
    cases.push_back({dir / "site.files/project.zip", "would write over the project's own files"});
    ASSERT_GE(cases.size(), 5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        struct stat before {};
        ASSERT_EQ(::lstat(c.path.c_str(), &before), 0);
        TaskSaveProject save;
        save.path = c.path;
        std::string said;
        try {
            save.applyToDocument(opened, ProgressCallback());
        } catch (const std::exception& e) {
            said = e.what();
        }
        EXPECT_NE(said.find("Can't save project: "), std::string::npos) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        struct stat after {};
        ASSERT_EQ(::lstat(c.path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_FALSE(fs::exists(dir / "pipe.files"));
    EXPECT_EQ(readFile(photo), "a photo");
}

TEST_F(ProjectTasks, LoadRefusesBadProjectFilesWithTheirReasons) {
    ScratchDirectory dir;
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return dir / name;
    };
    struct Case {
        std::string path;
        std::string message;
    };
    // A project file names itself too, once, before what is wrong with it.
    const auto named = [&](const std::string& name, const std::string& why) {
        return "Can't read project: " + (dir / name) + ": " + why;
    };
    fs::create_directory(dir / "folder.orx");
    const std::string whole =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<document version=\"1.2.0\" path=\"{projectname}.files/project.zip\"/>\n";
    const std::vector<Case> cases = {
        {dir / "missing.orx",
         "Can't open project " + (dir / "missing.orx") + ": the file does not exist"},
        {dir / "missing.orz",
         "Can't open project " + (dir / "missing.orz") + ": the file does not exist"},
        {dir / "folder.orx",
         "Can't read " + (dir / "folder.orx") + ": a folder, not a regular file"},
        {write("empty.orx", ""), named("empty.orx", "Invalid project file (Empty XML text)")},
        {write("cut.orx", whole.substr(0, whole.size() / 2)),
         named("cut.orx",
               "Invalid project file (Malformed XML at line 2: the text ends inside the start tag "
               "of element \"document\": it is cut short)")},
        {write("zip.orx", std::string("PK\x03\x04\x14\0\0\0", 8)),
         named("zip.orx", "Invalid project file (it holds binary data, not XML text)")},
        {write("other.orx", "<project version=\"1.2.0\" path=\"x\"/>"),
         named("other.orx", "Invalid project file (its root element is not \"document\")")},
        {write("old.orx", "<document version=\"1.1.0\" path=\"x.files/project.zip\"/>"),
         named("old.orx", "Unsupported project version")},
        {write("nover.orx", "<document path=\"x.files/project.zip\"/>"),
         named("nover.orx", "Unsupported project version")},
        {write("nopath.orx", "<document version=\"1.2.0\"/>"),
         named("nopath.orx", "Missing files folder path")},
        {write("out.orx", "<document version=\"1.2.0\" path=\"../elsewhere/project.zip\"/>"),
         named("out.orx", "Data path outside the project folder")},
        // An archive names itself: its reasons say what is wrong, not where.
        {write("text.orz", "not an archive"),
         "Can't read project: " + (dir / "text.orz") + ": Invalid project file"},
        {write("empty.orz", ""),
         "Can't read project: " + (dir / "empty.orz") + ": Invalid project file"},
    };
    for (const Case& c : cases) {
        auto w = std::make_shared<Workspace>();
        TaskLoadProject load;
        load.path = c.path;
        try {
            load.applyToDocument(w, ProgressCallback());
            ADD_FAILURE() << c.path << " opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.path;
        }
        EXPECT_EQ(w->path(), "") << c.path;  // never bound to a file that failed
        EXPECT_EQ(w->chunkCount(), 0u);
    }
}

}  // namespace project_tasks_test
}  // namespace orb
