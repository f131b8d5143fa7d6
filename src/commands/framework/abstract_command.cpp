#include "commands/framework/abstract_command.h"

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <array>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/framework/command_property.h"
#include "commands/framework/command_types.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"
#include "tasks/network_base_path.h"
#include "tasks/task.h"

namespace orb {

namespace {

struct Seams {
    std::mutex mutex;
    CommandRunner runner;
    std::shared_ptr<CommandDialogs> dialogs;
    std::shared_ptr<CommandNetwork> network;
};

Seams& seams() {
    static Seams s;
    return s;
}

// A progress callback that reports nothing: the headless runner's.
class SilentProgress : public ProgressCallback {
  public:
    void setProgress(double) const override {}
};

std::shared_ptr<CommandNetwork> currentNetwork() {
    const std::lock_guard<std::mutex> lock(seams().mutex);
    return seams().network;
}

}  // namespace

CommandRunner installCommandRunner(CommandRunner runner) {
    const std::lock_guard<std::mutex> lock(seams().mutex);
    std::swap(seams().runner, runner);
    return runner;
}

void runCommandJob(const CommandJob& job) {
    (void)runCommandResultJob([&job](const ProgressCallback& progress) {
        job(progress);
        return true;
    });
}

bool runCommandResultJob(const CommandResultJob& job) {
    CommandRunner runner;
    {
        const std::lock_guard<std::mutex> lock(seams().mutex);
        runner = seams().runner;
    }
    if (runner) {
        return runner(job);
    }
    const SilentProgress progress;
    return job(progress);
}

CommandDialogs::~CommandDialogs() = default;

bool CommandDialogs::configureChunk(AbstractCommand&, const std::shared_ptr<Chunk>&) {
    return true;
}

bool CommandDialogs::configureDocument(AbstractCommand&, const std::shared_ptr<Workspace>&) {
    return true;
}

CommandDialogs::Answer CommandDialogs::ask(const std::string&, bool) {
    return Cancel;
}

void CommandDialogs::showError(const std::string& message) {
    logErr() << message << std::endl;
}

void CommandDialogs::showFailure(const std::exception& failure) {
    showError(failure.what());
}

bool CommandDialogs::confirmScript(const std::string&) {
    return false;
}

std::shared_ptr<Workspace> CommandDialogs::saveDocumentAs(const std::shared_ptr<Workspace>&) {
    showError(QCoreApplication::translate("Errors", "Please save project before processing")
                  .toStdString());
    return nullptr;
}

void CommandDialogs::documentReloaded(const std::shared_ptr<Workspace>&) {}

std::shared_ptr<CommandDialogs> installCommandDialogs(std::shared_ptr<CommandDialogs> dialogs) {
    const std::lock_guard<std::mutex> lock(seams().mutex);
    std::swap(seams().dialogs, dialogs);
    return dialogs;
}

CommandDialogs& commandDialogs() {
    static CommandDialogs headless;
    const std::lock_guard<std::mutex> lock(seams().mutex);
    return seams().dialogs ? *seams().dialogs : headless;
}

CommandNetwork::~CommandNetwork() = default;

namespace {

struct NetworkWaitSeam {
    std::mutex mutex;
    ProjectNetworkWait wait;
};

NetworkWaitSeam& networkWaitSeam() {
    static NetworkWaitSeam seam;
    return seam;
}

}  // namespace

ProjectNetworkWait installProjectNetworkWait(ProjectNetworkWait wait) {
    NetworkWaitSeam& seam = networkWaitSeam();
    const std::lock_guard<std::mutex> lock(seam.mutex);
    std::swap(seam.wait, wait);
    return wait;
}

bool awaitProjectProcessing(const std::shared_ptr<Workspace>& document, const std::string& path) {
    if (!document || fileExtensionLower(path) != ".orx") {
        return document != nullptr;
    }
    document->clear();
    // Set before the wait: the server's batch of the project is found by this path.
    document->setPath(path);
    document->setLoaded(false);
    document->setModified(false);
    ProjectNetworkWait wait;
    {
        NetworkWaitSeam& seam = networkWaitSeam();
        const std::lock_guard<std::mutex> lock(seam.mutex);
        wait = seam.wait;
    }
    if (wait && !wait(document)) {
        document->clear();
        return false;
    }
    return true;
}

std::shared_ptr<CommandNetwork> installCommandNetwork(std::shared_ptr<CommandNetwork> network) {
    const std::lock_guard<std::mutex> lock(seams().mutex);
    std::swap(seams().network, network);
    return network;
}

std::shared_ptr<Workspace> workspaceOf(const std::shared_ptr<Chunk>& chunk) {
    return chunk ? std::dynamic_pointer_cast<Workspace>(chunk->owner()) : nullptr;
}

bool runCommandGuarded(const std::function<bool()>& action) {
    try {
        return action();
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);
    } catch (...) {
        commandDialogs().showError(
            QCoreApplication::translate("Errors", "Unexpected error").toStdString());
    }
    return false;
}

