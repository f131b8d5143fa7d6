// A batch job file written by Batch Process is read back as the jobs it was written from. Every
// job type the Add Job dialog offers, its settings changed as a person changes them there (a
// number, a flag, a choice, a path with a template, a list, a coordinate system), is saved,
// loaded, found the same setting for setting, written again byte for byte, and run headless
// (BatchList::runLocal) as the original on a project of its own: both runs end alike, leave the
// same files and the same document. In the real main window, with only the operating system's
// file dialog replaced, an Import Cameras job added with a templated path, saved and loaded
// again, is listed with its path; a job whose Path is left empty is refused on OK, and a file
// that holds one, or a number that is none, is refused naming the job; a Build Dense Cloud job
// at its least density loads, the float below it is refused.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QTest>
#include <QTreeWidget>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/interpreter_runner.h"
#include "app/registrations.h"
#include "app/testing/batch_job_steps.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/window_fixture.h"
#include "commands/framework/batch_list.h"
#include "commands/framework/command_property.h"
#include "commands/framework/command_rows.h"
#include "commands/framework/command_types.h"
#include "commands/processing/batch_process_command.h"
#include "dialogs/processing/batch_property_editors.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/model/region.h"
#include "document/model/testing/unreadable_photos.h"
#include "foundation/file_utils.h"
#include "foundation/region.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/models/testing/gui_test_support.h"
#include "image/formats/image_io.h"
#include "network/protocol/protocol_records.h"
#include "project/loading/workspace.h"
#include "scripting/host/py_interpreter.h"
#include "tasks/add_photos_task.h"
#include "tasks/editing_tasks.h"
#include "tasks/network_base_path.h"
#include "tasks/script_runner.h"
#include "tasks/task_params.h"

