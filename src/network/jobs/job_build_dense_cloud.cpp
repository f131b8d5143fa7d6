#include "network/jobs/job_build_dense_cloud.h"

#include "dense/building/dense_cloud_builder.h"
#include "dense/building/transform_helpers.h"
#include "dense/depth/depth_map_builder.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tile_format.h"
#include "dense/storage/dense_tile_writer.h"
#include "dense/storage/points_writer_oc3.h"
#include "document/components/depth_maps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/path_confinement.h"
#include "foundation/utf8_stream.h"
#include "foundation/xml_document.h"
#include "image/core/image_tag.h"
#include "image/formats/image_io.h"
#include "image/processing/warp.h"
#include "network/jobs/dense_cloud_files.h"
#include "network/jobs/depth_groups.h"
#include "network/jobs/group_file.h"
#include "network/jobs/internal/stage_start.h"
#include "network/jobs/network_jobs.h"
#include "project/archive/project_xml_elements.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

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
                                       std::string networkBasePath)
    : NetworkJob(std::move(params), std::move(networkBasePath)) {}

JobBuildDenseCloud::~JobBuildDenseCloud() = default;

namespace {

// A job folder named in the subtask parameters under `key`: one of the job's own names (`base`
// or `base`.N) inside `parent`, else refused before any file is touched.
std::string namedJobFolder(const ParamMap& params, const char* key, const std::string& parent,
                           const std::string& base, std::string& name) {
    const auto found = params.find(key);
    name = found != params.end() ? found->second.toString() : std::string();
    const std::string folder = parent + "/" + name;
    if (!isJobFolderName(name, base) || !isInsideFolder(folder, parent)) {
        throw std::runtime_error("Invalid data folder: " + name);
    }
    return folder;
}

// Depth images for the files between the steps: OpenEXR as the depth maps are, but losslessly
// ("zip"), so that a region fuses exactly the depths the filter computed, as the local task does.
std::string encodeDepth(const DepthImage& depth) {
    typed_image<float> image(depth.width, depth.height, 1);
    for (std::uint64_t y = 0; y < depth.height; ++y) {
        std::copy(depth.data + y * depth.width, depth.data + (y + 1) * depth.width,
                  image.data + y * image.stride);
    }
    std::ostringstream stream;
    TagMap tags;
    tags[ImageTagCompression] = Variant(std::string("zip"));
    if (!writeImageF32(stream, ImageFormat::EXR, image, tags)) {
        return {};
    }
    return std::move(stream).str();
}

// Writes `bytes` to `path` under a temporary name and renames it into place.
bool writeFileBytes(const std::string& path, const std::string& bytes) {
    return internal::writeFileReplacing(path, [&](std::ostream& out) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return out.good();
    });
}

// The calibration of a filtered depth map as XML: root "depth_map" holding the project's
// "calibration" element (as a depth-map block lists its maps), which names every projection type
// and keeps every term.
bool saveCalibration(const std::string& path, const Calibration& calibration) {
    XMLDocument document("depth_map");
    ProjectXmlElements::writeCalibration(*document.root, calibration, std::string());
    return writeFileBytes(path, document.toString());
}

bool loadCalibration(const std::string& path, Calibration& calibration) {
    XMLDocument document("depth_map");
    if (document.readFile(path, XMLLimits()) != XMLReadStatus::Parsed ||
        document.root->name != "depth_map") {
        return false;
    }
    const auto node = document.root->findChild("calibration");
    if (!node) {
        return false;
    }
    ProjectXmlElements::readCalibration(*node, calibration);
    return true;
}

// The node file of `octree`, written as a tile held in memory. Fails: false.
bool writeOctreeFile(const std::shared_ptr<DensePoints>& octree, const std::string& path) {
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = octree;
    DenseReader reader;
    reader.openTile(tile);
    PointsWriterOC3 writer;
    return internal::writeFileReplacing(path, [&](std::ostream& out) {
        return writer.writeStream(&reader, out, ProgressCallback());
    });
}

// The octree every region builds into: the working volume's bounding box and a quarter of the
// resolution, as the local build's, so that the regions' node trees line up when joined.
std::shared_ptr<DensePoints> regionOctree(const Region& working, double resolution) {
    Box3 bounds = emptyBox();
    for (const auto& corner : boxCorners(working)) {
        addToBox(bounds, corner);
    }
    auto points = std::make_shared<DensePoints>();
    points->init(bounds, 0.25 * resolution / transformScale(Matrix4x4::identity()));
    return points;
}

}  // namespace