AbstractCommand::~AbstractCommand() = default;

void AbstractCommand::processChunk(const std::shared_ptr<Chunk>& chunk,
                                   const ProgressCallback& progress) {
    AbstractTask* t = task();
    if (t == nullptr) {
        throw std::runtime_error("Null task");
    }
    std::vector<AbstractTask*> all{t};
    for (AbstractTask* next : followingTasks()) {
        all.push_back(next);
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        AbstractTask* step = all[i];
        const ProgressAdaptor part(progress, 100.0 * i / all.size(), 100.0 * (i + 1) / all.size());
        if (step->scope() == ChunkScope) {
            step->applyToChunk(chunk, part);
        } else if (step->scope() == FrameScope) {
            step->applyToFrames(chunk, framesToProcess(chunk), part);
        } else {
            throw std::runtime_error("Not implemented");
        }
    }
}

void AbstractCommand::processDocument(const std::shared_ptr<Workspace>& workspace,
                                      const ProgressCallback& progress) {
    AbstractTask* t = task();
    if (t == nullptr) {
        throw std::runtime_error("Null task");
    }
    if (t->scope() != DocumentScope) {
        throw std::runtime_error("Not implemented");
    }
    t->applyToDocument(workspace, progress);
}

bool AbstractCommand::isProcessed(const std::shared_ptr<Chunk>&) const {
    return false;
}

bool AbstractCommand::supportsNetwork(const std::shared_ptr<Workspace>&) const {
    return true;
}

bool AbstractCommand::isApplicableTo(const std::shared_ptr<Chunk>& chunk) const {
    return chunk != nullptr;
}

bool AbstractCommand::isApplicableToDocument(const std::shared_ptr<Workspace>& workspace) const {
    return workspace != nullptr;
}

bool AbstractCommand::confirmScript() {
    ParamMap params;
    parameters(params);
    const auto path = params.find("path");
    return commandDialogs().confirmScript(path == params.end() ? std::string()
                                                               : path->second.toString());
}

namespace {

// task() and followingTasks() of `command`, in the order they run.
std::vector<AbstractTask*> tasksOf(AbstractCommand& command) {
    std::vector<AbstractTask*> all;
    if (command.task() != nullptr) {
        all.push_back(command.task());
    }
    for (AbstractTask* next : command.followingTasks()) {
        all.push_back(next);
    }
    return all;
}

}  // namespace

std::vector<PlannedOutput> AbstractCommand::plannedOutputs(
    const std::vector<std::shared_ptr<Chunk>>& chunks) {
    std::vector<PlannedOutput> outputs;
    for (const AbstractTask* t : tasksOf(*this)) {
        for (const std::shared_ptr<Chunk>& chunk : chunks) {
            if (!chunk || !t->namesOutputs()) {
                continue;
            }
            planTaskOutputs(*t, chunk,
                            t->scope() == FrameScope ? chunk->framesByKeys(framesToProcess(chunk))
                                                     : std::vector<std::shared_ptr<Frame>>(),
                            outputs);
        }
    }
    return outputs;
}

std::vector<std::string> AbstractCommand::plannedInputs(
    const std::vector<std::shared_ptr<Chunk>>& chunks) {
    std::vector<std::string> inputs;
    for (const AbstractTask* t : tasksOf(*this)) {
        for (const std::shared_ptr<Chunk>& chunk : chunks) {
            if (!chunk || !t->namesInputs()) {
                continue;
            }
            planTaskInputs(*t, chunk,
                           t->scope() == FrameScope ? chunk->framesByKeys(framesToProcess(chunk))
                                                    : std::vector<std::shared_ptr<Frame>>(),
                           inputs);
        }
    }
    return inputs;
}

void AbstractCommand::checkChunkOutputs(const std::vector<std::shared_ptr<Chunk>>& chunks) {
    refuseSharedOutputs(plannedOutputs(chunks));
}

KeySet AbstractCommand::chunkFrames(const std::shared_ptr<Chunk>& chunk) const {
    std::set<std::size_t> positions;
    for (std::uint64_t p : framePositions()) {
        positions.insert(static_cast<std::size_t>(p));
    }
    return chunk->frameKeysAt(positions);
}

