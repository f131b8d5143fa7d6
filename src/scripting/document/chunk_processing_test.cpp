// The processing methods of Orbisculp.Chunk as scripts call them: the arguments each one takes.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/region.h"
#include "document/model/sensor.h"
#include "project/loading/workspace.h"
#include "scripting/document/document.h"
#include "scripting/document/testing/script_checks.h"

namespace orb {
namespace chunk_processing_test {

// stderr_of(f): what f returns and what it wrote to standard error.
const std::string kStderrOf = R"(
import io, sys
def stderr_of(f):
    old, sys.stderr = sys.stderr, io.StringIO()
    try:
        return f(), sys.stderr.getvalue()
    finally:
        sys.stderr = old
)";

// An integer argument that stores an enumeration's code takes that enumeration and plain
// integers; a value of another enumeration is refused by name (quality=HighAccuracy would
// otherwise run as UltraQuality, code 1 both). Integer arguments that are counts, 32-bit and
// 64-bit, take any enumeration through its code, as the module's enumerations promise.
TEST(ChunkProcessing, EnumerationArgumentsTakeTheirOwnValuesAndIntegers) {
    ORB_EXPECT_SCRIPT(kStderrOf + R"(
O = Orbisculp
document = O.Document()
c = document.addChunk()
quality = "argument 'quality' must be Orbisculp.Quality or int, not "
accuracy = "argument 'accuracy' must be Orbisculp.Accuracy or int, not "
refused = [
    (lambda: c.buildDenseCloud(quality=O.HighAccuracy), quality + "Orbisculp.Accuracy"),
    (lambda: c.buildDenseCloud(O.HighAccuracy), quality + "Orbisculp.Accuracy"),
    (lambda: c.buildDenseCloud(quality=O.Sensor.Type.Frame), quality + "Orbisculp.Sensor.Type"),
    (lambda: c.matchPhotos(accuracy=O.UltraQuality), accuracy + "Orbisculp.Quality"),
    (lambda: c.matchPhotos(O.MosaicBlending), accuracy + "Orbisculp.BlendingMode"),
    (lambda: O.Document().alignChunks([c], accuracy=O.HighQuality), accuracy + "Orbisculp.Quality"),
]
for i, (call, message) in enumerate(refused):
    try:
        result, err = stderr_of(call)
        raise AssertionError(f"case {i}: {result!r} {err!r}")
    except TypeError as e:
        assert str(e) == message, (i, str(e))
# Taken: the task runs and fails for its own reason on the empty chunk.
taken = [
    lambda: c.buildDenseCloud(quality=O.HighQuality),
    lambda: c.buildDenseCloud(quality=2),
    lambda: c.buildDenseCloud(O.LowestQuality),
    lambda: c.matchPhotos(accuracy=O.LowAccuracy),
    lambda: c.matchPhotos(accuracy=0),
    lambda: c.smoothModel(passes=O.MediumFaceCount),
    lambda: c.decimateModel(O.HighFaceCount),
    lambda: c.decimateModel(face_count=O.LowFaceCount),
]
for i, call in enumerate(taken):
    result, err = stderr_of(call)
    assert result is False and err.startswith("Error: "), (i, result, err)
)");
}

// min_image is limited to the cameras at hand, but not below two: a chunk of no camera or one
// fails for its own reason, not on a "min_image" of 0 or 1 the script never gave.
TEST(ChunkProcessing, AChunkOfFewerThanTwoCamerasFailsForItsCameras) {
    ORB_EXPECT_SCRIPT(kStderrOf + R"(
document = Orbisculp.Document()
c = document.addChunk()
for cameras in range(2):
    for call in (lambda: c.alignCameras(), lambda: c.alignCameras(min_image=-1),
                 lambda: c.alignCameras(min_image=5), lambda: c.buildPoints()):
        result, err = stderr_of(call)
        assert result is False and err.startswith("Error: "), (cameras, result, err)
        assert "min_image" not in err, (cameras, err)
    c.addCamera()
)");
}

// An argument of the wrong type names its keyword, given by keyword or by position, for every
// argument that takes an enumeration value (and the other typed ones); an attribute that takes
// one names the type it was given.
TEST(ChunkProcessing, AWrongArgumentTypeNamesTheKeyword) {
    ORB_EXPECT_SCRIPT(R"(
O = Orbisculp
document = O.Document()
c = document.addChunk()
# method, keyword, position (or None), the type it takes
cases = [
    ('matchPhotos', 'preselection', 1, 'Orbisculp.Preselection'),
    ('buildDenseCloud', 'filter', 1, 'Orbisculp.FilterMode'),
    ('buildModel', 'surface', 0, 'Orbisculp.SurfaceType'),
    ('buildModel', 'interpolation', 1, 'Orbisculp.Interpolation'),
    ('buildModel', 'source', 3, 'Orbisculp.DataSource'),
    ('buildUV', 'mapping', 0, 'Orbisculp.MappingMode'),
    ('buildTexture', 'blending', 0, 'Orbisculp.BlendingMode'),
    ('buildDem', 'source', 0, 'Orbisculp.DataSource'),
    ('buildDem', 'interpolation', 1, 'Orbisculp.Interpolation'),
    ('buildDem', 'projection', 2, 'Orbisculp.CoordinateSystem'),
    ('buildOrthomosaic', 'surface', 0, 'Orbisculp.DataSource'),
    ('buildOrthomosaic', 'blending', 1, 'Orbisculp.BlendingMode'),
    ('buildTiledModel', 'source', 2, 'Orbisculp.DataSource'),
    ('detectMarkers', 'type', 0, 'Orbisculp.TargetType'),
    ('importShapes', 'boundary', 2, 'Orbisculp.Shape.BoundaryType'),
    ('exportOrthophotos', 'raster_transform', 1, 'Orbisculp.RasterTransformType'),
    ('exportOrthophotos', 'projection', 2, 'Orbisculp.CoordinateSystem'),
    ('exportOrthomosaic', 'raster_transform', 2, 'Orbisculp.RasterTransformType'),
    ('exportPoints', 'source', 1, 'Orbisculp.DataSource'),
]
def message(call):
    try:
        call()
    except TypeError as e:
        return str(e)
    return 'taken'
failures = []
for method, keyword, position, kind in cases:
    f = getattr(c, method)
    path = ('x.tif',) if method.startswith(('export', 'import')) else ()
    wanted = "argument '%s' must be %s, not float" % (keyword, kind)
    got = message(lambda: f(*path, **{keyword: 2.5}))
    if not got.endswith(wanted):
        failures.append('%s(%s=2.5): %s' % (method, keyword, got))
    if position is not None:
        args = list(path) + [None] * (position - len(path)) + [2.5]
        got = message(lambda: f(*args))
        if not got.endswith(wanted):
            failures.append('%s(%r): %s' % (method, args, got))
shape = O.Shapes().addShape()
setters = [
    (c.addSensor(), 'type', 9, 'Orbisculp.Sensor.Type, not int'),
    (c.addSensor().calibration, 'type', 'frame', 'Orbisculp.Sensor.Type, not str'),
    (c.addCameraGroup(), 'type', 1.5, 'Orbisculp.CameraGroup.Type, not float'),
    (shape, 'type', O.Shape.Type.Polygon.__class__, 'Orbisculp.Shape.Type, not type'),
    (shape, 'type', O.Sensor.Type.Frame, 'Orbisculp.Shape.Type, not Orbisculp.Sensor.Type'),
    (shape, 'boundary', None, 'Orbisculp.Shape.BoundaryType, not None'),
]
for target, name, value, tail in setters:
    got = message(lambda: setattr(target, name, value))
    if got != 'value must be ' + tail:
        failures.append('%r.%s = %r: %s' % (target, name, value, got))
assert not failures, '\n'.join(failures)
)");
}

// A chunk of gently rolling tie points in a 2 x 2 x 1 region, each with its track's colour, and
// two aligned cameras 5 above it looking down, each seeing all of it.
std::shared_ptr<Workspace> tiePointTerrain() {
    auto document = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = document->addChunk();
    const std::shared_ptr<Frame> frame =
        chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
    Region region;
    region.size = {2, 2, 1};
    chunk->setRegion(region);
    auto points = std::make_shared<PointCloud::Points>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    for (int j = -20; j <= 20; ++j) {
        for (int i = -20; i <= 20; ++i) {
            PointCloud::Point p;
            p.coord[0] = 0.045f * float(i);
            p.coord[1] = 0.045f * float(j);
            p.coord[2] = 0.1f * std::sin(2.0f * p.coord[0]);
            p.coord[3] = 1;
            p.flags = PointCloud::Point::kValid;
            p.track_id = static_cast<std::uint32_t>(tracks->elements.size());
            points->elements.push_back(p);
            PointCloud::Track track;
            track.color[0] = 150;
            track.color[1] = 120;
            track.color[2] = 90;
            tracks->elements.push_back(track);
        }
    }
    auto cloud = std::make_shared<PointCloud>();
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    frame->setPointCloud(cloud);
    for (const double x : {-0.5, 0.5}) {
        auto sensor = chunk->addSensor();
        Calibration c;
        c.type = Calibration::frame;
        c.width = 4000, c.height = 3000, c.f = 1000;
        sensor->setSize(4000, 3000, 0);
        sensor->setType(Calibration::frame, 0);
        sensor->setCalibration(c, 0);
        auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        Matrix4x4 pose = Matrix4x4::identity();
        pose(1, 1) = -1, pose(2, 2) = -1, pose(0, 3) = x, pose(2, 3) = 5;
        camera->setTransform(pose);
    }
    return document;
}

// buildModel without an interpolation interpolates as "Enabled", the mode the module documents
// as its default, which the mesh's metadata records; a mode given is the mode used.
TEST(ChunkProcessing, BuildModelWithoutAnInterpolationUsesEnabled) {
    testing::registerProjectSupport();
    (void)testing::startedHost();
    PyObject* object = PyDocument::create(tiePointTerrain());
    ASSERT_TRUE(object != nullptr);
    PyObject* main = PyModule_GetDict(PyImport_AddModule("__main__"));
    ASSERT_EQ(PyDict_SetItemString(main, "terrain", object), 0);
    Py_DECREF(object);
    ORB_EXPECT_SCRIPT(R"(
O = Orbisculp
c = terrain.chunk
cases = [({}, "1"), ({"interpolation": O.Extrapolated}, "2"),
         ({"interpolation": O.EnabledInterpolation}, "1")]
for given, code in cases:
    assert c.buildModel(surface=O.HeightField, source=O.PointCloudData, **given), given
    used = c.model.meta["model/mesh_interpolation"]
    assert used == code, (given, used)
del terrain
)");
}

}  // namespace chunk_processing_test
}  // namespace orb