bool JobBuildDenseCloud::isDepthMapsIntermediate(const std::string& fileName) {
    return fileName == "depth.grp" || fileName == "depth.start" || fileName == "depth.time" ||
           isTemporaryFileName(fileName);
}

bool JobBuildDenseCloud::isDenseCloudIntermediate(const std::string& fileName) {
    return fileName == "volumes.dat" || fileName == "regions.dat" || fileName == "filtered.grp" ||
           fileName == "cloud.start" || isNumberedName(fileName, "depth", ".exr") ||
           isNumberedName(fileName, "depth", ".xml") || isNumberedName(fileName, "color", ".png") ||
           isNumberedName(fileName, "points", ".oc3") || isTemporaryFileName(fileName);
}

std::string JobBuildDenseCloud::depthGroupsPath() const {
    return depthRunFolder_ + "/depth.grp";
}

std::string JobBuildDenseCloud::depthStartPath() const {
    return depthRunFolder_ + "/depth.start";
}

std::string JobBuildDenseCloud::depthTimePath() const {
    return depthRunFolder_ + "/depth.time";
}

std::string JobBuildDenseCloud::cloudStartPath() const {
    return cloudRunFolder_ + "/cloud.start";
}

std::string JobBuildDenseCloud::depthBlockPath(std::uint64_t group) const {
    return depthMapsFolder_ + "/data" + std::to_string(group) + ".zip";
}

std::string JobBuildDenseCloud::volumesPath() const {
    return cloudRunFolder_ + "/volumes.dat";
}

std::string JobBuildDenseCloud::regionsPath() const {
    return cloudRunFolder_ + "/regions.dat";
}

std::string JobBuildDenseCloud::filterGroupsPath() const {
    return cloudRunFolder_ + "/filtered.grp";
}

std::string JobBuildDenseCloud::depthImagePath(std::uint64_t key) const {
    return cloudRunFolder_ + "/depth" + std::to_string(key) + ".exr";
}

std::string JobBuildDenseCloud::depthXmlPath(std::uint64_t key) const {
    return cloudRunFolder_ + "/depth" + std::to_string(key) + ".xml";
}

std::string JobBuildDenseCloud::colorImagePath(std::uint64_t key) const {
    return cloudRunFolder_ + "/color" + std::to_string(key) + ".png";
}

std::string JobBuildDenseCloud::pointsPath(std::uint64_t region) const {
    return cloudRunFolder_ + "/points" + std::to_string(region) + ".oc3";
}

ParamMap JobBuildDenseCloud::subtaskParams() const {
    return {{"depth_maps_folder", Variant(depthMapsFolderName_)},
            {"dense_cloud_folder", Variant(denseCloudFolderName_)},
            {kRunTokenKey, Variant(runToken_)}};
}

ParamMap JobBuildDenseCloud::cloudParams(double resolution) const {
    ParamMap params = subtaskParams();
    params["resolution"] = Variant(resolution);
    return params;
}

double JobBuildDenseCloud::subtaskResolution() const {
    const auto found = params()->subtaskParams.find("resolution");
    const double resolution = found != params()->subtaskParams.end() ? found->second.toDouble() : 0;
    // A NaN would pass a test against 0 and reach the tile and grid sizes.
    if (!(resolution > 0) || !std::isfinite(resolution)) {
        throw std::runtime_error("Invalid resolution");
    }
    return resolution;
}

