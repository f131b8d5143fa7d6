#pragma once

// Test support: independent readers of what the point writers produce, run as Python scripts on
// /usr/bin/python3 (foundation/testing/python.h): the standard `struct` module for LAS (header,
// records and point records parsed from the published layouts, nothing of ours), and Open3D
// (python3-open3d) for PLY, XYZ and PTS. Each returns plain values for the test to compare.
// Fails: std::runtime_error when the script fails or prints something unexpected.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orb::testing {

struct LasOraclePoint {
    double x = 0, y = 0, z = 0;  // scaled: integer * scale + offset
    std::int64_t ix = 0, iy = 0, iz = 0;
    int intensity = 0;
    int returnByte = 0;  // 1.2: the return byte; 1.4: the return byte then the flags byte << 8
    int classification = 0;
    int pointSource = 0;
    int red = -1, green = -1, blue = -1;  // -1 without colour
};

struct LasOracleFile {
    int versionMajor = 0, versionMinor = 0;
    int globalEncoding = 0;
    int headerSize = 0;
    std::uint32_t pointOffset = 0;
    std::uint32_t vlrCount = 0;
    int format = 0;
    int recordLength = 0;
    std::uint64_t legacyCount = 0;
    std::uint64_t count = 0;  // the 64-bit count for 1.4, else the legacy one
    double scale[3] = {0, 0, 0}, offset[3] = {0, 0, 0};
    double maximum[3] = {0, 0, 0}, minimum[3] = {0, 0, 0};
    std::vector<std::pair<std::string, int>> vlrs;  // user id, record id
    std::vector<std::array<int, 4>> geoKeys;        // key, location, count, value
    std::size_t wktLength = 0;                      // the WKT record's text, without its zero
    std::string wktKind;                            // the WKT's first keyword ("PROJCS")
    std::uint64_t fileSize = 0;
    std::vector<LasOraclePoint> points;
};

// Whether the Python interpreter (and, for Open3D, the module) is there.
bool pythonAvailable();
bool open3dAvailable();

// Parses a LAS 1.2 or 1.4 file with Python's struct module.
LasOracleFile readLasWithPython(const std::string& path);

// What a reader written from the E57 standard (ASTM E2807) finds in a file: every page's CRC-32C
// checked, the XML section parsed (and checked by xmllint when it is installed), the points'
// compressed vector decoded from its data packets.
struct E57OracleFile {
    std::uint64_t pageCount = 0;
    std::uint64_t badPages = 0;  // pages whose checksum differs
    bool xmlWellFormed = false;  // xmllint accepted the XML section (true without xmllint)
    std::string formatName;
    std::string rootGuid;
    std::string scanGuid;
    bool hasCoordinateMetadata = false;
    std::string coordinateMetadataStart;  // its first 6 characters
    std::uint64_t recordCount = 0;
    std::vector<std::string> fields;  // prototype children in order
    double scale[3] = {0, 0, 0}, offset[3] = {0, 0, 0};
    double boundsMinimum[3] = {0, 0, 0}, boundsMaximum[3] = {0, 0, 0};
    std::uint64_t packets = 0;
    // Decoded records: x, y, z scaled, then red, green, blue (-1 without colour).
    std::vector<std::array<double, 6>> points;
};
E57OracleFile readE57WithPython(const std::string& path);

// A Potree 1.6 archive read with Python's zipfile and json: "cloud.js", every hierarchy file
// from the root's down, and every node file the hierarchy names, decoded into points.
struct PotreeOracleArchive {
    std::string version;
    bool hasClassification = false;
    double scale = 0;
    double spacing = 0;
    std::size_t nodes = 0;       // nodes the hierarchy lists
    std::size_t binEntries = 0;  // ".bin" entries in the archive
    std::uint64_t countSum = 0;  // sum of the hierarchy's point counts
    // x, y, z, red, green, blue, class (-1 without classes) per point.
    std::vector<std::array<double, 7>> points;
};
PotreeOracleArchive readPotreeWithPython(const std::string& path);

// The POINT entities of a DXF file as GDAL/OGR's DXF driver reads them (ogrinfo).
struct OgrDxfPoint {
    std::string layer;
    double x = 0, y = 0, z = 0;
};
bool ogrinfoAvailable();
std::vector<OgrDxfPoint> readDxfWithOgr(const std::string& path);

struct Open3dCloud {
    std::vector<double> positions;  // 3 per point
    std::vector<double> colours;    // 3 per point, 0..1, empty without colours
    std::vector<double> normals;    // 3 per point, empty without normals
};
// open3d.io.read_point_cloud of each (path, format) pair, format "ply", "xyz", "xyzrgb", "xyzn"
// or "pts"; one interpreter start for all (importing Open3D takes about a second).
std::vector<Open3dCloud> readWithOpen3d(
    const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace orb::testing
