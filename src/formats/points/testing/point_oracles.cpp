/*
 * Reads point files with outside tools, so that writers can be compared with code that shares
 * nothing with them. Most readers hand an embedded Python script to runPython, which returns the
 * script's report as text; the DXF reader parses the output of ogrinfo instead. A Python report is
 * a run of whitespace-separated tokens in which a key announces the values that follow, so each
 * script and its C++ parser must change together. Failed tools and unknown keys end in
 * std::runtime_error.
 */
#include "formats/points/testing/point_oracles.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/testing/python.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb::testing {

namespace {

// Runs the script with the output file's name and then `arguments` as its arguments, and
// returns what it wrote there.
std::string runPython(const std::string& modules, const std::string& script,
                      const std::vector<std::string>& arguments) {
    // Without this stop an empty name would leave the script path as the first word of the
    // command, and the shell would try to run the script itself.
    const std::string python = pythonWith(modules);
    if (python.empty()) {
        throw std::runtime_error("no Python with " + modules);
    }
    // Script, report and log belong to this one call. The report is returned as a string, so
    // callers never depend on these files.
    ScratchDirectory dir;
    const std::string scriptPath = dir.write("oracle.py", script);
    const std::string outPath = dir / "out.txt";
    const std::string logPath = dir / "log.txt";
    // The script prints its findings into a file of their own, so that a library's chatter
    // on the standard streams cannot mix with them.
    std::string command = python + " '" + scriptPath + "' '" + outPath + "'";
    // Single quotes keep blanks and dollar signs literal for the shell, so a path with a space
    // arrives as one argument. The scripts find these from sys.argv[2] on, after the report's
    // name.
    for (const std::string& a : arguments) {
        command += " '" + a + "'";
    }
    // The order of the redirections matters: standard output goes to the log first, then the error
    // stream follows it there. The other way round, error text would stay on the test's own
    // stream.
    command += " > '" + logPath + "' 2>&1";
    const int status = std::system(command.c_str());
    std::stringstream text;
    // A failed assert or any other uncaught Python exception gives a nonzero status and leaves its
    // traceback in the log. That is how the checks inside the scripts reach the test, with the log
    // as the message.
    if (status != 0) {
        std::ifstream log(logPath);
        text << log.rdbuf();
        throw std::runtime_error("oracle script failed: " + text.str());
    }
    std::ifstream in(outPath);
    text << in.rdbuf();
    return text.str();
}

// The LAS reader: every header field by offset from the ASPRS tables, then the records.
constexpr const char* kLasScript = R"PY(
import struct, sys, os
sys.stdout = open(sys.argv[1], 'w')
data = open(sys.argv[2], 'rb').read()
assert data[0:4] == b'LASF', 'signature'
major, minor = data[24], data[25]
enc, = struct.unpack_from('<H', data, 6)
hsize, = struct.unpack_from('<H', data, 94)
offset_points, nvlr = struct.unpack_from('<II', data, 96)
fmt = data[104]
reclen, = struct.unpack_from('<H', data, 105)
legacy, = struct.unpack_from('<I', data, 107)
scale = struct.unpack_from('<3d', data, 131)
offset = struct.unpack_from('<3d', data, 155)
mx, mnx, my, mny, mz, mnz = struct.unpack_from('<6d', data, 179)
count = legacy
if minor >= 4:
    count, = struct.unpack_from('<Q', data, 247)
print('version', major, minor)
print('encoding', enc)
print('header', hsize, offset_points, nvlr)
print('format', fmt, reclen)
print('counts', legacy, count)
print('scale %r %r %r' % scale)
print('offset %r %r %r' % offset)
print('max %r %r %r' % (mx, my, mz))
print('min %r %r %r' % (mnx, mny, mnz))
print('size', len(data))
pos = hsize
for i in range(nvlr):
    user = data[pos + 2:pos + 18].rstrip(b'\0').decode()
    rid, length = struct.unpack_from('<HH', data, pos + 18)
    print('vlr', user, rid)
    if user == 'LASF_Projection' and rid == 34735:
        keys = struct.unpack_from('<%dH' % (length // 2), data, pos + 54)
        for k in range(4, len(keys) - 3, 4):
            print('geokey', keys[k], keys[k + 1], keys[k + 2], keys[k + 3])
    if user == 'LASF_Projection' and rid == 2112:
        text = data[pos + 54:pos + 54 + length].rstrip(b'\0').decode()
        print('wkt', len(text), text.split('[')[0])
    pos += 54 + length
assert pos == offset_points, 'records end at %d, points start at %d' % (pos, offset_points)
for i in range(count):
    at = offset_points + i * reclen
    x, y, z, inten = struct.unpack_from('<iiiH', data, at)
    if fmt in (0, 2):
        rb, cls = data[at + 14], data[at + 15]
        src, = struct.unpack_from('<H', data, at + 18)
        rgb = struct.unpack_from('<3H', data, at + 20) if fmt == 2 else (-1, -1, -1)
    else:
        rb = data[at + 14] | (data[at + 15] << 8)
        cls = data[at + 16]
        src, = struct.unpack_from('<H', data, at + 20)
        rgb = struct.unpack_from('<3H', data, at + 30) if fmt == 7 else (-1, -1, -1)
    print('point %r %r %r %d %d %d %d %d %d %d %d %d %d' % (
        x * scale[0] + offset[0], y * scale[1] + offset[1], z * scale[2] + offset[2],
        x, y, z, inten, rb, cls, src, rgb[0], rgb[1], rgb[2]))
)PY";

// The E57 reader: the layout of ASTM E2807 (pages of 1020 data bytes and a big-endian CRC-32C,
// the 48-byte file header, the XML section, compressed vector sections of data packets with
// bit-packed integer fields), nothing of ours.
constexpr const char* kE57Script = R"PY(
import struct, sys, math, subprocess, shutil, tempfile, os
import xml.etree.ElementTree as ET
out = open(sys.argv[1], 'w')
raw = open(sys.argv[2], 'rb').read()
def crc32c(data):
    c = 0xFFFFFFFF
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
    return c ^ 0xFFFFFFFF
assert len(raw) % 1024 == 0, 'length %d' % len(raw)
pages = len(raw) // 1024
bad = 0
logical = bytearray()
for p in range(pages):
    page = raw[p * 1024:(p + 1) * 1024]
    if crc32c(page[:1020]) != struct.unpack('>I', page[1020:])[0]:
        bad += 1
    logical += page[:1020]
def phys_to_logical(o):
    return o // 1024 * 1020 + o % 1024
sig, major, minor, plen, xoff, xlen, psize = struct.unpack_from('<8sIIQQQQ', logical, 0)
assert sig == b'ASTM-E57' and major == 1 and minor == 0 and psize == 1024 and plen == len(raw)
print('pages', pages, bad, file=out)
xml = bytes(logical[phys_to_logical(xoff):phys_to_logical(xoff) + xlen])
wellformed = 1
if shutil.which('xmllint'):
    with tempfile.NamedTemporaryFile(suffix='.xml', delete=False) as f:
        f.write(xml)
    wellformed = int(subprocess.run(['xmllint', '--noout', f.name]).returncode == 0)
    os.unlink(f.name)
print('xmllint', wellformed, file=out)
ns = '{http://www.astm.org/COMMIT/E57/2010-e57-v1.0}'
root = ET.fromstring(xml)
print('format', root.find(ns + 'formatName').text.replace(' ', '_'), file=out)
print('rootguid', root.find(ns + 'guid').text, file=out)
meta = root.find(ns + 'coordinateMetadata')
print('meta', 0 if meta is None else 1, 'none' if meta is None else meta.text[:6], file=out)
scan = root.find(ns + 'data3D')[0]
print('scanguid', scan.find(ns + 'guid').text, file=out)
pts = scan.find(ns + 'points')
count = int(pts.get('recordCount'))
print('count', count, file=out)
proto = list(pts.find(ns + 'prototype'))
fields = []
for f in proto:
    name = f.tag[len(ns):]
    lo, hi = int(f.get('minimum')), int(f.get('maximum'))
    bits = math.ceil(math.log2(hi - lo + 1)) if hi > lo else 0
    sc = float(f.get('scale', '1'))
    of = float(f.get('offset', '0'))
    fields.append((name, lo, bits, sc, of))
    print('field', name, repr(sc), repr(of), file=out)
b = scan.find(ns + 'cartesianBounds')
for axis in 'xyz':
    print('bounds', repr(float(b.find(ns + axis + 'Minimum').text)),
          repr(float(b.find(ns + axis + 'Maximum').text)), file=out)
sec = phys_to_logical(int(pts.get('fileOffset')))
sid, slen, dataoff, indexoff = struct.unpack_from('<B7xQQQ', logical, sec)
assert sid == 1
at = phys_to_logical(dataoff)
end = sec + slen
streams = [bytearray() for _ in fields]
packets = 0
while at < end:
    ptype, flags, lenm1, nstreams = struct.unpack_from('<BBHH', logical, at)
    assert ptype == 1 and nstreams == len(fields)
    lengths = struct.unpack_from('<%dH' % nstreams, logical, at + 6)
    pos = at + 6 + 2 * nstreams
    for i, n in enumerate(lengths):
        streams[i] += logical[pos:pos + n]
        pos += n
    assert (lenm1 + 1) % 4 == 0
    at += lenm1 + 1
    packets += 1
print('packets', packets, file=out)
values = []
for (name, lo, bits, sc, of), data in zip(fields, streams):
    big = int.from_bytes(bytes(data), 'little')
    mask = (1 << bits) - 1
    vals = [((big >> (i * bits)) & mask) + lo for i in range(count)]
    values.append([v * sc + of for v in vals])
for i in range(count):
    rec = [values[k][i] for k in range(len(fields))]
    while len(rec) < 6:
        rec.append(-1)
    print('point %r %r %r %r %r %r' % tuple(rec), file=out)
)PY";

// The Potree 1.6 reader: cloud.js, the hierarchy (5-byte records, breadth first, chunks of
// hierarchyStepSize levels) and the node files, from the format's public description.
constexpr const char* kPotreeScript = R"PY(
import sys, json, struct, zipfile
out = open(sys.argv[1], 'w')
z = zipfile.ZipFile(sys.argv[2])
cloud = json.loads(z.read('cloud.js'))
step = cloud['hierarchyStepSize']
attrs = cloud['pointAttributes']
size = 12 + (4 if 'COLOR_PACKED' in attrs else 0) + (1 if 'CLASSIFICATION' in attrs else 0)
bb = cloud['boundingBox']
root = [bb['lx'], bb['ly'], bb['lz'], bb['ux'], bb['uy'], bb['uz']]
print('cloud', cloud['version'], int('CLASSIFICATION' in attrs), repr(cloud['scale']), repr(cloud['spacing']), file=out)
def path(name):
    p = 'r/'
    for k in range(len(name) // step):
        p += name[k * step:(k + 1) * step] + '/'
    return 'data/' + p + 'r' + name
def box(name):
    b = list(root)
    for ch in name:
        i = int(ch)
        for axis, bit in ((0, 4), (1, 2), (2, 1)):
            mid = (b[axis] + b[axis + 3]) * 0.5
            if i & bit:
                b[axis] = mid
            else:
                b[axis + 3] = mid
    return b
counts = {}
def read_hierarchy(top):
    data = z.read(path(top) + '.hrc')
    queue = [top]
    at = 0
    while queue:
        name = queue.pop(0)
        mask, count = struct.unpack_from('<BI', data, at)
        at += 5
        counts[name] = count
        for i in range(8):
            if mask & (1 << i):
                child = name + str(i)
                if len(child) - len(top) < step:
                    queue.append(child)
                elif len(child) - len(top) == step:
                    queue.append(child)
                    read_hierarchy(child)
    assert at == len(data), 'hierarchy %s has %d bytes, %d read' % (top, len(data), at)
read_hierarchy('')
bins = [n for n in z.namelist() if n.endswith('.bin')]
print('nodes', len(counts), len(bins), sum(counts.values()), file=out)
for name, count in counts.items():
    data = z.read(path(name) + '.bin')
    assert len(data) == count * size, 'node %s: %d bytes for %d points' % (name, len(data), count)
    b = box(name)
    for k in range(count):
        x, y, zz = struct.unpack_from('<3i', data, k * size)
        rgb = data[k * size + 12:k * size + 15] if size >= 16 else b'\xff\xff\xff'
        cls = data[k * size + 16] if size == 17 else -1
        print('point %r %r %r %d %d %d %d' % (x * cloud['scale'] + b[0], y * cloud['scale'] + b[1],
              zz * cloud['scale'] + b[2], rgb[0], rgb[1], rgb[2], cls), file=out)
)PY";

// Files are loaded before standard output is switched to the report, so anything printed while
// loading goes to the log. Arguments come in pairs from sys.argv[2]: a path, then its format. A
// cloud without colours or normals prints no c or n lines, and %r writes each double with enough
// digits to read back unchanged.
constexpr const char* kOpen3dScript = R"PY(
import sys
import open3d as o3d
clouds = [o3d.io.read_point_cloud(sys.argv[i], format=sys.argv[i + 1])
          for i in range(2, len(sys.argv), 2)]
sys.stdout = open(sys.argv[1], 'w')
for cloud in clouds:
    print('cloud', len(cloud.points))
    for p in cloud.points:
        print('p %r %r %r' % tuple(p))
    for c in cloud.colors:
        print('c %r %r %r' % tuple(c))
    for n in cloud.normals:
        print('n %r %r %r' % tuple(n))
)PY";

}  // namespace

