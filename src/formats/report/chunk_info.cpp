#include "formats/report/chunk_info.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "crs/coordinate_system.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/depth_maps.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"

namespace orb {

namespace {

struct StepName {
    const char* group;
    const char* title;
};

// The processing steps in the order they run.
constexpr StepName kSteps[] = {
    {"match", "Matching"},
    {"align", "Alignment"},
    {"optimize", "Optimization"},
    {"depth", "Depth Maps"},
    {"dense_cloud", "Dense Point Cloud"},
    {"model", "Model"},
    {"atlas", "Texturing"},
    {"dem", "DEM"},
    {"orthomosaic", "Orthomosaic"},
};

std::string itemName(const std::string& key) {
    std::string name = key;
    for (char& c : name) {
        if (c == '_' || c == '/') {
            c = ' ';
        }
    }
    if (!name.empty()) {
        name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
    }
    return name;
}

// Groups of key -> value, merged from every metadata map (later maps do not override).
using Groups = std::map<std::string, std::map<std::string, std::string>>;

void addMeta(const std::shared_ptr<MetaData>& meta, Groups& groups) {
    if (!meta) {
        return;
    }
    for (const auto& [key, value] : *meta) {
        const std::size_t slash = key.find('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == key.size()) {
            continue;
        }
        groups[key.substr(0, slash)].emplace(key.substr(slash + 1), value);
    }
}

ChunkInfoItem groupItem(const std::string& title, const std::map<std::string, std::string>& keys) {
    ChunkInfoItem group{title, "", {}};
    for (const auto& [key, value] : keys) {
        const bool duration = key == "duration" || key.rfind("duration_", 0) == 0;
        group.children.push_back({itemName(key), duration ? formatDuration(value) : value, {}});
    }
    return group;
}

}  // namespace

std::string formatDuration(const std::string& seconds) {
    char* end = nullptr;
    const double s = std::strtod(seconds.c_str(), &end);
    if (seconds.empty() || end == seconds.c_str() || *end != '\0' || !std::isfinite(s) || s < 0 ||
        s > 1e12) {
        return seconds;
    }
    const long long total = std::llround(s);
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, (total / 60) % 60,
                  total % 60);
    return text;
}

void collectChunkInfo(const std::shared_ptr<Frame>& frame, std::vector<ChunkInfoItem>& items,
                      const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    progress.setStatus("Analyzing chunk...");

    ChunkInfoItem general{"General", "", {}};
    general.children.push_back({"Label", chunk->label(), {}});
    general.children.push_back({"Cameras", std::to_string(chunk->cameraCount()), {}});
    general.children.push_back(
        {"Aligned cameras", std::to_string(frame->alignedCameraKeys().size()), {}});
    general.children.push_back({"Markers", std::to_string(chunk->markerCount()), {}});
    general.children.push_back({"Scale bars", std::to_string(chunk->scalebarCount()), {}});
    general.children.push_back({"Coordinate system", chunk->frameBase()->crs().name(), {}});
    items.push_back(std::move(general));
    progress.setProgress(20);

    Groups groups;
    addMeta(chunk->meta(), groups);
    if (const auto cloud = frame->pointCloud()) {
        addMeta(cloud->meta(), groups);
    }
    progress.setProgress(40);
    if (const auto depth = frame->depthMaps()) {
        addMeta(depth->meta(), groups);
    }
    if (const auto dense = frame->denseCloud()) {
        addMeta(dense->meta(), groups);
    }
    progress.setProgress(70);
    if (const auto model = frame->model()) {
        addMeta(model->meta(), groups);
    }

    for (const StepName& step : kSteps) {
        const auto it = groups.find(step.group);
        if (it != groups.end()) {
            items.push_back(groupItem(step.title, it->second));
            groups.erase(it);
        }
    }
    for (const auto& [group, keys] : groups) {
        items.push_back(groupItem(itemName(group), keys));
    }
    progress.setProgress(100);
}

}  // namespace orb
