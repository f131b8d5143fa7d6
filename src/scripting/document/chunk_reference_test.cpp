// The georeferencing attributes and whole-chunk operations of Orbisculp.Chunk: round trips, the
// refusals with their messages, edits marking the chunk modified, and copies of chunks.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "crs/coordinate_system.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/matrix.h"
#include "foundation/testing/test_scratch_directory.h"
#include "scripting/document/chunk.h"
#include "scripting/document/testing/script_checks.h"

namespace orb {
namespace chunk_reference_test {

TEST(ChunkReference, AttributesRoundTripAndRefuseWithTheirMessages) {
    ORB_EXPECT_SCRIPT(R"(
d = Orbisculp.Document()
c = d.addChunk()
c.crs = None
assert c.crs is not None, 'None gives the local system'
c.image_brightness = 50
assert c.image_brightness == 50.0
c.master_channel = 2
assert c.master_channel == 2
c.accuracy_markers = (0.005, 0.005, 0.01)
assert list(c.accuracy_markers) == [0.005, 0.005, 0.01]
c.accuracy_cameras = Orbisculp.Vector((1, 2, 3))
c.accuracy_cameras_ypr = [4, 5, 6]
assert list(c.accuracy_cameras) == [1, 2, 3] and list(c.accuracy_cameras_ypr) == [4, 5, 6]
c.accuracy_projections = 0.5
c.accuracy_tiepoints = 2
assert c.accuracy_projections == 0.5 and c.accuracy_tiepoints == 2.0
assert isinstance(c.region, Orbisculp.Region)
# The chunk views are made from Chunk objects.
assert isinstance(Orbisculp.ChunkTransform(c), Orbisculp.ChunkTransform)
assert isinstance(c.cir_transform, Orbisculp.CirTransform)
assert isinstance(c.raster_transform, Orbisculp.RasterTransform)
c.region = c.region
# A transform read from one chunk copies that chunk's transform at the moment of assignment.
other = d.addChunk()
other.transform = c.transform
other.transform = None
def refused(name, value, kind, message):
    try:
        setattr(c, name, value)
    except kind as e:
        assert str(e) == message, (name, str(e))
        return
    raise AssertionError((name, value))
refused('accuracy_markers', [1, 2], TypeError, 'expected 3 component vector')
refused('accuracy_projections', 'x', TypeError, 'floating point value expected')
refused('image_brightness', 'x', TypeError, 'float value expected')
refused('master_channel', 1.5, TypeError, 'integer value expected')
refused('master_channel', 2**32, OverflowError, 'value out of range')
refused('crs', 3, TypeError, 'expected CoordinateSystem object')
refused('transform', 3, TypeError, 'expected ChunkTransform object')
refused('region', None, TypeError, 'expected Region object')
assert c.master_channel == 2, 'a refused value changes nothing'
)");
}

TEST(ChunkReference, EveryEditMarksTheChunkModified) {
    auto chunk = Chunk::create();
    chunk->addFrame();
    testing::startedHost();
    const char* statements[] = {"target.accuracy_markers = (1, 1, 1)",
                                "target.accuracy_cameras = (3, 3, 3)",
                                "target.accuracy_cameras_ypr = (3, 3, 3)",
                                "target.accuracy_tiepoints = 3",
                                "target.accuracy_projections = 3",
                                "target.image_brightness = 20",
                                "target.master_channel = 1",
                                "target.crs = None"};
    for (const char* statement : statements) {
        chunk->setModifiedFlag(false);
        PyObject* object = PyChunk::create(chunk);
        PyDict_SetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), "target", object);
        Py_DECREF(object);
        ORB_EXPECT_SCRIPT(statement);
        EXPECT_TRUE(chunk->isModified()) << statement;
    }
    ORB_EXPECT_SCRIPT("del target");
}

TEST(ChunkReference, CopiesAndThinningFollowTheirRules) {
    ORB_EXPECT_SCRIPT(R"(
d = Orbisculp.Document()
c = d.addChunk()
c.label = 'source'
c.addFrame()
copy = c.copy()
assert copy is not None and copy.label == 'Copy of source', copy
assert len(d.chunks) == 2 and d.chunk == copy and len(copy.frames) == 2
one = c.copy(frames=[c.frames[1]])
assert len(one.frames) == 1
try:
    c.copy(frames=[1])
    raise AssertionError('accepted')
except TypeError as e:
    assert str(e) == 'frames should be a list of Frame objects', e
d.remove(c)
try:
    c.copy()
    raise AssertionError('a removed chunk copied')
except RuntimeError as e:
    assert str(e) == "chunk 'source' was removed from its document", e
assert copy.thinPointCloud() is False, 'no tie points'
assert copy.resetRegion() is None and copy.updateTransform() is None
)");
}

// A site of every size from half a metre to five kilometres at a UTM northing and at geocentric
// magnitudes: updateTransform places every camera on its reference. References that fix no
// transform give None with a RuntimeWarning saying why.
TEST(ChunkReference, UpdateTransformGeoreferencesSmallSitesAndSaysWhyItCannot) {
    ORB_EXPECT_SCRIPT(R"(
import warnings
d = Orbisculp.Document()
c = d.addChunk()
s = c.addSensor()
layout = [(0, 0, 0), (10, 0, 1), (0, 8, -1), (10, 8, 0.5), (5, 4, 0.2)]
def site(size, origin):
    for camera in list(c.cameras):
        c.remove(camera)
    for x, y, z in layout:
        camera = c.addCamera()
        camera.sensor = s
        camera.transform = Orbisculp.Matrix.Translation(Orbisculp.Vector([x, y, z]))
        k = size / 10
        camera.reference.location = Orbisculp.Vector(
            [origin[0] + k * x, origin[1] + k * y, origin[2] + k * z])
def update():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter('always')
        assert c.updateTransform() is None
    return [str(w.message) for w in caught if w.category is RuntimeWarning]
for origin in ((500000, 5000000, 200), (4202000.5, 171000.25, 4778000.75)):
    for size in (0.5, 5, 50, 500, 5000):
        site(size, origin)
        assert update() == [], (origin, size)
        m = c.transform.matrix
        assert m is not None, (origin, size)
        worst = max((m.mulp(camera.center) - camera.reference.location).norm()
                    for camera in c.cameras)
        assert worst < 1e-6 * size, (origin, size, worst)
site(10, (500000, 5000000, 200))
for camera in c.cameras:
    camera.reference.location = Orbisculp.Vector([500000, 5000000, 200])
said = update()
assert len(said) == 1 and 'coincide' in said[0], said
assert said[0].startswith('updateTransform: the camera and marker references fix no transform: ')
with warnings.catch_warnings():
    warnings.simplefilter('error')
    try:
        c.updateTransform()
        raise AssertionError('no warning')
    except RuntimeWarning as e:
        assert 'coincide' in str(e), e
)");
}

