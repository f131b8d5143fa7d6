/*
 * Runs short Python scripts against a small tie point cloud and then checks both what the script
 * saw and what the C++ document holds. Each test builds its own Scene, which starts the
 * interpreter, fills the cloud, installs it in a frame and clears its modified flag. Scripts get
 * the wrapped cloud as p and cameras as c or b, and an empty result from runScript means that
 * every assertion held. Since the flag starts cleared, the tests can tell a write that counts as
 * an edit from a selection or a refused write that must not.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/test_scratch_directory.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/testing/component_session.h"

namespace orb {
namespace point_cloud_test {

using testing::runScript;

// Three tracks, four points (the last on no valid track yet), two projections on one camera.
struct Scene {
    // Members are initialized in the order they are declared, so the chunk must stay above the
    // frame that is made from it.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Camera> camera;
    std::shared_ptr<Camera> bare;
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
    Scene() {
        // The interpreter has to be running before a test wraps anything, and the tests create the
        // Scene before their first PyPointCloud::create.
        testing::pythonSession();
        camera = frame->cameraByKey(chunk->addCamera()->key);
        // A second camera that never receives projections, used for the KeyError and "not in"
        // cases.
        bare = frame->cameraByKey(chunk->addCamera()->key);
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->elements.resize(3);
        auto points = std::make_shared<PointCloud::Points>();
        for (uint32_t i = 0; i < 4; ++i) {
            PointCloud::Point p;
            // The x coordinate equals the index, so a script can tell which point it got:
            // p.points[-1].coord[0] is 3. The track ids come out as 0, 1, 2, 0.
            p.coord[0] = float(i);
            p.flags = PointCloud::Point::kValid;
            p.track_id = i % 3;
            points->elements.push_back(p);
        }
        auto projections = std::make_shared<PointCloud::Projections>();
        // The fields are the image coordinates, the size and the track id: the first projection
        // lies at (10, 20) with size 2 on track 0.
        projections->elements.push_back({{10, 20}, 2, 0});
        projections->elements.push_back({{30, 40}, 3, 1});
        cloud->setTracks(tracks);
        cloud->setPoints(points);
        cloud->setProjectionsOfCamera(*camera, projections, 0);
        frame->setPointCloud(cloud);
        // Must come last, because filling the cloud may itself mark it modified and the tests need
        // a cleared flag to start from.
        cloud->setModified(false);
    }
};

TEST(PointCloud, ElementWritesRoundTripAndMarkTheCloudModified) {
    struct Case {
        const char* edit;
        const char* check;
    };
    // The first three rows cover the three uses of w: (2, 4, 6, 2) is divided down to (1, 2, 3,
    // 1), a missing w becomes 1, and a w of 0 is stored untouched.
    const Case cases[] = {
        {"p.points[1].coord = (2, 4, 6, 2)", "list(p.points[1].coord) == [1, 2, 3, 1]"},
        {"p.points[1].coord = (2, 4, 6)", "list(p.points[1].coord) == [2, 4, 6, 1]"},
        {"p.points[1].coord = (2, 4, 6, 0)", "list(p.points[1].coord) == [2, 4, 6, 0]"},
        {"p.points[-1].valid = False", "p.points[3].valid is False"},
        {"p.points[0].track_id = 2", "p.points[0].track_id == 2"},
        {"p.tracks[2].color = (255, 1, 7)", "p.tracks[2].color == (255, 1, 7)"},
        {"p.projections[c][1].coord = (5.5, 6.5)", "list(p.projections[c][1].coord) == [5.5, 6.5]"},
        {"p.projections[c][0].size = 9", "p.projections[c][0].size == 9.0"},
        {"p.projections[c][0].track_id = 2", "p.projections[c][0].track_id == 2"},
        {"del p.projections[c]", "c not in p.projections"},
        {"p.meta['k'] = 'v'", "p.meta['k'] == 'v'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        // A fresh scene for each row, as the flag set by one edit would hide a missing mark in the
        // next.
        Scene s;
        EXPECT_EQ(
            runScript(std::string(c.edit) + "\nassert " + c.check + "\n",
                      {{"p", PyPointCloud::create(s.cloud)}, {"c", PyCamera::create(s.camera, 0)}}),
            "");
        // The edit has to reach the frame too, not only the cloud.
        EXPECT_TRUE(s.cloud->isModified());
        EXPECT_TRUE(s.frame->isModified() != 0);
    }
}

TEST(PointCloud, SelectionChangesOnlyItsBitAndMarksNothing) {
    Scene s;
    EXPECT_EQ(runScript("q = p.points[2]\n"
                        "q.selected = True\n"
                        "assert q.selected and q.valid\n",
                        {{"p", PyPointCloud::create(s.cloud)}}),
              "");
    // Checked on the C++ side as well, to show that the kValid bit set by the Scene survived the
    // write of kSelected.
    EXPECT_EQ(s.cloud->points()->elements[2].flags,
              PointCloud::Point::kValid | PointCloud::Point::kSelected);
    EXPECT_FALSE(s.cloud->isModified());
}

TEST(PointCloud, TrackIdsAndIndicesOutsideTheArraysAreRefused) {
    // There are 3 tracks, so 3 is the first id refused. 2**40 is included because its low 32 bits
    // are 0: narrowed before the check, it would pass as track 0.
    Scene s;
    EXPECT_EQ(
        runScript(
            "q = p.points[0]\n"
            "raises(IndexError, 'track index out of range', lambda: setattr(q, 'track_id', 3))\n"
            "raises(IndexError, 'track index out of range', "
            "lambda: setattr(q, 'track_id', -1))\n"
            "raises(TypeError, 'integer value expected', lambda: setattr(q, 'track_id', 'x'))\n"
            "r = p.projections[c][0]\n"
            "raises(IndexError, 'track index out of range', "
            "lambda: setattr(r, 'track_id', 2**40))\n"
            "raises(TypeError, 'invalid value type', lambda: setattr(r, 'track_id', 1.0))\n"
            "raises(TypeError, 'invalid value type', lambda: setattr(r, 'size', 'x'))\n"
            "raises(OverflowError, 'value out of range', "
            "lambda: setattr(p.tracks[0], 'color', (300, 0, 0)))\n"
            "raises(TypeError, 'invalid value type', lambda: setattr(p.tracks[0], 'color', "
            "(1, 2)))\n"
            "raises(TypeError, 'expected 3 or 4 component vector', "
            "lambda: setattr(q, 'coord', (1, 2)))\n"
            "raises(TypeError, 'boolean value expected', lambda: setattr(q, 'valid', 'x'))\n"
            "raises(IndexError, 'index out of range', lambda: p.points[4])\n"
            "raises(IndexError, 'index out of range', lambda: p.tracks[3])\n"
            "assert p.points[-1].coord[0] == 3\n"
            "raises(TypeError, 'invalid item type', lambda: p.projections[1])\n"
            "raises(KeyError, repr(b), lambda: p.projections[b])\n"
            "assert (b in p.projections) is False and (1 in p.projections) is False\n"
            "raises(TypeError, 'item assignment is not supported', "
            "lambda: p.projections.__setitem__(c, 1))\n"
            "raises(KeyError, repr(b), lambda: p.projections.__delitem__(b))\n",
            {{"p", PyPointCloud::create(s.cloud)},
             {"c", PyCamera::create(s.camera, 0)},
             {"b", PyCamera::create(s.bare, 0)}}),
        "");
    // Point 0 began on track 0 and must still be there, and the cloud must be unmarked: a refused
    // write leaves no trace.
    EXPECT_EQ(s.cloud->points()->elements[0].track_id, 0u);
    EXPECT_FALSE(s.cloud->isModified());
}

TEST(PointCloud, EditsGoThroughTheComponentAndObjectsCompareByIt) {
    Scene s;
    // Removal clears the point's valid flag and keeps its slot, so later indices do not move: the
    // element taken earlier for index 3 still reads x = 3, and the copy still has 4 points.
    EXPECT_EQ(
        runScript("assert repr(p) == \"<PointCloud '4 points'>\" and p == p2, repr(p)\n"
                  "old = p.points[3]\n"
                  "p.points[0].selected = True\n"
                  "p.removeSelectedPoints()\n"
                  "assert p.points[0].valid is False and p.points[1].valid and old.coord[0] == 3\n"
                  "e = PointCloud()\n"
                  "assert repr(e) == \"<PointCloud '0 points'>\" and e != p\n"
                  "assert p.copy() != p and len(p.copy().points) == 4\n",
                  {{"p", PyPointCloud::create(s.cloud)},
                   {"p2", PyPointCloud::create(s.frame->pointCloud())}}),
        "");
}

TEST(PointCloud, ExportChecksItsFormatAndNeedsAFrame) {
    Scene s;
    const ScratchDirectory dir;
    const std::string path = dir / "tie_points.ply";
    // The new PointCloud() belongs to no frame, so its export fails inside the job: it returns
    // False and prints to stderr, which the script swaps for a buffer and restores in finally. The
    // two bad arguments raise instead.
    EXPECT_EQ(runScript("import io, sys, os\n"
                        "raises(TypeError, \"format should be in ['obj', 'ply']\", "
                        "lambda: p.export(path, format='las'))\n"
                        "assert not os.path.exists(path)\n"
                        "raises(TypeError, \"argument 'projection' must be "
                        "Orbisculp.CoordinateSystem, not int\", lambda: p.export(path, 'ply', 5))\n"
                        "old, sys.stderr = sys.stderr, io.StringIO()\n"
                        "try:\n"
                        "    r = PointCloud().export(path, 'ply')\n"
                        "    err = sys.stderr.getvalue()\n"
                        "finally:\n"
                        "    sys.stderr = old\n"
                        "assert r is False and err.startswith('Error: '), err\n",
                        {{"p", PyPointCloud::create(s.cloud)},
                         {"path", PyUnicode_FromString(path.c_str())}}),
              "");
}

}  // namespace point_cloud_test
}  // namespace orb
