/*
 * Carries a photo set through the reconstruction stages: camera alignment, dense cloud, mesh, UV
 * atlas and texture, each stage reading what an earlier one left on the chunk or frame. Alignment
 * edits cameras and sensors in place and rolls back from a snapshot when it throws. The frame
 * stages instead work on a new object or a copy and hand it to the frame at the end, so a failure
 * or cancel before that leaves the old result standing. Settings travel between stages as
 * metadata; the depth downscale, for example, goes from the depth maps to the dense cloud and on
 * to the model.
 */
#include "tasks/reconstruction_tasks.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "alignment/sfm/alignment_params.h"
#include "alignment/sfm/camera_alignment.h"
#include "alignment/sfm/chunk_georeference.h"
#include "alignment/sfm/pair_reconstruction.h"
#include "camera/calibration.h"
#include "dense/building/dense_cloud_builder.h"
#include "dense/depth/depth_map_builder.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "dense/storage/dense_tree.h"
#include "document/components/depth_maps.h"
#include "document/components/image_codecs.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/texture.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/matrix.h"
#include "foundation/opencl_devices.h"
#include "foundation/text_form.h"
#include "image/core/image.h"
#include "image/processing/hole_filling.h"
#include "mesh/generation/atlas_builder.h"
#include "mesh/generation/height_field_mesher.h"
#include "mesh/generation/mesh_builder.h"
#include "mesh/generation/mesh_decimation.h"
#include "mesh/generation/mls_mesher.h"
#include "mesh/generation/vertex_colorizer.h"
#include "tasks/internal/alignment_report.h"
#include "tasks/internal/choice_param.h"
#include "tasks/internal/data_source_param.h"
#include "tasks/processing_devices.h"
#include "texture/blend/texture_renderer.h"
#include "texture/color/radiometric_correction.h"
#include "texture/tex_coords_transfer.h"

namespace orb {

namespace {

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Turns a null frame and a frame without a chunk into two different exceptions, so callers can use
// the result untested. The model task calls it for that check alone and drops the pointer.
std::shared_ptr<Chunk> chunkOf(const std::shared_ptr<Frame>& frame) {
    if (!frame) {
        throw null_frame();
    }
    std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    return chunk;
}

// What a whole-chunk alignment changes before it can fail: restored when it does.
class AlignmentSnapshot {
  public:
    // Has to run before the first change to the chunk, as it reads poses, plane states, region and
    // transform as they stand. The chunk must not be null. The shared pointers refer to the live
    // cameras and sensors, so restore writes back into the very same objects.
    explicit AlignmentSnapshot(const std::shared_ptr<Chunk>& chunk)
        : chunk_(chunk),
          region_(chunk->frameBase()->region()),
          transform_(chunk->frameBase()->transform()) {
        // Detached copies keep each pose bit for bit (setting a transform would orthonormalise it
        // again).
        for (const auto& camera : chunk->cameras()) {
            auto copy = std::make_shared<CameraBase>(nullptr, camera->key);
            copy->copyFrom(*camera);
            poses_.push_back({camera, copy});
        }
        for (const auto& sensor : chunk->sensors()) {
            for (int p = 0; p < sensor->planeCount(); ++p) {
                // The flags are kept beside the values because a plane that had no calibration,
                // covariance or rotation must go back to having none, rather than get the getter's
                // value written in as if it had been set.
                planes_.push_back({sensor, p, sensor->hasCalibration(p),
                                   sensor->adjustedCalibration(p), sensor->hasCovariance(p),
                                   sensor->covariance(p), sensor->hasPlaneRotation(p),
                                   sensor->planeRotation(p)});
            }
        }
    }

    // Covers the cameras and sensors that were in the chunk at construction; each plane goes back
    // by a set or a reset according to its saved flag. It changes nothing in the snapshot itself,
    // so it can be called from a catch block on a const object.
    void restore() const {
        for (const Pose& pose : poses_) {
            pose.camera->copyFrom(*pose.saved);
            pose.camera->notifyModified(2);  // the pose code: views redraw the old pose
        }
        for (const PlaneState& s : planes_) {
            if (s.hasCalibration) {
                s.sensor->setCalibration(s.calibration, s.plane);
            } else {
                s.sensor->resetCalibration(s.plane);
            }
            if (s.hasCovariance) {
                s.sensor->setCovariance(s.covariance, s.plane);
            } else {
                s.sensor->resetCovariance(s.plane);
            }
            if (s.hasRotation) {
                s.sensor->setPlaneRotation(s.rotation, s.plane);
            } else {
                s.sensor->resetPlaneRotation(s.plane);
            }
        }
        chunk_->setRegion(region_);
        chunk_->setTransform(transform_);
    }

  private:
    // Pairs the live camera with the detached copy that holds its old state; restore copies from
    // the second into the first.
    struct Pose {
        std::shared_ptr<CameraBase> camera;
        std::shared_ptr<CameraBase> saved;
    };
    // One entry for each plane of each sensor: a sensor with five planes yields five entries that
    // share the sensor and differ in the plane index.
    struct PlaneState {
        std::shared_ptr<Sensor> sensor;
        int plane;
        bool hasCalibration;
        Calibration calibration;
        bool hasCovariance;
        CalibrationCovariance covariance;
        bool hasRotation;
        Matrix3x3 rotation;
    };
    std::shared_ptr<Chunk> chunk_;
    Region region_;
    ChunkTransform transform_;
    std::vector<Pose> poses_;
    std::vector<PlaneState> planes_;
};

// The stereo pair's base and convergence from the second photo's metadata.
void stereoGeometry(const std::shared_ptr<Chunk>& chunk, const KeySet& working,
                    PairReconstruction& state) {
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    if (!frame) {
        throw null_frame();
    }
    // The pair solver needs exactly two cameras, so any other number is an error here, although
    // isStereoPhotoPair has already made the same test against the frame's cameras.
    const auto pair = chunk->camerasByKeys(working);
    if (pair.size() != 2) {
        throw std::runtime_error("Wrong array size");
    }
    // The key comes from the chunk's camera, but photos are read through the frame's camera, hence
    // the second lookup by the same key. Only the second camera of the pair is consulted for the
    // geometry.
    const std::shared_ptr<Camera> second = frame->cameraByKey(pair[1]->key);
    if (!second) {
        throw null_camera();
    }
    const std::shared_ptr<Photo> photo = second->photo(0);
    if (!photo) {
        throw null_photo();
    }
    // Missing metadata is no error at this point: the state keeps the baseline it came with, and
    // applyToChunk refuses it afterwards unless it is positive and finite.
    if (const std::shared_ptr<MetaData> meta = photo->meta()) {
        // Converts degrees to the radians the pair state holds: a value of 2 becomes about 0.0349.
        state.convergenceAngle =
            stringToFloat(meta->value("MPF/ConvergenceAngle", "")) * 3.1415927f / 180.0f;
        if (meta->contains("MPF/BaselineLength")) {
            state.baseline = stringToFloat(meta->value("MPF/BaselineLength", ""));
        }
    }
    state.radialDistortion = true;
}

// A blended page (values 0 to 1, alpha where a photo contributed) as 8-bit RGBA PNG bytes.
std::string encodePage(const typed_image<float>& page) {
    typed_image<unsigned char> bytes(page.width, page.height, 4);
    for (std::size_t y = 0; y < page.height; ++y) {
        for (std::size_t x = 0; x < page.width; ++x) {
            for (std::size_t c = 0; c < 4; ++c) {
                // Clamping has to come before the scaling, because a value beyond the range would
                // wrap in the byte cast: 1.2 would give 306 and end up as 50 instead of 255.
                // Within the range the result is rounded, so 0.5 gives 127.5 and is stored as 128.
                const float v = std::clamp(page.at(x, y, c), 0.0f, 1.0f);
                bytes.at(x, y, c) = static_cast<unsigned char>(std::lround(255 * v));
            }
        }
    }
    (void)bytes.setChannelLayout(ChannelLayout(ChannelLayout::kRGBA));  // four channels: true
    std::string encoded;
    // Encodes into memory, not to disk. A failure throws, which ends the texture task while the
    // frame still has its old model.
    if (!encodeImage(encoded, Image(bytes), ImageFormat::PNG)) {
        throw std::runtime_error("Can't encode texture");
    }
    return encoded;
}

}  // namespace

// --- Align cameras ---

void TaskAlignCameras::visitParams(ParamVisitor& v) {
    // The filter and model thresholds are fractions of the mean photo size, not pixels;
    // applyToChunk multiplies them out once it knows which photos take part.
    v.real("filter_threshold", filterThreshold, 0, 1);
    v.real("model_threshold", modelThreshold, 0, 1);
    v.real("angle_threshold", angleThreshold, 0, 90);
    v.integer("match_level", matchLevel, 1, kInt32Max);
    v.integer("min_image", minImages, 2, kInt32Max);
    v.flag("filter_sigma", filterSigma);
    v.integer("hierarchical_threshold", hierarchicalThreshold, 0, kInt32Max);
    v.flag("adaptive_fitting", adaptiveFitting);
    v.flag("network_distribute", networkDistribute);
    v.keySet("cameras", cameras);
}

// The null test cannot be left to whyNotApplicable, which returns an empty text for a null chunk
// just as it does for a suitable one.
bool TaskAlignCameras::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && whyNotApplicable(chunk).empty();
}