// updateTransform clears the translation and scale when no reference can be used, and says why
// with a RuntimeWarning: which references are there and what keeps them out, or, when there are
// none, that none is there, but only when it took a translation or scale away.
TEST(ChunkReference, UpdateTransformSaysWhyItClearsTheTransform) {
    ORB_EXPECT_SCRIPT(R"(
import warnings
d = Orbisculp.Document()
c = d.addChunk()
s = c.addSensor()
for x, y, z in [(0, 0, 0), (10, 0, 1), (0, 8, -1), (10, 8, 0.5)]:
    camera = c.addCamera()
    camera.sensor = s
    camera.transform = Orbisculp.Matrix.Translation(Orbisculp.Vector([x, y, z]))
    camera.reference.location = Orbisculp.Vector([500000 + x, 5000000 + y, 200 + z])
def update():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter('always')
        assert c.updateTransform() is None
    return [str(w.message) for w in caught if w.category is RuntimeWarning]
prefix = 'updateTransform: the camera and marker references fix no transform: '
assert update() == [] and c.transform.translation is not None
for camera in c.cameras:
    camera.reference.enabled = False
said = update()
assert said == [prefix + 'no camera or marker reference is usable (4 camera references, all '
                'unticked)'], said
assert c.transform.translation is None and c.transform.scale is None
assert c.transform.rotation is not None, 'the rotation stays'
for camera in c.cameras:
    camera.reference.enabled = True
    camera.transform = None
said = update()
assert said == [prefix + 'no camera or marker reference is usable (4 camera references, none '
                'aligned)'], said
for camera in c.cameras:
    camera.reference.location = None
c.transform.translation = Orbisculp.Vector([1, 2, 3])
said = update()
assert said == [prefix + 'no camera or marker has a reference location'], said
assert c.transform.translation is None
assert update() == [], 'nothing had to be cleared'
)");
}

// The README's scale bar: two markers on the photos and a bar between them set the scale with
// no warning, whatever transform the chunk had (one from levelling the ground, with a
// translation); the line that says so, like a refusal's reason, reaches the script's own
// sys.stdout. References that fix no similarity still warn, and say why there too; a script
// whose sys.stdout is None has the line printed where the host prints.
TEST(ChunkReference, ScaleBarsSetTheScaleWithoutAWarningAndSaySoOnTheScriptsStreams) {
    const testing::ScriptRun run = testing::runScriptText(R"(
import io, sys, warnings
O, V, M = Orbisculp, Orbisculp.Vector, Orbisculp.Matrix
d = Orbisculp.Document()
c = d.addChunk()
s = c.addSensor()
s.width, s.height = 1000, 800
calibration = O.Calibration()
calibration.width, calibration.height, calibration.f = 1000, 800, 1000.0
s.calibration = calibration
cameras = []
for x in (0, 1, 2):
    camera = c.addCamera()
    camera.sensor = s
    camera.transform = M.Translation(V([x, 0, 0]))
    cameras.append(camera)
a, b = c.addMarker(), c.addMarker()
for camera in cameras:
    for marker, at in ((a, V([0, 0, 5])), (b, V([0.5, 0, 5]))):
        marker.projections[camera] = s.calibration.project(camera.transform.inv().mulp(at))
bar = c.addScalebar(a, b)
bar.reference.distance = 1.25
def update():
    out, err = io.StringIO(), io.StringIO()
    saved = sys.stdout, sys.stderr
    sys.stdout, sys.stderr = out, err
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter('always')
            assert c.updateTransform() is None
    finally:
        sys.stdout, sys.stderr = saved
    return [str(w.message) for w in caught], out.getvalue(), err.getvalue()
said = ("updateTransform: the scale bars set the scale; the chunk has no translation and keeps "
        "the rotation it had (no camera or marker has a reference location)\n")
levelled = M([[0, -1, 0, -1], [1, 0, 0, -2], [0, 0, 1, -3], [0, 0, 0, 1]])
for name, before in (('no transform', None), ('levelled', levelled)):
    c.transform.matrix = before
    warned, out, err = update()
    assert warned == [] and err == '', (name, warned, err)
    assert out == said, (name, out)
    m = c.transform.matrix
    length = (m.mulp(a.position) - m.mulp(b.position)).norm()
    assert abs(length - 1.25) < 1e-9, (name, length)
    rotation = c.transform.rotation
    if before is None:
        assert rotation is None, (name, rotation)
    else:
        kept = [[rotation[i, j] - levelled[i, j] for j in range(3)] for i in range(3)]
        assert max(abs(x) for row in kept for x in row) < 1e-12, (name, rotation)
# Two marker references fix no similarity: the warning names why, and so does the line printed.
a.reference.location = V([10, 20, 30])
b.reference.location = V([11, 20, 30])
warned, out, err = update()
assert len(warned) == 1 and 'fewer than three' in warned[0], warned
assert out.startswith('updateTransform: the camera and marker references fix no similarity: '), out
assert out.endswith('; only scale bars are used\n'), out
# A script without a stream to write to loses nothing: the line goes on where the host's goes.
saved, sys.stdout = sys.stdout, None
try:
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        c.updateTransform()
finally:
    sys.stdout = saved
)");
    EXPECT_TRUE(run.ok) << run.err;
    EXPECT_EQ(run.out,
              "updateTransform: the camera and marker references fix no similarity: fewer than "
              "three camera and marker references; only scale bars are used\n")
        << "only the line of the call without sys.stdout goes past the script";
}

