// Orbisculp.Chunk as scripts use it: the binding to a frame, the attribute round trips (each
// edit reaching the chunk and marking it modified), values refused rather than cut to 32 bits,
// frames added and removed.

#include "scripting/document/chunk.h"

#include <gtest/gtest.h>

#include <memory>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "scripting/document/testing/script_checks.h"

namespace orb {
namespace chunk_test {

TEST(Chunk, FramesAreChunkObjectsEqualByTheirFrame) {
    ORB_EXPECT_SCRIPT(R"(
d = Orbisculp.Document()
c = d.addChunk()
second = c.addFrame()
frames = c.frames
assert len(frames) == 2 and frames[0] != frames[1]
assert d.chunk == frames[0] and d.chunk is not frames[0]
assert second == frames[1] and second.key == c.key
assert isinstance(c.frame, Orbisculp.Chunk) and c.frame == frames[0]
c.frame = 1
assert c.frame == frames[1]
c.frame = 7
assert c.frame is None
c.frame = 0
try:
    hash(c)
    raise AssertionError('hashable')
except TypeError:
    pass
try:
    Orbisculp.Chunk()
    raise AssertionError('created')
except TypeError as e:
    assert str(e) == "cannot create 'Chunk' instances", e
assert repr(c) == "<Chunk 'Chunk 1'>", repr(c)
assert Orbisculp.Chunk.__doc__.startswith('A Chunk object:')
)");
}

TEST(Chunk, AttributesRoundTripAndRefuseWithTheirMessages) {
    ORB_EXPECT_SCRIPT(R"(
document = Orbisculp.Document()
c = document.addChunk()
c.label = 'Kirche \u00e9'
assert c.label == 'Kirche \u00e9'
for value, truth in ((False, False), (1, True), (0, False), (Orbisculp.HighAccuracy, True),
                     (2**32, True), (-(2**40), True)):
    c.enabled = value
    assert c.enabled is truth, (value, c.enabled)
    c.selected = value
    assert c.selected is truth, (value, c.selected)
def refused(name, value, kind, message):
    try:
        setattr(c, name, value)
    except kind as e:
        assert str(e) == message, (name, str(e))
        return
    raise AssertionError((name, value))
refused('enabled', 'yes', TypeError, 'boolean value expected')
refused('enabled', 1.5, TypeError, 'boolean value expected')
refused('selected', None, TypeError, 'boolean value expected')
refused('label', 5, TypeError, 'expected string value')
refused('frame', 'x', TypeError, 'integer value expected')
refused('frame', 2**32, OverflowError, 'value out of range')
refused('frame', -1, OverflowError, 'value out of range')
assert c.frame is not None, 'a refused index changes nothing'
for name in ('enabled', 'label', 'frame'):
    try:
        delattr(c, name)
        raise AssertionError(name)
    except TypeError:
        pass
m = c.meta
m['k'] = 'v'
assert c.meta['k'] == 'v'
)");
}

TEST(Chunk, EveryEditThroughTheModuleMarksTheChunkModified) {
    auto chunk = Chunk::create();
    chunk->addFrame();
    testing::startedHost();
    struct Case {
        const char* statement;
    };
    const Case cases[] = {{"target.label = 'new'"}, {"target.enabled = False"},
                          {"target.frame = 1"},     {"target.meta['a'] = 'b'"},
                          {"target.addFrame()"},    {"target.remove(target.frames[-1])"}};
    for (const Case& c : cases) {
        chunk->setModifiedFlag(false);
        PyObject* object = PyChunk::create(chunk);
        PyDict_SetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), "target", object);
        Py_DECREF(object);
        ORB_EXPECT_SCRIPT(c.statement);
        EXPECT_TRUE(chunk->isModified()) << c.statement;
    }
    ORB_EXPECT_SCRIPT("del target");
}

