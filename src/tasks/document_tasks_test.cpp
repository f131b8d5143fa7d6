/*
 * Tests both tasks on small documents built in memory, with no image files on disk. ThreeChunks
 * supplies chunks whose true relation is known, so a recovered transform can be checked point by
 * point; PhotoFrame supplies one sharp and one blurred photo plus a camera without any. Most tests
 * set a recognisable state first, such as a transform or a quality of "7", run the task, and then
 * check what changed and what did not. Tasks are driven both through the registry with parameter
 * maps and by setting their members directly.
 */
#include "tasks/document_tasks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/components/image_codecs.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/region.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/matrix.h"
#include "foundation/testing/log_capture.h"
#include "image/core/image.h"
#include "project/loading/workspace.h"
#include "tasks/task_registry.h"

namespace orb {
namespace document_tasks_test {

// --- Align chunks ---

// s * Rz(a) with translation t.
Matrix4x4 similarity(double s, double a, const vector3<double>& t) {
    // Starting from the identity leaves the bottom row at 0 0 0 1. For s = 1.7 and a = 0.8 the
    // first row begins with about 1.184 and -1.220.
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 0) = s * std::cos(a);
    m(0, 1) = -s * std::sin(a);
    m(1, 0) = s * std::sin(a);
    m(1, 1) = s * std::cos(a);
    m(2, 2) = s;
    m(0, 3) = t.x;
    m(1, 3) = t.y;
    m(2, 3) = t.z;
    return m;
}

// Treats the matrix as affine and ignores the bottom row, which is enough for similarities.
vector3<double> apply(const Matrix4x4& m, const vector3<double>& p) {
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3),
            m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3),
            m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3)};
}

// The points don't lie in one plane, so a transform that fits them all is fully determined, with
// no mirrored or turned alternative.
const std::vector<vector3<double>> kPoints = {{0, 0, 0},  {10, 0, 1},  {0, 12, -2}, {3, 4, 9},
                                              {-7, 5, 2}, {6, -8, -4}, {11, 9, 5}};

void addCamera(const std::shared_ptr<Chunk>& chunk, const std::string& label,
               const vector3<double>& centre) {
    auto camera = chunk->addCamera();
    camera->setLabel(label);
    // The rotation stays the identity in every chunk, even in the one whose coordinates are
    // turned. The chunks therefore agree on camera centres only, not on orientations.
    Matrix4x4 pose = Matrix4x4::identity();
    pose(0, 3) = centre.x;
    pose(1, 3) = centre.y;
    pose(2, 3) = centre.z;
    camera->setTransform(pose);
}

ChunkTransform transformOf(const Matrix4x4& m) {
    ChunkTransform t;
    t.setMatrix(m);
    return t;
}

// A document of three chunks: the reference (georeferenced), one whose cameras are the
// reference's seen through `truth`, and one that shares no camera and has a transform of its own.
struct ThreeChunks {
    // The body runs after all member initializers, including those written below it, so `document`
    // and `toSecond` are ready for use here.
    ThreeChunks() {
        for (auto* chunk : {&reference, &second, &loner}) {
            *chunk = document->addChunk();
            (void)(*chunk)->addFrame();
        }
        // A projected system (UTM zone 33 north), hence neither local nor none: the kind that
        // alignment passes on.
        EXPECT_TRUE(utm.init("EPSG::32633"));
        reference->setCrs(utm);
        for (std::size_t k = 0; k < kPoints.size(); ++k) {
            // Equal labels pair the reference's cameras with the second chunk's. The third chunk
            // has the same centres as the reference but other labels, so an aligner that paired
            // cameras by position would wrongly connect it.
            addCamera(reference, "IMG_" + std::to_string(k), kPoints[k]);
            // The point (10, 0, 1), for example, is placed at about (0.36, 24.95, -6.47) here: the
            // translation is taken off, then the turn and the scale are undone.
            addCamera(second, "IMG_" + std::to_string(k), apply(toSecond, kPoints[k]));
            addCamera(loner, "OTHER_" + std::to_string(k), kPoints[k]);
        }
        // Differs from the identity, so that a reset of this transform would be noticed as well as
        // a replacement.
        loner->setTransform(transformOf(similarity(3, 0.2, {1, 2, 3})));
    }
    std::shared_ptr<Workspace> document = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> reference, second, loner;
    CoordinateSystem utm;
    // The second chunk's coordinates of the reference's points.
    const Matrix4x4 truth = similarity(1.7, 0.8, {40, -30, 12});
    const Matrix4x4 toSecond = [this] {
        Matrix4x4 inv;
        EXPECT_TRUE(invert4x4(truth.data(), inv.data()));
        return inv;
    }();
};

