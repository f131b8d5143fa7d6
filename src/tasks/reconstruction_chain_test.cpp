// From photo files to a textured model on a rendered scene with known surface, every step a task
// made by name from a parameter map (the defaults; only the photos' names and the texture size
// are set, the latter to the size the photos support), each product scored against the truth (the
// DEM, its contour lines and the tiled model too, once the project is saved in folders). Then
// each task is run again and cancelled: the results it would replace stay as they were, content
// and all.

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alignment/features/match_photos.h"
#include "alignment/features/testing/cached_matches.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_truth.h"
#include "camera/calibration.h"
#include "dem/contours.h"
#include "dem/elevation.h"
#include "dense/stereo/testing/ocl_test_device.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/component_registry.h"
#include "document/components/depth_maps.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/texture.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/testing/photo_pipeline.h"
#include "mesh/generation/testing/pipeline_scores.h"
#include "ortho/orthomosaic.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/processing_devices.h"
#include "tasks/reconstruction_tasks.h"
#include "tasks/task_registry.h"
#include "tasks/testing/progress_recorder.h"
#include "tiled/tile_record.h"
#include "tiled/tiled_model.h"
#include "tiled/tiled_model_cache.h"
#include "tiled/tiled_model_index.h"

namespace orb {
namespace reconstruction_chain_test {

const testing::RenderedScene& renderedScene() {
    static const testing::RenderedScene scene = testing::renderScene(testing::sharedRingSpec());
    return scene;
}

// Ten photos of the ring of 40, 36 degrees apart, matched up to two neighbours away; view 1 is
// held out to judge the texture.
constexpr std::size_t kStride = 4;
constexpr std::size_t kHeldOutView = 1;
constexpr double kSampleSpacing = 0.05;
constexpr double kCoverTolerance = 0.1;

// Tolerances of the library chain on the same ten photos (photo_pipeline_test), with room for the
// model task's decimation to a fifteenth of the dense points.
constexpr double kMaxRotationDegrees = 0.2;
constexpr double kMaxPositionError = 0.06;
constexpr double kCloudMedian = 0.04;
constexpr double kCloudP90 = 0.2;
constexpr double kCloudCompleteness = 0.6;
constexpr double kMeshMedian = 0.05;
constexpr double kMeshP90 = 0.3;
constexpr double kMeshCompleteness = 0.6;
constexpr double kTextureMedian = 0.08;
constexpr double kTextureWithin = 0.5;
// A colour-corrected texture of photos of one exposure: no seam or cast of its own beyond this.
constexpr double kCorrectedTextureMedian = 0.15;
// Correcting photos of one exposure may cost no more than this of the uncorrected texture's median
// colour error: a gain surface that runs off where a photo has no samples costs four times as much.
constexpr double kCorrectionCost = 0.01;
// The DEM of the dense cloud against the scene's top surface; its cells on the objects' vertical
// sides are off by up to their height, hence the loose upper quantile.
constexpr double kDemMedian = 0.05;
constexpr double kDemP80 = 0.25;
constexpr double kDemCoverage = 0.8;
// Contour levels around an object: a dense point within this of its top shows the top was
// reconstructed; levels within kLevelMargin of the top are not judged.
constexpr double kTopReached = 0.1;
constexpr double kLevelMargin = 0.2;
// The depth maps' stereo compares 7 x 7 census windows, so a top narrower than this many depth-map
// pixels (in the median view) is matched by windows that straddle its rim: at downscale 4 the
// nearest views smooth the ground's plane over such a top, and the few points that reach it
// leave one or two DEM cells that a turn of the alignment's frame makes or breaks. On the ring
// the judged tops span 10.9 to 13.3 pixels; the two left out, 9.6 and 8.2 (the latter ringed at
// every level below its top when built at downscale 2).
constexpr double kResolvedTopPixels = 10.0;

// The tiled model of the reopened project, from the textured mesh: 64-pixel tiles at 0.1 units a
// pixel keep it to three levels, each keeping about 20 of its pixels a face. Its finest level is
// held to the mesh's own tolerances against the truth: it is that mesh, cut per cell and
// decimated to its face budget.
const ParamMap kTiledParams = {{"source_data", Variant(1)},
                               {"tile_size", Variant(64)},
                               {"pixel_size", Variant(0.1)},
                               {"face_size", Variant(20.0)}};

// Cancels at the first progress report.
class CancelAtOnce : public ProgressCallback {
  public:
    void setProgress(double) const override { throw aborted(); }
    void checkAborted() const override { throw aborted(); }
};

// A user's Cancel landing once the frame already holds the new product: throws `aborted` from the
// first report or abort check after `changed` says so. A task must not let that out (it would be
// reported as stopped with its product in place); before the product is in, anything goes.
class CancelOnceChanged : public ProgressCallback {
  public:
    explicit CancelOnceChanged(std::function<bool()> changed) : changed_(std::move(changed)) {}
    void setProgress(double) const override { checkAborted(); }
    void checkAborted() const override {
        if (changed_()) {
            throw aborted();
        }
    }