// The shell returns a nonzero status both when the program is missing and when it fails, so one
// comparison covers both.
bool ogrinfoAvailable() {
    return std::system("ogrinfo --version >/dev/null 2>&1") == 0;
}

// Scans the text report line by line, relying on a feature's Layer field being printed before its
// geometry. The points come back in report order.
std::vector<OgrDxfPoint> readDxfWithOgr(const std::string& path) {
    ScratchDirectory dir;
    const std::string out = dir / "ogr.txt";
    // The file is opened read-only (-ro) and the features of all layers are listed (-al). Errors
    // go to the same file as the listing.
    const std::string command = "ogrinfo -ro -al -q '" + path + "' > '" + out + "' 2>&1";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("ogrinfo failed on " + path);
    }
    std::ifstream in(out);
    std::vector<OgrDxfPoint> points;
    std::string line;
    // Kept across lines: a point takes the layer named last before it, and an empty name if none
    // came first.
    std::string layer;
    while (std::getline(in, line)) {
        // The key includes the blank after the equals sign, so the rest of the line is the name
        // itself, inner blanks included.
        const std::string layerKey = "Layer (String) = ";
        const std::size_t at = line.find(layerKey);
        if (at != std::string::npos) {
            layer = line.substr(at + layerKey.size());
            continue;
        }
        // A two-dimensional "POINT (" does not match and is passed over. The text sought has 9
        // characters, so "POINT Z (1.5 2 3)" leaves "1.5 2 3)", and the last number ends at the
        // bracket.
        const std::size_t point = line.find("POINT Z (");
        if (point != std::string::npos) {
            OgrDxfPoint p;
            p.layer = layer;
            std::istringstream values(line.substr(point + 9));
            values >> p.x >> p.y >> p.z;
            points.push_back(p);
        }
    }
    return points;
}