// No chunk set is given, so the run covers all three chunks. One chunk that can't be connected
// must not make the whole run fail.
TEST(AlignChunksTask, CamerasBringAChunkIntoTheReferenceAndTheRestKeepTheirs) {
    ThreeChunks d;
    testing::LogCapture quiet;
    const auto task = createTask("AlignChunks");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->type(), 2);
    EXPECT_EQ(task->scope(), DocumentScope);
    task->loadParams(
        {{"align_method", Variant(2)}, {"reference", Variant(std::uint32_t(d.reference->key()))}});
    ASSERT_TRUE(task->isApplicableToDocument(d.document));
    const ChunkTransform lonerBefore = d.loner->frameBase()->transform();
    const CoordinateSystem lonerCrs = d.loner->frameBase()->crs();
    task->applyToDocument(d.document, ProgressCallback());
    const ChunkTransform t = d.second->frameBase()->transform();
    ASSERT_TRUE(t.isComplete());
    // Sends each point into the second chunk and back through the installed transform. Comparing
    // points rather than matrix entries measures the error in the units of the coordinates.
    for (const auto& p : kPoints) {
        EXPECT_NEAR((apply(t.matrix(), apply(d.toSecond, p)) - p).norm(), 0, 1e-6);
    }
    // The georeference spreads to the aligned chunk only.
    EXPECT_EQ(d.second->frameBase()->crs().wkt(), d.utm.wkt());
    // A chunk the aligner cannot connect keeps its transform and system.
    EXPECT_EQ(d.loner->frameBase()->transform(), lonerBefore);
    EXPECT_EQ(d.loner->frameBase()->crs().wkt(), lonerCrs.wkt());
}

TEST(AlignChunksTask, ALocalReferenceLeavesTheSystemsAlone) {
    ThreeChunks d;
    testing::LogCapture quiet;
    CoordinateSystem local;
    ASSERT_TRUE(local.init("LOCAL"));
    // Replaces the UTM system set by the fixture, so the reference is aligned but has nothing
    // worth passing on.
    d.reference->setCrs(local);
    const std::string before = d.second->frameBase()->crs().wkt();
    TaskAlignChunks task;
    task.alignMethod = 2;
    task.reference = static_cast<std::uint32_t>(d.reference->key());
    task.chunks = {static_cast<std::uint32_t>(d.reference->key()),
                   static_cast<std::uint32_t>(d.second->key())};
    task.applyToDocument(d.document, ProgressCallback());
    // Without this, the unchanged system below could simply mean that the chunk was never aligned.
    EXPECT_TRUE(hasCompleteTransform(d.second.get()));
    EXPECT_EQ(d.second->frameBase()->crs().wkt(), before);
}

TEST(AlignChunksTask, NotApplicableChangesNoChunk) {
    ThreeChunks d;
    const ChunkTransform lonerBefore = d.loner->frameBase()->transform();
    TaskAlignChunks one;
    // Key 77 is in range, so it passes validation, but it finds no chunk. The list shrinks to one,
    // below the two that alignment needs.
    one.chunks = {static_cast<std::uint32_t>(d.second->key()), 77};  // one chunk exists
    EXPECT_FALSE(one.isApplicableToDocument(d.document));
    try {
        one.applyToDocument(d.document, ProgressCallback());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Operation not applicable");
    }
    // A missing document gives false here, not an exception.
    EXPECT_FALSE(TaskAlignChunks().isApplicableToDocument(nullptr));
    // Markers: two chunks with three markers each, or not applicable.
    TaskAlignChunks markers;
    markers.alignMethod = 1;
    const auto addMarkers = [](const std::shared_ptr<Chunk>& chunk, int n) {
        for (int i = 0; i < n; ++i) {
            (void)chunk->addMarker();
        }
    };
    addMarkers(d.reference, 5);
    addMarkers(d.second, 2);
    addMarkers(d.loner, 2);
    // With 5, 2 and 2 markers only one chunk reaches three; the total of nine doesn't help. One
    // more marker on the last chunk makes it two chunks, and the answer flips.
    EXPECT_FALSE(markers.isApplicableToDocument(d.document));
    addMarkers(d.loner, 1);
    EXPECT_TRUE(markers.isApplicableToDocument(d.document));
    EXPECT_EQ(d.loner->frameBase()->transform(), lonerBefore);
}