  private:
    std::function<bool()> changed_;
};

std::string fileBytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::shared_ptr<AbstractTask> taskFromMap(const std::string& name, const ParamMap& map = {}) {
    std::shared_ptr<AbstractTask> task = createTask(name);
    EXPECT_TRUE(task) << name;
    if (task) {
        task->loadParams(map);
    }
    return task;
}

void run(const std::string& name, const std::shared_ptr<Chunk>& chunk, const ParamMap& map = {},
         const ProgressCallback& progress = ProgressCallback(), const PathRoot& root = {}) {
    std::shared_ptr<AbstractTask> task = createTask(name);
    ASSERT_TRUE(task) << name;
    task->loadParams(map, root);
    ASSERT_TRUE(task->isApplicableToChunk(chunk)) << name;
    task->applyToChunk(chunk, progress);
}

// What a frame holds, by content.
struct Products {
    std::vector<std::array<double, 12>> poses;
    std::vector<double> regionAndCalibration;
    std::shared_ptr<DenseCloud> cloud;
    std::uint64_t cloudPoints = 0;
    std::shared_ptr<MeshModel> model;
    std::size_t faces = 0;
    std::vector<float> vertices;
    std::string texture;
};

Products productsOf(const testing::AlignedPhotos& photos) {
    Products p;
    for (const auto& camera : photos.cameras) {
        p.poses.push_back(camera->base()->pose(0));
    }
    const Region region = photos.chunk->frameBase()->region();
    p.regionAndCalibration = {region.center.x, region.center.y, region.center.z,
                              region.size.x,   region.size.y,   region.size.z};
    for (const auto& sensor : photos.chunk->sensors()) {
        const Calibration c = sensor->calibration(0);
        p.regionAndCalibration.insert(p.regionAndCalibration.end(), {c.f, c.cx, c.cy, c.k1});
    }
    p.cloud = photos.frame->denseCloud();
    p.cloudPoints = p.cloud ? p.cloud->pointCount() : 0;
    p.model = photos.frame->model();
    if (p.model) {
        p.faces = p.model->faceCount();
        for (std::size_t i = 0; i < p.model->vertexCount(); i += 97) {
            const vector3<float> v = p.model->vertexPosition(i);
            p.vertices.insert(p.vertices.end(), {v.x, v.y, v.z});
        }
        const auto texture = p.model->textureById(0);
        p.texture = texture ? texture->imageData : std::string();
    }
    return p;
}

void expectSame(const Products& a, const Products& b, const std::string& stage) {
    EXPECT_EQ(a.poses, b.poses) << stage;
    EXPECT_EQ(a.regionAndCalibration, b.regionAndCalibration) << stage;
    EXPECT_EQ(a.cloud, b.cloud) << stage;
    EXPECT_EQ(a.cloudPoints, b.cloudPoints) << stage;
    EXPECT_EQ(a.model, b.model) << stage;
    EXPECT_EQ(a.faces, b.faces) << stage;
    EXPECT_EQ(a.vertices, b.vertices) << stage;
    EXPECT_EQ(a.texture, b.texture) << stage;
}

// The ring's photos added by the task, with the known intrinsics.
void addPhotos(const std::vector<std::size_t>& views, testing::AlignedPhotos& photos) {
    const testing::RenderedScene& scene = renderedScene();
    photos.chunk = Chunk::create();
    photos.frame = photos.chunk->addFrame();
    // The photos named as a network peer would name them: relative to the root folder.
    std::string names;
    for (std::size_t index : views) {
        names += std::filesystem::path(scene.views.at(index).path).filename().string() + "\n";
    }
    run("AddPhotos", photos.chunk, {{"paths", Variant(names)}}, ProgressCallback(),
        PathRoot{scene.directory});
    ASSERT_EQ(photos.chunk->sensorCount(), 1u);
    // The known intrinsics, entered as a user enters a calibrated camera's.
    const auto sensor = photos.chunk->sensors().front();
    Calibration cal;
    cal.type = Calibration::frame;
    cal.width = static_cast<std::uint64_t>(scene.width);
    cal.height = static_cast<std::uint64_t>(scene.height);
    cal.f = scene.focal;
    cal.cx = scene.cx - 0.5 * scene.width;  // offsets from the image centre
    cal.cy = scene.cy - 0.5 * scene.height;
    sensor->setUserCalibration(cal, 0);
    sensor->setFixed(true, 0);
    // The cameras in the order of the views (natural order of the file names).
    photos.cameras = photos.frame->cameras();
    ASSERT_EQ(photos.cameras.size(), views.size());
    for (std::size_t k = 0; k < views.size(); ++k) {
        const testing::RenderedView& view = scene.views.at(views[k]);
        ASSERT_EQ(std::filesystem::path(photos.cameras[k]->photo(0)->path()).filename(),
                  std::filesystem::path(view.path).filename());
        photos.views.push_back(&view);
    }
}

// The ring's photos added and aligned by the tasks, scored against the true poses; the region set
// to the scene's working box as a user sets it.
void addAndAlign(const std::vector<std::size_t>& views, testing::AlignedPhotos& photos) {
    addPhotos(views, photos);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    // The library's matching with its defaults on the ring's neighbour pairs: the photo chain's
    // (photo_pipeline_test), matched once in a run for both and for every test here.
    photos.frame->setPointCloud(testing::cachedDefaultMatches(
        photos.cameras, testing::photo_pipeline_detail::ringPairs(int(views.size()), 2)));
    const std::shared_ptr<Chunk>& chunk = photos.chunk;

    run("AlignCameras", chunk);
    ASSERT_TRUE(testing::scorePoses(photos));
    const testing::PoseAccuracy& a = photos.accuracy;
    std::printf("[tasks] poses: aligned %zu of %zu, rotation max %.4f deg, position max %.4f\n",
                a.aligned, photos.cameras.size(), a.rotationMaxDegrees, a.positionMax);
    EXPECT_EQ(a.aligned, photos.cameras.size());
    EXPECT_LT(a.rotationMaxDegrees, kMaxRotationDegrees);
    EXPECT_LT(a.positionMax, kMaxPositionError);
    EXPECT_FALSE(chunk->meta()->value("align/duration", "").empty());
    // The user's region: the scene's working box.
    Region region = testing::sceneWorkingBox();
    region.applyTransform(inverse(photos.toTruth));
    chunk->setRegion(region);
}

std::vector<std::size_t> chainViews() {
    std::vector<std::size_t> views;
    for (std::size_t k = 0; k < 40; k += kStride) {
        views.push_back(k);
    }
    return views;
}

// The reconstructible true surface of the chain's views.
const std::vector<vector3<double>>& chainSurface(const testing::AlignedPhotos& photos) {
    static const std::vector<vector3<double>> surface = testing::reconstructibleSurface(
        renderedScene(), photos.views, kSampleSpacing, testing::sceneWorkingBox());
    return surface;
}

// The height of the scene's topmost surface above (x, y); NaN where nothing is there.
double trueHeight(const testing::RenderedScene& scene, double x, double y) {
    constexpr double kAbove = 100;
    const double origin[3] = {x, y, kAbove};
    const double down[3] = {0, 0, -1};
    const testing::SceneHit hit = testing::firstHit(scene, origin, down);
    return hit.solid < 0 ? std::nan("") : kAbove - hit.t;
}

// The DEM's level-0 heights against the truth at the cell centres inside the working box.
struct DemScore {
    std::size_t cells = 0;  // cells inside the box
    std::size_t valid = 0;  // of them, with a height
    double median = 0;
    double p80 = 0;
};

DemScore scoreDem(const Elevation& dem, const testing::RenderedScene& scene) {
    typed_image<float> grid;
    dem.readRegion(0, 0, 0, dem.width(), dem.height(), grid);
    const vector2<double> tl = dem.topLeft(), br = dem.bottomRight();
    const double sx = (br.x - tl.x) / static_cast<double>(dem.width());
    const double sy = (br.y - tl.y) / static_cast<double>(dem.height());
    const Region box = testing::sceneWorkingBox();
    DemScore score;
    std::vector<double> errors;
    for (std::size_t r = 0; r < grid.height; ++r) {
        for (std::size_t c = 0; c < grid.width; ++c) {
            const double x = tl.x + (static_cast<double>(c) + 0.5) * sx;
            const double y = tl.y + (static_cast<double>(r) + 0.5) * sy;
            if (std::abs(x - box.center.x) > box.size.x / 2 ||
                std::abs(y - box.center.y) > box.size.y / 2) {
                continue;
            }
            ++score.cells;
            const float v = grid.at(c, r, 0);
            const double truth = trueHeight(scene, x, y);
            if (v == dem.nodataValue() || std::isnan(truth)) {
                continue;
            }
            ++score.valid;
            errors.push_back(std::abs(v - truth));
        }
    }
    if (!errors.empty()) {
        std::sort(errors.begin(), errors.end());
        score.median = errors[errors.size() / 2];
        score.p80 = errors[errors.size() * 8 / 10];
    }
    return score;
}

// An object of the scene whose top the dense cloud reached, and the contour levels whose closed
// lines enclose its axis.
// A tiled model file read back through its own index: every level's tiles as one mesh in world
// coordinates (the index's transform), and the root cube in tile coordinates.
struct TiledLevels {
    std::string error;
    TiledModelIndex index;
    Box3 rootCube{};
    std::map<int, Mesh> levels;  // by depth, root first
};

TiledLevels readTiledLevels(const std::string& tilePath) {
    TiledLevels out;
    TiledModelData data(tilePath);
    if (!data.loadIndex(&out.error)) {
        return out;
    }
    out.index = data.index;
    std::ifstream in(tilePath, std::ios::binary);
    const Matrix4x4& m = out.index.transform;
    for (TiledModelIndex::NodeWalk walk(out.index); walk.node() >= 0; walk.advance()) {
        if (walk.depth() == 0) {
            out.rootCube = walk.cube();
        }
        const auto n = static_cast<std::size_t>(walk.node());
        if (out.index.sizes[n] == 0) {
            continue;
        }
        in.seekg(static_cast<std::streamoff>(out.index.offsets[n]));
        std::vector<std::shared_ptr<TilePage>> pages;
        if (!decodeTileRecord(in, out.index.sizes[n], pages, &out.error)) {
            return out;
        }
        Mesh& level = out.levels[walk.depth()];
        for (const auto& page : pages) {
            const auto base = static_cast<std::uint32_t>(level.vertices.size());
            for (const vector3<float>& p : page->vertices) {
                const double x = p.x, y = p.y, z = p.z;
                const double w = m.m[12] * x + m.m[13] * y + m.m[14] * z + m.m[15];
                Mesh::Vertex v;
                v.position = {
                    static_cast<float>((m.m[0] * x + m.m[1] * y + m.m[2] * z + m.m[3]) / w),
                    static_cast<float>((m.m[4] * x + m.m[5] * y + m.m[6] * z + m.m[7]) / w),
                    static_cast<float>((m.m[8] * x + m.m[9] * y + m.m[10] * z + m.m[11]) / w)};
                level.vertices.push_back(v);
            }
            for (const auto& f : page->faces) {
                Mesh::Face face;
                face.v = {f[0] + base, f[1] + base, f[2] + base};
                level.faces.push_back(face);
            }
        }
    }
    return out;
}

// How many of `points` (world) lie outside the root cube, taken back into tile coordinates.
std::size_t outsideRootCube(const TiledLevels& tiled, const std::vector<vector3<double>>& points) {
    const Matrix4x4 back = inverse(tiled.index.transform);
    const Box3& c = tiled.rootCube;
    std::size_t outside = 0;
    for (const vector3<double>& p : points) {
        const double w = back.m[12] * p.x + back.m[13] * p.y + back.m[14] * p.z + back.m[15];
        const double q[3] = {
            (back.m[0] * p.x + back.m[1] * p.y + back.m[2] * p.z + back.m[3]) / w,
            (back.m[4] * p.x + back.m[5] * p.y + back.m[6] * p.z + back.m[7]) / w,
            (back.m[8] * p.x + back.m[9] * p.y + back.m[10] * p.z + back.m[11]) / w};
        bool inside = true;
        for (int a = 0; a < 3; ++a) {
            inside = inside && q[a] >= c[static_cast<std::size_t>(a)] &&
                     q[a] <= c[static_cast<std::size_t>(a) + 3];
        }
        outside += inside ? 0 : 1;
    }
    return outside;
}

struct ObjectContours {
    double x = 0, y = 0;
    double top = 0;
    std::set<double> enclosing;
};

// Whether the closed line encloses (x, y) (crossings of a ray towards +x).
bool encloses(const contours::Segment& ring, double x, double y) {
    bool inside = false;
    const std::vector<vector2<double>>& v = ring.vertices;
    for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
        if ((v[i].y > y) != (v[j].y > y) &&
            x < v[j].x + (y - v[j].y) * (v[i].x - v[j].x) / (v[i].y - v[j].y)) {
            inside = !inside;
        }
    }
    return inside;
}

// The median over `views` of the width in pixels of a top of radius `topRadius` centred at
// `top`, in depth maps of focal length `focal`.
double medianTopPixels(const std::vector<const testing::RenderedView*>& views, const double top[3],
                       double topRadius, double focal) {
    std::vector<double> spans;
    for (const testing::RenderedView* v : views) {
        const double d = std::sqrt((v->centre[0] - top[0]) * (v->centre[0] - top[0]) +
                                   (v->centre[1] - top[1]) * (v->centre[1] - top[1]) +
                                   (v->centre[2] - top[2]) * (v->centre[2] - top[2]));
        spans.push_back(2 * topRadius * focal / d);
    }
    if (spans.empty()) {
        return 0;
    }
    std::nth_element(spans.begin(), spans.begin() + std::ptrdiff_t(spans.size() / 2), spans.end());
    return spans[spans.size() / 2];
}

// The main part's objects whose top the depth maps resolve (kResolvedTopPixels across in the
// views, at the depth maps' focal length `depthFocal`) with dense points within half their top's
// radius of the axis and within kTopReached of the top: where the DEM can know the height, the
// contour levels below the top must ring the object and those above it must not.
std::vector<ObjectContours> objectContours(const Contours& contours,
                                           const testing::RenderedScene& scene,
                                           const std::vector<const testing::RenderedView*>& views,
                                           double depthFocal,
                                           const std::vector<vector3<double>>& points) {
    using Kind = testing::ScenePrimitive::Kind;
    std::vector<ObjectContours> out;
    for (const testing::ScenePrimitive& p : scene.primitives) {
        if (p.part != 0 || p.ground) {
            continue;
        }
        ObjectContours o;
        o.x = p.base[0];
        o.y = p.base[1];
        o.top = p.base[2] + (p.kind == Kind::sphere ? 2 * p.radius : p.height);
        const double topRadius = p.kind == Kind::box    ? p.halfWidth
                                 : p.kind == Kind::cone ? p.topRadius
                                                        : p.radius;
        const double topCentre[3] = {o.x, o.y, o.top};
        if (medianTopPixels(views, topCentre, topRadius, depthFocal) < kResolvedTopPixels) {
            continue;
        }
        bool reached = false;
        for (const vector3<double>& q : points) {
            reached = reached || (std::hypot(q.x - o.x, q.y - o.y) < topRadius / 2 &&
                                  std::abs(q.z - o.top) < kTopReached);
        }
        if (!reached) {
            continue;
        }
        for (const auto& segment : contours.segments) {
            if (segment->polygon && segment->vertices.size() >= 3 && encloses(*segment, o.x, o.y)) {
                o.enclosing.insert(segment->value);
            }
        }
        out.push_back(o);
    }
    return out;
}

// The orthomosaic against the photos it was made of, seen through the true cameras: at pixel
// centres inside the working box (every `step` pixels), the ground point at the DEM's height
// projected into the true view of the photo the partition chose, the colours compared there.
struct OrthoScore {
    std::size_t pixels = 0;   // compared
    std::size_t covered = 0;  // of the pixels inside the box, with data
    std::size_t inside = 0;   // pixels inside the box
    double median = 1;        // of the mean absolute channel difference, 0..1
};

OrthoScore scoreOrthomosaic(const Orthomosaic& mosaic, const Elevation& dem,
                            const testing::AlignedPhotos& photos,
                            const testing::RenderedScene& scene, std::size_t step) {
    OrthoScore score;
    Image image;
    typed_image<unsigned char> mask;
    mosaic.readRegion(0, 0, 0, mosaic.width(), mosaic.height(), image, mask);
    const typed_image<unsigned char> pixels(image);
    typed_image<unsigned int> keys;
    mosaic.readPartition(0, 0, mosaic.width(), mosaic.height(), keys);
    typed_image<float> heights;
    dem.readRegion(0, 0, 0, dem.width(), dem.height(), heights);
    const vector2<double> dtl = dem.topLeft(), dbr = dem.bottomRight();
    std::map<std::uint32_t, std::pair<const testing::RenderedView*, typed_image<unsigned char>>>
        views;
    for (std::size_t k = 0; k < photos.cameras.size(); ++k) {
        views[photos.cameras[k]->key].first = photos.views[k];
    }
    const double sx = (mosaic.right - mosaic.left) / static_cast<double>(mosaic.width());
    const double sy = (mosaic.bottom - mosaic.top) / static_cast<double>(mosaic.height());
    const Region box = testing::sceneWorkingBox();
    std::vector<double> errors;
    for (std::size_t r = 0; r < pixels.height; r += step) {
        for (std::size_t c = 0; c < pixels.width; c += step) {
            const double x = mosaic.left + (static_cast<double>(c) + 0.5) * sx;
            const double y = mosaic.top + (static_cast<double>(r) + 0.5) * sy;
            if (std::abs(x - box.center.x) > box.size.x / 2 ||
                std::abs(y - box.center.y) > box.size.y / 2) {
                continue;
            }
            ++score.inside;
            if (mask.at(c, r, 0) == 0) {
                continue;
            }
            ++score.covered;
            const auto view = views.find(keys.at(c, r, 0));
            const double gc = (x - dtl.x) / (dbr.x - dtl.x) * static_cast<double>(dem.width());
            const double gr = (y - dtl.y) / (dbr.y - dtl.y) * static_cast<double>(dem.height());
            if (view == views.end() || gc < 0 || gr < 0 || gc >= heights.width ||
                gr >= heights.height) {
                continue;
            }
            const float h =
                heights.at(static_cast<std::size_t>(gc), static_cast<std::size_t>(gr), 0);
            if (h == dem.nodataValue()) {
                continue;
            }
            typed_image<unsigned char>& photo = view->second.second;
            if (photo.width == 0) {
                const auto camera = photos.frame->cameraByKey(view->first);
                photo = typed_image<unsigned char>(
                    camera->photo(0)->image(ChannelLayout(ChannelLayout::kRGB), ImageDataType::U8));
            }
            const double X[3] = {x, y, h};
            double u = 0, v = 0;
            if (photo.width == 0 || !scene.project(*view->second.first, X, u, v) || u < 0 ||
                v < 0 || u >= photo.width || v >= photo.height) {
                continue;
            }
            double diff = 0;
            for (int ch = 0; ch < 3; ++ch) {
                diff += std::abs(double(pixels.at(c, r, ch)) -
                                 double(photo.at(std::size_t(u), std::size_t(v), ch)));
            }
            errors.push_back(diff / 3 / 255);
        }
    }
    score.pixels = errors.size();
    if (!errors.empty()) {
        std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
        score.median = errors[errors.size() / 2];
    }
    return score;
}

TEST(ReconstructionChain, TasksFromDefaultMapsAgainstTheTruthAndCancelledRunsChangeNothing) {
    ORB_REQUIRE_RENDERED_SCENE(renderedScene());
    const testing::RenderedScene& scene = renderedScene();
    testing::LogCapture quiet;
    testing::AlignedPhotos photos;
    addAndAlign(chainViews(), photos);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    const std::shared_ptr<Chunk>& chunk = photos.chunk;
    run("BuildDenseCloud", chunk, {{"store_depth", Variant(true)}});
    // The cloud carries its point count: the model task's face count presets rest on it.
    EXPECT_GT(photos.frame->denseCloud()->pointCount(), 10000u);
    // The depth downscale the task built at (4 by default) travels with the depth maps and the
    // cloud; stored depth maps are reused only at that downscale, and refusing keeps them.
    ASSERT_TRUE(photos.frame->depthMaps());
    EXPECT_EQ(photos.frame->depthMaps()->meta()->value("depth/depth_downscale"), "4");
    EXPECT_EQ(photos.frame->denseCloud()->meta()->value("dense_cloud/depth_downscale"), "4");
    {
        const auto cloud = photos.frame->denseCloud();
        const auto depth = photos.frame->depthMaps();
        try {
            run("BuildDenseCloud", chunk,
                {{"reuse_depth", Variant(true)}, {"downscale", Variant(2)}});
            ADD_FAILURE() << "depth maps of downscale 4 reused at downscale 2";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("downscale 4, not 2"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(photos.frame->denseCloud(), cloud);
        EXPECT_EQ(photos.frame->depthMaps(), depth);
    }
    run("BuildModel", chunk);
    // The model hands the cloud's downscale on, for the DEM and the orthomosaic over it.
    EXPECT_EQ(photos.frame->model()->meta()->value("model/depth_downscale"), "4");
    EXPECT_GT(stringToDouble(photos.frame->model()->meta()->value("model/resolution", "0")), 0);
    run("BuildUV", chunk);
    run("BuildTexture", chunk, {{"texture_size", Variant(1024)}});

    const std::vector<vector3<double>>& surface = chainSurface(photos);
    const Region box = testing::sceneWorkingBox();
    const testing::SurfaceScore cloud = testing::scoreSurface(
        testing::densePointsInWorld(photos.frame->denseCloud(), photos.toTruth), scene, surface,
        box, kCoverTolerance);
    const std::shared_ptr<MeshModel> world = photos.frame->model()->copy();
    testing::meshToWorld(*world->mesh(), photos.toTruth);
    const testing::SurfaceScore mesh =
        testing::scoreSurface(testing::meshSurfacePoints(*world->mesh(), kSampleSpacing), scene,
                              surface, box, kCoverTolerance);
    const testing::ColourComparison texture =
        testing::scoreTexture(*world, scene, scene.views[kHeldOutView]);
    std::printf("[tasks] dense cloud %zu points: median %.4f p90 %.4f completeness %.3f\n",
                cloud.points, cloud.median, cloud.p90, cloud.completeness);
    std::printf("[tasks] mesh %zu faces: median %.4f p90 %.4f completeness %.3f\n",
                world->faceCount(), mesh.median, mesh.p90, mesh.completeness);
    EXPECT_LT(cloud.median, kCloudMedian);
    EXPECT_LT(cloud.p90, kCloudP90);
    EXPECT_GT(cloud.completeness, kCloudCompleteness);
    EXPECT_LT(mesh.median, kMeshMedian);
    EXPECT_LT(mesh.p90, kMeshP90);
    EXPECT_GT(mesh.completeness, kMeshCompleteness);
    ASSERT_TRUE(texture.ok()) << texture.error;
    std::printf("[tasks] texture: %zu pixels, median %.3f %.3f %.3f, within 0.1 %.3f\n",
                texture.pixels, texture.median[0], texture.median[1], texture.median[2],
                texture.withinShare);
    for (double m : texture.median) {
        EXPECT_LT(m, kTextureMedian);
    }
    EXPECT_GT(texture.withinShare, kTextureWithin);

    // Each stage run again and cancelled at its first report: everything stays.
    const Products before = productsOf(photos);
    ASSERT_TRUE(before.cloud && before.model && !before.texture.empty());
    for (const char* name :
         {"BuildTexture", "BuildUV", "BuildModel", "BuildDenseCloud", "AlignCameras"}) {
        const auto task = taskFromMap(name);
        EXPECT_THROW(task->applyToChunk(chunk, CancelAtOnce()), aborted) << name;
        expectSame(before, productsOf(photos), name);
    }
    // A failing stage likewise: a camera mapping from a camera that is not there.
    EXPECT_THROW(run("BuildUV", chunk, {{"mapping_mode", Variant(4)}, {"camera", Variant(999u)}}),
                 null_camera);
    expectSame(before, productsOf(photos), "failing UV");

    // A camera aligned again onto the others: it finds its pose, and the products built on the
    // alignment stay.
    const std::shared_ptr<CameraBase> lost = photos.cameras[3]->base();
    lost->resetTransform();
    run("AlignCameras", chunk, {{"cameras", Variant(std::vector<unsigned>{lost->key})}});
    ASSERT_TRUE(lost->hasTransform(0));
    ASSERT_TRUE(testing::scorePoses(photos));
    EXPECT_EQ(photos.accuracy.aligned, photos.cameras.size());
    EXPECT_LT(photos.accuracy.rotationMaxDegrees, kMaxRotationDegrees);
    EXPECT_LT(photos.accuracy.positionMax, kMaxPositionError);
    EXPECT_EQ(photos.frame->denseCloud(), before.cloud);
    EXPECT_EQ(photos.frame->model(), before.model);

    // A custom face count below the built mesh's decimates it.
    run("BuildModel", chunk, {{"face_count", Variant(0)}, {"face_count_custom", Variant(5000)}});
    const std::size_t faces = photos.frame->model()->faceCount();
    std::printf("[tasks] decimated from %zu to %zu faces\n", before.faces, faces);
    EXPECT_LE(faces, 5000u);
    EXPECT_GT(faces, 4000u);
    // The document the chain is saved from; it lives to the end, holding the chunk.
    auto document = std::make_shared<Workspace>();
    // Saved, reopened and continued: the same UV map and texture as continued in memory.
    {
        registerDocumentComponents();
        registerDenseCloudComponent();
        installProjectXmlStorage();
        const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                             ("orb_task_chain_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(document->insertChunk(chunk));
        const std::string project = (folder / "chain.orx").string();
        ASSERT_TRUE(document->saveAll(project, ProgressCallback()));
        auto reopened = std::make_shared<Workspace>();
        std::string reason;
        ASSERT_TRUE(reopened->openProject(project, &reason)) << reason;
        const std::shared_ptr<Chunk> again = reopened->chunks().at(0);
        const ParamMap uv = {{"decimate_target", Variant(0)}};
        const ParamMap tex = {{"texture_size", Variant(256)}};
        run("BuildUV", chunk, uv);
        run("BuildTexture", chunk, tex);
        run("BuildUV", again, uv);
        run("BuildTexture", again, tex);
        const auto a = chunk->frameAt(0)->model();
        const auto b = again->frameAt(0)->model();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->faceCount(), b->faceCount());
        EXPECT_EQ(a->mesh()->texFaces.size(), b->mesh()->texFaces.size());
        EXPECT_EQ(a->textureById(0)->imageData, b->textureById(0)->imageData);

        // The DEM of the reopened project's dense cloud (it is written beside the frame's
        // archive), in the scene's own coordinates (the chunk transform a georeference would
        // give), and its contour lines.
        const std::shared_ptr<Frame> reopenedFrame = again->frameAt(0);
        ChunkTransform toWorld;
        toWorld.setMatrix(photos.toTruth);
        again->setTransform(toWorld);
        run("BuildDem", again);
        const std::shared_ptr<Elevation> dem = reopenedFrame->elevation();
        ASSERT_TRUE(dem);
        const DemScore demScore = scoreDem(*dem, scene);
        const double coverage = static_cast<double>(demScore.valid) /
                                static_cast<double>(std::max<std::size_t>(1, demScore.cells));
        std::printf("[tasks] dem %llu x %llu at %.4f: %zu of %zu cells, median %.4f p80 %.4f\n",
                    static_cast<unsigned long long>(dem->width()),
                    static_cast<unsigned long long>(dem->height()), dem->resolution(),
                    demScore.valid, demScore.cells, demScore.median, demScore.p80);
        EXPECT_GT(coverage, kDemCoverage);
        EXPECT_LT(demScore.median, kDemMedian);
        EXPECT_LT(demScore.p80, kDemP80);
        run("BuildContours", again, {{"interval", Variant(0.5)}, {"min_value", Variant(0.25)}});
        const std::shared_ptr<Contours> contours = reopenedFrame->contours();
        ASSERT_TRUE(contours);
        std::set<double> levels;
        for (const auto& segment : contours->segments) {
            levels.insert(segment->value);
        }
        EXPECT_EQ(levels, (std::set<double>{0.5, 1.0, 1.5, 2.0, 2.5}));
        // A level under a reconstructed top rings its object, a level over it does not.
        const double depthFocal =
            scene.focal / stringToDouble(reopenedFrame->denseCloud()->meta()->value(
                              "dense_cloud/depth_downscale", "1"));
        const std::vector<ObjectContours> objects = objectContours(
            *contours, scene, photos.views, depthFocal,
            testing::densePointsInWorld(reopenedFrame->denseCloud(), photos.toTruth));
        EXPECT_GE(objects.size(), 4u);
        std::size_t judged = 0;
        for (const ObjectContours& o : objects) {
            std::printf("[tasks] object at (%.2f, %.2f), top %.3f: ringed at", o.x, o.y, o.top);
            for (double level : o.enclosing) {
                std::printf(" %.1f", level);
            }
            std::printf("\n");
            for (double level : levels) {
                if (std::abs(level - o.top) < kLevelMargin) {
                    continue;
                }
                ++judged;
                EXPECT_EQ(o.enclosing.count(level) == 1, level < o.top)
                    << "level " << level << " at (" << o.x << ", " << o.y << ")";
            }
        }
        EXPECT_GE(judged, 15u);
        // The orthomosaic over that DEM at the DEM's own estimate of the pixel size: it shows
        // what the true cameras see at each ground point.
        run("BuildOrthomosaic", again, {{"ortho_surface", Variant(0)}});
        const std::shared_ptr<Orthomosaic> ortho = reopenedFrame->orthomosaic();
        ASSERT_TRUE(ortho);
        const OrthoScore orthoScore = scoreOrthomosaic(*ortho, *dem, photos, scene, 2);
        std::printf(
            "[tasks] orthomosaic %llu x %llu: %zu of %zu pixels covered, %zu compared, "
            "median %.4f\n",
            static_cast<unsigned long long>(ortho->width()),
            static_cast<unsigned long long>(ortho->height()), orthoScore.covered, orthoScore.inside,
            orthoScore.pixels, orthoScore.median);
        EXPECT_GT(orthoScore.covered, 0.9 * static_cast<double>(orthoScore.inside));
        EXPECT_GT(orthoScore.pixels, 0.8 * static_cast<double>(orthoScore.covered));
        EXPECT_LT(orthoScore.median, kTextureMedian);
        // The tiled model of the textured mesh: its root cube holds the whole reconstructible
        // surface, its finest level lies on the truth, and its archive reopens.
        run("BuildTiledModel", again, kTiledParams);
        const std::shared_ptr<TiledModel> tiledModel = reopenedFrame->tiledModel();
        ASSERT_TRUE(tiledModel);
        TiledModel reread(tiledModel->archivePath());
        ASSERT_TRUE(reread.load()) << reread.loadError();
        ASSERT_EQ(reread.tiles.size(), 1u);
        const TiledLevels tiled = readTiledLevels(reread.tiles[0]);
        ASSERT_EQ(tiled.error, "");
        ASSERT_GE(tiled.levels.size(), 2u);
        EXPECT_EQ(tiled.levels.size(), tiled.index.levelCount);
        EXPECT_EQ(outsideRootCube(tiled, surface), 0u);
        for (const auto& [depth, level] : tiled.levels) {
            const testing::SurfaceScore score =
                testing::scoreSurface(testing::meshSurfacePoints(level, kSampleSpacing), scene,
                                      surface, box, kCoverTolerance);
            std::printf(
                "[tasks] tiled level %d, %zu faces: median %.4f p90 %.4f completeness "
                "%.3f\n",
                depth, level.faces.size(), score.median, score.p90, score.completeness);
            if (depth + 1 == static_cast<int>(tiled.levels.size())) {
                EXPECT_LT(score.median, kMeshMedian);
                EXPECT_LT(score.p90, kMeshP90);
                EXPECT_GT(score.completeness, kMeshCompleteness);
            }
        }
        // The check of the root cube itself: a point just past its far corner is outside.
        {
            const Box3& c = tiled.rootCube;
            const Matrix4x4& m = tiled.index.transform;
            const auto toWorldPoint = [&](double x, double y, double z) {
                const double w = m.m[12] * x + m.m[13] * y + m.m[14] * z + m.m[15];
                return vector3<double>((m.m[0] * x + m.m[1] * y + m.m[2] * z + m.m[3]) / w,
                                       (m.m[4] * x + m.m[5] * y + m.m[6] * z + m.m[7]) / w,
                                       (m.m[8] * x + m.m[9] * y + m.m[10] * z + m.m[11]) / w);
            };
            const double in = 0.999, out = 1.001;
            EXPECT_EQ(outsideRootCube(
                          tiled, {toWorldPoint(c[0] + in * (c[3] - c[0]), c[1] + in * (c[4] - c[1]),
                                               c[2] + in * (c[5] - c[2]))}),
                      0u);
            EXPECT_EQ(outsideRootCube(tiled, {toWorldPoint(c[0] + out * (c[3] - c[0]),
                                                           c[1] + in * (c[4] - c[1]),
                                                           c[2] + in * (c[5] - c[2]))}),
                      1u);
        }
        const std::string tiledArchive = fileBytesOf(tiledModel->archivePath());
        const std::string tiledTiles = fileBytesOf(reread.tiles[0]);

        // Cancelled, all keep what they built.
        const std::string demArchive = dem->archivePath();
        const std::string orthoArchive = ortho->archivePath();
        const std::size_t lines = contours->segments.size();
        for (const char* name :
             {"BuildTiledModel", "BuildOrthomosaic", "BuildContours", "BuildDem"}) {
            const std::string n = name;
            const ParamMap params = n == "BuildTiledModel" ? kTiledParams
                                    : n == "BuildOrthomosaic"
                                        ? ParamMap{{"ortho_surface", Variant(0)}}
                                        : ParamMap{};
            const auto task = taskFromMap(name, params);
            EXPECT_THROW(task->applyToChunk(again, CancelAtOnce()), aborted) << name;
        }
        EXPECT_EQ(reopenedFrame->tiledModel(), tiledModel);
        EXPECT_EQ(fileBytesOf(tiledModel->archivePath()), tiledArchive);
        EXPECT_EQ(fileBytesOf(reread.tiles[0]), tiledTiles);
        EXPECT_EQ(reopenedFrame->elevation(), dem);
        EXPECT_TRUE(std::filesystem::exists(demArchive));
        EXPECT_EQ(reopenedFrame->orthomosaic(), ortho);
        EXPECT_TRUE(std::filesystem::exists(orthoArchive));
        EXPECT_EQ(reopenedFrame->contours(), contours);
        EXPECT_EQ(contours->segments.size(), lines);
        std::filesystem::remove_all(folder);
    }

    // An atlas of two pages gets two texture pages.
    run("BuildUV", chunk, {{"texture_count", Variant(2)}});
    run("BuildTexture", chunk, {{"texture_size", Variant(256)}});
    EXPECT_EQ(photos.frame->model()->mesh()->textureCount(), 2u);
    EXPECT_EQ(photos.frame->model()->textureIds(), (std::set<std::uint64_t>{0, 1}));
    // A working copy below the mesh's face count is mapped and its coordinates carried over: the
    // model keeps its faces, each with its texture face.
    for (const ParamMap& map :
         {ParamMap{{"decimate_target", Variant(1000)}}, ParamMap{{"mapping_mode", Variant(2)}},
          ParamMap{{"mapping_mode", Variant(5)}},
          ParamMap{{"mapping_mode", Variant(4)},
                   {"camera", Variant(photos.cameras[0]->base()->key)}}}) {
        run("BuildUV", chunk, map);
        const std::shared_ptr<Mesh> m = photos.frame->model()->mesh();
        EXPECT_EQ(m->faces.size(), faces) << map.begin()->first;
        EXPECT_EQ(m->texFaces.size(), faces) << map.begin()->first;
    }
    // Colour correction on photos of one exposure runs end to end on the decimated model; its fit
    // may cost some colour accuracy (both scores are printed), never the texture itself.
    run("BuildUV", chunk);
    testing::ColourComparison scores[2];
    for (int correction = 0; correction < 2; ++correction) {
        run("BuildTexture", chunk,
            {{"texture_size", Variant(1024)}, {"color_correction", Variant(correction)}});
        const std::shared_ptr<MeshModel> textured = photos.frame->model()->copy();
        testing::meshToWorld(*textured->mesh(), photos.toTruth);
        scores[correction] = testing::scoreTexture(*textured, scene, scene.views[kHeldOutView]);
        ASSERT_TRUE(scores[correction].ok()) << scores[correction].error;
        std::printf(
            "[tasks] texture of the decimated model, colour correction %d: median %.3f "
            "%.3f %.3f, within 0.1 %.3f\n",
            correction, scores[correction].median[0], scores[correction].median[1],
            scores[correction].median[2], scores[correction].withinShare);
    }
    for (int c = 0; c < 3; ++c) {
        EXPECT_LT(scores[0].median[c], kTextureMedian) << c;
        EXPECT_LT(scores[1].median[c], kCorrectedTextureMedian) << c;
        EXPECT_LT(scores[1].median[c], scores[0].median[c] + kCorrectionCost) << c;
    }
    EXPECT_EQ(photos.frame->model()->meta()->value("atlas/color_correction"), "true");
    // A cancel that lands once the new product is in the frame is too late to take it back: the
    // stage ends as done, not as stopped.
    for (const char* name : {"BuildDenseCloud", "BuildModel", "BuildUV", "BuildTexture"}) {
        const Products earlier = productsOf(photos);
        const auto task = taskFromMap(name);
        const CancelOnceChanged late([&] {
            return photos.frame->denseCloud() != earlier.cloud ||
                   photos.frame->model() != earlier.model;
        });
        EXPECT_NO_THROW(task->applyToChunk(chunk, late)) << name;
        const Products now = productsOf(photos);
        EXPECT_TRUE(now.cloud != earlier.cloud || now.model != earlier.model) << name;
    }
}

// The dense cloud task with its depth maps on an OpenCL device alone (PoCL's processor device
// where there is no GPU), scored as on the processor.
TEST(ReconstructionChain, EveryMatchingAccuracyLeadsToADenseCloud) {
    // The ten photos matched by the task at full size and halved a side (high and medium
    // accuracy): halved, a pair shares a few dozen tie points, below the dense cloud's default
    // of 100 shared tracks. Both alignments lead to a dense cloud. (Quartered, these 640 x 480
    // photos give no tie points at all.)
    ORB_REQUIRE_RENDERED_SCENE(renderedScene());
    for (const int downscale : {1, 2}) {
        SCOPED_TRACE("match downscale " + std::to_string(downscale));
        testing::LogCapture quiet;
        testing::AlignedPhotos photos;
        addPhotos(chainViews(), photos);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        run("MatchPhotos", photos.chunk, {{"downscale", Variant(downscale)}});
        run("AlignCameras", photos.chunk);
        ASSERT_GE(photos.chunk->alignedCameraCount(), 8u);
        run("BuildDenseCloud", photos.chunk);
        ASSERT_TRUE(photos.frame->denseCloud());
        EXPECT_GT(photos.frame->denseCloud()->pointCount(), 5000u);
    }
}

TEST(ReconstructionChain, ProgressOfMatchingDenseCloudAndModelNeverGoesBack) {
    ORB_REQUIRE_RENDERED_SCENE(renderedScene());
    testing::LogCapture quiet;
    testing::AlignedPhotos photos;
    addPhotos(chainViews(), photos);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    const auto step = [&](const char* name) {
        const testing::ProgressRecorder recorder;
        run(name, photos.chunk, {}, recorder);
        EXPECT_EQ(recorder.firstStepBack(), "") << name;
        ASSERT_FALSE(recorder.values.empty()) << name;
        EXPECT_DOUBLE_EQ(recorder.values.back(), 100) << name;
    };
    step("MatchPhotos");
    run("AlignCameras", photos.chunk);
    step("BuildDenseCloud");
    step("BuildModel");
}

TEST(ReconstructionChain, DenseCloudOnAnOpenCLDevice) {
    ORB_REQUIRE_RENDERED_SCENE(renderedScene());
    std::string why;
    const auto device = testing::findOclTestDevice(why);
    if (!device) {
        GTEST_SKIP() << "no OpenCL device: " << why;
    }
    testing::LogCapture quiet;
    testing::AlignedPhotos photos;
    addAndAlign(chainViews(), photos);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    // Every processor core left idle: no processor worker beside the device.
    const ProcessingDevices saved = processingDevices();
    setProcessingDevices({0, omp_get_num_procs()});
    TaskBuildDenseCloud task;
    task.loadParams({});
    task.devices.push_back({device->platform, device->device, "test device"});
    try {
        task.applyToChunk(photos.chunk, ProgressCallback());
    } catch (...) {
        setProcessingDevices(saved);
        throw;
    }
    setProcessingDevices(saved);
    const testing::SurfaceScore cloud = testing::scoreSurface(
        testing::densePointsInWorld(photos.frame->denseCloud(), photos.toTruth), renderedScene(),
        chainSurface(photos), testing::sceneWorkingBox(), kCoverTolerance);
    std::printf("[tasks opencl] dense cloud %zu points: median %.4f p90 %.4f completeness %.3f\n",
                cloud.points, cloud.median, cloud.p90, cloud.completeness);
    EXPECT_LT(cloud.median, kCloudMedian);
    EXPECT_LT(cloud.p90, kCloudP90);
    EXPECT_GT(cloud.completeness, kCloudCompleteness);
}

}  // namespace reconstruction_chain_test
}  // namespace orb