std::string TaskAlignCameras::whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() < 2 ? "has fewer than two cameras" : "";
}

// Accepts only a chunk marked as a stereo pair whose working set gives two cameras in the current
// frame and whose first photo names the expected camera maker. Anything missing on the way means
// no rather than an error, and the chunk then goes through the general alignment.
bool TaskAlignCameras::isStereoPhotoPair(const std::shared_ptr<Chunk>& chunk,
                                         const KeySet& working) {
    if (!chunk->isStereoPair()) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    if (!frame) {
        return false;
    }
    // In a whole-chunk run the working set holds enabled cameras only, so a pair with one camera
    // switched off gives a single entry here and is not treated as stereo.
    const auto pair = frame->camerasByKeys(working);
    if (pair.size() != 2) {
        return false;
    }
    const std::shared_ptr<Photo> photo = pair[0]->photo(0);
    if (!photo || !photo->meta()) {
        return false;
    }
    return photo->meta()->value("Exif/Make", "") == "FUJIFILM";
}

// Picks the working cameras, checks what can be checked without changing anything, takes the
// snapshot, then resets, solves and updates the transform inside one try block. Steps that the
// snapshot cannot undo, such as dropping the depth maps, wait until that block has succeeded.
void TaskAlignCameras::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                    const ProgressCallback& progress) {
    validateParams();
    if (!chunk) {
        throw null_chunk();
    }
    // An empty camera list means aligning the chunk from scratch. A given list means extending the
    // existing alignment: with cameras 1, 2 and 3 aligned and 3 and 4 asked for, the working set
    // is 1 to 4 and the poses already there are not reset.
    const bool whole = cameras.empty();
    KeySet working;
    if (whole) {
        working = chunk->enabledCameraKeys();
    } else {
        working = chunk->alignedCameraKeys();
        working.insert(cameras.begin(), cameras.end());
    }
    const bool stereo = isStereoPhotoPair(chunk, working);
    PairReconstruction pairState;
    if (stereo) {
        // Checked before anything changes: a pair without its base cannot be aligned.
        stereoGeometry(chunk, working, pairState);
        // Written as a negated comparison so that NaN, which fails every comparison, is refused
        // along with zero and negative lengths; the second test catches infinity.
        if (!(pairState.baseline > 0) || !std::isfinite(pairState.baseline)) {
            throw std::runtime_error("Can't align cameras: stereo base length missing");
        }
    }
    // Kept apart from the snapshot because it serves the successful path: a partial run may need
    // the old rotation back at the end.
    const ChunkTransform before = chunk->frameBase()->transform();
    const AlignmentSnapshot snapshot(chunk);
    const auto start = std::chrono::steady_clock::now();
    try {
        // Resets all cameras of the chunk, disabled ones included, even though those are not in
        // the working set. It must precede the sensor scan below, which decides by the poses that
        // remain.
        if (whole) {
            for (const auto& camera : chunk->cameras()) {
                camera->resetTransform();
            }
            chunk->clearRegion();
        }
        // Sensors without an aligned camera start from their initial calibration.
        KeySet alignedSensors;
        // After the reset of a whole run no camera has a pose, so the set stays empty and each
        // sensor is reset. In a partial run a sensor with at least one posed camera keeps its
        // calibration, since those poses were found with it.
        for (const auto& camera : chunk->cameras()) {
            if (camera->hasTransform(0) && camera->sensor()) {
                alignedSensors.insert(camera->sensor()->key);
            }
        }
        for (const auto& sensor : chunk->sensors()) {
            if (alignedSensors.count(sensor->key) == 0) {
                for (int p = 0; p < sensor->planeCount(); ++p) {
                    sensor->resetCalibration(p);
                    sensor->resetPlaneRotation(p);
                }
            }
        }
        // The solver leaves its answers in pairState, keyed by sensor and camera, and they are
        // copied to the chunk only once it reports success. A sensor or camera without an entry
        // stays as it is. The current frame needs no null test, because isStereoPhotoPair has
        // already found one.
        if (stereo) {
            const std::shared_ptr<Frame> frame = chunk->currentFrame();
            const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
            if (!cloud) {
                throw null_point_cloud();
            }
            if (!alignImagePair(pairState, chunk->camerasByKeys(working), cloud)) {
                throw std::runtime_error("Can't align cameras");
            }
            for (const auto& sensor : chunk->sensors()) {
                auto found = pairState.sensorCalibrations.find(sensor->key);
                if (found != pairState.sensorCalibrations.end()) {
                    // The pair solver gives one calibration for a sensor, which goes to plane 0;
                    // further planes are left alone.
                    sensor->setCalibration(found->second, 0);
                }
            }
            for (const auto& camera : chunk->cameras()) {
                auto found = pairState.cameraTransforms.find(camera->key);
                if (found != pairState.cameraTransforms.end()) {
                    camera->setTransform(found->second);
                }
            }
        } else {
            const auto list = chunk->camerasByKeys(working);
            const std::size_t n = list.size();
            double sum = 0;
            for (const auto& camera : list) {
                // Takes half of width plus height as the size of a photo and averages that over
                // the working cameras. For photos of 6000 by 4000 the mean is 5000, so a filter
                // threshold of 0.001 becomes 5 pixels below. An empty working set gives 0 instead
                // of a division by zero.
                sum += 0.5 * static_cast<double>(camera->width(0) + camera->height(0));
            }
            const float meanSize = n == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(n));
            AlignmentParams p;
            // The limit itself already counts as hierarchical: with a threshold of 200, 199
            // cameras are aligned sequentially and 200 hierarchically. A threshold of 0 makes each
            // run hierarchical.
            p.method = static_cast<std::int64_t>(n) < hierarchicalThreshold
                           ? AlignmentMethod::Sequential
                           : AlignmentMethod::Hierarchical;
            p.filterThreshold = filterThreshold * meanSize;
            p.modelThreshold = meanSize * modelThreshold;
            p.angleThreshold = angleThreshold;
            p.sigma = sigmaFactor;
            p.matchLevel = matchLevel;
            p.confidence = kAlignmentConfidence;
            // Capped at the number of working cameras, as a demand for more images than there are
            // could not be met: a setting of 5 with three cameras is passed on as 3.
            p.minImages = std::min<std::int64_t>(minImages, static_cast<std::int64_t>(n));
            p.filterSigma = filterSigma;
            p.adaptiveFitting = adaptiveFitting;
            if (!alignCameras(p, chunk, working, progress)) {
                throw std::runtime_error("Can't align cameras");
            }
        }
        (void)updateTransform(chunk);  // its fit is reported by the reference tools
        // Only a whole run cleared the region at the start, so only it computes a new one, once
        // the chunk transform has been updated. A partial run keeps the region that was there.
        if (whole) {
            chunk->resetRegion();
        }
        (void)internal::reportUnalignedCameras(*chunk, working);  // the count is for tests
    } catch (...) {
        // Whatever was thrown, the chunk is put back first and the same exception then travels on,
        // so the caller still sees the original cause.
        snapshot.restore();
        throw;
    }
    // The new alignment stands: what was built on the old one goes.
    if (whole) {
        // The snapshot holds none of these, so removing them inside the try block could not be
        // undone. A partial run leaves them in place.
        chunk->removeDepthMaps();
        chunk->removeDenseCloud();
        chunk->removeModel();
    }
    // Updating the transform in a partial run can lose a rotation the chunk had before. In that
    // case the old rotation is put back and the rest of the transform stays as the new alignment
    // left it; a rotation newly found is not overwritten.
    ChunkTransform after = chunk->frameBase()->transform();
    if (!whole && before.hasRotation && !after.hasRotation) {
        after.rotation_ = before.rotation_;
        after.hasRotation = true;
        chunk->setTransform(after);
    }
    const std::shared_ptr<MetaData> meta = chunk->meta();
    if (meta) {
        meta->setValue("align/adaptive_fitting", boolToString(adaptiveFitting));
        meta->setValue("align/duration", doubleToString(internal::secondsSince(start)));
        // Records of an earlier optimisation describe camera poses that this run has replaced, so
        // they are dropped.
        meta->removePrefix("optimize");
    }
}

