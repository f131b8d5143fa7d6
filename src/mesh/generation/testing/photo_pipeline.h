#pragma once

// The whole processing chain on rendered photos of a scene with known truth, each step the
// owning library's own call with its defaults: photos -> matching and alignment (alignment
// features and sfm) -> depth maps (dense depth's DepthMapBuilder, on the processor or on one
// OpenCL device) -> dense cloud (DenseCloudBuilder) -> Poisson mesh (MeshBuilder) -> UV atlas
// (AtlasBuilder's generic mapping) -> texture (TextureRenderer). Shared by the end-to-end test
// and pipeline_bench, so both measure the same chain.
//
// Frames: the chain works in its own chunk frame, which an alignment without references fixes
// only up to a similarity. After alignment the similarity from the aligned camera centres to the
// true ones (`toTruth`) is fitted; the working region is the true box carried into the chunk
// frame, and every product is carried back into the scene's world frame to be scored.
//
// Cost: each step records its wall time, the processor time of the whole process during it (user
// and system time of every thread, getrusage), and the peak resident set of the process during it
// (Linux: the peak is lowered to the current size through /proc/self/clear_refs before the step
// and read from VmHWM after it; -1 where that cannot be read).
//
// Threads: one chain at a time per process (the peak counter is process-wide); the libraries
// run their own loops on the worker pool.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "alignment/features/match_photos.h"
#include "alignment/features/matching_types.h"
#include "alignment/sfm/alignment_params.h"
#include "alignment/sfm/camera_alignment.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_chunk.h"
#include "camera/calibration.h"
#include "dense/building/dense_cloud_builder.h"
#include "dense/depth/depth_map_builder.h"
#include "dense/storage/dense_cloud.h"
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
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"
#include "foundation/region.h"
#include "image/core/image.h"
#include "mesh/generation/atlas_builder.h"
#include "mesh/generation/height_field_mesher.h"
#include "mesh/generation/mesh_builder.h"
#include "numeric/similarity_transform.h"
#include "texture/blend/texture_renderer.h"

namespace orb::testing {

// The cost of one step of the chain.
struct PipelineStep {
    std::string name;
    double seconds = 0;            // wall time
    double processorSeconds = -1;  // user and system time of all the process's threads; -1: unknown
    double peakResidentMB = -1;    // peak resident set of the process during the step
};

// The working box of the scenes of rendered_scene.h in world coordinates: the objects stand
// within 8 units of the centre and reach at most 3 units up; the ground (z = 0) around them.
inline Region sceneWorkingBox() {
    Region box;
    box.center = vector3<double>(0, 0, 1.5);
    box.size = vector3<double>(18, 18, 3.6);
    return box;
}

namespace photo_pipeline_detail {

// A memory figure of this process from /proc/self/status in MB ("VmHWM": the peak resident set,
// "VmRSS": the resident set now); -1 when it cannot be read.
inline double processMemoryMB(const char* key = "VmHWM") {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(key) + ": %ld kB";
    std::string line;
    while (std::getline(status, line)) {
        long kb = 0;
        if (std::sscanf(line.c_str(), prefix.c_str(), &kb) == 1) {
            return static_cast<double>(kb) / 1024.0;
        }
    }
    return -1;
}

// User and system time of every thread of this process so far, in seconds; -1 when unknown.
inline double processorSeconds() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        return -1;
    }
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `step`, appending its wall and processor time and peak resident set to `steps`.
template <class Step>
void measured(std::vector<PipelineStep>& steps, const char* name, Step&& step) {
    // "5" lowers the recorded peak to the current resident set (Linux 4.0 and later).
    std::ofstream("/proc/self/clear_refs") << "5";
    const double processorStart = processorSeconds();
    const auto start = std::chrono::steady_clock::now();
    step();
    PipelineStep s;
    s.name = name;
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double processorEnd = processorSeconds();
    if (processorStart >= 0 && processorEnd >= 0) {
        s.processorSeconds = processorEnd - processorStart;
    }
    s.peakResidentMB = processMemoryMB();
    steps.push_back(s);
}

// Ring neighbours up to `reach` apart in the order of the views: the pairs a preselection keeps
// on a ring, where each view overlaps its next few neighbours well.
inline std::vector<ImagePair> ringPairs(int count, int reach) {
    std::vector<ImagePair> pairs;
    for (int i = 0; i < count; ++i) {
        for (int d = 1; d <= reach && 2 * d <= count; ++d) {
            const int j = (i + d) % count;
            if (2 * d == count && j < i) {
                continue;  // the opposite view of an even ring once
            }
            pairs.push_back({std::min(i, j), std::max(i, j)});
        }
    }
    return pairs;
}

}  // namespace photo_pipeline_detail