TEST(ChunkReference, MarkersAndReferencesTravelThroughFiles) {
    ScratchDirectory dir;
    ORB_EXPECT_SCRIPT(R"(
d = Orbisculp.Document()
c = d.addChunk()
for i in range(3):
    c.addMarker().reference.location = Orbisculp.Vector([i, 2, 3])
assert c.exportMarkers(')" +
                      (dir / "markers.xml") + R"(') is True
other = d.addChunk()
assert other.importMarkers(')" +
                      (dir / "markers.xml") + R"(') is True
assert [m.label for m in other.markers] == [m.label for m in c.markers], other.markers
assert other.importMarkers(')" +
                      (dir / "missing.xml") + R"(') is False
assert c.saveReference(')" +
                      (dir / "markers.txt") + R"(', 'csv', items='markers') is True
assert other.loadReference(')" +
                      (dir / "markers.txt") + R"(', 'csv', columns='nxyz') is True
assert [list(m.reference.location) for m in other.markers] == [[i, 2, 3] for i in range(3)]
def refused(call, message):
    try:
        call()
    except TypeError as e:
        assert str(e) == message, str(e)
        return
    raise AssertionError('accepted')
# Photos without GPS give no reference: False, and the system stays.
assert c.loadReferenceExif() is True, 'no cameras'
cam = c.addCamera()
assert c.loadReferenceExif(load_rotation=True) is False
refused(lambda: c.loadReference('x', 'CSV'),
        "format should be in ['xml', 'tel', 'csv', 'mavinci', 'bramor']")
refused(lambda: c.saveReference('x', 'mavinci'), "format should be in ['xml', 'tel', 'csv']")
refused(lambda: c.saveReference('x', 'csv', items='points'),
        "items should be in ['cameras', 'markers', 'scalebars']")
)");
}

// A marker file whose reference numbers do not all read whole is imported, True, with a
// RuntimeWarning naming the first value that is no number: the marker comes without a reference
// ("8,5" put it at 8 before), the others with theirs.
TEST(ChunkReference, ImportMarkersWarnsOfValuesThatAreNoNumber) {
    ScratchDirectory dir;
    ORB_EXPECT_SCRIPT("path = '" + (dir / "markers.xml") + R"('
import warnings
d = Orbisculp.Document()
c = d.addChunk()
for label, x in (('M1', 1011.5), ('M2', 1021.5)):
    m = c.addMarker()
    m.label = label
    m.reference.location = Orbisculp.Vector([x, 2.5, 3.5])
assert c.exportMarkers(path) is True
text = open(path).read()
assert text.count('x="1011.5"') == 1, text
open(path, 'w').write(text.replace('x="1011.5"', 'x="8,5"'))
other = d.addChunk()
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter('always')
    assert other.importMarkers(path) is True
said = [str(w.message) for w in caught if w.category is RuntimeWarning]
assert said == ['importMarkers: ' + path + ': 1 entry and 1 value could not be read, the first '
                'at marker "M1", attribute "x": "8,5" is no number; the rest was imported'], said
m1, m2 = other.markers
assert m1.reference.location is None, m1.reference.location
assert list(m2.reference.location) == [1021.5, 2.5, 3.5], m2.reference.location
)");
}

// A script loads positions in WGS 84 (a TopoAxis log, the photos' EXIF) into a chunk whose
// references are in UTM 33: the cameras it locates take them and every other camera and marker
// keeps its place, converted into WGS 84 as the program's transform converts it; a log that
// locates none leaves the chunk in UTM as it was; a local chunk with a position cannot take the
// log: False, one line saying why, nothing changed.
TEST(ChunkReference, LoadingPositionsInWgs84ConvertsWhatTheyLeaveOut) {
    ScratchDirectory dir;
    const CoordinateSystem utm("EPSG::32633");
    const CoordinateSystem wgs84("EPSG::4326");
    const vector3<double> before[] = {{512345.6, 5123456.7, 300}, {513000.25, 5124000.5, 310}};
    const vector3<double> markerBefore{512500, 5123500, 280.5};
    struct Case {
        const char* what;
        const char* crs;  // the chunk's
        std::string call;
        bool result;
        bool changes;
        bool exif;  // P1's photo gives its position from EXIF
    };
    const std::string tel = "target.loadReference('" +
                            dir.write("one.tel", "version=1\nP1\tt\t15.25\t46.5\t400\n") +
                            "', 'tel')";
    const std::string none = "target.loadReference('" +
                             dir.write("none.tel", "version=1\nQ9\tt\t15.25\t46.5\t400\n") +
                             "', 'tel')";
    const Case cases[] = {
        {"a log locating P1", "EPSG::32633", tel, true, true, false},
        {"a log locating none", "EPSG::32633", none, true, false, false},
        {"EXIF of P1", "EPSG::32633", "target.loadReferenceExif()", true, true, true},
        {"a log into a local chunk", "LOCAL", tel, false, false, false},
        {"EXIF into a local chunk", "LOCAL", "target.loadReferenceExif()", false, false, true},
    };
    testing::startedHost();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CoordinateSystem crs(c.crs);
        auto chunk = Chunk::create();
        chunk->setCrs(crs);
        const auto frame = chunk->addFrame();
        for (int i = 0; i < 2; ++i) {
            const auto camera = chunk->addCamera();
            camera->setLabel("P" + std::to_string(i + 1));
            auto photo = Photo::create();
            photo->setPath("/d/P" + std::to_string(i + 1) + ".JPG");
            if (c.exif && i == 0) {
                photo->meta()->setValue("Exif/GPSLatitude", "46.5");
                photo->meta()->setValue("Exif/GPSLongitude", "15.25");
                photo->meta()->setValue("Exif/GPSAltitude", "400");
            }
            frame->cameraByKey(camera->key)->setPhoto(photo, 0);
            CameraReference r;
            r.location = before[i];
            r.hasLocation = true;
            camera->setReference(r);
        }
        const auto marker = chunk->addMarker();
        MarkerReference mr;
        mr.location = markerBefore;
        mr.hasLocation = true;
        marker->setReference(mr);
        PyObject* object = PyChunk::create(chunk);
        PyDict_SetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), "target", object);
        Py_DECREF(object);
        const testing::ScriptRun run =
            testing::runScriptText("result = " + c.call + "\nassert result is " +
                                   (c.result ? "True" : "False") + ", result\ndel target\n");
        EXPECT_TRUE(run.ok) << run.err;
        EXPECT_EQ(run.err.empty(), c.result) << run.err;
        if (!c.result) {
            EXPECT_NE(run.err.find("the reference of camera \"P2\" can't be converted"),
                      std::string::npos)
                << run.err;
        }
        if (!c.changes) {
            EXPECT_TRUE(chunk->frameBase()->crs() == crs);
            EXPECT_EQ(chunk->cameraAt(0)->reference().location, before[0]);
            EXPECT_EQ(chunk->cameraAt(1)->reference().location, before[1]);
            EXPECT_EQ(marker->reference().location, markerBefore);
            continue;
        }
        EXPECT_TRUE(chunk->frameBase()->crs() == wgs84);
        EXPECT_EQ(chunk->cameraAt(0)->reference().location, (vector3<double>{15.25, 46.5, 400}));
        const std::pair<vector3<double>, vector3<double>> moved[] = {
            {chunk->cameraAt(1)->reference().location, before[1]},
            {marker->reference().location, markerBefore}};
        for (const auto& [now, old] : moved) {
            const vector3<double> expected = CoordinateSystem::transform(old, utm, wgs84);
            EXPECT_NEAR(now.x, expected.x, 1e-9);
            EXPECT_NEAR(now.y, expected.y, 1e-9);
            EXPECT_NEAR(now.z, expected.z, 1e-6);
        }
    }
}

// A flight log loaded into a chunk without cameras is read: True, and the chunk in WGS 84, the
// system of its longitudes and latitudes, with no failure line; one without a usable line (a
// Bramor line of 11 fields, one short) is False and leaves the chunk local.
TEST(ChunkReference, AFlightLogTurnsAChunkWithoutCamerasGeographic) {
    ScratchDirectory dir;
    struct Case {
        const char* format;
        std::string path;
        bool read;
    };
    const Case cases[] = {
        {"bramor", dir.write("flight.log", "1 x 14.5 46.25 300 0.5 a b 45 2 3 c\n"), true},
        {"bramor", dir.write("short.log", "1 x 14.5 46.25 300 0.5 a b 45 2 3\n"), false},
        {"mavinci", dir.write("flight.csv", "1 t P1.JPG u 14.5 46.25 v 30 2 3 7 8 9 350.5 11\n"),
         true},
        {"tel", dir.write("flight.tel", "version=1\nP1\tt\t14.5\t46.25\t300\n"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const testing::ScriptRun run = testing::runScriptText(
            std::string("d = Orbisculp.Document()\nc = d.addChunk()\n"
                        "c.crs = Orbisculp.CoordinateSystem('LOCAL')\n"
                        "result = c.loadReference('") +
            c.path + "', '" + c.format + "')\nassert result is " + (c.read ? "True" : "False") +
            ", result\nassert len(c.cameras) == 0\nprint(c.crs.authority or '')\n");
        EXPECT_TRUE(run.ok) << run.err;
        EXPECT_EQ(run.out, c.read ? "EPSG::4326\n" : "\n") << run.err;
        EXPECT_EQ(run.err.empty(), c.read) << run.err;
    }
}

// A flight log from which no record is read (empty, other text, binary bytes, cut before its
// first record, coordinates "nan" or "0/0", invalid UTF-8) is False with one line naming the
// file and the cause, and leaves the chunk local and its camera's reference as it was; the same
// format's whole record reads, True, in WGS 84.
TEST(ChunkReference, AFlightLogWithoutARecordIsFalseAndChangesNothing) {
    ScratchDirectory dir;
    struct Format {
        const char* name;
        std::string record;  // one whole record for the photo P1.JPG at 14.5, 46.25, 300
    };
    const Format formats[] = {
        {"tel", "version=1\nP1\tt\t14.5\t46.25\t300\n"},
        {"mavinci", "1 t P1.JPG u 14.5 46.25 v 30 2 3 7 8 9 300 11\n"},
        {"bramor", "1 x 14.5 46.25 300 0.5 a b 45 2 3 c\n"},
    };
    const auto located = [](std::string record, const std::string& by) {
        for (const std::string number : {"14.5", "46.25", "300"}) {
            record.replace(record.find(number), number.size(), by);
        }
        return record;
    };
    const std::string script = R"(
import Orbisculp
d = Orbisculp.Document()
c = d.addChunk()
c.crs = Orbisculp.CoordinateSystem('LOCAL')
camera = c.addCamera()
photo = Orbisculp.Photo()
photo.path = '/d/P1.JPG'
camera.photo = photo
camera.reference.location = Orbisculp.Vector([1, 2, 3])
result = c.loadReference(path, format)
print(result, c.crs.authority or 'local', list(c.cameras[0].reference.location))
)";
    for (const Format& f : formats) {
        const std::string logs[] = {
            "",
            "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor\n",
            std::string("\x01\x02 \x7f\x80\x81 \xfe\xff\n\x03\x04", 12),
            f.record.substr(0, f.record.size() * 2 / 3),
            located(f.record, "nan"),
            located(f.record, "0/0"),
            located(f.record, "\xff\xfe\xc3\x28") + "\xa0\xa1 \xe2\x28\xa1\n",
        };
        for (const std::string& log : logs) {
            const std::string path = dir.write("flight.log", log);
            SCOPED_TRACE(std::string(f.name) + ": " + log);
            const testing::ScriptRun run = testing::runScriptText(
                "path = '" + path + "'\nformat = '" + f.name + "'\n" + script);
            EXPECT_TRUE(run.ok) << run.err;
            EXPECT_EQ(run.out, "False local [1.0, 2.0, 3.0]\n");
            const std::string prefix = "Error: Can't load reference: " + path + ": ";
            EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
            EXPECT_GT(run.err.size(), prefix.size() + 1) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        const std::string path = dir.write("flight.log", f.record);
        const testing::ScriptRun run =
            testing::runScriptText("path = '" + path + "'\nformat = '" + f.name + "'\n" + script);
        EXPECT_TRUE(run.ok) << run.err;
        EXPECT_EQ(run.out, "True EPSG::4326 [14.5, 46.25, 300.0]\n") << f.name << ": " << run.err;
    }
}

// A file whose numbers do not all read whole is still read, True, and a RuntimeWarning says how
// many rows and fields could not be read, naming the first (a script may filter it into an
// error); a row whose location is no number is left out, one whose yaw is no number keeps its
// location (a Bramor log's lines go to the cameras in order, so its second line is the first
// camera's). A file whose numbers all read gives no warning.
TEST(ChunkReference, LoadReferenceWarnsOfFieldsThatAreNoNumber) {
    ScratchDirectory dir;
    struct Case {
        const char* format;
        std::string text;  // P1 has a location that is no number, P2 a yaw that is none
        const char* first;
        int line;  // 0: an XML file, whose first is named by its entry
    };
    const Case cases[] = {
        {"csv", "P1.JPG\t8,5\t47.5\t300\t1\t2\t3\nP2.JPG\t8.5\t47.5\t300\tNA\t2\t3\n", "8,5", 1},
        {"tel", "version=1\nP1\tt\t12abc\t47.5\t300\nP2\tt\t8.5\t47.5\t300\t2\t3\tnan\n", "12abc",
         2},
        {"mavinci",
         "1 t P1.JPG u 0x10 47.5 v 1 2 3 7 8 9 300 11\n1 t P2.JPG u 8.5 47.5 v 1e5x 2 3 7 8 9 300 "
         "11\n",
         "0x10", 1},
        {"bramor", "1 x 8.5 47,5 300 0.5 a b 45 2 3 c\n1 x 8.5 47.5 300 0.5 a b nan 2 3 c\n",
         "47,5", 1},
        {"xml",
         "<reference><cameras><camera label=\"P1.JPG\"><reference x=\"8.5\" y=\"0x10\" "
         "z=\"300\"/></camera><camera label=\"P2.JPG\"><reference x=\"8.5\" y=\"47.5\" "
         "z=\"300\" yaw=\"inf\" pitch=\"2\" roll=\"3\"/></camera></cameras></reference>",
         "0x10", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string path = dir.write(std::string("ref.") + c.format, c.text);
        const std::string warned =
            "loadReference: " + path +
            (c.line != 0 ? ": 1 row and 2 fields could not be read, the first on line " +
                               std::to_string(c.line)
                         : std::string(": 1 entry and 2 values could not be read, the first at "
                                       "camera \"P1.JPG\", attribute \"y\"")) +
            ": \"" + c.first + "\" is no number; the rest was imported";
        const std::string script = std::string(R"(
import warnings
d = Orbisculp.Document()
c = d.addChunk()
for name in ('P1.JPG', 'P2.JPG'):
    camera = c.addCamera()
    camera.label = name  # an XML file names its cameras by label
    photo = Orbisculp.Photo()
    photo.path = '/d/' + name
    camera.photo = photo
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter('always')
    assert c.loadReference(path, format) is True
said = [str(w.message) for w in caught if w.category is RuntimeWarning]
assert said == [warned], said
p1, p2 = (camera.reference for camera in c.cameras)
if format == 'bramor':
    p2, p1 = p1, p2  # lines go to cameras in order: the line left out takes no camera
assert p1.location is None, p1.location
assert list(p2.location) == [8.5, 47.5, 300] and p2.rotation is None, (p2.location, p2.rotation)
with warnings.catch_warnings():
    warnings.simplefilter('error')
    try:
        c.loadReference(path, format)
        raise AssertionError('no warning')
    except RuntimeWarning as e:
        assert str(e) == warned, e
)");
        const testing::ScriptRun run =
            testing::runScriptText("path = '" + path + "'\nformat = '" + c.format +
                                   "'\nwarned = '" + warned + "'\n" + script);
        EXPECT_TRUE(run.ok) << run.err;
    }
    const std::string good = dir.write("good.txt", "P1.JPG\t8.5\t47.5\t300\t1\t2\t3\n");
    const testing::ScriptRun run = testing::runScriptText(
        "import warnings\nd = Orbisculp.Document()\nc = d.addChunk()\n"
        "with warnings.catch_warnings():\n    warnings.simplefilter('error')\n"
        "    assert c.loadReference('" +
        good + "', 'csv') is True\n");
    EXPECT_TRUE(run.ok) << run.err;
}

// A phone's sheet of label, longitude and latitude loaded with columns='nxy' gives positions
// without an altitude (saved back with an empty Z field), as the same rows with an empty altitude
// do with 'nxyz'; a sheet that locates no camera (its labels name none, or its rows end before
// the z column it was read with) is False with why alone, and the cameras keep their references.
TEST(ChunkReference, ASheetWithoutAltitudesLocatesItsCamerasOrSaysWhyNot) {
    ScratchDirectory dir;
    struct Case {
        const char* columns;
        const char* text;
        std::string out;  // the result, and each camera's label, x, y and z as saved
        std::string err;  // after "Error: Can't load reference: PATH: "
    };
    const std::string without =
        " [['P1.JPG', '7.5', '45.25', ''], ['P2.JPG', '7.625', '45.5', '']]";
    // A call that fails prints why alone, not each camera that the sheet left without a row.
    const std::string kept = "False [['P1.JPG', '1', '2', '3'], ['P2.JPG', '1', '2', '3']]";
    const Case cases[] = {
        {"nxy", "P1.JPG;7.5;45.25\nP2.JPG;7.625;45.5\n", "True" + without, ""},
        {"nyx", "P1.JPG;45.25;7.5\nP2.JPG;45.5;7.625\n", "True" + without, ""},
        {"nxyz", "P1.JPG;7.5;45.25;\nP2.JPG;7.625;45.5;\n", "True" + without, ""},
        {"nxyz", "P1.JPG;7.5;45.25;312.5\nP2.JPG;7.625;45.5;0\n",
         "True [['P1.JPG', '7.5', '45.25', '312.5'], ['P2.JPG', '7.625', '45.5', '0']]", ""},
        {"nxy", "IMG_1.JPG;7.5;45.25\nIMG_2.JPG;7.625;45.5\n", kept,
         "none of its 2 rows names a camera's photo or a marker of the chunk"},
        {"nxyz", "P1.JPG;7.5;45.25\nP2.JPG;7.625;45.5\n", kept,
         "its 2 rows with an x and a y end before the z column (column 4); a sheet without "
         "altitudes is read without a z column"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.columns) + ": " + c.text);
        const std::string path = dir.write("phone.csv", c.text);
        const testing::ScriptRun run =
            testing::runScriptText("path = '" + path + "'\ncolumns = '" + c.columns + "'\n" + R"(
d = Orbisculp.Document()
c = d.addChunk()
for name in ('P1.JPG', 'P2.JPG'):
    camera = c.addCamera()
    camera.label = name
    photo = Orbisculp.Photo()
    photo.path = '/phone/' + name
    camera.photo = photo
    camera.reference.location = Orbisculp.Vector([1, 2, 3])
result = c.loadReference(path, 'csv', columns=columns, delimiter=';')
assert c.saveReference(path + '.saved', 'csv') is True
rows = [line.rstrip('\n').split('\t')[:4] for line in open(path + '.saved')
        if not line.startswith('#')]
print(result, [[r[0]] + [f and '%g' % float(f) for f in r[1:]] for r in rows])
)");
        EXPECT_TRUE(run.ok) << run.err;
        EXPECT_EQ(run.out, c.out + "\n");
        EXPECT_EQ(run.err, c.err.empty()
                               ? ""
                               : "Error: Can't load reference: " + path + ": " + c.err + "\n");
    }
}

// A reference file that holds nothing to locate, loaded into a chunk with cameras, is False with
// one line naming the file and what it holds instead, and the cameras keep their references:
// an empty sheet (no byte, blank lines), a header alone or with comments, rows without an x or
// a y, and an empty file of each flight log and XML form. The same sheet with one whole row is
// True and locates that row's camera.
TEST(ChunkReference, LoadReferenceOfAFileWithNothingToLocateIsFalseSayingWhy) {
    ScratchDirectory dir;
    struct Case {
        const char* format;
        std::string text;
        std::string why;  // "" for a file that locates P2.JPG at 7.5, 45.25, 300
    };
    const std::string header = "# Label\tX\tY\tZ\n";
    const std::string noRow = "it holds no reference row";
    const std::string noRecord = "no record: no line holds a location of three numbers";
    const Case cases[] = {
        {"csv", "", noRow + ": the file is empty"},
        {"csv", " \n\n\t\n", noRow + ", only 3 lines left blank"},
        {"csv", header, noRow + ", only 1 line of comments or skipped rows"},
        {"csv", header + "# exported\n#\n", noRow + ", only 3 lines of comments or skipped rows"},
        {"csv", header + "P1.JPG\t\t\t\nP2.JPG\n",
         "none of its 2 lines holds an x and a y (columns 2 and 3)"},
        {"csv", header + "P1.JPG\t\t\t\nP2.JPG\t7.5\t45.25\t300\n", ""},
        {"tel", "", noRecord},
        {"tel", "version=1\n", noRecord},
        {"mavinci", "", noRecord},
        {"bramor", "", "no record: no line of 12 or more fields holds a location of three numbers"},
        {"xml", "", "the file is empty"},
        {"xml", "\n\n", "the file holds nothing but blanks"},
        {"xml", "<?xml version=\"1.0\"?>\n<reference version=\"1.2.0\"/>\n",
         "it holds no camera, marker or scale bar entry, no coordinate system and no setting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + ": " + c.text);
        const std::string path = dir.write(std::string("nothing.") + c.format, c.text);
        const testing::ScriptRun run =
            testing::runScriptText("path = '" + path + "'\nformat = '" + c.format + "'\n" + R"(
d = Orbisculp.Document()
c = d.addChunk()
for name in ('P1.JPG', 'P2.JPG'):
    camera = c.addCamera()
    camera.label = name
    photo = Orbisculp.Photo()
    photo.path = '/d/' + name
    camera.photo = photo
    camera.reference.location = Orbisculp.Vector([1, 2, 3])
result = c.loadReference(path, format)
print(result, [list(camera.reference.location) for camera in c.cameras])
)");
        EXPECT_TRUE(run.ok) << run.err;
        if (c.why.empty()) {
            EXPECT_EQ(run.out,
                      "camera \"P1.JPG\" has no reference row\n"
                      "True [[1.0, 2.0, 3.0], [7.5, 45.25, 300.0]]\n");
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.out, "False [[1.0, 2.0, 3.0], [1.0, 2.0, 3.0]]\n");
            EXPECT_EQ(run.err, "Error: Can't load reference: " + path + ": " + c.why + "\n");
        }
    }
}

// The field a warning quotes is cut to whole characters wherever its 64th byte falls (inside a
// character of two, three or four bytes, a full-width digit among them), through loadReference
// and importCameras alike, and a BINGO record whose fixed columns cut full-width digits apart
// quotes whole ones: each call returns True with the RuntimeWarning, which says the rest was
// imported, and a script that makes warnings errors gets that warning, never a
// UnicodeDecodeError after the import was applied.
TEST(ChunkReference, AWarningQuotesAFieldCutInsideACharacterInWholeCharacters) {
    ScratchDirectory dir;
    const testing::ScriptRun run = testing::runScriptText("folder = '" + dir.path() + R"('
import warnings
d = Orbisculp.Document()
c = d.addChunk()
for label in ('a.tif', 'b.tif'):
    camera = c.addCamera()
    camera.label = label
    photo = Orbisculp.Photo()
    photo.path = '/d/' + label
    camera.photo = photo
a, b = c.cameras

def quoted(field, limit=64):
    """The longest beginning of the field of at most `limit` bytes that is whole characters."""
    data = field.encode()[:limit]
    while True:
        try:
            return data.decode()
        except UnicodeDecodeError:
            data = data[:-1]

def warned(call, *args, **kwargs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter('always')
        assert call(*args, **kwargs) is True, args
    said = [str(w.message) for w in caught if w.category is RuntimeWarning]
    assert len(said) == 1, said
    with warnings.catch_warnings():
        warnings.simplefilter('error')
        try:
            call(*args, **kwargs)
            raise AssertionError('no warning')
        except RuntimeWarning as e:
            assert str(e) == said[0], (str(e), said[0])
    return said[0]

fields = ['x' * lead + character * 40
          for character in ('\u00e9', '\u20ac', '\uff11', '\U0001d11e')
          for lead in range(len(character.encode()))]
for i, field in enumerate(fields):
    path = '%s/ref%d.txt' % (folder, i)
    with open(path, 'w', encoding='utf-8') as f:
        f.write('a.tif\t%s\t47.5\t300\nb.tif\t8.5\t47.5\t300\n' % field)
    b.reference.location = None
    said = warned(c.loadReference, path, 'csv')
    assert said == ('loadReference: %s: 1 row and 1 field could not be read, the first on line '
                    '1: "%s" is no number; the rest was imported' % (path, quoted(field))), said
    assert a.reference.location is None and list(b.reference.location) == [8.5, 47.5, 300]
    path = '%s/poses%d.opk' % (folder, i)
    with open(path, 'w', encoding='utf-8') as f:
        f.write('# Cameras (2)\na.tif\t%s\t47.5\t300\t0\t0\t0\nb.tif\t8.5\t47.5\t300\t0\t0\t0\n'
                % field)
    b.transform = None
    said = warned(c.importCameras, path, format='opk')
    assert said == ('importCameras: %s: 1 row and 1 field could not be read, the first on line '
                    '2: "%s" is no number; the rest was imported' % (path, quoted(field))), said
    assert a.transform is None and b.transform is not None, (a.transform, b.transform)

# BINGO: x, y and z in columns of 14, 14 and 11 bytes; full-width digits (three bytes each) in
# the first overrun it, so each column holds a cut character.
def oria(photo, x, y, z):
    return ('ORIA%-16s' % photo).encode() + x + y + z + b'%10.4f%10.4f%10.4f%-16s' % (
        0, 0, 0, b'S0')
wide = '\uff14\uff17\uff0e\uff15\uff10\uff10'.encode()  # "47.500" in full-width characters
path = folder + '/ori.dat'
with open(path, 'wb') as f:
    f.write(oria('a.tif', wide, b'%14.3f' % 8.5, b'%11.3f' % 300) + b'\n')
    f.write(oria('b.tif', b'%14.3f' % 47.5, b'%14.3f' % 8.5, b'%11.3f' % 300) + b'\n')
b.transform = None
said = warned(c.importCameras, path, format='bingo')
assert a.transform is None and b.transform is not None, (a.transform, b.transform)
first = wide[:14].decode(errors='ignore')
assert said.startswith('importCameras: %s: 1 row and ' % path), said
assert said.endswith(' could not be read, the first on line 1: "%s" is no number; the rest was '
                     'imported' % first), said
)");
    EXPECT_TRUE(run.ok) << run.err;
}

// A file a reader refuses for what it is says why in one line: the reference line past its
// bound, a calibration that is no well-formed XML. Each used to be a line of the reader's and a
// second one saying "no reference data" or "not a calibration".
TEST(ChunkReference, ARefusedFileSaysWhyOnOneLine) {
    ScratchDirectory dir;
    const std::string longLine = dir.write("long.txt", std::string(70000, 'a') + "\n");
    const std::string broken = dir.write("broken.xml", "<calibration>\n<f>1</g></calibration>");
    struct Case {
        std::string call;
        std::string line;
    };
    const Case cases[] = {
        {"c.loadReference('" + longLine + "', 'csv')",
         "Error: Can't load reference: " + longLine + ": a line is longer than 65536 bytes\n"},
        {"Orbisculp.Calibration().load('" + broken + "')",
         "Error: Can't load calibration: " + broken + ": Malformed XML at line 2: "},
    };
    for (const Case& c : cases) {
        const testing::ScriptRun run = testing::runScriptText(
            "d = Orbisculp.Document()\nc = d.addChunk()\nresult = " + c.call +
            "\nassert result is False, result\n");
        EXPECT_TRUE(run.ok) << c.call << ": " << run.err;
        EXPECT_EQ(run.err.rfind(c.line, 0), 0u) << c.call << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

TEST(ChunkReference, ExifPositionsBecomeReferencesInWgs84) {
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    for (const char* latitude : {"45.5", ""}) {
        const auto camera = frame->addCamera();
        auto photo = Photo::create();
        if (*latitude != '\0') {
            photo->meta()->setValue("Exif/GPSLatitude", latitude);
            photo->meta()->setValue("Exif/GPSLongitude", "7.25");
            photo->meta()->setValue("Exif/GPSAltitude", "310");
        }
        camera->setPhoto(photo, 0);
    }
    testing::startedHost();
    PyObject* object = PyChunk::create(chunk);
    PyDict_SetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), "target", object);
    Py_DECREF(object);
    ORB_EXPECT_SCRIPT("assert target.loadReferenceExif() is True\ndel target");
    const CameraReference first = chunk->cameraAt(0)->reference();
    EXPECT_TRUE(first.hasLocation);
    EXPECT_DOUBLE_EQ(first.location.y, 45.5);
    EXPECT_FALSE(chunk->cameraAt(1)->reference().hasLocation) << "a photo without GPS";
    EXPECT_EQ(chunk->frameBase()->crs().authority(), "EPSG::4326");
}

// Photos whose GPS gives a position without an altitude: the references come in ticked, and a
// script's updateTransform warns that they have no altitude (not that they are unticked) and
// leaves the chunk without translation; a location given whole makes them references.
TEST(ChunkReference, UpdateTransformNamesPositionsWithoutAnAltitude) {
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto sensor = chunk->addSensor();
    const double at[][3] = {{0, 0, 0}, {10, 0, 1}, {0, 8, -1}, {10, 8, 0.5}};
    for (const auto& c : at) {
        const auto camera = frame->addCamera();
        camera->base()->setSensor(sensor);
        Matrix4x4 pose = Matrix4x4::identity();
        pose(0, 3) = c[0];
        pose(1, 3) = c[1];
        pose(2, 3) = c[2];
        camera->base()->setTransform(pose);
        auto photo = Photo::create();
        photo->meta()->setValue("Exif/GPSLatitude", std::to_string(50.06 + 1e-5 * c[1]));
        photo->meta()->setValue("Exif/GPSLongitude", std::to_string(19.94 + 1e-5 * c[0]));
        camera->setPhoto(photo, 0);
    }
    testing::startedHost();
    PyObject* object = PyChunk::create(chunk);
    PyDict_SetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), "target", object);
    Py_DECREF(object);
    ORB_EXPECT_SCRIPT(R"(
import warnings
c = target
assert c.loadReferenceExif() is True
assert all(camera.reference.enabled for camera in c.cameras), 'nobody unticked them'
def update():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter('always')
        assert c.updateTransform() is None
    return [str(w.message) for w in caught if w.category is RuntimeWarning]
said = update()
assert said == ['updateTransform: the camera and marker references fix no transform: no camera '
                'or marker reference is usable (4 camera references, none with an altitude)'], said
assert c.transform.translation is None
for camera in c.cameras:
    location = camera.reference.location
    camera.reference.location = Orbisculp.Vector([location.x, location.y, 230 + location.y])
assert update() == []
assert c.transform.translation is not None
del target
)");
}

// Reference values, projections, scale-bar lengths and the chunk transform refuse NaN and the
// infinities where they are set, naming the attribute and keeping the value they had: one such
// value would spread through the georeferencing without a word. The largest finite values are
// taken (a projection's up to float's range, where it is stored).
TEST(ChunkReference, NonFiniteValuesAreRefusedWhereTheyAreSet) {
    ORB_EXPECT_SCRIPT(R"(
import math
O, V, M = Orbisculp, Orbisculp.Vector, Orbisculp.Matrix
d = O.Document()
c = d.addChunk()
camera = c.addCamera()
first, second = c.addMarker(), c.addMarker()
bar = c.addScalebar(first, second)
c.transform.matrix = M.Diag([1, 1, 1, 1])
def vec3(x):
    return V([1, x, 3])
def mat3(x):
    return M([[1, 0, 0], [0, x, 0], [0, 0, 1]])
def mat4(x):
    return M([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, x], [0, 0, 0, 1]])
first.projections[camera] = (1, 2)
# object, attribute, how to make its value from a number, the value it had
cases = [
    (camera.reference, 'location', vec3), (camera.reference, 'rotation', vec3),
    (camera.reference, 'accuracy', vec3), (camera.reference, 'accuracy_ypr', vec3),
    (first.reference, 'location', vec3), (first.reference, 'accuracy', vec3),
    (bar.reference, 'distance', float), (bar.reference, 'accuracy', float),
    (c.transform, 'translation', vec3), (c.transform, 'rotation', mat3),
    (c.transform, 'scale', float), (c.transform, 'matrix', mat4),
    (first.projections[camera], 'coord', lambda x: V([1, x])),
]
failures = []
for target, name, make in cases:
    setattr(target, name, make(2.0))
    before = repr(getattr(target, name))
    for bad, said in ((math.nan, 'nan'), (math.inf, 'inf'), (-math.inf, '-inf')):
        try:
            setattr(target, name, make(bad))
            failures.append('%s = %s taken' % (name, said))
        except ValueError as e:
            if str(e) != '%s must be finite, not %s' % (name, said):
                failures.append('%s = %s: %s' % (name, said, e))
        if repr(getattr(target, name)) != before:
            failures.append('%s changed to %r' % (name, getattr(target, name)))
    big = 3.0e38 if name == 'coord' else 1e300
    setattr(target, name, make(big))
    if name not in ('rotation', 'matrix') and repr(getattr(target, name)) == before:
        failures.append('%s = %r refused' % (name, big))
# A marker's projection by camera, as the projections mapping sets it.
for bad, said in ((math.nan, 'nan'), (math.inf, 'inf')):
    try:
        first.projections[camera] = (bad, 2)
        failures.append('projection = %s taken' % said)
    except ValueError as e:
        if str(e) != 'projection must be finite, not ' + said:
            failures.append('projection: %s' % e)
for beyond in ((3.5e38, 2), (2, -3.5e38)):
    try:
        first.projections[camera] = beyond
        failures.append('projection %r taken' % (beyond,))
    except OverflowError as e:
        assert str(e) == ('projection must be between -3.4028234663852886e+38 and '
                          '3.4028234663852886e+38, not %r' % max(beyond, key=abs)), str(e)
first.projections[camera] = (3.4e38, -3.4e38)
assert abs(first.projections[camera].coord.x - 3.4e38) < 1e32
assert not failures, '\n'.join(failures)
)");
}

}  // namespace chunk_reference_test
}  // namespace orb
