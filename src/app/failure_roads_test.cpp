// Failures as a person meets them in the real main window: File > Save and Save As that fail (a
// write the disk refuses, an archive the format refuses, a file the project relies on removed)
// end in one warning box of the window with the save's message, said once on the console after
// "Error: ", the project on disk, the window's file and its modified flag as they were. Every
// other road a failure takes to the user (the command framework's guard, the program's own
// guard, a dialog's error) shows the window's box too, its text chosen by the kind of failure,
// and the console line once.

#include <gtest/gtest.h>

#include <QString>

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/error_display.h"
#include "app/job_runners.h"
#include "app/main_window.h"
#include "app/testing/file_dialog_answers.h"
#include "commands/framework/abstract_command.h"
#include "dem/contours.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/settings/dialog_shell.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/testing/file_edits.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/testing/dense_fixtures.h"
#include "project/archive/testing/save_faults.h"
#include "project/loading/workspace.h"

namespace orb {
namespace failure_roads_test {

namespace fs = std::filesystem;
using testing::drainEvents;

// Occurrences of `part` in `text`.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

class FailureRoadsTest : public testing::FileDialogFixture {
  protected:
    FailureRoadsTest() : FileDialogFixture({"save", "open"}) {}

    // The document saved by File > Save As as `name` in the scratch folder, bound to it: the
    // window's file, unmodified.
    std::string savedAs(const std::string& name) {
        const std::string path = scratch / name;
        files->answer(path);
        clickMenu("menuFile", QStringLiteral("Save &As..."));
        EXPECT_EQ(window->currentFile(), QString::fromStdString(path));
        expectNoMessage();
        return path;
    }

    // The one box the window showed since the last look, which starts with `message`, and the
    // console's one line of it after "Error: ".
    void expectShownOnce(const std::string& message, const orb::testing::LogCapture& console) {
        const std::vector<std::string> shown = takeBoxes();
        ASSERT_EQ(shown.size(), 1u) << "boxes shown: " << shown.size();
        EXPECT_EQ(shown[0].rfind(message, 0), 0u) << shown[0];
        EXPECT_EQ(count(console.err(), "Error: " + shown[0] + "\n"), 1u) << console.err();
        EXPECT_EQ(count(console.err(), shown[0]), 1u) << "said once: " << console.err();
    }