// --- Build dense cloud ---

void TaskBuildDenseCloud::visitParams(ParamVisitor& v) {
    v.integer("downscale", downscale, 1, 64);
    v.integer("filter_mode", filterMode, 0, 3);
    v.integer("point_threshold", pointThreshold, 0, kInt32Max);
    v.integer("image_cache_size", imageCacheSize, 0, kInt32Max);
    v.flag("optimize_range", optimizeRange);
    // The lower bound keeps the density above zero, so the cloud builder is not given zero or a
    // negative value.
    v.real("density", density, 1e-6, 100000);
    v.flag("reuse_depth", reuseDepth);
    v.flag("store_depth", storeDepth);
    v.flag("network_distribute", networkDistribute);
    v.keySet("cameras", cameras);
}

void TaskBuildDenseCloud::checkParamRules() const {
    // The key set is ordered, so its last element is the largest and one comparison covers them
    // all. depthMapCameras relies on this rule when it narrows the keys to int.
    if (!cameras.empty() && *cameras.rbegin() > static_cast<EntityKey>(kInt32Max)) {
        // The depth map builder keys cameras by signed integers.
        throw task_parameter_error("cameras", "a camera key above 2147483647");
    }
}

bool TaskBuildDenseCloud::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && whyNotApplicable(chunk).empty();
}

std::string TaskBuildDenseCloud::whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) {
        return {};
    }
    // Tie points are asked about first, so a chunk that lacks both them and aligned cameras is
    // reported as having no tie points.
    if (!chunk->hasPointCloud()) {
        return "has no tie points";
    }
    return chunk->alignedCameraCount() == 0 ? "has no aligned cameras" : "";
}

// Fills the builder in layers whose order matters: plain parameters first, then the threshold
// adjusted to the matching, the filter mode, and the stereo pair settings, which win wherever they
// touch the same fields. Devices and threads follow, and initDevices closes the setup.
void TaskBuildDenseCloud::configureDepthMapBuilder(const std::shared_ptr<Frame>& frame,
                                                   DepthMapBuilder& builder) const {
    builder.settings.region = chunkOf(frame)->frameBase()->region();
    builder.settings.downscale = downscale;
    builder.settings.optimizeRange = optimizeRange;
    builder.settings.pointThreshold = pointThreshold;
    // Tie points matched on reduced photos are fewer a pair: the threshold follows the matching.
    if (const std::shared_ptr<PointCloud> tiePoints = frame->pointCloud()) {
        if (const std::shared_ptr<MetaData> meta = tiePoints->meta()) {
            // Overwrites the plain threshold set just above; without tie points or their metadata
            // that plain value stays.
            builder.settings.pointThreshold = pointThresholdForMatching(
                pointThreshold, stringToInt(meta->value("match/match_downscale")));
        }
    }
    builder.settings.imageCacheSize = imageCacheSize;
    applyFilterMode(builder.settings, filterMode);
    if (chunkOf(frame)->isStereoPair()) {
        applyStereoPairSettings(builder.settings);
    }
    const ProcessingDevices setting = processingDevices();
    std::vector<Device> chosen = devices;
    // Devices set on the task take precedence, and the global mask is read only when there are
    // none. A mask of 0 skips the enumeration altogether, so a machine without OpenCL can still
    // run on its processor; with any other mask a failed enumeration is an error.
    if (chosen.empty() && setting.openclMask != 0) {
        OpenCLDevices list;
        if (!list.enumerate()) {
            throw opencl_not_found();
        }
        for (std::size_t i = 0; i < list.devices.size(); ++i) {
            // The mask is tested by position in the enumeration, so which device a setting means
            // depends on the order in which the devices are listed.
            if (deviceChosen(setting.openclMask, i)) {
                chosen.push_back(
                    {list.devices[i].platform, list.devices[i].device, list.devices[i].name});
            }
        }
    }
    for (const Device& d : chosen) {
        builder.addDevice(d.platform, d.device, d.name);
    }
    // The processor cores not left idle work beside the devices.
    const int processors = omp_get_num_procs();
    // Keeps the count between 0 and the number of processors whatever the setting says: 16
    // processors with 4 inactive give 12, with 20 inactive they give 0.
    const int threads = std::clamp(processors - setting.inactiveCores, 0, processors);
    // A count of 0 is not passed on, and cpuThreads then keeps the value the builder was created
    // with.
    if (threads != 0) {
        builder.cpuThreads = threads;
    }
    // Comes last because the devices and the thread count have to be in place before the builder
    // initialises.
    builder.initDevices();
}

