/*
 * Turns a mesh, its cameras and its materials into an FBX 7.4 document, binary or ASCII. The
 * document is first built in memory as a tree of named nodes with typed values, and then one of
 * two recursive writers serialises that same tree, so both encodings carry the same content.
 * Objects refer to each other only through numeric ids: a shared scene object hands out the ids
 * and collects the objects and the links between them. Cameras, mesh and materials must therefore
 * all be added before the connection list and the per-type object counts are derived from the
 * scene.
 */
#include "formats/mesh/fbx_export.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/photos/meta_data.h"
#include "foundation/matrix.h"
#include "foundation/product_title.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// Written in the binary preamble, in the footer and as the FBXVersion value. The record layout
// depends on it: files from version 7500 on use 64-bit record fields, so raising it means changing
// fbxBinaryNode and the null record size as well.
constexpr std::uint32_t kFbxVersion = 7400;
// Degrees per radian; angles are computed in radians here, while FBX properties hold degrees.
constexpr double kFbxDegrees = 57.29577951308232;

// One property value of an FBX node: the binary type codes I (int32), L (int64), D (double),
// S (string), i (int32 array), d (double array).
struct FbxValue {
    char type = 'I';
    std::int64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<std::int32_t> ints;
    std::vector<double> reals;
};

// This helper and the five after it fill FbxValue by position, so reordering or inserting a member
// there means changing all six. The value is kept in 64 bits but written in binary as 32, so
// anything that may exceed the int32 range needs fbxId instead.
FbxValue fbxInt(std::int64_t v) {
    return {'I', v, 0, {}, {}, {}};
}
FbxValue fbxId(std::int64_t v) {
    return {'L', v, 0, {}, {}, {}};
}
FbxValue fbxReal(double v) {
    return {'D', 0, v, {}, {}, {}};
}
FbxValue fbxText(std::string v) {
    return {'S', 0, 0, std::move(v), {}, {}};
}
FbxValue fbxInts(std::vector<std::int32_t> v) {
    return {'i', 0, 0, {}, std::move(v), {}};
}
FbxValue fbxReals(std::vector<double> v) {
    return {'d', 0, 0, {}, {}, std::move(v)};
}

struct FbxNode {
    std::string name;
    std::vector<FbxValue> values;
    std::vector<FbxNode> children;

    // The returned reference points into the children vector, so the next add on the same parent
    // may reallocate and leave it dangling. Callers finish filling a child before adding its
    // sibling; adding to the child itself does not move it.
    FbxNode& add(std::string childName, std::vector<FbxValue> childValues = {}) {
        children.push_back({std::move(childName), std::move(childValues), {}});
        return children.back();
    }
};

// A name without the bytes FBX reserves: NUL and 0x01 separate an object's name from its class.
std::string fbxCleanName(const std::string& s) {
    // Dropping both bytes guarantees that the separator fbxObjectName inserts is the only one in
    // the string, which fbxQuoted relies on when it splits at the first match.
    std::string out;
    for (char c : s) {
        if (c != '\0' && c != '\x01') {
            out.push_back(c);
        }
    }
    return out;
}

// An object's name with its class: "name\0\1Class" in binary files ("Class::name" in ASCII).
std::string fbxObjectName(const std::string& name, const std::string& cls) {
    // The explicit length 2 is needed because the literal starts with NUL and would otherwise be
    // read as an empty string.
    return fbxCleanName(name) + std::string("\0\1", 2) + cls;
}

// P: name, type, label, flags, values... entries of a Properties70 block.
void fbxProperty(FbxNode& p70, const char* name, const char* type, const char* label,
                 const char* flags, std::vector<FbxValue> values) {
    // The four texts come first even when label or flags is empty, because the entries of a P
    // record are identified by position.
    std::vector<FbxValue> all = {fbxText(name), fbxText(type), fbxText(label), fbxText(flags)};
    for (FbxValue& v : values) {
        all.push_back(std::move(v));
    }
    p70.add("P", std::move(all));
}

void fbxVectorProperty(FbxNode& p70, const char* name, const char* type, const char* label,
                       const char* flags, double x, double y, double z) {
    fbxProperty(p70, name, type, label, flags, {fbxReal(x), fbxReal(y), fbxReal(z)});
}

// Appends the raw bytes of v in little-endian order whatever the host, so 7400 (0x1CE8) becomes E8
// 1C 00 00. The static type of the argument decides how many bytes are written, which is why
// callers cast to the exact width the format expects.
template <class T>
void fbxPut(std::string& out, T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(b, b + sizeof(T));
    }
    out.append(b, sizeof(T));
}

