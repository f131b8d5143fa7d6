// Objects that are gone say so: an object made for a chunk of a document (the chunk, a frame of
// it, its entities, taken directly or from the lists its attributes return, components and what
// they hand out) raises RuntimeError naming what is gone once the chunk was removed, or its
// document cleared or closed (opened another project, or held by nothing), on every attribute and
// method, and when it is passed to a method; so do the objects taken before a save under a new
// name, which followed the document read back. Before that each use works; the rest of the
// document goes on.

#include <gtest/gtest.h>

#include "foundation/testing/test_scratch_directory.h"
#include "scripting/document/testing/script_checks.h"

namespace orb {
namespace gone_objects_test {

// Four departures, each with and without a save under a new name and with and without a rename,
// give 16 rounds over every kind in uses. Mismatches are collected in failures and reported
// together, so one run shows them all. outcome turns only RuntimeError into text; any other
// exception ends the script at once. A new kind needs an entry in both tables: one found only in
// objects is never exercised, and one found only in uses raises KeyError.
TEST(GoneObjects, RaiseNamingWhatIsGoneOnEveryUse) {
    // The directory holds other.orx, an empty project that the 'opened' departure loads, and one
    // file for each scene built with saved_as. The saves counter numbers these saved1.orx,
    // saved2.orx and so on, so no scene writes over the file of an earlier one. It is a
    // one-element list so that scene can increase it in place without a global statement.
    ScratchDirectory dir;
    // The trial use and the real one get separate scenes because a use may change its object: the
    // chunk's last use sets the label to 'x', and the message would then name 'x' instead of
    // 'gone'. A renamed round skips the trial, so 'removed' expects "chunk 'renamed' was removed
    // from its document". For 'dropped', d, other and objects are deleted and then c, which leaves
    // o alone; any further variable holding the document would keep it open and make the round
    // fail. assign may be defined after uses because the lambda looks it up when called.
    ORB_EXPECT_SCRIPT("folder = '" + dir.path() + R"('
import os
import Orbisculp
saved = os.path.join(folder, 'other.orx')
assert Orbisculp.Document().save(saved) is True

saves = [0]
def scene(saved_as=False):
    d = Orbisculp.Document()
    c = d.addChunk()
    c.label = 'gone'
    other = d.addChunk()
    camera = c.addCamera()
    first, second = c.addMarker(), c.addMarker()
    c.orthomosaic = Orbisculp.Orthomosaic()
    c.shapes = Orbisculp.Shapes()
    objects = {
        'chunk': c, 'frame': c.frames[0], 'camera': camera, 'sensor': c.addSensor(),
        'camera group': c.addCameraGroup(), 'marker': first, 'scalebar': c.addScalebar(first, second),
        'marker projections': first.projections, 'camera reference': camera.reference,
        'orthomosaic': c.orthomosaic, 'shapes': c.shapes, 'shape': c.shapes.addShape(),
        'chunk meta': c.meta, 'camera meta': camera.meta, 'transform': c.transform,
    }
    # The same kinds reached through the lists the chunk's attributes return.
    objects.update({
        'listed camera': c.cameras[0], 'listed sensor': c.sensors[0],
        'listed camera group': c.camera_groups[0], 'listed marker': c.markers[0],
        'listed scalebar': c.scalebars[0], 'listed shape': c.shapes.shapes[0],
        'frame camera': c.frames[0].cameras[0],
    })
    if saved_as:  # the objects follow the document read back, and go with it
        saves[0] += 1
        assert d.save(os.path.join(folder, 'saved%d.orx' % saves[0])) is True
    return d, c, other, objects

# One attribute and one method of each kind of object.
uses = {
    'chunk': [lambda o: o.label, lambda o: o.copy(), lambda o: o.addMarker(), lambda o: o.buildDem(),
              lambda o: setattr(o, 'label', 'x')],
    'frame': [lambda o: o.cameras, lambda o: o.addCamera()],
    'camera': [lambda o: o.label, lambda o: o.project((0, 0, 1))],
    'sensor': [lambda o: o.width, lambda o: setattr(o, 'label', 'x')],
    'camera group': [lambda o: o.label],
    'marker': [lambda o: o.position, lambda o: o.projections],
    'scalebar': [lambda o: o.point0],
    'marker projections': [lambda o: o.keys(), lambda o: len(o)],
    'camera reference': [lambda o: o.location],
    'orthomosaic': [lambda o: o.crs, lambda o: o.removeOrthophotos()],
    'shapes': [lambda o: o.shapes, lambda o: o.addShape()],
    'shape': [lambda o: o.label],
    'chunk meta': [lambda o: o.keys(), lambda o: assign(o, 'a', 'b'), lambda o: len(o)],
    'camera meta': [lambda o: o.keys()],
    'transform': [lambda o: o.matrix, lambda o: setattr(o, 'scale', 2)],
}
for kind in ('camera', 'sensor', 'camera group', 'marker', 'scalebar', 'shape'):
    uses['listed ' + kind] = uses[kind]
uses['frame camera'] = uses['camera']
# What makes them go, and what they say then, naming the chunk by its label when it went: also
# when it was renamed after the objects were taken.
departures = [
    ('removed', lambda d, c: d.remove([c]), "chunk '%s' was removed from its document"),
    ('cleared', lambda d, c: d.clear(), "the document of chunk '%s' was cleared"),
    ('opened', lambda d, c: d.open(saved), "the document of chunk '%s' was closed"),
    ('dropped', None, "the document of chunk '%s' was closed"),
]

def assign(o, key, value):
    o[key] = value

def outcome(f, o):
    try:
        f(o)
        return None
    except RuntimeError as e:
        return str(e)

failures = []
for (how, leave, message), saved_as, renamed in [
        (d, s, r) for d in departures for s in (False, True) for r in (False, True)]:
    for kind, object_uses in uses.items():
        # A rename is told by every kind's first use; the others name the chunk the same way.
        for i, use in enumerate(object_uses[:1] if renamed else object_uses):
            if not renamed:
                # While the chunk is there, each use works.
                d, c, other, objects = scene(saved_as)
                if outcome(use, objects[kind]) is not None:
                    failures.append('%s %d refused before it went' % (kind, i))
            d, c, other, objects = scene(saved_as)
            o = objects[kind]
            if renamed:
                c.label = 'renamed'
            if leave is None:
                del d, other, objects  # nothing holds the document any more
            else:
                leave(d, c)
            del c
            got = outcome(use, o)
            if got != message % ('renamed' if renamed else 'gone'):
                failures.append('%s%s%s, %s use %d: %r' %
                                (how, ' after a save as' if saved_as else '',
                                 ', renamed' if renamed else '', kind, i, got))
            assert repr(o), 'repr still works'
assert not failures, '\n'.join(failures)

# A used-up chunk passed to a method is refused there too; the rest of the document works.
d, c, other, objects = scene()
d.remove([c])
for call in (lambda: d.mergeChunks([c, other]), lambda: d.alignChunks([other], reference=c),
             lambda: d.save(os.path.join(folder, 'part.orx'), chunks=[c]),
             lambda: other.importMasks(cameras=[objects['camera']]),
             lambda: setattr(d, 'chunk', c)):
    assert outcome(lambda _: call(), None) == "chunk 'gone' was removed from its document"
assert other.addMarker() is not None and len(other.markers) == 1
assert d.chunks == [other]
# Objects made outside a document never go; nor does the document that was cleared.
free = Orbisculp.Orthomosaic()
d.clear()
free.crs
assert d.addChunk().label == 'Chunk 1', 'the cleared document goes on'
)");
}

}  // namespace gone_objects_test
}  // namespace orb