    ScratchDirectory scratch;
};

// Save As onto an archive, whose format has no place for the chunk's contours: refused before
// anything is written, the window still bound to its project.
TEST_F(FailureRoadsTest, SaveAsOntoAnArchiveTheFormatRefusesSaysWhy) {
    const std::string project = savedAs("survey.orx");
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    chunk->setLabel("Survey");
    chunk->addFrame()->setContours(std::make_shared<Contours>());
    drainEvents();
    const std::string archive = scratch / "survey.orz";
    files->answer(archive);
    orb::testing::LogCapture console;
    clickMenu("menuFile", QStringLiteral("Save &As..."));
    expectShownOnce(
        "Can't save project: archives (.orz) have no place for contours (chunk "
        "\"Survey\" holds some): save the project as .orx",
        console);
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(window->currentFile(), QString::fromStdString(project));
    EXPECT_TRUE(window->documentModified());
}

// A write of the save that the disk refuses, in place (File > Save) and under a new name (Save
// As): the project on disk keeps what it held, the new name gets nothing, and the window stays
// on its file with the changes still to save.
TEST_F(FailureRoadsTest, SavesWhoseWritesFailSayItAndKeepTheProject) {
    const std::string project = savedAs("kept.orx");
    document()->addChunk()->setLabel("saved");
    ASSERT_FALSE(document()->chunks().empty());
    clickMenu("menuFile", QStringLiteral("&Save"));
    expectNoMessage();
    struct Case {
        const char* named;
        const char* entry;
        std::string answer;  // the Save As dialog's answer; "" for Save
    };
    const std::vector<Case> cases = {
        {"Save", "&Save", ""},
        {"Save As", "Save &As...", scratch / "other.orx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        document()->chunks().front()->setLabel("unsaved");
        drainEvents();
        ASSERT_TRUE(window->documentModified());
        if (!c.answer.empty()) {
            files->answer(c.answer);
        }
        orb::testing::LogCapture console;
        orb::testing::failSaveOperation(1);  // the save's first archive cannot be written
        clickMenu("menuFile", QString::fromLatin1(c.entry));
        orb::testing::failSaveOperation(0);
        expectShownOnce("Can't save project", console);
        EXPECT_EQ(window->currentFile(), QString::fromStdString(project));
        EXPECT_TRUE(window->documentModified());
        if (!c.answer.empty()) {
            EXPECT_FALSE(fs::exists(c.answer));
        }
        auto onDisk = std::make_shared<Workspace>();
        ASSERT_TRUE(onDisk->openProject(project));
        onDisk->load();
        ASSERT_EQ(onDisk->chunks().size(), 1u);
        EXPECT_EQ(onDisk->chunks().front()->label(), "saved");
    }
}

// A project whose dense cloud's node file another program removed while the window has it open:
// File > Save and Save As into a new folder are each refused with the file, why and the ways
// out, in one box, leaving every file of the project as it was and the new folder empty (the
// save in place had already committed the chunk's new label, and Save As said only "Can't save
// project"); one way out it names, the file put back, lets File > Save through.
TEST_F(FailureRoadsTest, ASaveRefusedForAMissingFileChangesNoFileAndItsWayOutWorks) {
    const std::string project = savedAs("survey.orx");
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    chunk->setLabel("Survey");
    std::vector<dense_fixtures::Input> points;
    for (int i = 0; i < 200; ++i) {
        points.push_back(dense_fixtures::oriented(0.01 * i, 0.02 * (i % 7), 0, 0, 0, 1));
    }
    chunk->addFrame()->setDenseCloud(dense_fixtures::cloudOf(points, 0.01, 0));
    drainEvents();
    clickMenu("menuFile", QStringLiteral("&Save"));
    expectNoMessage();
    std::string node;
    for (const auto& entry : fs::recursive_directory_iterator(scratch / "survey.files")) {
        if (entry.path().extension() == ".oc3") {
            node = entry.path().string();
        }
    }
    ASSERT_NE(node, "");
    const std::string kept = slurp(node);
    fs::remove(node);
    chunk->setLabel("edited");
    drainEvents();
    const auto before = testing::filesUnder(scratch.path());
    const std::string said = "Can't save project: " + node +
                             ": it is missing (another program removed it); put the file back, "
                             "or remove the dense cloud of chunk \"edited\", then save again";
    fs::create_directories(scratch / "new");
    const std::vector<std::pair<const char*, const char*>> entries = {{"Save", "&Save"},
                                                                      {"Save As", "Save &As..."}};
    for (const auto& [named, entry] : entries) {
        SCOPED_TRACE(named);
        if (std::string(named) == "Save As") {
            files->answer(scratch / "new/copy.orx");
        }
        orb::testing::LogCapture console;
        clickMenu("menuFile", QString::fromLatin1(entry));
        expectShownOnce(said, console);
        EXPECT_EQ(testing::filesUnder(scratch.path()), before);
        EXPECT_TRUE(fs::is_empty(scratch / "new"));
        EXPECT_EQ(window->currentFile(), QString::fromStdString(project));
        EXPECT_TRUE(window->documentModified());
    }
    std::ofstream(node, std::ios::binary) << kept;
    clickMenu("menuFile", QStringLiteral("&Save"));
    expectNoMessage();
    EXPECT_FALSE(window->documentModified());
    auto onDisk = std::make_shared<Workspace>();
    ASSERT_TRUE(onDisk->openProject(project));
    onDisk->load();
    ASSERT_EQ(onDisk->chunks().size(), 1u);
    EXPECT_EQ(onDisk->chunks().front()->label(), "edited");
}

// File > Open of an archive that cannot be a project and of one cut short (a copy that stopped):
// the window's box of a read failure and the console line naming the archive and why, the window
// left with an empty, untitled document.
TEST_F(FailureRoadsTest, OpeningADamagedArchiveNamesItAndWhy) {
    const std::string saved = savedAs("survey.orz");
    const std::string cut = scratch / "cut.orz";
    const std::string whole = slurp(saved);
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
    const std::string text = scratch / "text.orz";
    std::ofstream(text) << "not an archive\n";
    for (const std::string& file : {text, cut}) {
        SCOPED_TRACE(file);
        files->answer(file);
        orb::testing::LogCapture console;
        clickMenu("menuFile", QStringLiteral("&Open..."));
        drainEvents();
        EXPECT_EQ(takeBoxes(), std::vector<std::string>{"Error reading project"});
        EXPECT_EQ(console.err(), "Error: Can't read project: " + file + ": Invalid project file\n");
        EXPECT_EQ(document()->chunkCount(), 0u);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled[*]"));
    }
}

// File > Open of project files that hold no project (cut short, text, an archive renamed, another
// root) and of a folder under the name: the window's box and the console line say which file and
// why, the path once, and the window is left with an empty, untitled document.
TEST_F(FailureRoadsTest, OpeningADamagedProjectFileNamesItAndWhy) {
    const std::string saved = savedAs("survey.orx");
    const std::string whole = slurp(saved);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        const std::string path = scratch / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    const std::string folder = scratch / "folder.orx";
    fs::create_directory(folder);
    const std::string cut = write("cut.orx", whole.substr(0, whole.size() / 2));
    const std::string text = write("text.orx", "not a project\n");
    const std::string zip = write("zip.orx", std::string("PK\x03\x04\x14\0\0\0", 8));
    const std::string other = write("other.orx", "<project version=\"1.2.0\"/>\n");
    const struct Case {
        std::string file;
        std::string message;
    } kCases[] = {
        {cut, "Can't read project: " + cut +
                  ": Invalid project file (Malformed XML at line 2: the text ends inside the start "
                  "tag of element \"document\": it is cut short)"},
        {text, "Can't read project: " + text +
                   ": Invalid project file (Malformed XML at line 1: Document is empty)"},
        {zip, "Can't read project: " + zip +
                  ": Invalid project file (it holds binary data, not XML text)"},
        {other, "Can't read project: " + other +
                    ": Invalid project file (its root element is not \"document\")"},
        {folder, "Can't read " + folder + ": a folder, not a regular file"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        files->answer(c.file);
        orb::testing::LogCapture console;
        clickMenu("menuFile", QStringLiteral("&Open..."));
        drainEvents();
        EXPECT_EQ(takeBoxes(), std::vector<std::string>{c.message});
        EXPECT_EQ(console.err(), "Error: " + c.message + "\n");
        EXPECT_EQ(count(c.message, c.file), 1u);
        EXPECT_EQ(document()->chunkCount(), 0u);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled[*]"));
    }
    EXPECT_EQ(slurp(saved), whole);  // the project file that opens is left as it was
}

// Each road a caught failure takes to the user in the window: the framework's guard around a
// command, its own call for a failure a command or dialog caught, the program's guard and a
// dialog's error through its shell. Every road shows one box of the window (no box of Qt's own),
// its text by the failure's kind, and the console line "Error: " with the failure's own text.
TEST_F(FailureRoadsTest, EveryRoadShowsTheWindowsBoxOfTheFailuresKind) {
    struct Failure {
        const char* named;
        std::function<void()> raise;
        std::string shown;    // the box
        std::string printed;  // the console, after "Error: "
    };
    const std::vector<Failure> failures = {
        {"a plain error", [] { throw std::runtime_error("Can't read project: /p/a.orx"); },
         "Can't read project: /p/a.orx", "Can't read project: /p/a.orx"},
        {"a disk error", [] { throw disk_io_error("Can't read /p/a.zip"); },
         "Error reading project", "Can't read /p/a.zip"},
        {"no memory", [] { throw std::bad_alloc(); }, "Not enough memory", std::bad_alloc().what()},
        {"a cancel", [] { throw aborted(); }, "Aborted by user", "Aborted by user"},
        {"a kind of no box of its own", [] { throw std::logic_error("a broken invariant"); },
         "Unexpected error", "a broken invariant"},
    };
    using Road = std::function<void(const std::function<void()>&)>;
    const std::vector<std::pair<const char*, Road>> roads = {
        {"the command guard",
         [](const std::function<void()>& raise) {
             EXPECT_FALSE(runCommandGuarded([&] {
                 raise();
                 return true;
             }));
         }},
        {"a command's own catch",
         [](const std::function<void()>& raise) {
             try {
                 raise();
             } catch (const std::exception& e) {
                 commandDialogs().showFailure(e);
             }
         }},
        {"the program's guard",
         [](const std::function<void()>& raise) {
             EXPECT_FALSE(runGuarded([&] {
                 raise();
                 return true;
             }));
         }},
        {"a dialog's error",
         [this](const std::function<void()>& raise) {
             try {
                 raise();
             } catch (...) {
                 dialogShell().showError(window.get(), std::current_exception());
             }
         }},
    };
    testing::WarningCatcher qtBoxes;  // a box of Qt's own, not the window's, would be answered here
    for (const auto& [road, run] : roads) {
        for (const Failure& f : failures) {
            SCOPED_TRACE(std::string(road) + ", " + f.named);
            orb::testing::LogCapture console;
            run(f.raise);
            drainEvents();
            EXPECT_EQ(takeBoxes(), std::vector<std::string>{f.shown});
            EXPECT_EQ(console.err(), "Error: " + f.printed + "\n");
            EXPECT_EQ(qtBoxes.take(), std::vector<std::string>{});
        }
    }
}

}  // namespace failure_roads_test
}  // namespace orb
