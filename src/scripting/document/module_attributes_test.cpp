// The whole module's attributes as a script sets them: every attribute a script can assign
// refuses a NaN or an infinity, wherever in the value it sits (a float, a Vector's or Matrix's
// component, an item of a tuple, list or dict), naming itself, and keeps the value it had; the
// attributes whose meaning gives them a range refuse what lies outside it. The attributes are
// found by introspection, so a new one is covered as soon as it exists.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/workspace.h"
#include "scripting/document/document.h"
#include "scripting/document/testing/script_checks.h"
#include "scripting/module/py_handler.h"
#include "scripting/module/testing/test_handler.h"

namespace orb {
namespace module_attributes_test {

// One tie point on one track, projected on the chunk's first camera: no script can make one.
void addTiePoints(const std::shared_ptr<Workspace>& document) {
    // Needs the setup script to have run first: the chunk it added and the photo it loaded are
    // what give chunk 0 a first frame and that frame a first camera.
    const std::shared_ptr<Frame> frame = document->chunkAt(0)->frames().at(0);
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    // A single track is enough, because the walks sample only `c.point_cloud.tracks[0]`; likewise
    // one point serves `points[0]` and one projection serves `projections[camera][0]`.
    tracks->elements.resize(1);
    auto points = std::make_shared<PointCloud::Points>();
    PointCloud::Point point;
    // 1.5 here and 2.5 below are exact in single precision, so the coordinates read back as the
    // same numbers they were given.
    point.coord[0] = 1.5f;
    point.flags = PointCloud::Point::kValid;
    points->elements.push_back(point);
    auto projections = std::make_shared<PointCloud::Projections>();
    projections->elements.push_back({{1.5f, 2.5f}, 2, 0});
    // The three parts are set while the cloud is still private to this function, and the frame
    // receives it complete.
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    // The projections must belong to the first camera: the script's `camera` is `c.cameras[0]`,
    // and the samples look them up with `projections[camera][0]`. Attached to another camera, the
    // PointCloudProjection sample would have nothing to return.
    cloud->setProjectionsOfCamera(*frame->cameras().at(0), projections, 0);
    // From here the script reaches the cloud as `c.point_cloud`, which four of the samples start
    // from: the cloud itself, its point, its track and its projection.
    frame->setPointCloud(cloud);
}

// A chunk holding one of every entity and component, each attribute given a value (a float where
// it may be None), and a host with a model view.
class ModuleAttributes : public ::testing::Test {
  protected:
    // Runs before each test on a fresh fixture, and the order matters: the host is installed
    // before any script runs, the script then builds the document under the global `d`, and only
    // then can the tie points be added to it from C++. The globals are bound anew each time, so
    // values that one test leaves behind do not reach the next one's objects.
    void SetUp() override {
        // The Viewpoint sample is built from `O.app`, and the finite-number test insists that
        // `Viewpoint.fov` is among the attributes walked, so the view has to be there before the
        // samples are made.
        host_->hasView = true;
        setPyHandler(host_);
        // Values are chosen for what `variants` can change. It returns nothing for None, so an
        // attribute left at None would be tried only with a bare number; hence the floats for
        // references, antenna, focal length and scale bar. The palette has a float key and the
        // task parameters a float inside a list, which exercises the recursion into dicts and
        // lists. The photo is a 4 x 4 grey image, so it needs exactly 16 bytes after its header.
        // The triangle carries texture coordinates as well, so that `faces[0]`, `vertices[0]` and
        // `tex_vertices[0]` all exist.
        ORB_EXPECT_SCRIPT("folder = '" + dir_.path() + R"('
import math, os
import Orbisculp as O
V, M = O.Vector, O.Matrix
photo = os.path.join(folder, 'a.pgm')
with open(photo, 'wb') as f:
    f.write(b'P5 4 4 255\n' + bytes(range(16)))
mesh = os.path.join(folder, 'triangle.obj')
with open(mesh, 'w') as f:
    f.write('v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n')
d = O.Document()
c = d.addChunk()
assert c.addPhotos([photo]) and c.importModel(mesh)
camera = c.cameras[0]
camera.transform = M.Diag((1, 1, 1, 1))
for name in ('location', 'rotation', 'accuracy', 'accuracy_ypr'):
    setattr(camera.reference, name, V([1, 2, 3]))
sensor = c.sensors[0]
sensor.focal_length, sensor.pixel_size = 4.5, (0.01, 0.02)
sensor.antenna.location = sensor.antenna.rotation = V([0.1, 0.2, 0.3])
first, second = c.addMarker(), c.addMarker()
first.projections[camera] = (1, 2)
first.reference.location, first.reference.accuracy = V([1, 2, 3]), V([0.1, 0.1, 0.1])
bar = c.addScalebar(first, second)
bar.reference.distance, bar.reference.accuracy = 2.5, 0.01
c.transform.matrix = M.Diag((2, 2, 2, 1))
c.shapes = O.Shapes()
group = c.shapes.addGroup()
shape = c.shapes.addShape()
shape.vertices = [V([0, 0, 0]), V([1, 0, 0]), V([0, 1, 0])]
shape.group = group
region = O.Region()
region.center, region.size, region.rot = V([1, 2, 3]), V([4, 5, 6]), M.Diag((1, 1, 1))
c.region = region
c.raster_transform.range = (0.5, 1.5)
c.raster_transform.palette = {0.5: (1, 2, 3)}
task = O.NetworkTask()
task.name, task.params, task.chunks, task.frames = 'BuildModel', {'a': 2.5, 'b': [1.5]}, [0], [(0, 0)]
)");
        // Scripts run in `__main__`, so their globals are found in its dictionary. The module, the
        // dictionary and the item are all borrowed references: nothing is released here, and `d`
        // stays alive because the global still holds it.
        PyObject* main = PyModule_GetDict(PyImport_AddModule("__main__"));
        const PyDocument* d = PyDocument::cast(PyDict_GetItemString(main, "d"));
        // A fatal failure here leaves SetUp at once. GoogleTest then skips the test body but still
        // runs TearDown.
        ASSERT_NE(d, nullptr);
        addTiePoints(d->document);
    }
    void TearDown() override {
        // Drops the script's names for the document and its parts while the host is still
        // installed and the folder still exists. `del` raises NameError at the first name that is
        // not bound, so this list has to follow the names the setup script binds, and a test that
        // unbinds one of them fails here.
        ORB_EXPECT_SCRIPT(
            "del d, c, camera, sensor, first, second, bar, group, shape, region, task");
        // Comes after the script above, so the module has its host for as long as this test's
        // scripts run, and none of this test's is left installed for the next.
        setPyHandler(nullptr);
    }

