// The processing methods of Orbisculp.Chunk as scripts call them: the arguments each one takes.

#include <gtest/gtest.h>

#include "scripting/document/testing/script_checks.h"

namespace orb {
namespace chunk_processing_test {

// An integer argument that stores an enumeration's code takes that enumeration and plain
// integers; a value of another enumeration is refused by name (quality=HighAccuracy would
// otherwise run as UltraQuality, code 1 both). Integer arguments that are counts, 32-bit and
// 64-bit, take any enumeration through its code, as the module's enumerations promise.
TEST(ChunkProcessing, EnumerationArgumentsTakeTheirOwnValuesAndIntegers) {
    ORB_EXPECT_SCRIPT(R"(
import io, sys
def stderr_of(f):
    old, sys.stderr = sys.stderr, io.StringIO()
    try:
        return f(), sys.stderr.getvalue()
    finally:
        sys.stderr = old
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

}  // namespace chunk_processing_test
}  // namespace orb