std::set<int> TaskBuildDenseCloud::depthMapCameras(const std::shared_ptr<Frame>& frame) const {
    // A given list is used as it stands, without checking that its cameras are aligned. The
    // narrowing to int loses nothing, because checkParamRules has refused larger keys.
    if (!cameras.empty()) {
        return std::set<int>(cameras.begin(), cameras.end());
    }
    return allDepthMapCameras(*frame);
}

std::shared_ptr<DepthMaps> TaskBuildDenseCloud::storedDepthMaps(
    const std::shared_ptr<Frame>& frame) const {
    std::shared_ptr<DepthMaps> depth = frame->depthMaps();
    if (!depth) {
        throw null_depth_maps();
    }
    // Depth maps of another downscale are not the ones asked for: refused, and kept.
    const std::shared_ptr<MetaData> meta = depth->meta();
    // Only a recorded and different downscale is refused: maps recorded at 4 throw when 2 is asked
    // for, while maps without metadata or without the key are accepted as they are.
    if (meta && meta->contains(kDepthDownscaleKey) &&
        stringToInt(meta->value(kDepthDownscaleKey, "")) != downscale) {
        throw std::runtime_error("The stored depth maps were built at downscale " +
                                 meta->value(kDepthDownscaleKey, "") + ", not " +
                                 std::to_string(downscale));
    }
    return depth;
}

// Copies the depth settings onto the cloud so that they outlast the depth maps, which the task may
// discard. The depth metadata may be null, in which case only the density is written, and a key it
// lacks is skipped without clearing anything on the cloud.
void recordDenseCloudSettings(MetaData& cloud, float density, const MetaData* depth) {
    cloud.setValue("dense_cloud/density", floatToString(density));
    if (depth == nullptr) {
        return;
    }
    // Source key on the left, target key on the right. The duration keeps its own name, while the
    // other two move under the dense cloud prefix, where the model task looks for them.
    const std::pair<const char*, const char*> copies[] = {
        {kDepthDurationKey, kDepthDurationKey},
        {kDepthDownscaleKey, "dense_cloud/depth_downscale"},
        {kDepthFilterModeKey, "dense_cloud/depth_filter_mode"}};
    for (const auto& [from, to] : copies) {
        if (depth->contains(from)) {
            cloud.setValue(to, depth->value(from));
        }
    }
}

// Gets depth maps from the frame or builds them, fuses them into a new cloud, records the
// settings, and only then touches the frame. Requirements that can be tested cheaply come before
// the long work.
void TaskBuildDenseCloud::applyToFrame(const std::shared_ptr<Frame>& frame,
                                       const ProgressCallback& progress) {
    validateParams();
    const std::shared_ptr<Chunk> chunk = chunkOf(frame);
    if (!frame->pointCloud()) {
        throw std::runtime_error("Missing point cloud");
    }
    const Region region = chunk->frameBase()->region();
    std::shared_ptr<DepthMaps> depth;
    if (reuseDepth) {
        depth = storedDepthMaps(frame);
    } else {
        // New depth maps take the first 60 percent of the progress and the fusion the remaining
        // 40. When stored maps are reused the fusion has the whole range.
        progress.setSubrange(0, 60);
        ProgressAdaptor phase(progress, 0, 60, true);
        DepthMapBuilder builder;
        configureDepthMapBuilder(frame, builder);
        const auto depthStart = internal::StageClock::now();
        builder.buildDepthMaps(frame, depthMapCameras(frame), phase);
        const double depthSeconds = internal::secondsSince(depthStart);
        // Takes shared ownership of the maps, because the builder is destroyed at the end of this
        // block while the fusion below still needs them.
        depth = builder.depthMaps;
        if (!depth) {
            throw null_depth_maps();
        }
        if (const auto meta = depth->meta()) {
            // storedDepthMaps compares this record with the downscale asked for when a later run
            // reuses the maps.
            meta->setValue(kDepthDownscaleKey, std::to_string(downscale));
            meta->setValue(kDepthFilterModeKey, std::to_string(filterMode));
            meta->setValue(kDepthDurationKey, doubleToString(depthSeconds));
        }
    }
    progress.setSubrange(reuseDepth ? 0 : 60, 100);
    ProgressAdaptor phase(progress, reuseDepth ? 0 : 60, 100, true);
    DenseCloudBuilder builder;
    builder.region = region;
    builder.density = density;
    auto cloud = std::make_shared<DenseCloud>();
    // The builder gets bare pointers; the local shared pointers keep both the maps and the cloud
    // alive for the length of the call.
    builder.build(frame, depth.get(), cloud.get(), phase);
    if (cloud->pointCount() == 0) {
        // The builder leaves the counters to the reader: the model task's presets need them.
        cloud->updateStatistics(ProgressCallback());
    }
    // "dense_cloud/duration" is the builder's own: the cloud stage alone, beside the depth
    // maps' "depth/duration", as the distributed job times its stages.
    if (const auto meta = cloud->meta()) {
        recordDenseCloudSettings(*meta, density, depth->meta().get());
    }
    // The last report comes before the swap: a cancel there leaves the frame as it was, and none
    // can come once the new cloud is in.
    progress.setProgress(100);
    frame->setDenseCloud(cloud);
    // Reused maps stay on the frame untouched. Otherwise the frame gets the new maps or, if they
    // are not to be stored, loses its older ones as well, so it does not keep maps the new cloud
    // was not made from.
    if (!reuseDepth) {
        if (storeDepth) {
            frame->setDepthMaps(depth);
        } else {
            frame->removeDepthMaps();
        }
    }
}

// --- Build model ---

// The share of the surface reconstruction's progress (percent) that building its octree takes.
constexpr double kMeshTreeShare = 20;
// At and above these many points inside the region the presets are shares of the points.
constexpr std::uint64_t kTiePointShareThreshold = 450000;
constexpr std::uint64_t kDensePointShareThreshold = 900000;