// Matching the photos of chunks without aligned cameras fails in the aligner: no chunk moves.
TEST(AlignChunksTask, AFailingAlignerChangesNoChunk) {
    auto document = std::make_shared<Workspace>();
    std::vector<std::shared_ptr<Chunk>> chunks;
    for (int i = 0; i < 2; ++i) {
        chunks.push_back(document->addChunk());
        (void)chunks.back()->addFrame();
        (void)chunks.back()->addCamera();
        // The two transforms differ (scale 1 without a turn, scale 2 turned by 0.1), so swapping
        // them would show as well as resetting them.
        chunks.back()->setTransform(transformOf(similarity(1 + i, 0.1 * i, {1, 2, 3})));
    }
    TaskAlignChunks points;
    // Matching by points asks only for two chunks, so the task passes this check and the failure
    // has to come from the alignment itself.
    ASSERT_TRUE(points.isApplicableToDocument(document));
    testing::LogCapture quiet;
    // Any exception will do: the aligner may return false, which becomes "Can't align chunks", or
    // throw an error of its own.
    EXPECT_ANY_THROW(points.applyToDocument(document, ProgressCallback()));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(chunks[i]->frameBase()->transform(),
                  transformOf(similarity(1 + i, 0.1 * i, {1, 2, 3})));
    }
}

TEST(AlignChunksTask, ParameterMaps) {
    // One bad entry per map, paired with the key the error has to name. Several sit just past a
    // limit: 65 where 64 is allowed, 2147483648 for chunk keys. NaN is here because it compares
    // false with both bounds, so a careless range test would let it in.
    const std::vector<std::pair<ParamMap, std::string>> bad = {
        {{{"align_method", Variant(3)}}, "align_method"},
        {{{"align_method", Variant(-1)}}, "align_method"},
        {{{"fit_scale", Variant("yes")}}, "fit_scale"},
        {{{"match_downscale", Variant(65)}}, "match_downscale"},
        {{{"match_blob_threshold", Variant(std::nan(""))}}, "match_blob_threshold"},
        {{{"match_blob_threshold", Variant(-0.001)}}, "match_blob_threshold"},
        {{{"match_ntrees", Variant(65)}}, "match_ntrees"},
        {{{"match_neighbour_checks", Variant(-1)}}, "match_neighbour_checks"},
        {{{"match_point_limit", Variant((1 << 24) + 1)}}, "match_point_limit"},
        {{{"chunks", Variant(std::vector<int>{1, -1})}}, "chunks"},
        {{{"chunks", Variant(std::vector<unsigned>{2147483648u})}}, "chunks"},
        {{{"reference", Variant(2147483648u)}}, "reference"},
        {{{"reference", Variant(-2)}}, "reference"},
    };
    for (const auto& [map, key] : bad) {
        TaskAlignChunks task;
        // A value other than the default, so the checks below can tell "left alone" from
        // "cleared".
        task.chunks = {5};
        try {
            task.loadParams(map);
            ADD_FAILURE() << "accepted a bad \"" << key << "\"";
        } catch (const task_parameter_error& e) {
            EXPECT_EQ(e.key(), key);
        }
        EXPECT_EQ(task.chunks, KeySet{5}) << key;
        EXPECT_EQ(task.alignMethod, 0) << key;
        EXPECT_EQ(task.reference, TaskAlignChunks::kNoChunk) << key;
    }
    // The edges: the largest chunk key, "none" as the reference.
    TaskAlignChunks task;
    // The keys are given out of order and come back sorted. A plain 0 is accepted for a flag,
    // whereas the text "yes" was refused above.
    task.loadParams({{"align_method", Variant(2)},
                     {"fit_scale", Variant(0)},
                     {"chunks", Variant(std::vector<unsigned>{4, 1, 2147483647u})},
                     {"reference", Variant(4294967295u)},
                     {"match_point_limit", Variant(1 << 24)}});
    EXPECT_EQ(task.chunks, (KeySet{1, 4, 2147483647u}));
    ParamMap saved;
    task.saveParams(saved);
    EXPECT_EQ(saved.at("align_method").toInt(), 2);
    EXPECT_EQ(saved.at("fit_scale").toInt(), 0);
    EXPECT_EQ(saved.at("chunks").toUIntVector(), (std::vector<unsigned>{1, 4, 2147483647u}));
    // A reference of "none" is left out of the saved map instead of being written as 4294967295.
    EXPECT_EQ(saved.count("reference"), 0u);
    // A map without the chunk set empties it.
    task.loadParams({});
    EXPECT_TRUE(task.chunks.empty());
}