namespace orb {
namespace batch_file_roads_test {

using testing::click;
using testing::OfClass;
using testing::openPathEditor;
using testing::press;
using testing::WhenShown;

// The rows of the batch dialog's job list: order, job type and what it applies to.
std::vector<std::string> jobRows(QDialog& batch) {
    std::vector<std::string> rows;
    const QTreeWidget* tree = batch.findChild<QTreeWidget*>("treeJobs");
    for (int i = 0; tree != nullptr && i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        rows.push_back(item->text(0).toStdString() + " " + item->text(1).toStdString() + " / " +
                       item->text(2).toStdString());
    }
    return rows;
}

// The value the job dialog `job` shows in its settings row `name`.
std::string settingShown(QDialog& job, const QString& name) {
    const QTreeWidget* tree = job.findChild<QTreeWidget*>("treeSettings");
    const QList<QTreeWidgetItem*> rows =
        tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return rows.size() == 1 ? rows[0]->text(1).toStdString() : "(no single row)";
}

namespace fs = std::filesystem;

// --- Every job type through its file ---

// The settings of a job's command that hold a value (no group headers), depth first, as the job
// editor lists them.
std::vector<CommandProperty*> leaves(const std::vector<CommandProperty*>& top) {
    std::vector<CommandProperty*> out;
    std::vector<CommandProperty*> stack(top.rbegin(), top.rend());
    while (!stack.empty()) {
        CommandProperty* p = stack.back();
        stack.pop_back();
        if (p == nullptr) {
            continue;
        }
        if (p->value.isValid()) {
            out.push_back(p);
        }
        stack.insert(stack.end(), p->children.rbegin(), p->children.rend());
    }
    return out;
}

// The job editor's settings as shown: "name = text" per row, depth first.
std::vector<std::string> shownSettings(AbstractCommand& command) {
    std::vector<std::string> rows;
    for (const CommandProperty* p : leaves(command.properties())) {
        const CoordinateSystem crs = coordinateSystemOf(p->value);
        const QString text = crs.isValid() ? QString::fromStdString(crs.name()) : p->valueText();
        rows.push_back(p->name.toStdString() + " = " + text.toStdString());
    }
    return rows;
}

// The job's parameters as a batch file writes them: key and text.
std::map<std::string, std::string> parameterTexts(const AbstractCommand& command) {
    ParamMap params;
    command.parameters(params);
    std::map<std::string, std::string> texts;
    for (const auto& [key, value] : params) {
        texts[key] = value.toString();
    }
    return texts;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The kinds of setting a person changes in the job editor.
enum class SettingKind { Choice, Flag, Number, Path, List, Text, Projection };

// The folders of the test's jobs: what they read, what they write.
struct JobFolders {
    fs::path in;
    fs::path out;
};

// The extension of the first pattern of a file filter ("Kestrin XML (*.xml)": "xml").
std::string firstExtension(const QString& filter) {
    static const std::regex pattern(R"(\*\.([A-Za-z0-9]+))");
    std::smatch m;
    const std::string text = filter.toStdString();
    return std::regex_search(text, m, pattern) ? m[1].str() : std::string("dat");
}

// A value other than the one shown for the setting `p` of a job of `type` (`chunkJob`: a job on
// chunks, whose paths name the chunk), as a person picks it, with its kind; an invalid value for a
// setting the editor offers nothing else for.
std::pair<QVariant, SettingKind> otherValue(const CommandProperty& p, int type, bool chunkJob,
                                            const JobFolders& folders) {
    const CoordinateSystem crs = coordinateSystemOf(p.value);
    if (p.value.metaType() == QMetaType::fromType<CoordinateSystem>()) {
        const char* other =
            crs.authority().find("32633") != std::string::npos ? "EPSG::4326" : "EPSG::32633";
        return {coordinateSystemVariant(CoordinateSystem(other)), SettingKind::Projection};
    }
    if (!p.choiceValues.isEmpty()) {
        const qsizetype at = p.choiceValues.indexOf(p.value);
        if (p.choiceValues.size() < 2) {
            return {QVariant(), SettingKind::Choice};
        }
        return {p.choiceValues[(at + 1) % p.choiceValues.size()], SettingKind::Choice};
    }
    if (p.isPath) {
        const std::string stem = "job" + std::to_string(type) + (chunkJob ? "_{chunklabel}" : "");
        if (p.pathMode == CommandProperty::Folder) {
            return {QString::fromStdString((folders.in / stem).string()), SettingKind::Path};
        }
        const fs::path& where = p.pathMode == CommandProperty::SaveFile ? folders.out : folders.in;
        const std::string name = stem + "." + firstExtension(p.filter);
        return {QString::fromStdString((where / name).string()), SettingKind::Path};
    }
    switch (p.value.typeId()) {
        case QMetaType::Bool:
            return {!p.value.toBool(), SettingKind::Flag};
        case QMetaType::Int:
            return {p.value.toInt() + 1, SettingKind::Number};
        case QMetaType::UInt:
            return {p.value.toUInt() + 1, SettingKind::Number};
        case QMetaType::LongLong:
            return {p.value.toLongLong() + 1, SettingKind::Number};
        case QMetaType::ULongLong:
            return {p.value.toULongLong() + 1, SettingKind::Number};
        case QMetaType::Double:
        case QMetaType::Float:
            return {p.value.toDouble() == 0 ? 0.5 : p.value.toDouble() * 1.5, SettingKind::Number};
        case QMetaType::QVariantList:
            return {QVariantList{2, 6}, SettingKind::List};
        case QMetaType::QString:
            return {p.value.toString() + "_2", SettingKind::Text};
        default:
            return {QVariant(), SettingKind::Text};
    }
}

// A fresh command of `type` as the job editor leaves it after a person set the settings
// `values` (by position among the leaves) and pressed OK.
std::shared_ptr<AbstractCommand> editedCommand(int type,
                                               const std::map<std::size_t, QVariant>& values) {
    std::shared_ptr<AbstractCommand> command = createCommandByType(type);
    const std::vector<CommandProperty*> shown = leaves(command->properties());
    for (const auto& [at, value] : values) {
        if (at < shown.size()) {
            shown[at]->value = value;
        }
    }
    command->applyProperties();
    return command;
}

// Whether the parameters a job holds are ones its tasks take, as a fresh job of its type
// checks them.
bool taken(AbstractCommand& command) {
    try {
        ParamMap params;
        command.parameters(params);
        createCommandByType(command.type())->setParameters(params);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A job of `type` whose settings a person changed in the job editor: each setting changed on its
// own and kept unless the job's tasks refuse the value (a rule between settings, a range), then
// all the kept changes together. `kinds` counts the kinds of the kept changes.
std::shared_ptr<AbstractCommand> jobWithChangedSettings(int type, const JobFolders& folders,
                                                        std::map<SettingKind, int>& kinds) {
    const std::shared_ptr<AbstractCommand> fresh = createCommandByType(type);
    const bool chunkJob = fresh->scope() == ChunkCommand;
    const std::vector<CommandProperty*> shown = leaves(fresh->properties());
    std::map<std::size_t, QVariant> kept;
    for (std::size_t at = 0; at < shown.size(); ++at) {
        const auto [value, kind] = otherValue(*shown[at], type, chunkJob, folders);
        if (!value.isValid()) {
            continue;
        }
        std::map<std::size_t, QVariant> trial = kept;
        trial[at] = value;
        if (taken(*editedCommand(type, trial))) {
            kept = trial;
            ++kinds[kind];
        }
    }
    std::shared_ptr<AbstractCommand> command = editedCommand(type, kept);
    EXPECT_TRUE(taken(*command)) << "type " << type << ": the kept changes together";
    return command;
}

// Changes the field at position `which` of a job's description (AbstractCommand::visitParams) to
// another value inside its range, and notes its key; counts the fields it saw.
class ChangeField : public ParamVisitor {
  public:
    explicit ChangeField(std::size_t which) : which_(which) {}
    std::size_t seen = 0;
    std::string key;

    void flag(const char* k, bool& v) override {
        if (mine(k)) {
            v = !v;
        }
    }
    void integer(const char* k, std::int32_t& v, std::int32_t lo, std::int32_t hi) override {
        if (mine(k)) {
            v = v < hi ? v + 1 : (v > lo ? v - 1 : v);
        }
    }
    void count(const char* k, std::uint64_t& v, std::uint64_t hi) override {
        if (mine(k)) {
            v = v < hi ? v + 1 : v - 1;
        }
    }
    void entityKey(const char* k, std::uint32_t& v) override {
        if (mine(k)) {
            v = v == 7 ? 8 : 7;
        }
    }
    void real(const char* k, float& v, double lo, double hi) override {
        if (mine(k)) {
            v = static_cast<float>(other(v, lo, hi));
        }
    }
    void real(const char* k, double& v, double lo, double hi) override {
        if (mine(k)) {
            v = other(v, lo, hi);
        }
    }
    void keySet(const char* k, std::set<std::uint32_t>& v) override {
        if (mine(k)) {
            v = {1, 3};
        }
    }
    void classSet(const char* k, std::set<std::int32_t>& v) override {
        if (mine(k)) {
            v = {2, 6};
        }
    }
    void paths(const char* k, std::vector<std::string>& v, PathsJoin) override {
        (void)mine(k);  // the files a job reads: the editor's paths name them
        (void)v;
    }
    void required(const char*) override {}
    void text(const char* k, std::string& v, std::size_t) override {
        if (mine(k)) {
            v = "text;with <xml> & \"quotes\"";
        }
    }
    void alias(const char*, std::int32_t&, std::int32_t, std::int32_t) override {}
    void box(const char* k, std::array<double, 4>& v) override {
        if (mine(k)) {
            v = {0.5, 1.0, 2.0, 3.25};
        }
    }
    void reals(const char* k, std::vector<double>& v) override {
        if (mine(k)) {
            for (double& d : v) {
                d += 0.125;
            }
        }
    }
    void realsWhen(const char* k, std::vector<double>& v, bool) override { reals(k, v); }

  private:
    bool mine(const char* k) {
        if (seen++ != which_) {
            return false;
        }
        key = k;
        return true;
    }
    static double other(double v, double lo, double hi) {
        return v + 0.25 <= hi ? v + 0.25 : 0.5 * (std::max(lo, -1e6) + v);
    }
    std::size_t which_;
};

// The parameters of `command` the job editor does not show, changed as a script or an older
// batch file may have set them: each field of its description changed on its own and kept
// unless its tasks refuse it, the editor's own values left as they are. The number kept.
std::size_t changeUnshownParameters(AbstractCommand& command) {
    ParamMap set;
    command.parameters(set);
    ParamMap extra;
    for (std::size_t field = 0;; ++field) {
        const std::shared_ptr<AbstractCommand> trial = createCommandByType(command.type());
        ChangeField change(field);
        try {
            trial->setParameters(set);
            trial->visitParams(change);  // a description that parses what it visits may refuse
        } catch (const std::exception&) {
            continue;
        }
        if (field >= change.seen) {
            break;
        }
        ParamMap changed;
        trial->parameters(changed);
        const auto value = changed.find(change.key);
        if (set.count(change.key) != 0 || extra.count(change.key) != 0 || value == changed.end()) {
            continue;
        }
        ParamMap candidate = set;
        candidate.insert(extra.begin(), extra.end());
        candidate[change.key] = value->second;
        try {
            createCommandByType(command.type())->setParameters(candidate);
            extra[change.key] = value->second;
        } catch (const std::exception&) {
            // a value this job refuses
        }
    }
    ParamMap all = set;  // a required key (a script's path) is in every map the job takes
    all.insert(extra.begin(), extra.end());
    command.setParameters(all);
    return extra.size();
}

// The network records of a batch of the one job over the chunks of `workspace` (a "Selection"
// job on its first chunk), or why it gives none.
std::vector<std::string> recordsOf(BatchJob job, const std::shared_ptr<Workspace>& workspace) {
    if (job.target == TargetList) {
        job.chunkKeys = {workspace->chunkAt(0)->key()};
    }
    BatchList batch;
    batch.entries = {job};
    std::vector<NetworkTask> tasks;
    std::string error;
    if (!batch.createTasks(tasks, workspace, &error)) {
        return {"refused: " + error};
    }
    std::vector<std::string> records;
    for (const NetworkTask& task : tasks) {
        records.push_back(task.toJson().toStyledString());
    }
    return records;
}

// What one run of a batch left: how its job ended, what it logged, the files it wrote and the
// document.
struct RunOutcome {
    bool didWork = false;  // every step done, at least one
    std::string counts;
    std::vector<std::string> lines;
    std::vector<std::string> files;
    std::vector<std::string> document;
    std::vector<Region> regions;
};

void expectSameRun(const RunOutcome& a, const RunOutcome& b, const std::string& job) {
    EXPECT_EQ(a.counts, b.counts) << job;
    EXPECT_EQ(a.lines, b.lines) << job;
    EXPECT_EQ(a.files, b.files) << job;
    EXPECT_EQ(a.document, b.document) << job;
    EXPECT_EQ(a.regions, b.regions) << job;
}

// The files below `folder` (relative paths) with their sizes, in order.
std::vector<std::string> filesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(fs::relative(entry.path(), folder).string() + " " +
                            std::to_string(entry.file_size()));
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// What the document holds, chunk by chunk.
std::vector<std::string> documentState(const std::shared_ptr<Workspace>& workspace,
                                       std::vector<Region>& regions) {
    std::vector<std::string> state{"chunks " + std::to_string(workspace->chunkCount())};
    for (std::size_t i = 0; i < workspace->chunkCount(); ++i) {
        const std::shared_ptr<Chunk> chunk = workspace->chunkAt(i);
        std::ostringstream line;
        line << chunk->label() << " cameras " << chunk->cameraCount() << " aligned "
             << chunk->alignedCameraCount() << " markers " << chunk->markerCount() << " tie "
             << chunk->hasPointCloud() << " depth " << chunk->hasDepthMaps() << " dense "
             << chunk->hasDenseCloud() << " model " << chunk->hasModel() << " tiled "
             << chunk->hasTiledModel() << " dem " << chunk->hasElevation() << " ortho "
             << chunk->hasOrthomosaic() << " masks " << chunk->hasMasks();
        const std::shared_ptr<Frame> frame = chunk->currentFrame();
        if (frame && frame->pointCloud()) {
            line << " points " << frame->pointCloud()->pointCount();
        }
        state.push_back(line.str());
        regions.push_back(chunk->frameBase()->region());
    }
    return state;
}

// The lines a run logs, less what the clock decides: the times ("done in 0.5 sec", the end
// line's) and the progress lines, which the terminal's progress prints by time ("Generating
// report... 78%" once a second, on a line of its own or after a step's unfinished line), so
// that two sound runs of one job differ there. A progress line is its step's status line (a
// line of its own when the status changes: "Generating report...") or "progress", a percentage
// and the line's end.
std::vector<std::string> loggedLines(const std::string& text) {
    std::set<std::string> statuses{"progress"};
    {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.size() > 3 && line.compare(line.size() - 3, 3, "...") == 0) {
                statuses.insert(line);
            }
        }
    }
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t after = std::string::npos;
        for (const std::string& status : statuses) {
            if (text.compare(at, status.size() + 1, status + " ") != 0) {
                continue;
            }
            std::size_t end = at + status.size() + 1;
            const std::size_t digits = end;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            if (end > digits && text.compare(end, 2, "%\n") == 0) {
                after = end + 2;
                break;
            }
        }
        if (after != std::string::npos) {
            at = after;
        } else {
            kept += text[at++];
        }
    }
    static const std::regex time("in [0-9.e+-]+ sec");
    std::vector<std::string> lines;
    std::istringstream in(kept);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(std::regex_replace(line, time, "in - sec"));
    }
    return lines;
}

// Confirms the scripts a loaded batch names, as the user does when asked.
class ConfirmingDialogs : public CommandDialogs {
  public:
    bool confirmScript(const std::string&) override { return true; }
};

// The project the jobs run on: two chunks, "north" and "south", in WGS 84 near 45 N 15 E,
// each holding every product (`everyProduct`; else its cameras, tie points and model), made
// afresh, the same for every call (its chunk keys too).
std::shared_ptr<Workspace> smallProject(bool everyProduct = true) {
    auto workspace = std::make_shared<Workspace>();
    for (const char* label : {"north", "south"}) {
        const std::shared_ptr<Chunk> chunk = workspace->addChunk();
        if (everyProduct) {
            testing::fillEveryProduct(chunk);
        } else {
            testing::fillAlignedChunk(chunk, true, true);
        }
        chunk->setLabel(label);
        for (std::size_t i = 0; i < chunk->cameraCount(); ++i) {
            chunk->cameraAt(i)->setLabel("photo" + std::to_string(i));  // as a file names them
        }
        chunk->setCrs(CoordinateSystem("EPSG::4326"));
        Matrix4x4 geocentric = Matrix4x4::identity();
        geocentric(0, 3) = 4363661;
        geocentric(1, 3) = 1169231;
        geocentric(2, 3) = 4487348;
        ChunkTransform transform;
        transform.setMatrix(geocentric);
        chunk->setTransform(transform);
    }
    return workspace;
}

class BatchFileJobs : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensureApplication();
        registerProcessingLibraries();
        folders.in = fs::path(scratch.path()) / "in";
        folders.out = fs::path(scratch.path()) / "out";
        fs::create_directories(folders.in);
        fs::create_directories(folders.out);
        previousDialogs = installCommandDialogs(std::make_shared<ConfirmingDialogs>());
        PyInterpreter::instance().initialize();
        previousRunner = installScriptRunner(std::make_shared<InterpreterScriptRunner>());
    }
    void TearDown() override {
        (void)installScriptRunner(previousRunner);
        installCommandDialogs(previousDialogs);
    }

    // The job run alone on a fresh project (a "Selection" job on its first chunk), in a batch
    // of its own; its folder of products emptied first.
    RunOutcome run(const BatchJob& job) {
        for (const auto& entry : fs::directory_iterator(folders.out)) {
            fs::remove_all(entry.path());
        }
        const std::shared_ptr<Workspace> workspace = smallProject();
        BatchList batch;
        batch.entries = {job};
        if (job.target == TargetList) {
            batch.entries[0].chunkKeys = {workspace->chunkAt(0)->key()};
        }
        RunOutcome outcome;
        const testing::LogCapture log;
        try {
            const BatchRunResult result = batch.runLocal(workspace);
            const BatchJobCount& count = result.counts.at(0);
            outcome.didWork = result.succeeded() && count.done > 0;
            outcome.counts = std::to_string(count.done) + "/" + std::to_string(count.total) +
                             " failed " + std::to_string(count.failed) +
                             (result.succeeded() ? " succeeded" : " did not succeed");
        } catch (const std::exception& e) {
            outcome.counts = std::string("threw ") + e.what();
        }
        outcome.lines = loggedLines(log.all());
        outcome.files = filesBelow(folders.out);
        outcome.document = documentState(workspace, outcome.regions);
        return outcome;
    }

    // What the jobs read: the cameras of every chunk (Import Cameras), a project (Load
    // Project), a script (Run Script), at the paths their settings name.
    void prepareInputs() {
        BatchJob exportCameras;
        exportCameras.command = createCommandByType(commandTypeOfClass("CommandExportCameras"));
        exportCameras.command->setParameters(
            {{"path", Variant((folders.in / "job6_{chunklabel}.xml").string())}});
        BatchList batch;
        batch.entries = {exportCameras};
        ASSERT_TRUE(batch.runLocal(smallProject()).succeeded());
        TaskSaveProject save;
        save.path = (folders.in / "job52.orx").string();
        save.applyToDocument(smallProject(false), ProgressCallback());
        std::ofstream script(folders.in / "job65.py");
        script << "import sys\nwith open(r'" << (folders.out / "script.txt").string()
               << "', 'w') as f:\n    f.write(' '.join(sys.argv[1:]))\n";
    }

    ScratchDirectory scratch;
    JobFolders folders;
    std::shared_ptr<CommandDialogs> previousDialogs;
    std::shared_ptr<ScriptRunner> previousRunner;
};

