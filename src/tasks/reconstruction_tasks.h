#pragma once

// The reconstruction tasks that turn aligned photos into products: align cameras, build dense
// cloud, build model, build UV, build texture (elevation_tasks.h: the DEM and contours). Each reads
// its parameters (defaults below), checks what it needs, builds its result beside the one the frame
// holds and installs it only when the build succeeded: a failed or cancelled run leaves every
// earlier result as it was.
//
// Fails (every apply): task_parameter_error for a parameter out of its range, before anything is
// changed; null_chunk, null_frame; the builders' errors and `aborted` pass through.

#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/model/data_source.h"
#include "foundation/opencl.h"
#include "tasks/interpolation.h"
#include "tasks/task.h"

namespace orb {

class DepthMapBuilder;
class DepthMaps;
class MeshModel;
class MetaData;

// Orients the cameras of a chunk from their matched photos. Without a camera list the whole chunk
// is aligned anew, and what depends on the old alignment (depth maps, dense cloud, model) is
// removed once the new alignment stands; with one, the listed cameras are aligned onto those
// already aligned. A chunk that is one two-layer stereo photo of a camera recording its base and
// convergence takes the two-photo path.
class TaskAlignCameras : public TaskOf<TaskAlignCameras> {
  public:
    static constexpr const char* kName = "AlignCameras";
    static constexpr int kScope = ChunkScope;

    float filterThreshold = 0.004f;  // fraction of the mean image size
    float modelThreshold = 0.002f;   // fraction of the mean image size
    float angleThreshold = 2.0f;     // degrees
    float sigmaFactor = 3.0f;        // no key
    std::int32_t matchLevel = 10;
    std::int32_t minImages = 2;
    bool filterSigma = true;
    std::int32_t hierarchicalThreshold = 128;
    bool adaptiveFitting = true;
    bool networkDistribute = false;
    KeySet cameras;

    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // At least two cameras, enabled or not.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    std::string whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

    // The chunk is one FUJIFILM two-layer stereo photo whose two cameras are in `working`.
    static bool isStereoPhotoPair(const std::shared_ptr<Chunk>& chunk, const KeySet& working);
};

// Depth maps and a dense cloud for a frame.
class TaskBuildDenseCloud : public TaskOf<TaskBuildDenseCloud> {
  public:
    static constexpr const char* kName = "BuildDenseCloud";
    static constexpr int kScope = FrameScope;

    std::int32_t downscale = 4;   // 1, 2, 4, 8 or 16
    std::int32_t filterMode = 2;  // 0 mild, 1 moderate, 2 aggressive, 3 none
    std::int32_t pointThreshold = 100;
    std::int32_t imageCacheSize = 0;
    bool optimizeRange = true;
    float density = 100.0f;  // percent
    bool reuseDepth = false;
    bool storeDepth = false;
    bool networkDistribute = false;
    KeySet cameras;
    // OpenCL devices chosen by code (no key); empty: the devices of the process-wide mask
    // (processing_devices.h).
    struct Device {
        cl_platform_id platform = nullptr;
        cl_device_id device = nullptr;
        std::string name;
    };
    std::vector<Device> devices;

    // Depth maps on the chosen devices (and the processor cores not left idle), then the cloud.
    // Each stage records its own seconds: the depth maps' "depth/duration" (copied into the
    // cloud), the cloud's "dense_cloud/duration" as its builder took it (dense_cloud_builder.h).
    // Fails: also opencl_not_found when the mask asks for devices and no OpenCL runtime loads.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    std::string whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

    // The depth map stage as applyToFrame runs it, for the distributed job to run it in parts:
    // the builder's settings, devices and processor threads, its devices initialised
    // (Fails: opencl_not_found as applyToFrame), and the cameras that get depth maps.
    void configureDepthMapBuilder(const std::shared_ptr<Frame>& frame,
                                  DepthMapBuilder& builder) const;
    std::set<int> depthMapCameras(const std::shared_ptr<Frame>& frame) const;
    // The frame's depth maps as a run with "reuse_depth" takes them: only those made at this
    // task's downscale (their "depth/depth_downscale"; maps that do not record it are taken).
    // Fails: null_depth_maps without any; "The stored depth maps were built at downscale <n>,
    // not <downscale>" for others, which stay as they are.
    std::shared_ptr<DepthMaps> storedDepthMaps(const std::shared_ptr<Frame>& frame) const;

