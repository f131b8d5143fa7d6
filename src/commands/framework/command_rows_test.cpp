// The command rows against the rules every place built from them relies on: one row per type,
// action, class and tree entry; batch job types with their names in a strict order; the rows
// the factories make wrap tasks that exist; labels and tips for every action; and what a tree
// entry sets in the task.

#include "commands/framework/command_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_types.h"
#include "commands/framework/testing/command_doubles.h"
#include "document/components/mesh_model.h"
#include "document/components/shapes.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "project/loading/workspace.h"
#include "tasks/export/export_tasks.h"
#include "tasks/task.h"
#include "tasks/task_registry.h"

namespace orb {
namespace command_rows_test {

TEST(CommandRows, EveryTypeActionClassAndTreeEntryHasOneRow) {
    std::set<int> types;
    std::set<std::string> actions;
    std::set<std::string> classes;
    std::map<std::string, const CommandRow*> treeActions;  // "set/text" to its row
    std::map<std::string, TreePreset> treePresets;
    for (const CommandRow& row : commandRows()) {
        EXPECT_TRUE(classes.insert(row.className).second) << row.className;
        EXPECT_EQ(std::strncmp(row.className, "Command", 7), 0) << row.className;
        if (row.type != kNoCommandType) {
            EXPECT_TRUE(types.insert(row.type).second) << row.className;
            EXPECT_EQ(findCommandRow(row.type), &row) << row.className;
        }
        EXPECT_EQ(findCommandRowByClass(row.className), &row);
        if (row.action != nullptr) {
            EXPECT_TRUE(actions.insert(row.action).second) << row.action;
            EXPECT_EQ(findCommandRowByAction(row.action), &row);
            EXPECT_EQ(std::strncmp(row.action, "action", 6), 0) << row.action;
            ASSERT_NE(row.label, nullptr) << row.action;
            ASSERT_NE(row.tip, nullptr) << row.action;
            EXPECT_GT(std::strlen(row.tip), 0u) << row.action;
        } else {
            EXPECT_EQ(row.menu, nullptr) << row.className << ": a menu place without an action";
            EXPECT_EQ(row.label, nullptr) << row.className;
        }
        for (const CommandTreeEntry& entry : row.tree) {
            const std::string text = entry.shownText(row);
            EXPECT_FALSE(text.empty()) << row.className;
            EXPECT_EQ(text.find('&'), std::string::npos) << text;
            ASSERT_NE(entry.shownTip(row), nullptr) << text;
            EXPECT_NE(std::strchr(entry.menu, '\0'), nullptr);
            EXPECT_EQ(std::strstr(entry.set, "Actions"), entry.set + std::strlen(entry.set) - 7)
                << entry.set;
            // One action of a set serves every menu that shows it: only one row may own it, and
            // what it presets is the same wherever it stands.
            const auto [at, added] = treeActions.emplace(std::string(entry.set) + "/" + text, &row);
            EXPECT_TRUE(added || at->second == &row) << entry.set << " " << text;
            const auto [preset, first] =
                treePresets.emplace(std::string(entry.set) + "/" + text, entry.preset);
            EXPECT_TRUE(first || preset->second == entry.preset) << entry.set << " " << text;
            EXPECT_TRUE(row.type != kNoCommandType)
                << row.className << ": the tree launches by type";
        }
    }
    // Every type of the batch files has its row; the two commands without a type are the
    // window's.
    for (int type = 0; type < commandTypeCount(); ++type) {
        EXPECT_NE(findCommandRow(type), nullptr) << type;
    }
    EXPECT_EQ(types.size(), std::size_t(commandTypeCount()));
    EXPECT_EQ(commandRows().size(), std::size_t(commandTypeCount()) + 2);
    EXPECT_EQ(findCommandRow(commandTypeCount()), nullptr);
    EXPECT_EQ(findCommandRow(kNoCommandType), nullptr);
    EXPECT_EQ(findCommandRowByAction("actionFileNew"), nullptr);
    EXPECT_EQ(findCommandRowByClass("CommandNone"), nullptr);
}

// The batch editor's list: 34 job types in the order of their rows' batchOrder, each a batch
// job the factories make by its name.
TEST(CommandRows, BatchJobTypesAreFactoryJobsInTheirOrder) {
    const std::vector<int> expected = {2,  54, 9,  10, 13, 14, 8,  11, 63, 19, 17, 16,
                                       20, 6,  46, 48, 41, 30, 42, 22, 38, 31, 32, 35,
                                       33, 34, 24, 25, 39, 1,  53, 66, 52, 65};
    EXPECT_EQ(batchJobTypes(), expected);
    std::set<int> orders;
    for (const CommandRow& row : commandRows()) {
        if (row.batchOrder == 0) {
            continue;
        }
        EXPECT_TRUE(orders.insert(row.batchOrder).second) << row.className;
        EXPECT_TRUE(row.factory) << row.className;
        EXPECT_GT(std::strlen(row.jobName), 0u) << row.className;
        EXPECT_GT(std::strlen(row.batchTitle), 0u) << row.className;
    }
}

// A shared job name goes to one class by name: the lowest type, unless one row is marked first.
TEST(CommandRows, AtMostOneRowOfAJobNameComesFirstByName) {
    std::map<std::string, int> firsts;
    std::map<std::string, int> named;
    for (const CommandRow& row : commandRows()) {
        if (row.factory && row.jobName[0] != '\0') {
            ++named[row.jobName];
            firsts[row.jobName] += row.firstByName ? 1 : 0;
        }
    }
    for (const auto& [name, count] : firsts) {
        EXPECT_LE(count, 1) << name;
        EXPECT_TRUE(count == 0 || named[name] > 1) << name << ": first of a name no other row has";
    }
}

TEST(CommandRows, FactoryTasksExistAndFollowersAreRows) {
    registerExportTasks();
    for (const CommandRow& row : commandRows()) {
        for (const char* task : row.tasks) {
            if (task != nullptr) {
                EXPECT_TRUE(createTask(task)) << row.className << ": " << task;
            }
        }
        if (row.then != nullptr) {
            EXPECT_NE(findCommandRowByClass(row.then), nullptr) << row.then;
        }
    }
}

TEST(CommandRows, RowsAtAPlaceComeInTableOrder) {
    std::vector<std::string> actions;
    for (const CommandRow* row : commandRowsAt("menuExportOrthomosaic")) {
        actions.push_back(row->action);
    }
    EXPECT_EQ(actions, (std::vector<std::string>{
                           "actionExportOrthomosaic", "actionExportOrthomosaicKmz",
                           "actionExportOrthomosaicXyz", "actionExportOrthomosaicMBTiles",
                           "actionExportOrthomosaicWw"}));
    EXPECT_TRUE(commandRowsAt("menuNone").empty());
    EXPECT_TRUE(commandRowsAt("").empty());
}

TEST(CommandRows, ATreeEntryShowsTheRowsLabelWithoutItsMnemonicUnlessItHasItsOwn) {
    const CommandRow& align = *findCommandRowByAction("actionAlignPhotos");
    ASSERT_EQ(align.tree.size(), 1u);
    EXPECT_EQ(align.tree[0].shownText(align), "Align Photos...");
    EXPECT_STREQ(align.tree[0].shownTip(align), "Align cameras");
    const CommandRow& points = *findCommandRowByAction("actionExportPoints");
    ASSERT_EQ(points.tree.size(), 2u);
    EXPECT_EQ(points.tree[0].shownText(points), "Export Points...");
    EXPECT_STREQ(points.tree[0].shownTip(points), "Export sparse or dense point cloud");
    EXPECT_EQ(points.tree[1].shownText(points), "Export Dense Cloud...");
}

// Each preset sets its parameter from the chunk and leaves the task's others alone.
TEST(CommandRows, TreePresetsSetTheirParametersFromTheChunk) {
    registerExportTasks();
    auto document = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = document->addChunk();
    const std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    for (int i = 0; i < 3; ++i) {
        (void)chunk->addCamera();
    }
    chunk->cameraAt(0)->setSelected(true);
    chunk->cameraAt(2)->setSelected(true);
    auto shapes = std::make_shared<Shapes>();
    frame->setShapes(shapes);
    const std::shared_ptr<ShapeGroup> roads = shapes->addGroup();
    roads->setSelected(true);
    const std::shared_ptr<CameraGroup> station = chunk->addCameraGroup();
    station->setType(CameraGroup::Station);
    station->setSelected(true);
    const std::shared_ptr<CameraGroup> folder = chunk->addCameraGroup();
    folder->setSelected(true);
    struct Case {
        TreePreset preset;
        int type;
        const char* key;
        std::string value;  // the parameter's text after the preset
    };
    const std::string cameras =
        std::to_string(chunk->cameraAt(0)->key) + ";" + std::to_string(chunk->cameraAt(2)->key);
    const Case cases[] = {
        {TreePreset::SelectedCameras, 0, "cameras", cameras},
        {TreePreset::SelectedStations, 37, "groups", std::to_string(station->key)},
        {TreePreset::SelectedShapeLayers, 40, "groups", std::to_string(roads->id)},
        {TreePreset::ElevationSource, 7, "source_data", ""},  // the default: not saved
        {TreePreset::OrthomosaicSource, 7, "source_data", "1"},
        {TreePreset::ChunkKey, 21, "chunk", std::to_string(chunk->key())},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<AbstractCommand> command = createCommandByType(c.type);
        ASSERT_TRUE(command) << c.type;
        ParamMap before;
        command->task()->saveParams(before);
        applyTreePreset(c.preset, *command, *chunk);
        ParamMap after;
        command->task()->saveParams(after);
        const auto found = after.find(c.key);
        EXPECT_EQ(found != after.end() ? found->second.toString() : std::string(), c.value)
            << c.key;
        for (const auto& [key, value] : before) {
            if (key != c.key) {
                EXPECT_EQ(after.at(key).toString(), value.toString()) << key;
            }
        }
    }
    // A command without a task is left as it is.
    class Taskless : public AbstractCommand {};
    Taskless taskless;
    applyTreePreset(TreePreset::SelectedCameras, taskless, *chunk);
}

TEST(CommandRows, ADialogIsProvidedOnceMarked) {
    const testing::RestoreProvidedDialogs restore;
    EXPECT_FALSE(commandDialogProvided("CommandRowsTestDialog"));
    EXPECT_FALSE(commandDialogProvided(nullptr));
    markCommandDialogProvided("CommandRowsTestDialog");
    EXPECT_TRUE(commandDialogProvided("CommandRowsTestDialog"));
    EXPECT_FALSE(commandDialogProvided("CommandRowsTestDialo"));
}

// A test's marks are put back to those before it; the earlier ones stay.
TEST(CommandRows, RestoredMarksAreThoseBefore) {
    const testing::RestoreProvidedDialogs outer;
    markCommandDialogProvided("CommandRowsTestKept");
    {
        const testing::RestoreProvidedDialogs inner;
        markCommandDialogProvided("CommandRowsTestDropped");
        EXPECT_TRUE(commandDialogProvided("CommandRowsTestDropped"));
    }
    EXPECT_TRUE(commandDialogProvided("CommandRowsTestKept"));
    EXPECT_FALSE(commandDialogProvided("CommandRowsTestDropped"));
}

// The interface makes a class by its registered maker first, then by the factories; the
// factories themselves never use the class makers.
TEST(CommandRows, RowCommandsComeFromTheClassMakerThenTheFactories) {
    const CommandRow& smooth = *findCommandRowByClass("CommandSmoothModel");
    EXPECT_FALSE(createRowCommand(smooth)) << "no batch job and no class registered";
    class Smoothing : public AbstractCommand {
      public:
        int type() const override { return 69; }
    };
    ASSERT_TRUE(
        registerCommandClass("CommandSmoothModel", [] { return std::make_shared<Smoothing>(); }));
    EXPECT_TRUE(std::dynamic_pointer_cast<Smoothing>(createRowCommand(smooth)));
    EXPECT_FALSE(createCommandByType(69));
    EXPECT_FALSE(createCommandByName("SmoothModel"));
    EXPECT_FALSE(registerCommandClass("CommandNone", [] { return nullptr; }));
    ASSERT_TRUE(registerCommandClass("CommandSmoothModel", nullptr));
    EXPECT_FALSE(createRowCommand(smooth));
    const CommandRow& dem = *findCommandRowByAction("actionBuildDem");
    const std::shared_ptr<AbstractCommand> generic = createRowCommand(dem);
    ASSERT_TRUE(generic);
    EXPECT_EQ(generic->type(), dem.type);
    EXPECT_FALSE(createRowCommand(*findCommandRowByClass("CommandBatchProcess")));
}

// What an entry of a row runs and asks: the registered class, else the generic command of the
// row's type; it applies where that command's own test holds, and is offered only once its
// dialog is provided.
TEST(CommandRows, EntriesAskTheCommandTheyRun) {
    const testing::RestoreProvidedDialogs provided;
    const CommandRow& smooth = *findCommandRowByClass("CommandSmoothModel");
    const std::shared_ptr<AbstractCommand> generic = createOfferedCommand(smooth);
    ASSERT_TRUE(generic) << "no class registered: the generic command of its type";
    EXPECT_EQ(generic->type(), smooth.type);
    EXPECT_FALSE(createOfferedCommand(*findCommandRowByClass("CommandBatchProcess")));
    auto document = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = document->addChunk();
    EXPECT_FALSE(rowCommandApplies(smooth, chunk)) << "no model to smooth";
    chunk->currentFrame()->setModel(std::make_shared<MeshModel>());
    EXPECT_TRUE(rowCommandApplies(smooth, chunk));
    EXPECT_FALSE(rowCommandApplies(smooth, nullptr));
    EXPECT_FALSE(rowCommandApplies(*findCommandRowByClass("CommandBatchProcess"), chunk));
    // A class of its own answers for itself, model or not.
    static bool applies = false;
    class Smoothing : public AbstractCommand {
      public:
        int type() const override { return 69; }
        bool isApplicableTo(const std::shared_ptr<Chunk>& c) const override { return c && applies; }
    };
    ASSERT_TRUE(
        registerCommandClass("CommandSmoothModel", [] { return std::make_shared<Smoothing>(); }));
    EXPECT_TRUE(std::dynamic_pointer_cast<Smoothing>(createOfferedCommand(smooth)));
    EXPECT_FALSE(rowCommandApplies(smooth, chunk));
    applies = true;
    EXPECT_TRUE(rowCommandApplies(smooth, chunk));
    EXPECT_FALSE(rowCommandApplies(smooth, nullptr));
    ASSERT_TRUE(registerCommandClass("CommandSmoothModel", nullptr));
    // The dialog it waits for.
    ASSERT_NE(smooth.dialog, nullptr);
    restoreProvidedCommandDialogs({});
    EXPECT_FALSE(rowDialogReady(smooth));
    markCommandDialogProvided(smooth.dialog);
    EXPECT_TRUE(rowDialogReady(smooth));
    const CommandRow* noDialog = nullptr;
    for (const CommandRow& row : commandRows()) {
        noDialog = row.dialog == nullptr && noDialog == nullptr ? &row : noDialog;
    }
    ASSERT_NE(noDialog, nullptr);
    EXPECT_TRUE(rowDialogReady(*noDialog)) << noDialog->className;
}

// A tree entry is found by its action set and shown text, with the row that declares it.
TEST(CommandRows, TreeEntriesAreFoundByTheirSetAndText) {
    struct Case {
        const char* set;
        const char* text;
        const char* className;  // null: none
    };
    const Case cases[] = {
        {"ChunkActions", "Duplicate...", "CommandDuplicateChunk"},
        {"ChunkActions", "Export Model...", "CommandExportModel"},
        {"ModelActions", "Export Model...", "CommandExportModel"},
        {"CameraActions", "Align Selected Cameras", "CommandAlignCameras"},
        {"ChunkActions", "Set Active", nullptr},
        {"ChunkActions", "Align Selected Cameras", nullptr},
        {"NoSuchActions", "Export Model...", nullptr},
    };
    for (const Case& c : cases) {
        const TreeEntryOfRow found = findTreeEntry(c.set, c.text);
        if (c.className == nullptr) {
            EXPECT_EQ(found.row, nullptr) << c.set << " " << c.text;
            EXPECT_EQ(found.entry, nullptr) << c.set << " " << c.text;
            continue;
        }
        ASSERT_NE(found.row, nullptr) << c.set << " " << c.text;
        EXPECT_STREQ(found.row->className, c.className);
        EXPECT_STREQ(found.entry->set, c.set);
        EXPECT_EQ(found.entry->shownText(*found.row), c.text);
    }
    EXPECT_STREQ(findTreeEntry("ChunkActions", "Duplicate...").entry->icon, "page_copy");
}

}  // namespace command_rows_test
}  // namespace orb