// The fixed presets meet the proportional ones exactly at the threshold, so there is no jump:
// 900000 dense points give 20000, 60000 and 180000 either way, and 450000 tie points give 10000,
// 30000 and 90000. Changing a threshold or a divisor alone would break that.
ModelFaceCounts modelFaceCountsFor(std::uint64_t points, bool denseCloud) {
    if (points < (denseCloud ? kDensePointShareThreshold : kTiePointShareThreshold)) {
        return denseCloud ? ModelFaceCounts{20000, 60000, 180000}
                          : ModelFaceCounts{10000, 30000, 90000};
    }
    // Integer division rounds down: 1800000 points give 40000, 120000 and 360000 faces.
    return {points / 45, points / 15, points / 5};
}

ModelFaceCounts estimateModelFaceCounts(const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<Chunk> chunk = chunkOf(frame);
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    if (!cloud) {
        throw null_point_cloud();
    }
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    if (!points) {
        throw std::runtime_error("Null points buffer");
    }
    const Region region = chunk->frameBase()->region();
    std::uint64_t inside = 0;
    for (const PointCloud::Point& p : points->elements) {
        // Invalid points and those whose fourth coordinate is zero are left out before the
        // position is tested, so the presets follow only tie points that lie inside the region.
        if (p.valid() && p.coord[3] != 0 &&
            region.contains(vector3<double>(p.coord[0], p.coord[1], p.coord[2]))) {
            ++inside;
        }
    }
    return modelFaceCountsFor(inside, false);
}

// Counts points without loading the whole cloud: the node cubes are first tested against the
// region, and only the leaves that meet it are read and tested point by point.
ModelFaceCounts estimateDenseModelFaceCounts(const std::shared_ptr<Frame>& frame,
                                             const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    if (!cloud) {
        throw null_dense_cloud();
    }
    const std::shared_ptr<Chunk> chunk = chunkOf(frame);
    DenseReader reader;
    reader.open(cloud);
    // The region in the cloud's own coordinates, where its node cubes live.
    Region region = chunk->frameBase()->region();
    // Moving the region once by the inverse transform replaces moving each node and point into
    // chunk coordinates.
    region.applyTransform(inverse(cloud->transform()));
    const DenseTree::Index& index = reader.index();
    // The leaves (nodes without children: the finest level, and any leaf an edit left higher up)
    // whose cube meets the region; a subtree outside it is not entered.
    std::vector<DenseTree::NodeCursor> listed;
    std::vector<DenseTree::NodeCursor> stack;
    // An empty tree lists no leaves, so the count stays 0 and the fixed dense presets come out.
    if (!index.nodes.empty()) {
        stack.push_back(DenseTree::nodeCube(index, 0));
    }
    while (!stack.empty()) {
        const DenseTree::NodeCursor cursor = stack.back();
        stack.pop_back();
        const Box3 cube{cursor.minimum[0], cursor.minimum[1], cursor.minimum[2],
                        cursor.maximum[0], cursor.maximum[1], cursor.maximum[2]};
        // A cube that merely overlaps the region is kept, as its points are tested one by one
        // later; only a cube wholly outside is dropped together with what lies beneath it.
        if (!region.intersectsBox(cube)) {
            continue;
        }
        const DenseTree::Node& node = index.nodes[static_cast<std::size_t>(cursor.node)];
        bool leaf = true;
        for (int slot = 7; slot >= 0; --slot) {  // slot 0 is listed first
            const std::int32_t child = node.child[slot];
            // A negative or out-of-range index counts as no child, which also keeps the cursor
            // step from reading past the node array.
            if (child >= 0 && static_cast<std::size_t>(child) < index.nodes.size()) {
                stack.push_back(DenseTree::childCursor(index, cursor, slot));
                // Any existing child makes the node an inner one, even if that child later falls
                // outside the region. Otherwise the points of parent and child levels would be
                // counted side by side.
                leaf = false;
            }
        }
        if (leaf) {
            listed.push_back(cursor);
        }
    }
    progress.setStatus("Analyzing dense cloud...");
    std::uint64_t inside = 0;
    DenseTree::NodeData data;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // Reports the share finished before each read, so four leaves give 0, 25, 50 and 75. An
        // empty list never reaches the division.
        progress.setProgress(static_cast<double>(i) * 100 / static_cast<double>(listed.size()));
        reader.readNode(listed[i], data);
        for (std::uint64_t k = 0; k < data.count; ++k) {
            const DenseTree::Point& p = data.points[k];
            if (!p.isRemoved() && region.contains(DenseTree::pointPosition(listed[i], p))) {
                ++inside;
            }
        }
    }
    return modelFaceCountsFor(inside, true);
}

void TaskBuildModel::visitParams(ParamVisitor& v) {
    internal::visitChoice(v, "surface_type", surfaceType, SurfaceType::HeightField);
    internal::visitDataSource(v, "source_data", sourceData, kModelSourceCodes);
    internal::visitChoice(v, "interpolation", interpolation, Interpolation::Extrapolated);
    // 1, 2 and 3 select the low, medium and high preset, while 0 takes face_count_custom as the
    // target.
    v.integer("face_count", faceCount, 0, 3);
    v.count("face_count_custom", faceCountCustom);
    v.real("sharpness", sharpness, 0, 100);
    v.classSet("classes", classes);
}

bool TaskBuildModel::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && whyNotApplicable(chunk).empty();
}

std::string TaskBuildModel::whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) {
        return {};
    }
    if (chunk->frameCount() == 0) {
        return "has no frames";
    }
    // Either source makes the chunk eligible, whichever one the task is set to use; applyToFrame
    // then checks that the frame has the chosen one.
    return chunk->hasPointCloud() || chunk->hasDenseCloud()
               ? ""
               : "has neither tie points nor a dense cloud";
}

std::uint64_t TaskBuildModel::targetFaceCount(const std::shared_ptr<Frame>& frame) const {
    // A custom count of 0 is allowed, and applyToFrame reads a target of 0 as an instruction not
    // to decimate. The presets need a count of points, which for the dense cloud means reading its
    // leaves.
    if (faceCount < 1 || faceCount > 3) {
        return faceCountCustom;
    }
    const ModelFaceCounts counts = sourceData == DataSource::TiePoints
                                       ? estimateModelFaceCounts(frame)
                                       : estimateDenseModelFaceCounts(frame, ProgressCallback());
    return faceCount == 1 ? counts.low : faceCount == 2 ? counts.medium : counts.high;
}

// Builds the octree and then extracts the surface from it, in that order, with one builder holding
// the state between the two steps. It returns the builder's cell size, which applyToFrame records
// as the model's resolution.
double TaskBuildModel::buildArbitrarySurface(const std::shared_ptr<Frame>& frame,
                                             const std::shared_ptr<MeshModel>& model,
                                             const ProgressCallback& progress) const {
    progress.setStatus("Generating mesh...");
    MeshBuilder builder;
    // Enabled interpolation trims the surface the solver closes far from the samples;
    // extrapolation keeps it.
    builder.clipEnabled = interpolation == Interpolation::Enabled;
    builder.interpolationWeight = sharpness;
    {
        // The octree takes the first fifth, the solver and the surface the rest: each reports 0
        // to 100 of its own stage.
        const ProgressAdaptor tree(progress, 0, kMeshTreeShare, true);
        if (sourceData == DataSource::TiePoints) {
            builder.buildFromPointCloud(frame, tree);
        } else {
            // Sharpness acts on tie points only: for the dense cloud the weight set above is
            // replaced by 0 before the build starts. The point classes, in turn, are passed for
            // the dense cloud alone.
            builder.interpolationWeight = 0;
            builder.buildFromDenseCloud(frame, classes, tree);
        }
    }
    builder.extractSurface(model, ProgressAdaptor(progress, kMeshTreeShare, 100, true));
    // Tells applyToFrame that the mesh still needs its colours, whether or not it is decimated
    // first.
    model->mesh()->hasVertexColors = false;
    return builder.cellSize;
}