// The struct module is part of Python's standard library, so asking for it amounts to asking for a
// Python interpreter.
bool pythonAvailable() {
    return !pythonWith("struct").empty();
}

// Asked separately because Open3D is an extra package that a working Python may lack.
bool open3dAvailable() {
    return !pythonWith("open3d").empty();
}

// Turns the script's report into a LasOracleFile. For minor versions below 4 both counts are the
// 32-bit header field; from 4 on, count is the 64-bit one, and that is the number of records the
// script prints. The script also asserts that the variable length records end exactly where the
// points begin, so a gap there throws instead of returning.
LasOracleFile readLasWithPython(const std::string& path) {
    std::istringstream in(runPython("struct", kLasScript, {path}));
    LasOracleFile f;
    std::string key;
    while (in >> key) {
        if (key == "version") {
            in >> f.versionMajor >> f.versionMinor;
        } else if (key == "encoding") {
            in >> f.globalEncoding;
        } else if (key == "header") {
            in >> f.headerSize >> f.pointOffset >> f.vlrCount;
        } else if (key == "format") {
            in >> f.format >> f.recordLength;
        } else if (key == "counts") {
            in >> f.legacyCount >> f.count;
        } else if (key == "scale") {
            in >> f.scale[0] >> f.scale[1] >> f.scale[2];
        } else if (key == "offset") {
            in >> f.offset[0] >> f.offset[1] >> f.offset[2];
        } else if (key == "max") {
            in >> f.maximum[0] >> f.maximum[1] >> f.maximum[2];
        } else if (key == "min") {
            in >> f.minimum[0] >> f.minimum[1] >> f.minimum[2];
        } else if (key == "size") {
            in >> f.fileSize;
        } else if (key == "vlr") {
            // The line "vlr LASF_Projection 2112" becomes the pair ("LASF_Projection", 2112).
            // Pairs keep the order of the file.
            std::pair<std::string, int> v;
            in >> v.first >> v.second;
            f.vlrs.push_back(v);
        } else if (key == "geokey") {
            // The script skips the four header values of the key directory and prints one line for
            // each group of four after them: a directory of 12 values gives two entries.
            std::array<int, 4> k{};
            in >> k[0] >> k[1] >> k[2] >> k[3];
            f.geoKeys.push_back(k);
        } else if (key == "wkt") {
            in >> f.wktLength >> f.wktKind;
        } else if (key == "point") {
            // Each coordinate comes both scaled and raw: with scale 0.01 and offset 100, a raw 250
            // gives 102.5. returnByte is one byte in formats 0 and 2; otherwise it joins two, the
            // low one first, so 0x21 and 0x03 give 801. Colours are -1 unless the format is 2 or
            // 7.
            LasOraclePoint p;
            in >> p.x >> p.y >> p.z >> p.ix >> p.iy >> p.iz >> p.intensity >> p.returnByte >>
                p.classification >> p.pointSource >> p.red >> p.green >> p.blue;
            f.points.push_back(p);
        } else {
            // An unknown key means that script and parser disagree, for instance because a branch
            // read one value too few and the leftover was taken for a key.
            throw std::runtime_error("unexpected oracle output: " + key);
        }
    }
    return f;
}

