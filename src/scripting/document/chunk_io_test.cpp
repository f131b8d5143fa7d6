// The import and export methods of Orbisculp.Chunk as scripts call them: each refused argument
// raises its exception with its message before any task runs; values are never cut to 32 bits;
// a task's failure is False with its "Error: " line; a chunk-wide report over several frames onto
// one path is refused; a camera projection is used or refused, never dropped. The exports and
// imports on real products are in script_exports_test.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "document/model/chunk.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/workspace.h"
#include "scripting/document/document.h"
#include "scripting/document/testing/script_checks.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace chunk_io_test {

// A document holding `chunk`, given to the script as the global `name` (which the script deletes
// at its end); null, the failure added, where it can't be.
std::shared_ptr<Workspace> documentForScript(const std::shared_ptr<Chunk>& chunk,
                                             const char* name) {
    auto document = std::make_shared<Workspace>();
    if (!document->insertChunk(chunk)) {
        ADD_FAILURE() << "the chunk was not inserted";
        return nullptr;
    }
    testing::registerProjectSupport();
    (void)testing::startedHost();
    PyObject* object = PyDocument::create(document);
    PyObject* main = PyModule_GetDict(PyImport_AddModule("__main__"));
    const bool bound = object != nullptr && PyDict_SetItemString(main, name, object) == 0;
    Py_XDECREF(object);
    if (!bound) {
        ADD_FAILURE() << "the document was not given to the script as " << name;
        return nullptr;
    }
    return document;
}