void fbxBinaryValue(std::string& out, const FbxValue& v) {
    out.push_back(v.type);
    switch (v.type) {
        case 'I':
            fbxPut(out, static_cast<std::int32_t>(v.integer));
            break;
        case 'L':
            fbxPut(out, v.integer);
            break;
        case 'D':
            fbxPut(out, v.real);
            break;
        case 'S':
            fbxPut(out, static_cast<std::uint32_t>(v.text.size()));
            out += v.text;
            break;
        case 'i':
            // An array starts with three 32-bit fields: element count, encoding and byte length of
            // the data. Three int32 values give 3, 0, 12 and then 12 data bytes. The casts could
            // only wrap for an array whose data alone passes 4 GiB, and fbxBinaryNode then rejects
            // the file by its size.
            fbxPut(out, static_cast<std::uint32_t>(v.ints.size()));
            fbxPut(out, std::uint32_t{0});  // not compressed
            fbxPut(out, static_cast<std::uint32_t>(4 * v.ints.size()));
            for (std::int32_t x : v.ints) {
                fbxPut(out, x);
            }
            break;
        case 'd':
            fbxPut(out, static_cast<std::uint32_t>(v.reals.size()));
            fbxPut(out, std::uint32_t{0});
            fbxPut(out, static_cast<std::uint32_t>(8 * v.reals.size()));
            for (double x : v.reals) {
                fbxPut(out, x);
            }
            break;
        default:
            break;
    }
}

// The size of a record header with no name: three 32-bit fields plus the one-byte name length, 12
// + 1. Thirteen zero bytes thus read as an empty record, which marks the end of a list of records.
constexpr std::size_t kFbxNullRecord = 13;

// A node record of a 7.4 file: end offset, value count and byte length (32 bits each), the name,
// the values, then the children closed by a null record. Offsets are absolute in the file.
// Fails: false when the file passes the 4 GiB its 32-bit offsets reach.
bool fbxBinaryNode(std::string& out, const FbxNode& node) {
    // Kept as an offset and not as a pointer, since the appends below may reallocate the buffer.
    // Because end offsets are taken from out.size(), out must hold the file from its very first
    // byte, preamble included.
    const std::size_t start = out.size();
    // Reserves the three header fields, whose values are known only once the values and children
    // are written; they are patched in at the end. For a node "Count" with one int32 at offset
    // 100, the record takes 12 + 1 + 5 + 5 bytes, so the fields become 123, 1 and 5.
    out.append(12, '\0');
    // The name length has a single byte, so a node name may have at most 255 characters.
    out.push_back(static_cast<char>(node.name.size()));
    out += node.name;
    const std::size_t valuesStart = out.size();
    for (const FbxValue& v : node.values) {
        fbxBinaryValue(out, v);
    }
    const std::size_t valuesLength = out.size() - valuesStart;
    for (const FbxNode& child : node.children) {
        // A failure is passed straight up and leaves out half written with unpatched headers, so
        // the caller must discard the buffer.
        if (!fbxBinaryNode(out, child)) {
            return false;
        }
    }
    // Only a node with children gets the closing null record; a leaf ends right after its values,
    // and its end offset tells a reader so.
    if (!node.children.empty()) {
        out.append(kFbxNullRecord, '\0');
    }
    if (out.size() > 0xFFFFFFFFu) {
        return false;
    }
    std::string head;
    fbxPut(head, static_cast<std::uint32_t>(out.size()));
    fbxPut(head, static_cast<std::uint32_t>(node.values.size()));
    fbxPut(head, static_cast<std::uint32_t>(valuesLength));
    std::memcpy(out.data() + start, head.data(), 12);
    return true;
}

// to_chars gives the shortest text that reads back as the same double and ignores the locale, so
// the decimal mark is a point everywhere. The longest such text, as for -2.2250738585072014e-308,
// has 24 characters and fits the 32-byte buffer.
std::string fbxNumber(double v) {
    char b[32];
    const auto r = std::to_chars(b, b + sizeof b, v);
    std::string s(b, r.ptr);
    return s;
}