  protected:
    // Camera keys the depth maps can be keyed by (up to 2147483647).
    void checkParamRules() const override;
};

// What a dense cloud records of its build beside the builder's own keys, on every road that
// builds one: "dense_cloud/density" (floatToString of the density in percent) and, from the
// depth maps' metadata `depth` (null: none), each of "depth/duration", "depth/depth_downscale"
// and "depth/depth_filter_mode" that is present, copied as "depth/duration",
// "dense_cloud/depth_downscale" and "dense_cloud/depth_filter_mode".
void recordDenseCloudSettings(MetaData& cloud, float density, const MetaData* depth);

// The face counts of the model task's low, medium and high presets.
struct ModelFaceCounts {
    std::uint64_t low = 0;
    std::uint64_t medium = 0;
    std::uint64_t high = 0;
};

// The presets for `points` points inside the region: from tie points, under 450000 points low
// 10000, medium 30000, high 90000; from a dense cloud, under 900000 points 20000, 60000, 180000;
// at or above the threshold a forty-fifth, a fifteenth and a fifth of the points.
ModelFaceCounts modelFaceCountsFor(std::uint64_t points, bool denseCloud);

// The presets from the frame's tie points that count: valid, w != 0 and inside the chunk's region
// (Region::contains, its faces included).
// Fails: null_frame, null_chunk, null_point_cloud; "Null points buffer" for tie points without a
// point array.
ModelFaceCounts estimateModelFaceCounts(const std::shared_ptr<Frame>& frame);

// The presets from the frame's dense cloud: the points of its leaves (the finest level, and a
// leaf an edit left above it) that are not removed and lie inside the chunk's region (carried
// into the cloud's own frame), whatever their class. Reads every leaf whose cube meets the
// region ("Analyzing dense cloud...", progress by leaf). Fails: null_frame, null_dense_cloud,
// null_chunk; the dense reader's errors; the progress callback's (`aborted`).
ModelFaceCounts estimateDenseModelFaceCounts(const std::shared_ptr<Frame>& frame,
                                             const ProgressCallback& progress);

// The surface the model task builds, which picks its generator (below). Its code (the
// enumerator's value) is what the task parameter "surface_type", the setting and the model's
// "model/mesh_object_type" hold.
enum class SurfaceType : std::int32_t {
    Arbitrary = 0,    // any shape: Poisson reconstruction, or the moving-least-squares mesher
    HeightField = 1,  // one height over each point of the chunk's XY plane
};
// How the model task fills the holes of the surface: Interpolation (tasks/interpolation.h).

// The code of the choice.
constexpr std::int32_t surfaceTypeCode(SurfaceType type) {
    return static_cast<std::int32_t>(type);
}
// The choice a code names, into `out`; false, `out` unchanged, for a code naming none (a stored
// setting from elsewhere, a property typed in a batch file).
[[nodiscard]] constexpr bool surfaceTypeFromCode(std::int32_t code, SurfaceType& out) {
    return choiceFromCode(code, SurfaceType::HeightField, out);
}

// A mesh from the dense cloud (or the tie points), arbitrary or height field, with vertex colours.
//
// The generator by surface type and interpolation: a height field by HeightFieldMesher (given the
// target face count itself, never decimated here; "Disabled" meshes the dense cloud whatever the
// source); an arbitrary surface by Poisson reconstruction (MeshBuilder) when interpolation is
// enabled or extrapolated, by the moving-least-squares mesher (MlsMesher, always from the dense
// cloud) when it is disabled. An arbitrary surface with more faces than the target is decimated
// to it. A mesh not yet marked coloured gets its colours from the source's points
// (VertexColorizer): the MLS mesh keeps its own only when it was decimated (decimation carries
// them and recounts the model's statistics), so an undecimated one is coloured again.
// Progress: 0-90 the generator, 90-95 the decimation, 95-100 the colours.
// Fails: besides the common ones, null_point_cloud / null_dense_cloud for a missing source,
// "Empty surface", "Can't calculate vertex colors", the estimators' and generators' errors. The
// frame keeps its previous model until the new one is complete.
class TaskBuildModel : public TaskOf<TaskBuildModel> {
  public:
    static constexpr const char* kName = "BuildModel";
    static constexpr int kScope = FrameScope;