// --- Analyze photos ---

// A 64 x 64 gray photo of vertical bars 8 pixels wide, their edges blurred by `sigma` pixels
// (0: sharp), as PNG bytes.
std::string barsPhoto(double sigma) {
    typed_image<unsigned char> image(64, 64, 1);
    for (std::size_t x = 0; x < 64; ++x) {
        double v = 0;
        // The sum of the step responses of the edges at 8, 16, ... 56.
        for (int edge = 8; edge < 64; edge += 8) {
            // Distances are taken from the pixel's centre. The half pixel keeps d from ever being
            // 0, so the sharp case has no tie to settle.
            const double d = static_cast<double>(x) + 0.5 - edge;
            const double step = sigma == 0 ? (d > 0 ? 1.0 : 0.0)
                                           : 0.5 * (1 + std::erf(d / (sigma * std::sqrt(2.0))));
            // Odd edges raise the level and even ones lower it. In the sharp photo x = 12 is past
            // edge 8 only, so v = 1; x = 20 is past 8 and 16, so v = 0.
            v += (edge / 8) % 2 == 1 ? step : -step;
        }
        for (std::size_t y = 0; y < 64; ++y) {
            // Gives 40 for dark and 200 for bright. The steps shrink from edge to edge and
            // alternate in sign, so v stays between 0 and 1 and the cast can't overflow.
            image.at(x, y, 0) = static_cast<unsigned char>(std::lround(40 + 160 * v));
        }
    }
    std::string bytes;
    // PNG is lossless, so the edges reach the scoring exactly as drawn.
    EXPECT_TRUE(encodeImage(bytes, Image(image), ImageFormat::PNG));
    return bytes;
}

struct PhotoFrame {
    PhotoFrame() {
        // Matches the size of the photos; a photo of another size than its sensor's would be
        // refused.
        sensor->setSize(64, 64, 0);
        for (const double sigma : {0.0, 2.0}) {
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            auto photo = Photo::create();
            photo->setPath("memory/sigma" + std::to_string(sigma) + ".png");
            // The encoded bytes are attached to the photo, so its path serves as a name and needs
            // no file behind it.
            photo->setData(barsPhoto(sigma));
            frame->cameraByKey(base->key)->setPhoto(photo, 0);
        }
        // A camera without a photo: skipped.
        chunk->addCamera()->setSensor(sensor);
    }
    std::shared_ptr<Photo> photo(std::size_t i) const { return frame->cameras().at(i)->photo(0); }
    // For cameras 0 (sharp) and 1 (blurred) only: the third has no photo, and its null pointer
    // would be dereferenced.
    std::string quality(std::size_t i) const {
        const auto meta = photo(i)->meta();
        return meta ? meta->value("Image/Quality", "none") : "none";
    }
    // The order of these three matters, since the frame and the sensor are created from the chunk.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
};

class ProgressLog : public ProgressCallback {
  public:
    mutable std::vector<double> values;
    // Appends without a lock of its own, because the task makes its parallel reports one at a
    // time.
    void setProgress(double p) const override { values.push_back(p); }
};