TEST_F(BatchFileJobs, EveryJobTheAddJobDialogOffersComesBackFromItsFileAndRunsTheSame) {
    const std::vector<int> types = batchJobTypes();  // the Add Job dialog's list
    ASSERT_FALSE(types.empty());
    BatchList list;
    list.save_project = true;
    std::map<SettingKind, int> kinds;
    std::size_t unshown = 0;
    std::vector<std::vector<std::string>> shown;
    std::vector<std::map<std::string, std::string>> params;
    for (const int type : types) {
        BatchJob job;
        job.command = jobWithChangedSettings(type, folders, kinds);
        ASSERT_NE(job.command, nullptr) << type;
        unshown += changeUnshownParameters(*job.command);
        job.target =
            std::vector<int>{TargetAll, TargetUnprocessed, TargetList}[list.entries.size() % 3];
        if (job.target == TargetList) {
            job.chunkKeys = {0};
        }
        shown.push_back(shownSettings(*job.command));
        params.push_back(parameterTexts(*job.command));
        list.entries.push_back(job);
    }
    for (const SettingKind kind : {SettingKind::Choice, SettingKind::Flag, SettingKind::Number,
                                   SettingKind::Path, SettingKind::List, SettingKind::Projection}) {
        EXPECT_GT(kinds[kind], 0) << "no setting of kind " << static_cast<int>(kind) << " changed";
    }
    EXPECT_GT(unshown, 20u);  // the matching's trees, an export's options, ...

    const std::string file = scratch / "jobs.xml";
    std::string error;
    ASSERT_TRUE(list.save(file, &error)) << error;
    BatchList loaded;
    ASSERT_TRUE(loaded.load(file, &error)) << error;
    EXPECT_TRUE(loaded.save_project);
    ASSERT_EQ(loaded.entries.size(), list.entries.size());
    for (std::size_t j = 0; j < list.entries.size(); ++j) {
        const BatchJob& was = list.entries[j];
        const BatchJob& back = loaded.entries[j];
        const std::string name = batchJobName(was, j);
        EXPECT_EQ(back.command->type(), was.command->type()) << name;
        EXPECT_EQ(back.target, was.target) << name;
        EXPECT_TRUE(back.chunkKeys.empty()) << name;  // a file holds no chunks
        EXPECT_EQ(parameterTexts(*back.command), params[j]) << name;
        EXPECT_EQ(shownSettings(*back.command), shown[j]) << name;
    }
    // Written again, the file is the one read.
    const std::string again = scratch / "again.xml";
    ASSERT_TRUE(loaded.save(again, &error)) << error;
    EXPECT_EQ(fileText(again), fileText(file));

    // Run: the records a network batch hands the nodes' tasks, then a local run of each job
    // alone on a fresh project, the loaded job's chunks chosen again as the original's.
    prepareInputs();
    const ScopedNetworkBasePath root(scratch.path());
    std::size_t done = 0;
    for (std::size_t j = 0; j < list.entries.size(); ++j) {
        const std::string name = batchJobName(list.entries[j], j);
        EXPECT_EQ(recordsOf(loaded.entries[j], smallProject()),
                  recordsOf(list.entries[j], smallProject()))
            << name;
        const RunOutcome was = run(list.entries[j]);
        expectSameRun(run(loaded.entries[j]), was, name);
        done += was.didWork ? 1 : 0;
    }
    // Most jobs do their work on the small project (exports write files, edits change the
    // chunks, the script writes what it was given); the others fail alike, saying why.
    EXPECT_GE(done, 12u);
}

