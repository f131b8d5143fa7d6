#pragma once

// The commands of the interface, one row each: everything the program knows of a command is
// declared once, in the table of command_rows.cpp, and every place that offers it is built from
// there. A row gives
// - the command: its type number and class, its batch job name and title, the tasks a generic
//   command of the row wraps (the factories of command_types.h), and its place in the batch
//   editor's list of job types;
// - the main window's action: its name, label, status tip, icon, shortcut and the menu run that
//   shows it, and what it works on (the active chunk or the document);
// - the entries of the workspace tree's context menus that launch it, and what each hands the
//   command from the right-clicked item: their texts, tips and icons are declared here only (the
//   object action catalogue of gui/models/object_actions.h holds the tree's other entries);
// - the dialog that configures it, by the name its dialog library provides it under
//   (markCommandDialogProvided), and the script call that runs the same task.
// MeshLab declares a filter so, once for its menu entry, its script name and its form.
//
// Menu places. A place is "<menu>#<run>" or "<menu>": the menu by its object name (the main
// window's "menuFile", "menuExportDem", ...; the tree's "chunk", "orthomosaic", ...) and the run
// of it the entry stands in. The menu's own layout names its runs ("#export" stands for the rows
// placed in "menuFile#export", "#" for those placed in the bare menu name); within a run the rows
// appear in table order. Labels and tips are source texts of the translation context "Actions";
// a tree entry names its own context (the action sets' contexts of gui/models/object_actions.h).
//
// Applicability has one source too: the menus and the tree's entries offer a row's command where
// its dialog is provided and the command's own test holds (rowDialogReady, rowCommandApplies).
//
// Threads: constant after the first call; any thread. Fails: lookups of unknown names give null.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orb {

class AbstractCommand;
class Chunk;

// The type number of a row that is no batch job and has no number.
constexpr int kNoCommandType = -1;

// What the main window runs a command on.
enum class CommandTarget : std::uint8_t { ActiveChunk, Document };

// What a tree entry hands the command from the right-clicked item before it runs
// (applyTreePreset).
enum class TreePreset : std::uint8_t {
    None,
    SelectedCameras,      // "cameras": the chunk's selected cameras
    SelectedStations,     // "groups": the chunk's selected camera stations
    SelectedShapeLayers,  // "groups": the selected layers of the current frame's shapes
    ElevationSource,      // "source_data" 0: contours of the DEM
    OrthomosaicSource,    // "source_data" 1: contours of the orthomosaic
    ChunkKey,             // "chunk": the chunk's key (what a command of the document works on)
};

struct CommandRow;

// One entry of a workspace tree context menu that launches the row's command.
struct CommandTreeEntry {
    const char* menu;            // the tree menu and run that shows it ("chunk#export")
    const char* set;             // the tree's action set that holds its action ("ChunkActions")
    const char* text = nullptr;  // its source text; null: the row's label without "&"
    const char* tip = nullptr;   // its source status tip; null: the row's tip
    const char* translation = "Actions";  // the translation context of text and tip
    TreePreset preset = TreePreset::None;
    const char* icon = nullptr;  // icon set name (gui/models/icon_set.h, "<icon>.png"); null: none

    // The text and tip as the entry shows them (before translation).
    std::string shownText(const CommandRow& row) const;
    const char* shownTip(const CommandRow& row) const;
};

struct CommandRow {
    // The command.
    int type = kNoCommandType;    // persistent (batch files, network records): never renumber
    const char* className = "";   // "CommandExportModel"
    const char* jobName = "";     // as batch files name the job; "" for none
    const char* batchTitle = "";  // untranslated, context "BatchProcessDialog"; "" for none
    std::array<const char*, 3> tasks{};  // the generic command's tasks, the first one's params
    bool factory = false;                // made by createCommandByType / createCommandByName
    bool localOnly = false;              // never runs over the network
    bool firstByName = false;  // createCommandByName takes it before earlier types of its name
    int batchOrder = 0;        // its place among the batch editor's job types (ascending); 0: none

    // The main window's action; null name: the command has none.
    const char* action = nullptr;    // "actionExportModel"
    const char* label = nullptr;     // "Export Model..."; "&" marks the mnemonic
    const char* tip = nullptr;       // the status tip
    const char* icon = nullptr;      // icon name (":/icons/<icon>.svg"); null for none
    const char* shortcut = nullptr;  // as QKeySequence reads it ("Ctrl+R"); null for none
    const char* menu = nullptr;      // the menu place; null: in no menu
    CommandTarget target = CommandTarget::ActiveChunk;
    const char* then = nullptr;  // the class run next on the chunk once this one ran to its end

    // The workspace tree's entries that launch it.
    std::vector<CommandTreeEntry> tree{};

    // The dialog it waits for before its action is offered; null: none.
    const char* dialog = nullptr;
    // The script calls that run the same tasks ("Chunk.exportModel", several separated by a
    // space); null: none.
    const char* python = nullptr;
};

// Every row, in table order.
const std::vector<CommandRow>& commandRows();
// The row of that type number, action name or class name; null when none has it.
const CommandRow* findCommandRow(int type);
const CommandRow* findCommandRowByAction(const std::string& action);
const CommandRow* findCommandRowByClass(const std::string& className);
// The rows whose menu place is `place`, in table order.
std::vector<const CommandRow*> commandRowsAt(const std::string& place);
// The batch editor's job types, in its order.
std::vector<int> batchJobTypes();

// A fresh command of the row for the interface: the maker its library registered for the class
// (registerCommandClass), else the factories' command of its type; empty when neither makes one.
std::shared_ptr<AbstractCommand> createRowCommand(const CommandRow& row);
// createRowCommand's command, else, for a row with a type, the generic command of that type
// (TaskCommand, whose tasks decide): what an entry of the row runs and asks. Empty for a row
// without a type that no library makes.
std::shared_ptr<AbstractCommand> createOfferedCommand(const CommandRow& row);
// Whether the row's command applies to the chunk: the test of a fresh createOfferedCommand
// (AbstractCommand::isApplicableTo), the one its configuration refuses with. False without a
// chunk or a command.
bool rowCommandApplies(const CommandRow& row, const std::shared_ptr<Chunk>& chunk);
// Whether the dialog the row's command waits for is provided (markCommandDialogProvided below);
// true for a row that names none. An entry is offered only when both hold, so that an entry
// offered never does nothing.
bool rowDialogReady(const CommandRow& row);
// The tree entry of the rows that shows `text` in the action set `set` (entries of several
// menus may share one), with its row; both null when none does.
struct TreeEntryOfRow {
    const CommandRow* row = nullptr;
    const CommandTreeEntry* entry = nullptr;
};
TreeEntryOfRow findTreeEntry(const std::string& set, const std::string& text);

// Sets in a fresh command what the right-clicked item gives it (the task parameters the preset
// names, the others kept). A command without a task is left as it is. Fails: the task's
// task_parameter_error.
void applyTreePreset(TreePreset preset, AbstractCommand& command, Chunk& chunk);

// The dialogs that have plugged into the dialog seam, by the names the rows give them: a command
// whose row names a dialog is offered only once it is provided. The dialog libraries mark theirs
// as they install. Threads: serialised.
void markCommandDialogProvided(const char* name);
bool commandDialogProvided(const char* name);
// Every name marked so far (sorted), and the marks replaced by `names`: how a test that marks
// names puts back those before it (testing::RestoreProvidedDialogs in
// commands/framework/testing/command_doubles.h), since the marks outlive it in the process.
std::vector<std::string> providedCommandDialogs();
void restoreProvidedCommandDialogs(const std::vector<std::string>& names);

}  // namespace orb