// A page whose checksum fails is only counted: the script still decodes the file, and the caller
// has to look at badPages. A wrong page size, file length or packet layout fails an assert and
// throws.
E57OracleFile readE57WithPython(const std::string& path) {
    std::istringstream in(runPython("struct, xml.etree.ElementTree", kE57Script, {path}));
    E57OracleFile f;
    std::string key;
    // The bounds lines carry no axis name. The script prints them for x, y and z in that order, so
    // the counter runs over 0, 1 and 2.
    int axis = 0;
    while (in >> key) {
        if (key == "pages") {
            in >> f.pageCount >> f.badPages;
        } else if (key == "xmllint") {
            // The script also prints 1 when xmllint is not installed, so true means that no fault
            // was reported, not that the check took place.
            int ok = 0;
            in >> ok;
            f.xmlWellFormed = ok != 0;
        } else if (key == "format") {
            in >> f.formatName;
        } else if (key == "rootguid") {
            in >> f.rootGuid;
        } else if (key == "scanguid") {
            in >> f.scanGuid;
        } else if (key == "meta") {
            // Without metadata the script prints "0 none", so two values follow the key in both
            // cases. Otherwise the second is taken from the first six characters of the text.
            int has = 0;
            in >> has >> f.coordinateMetadataStart;
            f.hasCoordinateMetadata = has != 0;
        } else if (key == "count") {
            in >> f.recordCount;
        } else if (key == "field") {
            std::string name;
            double s = 0, o = 0;
            in >> name >> s >> o;
            // Scale and offset are kept for the first three fields of the prototype only. The size
            // before the push_back is the index of the current field, so the name must be added
            // last.
            if (f.fields.size() < 3) {
                f.scale[f.fields.size()] = s;
                f.offset[f.fields.size()] = o;
            }
            f.fields.push_back(name);
        } else if (key == "bounds") {
            in >> f.boundsMinimum[axis] >> f.boundsMaximum[axis];
            ++axis;
        } else if (key == "packets") {
            in >> f.packets;
        } else if (key == "point") {
            // Values follow the order of the prototype, already scaled. The script pads short
            // records with -1, so three fields give x, y, z, -1, -1, -1; with more than six its
            // format string fails and the run throws.
            std::array<double, 6> p{};
            for (double& v : p) {
                in >> v;
            }
            f.points.push_back(p);
        } else {
            throw std::runtime_error("unexpected E57 oracle output: " + key);
        }
    }
    return f;
}

