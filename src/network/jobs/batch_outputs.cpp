#include "network/jobs/batch_outputs.h"

#include <functional>
#include <memory>
#include <set>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/log.h"
#include "foundation/path_confinement.h"
#include "foundation/utf8.h"
#include "project/loading/workspace.h"
#include "tasks/network_base_path.h"
#include "tasks/planned_outputs.h"
#include "tasks/task_params.h"
#include "tasks/task_registry.h"

namespace orb {

namespace {

// A task of the batch that names its files, loaded as a node loads it.
struct NamingTask {
    std::shared_ptr<AbstractTask> task;
    const NetworkTask* record;
};

// The chunks and frames of `t`'s record, as each node's job takes them (a chunk means its every
// frame to a frame task), handed to `plan`.
void forEachTarget(const NamingTask& t, const Workspace& project,
                   const std::function<void(const std::shared_ptr<Chunk>&,
                                            const std::vector<std::shared_ptr<Frame>>&)>& plan) {
    const AbstractTask& task = *t.task;
    const auto target = [&](int key, const std::set<int>* frameKeys) {
        const std::shared_ptr<Chunk> chunk = project.chunkByKey(key);
        if (!chunk) {
            return;  // the node says which chunk is not there
        }
        std::vector<std::shared_ptr<Frame>> frames;
        if (task.scope() == FrameScope) {
            if (frameKeys == nullptr) {
                frames = chunk->frames();
            } else {
                KeySet keys;
                for (const int f : *frameKeys) {
                    keys.insert(static_cast<EntityKey>(f));
                }
                frames = chunk->framesByKeys(keys);
            }
        }
        plan(chunk, frames);
    };
    for (const int key : t.record->chunks) {
        target(key, nullptr);
    }
    for (const auto& [key, frames] : t.record->frames) {
        target(key, &frames);
    }
}

}  // namespace

BatchOutputJudgement judgeBatchOutputs(const std::string& networkBasePath,
                                       const std::string& projectPath,
                                       const std::vector<NetworkTask>& tasks) {
    const std::string root = utf8::resolvedPath(networkBasePath);
    BatchOutputJudgement judgement;
    std::vector<NamingTask> naming;
    for (const NetworkTask& record : tasks) {
        const std::shared_ptr<AbstractTask> task = createTask(record.name);
        if (!task || (!task->namesOutputs() && !task->namesInputs())) {
            continue;
        }
        try {
            task->loadParams(record.params, PathRoot{root});
        } catch (const std::exception&) {
            continue;  // the task check refuses what a node cannot load
        }
        if (task->namesOutputs() && judgement.writer.empty()) {
            judgement.writer = record.name;
        }
        naming.push_back({task, &record});
    }
    if (judgement.writer.empty()) {
        judgement.judged = true;  // nothing is written from templates: nothing to judge
        return judgement;
    }
    const std::string path = utf8::absolutePath(projectPath, root, 1);
    auto project = std::make_shared<Workspace>();
    if (root.empty() || projectPath.empty() || !isInsideFolder(path, root) ||
        !project->openProject(path)) {
        return judgement;
    }
    // The files are named as the nodes name them, confined to the root they resolve against.
    std::unique_ptr<ScopedNetworkBasePath> rooted;
    if (utf8::resolvedPath(orb::networkBasePath()) != root) {
        rooted = std::make_unique<ScopedNetworkBasePath>(root);
    }
    judgement.judged = true;
    // The tasks run one after the other, as the batch's jobs did: each task's files are judged
    // against those of the tasks before it. Records do not say which job they came from, so a
    // task is named by its name.
    OutputLedger ledger;
    for (const NamingTask& t : naming) {
        std::vector<std::string> reads;
        std::vector<PlannedOutput> writes;
        try {
            forEachTarget(t, *project,
                          [&](const std::shared_ptr<Chunk>& chunk,
                              const std::vector<std::shared_ptr<Frame>>& frames) {
                              planTaskInputs(*t.task, chunk, frames, reads);
                              planTaskOutputs(*t.task, chunk, frames, writes);
                          });
        } catch (const task_parameter_error& e) {
            // A name every node would refuse (a field wider than a file name, a name longer
            // than one): the batch would fail on every node in turn.
            judgement.refusal = "task '" + t.record->name + "': " + e.what();
            return judgement;
        } catch (const std::exception&) {
            continue;  // the project's data cannot be read there: the nodes meet it on their own
        }
        for (PlannedOutput& o : writes) {
            o.writer = "task '" + o.task + "'";
        }
        if (const SharedOutput shared = ledger.take(reads, writes); shared.found()) {
            judgement.refusal = "task '" + shared.task + "': " + shared.text();
            return judgement;
        }
    }
    return judgement;
}

std::string batchOutputRefusal(const std::string& networkBasePath, const std::string& projectPath,
                               const std::vector<NetworkTask>& tasks) {
    const BatchOutputJudgement judgement = judgeBatchOutputs(networkBasePath, projectPath, tasks);
    if (judgement.judged) {
        return judgement.refusal;
    }
    // Unjudged, the nodes would write whatever the names give, one file over another.
    if (networkBasePath.empty()) {
        return "task '" + judgement.writer +
               "': the server needs --root (the nodes' root folder) to check the files it would "
               "write";
    }
    logOut() << "Can't read the project " << projectPath << " to check the batch's files"
             << std::endl;
    return "task '" + judgement.writer + "': the server can't read the project " + projectPath +
           " below its root to check the files it would write";
}

}  // namespace orb