class BatchFileRoadsTest : public testing::FileDialogFixture {
  protected:
    BatchFileRoadsTest() : FileDialogFixture({"save", "open"}) {}
    void SetUp() override {
        FileDialogFixture::SetUp();
        testing::clearBatchJobs();
    }
    void TearDown() override {
        testing::clearBatchJobs();
        FileDialogFixture::TearDown();
    }

    ScratchDirectory scratch;
};

TEST_F(BatchFileRoadsTest, AnImportCamerasJobSavedFromTheDialogLoadsBackWithItsPath) {
    testing::fillAlignedChunk(document()->addChunk(), false, false);
    testing::fillAlignedChunk(document()->addChunk(), false, false);
    settled();
    const std::string cameras = scratch / "cams_{chunklabel}.xml";
    const std::string file = scratch / "jobs.xml";
    std::vector<std::string> written;
    std::vector<std::string> loaded;
    std::string pathShown;
    testing::WarningCatcher warnings;  // "Can't save batch jobs", "Can't load batch jobs"
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
        testing::addJobOnChunk(d, "Align Photos", -1, "");
        testing::addJobOnChunk(d, "Import Cameras", -1, cameras);
        written = jobRows(d);
        files->answer(file);
        click(d, "buttonSave");
        // The list emptied, then read back from the file.
        QTreeWidget* tree = d.findChild<QTreeWidget*>("treeJobs");
        tree->selectAll();
        click(d, "buttonRemove");
        ASSERT_EQ(tree->topLevelItemCount(), 0);
        files->answer(file);
        click(d, "buttonLoad");
        loaded = jobRows(d);
        ASSERT_EQ(tree->topLevelItemCount(), 2);
        WhenShown edit("BatchJobDialog", [&](QDialog& job) {
            pathShown = settingShown(job, "Path");
            press(job, QDialogButtonBox::Cancel);
        });
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(tree->topLevelItem(1)).center());
        click(d, "buttonEdit");
        EXPECT_EQ(edit.seen, 1);
        press(d, QDialogButtonBox::Cancel);  // nothing runs
    });
    clickMenu("menuWorkflow", "&Batch Process...");
    EXPECT_EQ(batch.seen, 1);
    EXPECT_EQ(warnings.take(), std::vector<std::string>{});
    expectNoMessage();
    const std::vector<std::string> rows{"1 Align Photos / All Chunks",
                                        "2 Import Cameras / All Chunks"};
    EXPECT_EQ(written, rows);
    EXPECT_EQ(loaded, rows);
    EXPECT_EQ(pathShown, cameras);
    ASSERT_EQ(files->asked.size(), 2u);
    EXPECT_EQ(files->asked[0].kind, "save");
    EXPECT_EQ(files->asked[1].kind, "open");
}