double TaskBuildModel::buildMlsSurface(const std::shared_ptr<Frame>& frame,
                                       const std::shared_ptr<MeshModel>& model,
                                       const ProgressCallback& progress) const {
    progress.setStatus("Generating mesh...");
    MlsMesher mesher;
    mesher.classes = classes;
    mesher.build(frame, *model, progress);  // the dense cloud, whatever the source
    // The generator has coloured the vertices, and applyToFrame relies on this flag to keep those
    // colours after a decimation.
    model->mesh()->hasVertexColors = true;
    return mesher.resolution;
}

// Sets up the mesher in one of two ways, with or without interpolation, and returns its resolution
// for the metadata. The face target has to be handed in here, because applyToFrame decimates
// arbitrary surfaces only.
double TaskBuildModel::buildHeightField(const std::shared_ptr<Frame>& frame,
                                        const std::shared_ptr<MeshModel>& model,
                                        std::uint64_t target,
                                        const ProgressCallback& progress) const {
    progress.setStatus("Generating mesh...");
    HeightFieldMesher mesher;
    mesher.classes = classes;
    mesher.faceCount = target;  // the triangulation stops there: no decimation afterwards
    if (interpolation != Interpolation::Disabled) {
        // Anything other than tie points is meshed from the dense cloud.
        mesher.sourceData =
            sourceData == DataSource::TiePoints ? DataSource::TiePoints : DataSource::DenseCloud;
        mesher.interpolate = true;
        // Enabled interpolation fills holes but empties cells fewer than two cameras see;
        // extrapolation keeps them.
        mesher.minCameraCount = interpolation == Interpolation::Enabled ? 2 : 0;
    } else {
        // Without interpolation only the dense cloud is dense enough to mesh cell by cell.
        mesher.sourceData = DataSource::DenseCloud;
        mesher.interpolate = false;
        // The limit on holes is set only on this path; with interpolation the mesher keeps its own
        // value.
        mesher.holeSizeLimit = 500;
    }
    mesher.build(frame, *model, progress);
    model->mesh()->hasVertexColors = false;
    return mesher.resolution;
}

// Takes the colours from the tie points or the dense cloud according to the source setting, and
// sets the colour flag only after success. A colorizer that reports failure ends the task before
// the frame is changed.
void TaskBuildModel::calculateVertexColors(const std::shared_ptr<Frame>& frame,
                                           const std::shared_ptr<MeshModel>& model,
                                           const ProgressCallback& progress) const {
    progress.setStatus("Calculating vertex colors...");
    VertexColorizer colorizer;
    colorizer.setClasses(classes);
    bool coloured = false;
    if (sourceData != DataSource::TiePoints) {
        const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
        if (!cloud) {
            throw null_dense_cloud();
        }
        coloured = colorizer.colorFromDenseCloud(*model, cloud.get(), progress);
    } else {
        coloured = colorizer.colorize(*model, frame->pointCloud(), progress);
    }
    if (!coloured) {
        throw std::runtime_error("Can't calculate vertex colors");
    }
    model->mesh()->hasVertexColors = true;
}

// Generates the surface with one of three meshers, thins it if needed, colours it, records how it
// was made and puts it on the frame. Generation has 90 percent of the progress, decimation 5 and
// the colouring 5.
void TaskBuildModel::applyToFrame(const std::shared_ptr<Frame>& frame,
                                  const ProgressCallback& progress) {
    validateParams();
    (void)chunkOf(frame);
    if (sourceData == DataSource::TiePoints && !frame->pointCloud()) {
        throw null_point_cloud();
    }
    if (sourceData == DataSource::DenseCloud && !frame->denseCloud()) {
        throw null_dense_cloud();
    }
    auto model = std::make_shared<MeshModel>();
    // Needed before generation, since the height field mesher stops at this count while an
    // arbitrary surface is thinned to it afterwards. Counting the points happens before the clock
    // starts, so it is not part of the recorded duration.
    const std::uint64_t target = targetFaceCount(frame);
    const auto start = std::chrono::steady_clock::now();
    double generatorResolution = 0;  // the generator's cell size, in chunk units
    progress.setSubrange(0, 90);
    {
        const ProgressAdaptor phase(progress, 0, 90, true);
        // A height field deals with each interpolation setting itself. For an arbitrary surface,
        // disabled interpolation selects the moving least squares mesher and the other settings
        // the octree one.
        if (surfaceType == SurfaceType::HeightField) {
            generatorResolution = buildHeightField(frame, model, target, phase);
        } else if (interpolation != Interpolation::Disabled) {
            generatorResolution = buildArbitrarySurface(frame, model, phase);
        } else {
            generatorResolution = buildMlsSurface(frame, model, phase);
        }
    }
    // Stops here rather than let an empty mesh replace the frame's model.
    if (model->faceCount() == 0) {
        throw std::runtime_error("Empty surface");
    }
    // Height fields were triangulated to the target by their generator.
    bool decimated = false;
    // Thins only when there is something to remove: 500000 faces with a target of 180000 are
    // decimated, 100000 faces are left as they are.
    if (target != 0 && target < model->faceCount() && surfaceType == SurfaceType::Arbitrary) {
        progress.setSubrange(90, 95);
        logOut() << "decimating mesh (" << model->faceCount() << " -> " << target << ")"
                 << std::endl;
        progress.setStatus("Decimating mesh...");
        const ProgressAdaptor phase(progress, 90, 95, true);
        // Source and destination are the same model, so the decimation happens in place.
        decimateMesh(*model, *model, phase, target);
        phase.setProgress(100);
        decimated = true;
    }
    // Decimation carries the colours of a mesh its generator coloured (the moving least squares
    // mesh); any other mesh is coloured from the source's points.
    progress.setSubrange(95, 100);
    // Skipping needs both conditions. A moving least squares mesh that was not decimated is
    // therefore coloured again here, as is any mesh whose flag is off.
    if (!(decimated && model->mesh()->hasVertexColors)) {
        calculateVertexColors(frame, model, ProgressAdaptor(progress, 95, 100, true));
    }
    model->validate();
    model->updateStatistics();
    if (const auto meta = model->meta()) {
        // What the later steps read back: the DEM and orthomosaic over this model take its
        // resolution and the depth downscale of the cloud it came from.
        meta->setValue("model/resolution", doubleToString(generatorResolution));
        meta->setValue("model/mesh_object_type", std::to_string(surfaceTypeCode(surfaceType)));
        meta->setValue("model/mesh_source_data",
                       std::to_string(dataSourceCode(sourceData, kModelSourceCodes)));
        meta->setValue("model/mesh_interpolation",
                       std::to_string(interpolationCode(interpolation)));
        // This is the count that was aimed at, 0 if there was none, and not the number of faces
        // the mesh ended up with.
        meta->setValue("model/mesh_face_count", std::to_string(target));
        meta->setValue("model/duration", doubleToString(internal::secondsSince(start)));
        // Only a model set to use the dense cloud inherits depth settings. A setting absent from
        // the cloud's metadata is left out of the model's as well.
        const auto cloud = sourceData == DataSource::DenseCloud ? frame->denseCloud() : nullptr;
        if (const auto source = cloud ? cloud->meta() : nullptr) {
            for (const char* key : {"depth_downscale", "depth_filter_mode"}) {
                if (source->contains(std::string("dense_cloud/") + key)) {
                    meta->setValue(std::string("model/") + key,
                                   source->value(std::string("dense_cloud/") + key));
                }
            }
        }
    }
    progress.setProgress(100);  // the last report: a cancel there keeps the frame's model
    frame->setModel(model);
}