KeySet AbstractCommand::framesToProcess(const std::shared_ptr<Chunk>& chunk) const {
    // An empty selection means every frame; a selection of frames that do not exist means none,
    // never every frame.
    if (framePositions().empty()) {
        return chunk->frameKeys();
    }
    return chunkFrames(chunk);
}

bool AbstractCommand::createDocumentTasks(std::vector<NetworkTask>& tasks,
                                          const std::shared_ptr<Workspace>& workspace) {
    if (!supportsNetwork(workspace)) {
        return false;
    }
    const AbstractTask* t = task();
    if (t == nullptr || t->scope() != DocumentScope || !followingTasks().empty()) {
        return false;
    }
    ParamMap params;
    t->saveParams(params, PathRoot{networkBasePath()});
    tasks.emplace_back(t->name(), params);
    return true;
}

bool AbstractCommand::createChunkTasks(std::vector<NetworkTask>& tasks,
                                       const std::vector<std::shared_ptr<Chunk>>& chunks) {
    if (!supportsNetwork(nullptr)) {
        return false;
    }
    std::vector<AbstractTask*> all;
    if (task() != nullptr) {
        all.push_back(task());
    }
    for (AbstractTask* next : followingTasks()) {
        all.push_back(next);
    }
    if (all.empty()) {
        return false;
    }
    // Built aside and appended whole, so a refused step leaves the list as it was.
    std::vector<NetworkTask> made;
    const PathRoot root{networkBasePath()};
    for (const AbstractTask* t : all) {
        ParamMap params;
        if (t->scope() == ChunkScope) {
            t->saveParams(params, root);
            made.emplace_back(t->name(), params, chunks);
        } else if (t->scope() == FrameScope) {
            std::vector<std::shared_ptr<Frame>> frames;
            for (const std::shared_ptr<Chunk>& chunk : chunks) {
                for (const std::shared_ptr<Frame>& f :
                     chunk->framesByKeysNoLoad(framesToProcess(chunk))) {
                    frames.push_back(f);
                }
            }
            t->saveParams(params, root);
            made.emplace_back(t->name(), params, frames);
        } else {
            return false;
        }
    }
    tasks.insert(tasks.end(), made.begin(), made.end());
    return true;
}

bool AbstractCommand::executeChunk(const std::shared_ptr<Chunk>& chunk) {
    std::shared_ptr<Chunk> held = chunk;
    return runCommandGuarded([this, held] { return runChunk(held); });
}

bool AbstractCommand::executeDocument(const std::shared_ptr<Workspace>& workspace) {
    std::shared_ptr<Workspace> held = workspace;
    return runCommandGuarded([this, held] { return runDocument(held); });
}

void AbstractCommand::loadSettings(QSettings&) {}

QString AbstractCommand::title() const {
    return commandTypeTitle(type());
}

std::string AbstractCommand::name() const {
    const AbstractTask* t = task();
    return t != nullptr ? t->name() : std::string();
}

void AbstractCommand::visitParams(ParamVisitor& visitor) {
    for (AbstractTask* t : tasksOf(*this)) {
        t->visitParams(visitor);
    }
    visitOwnParams(visitor);
}

void AbstractCommand::visitOwnParams(ParamVisitor&) {}

void AbstractCommand::parameters(ParamMap& params, const PathRoot& root) const {
    // Only read here: the tasks are saved through copies, the command's own fields collected.
    auto& self = const_cast<AbstractCommand&>(*this);
    for (const AbstractTask* t : tasksOf(self)) {
        t->saveParams(params, root);
    }
    collectParams([&](ParamVisitor& v) { self.visitOwnParams(v); }, root, params);
}

void AbstractCommand::setParameters(const ParamMap& params, const PathRoot& root) {
    const std::vector<AbstractTask*> tasks = tasksOf(*this);
    // Every task's copy takes the map first, then the command's own fields, so that a refusal
    // by any leaves all as they were; each task's own load then takes what its copy took.
    for (const AbstractTask* t : tasks) {
        t->copy()->loadParams(params, root);
    }
    readParams([&](ParamVisitor& v) { visitOwnParams(v); }, params, root);
    for (AbstractTask* t : tasks) {
        t->loadParams(params, root);
    }
}

void AbstractCommand::checkNeededParams() const {
    // Each task's own check (an Import Masks that reads no file needs no path), then the
    // command's own fields under the same one.
    auto& self = const_cast<AbstractCommand&>(*this);
    for (const AbstractTask* t : tasksOf(self)) {
        t->checkNeededParams();
    }
    checkPathNamed([&](ParamVisitor& v) { self.visitOwnParams(v); });
}

std::vector<CommandProperty*> AbstractCommand::properties() {
    return {};
}

void AbstractCommand::applyProperties() {}