// A quoted ASCII string: quotes and line breaks escaped as the FBX SDK writes them, the class
// separator written as "Class::name".
std::string fbxQuoted(const std::string& s) {
    std::string text = s;
    // Swaps the two halves of an object name: "cam", NUL, 0x01, "Model" becomes "Model::cam". Text
    // without the separator, such as a property name, passes through in its order.
    const std::size_t separator = text.find(std::string("\0\1", 2));
    if (separator != std::string::npos) {
        text = text.substr(separator + 2) + "::" + text.substr(0, separator);
    }
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') {
            out += "&quot;";
        } else if (c == '\n') {
            out += "&lf;";
        } else if (c == '\r') {
            out += "&cr;";
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

// Writes one node and, through recursion, its subtree, with one tab per level. Unlike the binary
// writer it needs no sizes in advance, so it streams directly and leaves it to the caller to check
// the stream state afterwards.
void fbxAsciiNode(std::ostream& out, const FbxNode& node, int depth) {
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    out << indent << node.name << ": ";
    bool first = true;
    bool scope = !node.children.empty();
    for (const FbxValue& v : node.values) {
        if (!first) {
            out << ", ";
        }
        first = false;
        switch (v.type) {
            case 'I':
            case 'L':
                out << v.integer;
                break;
            case 'D':
                out << fbxNumber(v.real);
                break;
            case 'S':
                out << fbxQuoted(v.text);
                break;
            case 'i':
            case 'd': {
                // Arrays are written as their count and a nested block, for example *3 { a: 0,1,-3
                // }. The count must match the number of elements that follow.
                const std::size_t n = v.type == 'i' ? v.ints.size() : v.reals.size();
                out << "*" << n << " {\n" << indent << "\ta: ";
                for (std::size_t k = 0; k < n; ++k) {
                    if (k > 0) {
                        // Starts a new line after every 16 elements so that large arrays do not
                        // end up on a single line; the comma stays at the end of the previous
                        // line.
                        out << (k % 16 == 0 ? ",\n" + indent + "\t" : ",");
                    }
                    if (v.type == 'i') {
                        out << v.ints[k];
                    } else {
                        out << fbxNumber(v.reals[k]);
                    }
                }
                out << "\n" << indent << "} ";
                break;
            }
            default:
                break;
        }
    }
    if (scope) {
        out << " {\n";
        for (const FbxNode& child : node.children) {
            fbxAsciiNode(out, child, depth + 1);
        }
        out << indent << "}";
    }
    out << "\n";
}

// The fixed closing bytes of a binary file after the last top-level record.
void fbxBinaryFooter(std::string& out) {
    static const unsigned char kFooterId[16] = {0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66,
                                                0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};
    static const unsigned char kFooterMagic[16] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                                   0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};
    // The number of padding bytes depends on the current size of out, so this must run after the
    // last record and its null record, on the buffer that holds the whole file.
    out.append(reinterpret_cast<const char*>(kFooterId), 16);
    out.append(4, '\0');
    out.append((16 - out.size() % 16) % 16, '\0');
    fbxPut(out, kFbxVersion);
    out.append(120, '\0');
    out.append(reinterpret_cast<const char*>(kFooterMagic), 16);
}

// The objects of a scene and the connections between them, with the next free object id.
struct FbxScene {
    FbxNode objects{"Objects", {}, {}};
    std::vector<std::array<std::int64_t, 3>> connections;  // kind (0 OO, 1 OP), child, parent
    // Ids start well above 0 because 0 stands for the scene root in the connections. Each object
    // takes a fresh id, as connections identify their ends by id alone.
    std::int64_t nextId = 1000000;
    std::int64_t newId() { return nextId++; }
};

// Header and settings.
FbxNode fbxHeader(const std::string& comment) {
    FbxNode header{"FBXHeaderExtension", {}, {}};
    header.add("FBXHeaderVersion", {fbxInt(1003)});
    header.add("FBXVersion", {fbxInt(kFbxVersion)});
    header.add("Creator", {fbxText(kProductTitle)});
    FbxNode& info = header.add(
        "SceneInfo", {fbxText(fbxObjectName("GlobalInfo", "SceneInfo")), fbxText("UserData")});
    info.add("Type", {fbxText("UserData")});
    info.add("Version", {fbxInt(100)});
    FbxNode& meta = info.add("MetaData");
    meta.add("Version", {fbxInt(100)});
    meta.add("Title", {fbxText(fbxCleanName(comment))});
    FbxNode& infoProps = info.add("Properties70");
    fbxProperty(infoProps, "Original|ApplicationVendor", "KString", "", "", {fbxText("Kestrin")});
    fbxProperty(infoProps, "Original|ApplicationName", "KString", "", "", {fbxText(kProductTitle)});
    return header;
}

FbxNode fbxSettings() {
    FbxNode settings{"GlobalSettings", {}, {}};
    settings.add("Version", {fbxInt(1000)});
    FbxNode& axes = settings.add("Properties70");
    // Z up, y to the front, x to the right: a right-handed system.
    fbxProperty(axes, "UpAxis", "int", "Integer", "", {fbxInt(2)});
    fbxProperty(axes, "UpAxisSign", "int", "Integer", "", {fbxInt(1)});
    fbxProperty(axes, "FrontAxis", "int", "Integer", "", {fbxInt(1)});
    fbxProperty(axes, "FrontAxisSign", "int", "Integer", "", {fbxInt(-1)});
    fbxProperty(axes, "CoordAxis", "int", "Integer", "", {fbxInt(0)});
    fbxProperty(axes, "CoordAxisSign", "int", "Integer", "", {fbxInt(1)});
    fbxProperty(axes, "OriginalUpAxis", "int", "Integer", "", {fbxInt(2)});
    fbxProperty(axes, "OriginalUpAxisSign", "int", "Integer", "", {fbxInt(1)});
    fbxProperty(axes, "UnitScaleFactor", "double", "Number", "", {fbxReal(1)});
    fbxProperty(axes, "OriginalUnitScaleFactor", "double", "Number", "", {fbxReal(1)});
    return settings;
}