TEST(ChunkImportExport, RefusedArgumentsRaiseTheirMessagesBeforeAnyTaskRuns) {
    ScratchDirectory dir;
    const ScopedWorkingDirectory inside(dir.path());
    ORB_EXPECT_SCRIPT("folder = '" + dir.path() + R"('
import os
document = Orbisculp.Document()
c = document.addChunk()
cs = Orbisculp.CoordinateSystem('EPSG::4326')
fmt_model = "format should be in ['3ds', 'obj', 'ply', 'vrml', 'collada', 'dxf', 'dxf-3dface', 'fbx', 'pdf', 'u3d', 'stl', 'kmz']"
cases = [
    (lambda: c.importMasks(method='Alpha'), TypeError,
     "method should be in ['alpha', 'file', 'background', 'model']"),
    (lambda: c.importMasks(method='bad', operation='bad'), TypeError,
     "method should be in ['alpha', 'file', 'background', 'model']"),
    (lambda: c.importMasks(operation='Union'), TypeError,
     "operation should be in ['replacement', 'union', 'intersection', 'difference']"),
    (lambda: c.importMasks(cameras=5), TypeError, 'object is not a sequence'),
    (lambda: c.importMasks(cameras=[1]), ValueError, 'value is not a Camera object'),
    (lambda: c.importMasks(tolerance=2**32), OverflowError, None),
    (lambda: c.importModel('m.wrl', format='wrl'), TypeError,
     "format should be in ['obj', 'ply', '3ds', 'dae', 'dxf', 'fbx', 'u3d', 'stl']"),
    (lambda: c.importModel('m.obj', format='bad', shift=(1, 2)), TypeError,
     "format should be in ['obj', 'ply', '3ds', 'dae', 'dxf', 'fbx', 'u3d', 'stl']"),
    (lambda: c.importModel('m.obj', shift=(1, 2)), TypeError, 'shift should be a 3-element vector'),
    (lambda: c.importModel('m.obj', projection='EPSG::4326'), TypeError, None),
    (lambda: c.importModel('m.obj', progress=3), TypeError, 'progress is not a callable'),
    (lambda: c.importDem('d.tif', projection=1), TypeError, None),
    (lambda: c.importShapes('a.shp', boundary=1), TypeError, None),
    (lambda: c.importShapes('a.shp', progress=print), TypeError, None),
    (lambda: c.importCameras(format='bal'), TypeError,
     "format should be in ['xml', 'bingo', 'bundler', 'rzml', 'visionmap']"),
    (lambda: c.exportDem('d.tif', format='bad', region=[1]), TypeError,
     "expected string value in ['tif', 'asc', 'bil', 'xyz', 'kmz']"),
    (lambda: c.exportDem('d.tif', region=[0, 0, 1, 1]), TypeError,
     'expected (x0, y0, x1, y1) tuple'),
    (lambda: c.exportDem('d.tif', region=(0, 0, 1, 'x')), TypeError, None),
    (lambda: c.exportDem('d.tif', nodata=1e300), OverflowError,
     'nodata must be between -3.4028234663852886e+38 and 3.4028234663852886e+38, not 1e+300'),
    (lambda: c.exportDem('d.tif', nodata=-1e300), OverflowError, None),
    (lambda: c.exportDem('d.tif', nodata=-3.5e38), OverflowError,
     'nodata must be between -3.4028234663852886e+38 and 3.4028234663852886e+38, not -3.5e+38'),
    (lambda: c.exportDem('d.tif', blockw=2**31), OverflowError, None),
    (lambda: c.exportDem('d.tif', blockw=2**32 + 256, blockh=256), OverflowError, None),
    (lambda: c.exportOrthomosaic('o.tif', format='TIF'), TypeError,
     "expected string value in ['tif', 'jpg', 'png', 'kmz']"),
    (lambda: c.exportOrthomosaic('o.tif', tiff_compression='zip'), TypeError,
     "expected string value in ['none', 'lzw', 'jpeg', 'packbits', 'deflate']"),
    (lambda: c.exportOrthomosaic('o.tif', format='x', tiff_compression='zip'), TypeError,
     "expected string value in ['tif', 'jpg', 'png', 'kmz']"),
    (lambda: c.exportOrthomosaic('o.tif', region=(0, 0, 10)), TypeError,
     'region should be (x0, y0, x1, y1) tuple'),
    (lambda: c.exportOrthomosaic('o.tif', raster_transform=1), TypeError, None),
    (lambda: c.exportOrthophotos('{filename}.tif', tiff_compression='zip'), TypeError,
     "expected string value in ['none', 'lzw', 'jpeg', 'packbits', 'deflate']"),
    (lambda: c.exportOrthophotos('{filename}.tif', region=[0, 0, 1, 1]), TypeError,
     'region should be (x0, y0, x1, y1) tuple'),
    (lambda: c.exportModel('m.obj', format='OBJ'), TypeError, fmt_model),
    (lambda: c.exportModel('m.obj', texture=0, texture_format='bad'), TypeError,
     "texture_format should be in ['jpg', 'png', 'tif', 'exr', 'bmp']"),
    (lambda: c.exportModel('m.obj', shift=[1, 2, 3, 4]), TypeError,
     'shift should be a 3-element vector'),
    (lambda: c.exportModel('m.obj', precision=2**32 + 6), OverflowError, None),
    (lambda: c.exportPoints('p.las', source=Orbisculp.ModelData), ValueError,
     'unsupported data source'),
    (lambda: c.exportPoints('p.las', source=Orbisculp.ElevationData), ValueError,
     'unsupported data source'),
    (lambda: c.exportPoints('p.oc3', source=Orbisculp.PointCloudData, format='oc3'), TypeError,
     'sparse point cloud export in oc3 format is not supported'),
    (lambda: c.exportPoints('p.las', format='LAS'), TypeError,
     "format should be in ['obj', 'ply', 'xyz', 'las', 'laz', 'e57', 'cl3', 'pts', 'u3d', 'pdf', 'potree', 'oc3']"),
    (lambda: c.exportPoints('p.las', classes=[]), TypeError, 'classes should be a list of int'),
    (lambda: c.exportPoints('p.las', classes=[2, 2**32]), TypeError,
     'classes should be a list of int'),
    (lambda: c.exportTiledModel('t', format='tls', mesh_format='x3d'), TypeError,
     "mesh_format should be in ['3ds', 'obj', 'ply', 'vrml', 'collada', 'dxf', 'fbx', 'pdf', 'u3d', 'stl']"),
    (lambda: c.exportTiledModel('t', format='osgb'), TypeError,
     "format should be in ['tls', 'lod', 'zip']"),
    (lambda: c.exportMatches('m.txt', format='bundler'), TypeError,
     "format should be in ['bingo', 'orima', 'patb']"),
    (lambda: c.exportCameras('c.txt', format='bal'), TypeError,
     "format should be in ['xml', 'chan', 'boujou', 'bundler', 'rzml', 'opk', 'patb', 'bingo', 'aerosys', 'inpho']"),
    (lambda: c.exportCameras('c.chn', format='chan', rotation_order='XYZ'), TypeError,
     "rotation_order should be in ['xyz', 'xzy', 'yxz', 'yzx', 'zxy', 'zyx']"),
    (lambda: c.exportCameras('c.xml', projection=cs), ValueError,
     'projection is not supported by the xml format'),
    (lambda: c.exportCameras('c.txt', format='opk', projection=cs), ValueError,
     'projection needs a georeferenced chunk (a complete transform in a coordinate system that is not local)'),
    (lambda: c.exportShapes('s.shp', items='lines'), TypeError,
     "items should be in ['points', 'polylines', 'polygons']"),
    (lambda: c.exportContours('c.shp', items='points'), TypeError,
     "items should be in ['polylines', 'polygons']"),
    (lambda: c.exportReport('r.pdf', progress=3), TypeError, 'progress is not a callable'),
    (lambda: c.exportShapes('s.shp', progress=print), TypeError, None),
]
for i, (call, kind, message) in enumerate(cases):
    try:
        call()
        raise AssertionError(f'case {i}: nothing raised')
    except kind as e:
        assert message is None or str(e) == message, (i, str(e))
assert os.listdir(folder) == [], os.listdir(folder)
for name in ('importMasks', 'importModel', 'importDem', 'importShapes', 'importCameras',
             'exportDem', 'exportOrthophotos', 'exportOrthomosaic', 'exportModel', 'exportPoints',
             'exportTiledModel', 'exportMatches', 'exportCameras', 'exportShapes',
             'exportContours', 'exportReport'):
    doc = getattr(Orbisculp.Chunk, name).__doc__
    assert doc.startswith(name + '(') and doc.endswith(':rtype: bool'), name
)");
}

