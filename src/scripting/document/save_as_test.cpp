// A document saved under a new name goes on as the document read back from the file, and so does
// every object a script took from it before: a write through the old object reaches the document
// (and its next save), and objects that compare by what they refer to equal the ones read anew.
// What had no counterpart in the file stays as it was.

#include <gtest/gtest.h>

#include "foundation/testing/test_scratch_directory.h"
#include "scripting/document/testing/script_checks.h"

namespace orb {
namespace save_as_test {

// For each kind and each of the two extensions the script builds a new scene, takes the object,
// and only then saves: an object taken after the save would prove nothing about following it.
// Kinds in `comparable` are compared with the one read anew before the write changes anything. The
// write then goes through the old object and the read through d.chunk, so a write that stayed on
// the old document shows up as a wrong value. An exception in a write is collected and the loop
// goes on, so one run reports the failures of all kinds.
TEST(SaveAs, EveryKindOfObjectFollowsTheSavedDocument) {
    // The scene holds at least one of whatever the kinds take, and some expected values count on
    // its exact contents. It has two markers, so one addMarker through the old frame must make
    // len(c.markers) 3. The second photo is written to disk but not added, which gives the 'photo'
    // kind another real image to point to. `current` is the document of the running pass: the
    // projections kind needs it, because its write is keyed by a camera of the saved document. The
    // shape group is read both from its shape and from the group list, so both must lead to the
    // same group.
    ScratchDirectory dir;
    // The raw string opens with the quote that closes the Python literal holding the folder. The
    // blocks after the loop depend on their order: the block that saves twice writes one.orx,
    // which the next block opens. In the first of them the camera is taken before both saves and
    // not used between them, so it has to pass through two successions in a row. The expected
    // error text relies on the label 'Chunk 1' that a new chunk gets. In the last block the
    // removed camera accepts a label, and the labels read from the document must not show it.
    ORB_EXPECT_SCRIPT("folder = '" + dir.path() + R"('
import os
import Orbisculp

V = Orbisculp.Vector
triangle = os.path.join(folder, 'triangle.obj')
with open(triangle, 'w') as f:
    f.write('v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n')

photos = []
for name in ('a.pgm', 'b.pgm'):
    photos.append(os.path.join(folder, name))
    with open(photos[-1], 'wb') as f:
        f.write(b'P5 4 4 255\n' + bytes(range(16)))

def scene():
    d = Orbisculp.Document()
    c = d.addChunk()
    assert c.addPhotos(photos[:1])
    camera = c.cameras[0]
    camera.group = c.addCameraGroup()
    first, second = c.addMarker(), c.addMarker()
    c.addScalebar(first, second)
    assert c.importModel(triangle)
    c.shapes = Orbisculp.Shapes()
    shape = c.shapes.addShape()
    shape.vertices = [V([0, 0, 0]), V([1, 0, 0]), V([0, 1, 0])]
    shape.type = Orbisculp.Shape.Type.Polygon
    shape.group = c.shapes.addGroup()
    return d, c

# Each kind: how to take it from a chunk, a write through it, and what the document reads then.
kinds = {
    'chunk': (lambda c: c, lambda o: setattr(o, 'label', 'x'), lambda c: c.label, 'x'),
    'frame': (lambda c: c.frames[0], lambda o: o.addMarker(), lambda c: len(c.markers), 3),
    'camera': (lambda c: c.cameras[0], lambda o: setattr(o, 'label', 'x'),
               lambda c: c.cameras[0].label, 'x'),
    'photo': (lambda c: c.cameras[0].photo, lambda o: setattr(o, 'path', photos[1]),
              lambda c: c.cameras[0].photo.path, photos[1]),
    'camera reference': (lambda c: c.cameras[0].reference,
                         lambda o: setattr(o, 'location', V([1, 2, 3])),
                         lambda c: list(c.cameras[0].reference.location), [1, 2, 3]),
    'sensor': (lambda c: c.sensors[0], lambda o: setattr(o, 'label', 'x'),
               lambda c: c.sensors[0].label, 'x'),
    'antenna': (lambda c: c.sensors[0].antenna, lambda o: setattr(o, 'location_ref', V([1, 2, 3])),
                lambda c: list(c.sensors[0].antenna.location_ref), [1, 2, 3]),
    'camera group': (lambda c: c.camera_groups[0], lambda o: setattr(o, 'label', 'x'),
                     lambda c: c.camera_groups[0].label, 'x'),
    'marker': (lambda c: c.markers[0], lambda o: setattr(o, 'label', 'x'),
               lambda c: c.markers[0].label, 'x'),
    'marker reference': (lambda c: c.markers[0].reference,
                         lambda o: setattr(o, 'location', V([1, 2, 3])),
                         lambda c: list(c.markers[0].reference.location), [1, 2, 3]),
    'marker projections': (lambda c: c.markers[0].projections,
                           lambda o: o.__setitem__(current.chunk.cameras[0], (5, 6)),
                           lambda c: list(c.markers[0].projections[c.cameras[0]].coord), [5, 6]),
    'scalebar': (lambda c: c.scalebars[0], lambda o: setattr(o, 'label', 'x'),
                 lambda c: c.scalebars[0].label, 'x'),
    'scalebar reference': (lambda c: c.scalebars[0].reference,
                           lambda o: setattr(o, 'distance', 2.5),
                           lambda c: c.scalebars[0].reference.distance, 2.5),
    'model': (lambda c: c.model, lambda o: o.meta.__setitem__('a', 'b'),
              lambda c: c.model.meta['a'], 'b'),
    'model vertices': (lambda c: c.model.vertices,
                       lambda o: setattr(o[1], 'coord', V([2, 0, 0])),
                       lambda c: list(c.model.vertices[1].coord), [2, 0, 0]),
    'model vertex': (lambda c: c.model.vertices[2], lambda o: setattr(o, 'coord', V([0, 3, 0])),
                     lambda c: list(c.model.vertices[2].coord), [0, 3, 0]),
    'shapes': (lambda c: c.shapes, lambda o: o.shapes[0].__setattr__('label', 'y'),
               lambda c: c.shapes.shapes[0].label, 'y'),
    'shape': (lambda c: c.shapes.shapes[0], lambda o: setattr(o, 'label', 'x'),
              lambda c: c.shapes.shapes[0].label, 'x'),
    'shape group': (lambda c: c.shapes.shapes[0].group, lambda o: setattr(o, 'label', 'x'),
                    lambda c: (c.shapes.shapes[0].group.label, c.shapes.groups[-1].label),
                    ('x', 'x')),
    'chunk meta': (lambda c: c.meta, lambda o: o.__setitem__('a', 'b'), lambda c: c.meta['a'],
                   'b'),
    'camera meta': (lambda c: c.cameras[0].meta, lambda o: o.__setitem__('a', 'b'),
                    lambda c: c.cameras[0].meta['a'], 'b'),
    'photo meta': (lambda c: c.cameras[0].photo.meta, lambda o: o.__setitem__('a', 'b'),
                   lambda c: c.cameras[0].photo.meta['a'], 'b'),
    'component meta': (lambda c: c.model.meta, lambda o: o.__setitem__('c', 'd'),
                       lambda c: c.model.meta['c'], 'd'),
    'transform': (lambda c: c.transform, lambda o: setattr(o, 'scale', 2.0),
                  lambda c: c.transform.scale, 2.0),
}
comparable = {'chunk', 'frame', 'camera', 'sensor', 'camera group', 'marker', 'scalebar',
              'model', 'shape', 'shape group'}

failures = []
for extension in ('orx', 'orz'):
    for kind, (take, write, read, expected) in kinds.items():
        d, c = scene()
        o = take(c)
        path = os.path.join(folder, kind.replace(' ', '_') + '.' + extension)
        assert d.save(path) is True
        current = d
        if kind in comparable and o != take(d.chunk):
            failures.append('%s (%s): unequal to the one read anew' % (kind, extension))
        try:
            write(o)
        except Exception as e:
            failures.append('%s (%s): %r' % (kind, extension, e))
            continue
        if read(d.chunk) != expected:
            failures.append('%s (%s): the document reads %r' % (kind, extension, read(d.chunk)))
        assert d.save() is True
        if extension != 'orx':
            continue  # the project's own file is checked once
        again = Orbisculp.Document()
        assert again.open(path) is True
        if read(again.chunk) != expected:
            failures.append('%s (%s): the file holds %r' % (kind, extension, read(again.chunk)))
assert not failures, '\n'.join(failures)

# Saved under new names twice, an object not touched in between follows both saves.
d, c = scene()
camera = c.cameras[0]
assert d.save(os.path.join(folder, 'one.orx')) and d.save(os.path.join(folder, 'two.orz'))
camera.label = 'twice'
assert d.chunk.cameras[0].label == 'twice' and camera == d.chunk.cameras[0]

# An open leaves the objects on the document they came from, which it closes.
d, c = scene()
assert d.save(os.path.join(folder, 'three.orx'))
camera = c.cameras[0]
assert d.open(os.path.join(folder, 'one.orx'))
try:
    camera.label
    raise AssertionError('followed an open')
except RuntimeError as e:
    assert str(e) == "the document of chunk 'Chunk 1' was closed", str(e)

# A removed camera has no counterpart: it stays the camera it was, outside the document, as
# before the save.
d, c = scene()
extra = c.addCamera()
c.remove([extra])
assert d.save(os.path.join(folder, 'four.orx'))
extra.label = 'outside'
assert [x.label for x in d.chunk.cameras] != ['outside']
)");
}

}  // namespace save_as_test
}  // namespace orb