    SurfaceType surfaceType = SurfaceType::Arbitrary;  // "surface_type"
    // Tie points or dense cloud ("source_data": its code in kModelSourceCodes; the other sources
    // there mesh the dense cloud).
    DataSource sourceData = DataSource::DenseCloud;
    Interpolation interpolation = Interpolation::Enabled;  // "interpolation"
    std::int32_t faceCount = 2;              // 1 low, 2 medium, 3 high, 0 the custom count
    std::uint64_t faceCountCustom = 200000;  // 0: no decimation
    float sharpness = 4.0f;                  // the Poisson weight on the tie points
    std::set<std::int32_t> classes;

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    std::string whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

    // The face count asked for: the custom count (0: no target), or the preset's count as the
    // estimator of the source gives it for the frame (the dense cloud's for any source but the
    // tie points). Fails: the estimators' errors.
    std::uint64_t targetFaceCount(const std::shared_ptr<Frame>& frame) const;

  private:
    // The generators: each fills `model` and returns its resolution (chunk units).
    double buildArbitrarySurface(const std::shared_ptr<Frame>& frame,
                                 const std::shared_ptr<MeshModel>& model,
                                 const ProgressCallback& progress) const;
    double buildMlsSurface(const std::shared_ptr<Frame>& frame,
                           const std::shared_ptr<MeshModel>& model,
                           const ProgressCallback& progress) const;
    double buildHeightField(const std::shared_ptr<Frame>& frame,
                            const std::shared_ptr<MeshModel>& model, std::uint64_t target,
                            const ProgressCallback& progress) const;
    // Colours every vertex from the source's points and marks the mesh coloured.
    void calculateVertexColors(const std::shared_ptr<Frame>& frame,
                               const std::shared_ptr<MeshModel>& model,
                               const ProgressCallback& progress) const;
};

// Texture coordinates for the frame's model.
class TaskBuildUV : public TaskOf<TaskBuildUV> {
  public:
    static constexpr const char* kName = "BuildUV";
    static constexpr int kScope = FrameScope;
    static constexpr std::uint32_t kNoCamera = std::numeric_limits<std::uint32_t>::max();

    std::int32_t mappingMode = 1;  // 1 generic, 2 adaptive ortho, 3 ortho, 4 camera, 5 spherical
    std::int32_t textureCount = 1;
    std::uint32_t camera = kNoCamera;
    float orthophotoThreshold = 0.5f;
    std::uint64_t decimateTarget = 50000;
    std::int32_t parameterizer = 1;
    double maxOverlap = 0.0001;
    double maxScaling = 20.0;
    double minFillRatio = 0.25;

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

    // Texture coordinates for `model` by the mapping mode. Fails: null_camera for a camera
    // mapping whose camera is gone; false when the mapping fails.
    [[nodiscard]] bool parameterize(const std::shared_ptr<Chunk>& chunk,
                                    const std::shared_ptr<MeshModel>& model,
                                    const ProgressCallback& progress) const;

  protected:
    // The camera mapping needs its camera.
    void checkParamRules() const override;
};

// Texture pages blended from the photos onto the model's UV map.
class TaskBuildTexture : public TaskOf<TaskBuildTexture> {
  public:
    static constexpr const char* kName = "BuildTexture";
    static constexpr int kScope = FrameScope;

    std::int32_t blendingMode = 3;  // 0 average, 1 min, 2 max, 3 mosaic, 4 disabled
    std::int32_t textureSize = 4096;
    bool fillHoles = true;
    // Evens out the photos' exposure and white balance (RadiometricCorrection) before blending,
    // when two cameras or more take part.
    bool colorCorrection = false;
    KeySet cameras;

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    std::string whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

}  // namespace orb
