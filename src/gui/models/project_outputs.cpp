#include "gui/models/project_outputs.h"

#include "document/model/photo_files.h"
#include "gui/models/scene.h"
#include "project/loading/workspace.h"

namespace orb {

std::string openProjectOutputRefusal(const std::string& path) {
    const Scene* scene = Scene::instance();
    const std::shared_ptr<Workspace> workspace = scene ? scene->workspace() : nullptr;
    // Any chunk stands for its whole document; chunkAt reads no archive.
    return projectOutputRefusal(workspace ? workspace->chunkAt(0) : nullptr, path);
}

}  // namespace orb