// Errors of the aligned poses after the similarity to the truth.
struct PoseAccuracy {
    std::size_t aligned = 0;
    double rotationMeanDegrees = 0;
    double rotationMaxDegrees = 0;
    double positionRms = 0;  // world units
    double positionMax = 0;  // world units
};

// The photos of the chain, aligned.
struct AlignedPhotos {
    std::string error;  // empty when alignment succeeded and the similarity could be fitted
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::vector<std::shared_ptr<Camera>> cameras;  // in the order of `views`
    std::vector<const RenderedView*> views;
    Matrix4x4 toTruth = Matrix4x4::identity();  // chunk frame to world: a similarity
    PoseAccuracy accuracy;
    std::vector<PipelineStep> steps;
};

// The pose errors of the aligned cameras of `photos` after fitting `photos.toTruth` from their
// centres. False when fewer than three cameras are aligned or the fit fails.
[[nodiscard]] inline bool scorePoses(AlignedPhotos& photos) {
    std::vector<double> source, target;
    std::vector<std::size_t> used;
    for (std::size_t k = 0; k < photos.cameras.size(); ++k) {
        const auto base = photos.cameras[k]->base();
        if (!base->hasTransform(0)) {
            continue;
        }
        const vector3<double> c = base->center(0);
        source.insert(source.end(), {c.x, c.y, c.z});
        target.insert(target.end(), photos.views[k]->centre, photos.views[k]->centre + 3);
        used.push_back(k);
    }
    PoseAccuracy& a = photos.accuracy;
    a = PoseAccuracy();
    a.aligned = used.size();
    double* T = photos.toTruth.data();
    if (used.size() < 3 ||
        !estimateSimilarity(T, source.data(), target.data(), used.size(), nullptr, true, nullptr)) {
        return false;
    }
    const double scale = std::sqrt(T[0] * T[0] + T[4] * T[4] + T[8] * T[8]);
    double squares = 0, angles = 0;
    for (std::size_t i = 0; i < used.size(); ++i) {
        const vector3<double> c =
            transformPoint(photos.toTruth, {source[3 * i], source[3 * i + 1], source[3 * i + 2]});
        const double* truth = photos.views[used[i]]->centre;
        const double d2 = (c.x - truth[0]) * (c.x - truth[0]) +
                          (c.y - truth[1]) * (c.y - truth[1]) + (c.z - truth[2]) * (c.z - truth[2]);
        squares += d2;
        a.positionMax = std::max(a.positionMax, std::sqrt(d2));
        // The chunk-to-camera rotation R is R G^T in the world frame (G the similarity's
        // rotation); its angle to the true rotation is that of (R G^T) Rtrue^T.
        const std::array<double, 12> pose = photos.cameras[used[i]]->base()->pose(0);
        const double* Rt = photos.views[used[i]]->rotation;
        double RG[9], D[9];
        for (int r = 0; r < 3; ++r) {
            for (int j = 0; j < 3; ++j) {
                RG[3 * r + j] = 0;
                for (int l = 0; l < 3; ++l) {
                    RG[3 * r + j] += pose[4 * r + l] * T[4 * j + l] / scale;
                }
            }
        }
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                D[3 * r + c] = 0;
                for (int j = 0; j < 3; ++j) {
                    D[3 * r + c] += RG[3 * r + j] * Rt[3 * c + j];
                }
            }
        }
        // The angle of D = (R G^T) Rtrue^T from both its cosine (the trace) and its sine (the
        // skew part): the arc cosine alone turns one unit of rounding of the trace into 1e-8
        // radians near 0.
        const double trace = D[0] + D[4] + D[8];
        const double sine = std::hypot(D[7] - D[5], D[2] - D[6], D[3] - D[1]) / 2;
        const double angle = std::atan2(sine, (trace - 1) / 2) * 180 / M_PI;
        angles += angle;
        a.rotationMaxDegrees = std::max(a.rotationMaxDegrees, angle);
    }
    a.rotationMeanDegrees = angles / static_cast<double>(used.size());
    a.positionRms = std::sqrt(squares / static_cast<double>(used.size()));
    return true;
}