// Add Job in Batch Process of a job that reads or writes a file, its Path left empty: OK says
// why and adds nothing, the job dialog staying open; the path typed in, the job is added. The
// list is saved and read back. A file that holds a job without its file, or a number that is
// none (a NoData of "nan"), is refused naming the job, and the list stays as it was.
TEST_F(BatchFileRoadsTest, AJobWithoutItsPathIsRefusedAndSoIsAFileThatHoldsOne) {
    testing::fillAlignedChunk(document()->addChunk(), false, true);
    settled();
    const std::string file = scratch / "jobs.xml";
    struct Added {
        const char* title;
        std::string path;
    };
    const Added added[] = {{"Run Script", scratch / "job.py"},
                           {"Export Model", scratch / "{chunklabel}.obj"}};
    const std::string head =
        "<?xml version=\"1.0\"?>\n<batchjobs version=\"1.2.0\">"
        "<job name=\"AlignCameras\"/><job name=\"BuildDenseCloud\"/>";
    struct Crafted {
        std::string job;
        std::string refusal;
    };
    const Crafted crafted[] = {
        {"<job name=\"RunScript\" type=\"65\"/>",
         "Job 3 (Run Script): Invalid parameter \"path\": missing"},
        {"<job name=\"ExportModel\"/>",
         "Job 3 (Export Model): Invalid parameter \"path\": missing"},
        {"<job name=\"ExportDem\"><param name=\"path\" value=\"" + scratch / "dem.tif" +
             "\"/><param name=\"nodata_value\" value=\"nan\"/></job>",
         "Job 3 (Export DEM): Invalid parameter \"nodata_value\": \"nan\" is not a finite number"},
    };
    std::vector<std::vector<std::string>> refusedOnOk;
    std::vector<std::string> rows;
    std::vector<std::vector<std::string>> refusedLoads;
    std::vector<std::vector<std::string>> rowsAfterRefusal;
    std::vector<std::string> loaded;
    testing::WarningCatcher warnings;
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
        for (const Added& a : added) {
            WhenShown job("BatchJobDialog", [&](QDialog& j) {
                testing::pickEntry(j.findChild<QComboBox*>("comboType"), a.title);
                press(j, QDialogButtonBox::Ok);
                refusedOnOk.push_back(warnings.take());
                EXPECT_TRUE(j.isVisible()) << a.title << ": the dialog stays open";
                BatchProcessPathEditor* editor = openPathEditor(j, "Path");
                ASSERT_NE(editor, nullptr);
                testing::typeInto(*editor, "edit", QString::fromStdString(a.path));
                press(j, QDialogButtonBox::Ok);
                EXPECT_FALSE(j.isVisible()) << a.title << ": the job is added";
            });
            click(d, "buttonAdd");
            EXPECT_EQ(job.seen, 1);
        }
        rows = jobRows(d);
        files->answer(file);
        click(d, "buttonSave");
        for (const Crafted& c : crafted) {
            const std::string bad = scratch / "crafted.xml";
            std::ofstream(bad) << head << c.job << "</batchjobs>";
            files->answer(bad);
            click(d, "buttonLoad");
            refusedLoads.push_back(warnings.take());
            rowsAfterRefusal.push_back(jobRows(d));
        }
        QTreeWidget* tree = d.findChild<QTreeWidget*>("treeJobs");
        tree->selectAll();
        click(d, "buttonRemove");
        files->answer(file);
        click(d, "buttonLoad");
        loaded = jobRows(d);
        press(d, QDialogButtonBox::Cancel);  // nothing runs
    });
    clickMenu("menuWorkflow", "&Batch Process...");
    EXPECT_EQ(batch.seen, 1);
    const std::vector<std::string> expectedRows{"1 Run Script / All Chunks",
                                                "2 Export Model / All Chunks"};
    EXPECT_EQ(refusedOnOk, (std::vector<std::vector<std::string>>{
                               {"Run Script: Invalid parameter \"path\": missing"},
                               {"Export Model: Invalid parameter \"path\": missing"}}));
    EXPECT_EQ(rows, expectedRows);
    ASSERT_EQ(refusedLoads.size(), std::size(crafted));
    for (std::size_t i = 0; i < refusedLoads.size(); ++i) {
        EXPECT_EQ(refusedLoads[i],
                  std::vector<std::string>{"Can't load batch jobs\n" + crafted[i].refusal});
        EXPECT_EQ(rowsAfterRefusal[i], expectedRows) << "the list as it was";
    }
    EXPECT_EQ(loaded, expectedRows);
    EXPECT_EQ(warnings.take(), std::vector<std::string>{});
    expectNoMessage();
}

