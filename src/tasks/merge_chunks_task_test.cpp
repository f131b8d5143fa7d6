/*
 * Builds a document of two small chunks in memory, applies the merge task to it and checks what
 * the task adds or refuses. Each test starts from fresh chunks A and B, gives them what it needs
 * (models, dense clouds, coordinate systems, a zero scale), runs the task and then reads the last
 * chunk of the document. Geometry is compared in world space, by carrying stored coordinates
 * through the frame transform of their chunk, so the checks hold whatever internal coordinates the
 * merged chunk uses. Tests of refusal and cancelling look at the chunk count instead. The closing
 * test calls the internal rules without a document.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_points.h"
#include "document/components/component_registry.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/matrix.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"
#include "tasks/internal/chunk_merge.h"
#include "tasks/testing/aborting_progress.h"

namespace orb {
namespace merge_chunks_task_test {

using testing::AbortingProgress;

// Treats p as the column vector (x, y, z, 1) and divides by the fourth component. For a matrix
// whose last row is 0 0 0 1 that divisor is 1.
vector3<double> apply(const Matrix4x4& m, const vector3<double>& p) {
    double out[4];
    for (int r = 0; r < 4; ++r) {
        out[r] = m(r, 0) * p.x + m(r, 1) * p.y + m(r, 2) * p.z + m(r, 3);
    }
    return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

// The scale acts before the shift: with tx 10 and scale 2 the local point (2, 1, 5) lands at (14,
// 2, 10). All three flags are set, while the rotation keeps its default.
ChunkTransform transformOf(double tx, double scale) {
    ChunkTransform t;
    t.translation_ = {tx, 0, 0};
    t.scale_ = scale;
    t.hasTranslation = t.hasRotation = t.hasScale = true;
    return t;
}

// A dense cloud of an n x n grid at height z (points classed 2), with its resolution recorded.
std::shared_ptr<DenseCloud> gridCloud(int n, double z, const std::string& resolution,
                                      const std::string& downscale) {
    std::vector<DensePoints::InputPoint> points;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            DensePoints::InputPoint p;
            // Neighbours lie 0.1 apart, so n = 10 covers 0 to 0.9 in x and y.
            p.position[0] = static_cast<float>(i * 0.1);
            p.position[1] = static_cast<float>(j * 0.1);
            p.position[2] = static_cast<float>(z);
            p.normal[2] = 1;
            p.classByte = 2;
            points.push_back(p);
        }
    }
    // The box grows from empty over all the points first, because the octree is given its extent
    // in init, before build receives the points.
    Box3 box = emptyBox();
    for (const auto& p : points) {
        addToBox(box, {p.position[0], p.position[1], p.position[2]});
    }
    auto octree = std::make_shared<DensePoints>();
    octree->init(box, 0.01);
    octree->build(points, true);
    octree->bounds = box;
    octree->hasColours = true;
    auto tile = std::make_shared<DenseCloud::Tile>();
    tile->points = octree;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(tile);
    // Runs after the tile is added, so that the statistics cover its points.
    cloud->updateStatistics(ProgressCallback());
    cloud->meta()->setValue("dense_cloud/resolution", resolution);
    // An empty downscale leaves the key out altogether instead of storing an empty value.
    if (!downscale.empty()) {
        cloud->meta()->setValue("dense_cloud/depth_downscale", downscale);
    }
    return cloud;
}

// A one-triangle model with its corners at x0.
std::shared_ptr<MeshModel> triangleModel(float x0) {
    auto mesh = std::make_shared<Mesh>();
    for (int i = 0; i < 3; ++i) {
        Mesh::Vertex v;
        // The corners are (x0, 0, 0.5), (x0 + 1, 0, 0.5) and (x0, 1, 0.5); the middle one is the
        // vertex whose merged position a test follows.
        v.position = {x0 + (i == 1 ? 1.0f : 0.0f), i == 2 ? 1.0f : 0.0f, 0.5f};
        mesh->vertices.push_back(v);
    }
    mesh->faces.push_back({{0, 1, 2}, 0});
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    model->updateStatistics();
    model->meta()->setValue("model/mesh_face_count", "1");
    return model;
}

// Fixture that gives each test its own document, with the two source chunks also held as a and b
// so that a test can alter them before the merge and inspect them after it.
class MergeChunks : public ::testing::Test {
  protected:
    // Runs once for the suite, ahead of the first SetUp, so the component types are registered
    // before any chunk is built.
    static void SetUpTestSuite() { registerDocumentComponents(); }

    // Chunk "A" (key 0, identity-like transform) and chunk "B" (key 1, shifted and scaled), each
    // one frame, a sensor, an aligned camera, a marker "m" projected on it and five tie points.
    void SetUp() override {
        document = std::make_shared<Workspace>();
        a = makeChunk("A", transformOf(0, 1), 0);
        b = makeChunk("B", transformOf(10, 2), 1);
        ASSERT_TRUE(document->insertChunkWithKey(0, a));
        ASSERT_TRUE(document->insertChunkWithKey(1, b));
    }

    // The offset tells the two chunks apart in their local data: it is the camera's x, the tie
    // points' y and an addition to the marker's projection x. For B, with offset 1, the camera
    // centre is at local (1, 0, 0), which its transform takes to world x 10 + 2 * 1 = 12.
    std::shared_ptr<Chunk> makeChunk(const std::string& label, const ChunkTransform& t,
                                     double offset) {
        auto chunk = Chunk::create();
        chunk->setLabel(label);
        chunk->setTransform(t);
        auto frame = chunk->addFrame();
        auto sensor = chunk->addSensor();
        sensor->setSize(100, 100, 0);
        auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        camera->setLabel("cam" + label);
        Matrix4x4 pose = Matrix4x4::identity();
        pose(0, 3) = offset;
        camera->setTransform(pose);
        auto marker = chunk->addMarker();
        marker->setLabel("m");
        MarkerReference reference;
        reference.location = {1, 2, 3};
        reference.hasLocation = true;
        marker->setReference(reference);
        // The projection is set on the frame's marker, looked up by the key of the chunk's marker,
        // and is filed under the camera's key; the camera must therefore exist by now.
        frame->markerByKey(marker->key)
            ->setProjectionByKey(camera->key, {{10.0f + float(offset), 20.0f}, true}, 0);
        auto cloud = std::make_shared<PointCloud>();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        // One element for each of the five tracks; the track_id values 0 to 4 given to points and
        // projections below refer to them.
        tracks->elements.resize(5);
        cloud->setTracks(tracks);
        auto points = std::make_shared<PointCloud::Points>();
        auto projections = std::make_shared<PointCloud::Projections>();
        for (std::uint32_t t = 0; t < 5; ++t) {
            PointCloud::Point p;
            p.coord[0] = float(t);
            p.coord[1] = float(offset);
            p.coord[2] = 5;
            p.flags = PointCloud::Point::kValid;
            p.track_id = t;
            points->elements.push_back(p);
            PointCloud::Projection pr;
            pr.coord[0] = 10.0f * float(t);
            pr.coord[1] = 1;
            pr.size = 1;
            pr.track_id = t;
            projections->elements.push_back(pr);
        }
        cloud->setPoints(points);
        // Projections are stored by camera key, so a merge that gives cameras new keys has to file
        // them anew.
        cloud->setProjections(camera->key, projections, 0);
        frame->setPointCloud(cloud);
        return chunk;
    }

    // The merge appends its result, so the last chunk is the merged one. This holds only after a
    // successful run; before it the last chunk is B.
    std::shared_ptr<Chunk> merged() const { return document->chunkAt(document->chunkCount() - 1); }

    std::shared_ptr<Workspace> document;
    std::shared_ptr<Chunk> a;
    std::shared_ptr<Chunk> b;
};

TEST_F(MergeChunks, EntitiesFramesAndTiePointsKeepTheirWorldPositions) {
    TaskMergeChunks task;
    // No chunk is named in the task, and both are merged. The sources stay in the document, hence
    // three chunks afterwards.
    task.applyToDocument(document, ProgressCallback());
    ASSERT_EQ(document->chunkCount(), 3u);
    const auto m = merged();
    EXPECT_EQ(m->label(), "Merged Chunk");
    const Matrix4x4 world = m->frameBase()->transform().matrix();
    ASSERT_EQ(m->cameraCount(), 2u);
    ASSERT_EQ(m->markerCount(), 2u);  // equal labels stay apart without merge_markers
    // Camera centres in world coordinates are those of their sources.
    for (const auto& [source, label] : {std::pair{a, "camA"}, std::pair{b, "camB"}}) {
        const auto from = source->cameras().front();
        std::shared_ptr<CameraBase> to;
        // Looks the camera up by label, since its key in the merged chunk need not be the one it
        // had in its source.
        for (const auto& c : m->cameras()) {
            if (c->label() == label) {
                to = c;
            }
        }
        ASSERT_NE(to, nullptr) << label;
        const Matrix4x4 s = source->frameBase()->transform().matrix();
        // The camera's transform takes its own origin to chunk coordinates and the chunk's matrix
        // takes that to the world, so the product applied to zero is the camera centre: x 0 for
        // camA, 12 for camB.
        const auto expected = apply(s * from->transform(0), {0, 0, 0});
        const auto got = apply(world * to->transform(0), {0, 0, 0});
        EXPECT_NEAR(got.x, expected.x, 1e-9) << label;
        EXPECT_NEAR(got.y, expected.y, 1e-9) << label;
        EXPECT_NEAR(got.z, expected.z, 1e-9) << label;
    }
    // Ten tie points, B's carried by its relative transform: world x of B's point t is
    // 10 + 2 t, at world y 2.
    const auto cloud = m->frameAt(0)->pointCloud();
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->trackCount(), 10u);
    const auto points = cloud->points()->elements;
    ASSERT_EQ(points.size(), 10u);
    // A's five points come first, so index 7 is B's point t = 2. Its local (2, 1, 5) becomes (10 +
    // 2 * 2, 2 * 1, 2 * 5) = (14, 2, 10). Coordinates are stored as floats, hence the tolerance of
    // 1e-5.
    const auto p7 = apply(world, {points[7].coord[0], points[7].coord[1], points[7].coord[2]});
    EXPECT_NEAR(p7.x, 10 + 2 * 2, 1e-5);
    EXPECT_NEAR(p7.y, 2, 1e-5);
    EXPECT_NEAR(p7.z, 10, 1e-5);
    // Projections follow the merged camera keys.
    EXPECT_EQ(cloud->projectionCameraKeys().size(), 2u);
    // The sources are not changed.
    EXPECT_EQ(b->frameAt(0)->pointCloud()->trackCount(), 5u);
    EXPECT_EQ(b->label(), "B");
}

TEST_F(MergeChunks, MarkersOfEqualLabelsBecomeOneWithBothProjections) {
    TaskMergeChunks task;
    task.mergeMarkers = true;
    task.applyToDocument(document, ProgressCallback());
    const auto m = merged();
    ASSERT_EQ(m->markerCount(), 1u);
    // The key comes from the chunk's marker list, but the projections are read from the frame's
    // marker. Each source gave one projection on its own camera, so the joined marker has two.
    const auto marker = m->frameAt(0)->markerByKey(m->markers().front()->key);
    EXPECT_EQ(marker->projectionMap().size(), 2u);
}

// A zero scale has no inverse: the merge used to produce non-finite geometry. It is refused
// before anything is built, also when the zero-scale chunk is the reference.
TEST_F(MergeChunks, ZeroScaleIsRefusedWithTheDocumentUnchanged) {
    for (const auto& victim : {b, a}) {
        ChunkTransform t = victim->frameBase()->transform();
        // Put back at the end of the round; otherwise b would still have a zero scale when a's
        // turn comes, and the error could name the wrong chunk.
        const ChunkTransform saved = t;
        t.scale_ = 0;
        victim->setTransform(t);
        TaskMergeChunks task;
        try {
            task.applyToDocument(document, ProgressCallback());
            // Records the failure without throwing, so the handler below sees only what the task
            // threw.
            ADD_FAILURE() << "merged a zero scale";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Chunk " + victim->label() + " has a transform of zero scale");
        }
        EXPECT_EQ(document->chunkCount(), 2u);
        victim->setTransform(saved);
    }
    // Just inside: a tiny positive scale merges, with finite geometry.
    ChunkTransform t = b->frameBase()->transform();
    t.scale_ = 1e-12;
    b->setTransform(t);
    TaskMergeChunks task;
    task.applyToDocument(document, ProgressCallback());
    for (const auto& p : merged()->frameAt(0)->pointCloud()->points()->elements) {
        EXPECT_TRUE(std::isfinite(p.coord[0]) && std::isfinite(p.coord[1]));
    }
}

// Reference coordinates were copied between chunks as they were, whatever their systems: a
// source in UTM zone 33 north brought metres into a chunk in degrees.
TEST_F(MergeChunks, ReferencesAreConvertedIntoTheReferenceChunksSystem) {
    const CoordinateSystem wgs84("EPSG::4326");
    const CoordinateSystem utm("EPSG::32633");
    // Whether the codes resolve depends on the tables at hand, so the test is skipped, not failed,
    // without them.
    if (!wgs84.isValid() || !utm.isValid()) {
        GTEST_SKIP() << "the coordinate system tables lack EPSG 4326 or 32633";
    }
    a->setCrs(wgs84);
    b->setCrs(utm);
    MarkerReference reference;
    reference.location = {500000, 5000000, 100};  // on the zone's central meridian, 15 E
    reference.hasLocation = true;
    b->markers().front()->setReference(reference);
    TaskMergeChunks task;
    task.applyToDocument(document, ProgressCallback());
    const auto m = merged();
    bool found = false;
    for (const auto& marker : m->markers()) {
        const MarkerReference r = marker->reference();
        // Picks out B's marker: A's reference is still (1, 2, 3), so its x stays below 10, while
        // B's converted longitude is about 15.
        if (r.location.x > 10) {
            found = true;
            EXPECT_NEAR(r.location.x, 15.0, 1e-9);
            EXPECT_GT(r.location.y, 45.0);
            EXPECT_LT(r.location.y, 45.3);
            EXPECT_NEAR(r.location.z, 100, 1e-6);
        }
    }
    // Without this the test would pass when no marker matched and none of the checks in the loop
    // ran.
    EXPECT_TRUE(found);
    // A local system cannot meet a georeferenced one: refused, nothing added.
    b->setCrs(CoordinateSystem("LOCAL"));
    // The first merge has already added a chunk, so the count is taken here instead of assuming
    // two.
    const std::size_t before = document->chunkCount();
    EXPECT_THROW(task.applyToDocument(document, ProgressCallback()), std::runtime_error);
    EXPECT_EQ(document->chunkCount(), before);
}

TEST_F(MergeChunks, ModelsAndDenseCloudsMergeIntoTheMergedCoordinates) {
    a->frameAt(0)->setModel(triangleModel(0));
    // Both triangles have the same local corners, so any distance between them in the merged mesh
    // comes from the chunk transforms.
    b->frameAt(0)->setModel(triangleModel(0));
    a->frameAt(0)->setDenseCloud(gridCloud(10, 1.0, "0.01", "2"));
    // Sizes and resolutions differ so that a wrong weighting shows: the expected value is (1 + 24)
    // / 500 = 0.05, a plain mean of 0.01 and 0.06 would give 0.035, and leaving out B's scale
    // 0.026.
    b->frameAt(0)->setDenseCloud(gridCloud(20, 1.0, "0.03", "4"));
    TaskMergeChunks task;
    task.mergeModels = true;
    task.applyToDocument(document, ProgressCallback());
    const auto m = merged();
    const auto model = m->frameAt(0)->model();
    ASSERT_NE(model, nullptr);
    const auto mesh = model->mesh();
    ASSERT_EQ(mesh->faces.size(), 2u);
    // B's indices 0, 1, 2 are moved up by A's three vertices.
    EXPECT_EQ(mesh->faces[1].v, (std::array<std::uint32_t, 3>{3, 4, 5}));
    const Matrix4x4 world = m->frameBase()->transform().matrix();
    const auto& v = mesh->vertices[4].position;  // B's (1, 0, 0.5)
    const auto w = apply(world, {v.x, v.y, v.z});
    EXPECT_NEAR(w.x, 12, 1e-5);
    EXPECT_NEAR(w.z, 1, 1e-5);
    // Both sources hold "1" and the merged model keeps it, so this entry is not a recount of its
    // two faces.
    EXPECT_EQ(model->meta()->value("model/mesh_face_count"), "1");

    const auto dense = m->frameAt(0)->denseCloud();
    ASSERT_NE(dense, nullptr);
    EXPECT_EQ(dense->pointCount(), 100u + 400u);
    // Resolutions weighted by point counts, each carried by its chunk's relative scale (B: 2).
    EXPECT_NEAR(stringToDouble(dense->meta()->value("dense_cloud/resolution")),
                (100 * 0.01 + 400 * 0.03 * 2) / 500, 1e-12);
    EXPECT_FALSE(dense->meta()->contains("dense_cloud/depth_downscale"));  // 2 and 4 disagree
}

TEST_F(MergeChunks, CancelledMergeLeavesTheDocumentUnchanged) {
    a->frameAt(0)->setDenseCloud(gridCloud(10, 1.0, "0.01", ""));
    for (int after : {0, 1}) {
        TaskMergeChunks task;
        EXPECT_THROW(task.applyToDocument(document, AbortingProgress(after)), aborted);
        EXPECT_EQ(document->chunkCount(), 2u);
    }
    TaskMergeChunks unknown;
    // The document has only keys 0 and 1, so nothing is left to merge and the error names the
    // parameter at fault.
    unknown.chunks = {7, 9};
    try {
        unknown.applyToDocument(document, ProgressCallback());
        ADD_FAILURE() << "merged no chunk";
    } catch (const task_parameter_error& e) {
        EXPECT_EQ(e.key(), "chunks");
    }
    EXPECT_EQ(document->chunkCount(), 2u);
}

TEST(ChunkMergeRules, ZeroScaleAndAgreement) {
    struct Case {
        double scale;
        bool hasScale;
        bool zero;
    };
    // Negative and NaN scales count as zero, while the smallest positive ones do not. With
    // hasScale false the stored 0 is ignored.
    for (const Case& c : {Case{0, true, true}, Case{-1, true, true}, Case{NAN, true, true},
                          Case{1e-300, true, false}, Case{0, false, false}}) {
        ChunkTransform t;
        t.scale_ = c.scale;
        t.hasScale = c.hasScale;
        EXPECT_EQ(internal::isZeroScale(t), c.zero) << c.scale << " " << c.hasScale;
    }
    EXPECT_EQ(internal::agreedValue({2}), 2);
    // Values that differ give -1, and so does a -1 among the inputs, even beside a real value.
    EXPECT_EQ(internal::agreedValue({2, 4}), -1);
    EXPECT_EQ(internal::agreedValue({-1, 2}), -1);
    EXPECT_EQ(internal::agreedValue({-1}), -1);
    // Merged vertex numbers stay 32-bit: 2^32 - 1 vertices in all still fit, one more is refused.
    constexpr std::uint64_t kMax = 0xffffffffu;
    EXPECT_NO_THROW(internal::checkMergedIndexRange({kMax - 1, 1}));
    EXPECT_NO_THROW(internal::checkMergedIndexRange({kMax}));
    EXPECT_NO_THROW(internal::checkMergedIndexRange({}));
    // The last case would wrap to 1 if summed in 64 bits, so the check must not rely on the plain
    // total.
    for (const std::vector<std::uint64_t>& counts : std::vector<std::vector<std::uint64_t>>{
             {kMax, 1}, {kMax - 1, 1, 1}, {kMax + 1}, {~std::uint64_t{0}, 2}}) {
        try {
            internal::checkMergedIndexRange(counts);
            ADD_FAILURE() << "accepted " << counts.size() << " meshes past 32 bits";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Too many vertices in the merged model");
        }
    }
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 0) = m(1, 1) = m(2, 2) = 3;
    EXPECT_DOUBLE_EQ(internal::relativeScale(m), 3.0);
}

}  // namespace merge_chunks_task_test
}  // namespace orb