// What matches the photos of a chain: the tie points of `pairs` (positions in `cameras`) with the
// matching defaults, in a fresh cloud. The default matches them in the call; a test may hand
// over testing::cachedDefaultMatches (alignment/features/testing/cached_matches.h), which shares
// one matching of the same photos and pairs between the tests of a run.
using ChainMatcher = std::function<std::shared_ptr<PointCloud>(
    const std::vector<std::shared_ptr<Camera>>& cameras, const std::vector<ImagePair>& pairs)>;

// Matches and aligns the views `viewIndices` of `scene` (a ring, in ring order) in a new chunk:
// one frame sensor holding the scene's true intrinsics fixed, the pairs of ring neighbours up to
// `reach` apart matched with the matching defaults (by `matcher` when given), then the
// sequential alignment with the alignment task's default thresholds. The chunk's region is the
// working box carried into the chunk frame.
inline AlignedPhotos alignRenderedPhotos(const RenderedScene& scene,
                                         const std::vector<std::size_t>& viewIndices, int reach = 4,
                                         const Region& workingBox = sceneWorkingBox(),
                                         const ChainMatcher& matcher = {}) {
    AlignedPhotos out;
    RenderedSceneChunk built = renderedSceneChunk(scene, viewIndices, true);
    out.chunk = built.chunk;
    out.frame = built.frame;
    out.cameras = std::move(built.cameras);
    for (std::size_t index : viewIndices) {
        out.views.push_back(&scene.views.at(index));
    }
    auto cloud = std::make_shared<PointCloud>();
    photo_pipeline_detail::measured(out.steps, "matching", [&] {
        const std::vector<ImagePair> pairs =
            photo_pipeline_detail::ringPairs(static_cast<int>(out.cameras.size()), reach);
        if (matcher) {
            cloud = matcher(out.cameras, pairs);
            return;
        }
        (void)matchPhotos(MatchingParams(), out.cameras, pairs, *cloud,
                          ProgressCallback());  // its report lists unreadable photos; alignment
                                                // shows them
    });
    out.frame->setPointCloud(cloud);
    bool aligned = false;
    photo_pipeline_detail::measured(out.steps, "alignment", [&] {
        const AlignmentTaskParams task;
        const double meanSize = 0.5 * (scene.width + scene.height);
        AlignmentParams p;
        p.method = AlignmentMethod::Sequential;
        p.filterThreshold = task.filterThreshold * static_cast<float>(meanSize);
        p.modelThreshold = task.modelThreshold * static_cast<float>(meanSize);
        p.angleThreshold = task.angleThreshold;
        p.sigma = task.sigma;
        p.matchLevel = task.matchLevel;
        p.confidence = kAlignmentConfidence;
        p.minImages = task.minImages;
        p.filterSigma = task.filterSigma;
        p.adaptiveFitting = task.adaptiveFitting;
        aligned = alignCameras(p, out.chunk, out.chunk->cameraKeys(), ProgressCallback());
    });
    if (!aligned) {
        out.error = "alignCameras returned false";
    } else if (!scorePoses(out)) {
        out.error = "too few cameras aligned to fit the similarity to the truth";
    } else {
        Region region = workingBox;
        region.applyTransform(inverse(out.toTruth));
        out.chunk->setRegion(region);
    }
    return out;
}

// Where depth maps are computed.
struct DepthDevice {
    cl_platform_id platform = nullptr;  // both null: the processor worker alone
    cl_device_id device = nullptr;
    std::string name;
};

// The products of the chain after alignment. Owns them; the frame holds them too.
struct PipelineProducts {
    std::string error;  // the first step's failure; later products are then missing
    std::shared_ptr<DepthMaps> depthMaps;
    std::shared_ptr<DenseCloud> denseCloud;
    std::shared_ptr<MeshModel> model;        // the Poisson mesh, then its atlas and texture page 0
    std::shared_ptr<MeshModel> heightField;  // the height-field mesh of the dense cloud
    int textureSize = 0;                     // texels per side of page 0
    std::vector<PipelineStep> steps;
};

namespace photo_pipeline_detail {

// Page 0 of the renderer as the model's 8-bit red-green-blue-alpha texture (values 0 to 1
// scaled to 0 to 255, alpha 255 where a camera contributed). False when it cannot be encoded.
[[nodiscard]] inline bool storePage(const typed_image<float>& page, MeshModel& model) {
    typed_image<unsigned char> bytes(page.width, page.height, 4);
    for (std::size_t y = 0; y < page.height; ++y) {
        for (std::size_t x = 0; x < page.width; ++x) {
            for (std::size_t c = 0; c < 4; ++c) {
                const float v = std::clamp(page.at(x, y, c), 0.0f, 1.0f);
                bytes.at(x, y, c) = static_cast<unsigned char>(std::lround(255 * v));
            }
        }
    }
    (void)bytes.setChannelLayout(ChannelLayout(ChannelLayout::kRGBA));  // four channels: true
    std::string encoded;
    if (!encodeImage(encoded, Image(bytes), ImageFormat::PNG)) {
        return false;
    }
    model.setTexture(0, Texture::fromData(encoded));
    return true;
}

}  // namespace photo_pipeline_detail