// Batch Process > Load in the real window: a Build Dense Cloud job at its least density, as a
// person writes it ("1e-6", "0.000001"; the float nearest it lies below the double 1e-6), is
// listed in place of the list before; the float below that is refused naming the job, and the
// list stays as it was.
TEST_F(BatchFileRoadsTest, ADenseCloudJobAtItsLeastDensityLoadsAndTheFloatBelowIsRefused) {
    settled();
    struct Case {
        const char* density;
        std::vector<std::string> boxes;  // the window's boxes for the load
        std::vector<std::string> rows;   // the job list after it
    };
    const std::vector<std::string> listed{"1 Build Dense Cloud / All Chunks"};
    const Case cases[] = {
        {"1e-6", {}, listed},
        {"0.000001", {}, listed},
        {"9.999999e-07",
         {"Can't load batch jobs\nJob 1 (Build Dense Cloud): Invalid parameter \"density\": "
          "\"9.999999e-07\" is outside 1e-06 to 100000"},
         listed},  // the list as the last load left it
    };
    std::vector<std::vector<std::string>> boxes;
    std::vector<std::vector<std::string>> rows;
    testing::WarningCatcher warnings;
    WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
        for (const Case& c : cases) {
            const std::string file = scratch / "density.xml";
            std::ofstream(file) << "<?xml version=\"1.0\"?>\n<batchjobs version=\"1.2.0\">"
                                   "<job name=\"BuildDenseCloud\"><param name=\"density\" value=\""
                                << c.density << "\"/></job></batchjobs>";
            files->answer(file);
            click(d, "buttonLoad");
            boxes.push_back(warnings.take());
            rows.push_back(jobRows(d));
        }
        press(d, QDialogButtonBox::Cancel);  // nothing runs
    });
    clickMenu("menuWorkflow", "&Batch Process...");
    EXPECT_EQ(batch.seen, 1);
    ASSERT_EQ(boxes.size(), std::size(cases));
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(cases[i].density);
        EXPECT_EQ(boxes[i], cases[i].boxes);
        EXPECT_EQ(rows[i], cases[i].rows);
    }
    expectNoMessage();
}