// Cameras, added to the root before the mesh.
void fbxAddCameras(FbxScene& scene, const std::vector<MeshWriter::Camera>& cameras,
                   const CoordinateTransform* transform) {
    // Each camera becomes two objects: a NodeAttribute with the optics and a Model with the
    // placement, linked to each other and to the root.
    FbxNode& objects = scene.objects;
    auto& connections = scene.connections;
    for (const MeshWriter::Camera& c : cameras) {
        const double w = static_cast<double>(c.width);
        const double h = static_cast<double>(c.height);
        // Millimetres per pixel, as the mean of both pixel sizes. Without a usable pixel size the
        // image height is taken to be one inch: for h = 2000, s = 0.0127, and a focal length of
        // 3000 pixels becomes 38.1 mm. The scale cancels out in the field of view, so the view
        // stays right even with this assumed film size.
        const double s = c.pixelSize[0] != 0 && c.pixelSize[1] != 0
                             ? (c.pixelSize[0] + c.pixelSize[1]) / 2
                             : (h > 0 ? 25.4 / h : 0.0);
        const double focal = (c.K[0] + c.K[4]) / 2 * s;
        Matrix3x3 R;
        // Divides each column of the pose's 3x3 part by its length to remove any scale and leave
        // the axis directions. A zero column stays zero instead of dividing by zero.
        for (int col = 0; col < 3; ++col) {
            const double length =
                std::sqrt(c.pose[col] * c.pose[col] + c.pose[4 + col] * c.pose[4 + col] +
                          c.pose[8 + col] * c.pose[8 + col]);
            for (int r = 0; r < 3; ++r) {
                R(r, col) = length > 0 ? c.pose[4 * r + col] / length : 0.0;
            }
        }
        // The pose is a row-major 4x4 matrix whose last element may scale the translation: with 2
        // there, an x of 10 means 5. A zero is treated as 1 to avoid the division.
        const double wPose = c.pose[15] != 0 ? c.pose[15] : 1.0;
        vector3<double> p(c.pose[3] / wPose, c.pose[7] / wPose, c.pose[11] / wPose);
        if (transform) {
            // The local rotation is taken at the position before it is transformed, so this must
            // come before p is overwritten below. The product L * R turns the camera axes into the
            // output frame at that point.
            const Matrix3x3 L = transform->localRotation(p);
            Matrix3x3 LR;
            for (int r = 0; r < 3; ++r) {
                for (int col = 0; col < 3; ++col) {
                    LR(r, col) = L(r, 0) * R(0, col) + L(r, 1) * R(1, col) + L(r, 2) * R(2, col);
                }
            }
            R = LR;
            p = transform->transformPoint(p);
        }
        // Brings the rows back to unit length after the product, since the angle extraction below
        // expects a rotation; a vanishing row becomes zero instead of dividing by almost nothing.
        for (int r = 0; r < 3; ++r) {
            const double length =
                std::sqrt(R(r, 0) * R(r, 0) + R(r, 1) * R(r, 1) + R(r, 2) * R(r, 2));
            for (int col = 0; col < 3; ++col) {
                R(r, col) = length < 1e-20 ? 0.0 : R(r, col) / length;
            }
        }
        const std::int64_t attributeId = scene.newId();
        const std::int64_t nodeId = scene.newId();
        FbxNode& attribute = objects.add(
            "NodeAttribute", {fbxId(attributeId), fbxText(fbxObjectName(c.label, "NodeAttribute")),
                              fbxText("Camera")});
        FbxNode& camProps = attribute.add("Properties70");
        fbxVectorProperty(camProps, "Position", "Vector", "", "A", p.x, p.y, p.z);
        // The columns of R are the camera axes with y down and z forward, so up is the negated
        // second column and the point of interest lies one unit along the third.
        fbxVectorProperty(camProps, "UpVector", "Vector", "", "A", -R(0, 1), -R(1, 1), -R(2, 1));
        fbxVectorProperty(camProps, "InterestPosition", "Vector", "", "A", p.x + R(0, 2),
                          p.y + R(1, 2), p.z + R(2, 2));
        fbxProperty(camProps, "AspectRatioMode", "enum", "", "", {fbxInt(2)});  // fixed resolution
        fbxProperty(camProps, "AspectWidth", "double", "Number", "", {fbxReal(w)});
        fbxProperty(camProps, "AspectHeight", "double", "Number", "", {fbxReal(h)});
        fbxProperty(camProps, "ApertureMode", "enum", "", "", {fbxInt(3)});  // focal length
        // Film sizes are in inches while s and the focal length are in millimetres, hence the
        // 25.4. An image 3000 pixels wide at 0.0127 mm gives 1.5 inches.
        fbxProperty(camProps, "FilmWidth", "double", "Number", "", {fbxReal(w * s / 25.4)});
        fbxProperty(camProps, "FilmHeight", "double", "Number", "", {fbxReal(h * s / 25.4)});
        fbxProperty(camProps, "FocalLength", "Number", "", "A", {fbxReal(focal)});
        // The full horizontal angle too, for readers that do not derive it from film and focal
        // length.
        const double fov = focal > 0 ? 2 * std::atan2(w * s / 2, focal) * kFbxDegrees : 0.0;
        fbxProperty(camProps, "FieldOfView", "FieldOfView", "", "A", {fbxReal(fov)});
        attribute.add("TypeFlags", {fbxText("Camera")});
        attribute.add("GeometryVersion", {fbxInt(124)});

        // The node: the pose's rotation with the camera looking down its -z (FBX cameras look
        // along +x, hence the post-rotation).
        Matrix3x3 flipped = R;
        // Turns the axes from y down, z forward to y up, z backward. Negating two columns keeps
        // the determinant, so the result is still a rotation and not a mirror image, and Euler
        // angles can describe it.
        for (int r = 0; r < 3; ++r) {
            flipped(r, 1) = -R(r, 1);
            flipped(r, 2) = -R(r, 2);
        }
        double ax = 0, ay = 0, az = 0;
        matrixToEulerAngles(flipped, ax, ay, az);
        FbxNode& node = objects.add(
            "Model", {fbxId(nodeId), fbxText(fbxObjectName(c.label, "Model")), fbxText("Camera")});
        node.add("Version", {fbxInt(232)});
        FbxNode& nodeProps = node.add("Properties70");
        fbxProperty(nodeProps, "RotationActive", "bool", "", "", {fbxInt(1)});
        fbxVectorProperty(nodeProps, "PostRotation", "Vector3D", "Vector", "", 0, -90, 0);
        fbxVectorProperty(nodeProps, "Lcl Translation", "Lcl Translation", "", "A", p.x, p.y, p.z);
        fbxVectorProperty(nodeProps, "Lcl Rotation", "Lcl Rotation", "", "A", ax * kFbxDegrees,
                          ay * kFbxDegrees, az * kFbxDegrees);
        fbxVectorProperty(nodeProps, "Lcl Scaling", "Lcl Scaling", "", "A", 1, 1, 1);
        // Child first, then parent: the optics belong to the camera node, and the node to the root
        // with id 0.
        connections.push_back({0, attributeId, nodeId});
        connections.push_back({0, nodeId, 0});
    }
}