bool JobBuildDenseCloud::run(const ProgressCallback& progress) {
    const NetworkJobParams& request = *params();
    JobProject project = openJobProject(request, networkBasePath());
    projectPath_ = project.path;
    const std::shared_ptr<Frame> frame = jobFrame(project, request);
    task_.loadParams(request.taskParams, PathRoot{project.networkBasePath});

    if (!task_.networkDistribute) {
        ensureHeld(*params());
        task_.applyToFrame(frame, progress);
        ensureHeld(*params());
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
        return makeFolders(request, parent);
    }

    // Every later step names the folders; only the job's own names inside the frame's folder
    // are taken, before any file is touched.
    if (task_.reuseDepth) {
        const auto found = request.subtaskParams.find("depth_maps_folder");
        depthMapsFolderName_ =
            found != request.subtaskParams.end() ? found->second.toString() : std::string();
        if (!depthMapsFolderName_.empty()) {
            throw std::runtime_error("Invalid data folder: " + depthMapsFolderName_);
        }
    } else {
        depthMapsFolder_ = namedJobFolder(request.subtaskParams, "depth_maps_folder", parent,
                                          kDepthMapsFolderName, depthMapsFolderName_);
    }
    denseCloudFolder_ = namedJobFolder(request.subtaskParams, "dense_cloud_folder", parent,
                                       kDenseCloudFolderName, denseCloudFolderName_);
    const bool depthStep = subtaskName_ == "initializeDepthMaps" ||
                           subtaskName_ == "buildDepthMaps" || subtaskName_ == "finalizeDepthMaps";
    if (depthStep && task_.reuseDepth) {
        return false;  // no depth-map phase when the stored depth maps are used
    }
    const char* const steps[] = {"initializeDepthMaps",  "buildDepthMaps",  "finalizeDepthMaps",
                                 "initializeDenseCloud", "filterDepthMaps", "buildDenseCloud",
                                 "finalizeDenseCloud",   "cleanup1",        "cleanup2"};
    if (std::find(std::begin(steps), std::end(steps), subtaskName_) == std::end(steps)) {
        return false;
    }
    if (subtaskName_ == "cleanup1" || subtaskName_ == "cleanup2") {
        // Run again after its node was lost, a cleanup may find its run's files gone already.
        cloudRunFolder_ = remainingRunFolder(request, denseCloudFolder_);
        depthRunFolder_ =
            task_.reuseDepth ? std::string() : remainingRunFolder(request, depthMapsFolder_);
        return subtaskName_ == "cleanup1" ? cleanup1() : cleanup2();
    }
    // Only this run's files are read or written, never those another run left under the names.
    cloudRunFolder_ = jobRunFolder(request, denseCloudFolder_, runToken_);
    if (!task_.reuseDepth) {
        depthRunFolder_ = jobRunFolder(request, depthMapsFolder_, runToken_);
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
        return initializeDenseCloud(frame, progress);
    }
    if (subtaskName_ == "filterDepthMaps") {
        return filterDepthMaps(frame, progress);
    }
    if (subtaskName_ == "buildDenseCloud") {
        return buildDenseCloud(frame, progress);
    }
    return finalizeDenseCloud(frame, progress);
}

bool JobBuildDenseCloud::makeFolders(const NetworkJobParams& request, const std::string& parent) {
    // What this request made goes again when a later part fails: its retry makes folders anew.
    std::vector<std::string> made;
    try {
        if (!task_.reuseDepth) {
            depthMapsFolder_ = jobDataFolder(request, parent, kDepthMapsFolderName, "depth maps",
                                             depthMapsFolderName_);
            made.push_back(depthMapsFolder_);
            depthRunFolder_ = jobRunFolder(request, depthMapsFolder_, runToken_);
        }
        denseCloudFolder_ = jobDataFolder(request, parent, kDenseCloudFolderName, "dense cloud",
                                          denseCloudFolderName_);
        made.push_back(denseCloudFolder_);
        cloudRunFolder_ = jobRunFolder(request, denseCloudFolder_, runToken_);
    } catch (...) {
        for (const std::string& folder : made) {
            (void)removeDirectoryTree(folder);  // the failure is what counts
        }
        throw;
    }
    addSubtask(*params(), task_.reuseDepth ? "initializeDenseCloud" : "initializeDepthMaps",
               subtaskParams(), 1, 100.0);
    return true;
}

bool JobBuildDenseCloud::initializeDepthMaps(const std::shared_ptr<Frame>& frame,
                                             const ProgressCallback& progress) {
    if (!frame->pointCloud()) {
        throw null_point_cloud();
    }
    internal::writeStageStart(depthStartPath());
    DepthMapBuilder builder;
    task_.configureDepthMapBuilder(frame, builder);
    std::vector<CameraPairs> pairLists;
    builder.selectCameraPairsOrFewest(frame, task_.depthMapCameras(frame), pairLists, progress);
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

std::shared_ptr<DepthMaps> JobBuildDenseCloud::jobDepthMaps() const {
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
        meta->setValue(kDepthDownscaleKey, std::to_string(task_.downscale));
        meta->setValue(kDepthFilterModeKey, std::to_string(task_.filterMode));
        // The stage's time as its last step took it (finalizeDepthMaps): one value, however
        // often the steps after it read the depth maps again.
        if (const std::optional<double> seconds = internal::stageSeconds(depthTimePath())) {
            meta->setValue(kDepthDurationKey, doubleToString(*seconds));
        }
    }
    return depth;
}