// Throws at the second report.
class CancelLater : public ProgressCallback {
  public:
    mutable int calls = 0;
    void setProgress(double) const override {
        // The first report passes, and the second comes from the other photo. Both scores are in
        // the task's map by then, which makes this the strictest moment to check that none is
        // written.
        if (++calls == 2) {
            throw aborted();
        }
    }
};

TEST(AnalyzePhotosTask, SharpPhotosScoreHigherAndTheScoreIsStored) {
    PhotoFrame f;
    const auto task = createTask("AnalyzePhotos");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->type(), 3);
    EXPECT_TRUE(task->isApplicableToChunk(f.chunk));
    // A selection that names no camera of the frame: every camera.
    task->loadParams({{"cameras", Variant(std::vector<unsigned>{999})}});
    // Cleared because building the fixture may have set it; afterwards a set flag can only come
    // from the run.
    f.frame->setModifiedFlag(false, 0);
    const std::shared_ptr<MetaData> oldMeta = f.photo(0)->meta();
    testing::LogCapture log;
    ProgressLog progress;
    task->applyToFrame(f.frame, progress);
    const double sharp = stringToDouble(f.quality(0));
    const double blurred = stringToDouble(f.quality(1));
    EXPECT_GT(blurred, 0.2);
    EXPECT_LT(blurred, 2.0);
    // Asks for a clear ratio instead of exact scores, so small changes in the estimate don't break
    // the test.
    EXPECT_GT(sharp, 3 * blurred);
    EXPECT_TRUE(f.frame->modifiedFlag());
    // One star per scored photo, in whichever order they finish. The camera without a photo adds
    // none.
    EXPECT_NE(log.out().find("analyzing photos... ** finished in "), std::string::npos)
        << log.out();
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 100);
    EXPECT_EQ(progress.values.size(), 3u);  // one per scored photo, then the end
    // The photo gets a new map; one held elsewhere keeps what it had.
    EXPECT_NE(f.photo(0)->meta(), oldMeta);
    EXPECT_FALSE(oldMeta && oldMeta->contains("Image/Quality"));
    // Only the selected camera when the selection names one.
    TaskAnalyzePhotos second;
    second.cameras = {f.frame->cameras().at(1)->base()->key};
    // Overwrites the score from the first run with a marker, so scoring this photo again would
    // show.
    f.photo(0)->meta()->setValue("Image/Quality", "7");
    testing::LogCapture quiet;
    second.applyToFrame(f.frame, ProgressCallback());
    EXPECT_EQ(f.quality(0), "7");
}

TEST(AnalyzePhotosTask, AFailedOrCancelledRunWritesNoScore) {
    PhotoFrame f;
    for (std::size_t i = 0; i < 2; ++i) {
        f.photo(i)->meta()->setValue("Image/Quality", "7");
    }
    f.frame->setModifiedFlag(false, 0);
    testing::LogCapture quiet;
    TaskAnalyzePhotos task;
    // The exception is thrown inside a parallel body and still has to arrive here with its own
    // type.
    EXPECT_THROW(task.applyToFrame(f.frame, CancelLater()), aborted);
    // A photo that gives no pixels.
    f.photo(1)->setData("not an image");
    try {
        task.applyToFrame(f.frame, ProgressCallback());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't load image: " + f.photo(1)->path() +
                                             " (not an image file of a known format)");
    }
    // Photo 0 is readable and may well have been scored before the other failed; its old value
    // must stand all the same.
    EXPECT_EQ(f.quality(0), "7");
    EXPECT_EQ(f.quality(1), "7");
    EXPECT_FALSE(f.frame->modifiedFlag());
    EXPECT_THROW(task.applyToFrame(nullptr, ProgressCallback()), null_frame);
    EXPECT_THROW(task.loadParams({{"cameras", Variant(std::vector<int>{-1})}}),
                 task_parameter_error);
    EXPECT_THROW(task.loadParams({{"cameras", Variant("1")}}), task_parameter_error);
    // A new chunk has no cameras, so there is nothing to score.
    EXPECT_FALSE(task.isApplicableToChunk(Chunk::create()));
}

}  // namespace document_tasks_test
}  // namespace orb