  private:
    // Holds the photo and the model file that the setup script writes. Declared before the host,
    // it is destroyed after it.
    ScratchDirectory dir_;
    std::shared_ptr<testing::TestHandler> host_ = std::make_shared<testing::TestHandler>();
};

// One object of every type that has attributes, and the walk over their attributes: each one's
// numbers replaced one at a time, and what a value reads as.
const char kWalk[] = R"(
# One object of every type that has attributes.
samples = {
    'Antenna': lambda: sensor.antenna, 'Application': lambda: O.app,
    'Calibration': O.Calibration, 'Camera': lambda: camera,
    'CameraGroup': lambda: c.addCameraGroup(), 'CameraReference': lambda: camera.reference,
    'Chunk': lambda: c, 'ChunkTransform': lambda: c.transform,
    'CirTransform': lambda: c.cir_transform, 'ConsolePane': O.ConsolePane,
    'CoordinateSystem': lambda: O.CoordinateSystem('LOCAL'), 'DenseCloud': O.DenseCloud,
    'DepthMap': O.DepthMap, 'DepthMaps': O.DepthMaps, 'Document': lambda: d,
    'Elevation': O.Elevation, 'Image': lambda: O.Image(2, 2, 'RGB'), 'Marker': lambda: first,
    'MarkerProjection': lambda: first.projections[camera],
    'MarkerReference': lambda: first.reference, 'Matrix': lambda: M.Diag((1, 2, 3)),
    'MeshFace': lambda: c.model.faces[0], 'MeshTexVertex': lambda: c.model.tex_vertices[0],
    'MeshVertex': lambda: c.model.vertices[0], 'Model': lambda: c.model,
    'NetworkTask': lambda: task, 'Orthomosaic': O.Orthomosaic, 'Photo': lambda: camera.photo,
    'PointCloud': lambda: c.point_cloud, 'PointCloudPoint': lambda: c.point_cloud.points[0],
    'PointCloudProjection': lambda: c.point_cloud.projections[camera][0],
    'PointCloudTrack': lambda: c.point_cloud.tracks[0], 'RasterTransform': lambda: c.raster_transform,
    'Region': lambda: region, 'Scalebar': lambda: bar, 'ScalebarReference': lambda: bar.reference,
    'Sensor': lambda: sensor, 'Shape': lambda: shape, 'ShapeGroup': lambda: group,
    'Shapes': lambda: c.shapes, 'Vector': lambda: V([1, 2, 3]), 'Viewpoint': lambda: O.Viewpoint(O.app),
}

def attributes():
    for type_name in sorted(dir(O)):
        t = getattr(O, type_name)
        if not isinstance(t, type) or t.__module__ != 'Orbisculp':
            continue
        names = [n for n, a in vars(t).items()
                 if type(a).__name__ == 'getset_descriptor' and not n.startswith('__')]
        if names:
            yield type_name, names

def variants(value, bad):
    # The value with one of its numbers replaced by `bad`, and whether that number was a float.
    if isinstance(value, bool):
        return []
    if isinstance(value, (int, float)):
        return [(bad, isinstance(value, float))]
    if isinstance(value, V):
        return [(V([bad if j == i else x for j, x in enumerate(value)]), True)
                for i in range(len(value))]
    if isinstance(value, M):
        rows = [list(value.row(i)) for i in range(value.size[0])]
        rows[-1][-1] = bad
        return [(M(rows), True)]
    if isinstance(value, (tuple, list)):
        out = []
        for i, item in enumerate(value):
            for changed, was_float in variants(item, bad):
                items = list(value)
                items[i] = changed
                out.append((type(value)(items), was_float))
        return out
    if isinstance(value, dict):
        out = []
        for key, item in value.items():
            for changed, was_float in variants(item, bad):
                out.append(({k: changed if k == key else v for k, v in value.items()}, was_float))
            if isinstance(key, float):
                out.append(({bad if k == key else k: v for k, v in value.items()}, True))
        return out
    if hasattr(value, '__getitem__') and hasattr(value, '__len__') and not isinstance(value, (str, bytes)):
        return variants(list(value), bad)  # a list attribute read as the module's list type
    return []

def state(value, depth=0):
    # What a value reads as, for objects that compare by identity: their attributes' values.
    if isinstance(value, (int, float, str, bytes, type(None), V, M)):
        return repr(value)
    if isinstance(value, (tuple, list)):
        return [state(x, depth + 1) for x in value]
    if isinstance(value, dict):
        return {repr(k): state(x, depth + 1) for k, x in value.items()}
    if depth > 2:
        return type(value).__name__
    if hasattr(value, 'keys'):
        return {repr(k): state(value[k], depth + 1) for k in value.keys()}
    if hasattr(value, '__getitem__') and hasattr(value, '__len__'):
        return [state(value[i], depth + 1) for i in range(len(value))]
    return {n: state(getattr(value, n), depth + 1) for n, a in vars(type(value)).items()
            if type(a).__name__ == 'getset_descriptor' and not n.startswith('__')}

def settable(o, name):
    try:
        setattr(o, name, getattr(o, name))
    except AttributeError as e:
        return 'not writable' not in str(e)
    except Exception:
        pass
    return True

)";

// A type with attributes but no entry in `samples` is collected in `missing` and fails the test by
// name, so a new type needs a sample here; the other two walks index `samples` directly and would
// stop with a KeyError. Attributes that refuse even their own value as "not writable" are skipped.
// The closing checks on `numeric` keep the test from passing because the walk found little or
// nothing.
TEST_F(ModuleAttributes, EveryAssignedNumberIsFiniteWhereverItSits) {
    // Each attribute is tried with the bare bad number, then with each variant of its value. For
    // `{'a': 2.5, 'b': [1.5]}` and NaN the variants are `{'a': nan, 'b': [1.5]}` and `{'a': 2.5,
    // 'b': [nan]}`. Where a float was replaced, the error must be a ValueError with the exact
    // text, such as "location must be finite, not inf"; for the bare number or a replaced integer,
    // any ValueError or TypeError will do. A value wrongly taken is put back, so later tries start
    // from the old one. `state` compares reprs, so objects that compare by identity can be checked
    // too.
    ORB_EXPECT_SCRIPT(std::string(kWalk) + R"(
missing, failures, numeric = [], [], set()
for type_name, names in attributes():
    if type_name not in samples:
        missing.append(type_name)
        continue
    o = samples[type_name]()
    for name in names:
        if not settable(o, name):
            continue
        where = '%s.%s' % (type_name, name)
        for bad, said in ((math.nan, 'nan'), (math.inf, 'inf'), (-math.inf, '-inf')):
            before = getattr(o, name)
            shown = state(before)
            for value, was_float in [(bad, False)] + variants(before, bad):
                numeric.update([where] if was_float else [])
                try:
                    setattr(o, name, value)
                    failures.append('%s = %r taken' % (where, value))
                    setattr(o, name, before)
                    continue
                except (ValueError, TypeError) as e:
                    expected = '%s must be finite, not %s' % (name, said)
                    if was_float and (type(e) is not ValueError or str(e) != expected):
                        failures.append('%s = %r: %s: %s' % (where, value, type(e).__name__, e))
                if state(getattr(o, name)) != shown:
                    failures.append('%s changed to %r by %r' % (where, getattr(o, name), value))
assert not missing, 'no sample of ' + ', '.join(missing)
assert not failures, '\n'.join(failures)
# The walk found the attributes it is there for (it fails when it finds none).
for expected in ('Sensor.focal_length', 'Sensor.pixel_size', 'Antenna.location',
                 'Chunk.image_brightness', 'Chunk.accuracy_tiepoints', 'Calibration.k1',
                 'Camera.transform', 'ChunkTransform.scale', 'ScalebarReference.distance',
                 'PointCloudPoint.coord', 'MeshVertex.coord', 'NetworkTask.params',
                 'RasterTransform.palette', 'Region.rot', 'Viewpoint.fov', 'Shape.vertices'):
    assert expected in numeric, '%s not walked: %s' % (expected, sorted(numeric))
assert len(numeric) > 50, sorted(numeric)
)");
}

// A finite number beyond what a single-precision field holds (3.5e38 against float's 3.4028e38)
// would be stored as an infinity: every field that holds 3.4e38 rounded to single precision
// refuses 3.5e38 and -3.5e38 by its name and keeps its value, and no attribute reads as a
// number that is not finite after taking one of them. The fields are found by what they read
// back, so a new one is covered as soon as it exists.
TEST_F(ModuleAttributes, SinglePrecisionFieldsRefuseWhatTheyCannotHold) {
    // A field is recognised by its rounding: after taking 3.4e38, a double field reads back
    // exactly that, while a single-precision one reads `single`, the nearest float, and not
    // `inside`. `variants` lists its changes in the same order whatever number it is given, so
    // index `i` puts 3.5e38 in the very place where 3.4e38 was just tried. Attributes that refuse
    // 3.4e38 for their own reasons are passed over. A wider field may take 3.5e38, provided that
    // everything it then reads is finite. `limit` uses the loop's current `name`, so it is only
    // valid inside the walk.
    ORB_EXPECT_SCRIPT(std::string(kWalk) + R"(
import struct
inside, outside = 3.4e38, 3.5e38
single = struct.unpack('f', struct.pack('f', inside))[0]

def numbers(value, depth=0):
    # The floats a value reads as.
    if isinstance(value, bool) or isinstance(value, int):
        return []
    if isinstance(value, float):
        return [value]
    if isinstance(value, V):
        return list(value)
    if isinstance(value, M):
        return [x for i in range(value.size[0]) for x in value.row(i)]
    if isinstance(value, (tuple, list)):
        return [x for item in value for x in numbers(item, depth + 1)]
    if isinstance(value, dict):
        return [x for k, v in value.items() for x in numbers(k, depth + 1) + numbers(v, depth + 1)]
    if depth < 2 and hasattr(value, '__getitem__') and hasattr(value, '__len__') and \
            not isinstance(value, (str, bytes)):
        return numbers(list(value), depth + 1)
    return []

def limit(x):
    return '%s must be between -3.4028234663852886e+38 and 3.4028234663852886e+38, not %r' % (
        name, x)

narrow, failures = set(), []
for type_name, names in attributes():
    o = samples[type_name]()
    for name in names:
        if not settable(o, name):
            continue
        where = '%s.%s' % (type_name, name)
        before = getattr(o, name)
        shown = state(before)
        for i, (value, was_float) in enumerate(variants(before, inside)):
            if not was_float:
                continue
            try:
                setattr(o, name, value)
            except (ValueError, TypeError, OverflowError):
                continue  # refused for what the attribute means (a rotation, a scale)
            held = numbers(getattr(o, name))
            setattr(o, name, before)
            if any(not math.isfinite(x) for x in held):
                failures.append('%s = %r reads %r' % (where, value, held))
            rounded = single in held and inside not in held
            narrow.update([where] if rounded else [])
            for bad in (outside, -outside):
                changed = variants(before, bad)[i][0]
                try:
                    setattr(o, name, changed)
                except (ValueError, TypeError, OverflowError) as e:
                    if rounded and (type(e) is not OverflowError or str(e) != limit(bad)):
                        failures.append('%s = %r: %s: %s' % (where, changed, type(e).__name__, e))
                    if state(getattr(o, name)) != shown:
                        failures.append('%s changed to %r by %r' % (where, getattr(o, name), changed))
                    continue
                held = numbers(getattr(o, name))
                setattr(o, name, before)
                if rounded or any(not math.isfinite(x) for x in held):
                    failures.append('%s = %r taken, reads %r' % (where, changed, held))
assert not failures, '\n'.join(failures)
# The walk found the single-precision fields it is there for (it fails when it finds none).
for expected in ('MeshVertex.coord', 'MeshTexVertex.coord', 'PointCloudPoint.coord',
                 'PointCloudProjection.coord', 'PointCloudProjection.size',
                 'MarkerProjection.coord', 'RasterTransform.palette'):
    assert expected in narrow, '%s not found single: %s' % (expected, sorted(narrow))
)");
}

// A str given to an attribute that holds a sequence (a Vector, a Matrix, a tuple, a list, a
// dict) is refused, never taken as one value or as its characters, and the attribute keeps its
// value; where the conversion refused it as no sequence, the TypeError names the attribute
// ("location must be a sequence, not str"), never the converter's words alone. No attribute that
// holds no text answers a str with those words.
TEST_F(ModuleAttributes, TextForASequenceIsRefusedByTheAttributesName) {
    // The text has two characters on purpose: read as its characters, 'ab' would have the right
    // length for a pair such as `pixel_size`. An attribute holding a sequence must raise
    // TypeError; any other attribute may take the text, and is then restored, or refuse it with
    // another exception. The converter's bare "expected a sequence, not str" fails for both kinds.
    // Other TypeError texts pass, so `named` records which attributes gave the full message, and
    // the list at the end requires it of those that matter here.
    ORB_EXPECT_SCRIPT(std::string(kWalk) + R"(
failures, named = [], set()
for type_name, names in attributes():
    o = samples[type_name]()
    for name in names:
        if not settable(o, name):
            continue
        where = '%s.%s' % (type_name, name)
        before = getattr(o, name)
        if isinstance(before, str):
            continue  # text is its value
        shown = state(before)
        sequence = isinstance(before, (V, M, tuple, list, dict)) or (
            hasattr(before, '__getitem__') and hasattr(before, '__len__'))
        try:
            setattr(o, name, 'ab')
            if sequence:
                failures.append('%s = str taken: %r' % (where, getattr(o, name)))
            setattr(o, name, before)
            continue
        except TypeError as e:
            if str(e) == 'expected a sequence, not str':
                failures.append('%s = str: %s' % (where, e))
            elif str(e) == '%s must be a sequence, not str' % name:
                named.add(where)
        except Exception as e:
            if sequence:
                failures.append('%s = str: %s: %s' % (where, type(e).__name__, e))
        if state(getattr(o, name)) != shown:
            failures.append('%s changed to %r by a str' % (where, getattr(o, name)))
assert not failures, '\n'.join(failures)
# The walk found the attributes it is there for (it fails when it finds none).
for expected in ('MeshVertex.coord', 'MeshTexVertex.coord', 'CameraReference.location',
                 'Antenna.location', 'Sensor.pixel_size', 'Region.center',
                 'MarkerProjection.coord', 'Chunk.accuracy_cameras'):
    assert expected in named, '%s not named: %s' % (expected, sorted(named))
)");
}

// The ranges attributes' meanings give them, each with a value just inside and one just outside.
TEST_F(ModuleAttributes, RangesOfTheirMeaningHold) {
    // `tiny` is the smallest positive double, so the limits are tested at their edge: `scale`
    // takes 5e-324 but refuses 0.0, while `distance` takes 0.0 but refuses -5e-324. Each case
    // first assigns its accepted value and then checks that the refusal left it in place, so the
    // cases do not depend on one another. For `pixel_size`, the refused pair (0.01, -5e-324) has a
    // valid first half, which must not be stored: the attribute still has to read as (0.0, 0.0).
    // The integer -1 is reported as -1.0, since the message shows the converted number.
    ORB_EXPECT_SCRIPT(R"(
tiny = 5e-324
cases = [
    # object, attribute, taken, refused, message
    (c.transform, 'scale', tiny, 0.0, 'scale must be above 0, not 0.0'),
    (c.transform, 'scale', 1.0, -1.0, 'scale must be above 0, not -1.0'),
    (c.transform, 'matrix', M.Diag((2, 2, 2, 1)), M.Diag((0, 0, 0, 1)),
     'matrix scale must be above 0, not 0.0'),
    (c.transform, 'matrix', M.Diag((2, 2, 2, 1)), M.Diag((1, 1, 1, 0)),
     'matrix translation must be finite, not nan'),
    (bar.reference, 'distance', 0.0, -tiny, 'distance must be at least 0, not -5e-324'),
    (bar.reference, 'distance', 2.5, -1, 'distance must be at least 0, not -1.0'),
    (bar.reference, 'accuracy', 0.0, -tiny, 'accuracy must be at least 0, not -5e-324'),
    (sensor, 'focal_length', 0.0, -tiny, 'focal_length must be at least 0, not -5e-324'),
    (sensor, 'pixel_width', 0.0, -tiny, 'pixel_width must be at least 0, not -5e-324'),
    (sensor, 'pixel_height', 0.0, -tiny, 'pixel_height must be at least 0, not -5e-324'),
    (sensor, 'pixel_size', (0.0, 0.0), (0.01, -tiny), 'pixel_size must be at least 0, not -5e-324'),
    # A tie point is kept divided by its w, in single precision: within float's range before the
    # division, beyond it after.
    (c.point_cloud.points[0], 'coord', V([3.4e38, 0, 0, 1]), V([3.4e38, 0, 0, 0.5]),
     'coord must be between -3.4028234663852886e+38 and 3.4028234663852886e+38, not 6.8e+38'),
]
failures = []
for o, name, taken, refused, message in cases:
    setattr(o, name, taken)
    kept = repr(getattr(o, name))
    try:
        setattr(o, name, refused)
        failures.append('%s = %r taken' % (name, refused))
    except (ValueError, OverflowError) as e:
        if str(e) != message:
            failures.append('%s = %r: %s' % (name, refused, e))
    if repr(getattr(o, name)) != kept:
        failures.append('%s changed to %r' % (name, getattr(o, name)))
assert not failures, '\n'.join(failures)
# None still clears what None cleared.
sensor.focal_length = None
bar.reference.distance = None
assert sensor.focal_length is None and bar.reference.distance is None
)");
}

}  // namespace module_attributes_test
}  // namespace orb