// --- Build UV ---

void TaskBuildUV::visitParams(ParamVisitor& v) {
    // 0 does nothing, 1 is the generic mapping, 2 the adaptive orthophoto, 3 the plain orthophoto,
    // 4 the camera and 5 the spherical mapping.
    v.integer("mapping_mode", mappingMode, 0, 5);
    v.integer("texture_count", textureCount, 1, 1024);
    v.entityKey("camera", camera);
    v.real("orthophoto_thresh", orthophotoThreshold, 0, 1);
    v.count("decimate_target", decimateTarget);
    v.integer("parameterizer", parameterizer, 0, 16);
    v.real("max_overlap", maxOverlap, 0, 1);
    v.real("max_scaling", maxScaling, 1, 1e6);
    v.real("min_fill_ratio", minFillRatio, 0, 1);
}

void TaskBuildUV::checkParamRules() const {
    // Only the presence of a key can be tested here; whether the chunk has such a camera shows up
    // in parameterize.
    if (mappingMode == 4 && camera == kNoCamera) {
        throw task_parameter_error("camera", "the camera mapping needs a camera");
    }
}

bool TaskBuildUV::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasModel() && chunk->alignedCameraCount() > 0;
}

void TaskBuildUV::applyToFrame(const std::shared_ptr<Frame>& frame,
                               const ProgressCallback& progress) {
    validateParams();
    // Returns before anything is copied, so the model keeps its present coordinates and textures.
    if (mappingMode == 0) {
        return;
    }
    const std::shared_ptr<Chunk> chunk = chunkOf(frame);
    if (chunk->alignedCameraCount() == 0) {
        throw std::runtime_error("No aligned cameras");
    }
    const std::shared_ptr<MeshModel> current = frame->model();
    if (!current) {
        throw null_model();
    }
    const auto start = std::chrono::steady_clock::now();
    // The atlas is built on a copy; the frame keeps its model until the copy is mapped.
    std::shared_ptr<MeshModel> model = current->copy();
    // The old textures were painted for the old coordinates and would not match the new atlas.
    model->clearTextures();
    if (!parameterize(chunk, model, progress)) {
        throw std::runtime_error("Can't parameterize uv");
    }
    model->validate();
    model->updateStatistics();
    if (const auto meta = model->meta()) {
        // Also removes what the texture task recorded about its blending, because the textures it
        // describes have just been cleared from this copy.
        meta->removePrefix("atlas");
        meta->setValue("atlas/atlas_mapping_mode", std::to_string(mappingMode));
        meta->setValue("atlas/atlas_count", std::to_string(textureCount));
        meta->setValue("atlas/duration_uv", doubleToString(internal::secondsSince(start)));
    }
    progress.setProgress(100);  // the last report: a cancel there keeps the frame's model
    frame->setModel(model);
}

// Writes new texture coordinates into the model given, either directly or by way of a decimated
// copy. It returns false when the mapping fails and throws when the chosen camera is not in the
// chunk; the caller works on a copy, so neither harms the frame's model.
bool TaskBuildUV::parameterize(const std::shared_ptr<Chunk>& chunk,
                               const std::shared_ptr<MeshModel>& model,
                               const ProgressCallback& progress) const {
    if (const std::shared_ptr<Mesh> mesh = model->mesh()) {
        // Both lists go together, since the texture faces refer to the texture vertices.
        mesh->texVertices.clear();
        mesh->texFaces.clear();
    }
    AtlasBuilder atlas;
    atlas.pageCount = static_cast<std::uint64_t>(textureCount);
    atlas.orthoThreshold = orthophotoThreshold;
    atlas.verbose = false;
    progress.setStatus("Parameterizing texture atlas...");
    // Uses the same builder call as mode 2, but with the threshold forced to 0 where mode 2 keeps
    // the orthophoto_thresh setting. It runs on the full model and returns without the decimation
    // step.
    if (mappingMode == 3) {
        atlas.orthoThreshold = 0;
        atlas.parameterizer = 0;
        return atlas.buildOrthophotoMapping(*model, progress);
    }
    if (mappingMode == 4) {
        const std::shared_ptr<CameraBase> base = chunk->cameraByKey(camera);
        if (!base) {
            throw null_camera();
        }
        return atlas.buildCameraMapping(*model, *base);
    }
    // The generic, adaptive orthophoto and spherical mappings parameterise a decimated working
    // copy of a large mesh and carry its coordinates over.
    std::shared_ptr<MeshModel> work = model;
    // A target of 0, or one not below the face count, means no working copy: work and model are
    // then the same object, and the coordinates land where they belong without a transfer.
    const bool copy = decimateTarget != 0 && decimateTarget < model->faceCount();
    if (copy) {
        work = std::make_shared<MeshModel>();
        ProgressAdaptor phase(progress, 0, 40);
        decimateMesh(*model, *work, phase, decimateTarget);
    }
    // With a working copy the progress is split into 40 percent decimation, 30 mapping and 30
    // transfer; without one the mapping has it all.
    ProgressAdaptor mapping(progress, copy ? 40 : 0, copy ? 70 : 100);
    bool ok = true;
    if (mappingMode == 1) {
        atlas.parameterizer = parameterizer;
        atlas.maxOverlap = maxOverlap;
        atlas.maxScaling = maxScaling;
        atlas.minFillRatio = minFillRatio;
        ok = atlas.build(*work, mapping);
    } else if (mappingMode == 2) {
        atlas.parameterizer = 0;
        ok = atlas.buildOrthophotoMapping(*work, mapping);
    } else if (mappingMode == 5) {
        // Chunk coordinates into the region's own frame: centre at the origin, its axes as x, y, z.
        const Region region = chunk->frameBase()->region();
        // Builds the inverse of the region's placement: the transposed rotation, which for a
        // rotation is its inverse, and minus that transpose times the centre. With an unrotated
        // region centred at (1, 2, 3) the last column becomes (-1, -2, -3), which takes the centre
        // to the origin.
        Matrix4x4 sphere = Matrix4x4::identity();
        for (int r = 0; r < 3; ++r) {
            double t = 0;
            for (int c = 0; c < 3; ++c) {
                sphere(r, c) = region.rot(c, r);
                t -= region.rot(c, r) * region.center[c];
            }
            sphere(r, 3) = t;
        }
        ok = atlas.buildSphericalMapping(*work, sphere, mapping);
    }
    // Leaves before the transfer, so coordinates from a failed mapping are not carried over to the
    // full mesh.
    if (!ok) {
        return false;
    }
    if (copy) {
        ProgressAdaptor phase(progress, 70, 100);
        // Goes from the decimated mesh back to the full one, which is the object the caller holds
        // and puts on the frame.
        transferTexCoords(work, model, phase);
    }
    return true;
}