// The geometry's polygons: their corners (the last one complemented), their pages and their
// texture vertices, in runs of `run` fan triangles.
void fbxPolygons(const Mesh& mesh, std::size_t run, bool textured,
                 std::vector<std::int32_t>& polygonCorners,
                 std::vector<std::int32_t>& polygonMaterials, std::vector<std::int32_t>& uvIndex) {
    const std::size_t F = mesh.faces.size();
    // Each step consumes run triangles and emits one polygon of run + 2 corners; the bound keeps
    // faces[f + k] within the mesh.
    for (std::size_t f = 0; f + run <= F; f += run) {
        // The first triangle gives three corners and each further one adds its third. With run =
        // 2, the triangles (0,1,2) and (0,2,3) become the quad 0, 1, 2, 3, stored as 0, 1, 2, -4.
        // This relies on the triangles forming a fan in this order, which the caller checks before
        // passing a run above 1.
        std::vector<std::uint32_t> corners(mesh.faces[f].v.begin(), mesh.faces[f].v.end());
        for (std::size_t k = 1; k < run; ++k) {
            corners.push_back(mesh.faces[f + k].v[2]);
        }
        for (std::size_t k = 0; k < corners.size(); ++k) {
            const auto index = static_cast<std::int32_t>(corners[k]);
            // The last corner of a polygon is stored as its index's complement.
            polygonCorners.push_back(k + 1 == corners.size() ? ~index : index);
        }
        // The first triangle's page stands for the whole polygon. A negative page falls back to
        // material 0, as an index below zero would name no material.
        polygonMaterials.push_back(textured ? std::max(0, mesh.texFaces[f].page) : 0);
        if (textured) {
            // Emits texture corners in exactly the order of the polygon corners above, because the
            // UV layer is mapped by polygon vertex and pairs the two lists by position.
            for (std::uint32_t t : mesh.texFaces[f].t) {
                uvIndex.push_back(static_cast<std::int32_t>(t));
            }
            for (std::size_t k = 1; k < run; ++k) {
                uvIndex.push_back(static_cast<std::int32_t>(mesh.texFaces[f + k].t[2]));
            }
        }
    }
}