void JobBuildDenseCloud::installDepthBlocks(const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<DepthMaps> depth = jobDepthMaps();
    // The component's archive goes beside its blocks, so that the frame keeps them in the job's
    // folder instead of making a folder of its own for them.
    const std::string archive = depthMapsFolder_ + "/depth_maps.zip";
    if (!depth->writeArchive(archive, ProgressCallback())) {
        throw std::runtime_error("Can't save depth maps: " + archive);
    }
    frame->setDepthMaps(depth);
}

bool JobBuildDenseCloud::finalizeDepthMaps(const std::shared_ptr<Frame>&) {
    // The depth stage ends here: from its first step's start, as the local task times it.
    const std::optional<double> seconds = internal::secondsSinceStageStart(depthStartPath());
    if (seconds) {
        internal::writeStageSeconds(depthTimePath(), *seconds);
    }
    // Every block is there; they wait in the job's folder, which the project does not name,
    // until the cloud is in: a step that fails later leaves the frame as it was.
    (void)jobDepthMaps();
    addSubtask(*params(), "initializeDenseCloud", subtaskParams(), 1, 100.0);
    return true;
}

std::shared_ptr<DepthMaps> JobBuildDenseCloud::cloudDepthMaps(const std::shared_ptr<Frame>& frame) {
    if (task_.reuseDepth) {
        return task_.storedDepthMaps(frame);  // only at the downscale asked for
    }
    // The run's own blocks, which stay until the last cleanup; nothing is written. Never the
    // frame's, which are an earlier build's until this one's cloud is in.
    return jobDepthMaps();
}

void JobBuildDenseCloud::configureCloudBuilder(const std::shared_ptr<Frame>& frame,
                                               DenseCloudBuilder& builder,
                                               double resolution) const {
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    builder.region = chunk->frameBase()->region();
    builder.density = task_.density;
    builder.setResolution(resolution);
}

bool JobBuildDenseCloud::initializeDenseCloud(const std::shared_ptr<Frame>& frame,
                                              const ProgressCallback& progress) {
    logOut() << "initializing..." << std::endl;
    if (!frame->pointCloud()) {
        throw null_point_cloud();  // as the local task refuses it
    }
    internal::writeStageStart(cloudStartPath());
    const std::shared_ptr<DepthMaps> depth = cloudDepthMaps(frame);
    DenseCloudBuilder builder;
    configureCloudBuilder(frame, builder, 0);
    DenseCloudBuilder::Volumes volumes;
    builder.selectCameras(frame, *depth, volumes, ProgressAdaptor(progress, 0, 5, false));
    if (builder.resolution() == 0) {
        throw std::runtime_error("Zero resolution");
    }
    if (!std::isfinite(builder.resolution()) || !(builder.resolution() > 0)) {
        throw std::runtime_error("Invalid resolution");
    }
    builder.setCameraVolumes(volumes);
    const std::vector<Region> regions = builder.planTiles(frame);
    if (regions.empty()) {
        throw std::runtime_error("Empty region list");
    }
    auto start = internal::StageClock::now();
    if (!saveVolumes(volumes, volumesPath())) {
        throw std::runtime_error("Can't save volumes: " + volumesPath());
    }
    logOut() << "volumes saved in " << internal::secondsSince(start) << " sec" << std::endl;
    start = internal::StageClock::now();
    if (!saveRegions(regions, regionsPath())) {
        throw std::runtime_error("Can't save regions: " + regionsPath());
    }
    logOut() << "regions saved in " << internal::secondsSince(start) << " sec" << std::endl;
    const KeySet keys = builder.collectCameras(frame, builder.region);
    std::vector<std::set<std::int32_t>> partition;
    partitionCameras(frame->camerasByKeys(keys), partition, kFilterGroupCameras);
    std::vector<KeySet> groups;
    for (const auto& part : partition) {
        KeySet& group = groups.emplace_back();
        for (const std::int32_t key : part) {
            group.insert(static_cast<EntityKey>(key));
        }
    }
    if (!saveFilterGroups(groups, filterGroupsPath())) {
        throw std::runtime_error("Can't save filter groups: " + filterGroupsPath());
    }
    const ParamMap next = cloudParams(builder.resolution());
    logOut() << "scheduled " << groups.size() << " depth filtering groups" << std::endl;
    if (!groups.empty()) {
        addSubtask(*params(), "filterDepthMaps", next, groups.size(), 65.0);
    }
    logOut() << "scheduled " << regions.size() << " dense cloud regions" << std::endl;
    addSubtask(*params(), "buildDenseCloud", next, regions.size(), 20.0);
    addSubtask(*params(), "finalizeDenseCloud", next, 1, 10.0);
    return true;
}