int AbstractCommand::selectMode(const std::shared_ptr<Workspace>& workspace) {
    if (!workspace) {
        return CancelMode;
    }
    // Never saved: the nodes have no project to open. A zipped project has a path but no data
    // folder, and the nodes open it all the same.
    if ((workspace->path().empty() && workspace->dataPath().empty()) ||
        !supportsNetwork(workspace)) {
        return LocalMode;
    }
    const std::shared_ptr<CommandNetwork> network = currentNetwork();
    if (!network || !network->isEnabled()) {
        return LocalMode;
    }
    if (network->isConnected()) {
        const auto answer = commandDialogs().ask(
            QCoreApplication::translate("Confirmations", "Schedule processing over network?")
                .toStdString(),
            true);
        return answer == CommandDialogs::Yes  ? NetworkMode
               : answer == CommandDialogs::No ? LocalMode
                                              : CancelMode;
    }
    const auto answer =
        commandDialogs().ask(QCoreApplication::translate(
                                 "Confirmations", "Disconnected from server. Process data locally?")
                                 .toStdString(),
                             false);
    return answer == CommandDialogs::Yes ? LocalMode : CancelMode;
}

bool AbstractCommand::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return commandDialogs().configureChunk(*this, chunk);
}

bool AbstractCommand::configureDocument(const std::shared_ptr<Workspace>& workspace) {
    return commandDialogs().configureDocument(*this, workspace);
}

bool AbstractCommand::runChunk(const std::shared_ptr<Chunk>& chunk) {
    QSettings settings;
    loadSettings(settings);
    if (!configureChunk(chunk)) {
        return false;
    }
    const int mode = selectMode(workspaceOf(chunk));
    if (mode == LocalMode) {
        return runLocalChunk(chunk);
    }
    if (mode != NetworkMode) {
        return false;
    }
    // The root holds while the submission names its files below it, not for a local run after.
    const ScopedNetworkBasePath base(currentNetwork()->networkBasePath());
    std::vector<NetworkTask> tasks;
    if (!createChunkTasks(tasks, {chunk})) {
        return false;
    }
    return submitNetwork(workspaceOf(chunk), tasks);
}

bool AbstractCommand::runDocument(const std::shared_ptr<Workspace>& workspace) {
    QSettings settings;
    loadSettings(settings);
    if (!configureDocument(workspace)) {
        return false;
    }
    const int mode = selectMode(workspace);
    if (mode == LocalMode) {
        return runLocalDocument(workspace);
    }
    if (mode != NetworkMode) {
        return false;
    }
    // The root holds while the submission names its files below it, not for a local run after.
    const ScopedNetworkBasePath base(currentNetwork()->networkBasePath());
    std::vector<NetworkTask> tasks;
    if (!createDocumentTasks(tasks, workspace)) {
        return false;
    }
    return submitNetwork(workspace, tasks);
}

bool AbstractCommand::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    runCommandJob(
        [this, chunk](const ProgressCallback& progress) { processChunk(chunk, progress); });
    return true;
}

bool AbstractCommand::runLocalDocument(const std::shared_ptr<Workspace>& workspace) {
    runCommandJob([this, workspace](const ProgressCallback& progress) {
        processDocument(workspace, progress);
    });
    return true;
}

bool AbstractCommand::submitNetwork(const std::shared_ptr<Workspace>& workspace,
                                    const std::vector<NetworkTask>& tasks) {
    const std::shared_ptr<CommandNetwork> network = currentNetwork();
    if (!workspace || !network) {
        return false;
    }
    if (tasks.empty()) {
        // Nothing to send: the project is neither saved over nor unloaded.
        commandDialogs().showError(
            QCoreApplication::translate("Errors", "No tasks created").toStdString());
        return false;
    }
    TaskSaveProject save;
    save.path = workspace->path();
    try {
        runCommandJob(
            [&](const ProgressCallback& progress) { save.applyToDocument(workspace, progress); });
    } catch (const std::exception&) {
        commandDialogs().showError(
            QCoreApplication::translate("Errors", "Can't save project").toStdString());
        return false;
    }
    const std::string projectPath = workspace->path();
    (void)workspace->unload();  // the nodes write the project; the copy in memory is stale
    const bool ran = network->processBatch(projectPath, tasks);
    TaskLoadProject load;
    load.path = projectPath;
    bool reloaded = false;
    try {
        runCommandJob(
            [&](const ProgressCallback& progress) { load.applyToDocument(workspace, progress); });
        reloaded = true;
        commandDialogs().documentReloaded(workspace);
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);
    }
    // A reload that failed is a failure, even when the batch ran.
    return ran && reloaded;
}

}  // namespace orb