// The vertex normals, turned into the output frame, as a layer element.
void fbxAddNormals(FbxNode& geometry, const Mesh& mesh, const CoordinateTransform* transform) {
    std::vector<vector3<float>> normals;
    mesh.vertexNormals(normals);
    std::vector<double> values;
    values.reserve(3 * normals.size());
    for (std::size_t i = 0; i < normals.size(); ++i) {
        vector3<double> nv(normals[i].x, normals[i].y, normals[i].z);
        // The rotation varies with position, so it is evaluated at each vertex's own untransformed
        // position. The result is scaled back to unit length unless it is zero.
        if (transform && i < mesh.vertices.size()) {
            const Mesh::Vertex& v = mesh.vertices[i];
            const Matrix3x3 L =
                transform->localRotation(vector3<double>(v.position.x, v.position.y, v.position.z));
            const vector3<double> r(L(0, 0) * nv.x + L(0, 1) * nv.y + L(0, 2) * nv.z,
                                    L(1, 0) * nv.x + L(1, 1) * nv.y + L(1, 2) * nv.z,
                                    L(2, 0) * nv.x + L(2, 1) * nv.y + L(2, 2) * nv.z);
            const double length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
            nv = length > 0 ? r / length : r;
        }
        values.insert(values.end(), {nv.x, nv.y, nv.z});
    }
    FbxNode& e = geometry.add("LayerElementNormal", {fbxInt(0)});
    e.add("Version", {fbxInt(101)});
    e.add("Name", {fbxText("")});
    // One normal per vertex in vertex order, without an index list, so the array must line up with
    // the Vertices array of the same geometry.
    e.add("MappingInformationType", {fbxText("ByVertice")});
    e.add("ReferenceInformationType", {fbxText("Direct")});
    e.add("Normals", {fbxReals(std::move(values))});
}

// The mesh: its geometry with its layers and its model node, whose id it returns.
std::int64_t fbxAddMesh(FbxScene& scene, const Mesh& mesh, std::size_t run, bool textured,
                        const MeshWriter& writer) {
    FbxNode& objects = scene.objects;
    auto& connections = scene.connections;
    const CoordinateTransform* transform = writer.transform;
    // Geometry and model are separate objects, and the model id is returned because materials are
    // attached to the model, not to the geometry.
    const std::int64_t geometryId = scene.newId();
    const std::int64_t modelId = scene.newId();
    FbxNode& geometry = objects.add(
        "Geometry",
        {fbxId(geometryId), fbxText(fbxObjectName("Model", "Geometry")), fbxText("Mesh")});
    std::vector<double> points;
    points.reserve(3 * mesh.vertices.size());
    for (const Mesh::Vertex& v : mesh.vertices) {
        vector3<double> q(v.position.x, v.position.y, v.position.z);
        if (transform) {
            q = transform->transformPoint(q);
        }
        points.insert(points.end(), {q.x, q.y, q.z});
    }
    std::vector<std::int32_t> polygonCorners;
    std::vector<std::int32_t> polygonMaterials;
    std::vector<std::int32_t> uvIndex;
    fbxPolygons(mesh, run, textured, polygonCorners, polygonMaterials, uvIndex);
    geometry.add("Vertices", {fbxReals(std::move(points))});
    geometry.add("PolygonVertexIndex", {fbxInts(std::move(polygonCorners))});
    geometry.add("GeometryVersion", {fbxInt(124)});
    // Collects the names of the layer elements actually written. The Layer node below lists
    // exactly these, so an element that is added without its name here would not be referenced by
    // the layer.
    std::vector<std::string> layers;
    if (writer.exportNormals) {
        fbxAddNormals(geometry, mesh, transform);
        layers.push_back("LayerElementNormal");
    }
    if (writer.exportColors) {
        std::vector<double> values;
        values.reserve(4 * mesh.vertices.size());
        // Maps the 0 to 255 channels to 0 to 1, so 51 becomes about 0.2. Alpha is fixed at 1.
        const float scale = 1.0f / 255.0f;
        for (const Mesh::Vertex& v : mesh.vertices) {
            values.insert(values.end(), {double(v.color[0] * scale), double(v.color[1] * scale),
                                         double(v.color[2] * scale), 1.0});
        }
        FbxNode& e = geometry.add("LayerElementColor", {fbxInt(0)});
        e.add("Version", {fbxInt(101)});
        e.add("Name", {fbxText("")});
        e.add("MappingInformationType", {fbxText("ByVertice")});
        e.add("ReferenceInformationType", {fbxText("Direct")});
        e.add("Colors", {fbxReals(std::move(values))});
        layers.push_back("LayerElementColor");
    }
    if (textured) {
        std::vector<double> values;
        values.reserve(2 * mesh.texVertices.size());
        for (const Mesh::TexVertex& t : mesh.texVertices) {
            values.insert(values.end(), {double(t.u), double(t.v)});
        }
        FbxNode& e = geometry.add("LayerElementUV", {fbxInt(0)});
        e.add("Version", {fbxInt(101)});
        e.add("Name", {fbxText("DiffuseUV")});
        e.add("MappingInformationType", {fbxText("ByPolygonVertex")});
        e.add("ReferenceInformationType", {fbxText("IndexToDirect")});
        e.add("UV", {fbxReals(std::move(values))});
        e.add("UVIndex", {fbxInts(std::move(uvIndex))});
        layers.push_back("LayerElementUV");
    }
    {
        FbxNode& e = geometry.add("LayerElementMaterial", {fbxInt(0)});
        e.add("Version", {fbxInt(101)});
        e.add("Name", {fbxText("")});
        // One entry per polygon and not per triangle, so a quad mesh has half as many entries as
        // faces. Each entry is the position of a material among those connected to the model.
        e.add("MappingInformationType", {fbxText("ByPolygon")});
        e.add("ReferenceInformationType", {fbxText("IndexToDirect")});
        e.add("Materials", {fbxInts(std::move(polygonMaterials))});
        layers.push_back("LayerElementMaterial");
    }
    FbxNode& layer = geometry.add("Layer", {fbxInt(0)});
    layer.add("Version", {fbxInt(100)});
    for (const std::string& type : layers) {
        FbxNode& element = layer.add("LayerElement");
        element.add("Type", {fbxText(type)});
        // Matches the 0 given to each layer element above; together with the type it picks the
        // element out of the geometry.
        element.add("TypedIndex", {fbxInt(0)});
    }

    FbxNode& meshNode = objects.add(
        "Model", {fbxId(modelId), fbxText(fbxObjectName("Model", "Model")), fbxText("Mesh")});
    meshNode.add("Version", {fbxInt(232)});
    FbxNode& meshNodeProps = meshNode.add("Properties70");
    fbxVectorProperty(meshNodeProps, "Lcl Scaling", "Lcl Scaling", "", "A", 1, 1, 1);
    meshNode.add("Shading", {fbxText(textured ? "T" : "Y")});
    meshNode.add("Culling", {fbxText("CullingOff")});
    connections.push_back({0, modelId, 0});
    connections.push_back({0, geometryId, modelId});
    return modelId;
}