bool JobBuildDenseCloud::filterDepthMaps(const std::shared_ptr<Frame>& frame,
                                         const ProgressCallback& progress) {
    const std::shared_ptr<DepthMaps> depth = cloudDepthMaps(frame);
    DenseCloudBuilder::Volumes volumes;
    if (!loadVolumes(volumes, volumesPath())) {
        throw std::runtime_error("Can't load volumes: " + volumesPath());
    }
    std::vector<KeySet> groups;
    if (!loadFilterGroups(groups, filterGroupsPath())) {
        throw std::runtime_error("Can't load filter groups: " + filterGroupsPath());
    }
    if (subtaskIndex_ >= groups.size()) {
        throw std::runtime_error("Invalid work item: " + std::to_string(subtaskIndex_));
    }
    const KeySet group = groups[subtaskIndex_];
    KeySet candidates;
    for (const KeySet& g : groups) {
        candidates.insert(g.begin(), g.end());
    }
    DenseCloudBuilder builder;
    configureCloudBuilder(frame, builder, subtaskResolution());
    builder.setCameraVolumes(volumes);
    builder.setDepthMaps(depth.get());
    const std::vector<std::shared_ptr<Camera>> groupCameras = frame->camerasByKeys(group);
    const std::vector<std::shared_ptr<Camera>> candidateCameras = frame->camerasByKeys(candidates);
    KeySet preload = group;
    for (const auto& camera : groupCameras) {
        for (const auto& n : builder.findOverlappingCameras(candidateCameras, camera)) {
            preload.insert(n->key);
        }
    }
    builder.preloadData(frame, preload);
    logOut() << "filtering depth maps... " << std::flush;
    auto start = internal::StageClock::now();
    // Several cameras at once, as the local build filters a tile's: one at a time would leave
    // most of a node's threads idle in each camera's short loops.
    const std::vector<std::shared_ptr<DepthImage>> images =
        builder.filterDepthMaps(frame, candidates, group, ProgressAdaptor(progress, 0, 70));
    DepthMaps filtered;
    internal::parallelFor(groupCameras.size(), 1, internal::loopThreads(), [&](std::size_t j) {
        if (!images[j]) {
            throw std::runtime_error("Null depth image");
        }
        auto map = std::make_shared<DepthMap>();
        map->calibration = images[j]->calibration;
        map->imageData = encodeDepth(*images[j]);
        if (map->imageData.empty()) {
            throw std::runtime_error("Null depth image");
        }
        filtered.setDepthMap(groupCameras[j]->key, map);
    });
    logOut() << "done in " << internal::secondsSince(start) << " sec" << std::endl;
    saveFilteredDepthMaps(filtered, filtered.items());
    logOut() << "preprocessing images... " << std::flush;
    start = internal::StageClock::now();
    makeColorMaps(groupCameras, filtered, progress);
    logOut() << "done in " << internal::secondsSince(start) << " sec" << std::endl;
    return true;
}