TEST(Chunk, RemoveTakesFramesOfThisChunkOnly) {
    ORB_EXPECT_SCRIPT(R"(
d = Orbisculp.Document()
c = d.addChunk(); c.addFrame(); c.addFrame()
other = d.addChunk()
def refused(items, message):
    try:
        c.remove(items)
    except ValueError as e:
        assert str(e) == message, str(e)
        return
    raise AssertionError(items)
refused([c.frames[1], other], 'sequence element is not a Frame, Sensor, Camera, Marker or Scalebar object')
# A str is one value, never the list of its characters.
try:
    c.remove('ab')
    raise AssertionError('text taken')
except TypeError as e:
    assert str(e) == "argument 'items' must be a list, not str", str(e)
refused(3, 'item is not a Frame, Sensor, CameraGroup, Camera, Marker or Scalebar object')
assert len(c.frames) == 3
assert c.remove(other) is True and len(c.frames) == 3
last = c.frames[2]
assert c.remove(items=[c.frames[1], last]) is True and len(c.frames) == 1
# The removed frame's object stays usable.
assert last.key == c.key
)");
}

TEST(Chunk, EntitiesAreListedAddedAndRemovedWithinTheirChunk) {
    ORB_EXPECT_SCRIPT(R"(
d = Orbisculp.Document()
c = d.addChunk()
other = d.addChunk()
s = c.addSensor(); g = c.addCameraGroup()
cams = [c.addCamera() for _ in range(3)]
marks = [c.addMarker() for _ in range(6)]
assert len(c.sensors) == 1 and len(c.camera_groups) == 1
assert len(c.cameras) == 3 and len(c.markers) == 6 and c.scalebars == []
# The other frame's cameras are other frame cameras of the same chunk.
f2 = c.addFrame()
assert len(f2.cameras) == 3 and f2.cameras[0] != c.cameras[0]
# Scale bar ends follow key order, not argument order.
bar = c.addScalebar(marks[5], marks[2])
assert len(c.scalebars) == 1
def refused(call, message):
    try:
        call()
    except ValueError as e:
        assert str(e) == message, str(e)
        return
    raise AssertionError('accepted')
refused(lambda: c.addScalebar(marks[1], marks[1]), 'expected a pair of Marker or Camera objects')
refused(lambda: c.addScalebar(marks[1], cams[0]), 'expected a pair of Marker or Camera objects')
stranger = other.addMarker()
refused(lambda: c.addScalebar(marks[1], stranger), 'sequence element is not a Camera or Marker object')
refused(lambda: c.remove([cams[0], other.addCamera()]),
        'sequence element is not a Frame, Sensor, Camera, Marker or Scalebar object')
assert len(c.cameras) == 3
assert c.remove(stranger) is True and len(other.markers) == 1
assert c.remove([cams[0], marks[0], bar, s, g]) is True
assert len(c.cameras) == 2 and len(c.markers) == 5 and c.scalebars == []
assert c.sensors == [] and c.camera_groups == []
try:
    c.buildDenseCloud(cameras=[])
    raise AssertionError('accepted')
except TypeError as e:
    assert str(e) == 'cameras should be a list of Camera', str(e)
)");
}

TEST(Chunk, ComponentsAreInstalledOnlyWhenTheyBelongToNoFrame) {
    ORB_EXPECT_SCRIPT(R"(
d = Orbisculp.Document()
a = d.addChunk(); b = d.addChunk()
assert a.orthomosaic is None and a.model is None and a.dense_cloud is None
ortho = Orbisculp.Orthomosaic()
a.orthomosaic = ortho
assert a.orthomosaic is not None
# A component of a frame cannot move by assignment: the assignment changes nothing.
b.orthomosaic = a.orthomosaic
assert b.orthomosaic is None
a.orthomosaic = None
assert a.orthomosaic is None
b.orthomosaic = ortho
assert b.orthomosaic is not None
for name, kind in (('dense_cloud', 'DenseCloud'), ('model', 'Model'), ('shapes', 'Shapes'),
                   ('point_cloud', 'PointCloud'), ('depth_maps', 'DepthMaps'),
                   ('elevation', 'Elevation'), ('orthomosaic', 'Orthomosaic')):
    for how in (lambda: delattr(a, name), lambda: setattr(a, name, 3)):
        try:
            how()
            raise AssertionError(name)
        except TypeError as e:
            assert str(e) == 'expected %s object' % kind, str(e)
)");
}

}  // namespace chunk_test
}  // namespace orb
