// The whole module as inspect sees it: every method has a signature, no default shows as
// Ellipsis, passing the defaults shown does what leaving them out does (a default that is no
// plain value shows as None, which the methods take as not given), a value of the wrong kind in
// an integer argument, or an argument given both by position and by name, is refused by the
// argument's name, and a str given for a list is one item or refused by the argument's name.

#include <gtest/gtest.h>

#include "foundation/testing/test_scratch_directory.h"
#include "scripting/document/testing/script_checks.h"

namespace orb {
namespace module_signatures_test {

// A new object of each type whose methods the walks call, values for the arguments they need by
// name, and the walk over every method of the module.
const char kSamples[] = R"(
import inspect, os, re
import Orbisculp
keep = []  # the documents of the objects made, alive for the whole walk

def chunk():
    d = Orbisculp.Document()
    keep.append(d)
    return d.addChunk()

def marker():
    return chunk().addMarker()

def shape():
    shapes = Orbisculp.Shapes()
    keep.append(shapes)
    return shapes.addShape()

# A new object of each type whose methods the walk calls.
made = {
    'Calibration': Orbisculp.Calibration,
    'Camera': lambda: chunk().addCamera(),
    'CameraGroup': lambda: chunk().addCameraGroup(),
    'Chunk': chunk,
    'CirTransform': lambda: Orbisculp.CirTransform(chunk()),
    'CoordinateSystem': lambda: Orbisculp.CoordinateSystem('LOCAL'),
    'DenseCloud': Orbisculp.DenseCloud,
    'DepthMap': Orbisculp.DepthMap,
    'DepthMaps': Orbisculp.DepthMaps,
    'Document': Orbisculp.Document,
    'Image': lambda: Orbisculp.Image(2, 2, 'RGB'),
    'Marker': marker,
    'MarkerProjections': lambda: marker().projections,
    'Mask': Orbisculp.Mask,
    'Matrix': lambda: Orbisculp.Matrix.Diag((1, 1, 1)),
    'MetaData': Orbisculp.MetaData,
    'Model': Orbisculp.Model,
    'Orthomosaic': Orbisculp.Orthomosaic,
    'Photo': Orbisculp.Photo,
    'PointCloud': Orbisculp.PointCloud,
    'RasterTransform': lambda: Orbisculp.RasterTransform(chunk()),
    'Sensor': lambda: chunk().addSensor(),
    'Shape': shape,
    'Shapes': Orbisculp.Shapes,
    'Thumbnail': Orbisculp.Thumbnail,
    'Utils': Orbisculp.Utils,
    'Vector': lambda: Orbisculp.Vector((1, 2, 3)),
}
# Values for the arguments a method needs, by name.
needed = {
    'calib': lambda: Orbisculp.Calibration(), 'channels': lambda: 'RGB',
    'chunks': lambda: [], 'classes': lambda: [1], 'color': lambda: (0, 0, 0),
    'crs': lambda: 'LOCAL', 'data': lambda: b'\0' * 12, 'document': Orbisculp.Document,
    'face_count': lambda: 10, 'func': lambda: print, 'height': lambda: 2,
    'image': lambda: Orbisculp.Image(2, 2, 'RGB'), 'index': lambda: 0, 'items': lambda: [],
    'label': lambda: 'x', 'message': lambda: 'x', 'batch_id': lambda: 0, 'node_id': lambda: 0,
    'path': lambda: os.path.join(folder, 'sample.txt'), 'paths': lambda: [], 'page': lambda: 0,
    'point': lambda: Orbisculp.Vector((0, 0, 1)), 'point1': marker, 'point2': marker,
    'point_classes': lambda: [1], 'priority': lambda: 0, 'projection': lambda: (0, 0),
    'size': lambda: 1, 'cameras': lambda: [], 'vector': lambda: (0, 0, 1),
    'width': lambda: 2, 'host': lambda: '127.0.0.1', 'tasks': lambda: [],
    'background': lambda: Orbisculp.Image(2, 2, 'RGB'), 'matrix': lambda: Orbisculp.Matrix.Diag((1, 1, 1)),
    'angles': lambda: (0, 0, 0), 'transform': lambda: Orbisculp.Matrix.Diag((1, 1, 1, 1)),
    'to': lambda: Orbisculp.CoordinateSystem('LOCAL'), 'from_': lambda: Orbisculp.CoordinateSystem('LOCAL'),
    'format': lambda: 'csv', 'text': lambda: 'x', 'proj': lambda: (0, 0),
    'calibration': lambda: Orbisculp.Calibration(), 'calib0': lambda: Orbisculp.Calibration(),
    'calib1': lambda: Orbisculp.Calibration(), 'trans0': lambda: Orbisculp.Matrix.Diag((1, 1, 1, 1)),
    'trans1': lambda: Orbisculp.Matrix.Diag((1, 1, 1, 1)), 'scale': lambda: (1, 1, 1),
    'R': lambda: Orbisculp.Matrix.Diag((1, 1, 1)),
}
# Types whose methods reach the user (dialogs, the network) or print: signatures and argument
# checks only.
only_arguments = {'Application', 'ConsolePane', 'NetworkClient'}

def methods():
    for type_name in sorted(dir(Orbisculp)):
        t = getattr(Orbisculp, type_name)
        if not isinstance(t, type) or t.__module__ != 'Orbisculp':
            continue
        for name, m in sorted(vars(t).items()):
            if name.startswith('__') or not callable(m) or isinstance(m, type):
                continue
            yield type_name, t, name, m

def call(owner, name, sig, values):
    # Positional-only arguments by position, the others by name.
    args = [values.pop(p.name) for p in sig.parameters.values()
            if p.kind == p.POSITIONAL_ONLY and p.name in values and p.name != 'self']
    return lambda: getattr(owner, name)(*args, **values)

def callable_methods():
    # Each method the walks can call: its signature, parameters, a maker of its owner and the
    # values of its required arguments.
    for type_name, t, name, m in methods():
        try:
            sig = inspect.signature(m)
        except ValueError:
            continue
        params = list(sig.parameters.values())[1:]  # after self (type)
        required = [p for p in params if p.default is p.empty]
        static = isinstance(m, classmethod) or type(m).__name__ == 'classmethod_descriptor'
        if (not static and type_name not in made and type_name not in only_arguments) or \
                any(p.name not in needed for p in required):
            continue
        owner = (lambda t=t: t) if static else \
            (lambda n=type_name, t=t: made[n]() if n in made else t())
        yield ('%s.%s' % (type_name, name), name, m, sig, params, owner,
               lambda r=required: {p.name: needed[p.name]() for p in r})

def names_argument(message, name):
    # The module's ways of naming an argument in a refusal.
    return ("'%s'" % name) in message or re.search(
        r'\bas %s\b|^%s should be\b' % (re.escape(name), re.escape(name)), message)

def outcome(f):
    try:
        r = f()
        return ('returned', type(r).__name__, r if isinstance(r, (bool, int, float, str)) else None)
    except Exception as e:
        return ('raised', type(e).__name__, str(e))

)";

// Runs `walk` after the samples, in a scratch folder of its own.
void expectWalk(const std::string& walk) {
    ScratchDirectory dir;
    const ScopedWorkingDirectory inside(dir.path());
    ORB_EXPECT_SCRIPT("folder = '" + dir.path() + "'\n" + kSamples + walk);
}

TEST(ModuleSignatures, ShownDefaultsActAsLeftOutAndIntegerArgumentsNameThemselves) {
    expectWalk(R"(
unsigned, ellipsis, differ, unnamed, no_sample = [], [], [], [], set()
walked = 0
for type_name, t, name, m in methods():
    try:
        sig = inspect.signature(m)
    except ValueError:
        unsigned.append('%s.%s' % (type_name, name))
        continue
    params = [p for p in sig.parameters.values() if p.name not in ('self', 'type')]
    ellipsis += ['%s.%s(%s)' % (type_name, name, p.name) for p in params if p.default is Ellipsis]
    required = [p for p in params if p.default is p.empty]
    defaulted = [p for p in params if p.default is not p.empty]
    static = isinstance(m, classmethod) or type(m).__name__ == 'classmethod_descriptor'
    def owner():
        return t if static else made[type_name]()
    if not static and type_name not in made and type_name not in only_arguments:
        if defaulted:
            no_sample.add('object ' + type_name)
        continue
    missing = [p.name for p in required if p.name not in needed]
    if missing:
        no_sample.update('%s.%s(%s)' % (type_name, name, n) for n in missing)
        continue
    def base():
        return {p.name: needed[p.name]() for p in required}
    # Passing the defaults shown does what leaving them out does.
    if defaulted and type_name not in only_arguments:
        walked += 1
        left_out = outcome(call(owner(), name, sig, base()))
        shown = base()
        shown.update({p.name: p.default for p in defaulted})
        given = outcome(call(owner(), name, sig, shown))
        if left_out != given:
            differ.append('%s.%s: %r, with the defaults shown %r' % (type_name, name, left_out, given))
    # A value of the wrong kind in an integer argument is refused by the argument's name.
    doc = m.__doc__ or ''
    for p in params:
        typed = re.search(r':type %s: (?:[^\n]* or )?(int|bool)\b' % re.escape(p.name.rstrip('_')),
                          doc)
        if not typed:
            continue
        values = base()
        values[p.name] = 'x'
        if static:
            f = call(t, name, sig, values)
        else:
            f = call(owner() if type_name not in only_arguments else t(), name, sig, values)
        kind, exception, message = outcome(f)
        if typed.group(1) == 'bool' and exception != 'TypeError':
            continue  # a flag may take any value by its truth
        if exception != 'TypeError' or ("'%s'" % p.name.rstrip('_')) not in message:
            unnamed.append('%s.%s(%s): %s %s' % (type_name, name, p.name, exception, message))
assert not unsigned, 'methods without a signature: %s' % unsigned
assert not ellipsis, 'defaults shown as Ellipsis: %s' % ellipsis
assert not no_sample, 'no sample for %s' % sorted(no_sample)
assert not differ, 'defaults shown that act otherwise:\n' + '\n'.join(differ)
assert not unnamed, 'integer arguments refused without their names:\n' + '\n'.join(unnamed)
assert walked > 40, walked
)");
}

// An argument given both by position and by name is refused by its name, whatever the number of
// arguments the method takes (the interpreter's own count, "takes at most 1 argument (2 given)",
// named none).
TEST(ModuleSignatures, AnArgumentGivenByPositionAndByNameIsRefusedByItsName) {
    expectWalk(R"(
unnamed, walked = [], 0
for where, name, m, sig, params, owner, base in callable_methods():
    if not params or params[0].kind != params[0].POSITIONAL_OR_KEYWORD:
        continue
    first = params[0]
    values = base()
    if first.name in values:
        value = values.pop(first.name)
    elif first.name in needed:
        value = needed[first.name]()
    else:
        value = first.default
    if value is None:
        continue  # None in its place is no argument given (arguments.h)
    values[first.name] = value
    walked += 1
    kind, exception, message = outcome(lambda: getattr(owner(), name)(value, **values))
    if exception != 'TypeError' or ("'%s'" % first.name) not in message:
        unnamed.append('%s(%s): %s %s' % (where, first.name, exception, message))
assert not unnamed, 'given twice, refused without the name:\n' + '\n'.join(unnamed)
assert walked > 60, walked
)");
}

// A str where a list or a sequence is expected (a list, a tuple, a point, a region, a matrix) is
// one path, where the list holds paths, or TypeError naming the argument: never the list of its
// characters. Every argument of every method is also given a str and the list of its characters:
// an argument that answers both alike, where a number is answered otherwise, took the str as its
// characters, whatever its documentation says.
TEST(ModuleSignatures, TextForAListIsOneItemOrRefusedByTheArgumentsName) {
    expectWalk(R"(
photo = os.path.join(folder, 'photo.pgm')
with open(photo, 'wb') as f:
    f.write(b'P5 4 4 255\n' + bytes(range(16)))
misread, characters, walked, probed = [], [], 0, 0
for where, name, m, sig, params, owner, base in callable_methods():
    doc = m.__doc__ or ''
    for p in params:
        arg = p.name.rstrip('_')
        def run(value):
            values = base()
            values[p.name] = value
            for q in params[:params.index(p)]:  # the positional arguments before it
                if q.kind == q.POSITIONAL_ONLY and q.name not in values:
                    values[q.name] = q.default
            return outcome(call(owner(), name, sig, values))
        typed = re.search(r':type %s: ([^\n]*)' % re.escape(arg), doc)
        said = re.search(r':arg %s: ([^\n]*)' % re.escape(arg), doc)
        kind = (typed.group(1) if typed else '') + ' ' + (said.group(1) if said else '')
        listed = re.search(r'\b(list|tuple|sequence)\b|Vector|Matrix', kind)
        # A text that passes reaches the user or the network there: lists only.
        if listed or where.split('.')[0] not in only_arguments:
            as_text = run('xy')
            if as_text[0] == 'raised':
                probed += 1
                if as_text == run(['x', 'y']) and as_text != run(12345):
                    characters.append('%s(%s=str): %r' % (where, p.name, as_text))
        if not listed:
            continue
        walked += 1
        as_list, as_path = run([photo]), run(photo)
        if as_list[0] == 'returned' and as_path == as_list:
            continue  # one item
        if as_path[1] != 'TypeError' or not names_argument(as_path[2], arg):
            misread.append('%s(%s=str): %r, as a list %r' % (where, p.name, as_path, as_list))
assert not characters and not misread, (
    'text taken as its characters:\n' + '\n'.join(characters) +
    '\ntext for a list refused without the name:\n' + '\n'.join(misread))
assert walked > 40 and probed > 200, (walked, probed)
)");
}

// A number a method keeps or hands on as a float (3.5e38 against float's 3.4028e38) would become
// an infinity: every float argument of every method is given 3.5e38 and -3.5e38, and nothing
// the call answers or writes may be infinite. An argument refused for float's range is refused
// by its name, both ways, and takes 3.4e38 unless its own range is narrower, which the task then
// names with the number given. The single-precision arguments the table lists must be found so
// (the walk fails when it finds none).
TEST(ModuleSignatures, FloatArgumentsRefuseWhatFloatCannotHoldByTheirNames) {
    expectWalk(R"(
import io, math, sys
inside, outside = 3.4e38, 3.5e38

def attached_cloud():
    c = chunk()
    c.dense_cloud = Orbisculp.DenseCloud()
    return c.dense_cloud

made['DenseCloud'] = attached_cloud  # a cloud of a frame runs its tasks

# The single-precision arguments: True where the argument's own range holds 3.4e38.
single = {
    'Chunk.buildContours(interval)': True, 'Chunk.buildContours(min_value)': True,
    'Chunk.buildContours(max_value)': True, 'Chunk.exportDem(nodata)': True,
    'Chunk.buildPoints(error)': False, 'DenseCloud.selectMaskedPoints(softness)': False,
}

def limit(name, x):
    return '%s must be between -3.4028234663852886e+38 and 3.4028234663852886e+38, not %r' % (
        name, x)

def said(f):
    # The outcome of f and what it wrote on sys.stdout and sys.stderr.
    streams = sys.stdout, sys.stderr
    sys.stdout = sys.stderr = io.StringIO()
    try:
        result = outcome(f)
        return result, sys.stdout.getvalue()
    finally:
        sys.stdout, sys.stderr = streams

def infinite(result, text):
    number = result[2] if result[0] == 'returned' else None
    return (isinstance(number, float) and not math.isfinite(number)) or \
        re.search(r'\binf\b', text + ' ' + str(result[2] if result[0] == 'raised' else ''))

failures, narrow, walked = [], set(), 0
for where, name, m, sig, params, owner, base in callable_methods():
    if where.split('.')[0] in only_arguments:
        continue  # a dialog's answer: never kept as a float
    doc = m.__doc__ or ''
    for p in params:
        arg = p.name.rstrip('_')
        typed = re.search(r':type %s: ([^\n]*)' % re.escape(arg), doc)
        if not (typed and re.match(r'float\b', typed.group(1))) and not (
                isinstance(p.default, float)):
            continue
        walked += 1
        key = '%s(%s)' % (where, p.name)
        def run(value):
            values = base()
            values[p.name] = value
            return said(call(owner(), name, sig, values))
        refused = 0
        for value in (outside, -outside):
            result, text = run(value)
            if infinite(result, text):
                failures.append('%s = %r became infinite: %r %r' % (key, value, result, text))
            if result[1] == 'OverflowError':
                refused += 1
                if result[2] != limit(arg, value):
                    failures.append('%s = %r: %s' % (key, value, result[2]))
        if refused == 0:
            continue
        narrow.add(key)
        if refused != 2:
            failures.append('%s refused only one of +-%r' % (key, outside))
        result, text = run(inside)
        if result[1] == 'OverflowError' or infinite(result, text):
            failures.append('%s = %r: %r %r' % (key, inside, result, text))
        held = single.get(key, True)
        if held == ('Invalid parameter' in text) or (not held and '3.4e+38 is outside' not in text):
            failures.append('%s = %r, its range %s it: %r' % (
                key, inside, 'holds' if held else 'refuses', text))
missing = sorted(set(single) - narrow)
assert not failures and not missing, '\n'.join(failures + ['not refused: %s' % missing])
assert walked > 20, walked
)");
}

}  // namespace module_signatures_test
}  // namespace orb