TEST(ChunkImportExport, TaskFailuresAreFalseWithTheirErrorLine) {
    struct Case {
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {"c.exportDem('d.tif')", "Error: Null elevation"},
        {"c.exportOrthomosaic('o.tif')", "Error: Null orthomosaic"},
        {"c.exportModel('m.obj')", "Error: Null model"},
        {"c.exportPoints('p.las', source=Orbisculp.PointCloudData)", "Error: Null point cloud"},
        {"c.exportShapes('s.kml')", "Error: Null shapes"},
        {"c.exportContours('s.kml')", "Error: Null contours"},
        {"c.exportCameras()", "Error: "},
        {"c.exportOrthophotos('{filename}.tif')", "Error: Missing orthomosaic"},
        {"c.exportTiledModel('t.zip')", "Error: Null tiled model"},
        {"c.exportMatches('m.txt')", "Error: Null point cloud"},
        {"c.importModel('m.wrl')", "Error: Null reader"},
        {"c.importDem('d.tif')", "Error: Empty frame path"},
        {"c.importShapes('a.txt')", "Error: Can't import shapes: a.txt"},
        {"c.importMasks(tolerance=256, method='background')", "Error: Invalid parameter"},
    };
    ScratchDirectory dir;
    const ScopedWorkingDirectory inside(dir.path());
    for (const Case& c : cases) {
        const testing::ScriptRun run = testing::runScriptText(
            std::string("document = Orbisculp.Document()\nc = document.addChunk()\nresult = ") +
            c.call + "\nassert result is False, result\n");
        EXPECT_TRUE(run.ok) << c.call << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.call << ": " << run.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Each frame's report onto the one path would leave only the last: refused before any is written.
TEST(ChunkImportExport, AReportOfSeveralFramesNeedsAFrameField) {
    ScratchDirectory dir;
    const std::string report = dir / "report.pdf";
    { std::ofstream(report) << "old"; }
    const testing::ScriptRun run = testing::runScriptText(
        "document = Orbisculp.Document()\n"
        "c = document.addChunk()\n"
        "c.addFrame()\n"
        "assert c.exportReport('" +
        report + "') is False\n");
    EXPECT_TRUE(run.ok) << run.err;
    EXPECT_NE(run.err.find("has no {frame} field"), std::string::npos) << run.err;
    std::ifstream in(report);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

// A camera file in a projection: the positions of a georeferenced chunk (UTM 33N at the central
// meridian, northing 5000000) come out in degrees for OPK and CHAN alike, in metres without one.
TEST(ChunkImportExport, CameraExportsUseTheGivenProjection) {
    const auto chunk = export_test::sceneChunk();
    export_test::georeference(*chunk);
    const auto document = documentForScript(chunk, "geo");
    ASSERT_TRUE(document);
    ScratchDirectory dir;
    ORB_EXPECT_SCRIPT("folder = '" + dir.path() + R"('
import re
def numbers(path):
    with open(path) as f:
        return [float(x) for x in re.findall(r'-?\d+\.\d+', f.read())]
c = geo.chunk
wgs84 = Orbisculp.CoordinateSystem('EPSG::4326')
for fmt in ('opk', 'chan'):
    assert c.exportCameras(f'{folder}/plain.{fmt}', format=fmt)
    assert c.exportCameras(f'{folder}/wgs84.{fmt}', format=fmt, projection=wgs84)
    plain, wgs = numbers(f'{folder}/plain.{fmt}'), numbers(f'{folder}/wgs84.{fmt}')
    assert not any(14.9 < v < 15.1 for v in plain), (fmt, plain)
    assert any(14.9 < v < 15.1 for v in wgs) and any(45.0 < v < 45.3 for v in wgs), (fmt, wgs)
try:
    c.exportCameras(f'{folder}/c.xml', projection=wgs84)
    raise AssertionError('xml took a projection')
except ValueError:
    pass
del geo
)");
}

// A script's shift is taken off the written coordinates and added back to the read ones: a
// model exported with a shift and imported with the same shift is the model it was.
TEST(ChunkImportExport, AShiftIsTakenOffOnExportAndAddedBackOnImport) {
    const auto document = documentForScript(export_test::sceneChunk(), "scene");
    ASSERT_TRUE(document);
    ScratchDirectory dir;
    ORB_EXPECT_SCRIPT("folder = '" + dir.path() + R"('
def vertices(path):
    with open(path) as f:
        return [tuple(float(v) for v in line.split()[1:4]) for line in f if line.startswith('v ')]
c = scene.chunk
assert c.exportModel(f'{folder}/plain.obj', texture=False, cameras=False)
assert c.exportModel(f'{folder}/shifted.obj', texture=False, cameras=False,
                     shift=Orbisculp.Vector([100, 200, 0]))
plain, shifted = vertices(f'{folder}/plain.obj'), vertices(f'{folder}/shifted.obj')
assert len(plain) == 9 and len(shifted) == 9
for p, s in zip(plain, shifted):
    assert abs(s[0] - (p[0] - 100)) < 1e-6 and abs(s[1] - (p[1] - 200)) < 1e-6, (p, s)
    assert abs(s[2] - p[2]) < 1e-6
assert c.importModel(f'{folder}/shifted.obj', shift=(100, 200, 0))
assert c.exportModel(f'{folder}/again.obj', texture=False, cameras=False)
for p, a in zip(plain, vertices(f'{folder}/again.obj')):
    assert all(abs(x - y) < 1e-6 for x, y in zip(p, a)), (p, a)
del scene
)");
}

// Every camera format a script both exports and imports gives back the cameras of a chunk that
// the script levelled as the example does (its transform set from a matrix): the transform stays,
// so the products stay in register, and each camera comes back where it stood in the world (to
// within BINGO's millimetre; the others write every digit).
TEST(ChunkImportExport, ACameraRoundTripLeavesALevelledChunkWhereItWas) {
    const auto document = documentForScript(export_test::surveyChunk(), "survey");
    ASSERT_TRUE(document);
    ScratchDirectory dir;
    ORB_EXPECT_SCRIPT("folder = '" + dir.path() + R"('
c = survey.chunk
c.transform.matrix = Orbisculp.Matrix([[0.6, -0.64, 0.48, 1.5], [0.8, 0.48, -0.36, -2.0],
                                       [0.0, 0.6, 0.8, 5.25], [0, 0, 0, 1]])
levelled = c.transform.matrix
where = {camera.label: levelled.mulp(camera.center) for camera in c.cameras}
for fmt, within in (('xml', 1e-9), ('bundler', 1e-9), ('rzml', 1e-9), ('opk', 1e-9),
                    ('bingo', 1e-3)):
    assert c.exportCameras(f'{folder}/cameras.{fmt}', format=fmt), fmt
    assert c.importCameras(f'{folder}/cameras.{fmt}', format=fmt), fmt
    now = c.transform.matrix
    assert all(now[i, j] == levelled[i, j] for i in range(4) for j in range(4)), (fmt, now)
    for camera in c.cameras:
        moved = (now.mulp(camera.center) - where[camera.label]).norm()
        assert moved < within, (fmt, camera.label, moved)
del survey
)");
}

// importCameras follows its read and its parse in its progress callable, up to 95 just before the
// chunk changes; raising in it in the read, in the parse or there stops the import with
// KeyboardInterrupt (the callable's exception its cause), the cameras where they stood.
TEST(ChunkImportExport, ImportCamerasFollowsItsProgressAndStopsWhereItRaises) {
    const auto document = documentForScript(export_test::surveyChunk(), "survey");
    ASSERT_TRUE(document);
    ScratchDirectory dir;
    ORB_EXPECT_SCRIPT("folder = '" + dir.path() + R"('
c = survey.chunk
path = folder + '/cameras.xml'
assert c.exportCameras(path, format='xml')
text = open(path).read()
at = text.index('?>') + 2
with open(path, 'w') as f:
    f.write(text[:at] + ('<!--' + 'c' * 100 + '-->\n') * 50000 + text[at:])
for camera in c.cameras:  # a metre off where the file stands them
    if camera.transform is not None:
        camera.transform = Orbisculp.Matrix.Translation(Orbisculp.Vector([1, 0, 0])) * camera.transform
where = [tuple(camera.center) for camera in c.cameras if camera.transform is not None]
try:
    c.importCameras(path, format='xml', progress=3)
    raise AssertionError('a number taken for a callable')
except TypeError as e:
    assert str(e) == 'progress is not a callable', e
class Stop(Exception):
    pass
for name, here in (('read', lambda p: 0 < p <= 40), ('parse', lambda p: 40 < p < 90),
                   ('before the change', lambda p: p == 95)):
    seen = []
    def stop(p):
        seen.append(p)
        if here(p):
            raise Stop(name)
    try:
        c.importCameras(path, format='xml', progress=stop)
        raise AssertionError(name + ': not stopped')
    except KeyboardInterrupt as e:
        assert isinstance(e.__cause__, Stop), (name, repr(e.__cause__))
    assert any(here(p) for p in seen), (name, seen)
    assert [tuple(camera.center) for camera in c.cameras if camera.transform is not None] == where, name
seen = []
assert c.importCameras(path, format='xml', progress=seen.append) is True
assert seen == sorted(seen) and seen[-1] == 95, seen
assert [tuple(camera.center) for camera in c.cameras if camera.transform is not None] != where
assert any(0 < p <= 40 for p in seen) and any(40 < p < 90 for p in seen), seen
del survey
)");
}

// A VisionMap report whose numbers do not all read whole is imported without the lines that hold
// them, True, with a RuntimeWarning naming the first such field; its camera keeps no pose from
// it ("nan" read as 0 before).
TEST(ChunkImportExport, AVisionMapReportWithFieldsThatAreNoNumberWarns) {
    ScratchDirectory dir;
    ORB_EXPECT_SCRIPT("folder = '" + dir.path() + R"('
import warnings
d = Orbisculp.Document()
c = d.addChunk()
s = c.addSensor()
s.width, s.height = 100, 80
for label in ('a.tif', 'b.tif'):
    camera = c.addCamera()
    camera.label = label
    camera.sensor = s
def line(name, omega):
    fields = [name, '1'] + ['0'] * 6 + ['47.5', '8.5', '300'] + ['0'] * 3 + [omega, '0', '0']
    fields += ['0'] * 3 + ['x', 'y'] + ['80', '100', '90'] + ['0'] * 9
    return '\t'.join(fields) + '\n'
path = folder + '/report.txt'
with open(path, 'w') as f:
    f.write('head\n' * 5 + line('a', 'nan') + line('b', '0'))
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter('always')
    assert c.importCameras(path, format='visionmap') is True
said = [str(w.message) for w in caught if w.category is RuntimeWarning]
assert said == ['importCameras: ' + path + ': 1 row and 1 field could not be read, the first on '
                'line 6: "nan" is no number; the rest was imported'], said
a, b = c.cameras
assert a.transform is None and b.transform is not None, (a.transform, b.transform)
)");
}

// An OPK list whose numbers do not all read whole is imported, True, with a RuntimeWarning
// naming the first field that is no number; its line poses nothing ("8,5" posed the camera at 8
// before), and a script that makes warnings errors gets one.
TEST(ChunkImportExport, AnOpkListWithFieldsThatAreNoNumberWarns) {
    ScratchDirectory dir;
    ORB_EXPECT_SCRIPT("folder = '" + dir.path() + R"('
import warnings
d = Orbisculp.Document()
c = d.addChunk()
for label in ('a.tif', 'b.tif'):
    camera = c.addCamera()
    camera.label = label
path = folder + '/poses.opk'
with open(path, 'w') as f:
    f.write('# Cameras (2)\na.tif\t8,5\t47.5\t300\t0\t0\t0\nb.tif\t8.5\t47.5\t300\t0\t0\t0\n')
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter('always')
    assert c.importCameras(path, format='opk') is True
said = [str(w.message) for w in caught if w.category is RuntimeWarning]
assert said == ['importCameras: ' + path + ': 1 row and 1 field could not be read, the first on '
                'line 2: "8,5" is no number; the rest was imported'], said
a, b = c.cameras
assert a.transform is None and b.transform is not None, (a.transform, b.transform)
assert a.reference.location is None, a.reference.location
with warnings.catch_warnings():
    warnings.simplefilter('error')
    try:
        c.importCameras(path, format='opk')
        raise AssertionError('no warning')
    except RuntimeWarning as e:
        assert '"8,5" is no number' in str(e), e
)");
}

// A camera file whose camera reference does not read whole is imported, True, with a
// RuntimeWarning naming the value; the camera keeps its own reference ("12abc" made it 12).
TEST(ChunkImportExport, ACameraFileWithReferenceValuesThatAreNoNumberWarns) {
    ScratchDirectory dir;
    ORB_EXPECT_SCRIPT("path = '" + (dir / "cameras.xml") + R"('
import warnings
d = Orbisculp.Document()
c = d.addChunk()
s = c.addSensor()
s.width, s.height = 100, 80
camera = c.addCamera()
camera.label = 'a.tif'
camera.sensor = s
camera.transform = Orbisculp.Matrix([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
camera.reference.location = Orbisculp.Vector([1011.5, 2.5, 3.5])
assert c.exportCameras(path) is True
text = open(path).read()
assert text.count('x="1011.5"') == 1, text
open(path, 'w').write(text.replace('x="1011.5"', 'x="12abc"'))
camera.reference.location = Orbisculp.Vector([9, 9, 9])
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter('always')
    assert c.importCameras(path, format='xml') is True
said = [str(w.message) for w in caught if w.category is RuntimeWarning]
assert said == ['importCameras: ' + path + ': 1 entry and 1 value could not be read, the first '
                'at camera "a.tif", attribute "x": "12abc" is no number; the rest was '
                'imported'], said
assert list(camera.reference.location) == [9, 9, 9], camera.reference.location
assert camera.transform is not None
)");
}

}  // namespace chunk_io_test
}  // namespace orb