// --- Build texture ---

void TaskBuildTexture::visitParams(ParamVisitor& v) {
    v.integer("blending_mode", blendingMode, 0, 4);
    // One number for both sides, so pages are square.
    v.integer("texture_size", textureSize, 1, 32768);
    v.flag("fill_holes", fillHoles);
    v.flag("color_correction", colorCorrection);
    v.keySet("cameras", cameras);
}

bool TaskBuildTexture::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && whyNotApplicable(chunk).empty();
}

std::string TaskBuildTexture::whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) {
        return {};
    }
    if (!chunk->hasModel()) {
        return "has no mesh";
    }
    return chunk->alignedCameraCount() == 0 ? "has no aligned cameras" : "";
}

// Chooses the photos, optionally evens out their colours, blends all pages in one call, then
// fills, encodes and attaches them one after another to a copy of the model. The UV mapping must
// already be on the model, as this task makes no coordinates of its own.
void TaskBuildTexture::applyToFrame(const std::shared_ptr<Frame>& frame,
                                    const ProgressCallback& progress) {
    validateParams();
    const std::shared_ptr<Chunk> chunk = chunkOf(frame);
    if (chunk->alignedCameraCount() == 0) {
        throw std::runtime_error("No aligned cameras");
    }
    const std::shared_ptr<MeshModel> current = frame->model();
    if (!current) {
        throw std::runtime_error("Missing model");
    }
    const auto start = std::chrono::steady_clock::now();
    // The renderer takes bare pointers, so this list keeps the cameras alive beside them. Both are
    // filled together and have to last until the blending is done.
    std::vector<std::shared_ptr<Camera>> held;
    std::vector<const Camera*> used;
    for (const auto& camera : cameras.empty() ? frame->cameras() : frame->camerasByKeys(cameras)) {
        // Disabled cameras and those without a pose are passed over silently, even when the
        // cameras parameter names them.
        if (camera->base()->enabled() && camera->base()->hasTransform(0)) {
            held.push_back(camera);
            used.push_back(camera.get());
        }
    }
    // The textures are blended onto a copy; the frame keeps its model until they are done.
    std::shared_ptr<MeshModel> model = current->copy();
    model->clearTextures();
    TextureRenderer renderer;
    renderer.blendingMode = blendingMode;
    renderer.fillHoles = fillHoles;
    // Photos of different exposure or white balance would leave seams between the areas each
    // camera paints: their gains are evened out first, which takes two photos at least.
    double blendFrom = 0;
    if (colorCorrection && held.size() >= 2) {
        progress.setStatus("Calculating color correction...");
        progress.setSubrange(0, 20);
        ProgressAdaptor phase(progress, 0, 20, true);
        RadiometricCorrection correction{ChannelLayout(ChannelLayout::kRGB)};
        KeySet keys;
        for (const auto& camera : held) {
            keys.insert(camera->base()->key);
        }
        correction.compute(frame, keys, phase);
        for (const auto& camera : held) {
            // A camera for which no correction was found is still blended, just with its colours
            // unchanged.
            if (correction.hasCamera(camera->base()->key)) {
                renderer.setColorCorrection(camera.get(),
                                            correction.correction(camera->base()->key));
            }
        }
        // Takes back the 0 to 20 range used for the correction, so that the 20 to 100 of the
        // blending is again measured on the full range.
        progress.setSubrange(0, 100);
        blendFrom = 20;
    }
    progress.setStatus("Blending textures...");
    ProgressAdaptor blending(progress, blendFrom, 100);
    const auto size = static_cast<std::size_t>(textureSize);
    // One page for every atlas page the UV map uses.
    std::set<std::int32_t> pages;
    // A model without a mesh object still asks for one page. A count of 3 gives the pages 0, 1 and
    // 2.
    const std::uint32_t pageCount = model->mesh() ? model->mesh()->textureCount() : 1;
    for (std::uint32_t i = 0; i < pageCount; ++i) {
        pages.insert(static_cast<std::int32_t>(i));
    }
    renderer.blend(model.get(), used, pages, size, size, {0, 0, 1, 1}, blending);
    for (std::int32_t index : pages) {
        typed_image<float>* page = renderer.page(static_cast<std::uint32_t>(index));
        // One page that could not be made fails the whole task, so the frame does not end up with
        // a partly textured model.
        if (page == nullptr) {
            throw std::runtime_error("Can't build texture");
        }
        // Texels no photo painted take their neighbours' colour, whatever the fill-holes
        // setting: a mipmap or a compressed copy of the page would otherwise pull the black of
        // the empty texels into the charts' edges (seams on the model). Alpha stays as painted;
        // the renderer's own page is filled, not a copy (a page may be hundreds of MB).
        logOut() << "postprocessing atlas... " << std::flush;
        const auto filling = std::chrono::steady_clock::now();
        (void)fillTransparentRgbaFloat(*page);  // false only for a page without four channels
        logOut() << "done in " << std::max(0.0, internal::secondsSince(filling)) << " sec"
                 << std::endl;
        // Pages are encoded in turn, and the 8-bit copy made by encodePage is gone before the next
        // page begins, which matters at large texture sizes.
        model->setTexture(static_cast<std::uint64_t>(index), Texture::fromData(encodePage(*page)));
    }
    if (const auto meta = model->meta()) {
        meta->setValue("atlas/atlas_width", std::to_string(textureSize));
        meta->setValue("atlas/atlas_height", std::to_string(textureSize));
        // Earlier versions recorded the blending under these two names; left beside the new
        // keys they would show a build that is gone.
        meta->remove("atlas/blending_mode");
        meta->remove("atlas/duration");
        meta->setValue("atlas/atlas_blend_mode", std::to_string(blendingMode));
        meta->setValue("atlas/fill_holes", fillHoles ? "true" : "false");
        meta->setValue("atlas/color_correction", colorCorrection ? "true" : "false");
        // The blending's own time: the UV map's stays beside it, and each is shown as such.
        meta->setValue("atlas/duration_blend", doubleToString(internal::secondsSince(start)));
    }
    progress.setProgress(100);  // the last report: a cancel there keeps the frame's model
    frame->setModel(model);
}

}  // namespace orb