// The script follows the hierarchy from the root and requires each node's data to be exactly its
// count times the record size. A node without its .bin entry fails the run, while binEntries above
// nodes shows entries that no hierarchy record names.
PotreeOracleArchive readPotreeWithPython(const std::string& path) {
    std::istringstream in(runPython("json, zipfile", kPotreeScript, {path}));
    PotreeOracleArchive a;
    std::string key;
    while (in >> key) {
        if (key == "cloud") {
            // The script prints the flag as 0 or 1, whatever the attribute order in cloud.js.
            int classes = 0;
            in >> a.version >> classes >> a.scale >> a.spacing;
            a.hasClassification = classes != 0;
        } else if (key == "nodes") {
            in >> a.nodes >> a.binEntries >> a.countSum;
        } else if (key == "point") {
            // The seven values are position, three colour bytes and class. Positions are relative
            // to the node's own box: a raw 250 at scale 0.01 in a node starting at 10 gives 12.5.
            // Without colours the script prints 255 three times, and the class is -1 unless the
            // record has 17 bytes: 12 for position, 4 for colour, 1 for class.
            std::array<double, 7> p{};
            for (double& v : p) {
                in >> v;
            }
            a.points.push_back(p);
        } else {
            throw std::runtime_error("unexpected Potree oracle output: " + key);
        }
    }
    return a;
}

