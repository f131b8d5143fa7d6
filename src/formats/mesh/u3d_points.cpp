/*
 * Writes a point cloud as a U3D file and reads one back. The writer builds its blocks in memory,
 * codes each position as a quantised step from the previous rebuilt point, and touches the stream
 * once the header's sizes are known. The reader walks the blocks with a small stack of cursors,
 * gathers declarations and point sets by name, and hands out the set that the first model node
 * refers to. Both sides share the quantising helpers and depend on the same field order. A
 * declaration must precede its continuation, and the model node must precede both, since its
 * translation is added while points are decoded.
 */
#include "formats/mesh/u3d_points.h"

#include <cmath>
#include <map>

#include "formats/mesh/internal/u3d_blocks.h"

namespace orb {

namespace {

using internal::u3dBlock;
using internal::u3dChain;
using internal::U3dCursor;
using internal::U3dData;
using internal::u3dNextBlock;

// A component of a unit normal is at most 16384 steps, and the step is a power of two, so scaling
// by it adds no rounding of its own.
constexpr float kU3dNormalQuantum = 1.0f / 16384.0f;
constexpr float kU3dColourQuantum = 1.0f / 255.0f;
// Shading attribute of the point set: a diffuse colour per point.
constexpr std::uint32_t kU3dPointDiffuse = 0x00000001;

// The quantised difference of three values: signs (bit k for a negative axis k) and magnitudes.
struct U3dDifference {
    // Bit 0 belongs to the first component: steps of -2, 5 and -1 give signs 0b101 and magnitudes
    // 2, 5 and 1.
    std::uint8_t signs = 0;
    std::uint32_t magnitude[4] = {0, 0, 0, 0};  // three axes, or four colour channels
};

U3dDifference u3dQuantise(const float* value, const float* predicted, float quantum, int n) {
    U3dDifference d;
    for (int k = 0; k < n; ++k) {
        const double delta = double(value[k]) - double(predicted[k]);
        const double q = std::floor(std::abs(delta) / quantum + 0.5);
        // The cap keeps the conversion inside 32 bits, because converting a larger double would be
        // undefined. A difference too large for the quantum therefore saturates.
        d.magnitude[k] = static_cast<std::uint32_t>(std::min(q, 4294967295.0));
        if (delta < 0) {
            d.signs |= static_cast<std::uint8_t>(1u << k);
        }
    }
    return d;
}

// What the reader rebuilds from a difference, done the same way on both sides.
void u3dApply(float* value, const float* predicted, const U3dDifference& d, float quantum, int n) {
    // `value` and `predicted` may be the same array, as in the writer's calls: component k is
    // computed from its own old value alone before it is overwritten.
    for (int k = 0; k < n; ++k) {
        // A magnitude above 2^24 can be rounded here when it becomes a float. The writer runs this
        // same arithmetic, so its next prediction already contains that rounding.
        const float step = static_cast<float>(d.magnitude[k]) * quantum;
        value[k] = (d.signs >> k) & 1 ? predicted[k] - step : predicted[k] + step;
    }
}

// Takes 1 + 4n bytes: 13 for a position or normal, 17 for a colour. u3dGetDifference must be
// called with the same n, or the fields after it are read out of step.
void u3dPutDifference(U3dData& out, const U3dDifference& d, int n) {
    out.u8(d.signs);
    for (int k = 0; k < n; ++k) {
        out.u32(d.magnitude[k]);
    }
}

// Reports no failure itself. Callers test the cursor's `ok` later, before they let the decoded
// values out.
U3dDifference u3dGetDifference(U3dCursor& in, int n) {
    U3dDifference d;
    d.signs = in.get<std::uint8_t>();
    for (int k = 0; k < n; ++k) {
        d.magnitude[k] = in.u32();
    }
    return d;
}

}  // namespace

// Puts nothing on the stream until all blocks are built and both size checks have passed, so those
// failures leave `out` untouched. A failing stream can still leave a partial file behind.
bool writeU3dPointSet(std::ostream& out, const std::vector<U3dPoint>& points, bool normals,
                      bool colours, std::string& error) {
    if (points.size() > 0xFFFFFFFFu) {
        error = "too many points for a U3D file";
        return false;
    }
    const auto N = static_cast<std::uint32_t>(points.size());
    // Dividing before adding keeps the running sums within the range of the coordinates. With no
    // points the loop does not run, so there is no division by zero and the mean stays at the
    // origin.
    double mean[3] = {0, 0, 0};
    for (const U3dPoint& p : points) {
        for (int k = 0; k < 3; ++k) {
            mean[k] += p.position[k] / double(N);
        }
    }
    // The largest distance along a single axis, measured from the mean after rounding to single
    // precision, because that rounded mean is what the model node stores and what the reader adds
    // back.
    double reach = 0;
    for (const U3dPoint& p : points) {
        for (int k = 0; k < 3; ++k) {
            reach = std::max(reach, std::abs(p.position[k] - double(float(mean[k]))));
        }
    }
    // A reach of 8 gives a quantum of 2^-21. Offsets from the mean then take about 2^24 steps at
    // most and a jump between two points about 2^25, well inside 32 bits. With a reach of 0 any
    // positive quantum does, and 1 avoids dividing by zero.
    const float quantum = reach > 0 ? static_cast<float>(reach / 16777216.0) : 1.0f;
    const float c[3] = {float(mean[0]), float(mean[1]), float(mean[2])};

    std::vector<std::string> declarations, continuations;
    U3dData node;
    // Blocks refer to each other by name: this node names ModelResource1, which the declaration
    // and the continuation carry too. The reader finds the points through that name, so the
    // spellings must agree.
    node.text("ModelNode1").parentWorld(c[0], c[1], c[2]).text("ModelResource1").u32(3);
    U3dData shading;
    // The shading modifier shares the chain and name of the node it acts on, and names the shader
    // block, which in turn names Material1.
    shading.text("ModelNode1").u32(1).u32(4).u32(1).u32(1).text("ShaderLitTexture1");
    declarations.push_back(u3dChain("ModelNode1", 0,
                                    {u3dBlock(internal::kU3dModelNode, node),
                                     u3dBlock(internal::kU3dShadingModifier, shading)}));
    U3dData light;
    light.text("DirectionalLight1").parentWorld(0, 0, 0).text("LightResource1");
    declarations.push_back(
        u3dChain("DirectionalLight1", 0, {u3dBlock(internal::kU3dLightNode, light)}));
    U3dData view;
    view.text("Camera1").parentWorld(0, 0, 50).text("CameraResource1").u32(0);
    view.f32(1).f32(10000).f32(30).f32(500).f32(500).f32(0).f32(0).u32(0).u32(0);
    declarations.push_back(u3dChain("Camera1", 0, {u3dBlock(internal::kU3dViewNode, view)}));

    U3dData decl;
    // The normal and diffuse counts are either N or 0. The reader derives its two flags by
    // comparing them with the point count.
    decl.text("ModelResource1").u32(0).u32(0).u32(N).u32(N).u32(normals ? N : 0);
    decl.u32(colours ? N : 0).u32(0).u32(0).u32(1);
    decl.u32(colours ? kU3dPointDiffuse : 0).u32(0).u32(0);  // shading: no texture layers
    decl.u32(1000).u32(1000).u32(1000);
    // u3dReadPointSetDeclaration takes the quanta in this order: position, normal, one it drops,
    // then colour.
    decl.f32(quantum).f32(kU3dNormalQuantum).f32(1).f32(kU3dColourQuantum).f32(1);
    decl.f32(0.9f).f32(0.5f).f32(0.985f).u32(0);
    declarations.push_back(
        u3dChain("ModelResource1", 1, {u3dBlock(internal::kU3dPointSetDeclaration, decl)}));

    U3dData cont;
    cont.text("ModelResource1").u32(0).u32(0).u32(N);
    // Holds the position as the reader will have rebuilt it, not the exact one. With quantum 1 and
    // points at 0.4, 0.8 and 1.2, steps between exact values would all round to 0 and the error
    // would grow. Measured from the rebuilt value the steps are 0, 1 and 0, so the error stays
    // within half a step.
    float previous[3] = {0, 0, 0};
    float previousColour[4] = {0, 0, 0, 0};
    const float zero[3] = {0, 0, 0};
    for (std::uint32_t r = 0; r < N; ++r) {
        const U3dPoint& p = points[r];
        // The first point has nothing to split, so no index is written for it; the reader leaves
        // the field out for its step 0 in the same way.
        if (r > 0) {
            cont.u32(r - 1);  // split position: the previous point
        }
        // Relative to the node's translation as stored (single precision), so that adding it
        // back gives the point.
        const float relative[3] = {float(p.position[0] - double(c[0])),
                                   float(p.position[1] - double(c[1])),
                                   float(p.position[2] - double(c[2]))};
        const U3dDifference d = u3dQuantise(relative, previous, quantum, 3);
        u3dPutDifference(cont, d, 3);
        u3dApply(previous, previous, d, quantum, 3);
        cont.u32(normals ? 1 : 0);
        // Normals are predicted from zero, so a component of -0.5 is stored as magnitude 8192 with
        // its sign bit set, whatever the point before it held.
        if (normals) {
            u3dPutDifference(cont, u3dQuantise(p.normal.data(), zero, kU3dNormalQuantum, 3), 3);
        }
        cont.u32(1).u32(0);  // one new point, shading 0
        if (normals) {
            cont.u32(0);  // its normal: the one just given
        }
        if (colours) {
            // Colours run on from the previous rebuilt colour. Bytes 51 and then 50 give magnitude
            // 51, then 1 with the sign bit set. The constant fourth channel costs 255 steps at the
            // first point and 0 afterwards.
            const float colour[4] = {p.colour[0] * kU3dColourQuantum,
                                     p.colour[1] * kU3dColourQuantum,
                                     p.colour[2] * kU3dColourQuantum, 1.0f};
            cont.u8(0);  // not a duplicate
            const U3dDifference d4 = u3dQuantise(colour, previousColour, kU3dColourQuantum, 4);
            cont.u8(d4.signs);
            for (int k = 0; k < 4; ++k) {
                cont.u32(d4.magnitude[k]);
            }
            u3dApply(previousColour, previousColour, d4, kU3dColourQuantum, 4);
        }
    }
    continuations.push_back(u3dBlock(internal::kU3dPointSetContinuation, cont));

    U3dData lightResource;
    lightResource.text("LightResource1").u32(1).u8(1);
    lightResource.f32(1).f32(1).f32(1).f32(1).f32(0).f32(0).f32(180).f32(1);
    declarations.push_back(u3dBlock(internal::kU3dLightResource, lightResource));
    U3dData viewResource;
    viewResource.text("CameraResource1").u32(1).text("").u32(0).u32(0);
    viewResource.f32(0).f32(0).f32(0).f32(0).f32(0).f32(1000);
    declarations.push_back(u3dBlock(internal::kU3dViewResource, viewResource));
    U3dData shader;
    shader.text("ShaderLitTexture1").u32(1).f32(0).u32(0x617).u32(0x606).u32(1).u32(0).u32(0);
    shader.text("Material1");
    declarations.push_back(u3dBlock(internal::kU3dLitTextureShader, shader));
    U3dData material;
    // The values are bluish, about 87, 143 and 224 out of 255, and equal the plain colour in
    // vrml_meshes.cpp.
    const float grey[3] = {0.341176f, 0.560784f, 0.878431f};
    material.text("Material1").u32(0x02).f32(0).f32(0).f32(0);
    for (float v : grey) {
        material.f32(colours ? 1.0f : v);
    }
    material.f32(0).f32(0).f32(0).f32(0).f32(0).f32(0).f32(0).f32(1);
    declarations.push_back(u3dBlock(internal::kU3dMaterial, material));

    std::uint64_t declarationSize = 0, fileSize = 0;
    for (const std::string& d : declarations) {
        declarationSize += d.size();
    }
    for (const std::string& b : continuations) {
        fileSize += b.size();
    }
    // The header states sizes that include the header itself. A copy with zeros in the size fields
    // is built first just to be measured; the fields have fixed widths, so the real header comes
    // out equally long.
    U3dData header;
    header.u16(0).u16(0).u32(internal::kU3dNoCompression);
    U3dData sized = header;
    sized.u32(0).put(std::uint64_t{0}).u32(0);
    declarationSize += u3dBlock(internal::kU3dFileHeader, sized).size();
    fileSize += declarationSize;
    // The declaration size is a 32-bit field while the file size has 64 bits, so this limit covers
    // the declarations and header but not the continuation.
    if (declarationSize > 0xFFFFFFFFu) {
        error = "the scene declarations pass 4 GiB";
        return false;
    }
    header.u32(static_cast<std::uint32_t>(declarationSize)).put(fileSize).u32(internal::kU3dUtf8);
    const std::string head = u3dBlock(internal::kU3dFileHeader, header);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    for (const std::string& d : declarations) {
        out.write(d.data(), static_cast<std::streamsize>(d.size()));
    }
    for (const std::string& b : continuations) {
        out.write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    // One test at the end is enough, since a stream that has failed ignores later writes and stays
    // failed.
    if (!out.good()) {
        error = "the stream cannot be written";
        return false;
    }
    return true;
}

namespace {

// What a point set declaration states of its continuation.
struct U3dDeclaredPointSet {
    std::uint32_t count = 0, normals = 0, diffuse = 0;
    float quantum = 1, normalQuantum = 1, colourQuantum = 1;
};

// A point set read from its continuation, with which attributes it carries.
struct U3dReadPointSet {
    std::vector<U3dPoint> points;
    bool normals = false, colours = false;
};

// Steps over a modifier chain's header, leaving `data` at its first block.
bool u3dSkipChainHeader(U3dCursor& data, const char* fileStart, std::string& error) {
    data.text();
    data.u32();
    const std::uint32_t attributes = data.u32();
    // Two attribute bits announce optional fields of 16 and 24 bytes; with both set, 40 bytes are
    // passed over.
    data.skip((attributes & 1 ? 16 : 0) + (attributes & 2 ? 24 : 0));
    // Padding is counted from the start of the file, not of the chain. At offset 109 the remainder
    // is 1 and 3 bytes are skipped to 112; at 112 the outer remainder turns 4 into 0.
    data.skip(static_cast<std::size_t>((4 - (data.at() - fileStart) % 4) % 4));
    data.u32();
    if (!data.ok) {
        error = "a U3D modifier chain is cut short";
        return false;
    }
    return true;
}

// A model node: the translation of its first parent and the name of its model resource.
bool u3dReadPointModelNode(U3dCursor& data, float translation[3], std::string& resource,
                           std::string& error) {
    data.text();
    const std::uint32_t parents = data.u32();
    // A parent takes at least 66 bytes: sixteen 4-byte floats and the 2-byte length of its name.
    // The check stops a huge count before the loop starts.
    if (!data.holds(parents, 66)) {
        error = "a U3D model node states more parents than its data hold";
        return false;
    }
    for (std::uint32_t p = 0; p < parents; ++p) {
        data.text();
        float m[16];
        for (float& v : m) {
            v = data.f32();
        }
        // The matrix is stored column by column, so the translation sits in elements 12 to 14.
        // Further parents are still read, to reach the resource name behind them. With no parent
        // the caller's translation is kept.
        if (p == 0) {
            translation[0] = m[12];
            translation[1] = m[13];
            translation[2] = m[14];
        }
    }
    resource = data.text();
    if (!data.ok) {
        error = "a U3D model node is cut short";
        return false;
    }
    return true;
}

// Mirrors the field order of the declaration built in writeU3dPointSet; a field added there must
// be read or skipped here as well.
bool u3dReadPointSetDeclaration(U3dCursor& data, std::string& name, U3dDeclaredPointSet& d,
                                std::string& error) {
    name = data.text();
    data.u32();
    data.u32();
    d.count = data.u32();
    data.u32();
    d.normals = data.u32();
    d.diffuse = data.u32();
    data.skip(12);  // specular, texture coordinates, shading count
    data.skip(12);  // the one shading
    data.skip(12);  // quality factors
    d.quantum = data.f32();
    d.normalQuantum = data.f32();
    data.f32();
    d.colourQuantum = data.f32();
    if (!data.ok) {
        error = "a U3D point set declaration is cut short";
        return false;
    }
    return true;
}

// The points of a continuation (after its name), each position predicted from the one it splits.
bool u3dReadPointSetContinuation(U3dCursor& data, const U3dDeclaredPointSet& d,
                                 const float translation[3], U3dReadPointSet& read,
                                 std::string& error) {
    data.u32();
    // The two declarators are evaluated from left to right, so `start` takes the first value and
    // `end` the second.
    const std::uint32_t start = data.u32(), end = data.u32();
    // Each step takes at least 13 bytes: one position difference and two counts.
    if (start != 0 || end > d.count || !data.holds(end, 13)) {
        error = "a U3D point set states more points than its data hold";
        return false;
    }
    // An attribute counts as present when there is exactly one per point: 100 points with 99
    // normals are reported as having none. An empty set has neither.
    read.normals = d.normals == d.count && d.count > 0;
    read.colours = d.diffuse == d.count && d.count > 0;
    std::vector<U3dPoint>& set = read.points;
    set.reserve(end);
    // Rebuilt positions are kept without the translation and in single precision, because a later
    // step may split any earlier point and has to predict from the same numbers the writer used.
    std::vector<std::array<float, 3>> positions;
    positions.reserve(end);
    float colour[4] = {0, 0, 0, 0};
    for (std::uint32_t r = 0; r < end && data.ok; ++r) {
        std::array<float, 3> predicted{0, 0, 0};
        if (r > 0) {
            const std::uint32_t split = data.u32();
            // Step r has r finished positions, so valid indices are 0 to r - 1. This test guards
            // the lookup below.
            if (split >= r) {
                error = "a U3D point splits a position that does not exist yet";
                return false;
            }
            predicted = positions[split];
        }
        std::array<float, 3> p{};
        u3dApply(p.data(), predicted.data(), u3dGetDifference(data, 3), d.quantum, 3);
        positions.push_back(p);
        U3dPoint point;
        for (int k = 0; k < 3; ++k) {
            point.position[k] = double(p[k]) + translation[k];
        }
        const std::uint32_t newNormals = data.u32();
        if (newNormals > 1) {
            error = "a U3D point step brings more than one normal";
            return false;
        }
        const float zero[3] = {0, 0, 0};
        // Normals given by a step are decoded even when the set as a whole does not count as
        // having them, to keep the cursor in step. Without a new normal the point keeps its zero
        // vector.
        if (newNormals == 1) {
            u3dApply(point.normal.data(), zero, u3dGetDifference(data, 3), d.normalQuantum, 3);
        }
        if (data.u32() != 1) {
            error = "a U3D point step brings other than one point";
            return false;
        }
        data.u32();  // shading
        if (read.normals) {
            data.u32();
        }
        if (read.colours) {
            // A non-zero byte means that no difference follows and the colour of the step before
            // is used again, which is why `colour` lives outside the loop.
            if (data.get<std::uint8_t>() == 0) {
                u3dApply(colour, colour, u3dGetDifference(data, 4), d.colourQuantum, 4);
            }
            for (int k = 0; k < 3; ++k) {
                // Summed steps can land slightly outside 0 to 1, so clamping comes before the
                // conversion to a byte. A value near 0.2 becomes 51. The fourth channel is decoded
                // to keep the sums and the cursor right, then dropped.
                const float v = std::clamp(colour[k], 0.0f, 1.0f);
                point.colour[k] = static_cast<std::uint8_t>(std::lround(v * 255.0f));
            }
        }
        set.push_back(point);
    }
    // The last point may have been built from exhausted data. Returning false discards it, because
    // the caller has not stored `read` yet.
    if (!data.ok) {
        error = "a U3D point set continuation is cut short";
        return false;
    }
    return true;
}

}  // namespace

bool readU3dPointSet(const std::string& bytes, std::vector<U3dPoint>& points, bool& normals,
                     bool& colours, std::string& error) {
    U3dCursor file(bytes.data(), bytes.size());
    std::uint32_t type = 0;
    U3dCursor data(nullptr, 0);
    if (!u3dNextBlock(file, type, data) || type != internal::kU3dFileHeader) {
        error = "not a U3D file: no file header block";
        return false;
    }
    data.get<std::uint16_t>();
    data.get<std::uint16_t>();
    if (!(data.u32() & internal::kU3dNoCompression) || !data.ok) {
        error = "only U3D files of the no-compression profile are read";
        return false;
    }
    std::map<std::string, U3dDeclaredPointSet> declared;
    std::string firstModelResource;
    float translation[3] = {0, 0, 0};
    std::map<std::string, U3dReadPointSet> sets;
    // The file's blocks and one level of modifier chains, walked without recursion.
    std::vector<U3dCursor> pending{file};
    // `file` was copied after its header block was taken, so the walk begins at the second block.
    // The stack holds the file and at most one chain above it.
    while (!pending.empty()) {
        // `c` refers into the vector, and push_back may move the elements. It is not used after
        // the push below and is fetched anew each round.
        U3dCursor& c = pending.back();
        if (c.left() == 0) {
            pending.pop_back();
            continue;
        }
        if (!u3dNextBlock(c, type, data)) {
            error = "a U3D block runs past the end of its data";
            return false;
        }
        if (type == internal::kU3dModifierChain) {
            if (pending.size() > 1) {
                error = "a U3D modifier chain holds another chain";
                return false;
            }
            if (!u3dSkipChainHeader(data, bytes.data(), error)) {
                return false;
            }
            pending.push_back(data);
        } else if (type == internal::kU3dModelNode && firstModelResource.empty()) {
            // Later model nodes are passed over once a resource name is known. The translation
            // read here goes into the points of the continuations that follow.
            if (!u3dReadPointModelNode(data, translation, firstModelResource, error)) {
                return false;
            }
        } else if (type == internal::kU3dPointSetDeclaration) {
            std::string name;
            U3dDeclaredPointSet d;
            if (!u3dReadPointSetDeclaration(data, name, d, error)) {
                return false;
            }
            declared[name] = d;
        } else if (type == internal::kU3dPointSetContinuation) {
            const std::string name = data.text();
            const auto found = declared.find(name);
            if (found == declared.end()) {
                error = "a U3D point set continuation has no declaration";
                return false;
            }
            U3dReadPointSet read;
            if (!u3dReadPointSetContinuation(data, found->second, translation, read, error)) {
                return false;
            }
            // A second continuation with the same name replaces the first; the two are not joined.
            sets[name] = std::move(read);
        }
    }
    const auto found = sets.find(firstModelResource);
    if (found == sets.end()) {
        error = "the U3D file has no point set model";
        return false;
    }
    // The outputs are assigned here and nowhere earlier, which is what keeps them unchanged when
    // reading fails.
    points = std::move(found->second.points);
    normals = found->second.normals;
    colours = found->second.colours;
    return true;
}

}  // namespace orb
