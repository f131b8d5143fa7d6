#include "network/jobs/job_build_dense_cloud.h"

#include "dense/depth/depth_map_builder.h"
#include "document/components/depth_maps.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_confinement.h"
#include "network/jobs/depth_groups.h"
#include "network/jobs/network_jobs.h"

#include <stdexcept>
#include <utility>

namespace orb {

std::shared_ptr<DepthMapsBlock> depthMapsAsOneBlock(const std::shared_ptr<DepthMaps>& depthMaps) {
    if (!depthMaps) {
        return std::make_shared<DepthMapsBlock>();
    }
    const std::vector<std::shared_ptr<DepthMapsBlock>> blocks = depthMaps->blocks();
    if (blocks.size() == 1) {
        return blocks.front();
    }
    auto merged = std::make_shared<DepthMapsBlock>();
    for (const EntityKey key : depthMaps->items()) {
        merged->setDepthMap(key, depthMaps->depthMap(key));
    }
    return merged;
}

JobBuildDenseCloud::JobBuildDenseCloud(std::shared_ptr<NetworkJobParams> params,
                                       std::string basePath)
    : NetworkJob(std::move(params), std::move(basePath)) {}

JobBuildDenseCloud::~JobBuildDenseCloud() = default;

std::string JobBuildDenseCloud::depthGroupsPath() const {
    return depthMapsFolder_ + "/depth.grp";
}

std::string JobBuildDenseCloud::depthBlockPath(std::uint64_t group) const {
    return depthMapsFolder_ + "/data" + std::to_string(group) + ".zip";
}

ParamMap JobBuildDenseCloud::subtaskParams() const {
    return {{"depth_maps_folder", Variant(depthMapsFolderName_)}};
}

bool JobBuildDenseCloud::run(const ProgressCallback& progress) {
    const NetworkJobParams& request = *params();
    JobProject project = openJobProject(request, basePath());
    projectPath_ = project.path;
    const std::shared_ptr<Frame> frame = jobFrame(project, request);
    task_.loadParams(request.taskParams, PathRoot{project.root});

    if (!task_.networkDistribute) {
        task_.applyToFrame(frame, progress);
        return frame->save(ProgressCallback());
    }
    task_.validateParams();
    if (frame->path().empty()) {
        return false;
    }
    subtaskName_ = request.subtaskName;
    subtaskIndex_ = request.subtaskIndex;
    const std::string parent = directoryName(frame->path());

    if (subtaskName_.empty()) {
        if (!task_.reuseDepth) {
            depthMapsFolder_ = jobDataFolder(request, parent, kDepthMapsFolderName, "depth maps",
                                             depthMapsFolderName_);
        }
        addSubtask(*params(), task_.reuseDepth ? "initializeDenseCloud" : "initializeDepthMaps",
                   subtaskParams(), 1, 100.0);
        return true;
    }

    // Every later step names the folder; only one of the job's own names inside the frame's
    // folder is taken, before any file is touched.
    const auto found = request.subtaskParams.find("depth_maps_folder");
    depthMapsFolderName_ =
        found != request.subtaskParams.end() ? found->second.toString() : std::string();
    if (task_.reuseDepth) {
        if (!depthMapsFolderName_.empty()) {
            throw std::runtime_error("Invalid data folder: " + depthMapsFolderName_);
        }
    } else {
        depthMapsFolder_ = parent + "/" + depthMapsFolderName_;
        if (!isJobFolderName(depthMapsFolderName_, kDepthMapsFolderName) ||
            !isInsideFolder(depthMapsFolder_, parent)) {
            throw std::runtime_error("Invalid data folder: " + depthMapsFolderName_);
        }
    }
    const bool depthStep = subtaskName_ == "initializeDepthMaps" ||
                           subtaskName_ == "buildDepthMaps" || subtaskName_ == "finalizeDepthMaps";
    if (depthStep && task_.reuseDepth) {
        return false;  // no depth-map phase when the stored depth maps are used
    }
    if (subtaskName_ == "initializeDepthMaps") {
        return initializeDepthMaps(frame, progress);
    }
    if (subtaskName_ == "buildDepthMaps") {
        return buildDepthMaps(frame, progress);
    }
    if (subtaskName_ == "finalizeDepthMaps") {
        return finalizeDepthMaps(frame);
    }
    if (subtaskName_ == "initializeDenseCloud") {
        return buildDenseCloud(frame, progress);
    }
    if (subtaskName_ == "cleanup") {
        return cleanup(frame);
    }
    return false;
}

bool JobBuildDenseCloud::initializeDepthMaps(const std::shared_ptr<Frame>& frame,
                                             const ProgressCallback& progress) {
    if (!frame->pointCloud()) {
        throw null_point_cloud();
    }
    DepthMapBuilder builder;
    task_.configureDepthMapBuilder(frame, builder);
    std::vector<CameraPairs> pairLists;
    builder.selectCameraPairs(frame, task_.depthMapCameras(frame), pairLists, progress);
    std::vector<DepthMapGroup> groups;
    groupCameraPairs(*frame, pairLists, groups, kDepthGroupCameras);
    logOut() << "scheduled " << groups.size() << " depth map groups" << std::endl;
    const auto start = internal::StageClock::now();
    // A partition that did not reach the disk would only fail every later item.
    if (!saveDepthGroups(groups, depthGroupsPath())) {
        throw std::runtime_error("Can't save work items: " + depthGroupsPath());
    }
    logOut() << "partition saved in " << internal::secondsSince(start) << " sec" << std::endl;
    if (!groups.empty()) {
        addSubtask(*params(), "buildDepthMaps", subtaskParams(), groups.size(), 65.0);
    }
    addSubtask(*params(), "finalizeDepthMaps", subtaskParams(), 1, 30.0);
    return true;
}

bool JobBuildDenseCloud::buildDepthMaps(const std::shared_ptr<Frame>& frame,
                                        const ProgressCallback& progress) {
    DepthMapGroup group;
    if (!loadDepthGroup(subtaskIndex_, group, depthGroupsPath())) {
        throw std::runtime_error("Can't load work items: " + depthGroupsPath());
    }
    if (!frame->pointCloud()) {
        throw null_point_cloud();
    }
    DepthMapBuilder builder;
    task_.configureDepthMapBuilder(frame, builder);
    const auto start = internal::StageClock::now();
    builder.reconstructDepth(frame, group, progress);
    logOut() << (builder.depthMaps ? builder.depthMaps->items().size() : 0)
             << " depth maps generated in " << internal::secondsSince(start) << " sec" << std::endl;
    const std::shared_ptr<DepthMapsBlock> block = depthMapsAsOneBlock(builder.depthMaps);
    const std::string path = depthBlockPath(subtaskIndex_);
    const auto saveStart = internal::StageClock::now();
    if (!block->save(path, ProgressCallback())) {
        throw std::runtime_error("Can't save depth maps block: " + path);
    }
    logOut() << "depth maps block saved in " << internal::secondsSince(saveStart) << " sec"
             << std::endl;
    return true;
}

void JobBuildDenseCloud::installDepthBlocks(const std::shared_ptr<Frame>& frame) {
    std::vector<DepthMapGroup> groups;
    if (!loadDepthGroups(groups, depthGroupsPath())) {
        throw std::runtime_error("Can't load work items: " + depthGroupsPath());
    }
    auto depth = std::make_shared<DepthMaps>();
    for (std::uint64_t n = 0; n < groups.size(); ++n) {
        const std::string path = depthBlockPath(n);
        FileInfo info;
        if (!fileTimes(path, info)) {
            throw std::runtime_error("Can't load depth maps block: " + path);
        }
        depth->addBlock(path);
    }
    // The keys the local task records, so that a later run reusing them checks the same.
    if (const std::shared_ptr<MetaData> meta = depth->meta()) {
        meta->setValue("depth/depth_downscale", std::to_string(task_.downscale));
        meta->setValue("depth/filter_mode", std::to_string(task_.filterMode));
    }
    // The component's archive goes beside its blocks, so that the frame keeps them in the job's
    // folder instead of making a folder of its own for them.
    const std::string archive = depthMapsFolder_ + "/depth_maps.zip";
    if (!depth->writeArchive(archive, ProgressCallback())) {
        throw std::runtime_error("Can't save depth maps: " + archive);
    }
    frame->setDepthMaps(depth);
}

bool JobBuildDenseCloud::finalizeDepthMaps(const std::shared_ptr<Frame>& frame) {
    installDepthBlocks(frame);
    addSubtask(*params(), "initializeDenseCloud", subtaskParams(), 1, 100.0);
    return frame->save(ProgressCallback());
}

bool JobBuildDenseCloud::buildDenseCloud(const std::shared_ptr<Frame>& frame,
                                         const ProgressCallback& progress) {
    // A frame that lost the installed depth maps since (saved without them by another run) takes
    // them from the job's blocks once more, which are still there until the cleanup.
    if (!task_.reuseDepth && !frame->depthMaps()) {
        installDepthBlocks(frame);
    }
    // The local task's cloud stage on the depth maps the frame now holds.
    TaskBuildDenseCloud cloudStage = task_;
    cloudStage.reuseDepth = true;
    cloudStage.applyToFrame(frame, progress);
    // The depth maps stay until the cleanup: an item run again still finds them.
    addSubtask(*params(), "cleanup", subtaskParams(), 1, 1.0);
    return frame->save(ProgressCallback());
}

bool JobBuildDenseCloud::cleanup(const std::shared_ptr<Frame>& frame) {
    if (task_.reuseDepth) {
        return true;
    }
    if (task_.storeDepth) {
        (void)removeFile(depthGroupsPath());  // the blocks are the frame's depth maps now
        return true;
    }
    // Without "store_depth" the depth maps the job installed go, as the local task drops them;
    // depth maps from anywhere else are not the job's to remove.
    const std::shared_ptr<DepthMaps> depth = frame->depthMaps();
    if (depth && directoryName(depth->archivePath()) == depthMapsFolder_) {
        frame->removeDepthMaps();
        if (!frame->save(ProgressCallback())) {
            return false;
        }
    }
    // Whatever is left waits for the next cleanup; the task's result stands.
    (void)removeDirectoryTree(depthMapsFolder_);
    return true;
}

}  // namespace orb
