#include "network/jobs/batch_outputs.h"

#include <map>
#include <memory>
#include <set>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/log.h"
#include "foundation/path_confinement.h"
#include "foundation/utf8.h"
#include "project/loading/workspace.h"
#include "tasks/planned_outputs.h"
#include "tasks/task_registry.h"

namespace orb {

namespace {

// A task of the batch that names its files, loaded as a node loads it.
struct NamingTask {
    std::shared_ptr<AbstractTask> task;
    const NetworkTask* record;
};

// The files `t` writes on the chunks and frames its record gives, as each node's job takes them:
// a chunk means its every frame to a frame task.
void planRecord(const NamingTask& t, const Workspace& project, std::vector<PlannedOutput>& out) {
    const AbstractTask& task = *t.task;
    const auto plan = [&](int key, const std::set<int>* frameKeys) {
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
        planTaskOutputs(task, chunk, frames, out);
    };
    for (const int key : t.record->chunks) {
        plan(key, nullptr);
    }
    for (const auto& [key, frames] : t.record->frames) {
        plan(key, &frames);
    }
}

}  // namespace

std::string batchOutputRefusal(const std::string& networkBasePath, const std::string& projectPath,
                               const std::vector<NetworkTask>& tasks) {
    const std::string root = utf8::resolvedPath(networkBasePath);
    std::vector<NamingTask> naming;
    for (const NetworkTask& record : tasks) {
        const std::shared_ptr<AbstractTask> task = createTask(record.name);
        if (!task || !task->namesOutputs()) {
            continue;
        }
        try {
            task->loadParams(record.params, PathRoot{root});
        } catch (const std::exception&) {
            continue;  // the task check refuses what a node cannot load
        }
        naming.push_back({task, &record});
    }
    if (naming.empty() || root.empty()) {
        return std::string();
    }
    const std::string path = utf8::absolutePath(projectPath, root, 1);
    auto project = std::make_shared<Workspace>();
    if (projectPath.empty() || !isInsideFolder(path, root) || !project->openProject(path)) {
        logOut() << "Can't read the project " << projectPath
                 << " to check the batch's files: its nodes will say why" << std::endl;
        return std::string();
    }
    // Tasks of one name are one export as the nodes see it: its records per chunk or per frame.
    std::map<std::string, std::vector<PlannedOutput>> byName;
    for (const NamingTask& t : naming) {
        try {
            planRecord(t, *project, byName[t.record->name]);
        } catch (const std::exception&) {
            // The project's data cannot be read there: the nodes meet it on their own.
        }
    }
    for (const auto& [name, outputs] : byName) {
        if (std::string refused = sharedOutputRefusal(outputs, true); !refused.empty()) {
            return refused;
        }
    }
    return std::string();
}

}  // namespace orb