void JobBuildDenseCloud::saveFilteredDepthMaps(DepthMaps& filtered, const KeySet& keys) const {
    const std::vector<EntityKey> list(keys.begin(), keys.end());
    auto start = internal::StageClock::now();
    internal::parallelFor(list.size(), 1, internal::loopThreads(), [&](std::size_t i) {
        const auto map = filtered.depthMap(list[i], true);
        if (!map) {
            throw std::runtime_error("Null depth map");
        }
        const std::string path = depthImagePath(list[i]);
        if (!writeFileBytes(path, map->imageData)) {
            throw std::runtime_error("Can't save depth map: " + path);
        }
    });
    logOut() << "depth maps saved in " << internal::secondsSince(start) << " sec" << std::endl;
    start = internal::StageClock::now();
    for (const EntityKey key : list) {
        const auto map = filtered.depthMap(key, true);
        if (!map) {
            throw std::runtime_error("Null depth map");
        }
        if (!saveCalibration(depthXmlPath(key), map->calibration)) {
            throw std::runtime_error("Can't save calibration: " + depthXmlPath(key));
        }
    }
    logOut() << "calibrations saved in " << internal::secondsSince(start) << " sec" << std::endl;
}

void JobBuildDenseCloud::loadFilteredDepthMaps(DepthMaps& maps, const KeySet& keys) const {
    const std::vector<EntityKey> list(keys.begin(), keys.end());
    auto start = internal::StageClock::now();
    internal::parallelFor(list.size(), 1, internal::loopThreads(), [&](std::size_t i) {
        const std::string path = depthImagePath(list[i]);
        auto map = std::make_shared<DepthMap>();
        utf8::ifstream in(path, std::ios::binary);
        const std::int64_t length = in ? internal::streamLength(in) : -1;
        if (length <= 0) {
            throw std::runtime_error("Can't load depth map: " + path);
        }
        map->imageData.resize(static_cast<std::size_t>(length));
        if (!in.read(map->imageData.data(), static_cast<std::streamsize>(length))) {
            throw std::runtime_error("Can't load depth map: " + path);
        }
        // Written by another node: a map that does not decode would leave its camera out of the
        // fusion without a word, so it fails the item here.
        const typed_image<float> decoded = map->image();
        if (decoded.empty() || decoded.channels != 1) {
            throw std::runtime_error("Can't load depth map: " + path);
        }
        maps.setDepthMap(list[i], map);
    });
    logOut() << "depth maps loaded in " << internal::secondsSince(start) << " sec" << std::endl;
    start = internal::StageClock::now();
    for (const EntityKey key : list) {
        Calibration calibration;
        if (!loadCalibration(depthXmlPath(key), calibration)) {
            throw std::runtime_error("Can't load calibration: " + depthXmlPath(key));
        }
        const auto map = maps.depthMap(key, true);
        const typed_image<float> decoded = map->image();
        if (calibration.width != decoded.width || calibration.height != decoded.height) {
            throw std::runtime_error("Can't load calibration: " + depthXmlPath(key));
        }
        map->calibration = calibration;
    }
    logOut() << "calibrations loaded in " << internal::secondsSince(start) << " sec" << std::endl;
}

void JobBuildDenseCloud::makeColorMaps(const std::vector<std::shared_ptr<Camera>>& cameras,
                                       DepthMaps& filtered,
                                       const ProgressCallback& progress) const {
    std::mutex mutex;
    std::size_t count = 0;
    internal::parallelFor(cameras.size(), 1, internal::loopThreads(), [&](std::size_t i) {
        struct Count {
            std::mutex& mutex;
            std::size_t& count;
            const ProgressCallback& progress;
            std::size_t n;
            ~Count() {
                std::lock_guard lock(mutex);
                ++count;
                try {
                    progress.setProgress(70.0 + 30.0 * double(count) / double(n));
                } catch (...) {
                    // an abort shows at the next check; a destructor must not throw
                }
            }
        } counted{mutex, count, progress, cameras.size()};
        const Camera& camera = *cameras[i];
        const int plane = camera.masterPlane();
        const auto photo = camera.photo(plane);
        if (!photo) {
            throw null_photo();
        }
        const auto map = filtered.depthMap(camera.key, true);
        if (!map) {
            throw std::runtime_error("Null depth map");
        }
        const auto loaded = camera.image(ChannelLayout(ChannelLayout::kRGB), true, true);
        if (loaded.empty()) {
            throw std::runtime_error(photo->loadFailureMessage());
        }
        const CameraBase& base = *camera.base();
        const typed_image<std::uint8_t> colour =
            reprojectImage(loaded, base.transform(plane), base.transform(0),
                           base.calibration(plane), map->calibration);
        // PNG, not JPEG: the region steps colour their points from exactly these pixels, as the
        // local build does from its own reprojection.
        std::ostringstream bytes;
        const std::string path = colorImagePath(camera.key);
        if (colour.empty() || !writeImageU8(bytes, ImageFormat::PNG, colour, TagMap()) ||
            !writeFileBytes(path, std::move(bytes).str())) {
            throw std::runtime_error("Can't save image: " + path);
        }
    });
    progress.checkAborted();
}