// One material per page, with its texture where the page has one.
void fbxAddMaterials(FbxScene& scene, std::int64_t modelId, MeshModel& model, const Mesh& mesh,
                     bool textured, const MeshWriter& writer, const std::string& name) {
    FbxNode& objects = scene.objects;
    auto& connections = scene.connections;
    // Without texture coordinates every polygon refers to material 0, so one material is enough.
    const std::uint32_t M = textured ? mesh.textureCount() : 1;
    for (std::uint32_t i = 0; i < M; ++i) {
        const std::string index = std::to_string(i);
        const std::int64_t materialId = scene.newId();
        FbxNode& material = objects.add(
            "Material", {fbxId(materialId), fbxText(fbxObjectName("material" + index, "Material")),
                         fbxText("")});
        material.add("Version", {fbxInt(102)});
        material.add("ShadingModel", {fbxText("phong")});
        material.add("MultiLayer", {fbxInt(0)});
        FbxNode& props = material.add("Properties70");
        fbxVectorProperty(props, "EmissiveColor", "Color", "", "A", 0, 0, 0);
        fbxVectorProperty(props, "AmbientColor", "Color", "", "A", 0, 0, 0);
        // Stays empty when texture output is off or the page has no texture; the material then
        // gets a plain diffuse colour instead of a link to an image.
        const std::string file = writer.textureFormat != 0 && model.hasTextureId(i)
                                     ? fileName(writer.textureFileName(name, i))
                                     : "";
        if (file.empty()) {
            fbxVectorProperty(props, "DiffuseColor", "Color", "", "A", double(0.341176f),
                              double(0.560784f), double(0.878431f));
        } else {
            const std::int64_t textureId = scene.newId();
            FbxNode& texture = objects.add(
                "Texture", {fbxId(textureId), fbxText(fbxObjectName("texture" + index, "Texture")),
                            fbxText("")});
            texture.add("Type", {fbxText("TextureVideoClip")});
            texture.add("Version", {fbxInt(202)});
            texture.add("TextureName", {fbxText(fbxObjectName("texture" + index, "Texture"))});
            FbxNode& textureProps = texture.add("Properties70");
            fbxProperty(textureProps, "UseMaterial", "bool", "", "", {fbxInt(1)});
            texture.add("FileName", {fbxText(fbxCleanName(file))});
            texture.add("RelativeFilename", {fbxText(fbxCleanName(file))});
            // Kind 1 attaches the texture to a property of the material, which fbxConnections
            // names DiffuseColor, and not to the material as a whole.
            connections.push_back({1, textureId, materialId});
        }
        // The polygons' material indices follow the order of these connections, so materials must
        // be linked in page order.
        connections.push_back({0, materialId, modelId});
    }
}

FbxNode fbxConnections(const FbxScene& scene) {
    FbxNode links{"Connections", {}, {}};
    for (const auto& c : scene.connections) {
        if (c[0] == 0) {
            links.add("C", {fbxText("OO"), fbxId(c[1]), fbxId(c[2])});
        } else {
            links.add("C", {fbxText("OP"), fbxId(c[1]), fbxId(c[2]), fbxText("DiffuseColor")});
        }
    }
    return links;
}

