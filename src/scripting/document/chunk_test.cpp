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
c = Orbisculp.Document().addChunk()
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
    const Case cases[] = {{"target.label = 'new'"},
                          {"target.enabled = False"},
                          {"target.frame = 1"},
                          {"target.meta['a'] = 'b'"},
                          {"target.addFrame()"},
                          {"target.remove(target.frames[-1])"}};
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
refused('ab', 'sequence element is not a Frame, Sensor, Camera, Marker or Scalebar object')
refused(3, 'item is not a Frame, Sensor, CameraGroup, Camera, Marker or Scalebar object')
assert len(c.frames) == 3
assert c.remove(other) is True and len(c.frames) == 3
last = c.frames[2]
assert c.remove(items=[c.frames[1], last]) is True and len(c.frames) == 1
# The removed frame's object stays usable.
assert last.key == c.key
)");
}

}  // namespace chunk_test
}  // namespace orb