// All files go through one Python run, so Open3D is imported once. The result has one cloud per
// file, in the order of the list.
std::vector<Open3dCloud> readWithOpen3d(
    const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> arguments;
    // The script steps through its arguments two at a time, so path and format must alternate.
    for (const auto& [path, format] : files) {
        arguments.push_back(path);
        arguments.push_back(format);
    }
    std::istringstream in(runPython("open3d", kOpen3dScript, arguments));
    std::vector<Open3dCloud> clouds;
    std::string key;
    while (in >> key) {
        if (key == "cloud") {
            // The count is read only to move past it; left in the stream, it would be taken for
            // the next key. The vectors grow from the lines that follow.
            std::size_t n = 0;
            in >> n;
            clouds.emplace_back();
            continue;
        }
        double a = 0, b = 0, c = 0;
        // The check for an empty list comes first because clouds.back() below needs a cloud: a p,
        // c or n line before the first cloud line throws.
        if (clouds.empty() || !(in >> a >> b >> c)) {
            throw std::runtime_error("unexpected Open3D output after " + key);
        }
        Open3dCloud& cloud = clouds.back();
        // The key picks the vector for the three numbers, which were read before the key itself is
        // known to be valid.
        std::vector<double>* target = key == "p"   ? &cloud.positions
                                      : key == "c" ? &cloud.colours
                                      : key == "n" ? &cloud.normals
                                                   : nullptr;
        if (target == nullptr) {
            throw std::runtime_error("unexpected Open3D output: " + key);
        }
        // Values are stored flat: point i occupies entries 3i to 3i + 2.
        target->insert(target->end(), {a, b, c});
    }
    // A file that reads as empty still prints its cloud line, so it passes here and shows up as a
    // cloud with empty vectors.
    if (clouds.size() != files.size()) {
        throw std::runtime_error("Open3D read fewer clouds than asked");
    }
    return clouds;
}

}  // namespace orb::testing