FbxNode fbxDefinitions(const FbxNode& objects) {
    FbxNode definitions{"Definitions", {}, {}};
    definitions.add("Version", {fbxInt(100)});
    // Counts all objects plus one for the global settings. An untextured mesh with two cameras has
    // 2 attributes, 3 models, 1 geometry and 1 material, so 7 + 1 = 8, the sum of the per-type
    // counts below.
    definitions.add("Count", {fbxInt(static_cast<std::int64_t>(objects.children.size()) + 1)});
    definitions.add("ObjectType", {fbxText("GlobalSettings")}).add("Count", {fbxInt(1)});
    // A new kind of object in the scene must be added to this list, or the total above no longer
    // equals the sum of the types. Types without objects are left out.
    for (const char* type : {"NodeAttribute", "Geometry", "Model", "Material", "Texture"}) {
        std::int64_t count = 0;
        for (const FbxNode& o : objects.children) {
            count += o.name == type ? 1 : 0;
        }
        if (count > 0) {
            definitions.add("ObjectType", {fbxText(type)}).add("Count", {fbxInt(count)});
        }
    }
    return definitions;
}

}  // namespace

MeshWriterFBX::MeshWriterFBX() {
    binary = true;
    exportColors = true;
    exportTexture = true;
    exportNormals = false;
    transform = nullptr;
}

int MeshWriterFBX::capabilities() const {
    return kCanText | kCanBinary | kCanTexture | kCanCameras | kCanNormals | kCanColors |
           kCanComment;
}

bool MeshWriterFBX::write(MeshModel* model, const std::string& path,
                          const ProgressCallback& progress) {
    // The path handling is left to writeDocumentFile; the callback only serialises to the stream
    // it is given. The name it receives is used to form the texture file names.
    return writeDocumentFile(
        model, path, progress,
        [this, model](std::ostream& out, const std::string& name, const ProgressCallback&) {
            return writeDocument(model, out, name);
        });
}

bool MeshWriterFBX::writeDocument(MeshModel* model, std::ostream& out, const std::string& name) {
    if (!model) {
        return fail("no model");
    }
    // Holds shared ownership for the whole call, so the reference below stays valid while the tree
    // is built.
    const std::shared_ptr<Mesh> handle = model->mesh();
    const Mesh& mesh = *handle;
    const std::size_t F = mesh.faces.size();
    // Textures need one texture face per mesh face, since fbxPolygons reads both arrays with the
    // same index. An empty mesh counts as untextured.
    const bool textured = exportTexture && mesh.texFaces.size() == F && F > 0;
    // Runs before anything is built, because the code after it copies face and texture indices
    // into the file without further checks.
    if (!checkFaceIndices(mesh, textured)) {
        return false;
    }
    if (!out.good()) {
        return fail("the stream cannot be written");
    }

    // The polygon size the faces keep.
    int n = 3;
    // The metadata may say that the triangles came from larger polygons, for example 4 for quads.
    // Without metadata, or with a value of 3 or less, the faces are written as triangles.
    if (model->meta()) {
        n = stringToInt(model->meta()->value("model/mesh_face_size", "3"));
    }
    if (n <= 3) {
        n = 3;
    } else if (!facesFormPolygons(model, n)) {
        // The triangles do not group into polygons of that size, so they are written one by one
        // and the flag records that the face size was lost.
        faceSizeKept = false;
        n = 3;
    }
    // A polygon with n corners is a fan of n - 2 triangles: 1 for a triangle, 2 for a quad.
    const std::size_t run = static_cast<std::size_t>(n - 2);

    FbxScene scene;
    const FbxNode header = fbxHeader(comment);
    const FbxNode settings = fbxSettings();
    // The order of these calls fixes the ids and the object order. The links and definitions
    // further down read the finished scene, so anything added after them would be missing from
    // both.
    fbxAddCameras(scene, cameras, transform);
    const std::int64_t modelId = fbxAddMesh(scene, mesh, run, textured, *this);
    fbxAddMaterials(scene, modelId, *model, mesh, textured, *this, name);
    const FbxNode links = fbxConnections(scene);
    const FbxNode definitions = fbxDefinitions(scene.objects);
    const FbxNode& objects = scene.objects;

    const FbxNode* top[] = {&header, &settings, &definitions, &objects, &links};
    if (binary) {
        // The length 23 is given because the text contains NUL bytes that would cut it short. With
        // the 4-byte version after it, the first record starts at offset 27, which the absolute
        // end offsets take into account.
        std::string bytes("Kaydara FBX Binary  \0\x1a\0", 23);
        fbxPut(bytes, kFbxVersion);
        for (const FbxNode* node : top) {
            // The binary file is assembled in memory and written in one go, so a model that is too
            // large fails before any byte reaches the stream.
            if (!fbxBinaryNode(bytes, *node)) {
                return fail("the model is too large for an FBX 7.4 file (4 GiB)");
            }
        }
        // Closes the list of top-level records, just as a null record closes a node's children.
        bytes.append(kFbxNullRecord, '\0');
        fbxBinaryFooter(bytes);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    } else {
        out << "; FBX 7.4.0 project file\n; " << kProductTitle << "\n\n";
        for (const FbxNode* node : top) {
            fbxAsciiNode(out, *node, 0);
        }
    }
    // Catches write errors of both branches, since neither checks the stream while writing.
    if (!out.good()) {
        return fail("the stream cannot be written");
    }
    return true;
}

}  // namespace orb