// What the tasks set on top of the builders' defaults.
struct ProductSettings {
    // The dense cloud task's defaults: medium quality (photos reduced 4 times for matching),
    // aggressive depth filtering, range optimisation on.
    std::int32_t depthDownscale = 4;
    std::int32_t filterMode = AggressiveFiltering;
    bool optimizeRange = true;
    int textureSize = 2048;      // texels per side of the one texture page
    bool stopAfterMesh = false;  // no height field, atlas or texture (a Poisson-only run)
};

// Depth maps, dense cloud, Poisson and height-field meshes, UV atlas and texture of aligned photos,
// each with the defaults of its builder and what the tasks set (ProductSettings); the working
// region is the chunk's. The model task's one setting on the dense path is kept: its screening
// weight, 0. The texture page is blended from every aligned camera (mosaic, the renderer's
// default).
inline PipelineProducts buildProducts(const AlignedPhotos& photos, const DepthDevice& device,
                                      const ProductSettings& settings = {}) {
    using photo_pipeline_detail::measured;
    PipelineProducts out;
    const int textureSize = settings.textureSize;
    out.textureSize = textureSize;
    const std::shared_ptr<Frame>& frame = photos.frame;
    const Region region = photos.chunk->frameBase()->region();
    try {
        measured(out.steps, "depth maps", [&] {
            DepthMapBuilder builder;
            builder.settings.region = region;
            builder.settings.downscale = settings.depthDownscale;
            builder.settings.optimizeRange = settings.optimizeRange;
            applyFilterMode(builder.settings, settings.filterMode);
            if (device.device != nullptr) {
                builder.addDevice(device.platform, device.device, device.name);
            }
            builder.initDevices();
            builder.buildAllDepthMaps(frame, ProgressCallback());
            out.depthMaps = builder.depthMaps;
        });
        frame->setDepthMaps(out.depthMaps);
        measured(out.steps, "dense cloud", [&] {
            DenseCloudBuilder builder;
            builder.region = region;
            auto cloud = std::make_shared<DenseCloud>();
            builder.build(frame, out.depthMaps.get(), cloud.get(), ProgressCallback());
            out.denseCloud = cloud;
        });
        frame->setDenseCloud(out.denseCloud);
        measured(out.steps, "Poisson mesh", [&] {
            MeshBuilder builder;
            builder.interpolationWeight = 0;
            builder.buildFromDenseCloud(frame, {}, ProgressCallback());
            auto model = std::make_shared<MeshModel>();
            builder.extractSurface(model, ProgressCallback());
            out.model = model;
        });
        if (settings.stopAfterMesh) {
            return out;
        }
        // The model task's "Enabled" interpolation: holes filled, cells seen by fewer than two
        // cameras emptied again.
        measured(out.steps, "height field", [&] {
            HeightFieldMesher mesher;
            mesher.minCameraCount = 2;
            auto model = std::make_shared<MeshModel>();
            mesher.build(frame, *model, ProgressCallback());
            out.heightField = model;
        });
        bool mapped = false;
        measured(out.steps, "UV atlas",
                 [&] { mapped = AtlasBuilder().build(*out.model, ProgressCallback()); });
        if (!mapped) {
            out.error = "the atlas builder refused the mesh";
            return out;
        }
        bool stored = false;
        measured(out.steps, "texture", [&] {
            std::vector<const Camera*> cameras;
            for (const auto& c : photos.cameras) {
                if (c->base()->hasTransform(0)) {
                    cameras.push_back(c.get());
                }
            }
            TextureRenderer renderer;
            renderer.blend(out.model.get(), cameras, {0}, textureSize, textureSize, {0, 0, 1, 1},
                           ProgressCallback());
            stored = renderer.page(0) != nullptr &&
                     photo_pipeline_detail::storePage(*renderer.page(0), *out.model);
        });
        if (!stored) {
            out.error = "no texture page";
        }
    } catch (const std::exception& e) {
        out.error = std::string("step ") + std::to_string(out.steps.size() + 1) + ": " + e.what();
    }
    return out;
}

}  // namespace orb::testing