std::vector<std::shared_ptr<typed_image<std::uint8_t>>> JobBuildDenseCloud::loadColorMaps(
    const std::vector<std::shared_ptr<Camera>>& cameras, DepthMaps& maps) const {
    std::vector<std::shared_ptr<typed_image<std::uint8_t>>> colours(cameras.size());
    const auto start = internal::StageClock::now();
    internal::parallelFor(cameras.size(), 1, internal::loopThreads(), [&](std::size_t i) {
        const std::string path = colorImagePath(cameras[i]->key);
        utf8::ifstream in(path, std::ios::binary);
        auto image = std::make_shared<typed_image<std::uint8_t>>(
            in ? readImageU8(in, ImageFormat::PNG, ChannelLayout(ChannelLayout::kRGB), 0, TagMap())
               : typed_image<std::uint8_t>());
        // A colour map not of its depth map's size would colour nothing (and silently).
        const auto map = maps.depthMap(cameras[i]->key, true);
        if (image->empty() || !map || image->width != map->calibration.width ||
            image->height != map->calibration.height) {
            throw std::runtime_error("Can't load color maps: " + path);
        }
        colours[i] = image;
    });
    logOut() << "color maps loaded in " << internal::secondsSince(start) << " sec" << std::endl;
    return colours;
}

bool JobBuildDenseCloud::buildDenseCloud(const std::shared_ptr<Frame>& frame,
                                         const ProgressCallback& progress) {
    DenseCloudBuilder::Volumes volumes;
    if (!loadVolumes(volumes, volumesPath())) {
        throw std::runtime_error("Can't load volumes: " + volumesPath());
    }
    std::vector<Region> regions;
    if (!loadRegions(regions, regionsPath())) {
        throw std::runtime_error("Can't load regions: " + regionsPath());
    }
    if (subtaskIndex_ >= regions.size()) {
        throw std::runtime_error("Invalid work item: " + std::to_string(subtaskIndex_));
    }
    const Region& region = regions[subtaskIndex_];
    DenseCloudBuilder builder;
    configureCloudBuilder(frame, builder, subtaskResolution());
    builder.setCameraVolumes(volumes);
    // A region must lie in the working volume and have its own grid: a region file from
    // elsewhere would otherwise size the grid (checkTile refuses what the grid cannot hold).
    (void)planTileBoxes(region, builder.workingCellSize());
    const std::shared_ptr<DensePoints> octree = regionOctree(builder.region, builder.resolution());
    const KeySet keys = builder.collectCameras(frame, region);
    DepthMaps maps;
    loadFilteredDepthMaps(maps, keys);
    const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(maps.items());
    const auto colours = loadColorMaps(cameras, maps);
    auto start = internal::StageClock::now();
    builder.accumulateStoredTile(cameras, &maps, colours, region, *octree, Matrix4x4::identity(),
                                 progress);
    logOut() << octree->points.size() << " points extracted in " << internal::secondsSince(start)
             << " sec" << std::endl;
    start = internal::StageClock::now();
    octree->hasColours = true;
    const std::string path = pointsPath(subtaskIndex_);
    if (!writeOctreeFile(octree, path)) {
        throw std::runtime_error("Can't save dense cloud: " + path);
    }
    logOut() << "dense cloud saved in " << internal::secondsSince(start) << " sec" << std::endl;
    return true;
}