// A batch file's job on the photos of a chunk one of which no reader takes now (its file
// replaced by a BMP of 8 bits run-length compressed), read by BatchList::load and run headless,
// fails for that chunk, its line in the log naming the photo and the reader's reason, and the
// run fails: whether the file changed since it was added (the photo check before the step names
// it) or still has the size and date recorded (the step's own read names it).
TEST(BatchFileRoads, AJobOnAPhotoNoReaderTakesNamesItWithItsReason) {
    testing::ensureApplication();
    registerProcessingLibraries();
    const ScratchDirectory dir;
    const typed_image<unsigned char> picture(16, 12, 3);
    struct Case {
        const char* name;
        bool recordAgain;       // the replaced file's size and date recorded as the photo's
        std::string beforeWhy;  // what the line says before the photo's path
    };
    const Case cases[] = {
        {"changed since it was added", false, "1 photo is missing or resized: "},
        {"as recorded", true, "Can't load image: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        for (const char* name : {"a.bmp", "b.bmp"}) {
            paths.push_back(dir / name);
            ASSERT_TRUE(writeImageFile(paths.back(), ImageFormat::BMP, Image(picture), TagMap()));
        }
        auto workspace = std::make_shared<Workspace>();
        const std::shared_ptr<Chunk> chunk = workspace->addChunk();
        TaskAddPhotos add;
        add.paths = paths;
        add.applyToChunk(chunk, ProgressCallback());
        ASSERT_EQ(chunk->cameraCount(), 2u);
        const std::shared_ptr<Photo> photo = chunk->frameAt(0)->cameras().at(1)->photo(0);
        (void)dir.write("b.bmp", testing::rle8Bmp());
        if (c.recordAgain) {
            FileInfo info;
            ASSERT_TRUE(fileTimes(photo->path(), info));
            photo->updateFileInfo(info);
        }
        BatchList list;
        BatchJob job;
        job.command = createCommandByType(commandTypeOfClass("CommandAnalyzePhotos"));
        ASSERT_NE(job.command, nullptr);
        list.entries = {job};
        std::string error;
        const std::string file = dir / "batch.xml";
        ASSERT_TRUE(list.save(file, &error)) << error;
        BatchList loaded;
        ASSERT_TRUE(loaded.load(file, &error)) << error;
        const testing::LogCapture log;
        const BatchRunResult run = loaded.runLocal(workspace);
        EXPECT_FALSE(run.succeeded());
        EXPECT_NE(log.err().find("Error: Job 1 (Analyze Photos) on chunk \"" + chunk->label() +
                                 "\": " + c.beforeWhy + photo->path() + " (" +
                                 testing::kRle8Reason + ")\n"),
                  std::string::npos)
            << log.err();
    }
}

}  // namespace batch_file_roads_test
}  // namespace orb
