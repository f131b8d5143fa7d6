// The document-level commands: Save Project and the interface's binding to the file written,
// Append Project (all of it or nothing), and Align Chunks' remembered pair preselection.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>

#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/align_chunks_command.h"
#include "commands/processing/append_project_command.h"
#include "commands/processing/save_project_command.h"
#include "commands/processing/testing/processing_fixtures.h"
#include "document/components/component_registry.h"
#include "gui/models/scene.h"

namespace orb {
namespace save_project_command_test {

namespace fs = std::filesystem;
using testing::InstalledDoubles;
using testing::ScratchSettings;

// A document of labelled chunks.
std::shared_ptr<Workspace> labelledDocument(std::initializer_list<const char*> labels) {
    registerDocumentComponents();
    auto w = std::make_shared<Workspace>();
    for (const char* label : labels) {
        w->addChunk()->setLabel(label);
    }
    return w;
}

std::vector<std::string> labelsOf(const std::shared_ptr<Workspace>& w) {
    std::vector<std::string> labels;
    for (const auto& chunk : w->chunks()) {
        labels.push_back(chunk->label());
    }
    return labels;
}

// The Scene the program holds, installed for one test.
class InstalledScene {
  public:
    InstalledScene() { Scene::setInstance(&scene); }
    ~InstalledScene() { Scene::setInstance(nullptr); }
    InstalledScene(const InstalledScene&) = delete;
    InstalledScene& operator=(const InstalledScene&) = delete;
    Scene scene;
};

TEST(SaveProject, ANewDocumentSavedAsIsReopenedFromItsFile) {
    const ScratchSettings settings;
    InstalledDoubles doubles;
    InstalledScene installed;
    const auto w = labelledDocument({"a", "b"});
    installed.scene.setWorkspace(w);
    QSignalSpy loaded(&installed.scene, &Scene::workspaceLoaded);
    const std::string path = settings.dir() / "new.orx";
    std::string typed = path;
    std::replace(typed.begin(), typed.end(), '/', '\\');
    CommandSaveProject save(typed, "", {});
    EXPECT_EQ(save.embeddedTask.path, path);  // backslashes become slashes
    ASSERT_TRUE(save.executeDocument(w)) << ::testing::PrintToString(doubles.dialogs->errors);
    EXPECT_EQ(loaded.count(), 1);
    const std::shared_ptr<Workspace> now = installed.scene.workspace();
    ASSERT_NE(now, w);
    EXPECT_EQ(now->path(), path);
    EXPECT_EQ(labelsOf(now), (std::vector<std::string>{"a", "b"}));
    // Saved again onto its own file: the same document stays, told it was saved.
    QSignalSpy saved(&installed.scene, &Scene::workspaceSaved);
    now->chunkAt(0)->setLabel("a2");
    CommandSaveProject again(path, "", {});
    ASSERT_TRUE(again.executeDocument(now));
    EXPECT_EQ(installed.scene.workspace(), now);
    EXPECT_EQ(saved.count(), 1);
    // No temporary file is left beside the project.
    for (const auto& entry : fs::directory_iterator(settings.dir().path())) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
    auto reread = std::make_shared<Workspace>();
    TaskLoadProject load;
    load.path = path;
    load.applyToDocument(reread, ProgressCallback());
    EXPECT_EQ(labelsOf(reread), (std::vector<std::string>{"a2", "b"}));
}

TEST(SaveProject, ASelectionIsWrittenAloneAndRebindsNothing) {
    const ScratchSettings settings;
    InstalledDoubles doubles;
    InstalledScene installed;
    const auto w = labelledDocument({"a", "b", "c"});
    installed.scene.setWorkspace(w);
    const std::string path = settings.dir() / "part.orz";
    CommandSaveProject save(path, "", {w->chunkAt(0)->key(), w->chunkAt(2)->key()});
    ASSERT_TRUE(save.executeDocument(w));
    EXPECT_EQ(installed.scene.workspace(), w);
    EXPECT_TRUE(w->path().empty());
    auto reread = std::make_shared<Workspace>();
    TaskLoadProject load;
    load.path = path;
    load.applyToDocument(reread, ProgressCallback());
    EXPECT_EQ(labelsOf(reread), (std::vector<std::string>{"a", "c"}));
    // A save that fails is shown and changes nothing.
    CommandSaveProject nowhere(settings.dir() / "no/such/folder/p.orx", "", {});
    EXPECT_FALSE(nowhere.executeDocument(w));
    // One message, saying why.
    EXPECT_EQ(doubles.dialogs->errors,
              std::vector<std::string>{"Can't save project: \"" +
                                       (settings.dir() / "no/such/folder/p.files") +
                                       "\" can't be made (No such file or directory)"});
    EXPECT_EQ(installed.scene.workspace(), w);
}

// The dialog double of Append: ticks the chunks labelled "b" and "c" of the other project.
class AppendDialogs : public testing::ScriptedDialogs {
  public:
    bool configureDocument(AbstractCommand& command,
                           const std::shared_ptr<Workspace>& other) override {
        auto& append = dynamic_cast<CommandAppendProject&>(command);
        for (const auto& chunk : other->chunks()) {
            if (chunk->label() != "a") {
                append.chunkKeys.insert(chunk->key());
            }
        }
        return acceptConfiguration;
    }
};

TEST(AppendProject, AddsTheTickedChunksAndACancelAddsNothing) {
    const ScratchSettings settings;
    const std::string path = settings.dir() / "other.orx";
    TaskSaveProject save;
    save.path = path;
    save.applyToDocument(labelledDocument({"a", "b", "c"}), ProgressCallback());
    const auto current = labelledDocument({"mine"});
    auto dialogs = std::make_shared<AppendDialogs>();
    installCommandDialogs(dialogs);
    dialogs->acceptConfiguration = false;
    CommandAppendProject cancelled(path);
    EXPECT_FALSE(cancelled.executeDocument(current));
    EXPECT_EQ(labelsOf(current), std::vector<std::string>{"mine"});
    dialogs->acceptConfiguration = true;
    CommandAppendProject append(path);
    EXPECT_TRUE(append.executeDocument(current)) << ::testing::PrintToString(dialogs->errors);
    EXPECT_EQ(labelsOf(current), (std::vector<std::string>{"mine", "b", "c"}));
    CommandAppendProject missing(settings.dir() / "missing.orx");
    EXPECT_FALSE(missing.executeDocument(current));
    EXPECT_EQ(dialogs->errors.size(), 1u);
    EXPECT_EQ(current->chunkCount(), 3u);
    installCommandDialogs(nullptr);
}

// An XML project is appended once the server's batch of it has ended (the installed wait, given
// the temporary document bound to the project's path); a refused wait reads nothing and appends
// nothing. An archive never waits.
TEST(AppendProject, AnXmlProjectWaitsForTheServersBatchOfItFirst) {
    const ScratchSettings settings;
    auto dialogs = std::make_shared<AppendDialogs>();
    dialogs->acceptConfiguration = true;
    installCommandDialogs(dialogs);
    for (const char* name : {"other.orx", "other.orz"}) {
        TaskSaveProject save;
        save.path = settings.dir() / name;
        save.applyToDocument(labelledDocument({"a", "b"}), ProgressCallback());
    }
    struct Case {
        const char* file;
        bool allowed;  // the wait's answer
        int waits;
        std::vector<std::string> labels;  // of the current document afterwards
    };
    const Case cases[] = {
        {"other.orx", true, 1, {"mine", "b"}},
        {"other.orx", false, 1, {"mine"}},
        {"other.orz", false, 0, {"mine", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.allowed ? " allowed" : " refused"));
        const std::string path = settings.dir() / c.file;
        int waits = 0;
        const ProjectNetworkWait previous =
            installProjectNetworkWait([&](const std::shared_ptr<Workspace>& other) {
                ++waits;
                EXPECT_EQ(other->path(), path);      // bound before the wait: the batch's name
                EXPECT_EQ(other->chunkCount(), 0u);  // read only after it
                return c.allowed;
            });
        const auto current = labelledDocument({"mine"});
        CommandAppendProject append(path);
        EXPECT_EQ(append.executeDocument(current), c.labels.size() > 1);
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(labelsOf(current), c.labels);
        (void)installProjectNetworkWait(previous);
    }
    EXPECT_TRUE(dialogs->errors.empty()) << ::testing::PrintToString(dialogs->errors);
    installCommandDialogs(nullptr);
}

// Align Photos stores its pair preselection as 0, 1 or 2 under the key Align Chunks shares;
// Align Chunks (on or off) must not turn "Reference" (2) into "Generic" (1).
TEST(AlignChunks, KeepsTheStoredPairPreselectionModeWhileItStaysOn) {
    const ScratchSettings settings;
    InstalledDoubles doubles;
    struct Case {
        int stored;   // -1: no key
        bool chosen;  // what the dialog leaves in the task
        int written;
    };
    const Case cases[] = {{2, true, 2}, {2, false, 0}, {0, true, 1}, {-1, true, 1}, {1, false, 0}};
    class ChoosingDialogs : public testing::ScriptedDialogs {
      public:
        bool chosen = false;
        bool configureDocument(AbstractCommand& command,
                               const std::shared_ptr<Workspace>&) override {
            dynamic_cast<CommandAlignChunks&>(command).embeddedTask.matchSelectPairs = chosen;
            return true;
        }
    };
    auto dialogs = std::make_shared<ChoosingDialogs>();
    installCommandDialogs(dialogs);
    auto w = std::make_shared<Workspace>();
    w->addChunk();
    w->addChunk();
    for (const Case& c : cases) {
        QSettings s;
        s.remove("main/match_select_pairs");
        if (c.stored >= 0) {
            s.setValue("main/match_select_pairs", c.stored);
        }
        dialogs->chosen = c.chosen;
        CommandAlignChunks align;
        align.embeddedTask.alignMethod = 2;  // by cameras: any two chunks
        ASSERT_TRUE(CommandAlignChunks::isApplicable(w));
        ASSERT_TRUE(align.configureDocument(w));
        EXPECT_EQ(QSettings().value("main/match_select_pairs").toInt(), c.written) << c.stored;
    }
    installCommandDialogs(nullptr);
}

}  // namespace save_project_command_test
}  // namespace orb