bool JobBuildDenseCloud::finalizeDenseCloud(const std::shared_ptr<Frame>& frame,
                                            const ProgressCallback& progress) {
    std::vector<Region> regions;
    if (!loadRegions(regions, regionsPath())) {
        throw std::runtime_error("Can't load regions: " + regionsPath());
    }
    std::vector<std::shared_ptr<DenseOctree>> parts;
    for (std::uint64_t n = 0; n < regions.size(); ++n) {
        auto part = std::make_shared<DenseOctree>();
        if (!part->open(pointsPath(n))) {
            throw std::runtime_error("Can't load dense cloud: " + pointsPath(n));
        }
        part->close();
        parts.push_back(part);
    }
    if (!frame->chunk()) {
        throw null_chunk();
    }
    logOut() << "joining " << parts.size() << " dense point clouds" << std::endl;
    const std::string out = denseCloudFolder_ + "/dense_cloud.oc3";
    const auto start = internal::StageClock::now();
    // The points are in chunk coordinates, as the local build leaves them: identity transform,
    // local system.
    DenseTileWriter joined;
    if (!joined.write(out, parts, progress)) {
        throw std::runtime_error("Can't join dense clouds");
    }
    progress.setProgress(100);
    logOut() << "dense clouds joined in " << internal::secondsSince(start) << " sec" << std::endl;
    const double resolution = subtaskResolution();
    auto cloud = std::make_shared<DenseCloud>();
    cloud->setTransform(Matrix4x4::identity());
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->path = out;
    cloud->addTile(tile);
    MetaData& meta = *cloud->meta();
    meta.setValue("dense_cloud/resolution", doubleToString(resolution));
    // The cloud stage's time from its first step, as the local build records it.
    if (const std::optional<double> seconds = internal::secondsSinceStageStart(cloudStartPath())) {
        meta.setValue("dense_cloud/duration", doubleToString(*seconds));
    }
    const std::shared_ptr<DepthMaps> depth = cloudDepthMaps(frame);
    recordDenseCloudSettings(meta, task_.density, depth->meta().get());
    cloud->updateStatistics(ProgressCallback());
    if (cloud->pointCount() == 0) {
        throw std::runtime_error("Empty point list");
    }
    const std::string archive = denseCloudFolder_ + "/dense_cloud.zip";
    if (!cloud->save(archive)) {
        throw std::runtime_error("Can't save dense cloud: " + archive);
    }
    // The step's one change of the project, made once everything it installs is written: the
    // cloud and, as the local task leaves them, the new depth maps with "store_depth" or none.
    // The job's blocks stay until the last cleanup, so that this step and the ones before it
    // can run again (a node gone after saving, before reporting) and find them.
    if (!task_.reuseDepth) {
        if (task_.storeDepth) {
            installDepthBlocks(frame);
        } else {
            frame->removeDepthMaps();
        }
    }
    frame->setDenseCloud(cloud);
    addSubtask(*params(), "cleanup1", subtaskParams(), 1, 1.0);
    addSubtask(*params(), "cleanup2", subtaskParams(), 1, 1.0);
    ensureHeld(*params());
    return frame->save(ProgressCallback());
}

bool JobBuildDenseCloud::cleanup1() {
    if (cloudRunFolder_.empty()) {
        return true;  // its run's files went already
    }
    std::vector<KeySet> groups;
    if (!loadFilterGroups(groups, filterGroupsPath())) {
        throw std::runtime_error("Can't load filter groups: " + filterGroupsPath());
    }
    KeySet keys;
    for (const KeySet& g : groups) {
        keys.insert(g.begin(), g.end());
    }
    // Removals that fail leave files for the folder's owner; the task's result stands.
    for (const EntityKey key : keys) {
        (void)removeFile(depthImagePath(key));
        (void)removeFile(depthXmlPath(key));
        (void)removeFile(colorImagePath(key));
    }
    std::vector<Region> regions;
    if (!loadRegions(regions, regionsPath())) {
        throw std::runtime_error("Can't load regions: " + regionsPath());
    }
    for (std::uint64_t n = 0; n < regions.size(); ++n) {
        (void)removeFile(pointsPath(n));
    }
    return true;
}

bool JobBuildDenseCloud::cleanup2() {
    // What is left after a failed removal waits for the leftovers' removal; the result stands.
    // The partitions and what else the run kept between its steps go with its folders.
    if (!cloudRunFolder_.empty()) {
        (void)removeDirectoryTree(cloudRunFolder_);
    }
    if (task_.reuseDepth || depthRunFolder_.empty()) {
        return true;  // no depth-map phase, or its files went already
    }
    if (task_.storeDepth) {
        (void)removeDirectoryTree(depthRunFolder_);  // the blocks beside it are the frame's
        return true;
    }
    // Without "store_depth" the frame never took the run's depth maps (finalizeDenseCloud): their
    // folder goes whole.
    removeRunDataFolder(*params(), depthMapsFolder_);
    return true;
}

}  // namespace orb
