/*
 * Turns a mesh into DXF text, either as one 3DFACE per triangle or as POLYLINE blocks with shared
 * vertex records. The three public write routes differ only in the stream they open; each passes
 * it to writeStream, which checks every face index before the first byte goes out. Text gathers in
 * a string that is handed to the stream in pieces, with the stream's state tested after each
 * record. In the polyface style the faces are first ordered by height and cut into blocks, and
 * each block numbers its own vertices before its faces refer to them.
 */
#include "formats/mesh/dxf_meshes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <sstream>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "formats/zip/zip_writer.h"
#include "foundation/text_form.h"

namespace orb {

namespace {

// Writes one value line. to_chars does not depend on the locale, so the decimal separator is a
// point everywhere. The longest result, a sign, 309 digits, the point and 17 decimals, is 328
// characters and fits the buffer; should the conversion fail, the line is left empty.
void dxfAppendFixed(std::string& out, double value, int precision) {
    char text[400];
    const auto r = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed,
                                 std::clamp(precision, 0, 17));
    out.append(text, r.ec == std::errc() ? r.ptr : text);
    out += '\n';
}

// The indent is a fixed three spaces, not padding to a width.
void dxfAppendCount(std::string& out, std::size_t value) {
    out += "   ";
    out += toString(static_cast<unsigned long long>(value));
    out += '\n';
}

// The faces by increasing lowest z (a NaN last), ties in mesh order.
std::vector<std::uint32_t> dxfFaceOrder(const Mesh& mesh) {
    // Vertices are read unchecked, so the indices must have been verified before this is called,
    // as writeStream does.
    std::vector<float> key(mesh.faces.size());
    for (std::size_t f = 0; f < key.size(); ++f) {
        const auto& v = mesh.faces[f].v;
        key[f] = std::min({mesh.vertices[v[0]].position.z, mesh.vertices[v[1]].position.z,
                           mesh.vertices[v[2]].position.z});
    }
    std::vector<std::uint32_t> order(mesh.faces.size());
    std::iota(order.begin(), order.end(), 0u);
    // A NaN compares false with everything, which would make it equal to all keys and break the
    // ordering std::sort-like algorithms require; the extra branch puts it after every number. The
    // stable sort keeps equal heights in mesh order, so the output is repeatable.
    std::stable_sort(order.begin(), order.end(), [&key](std::uint32_t a, std::uint32_t b) {
        if (std::isnan(key[a]) || std::isnan(key[b])) {
            return !std::isnan(key[a]) && std::isnan(key[b]);
        }
        return key[a] < key[b];
    });
    return order;
}

}  // namespace

// `precision` is inherited, so it is set in the body; an initializer list cannot name a base
// class's member.
MeshWriterDXF::MeshWriterDXF(bool polyfaceMode) : polyface(polyfaceMode) {
    precision = 3;
}

int MeshWriterDXF::capabilities() const {
    return kCanText;
}

bool MeshWriterDXF::writeStream(MeshModel* model, std::ostream& out,
                                const ProgressCallback& progress) {
    if (!model) {
        return fail("no model");
    }
    // Holding a share of the mesh keeps the reference below valid for the whole write.
    const std::shared_ptr<Mesh> handle = model->mesh();
    const Mesh& mesh = *handle;
    if (!out.good()) {
        return fail("the stream cannot be written");
    }
    // This runs before any output, so a refused mesh leaves the stream untouched, and all later
    // loops can index the vertices without checks.
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        for (const std::uint32_t v : mesh.faces[f].v) {
            if (v >= mesh.vertices.size()) {
                return fail("face " + toString(static_cast<unsigned long long>(f)) +
                            " names no vertex");
            }
        }
    }
    // Widened to double before the transform, so its result is not cut back to float precision.
    // Without a transform the coordinates pass as they are.
    const auto position = [&](std::uint32_t v) {
        const auto& p = mesh.vertices[v].position;
        const vector3<double> q(double(p.x), double(p.y), double(p.z));
        return transform ? transform->transformPoint(q) : q;
    };
    const std::size_t F = mesh.faces.size();
    std::string text;
    // Writes only once a mebibyte has gathered, and otherwise just reports the stream's state.
    // What remains at the end goes out with the final write of each style.
    const auto flush = [&]() {
        if (text.size() >= (1u << 20)) {
            out.write(text.data(), std::streamsize(text.size()));
            text.clear();
        }
        return bool(out);
    };
    if (!polyface) {
        text = "0\nSECTION\n2\nENTITIES\n";
        for (std::size_t f = 0; f < F; ++f) {
            const auto& v = mesh.faces[f].v;
            const vector3<double> corners[4] = {position(v[2]), position(v[1]), position(v[0]),
                                                position(v[0])};
            text += "0\n3DFACE\n8\n0\n";
            for (int k = 0; k < 4; ++k) {
                for (int axis = 0; axis < 3; ++axis) {
                    // The group code is built from two digits, the axis (1 to 3) and the corner (0
                    // to 3): the z of the second corner, axis 2 and k 1, gets code 31.
                    text += char('1' + axis);
                    text += char('0' + k);
                    text += '\n';
                    dxfAppendFixed(text, corners[k][axis], precision);
                }
            }
            if (!flush()) {
                return fail("the stream failed");
            }
            // With no faces the loop is never entered, so the division by F cannot meet zero.
            if ((f + 1) % 4096 == 0 || f + 1 == F) {
                progress.setProgress(100.0 * double(f + 1) / double(F));
            }
        }
        text += "0\nENDSEC\n0\nEOF\n";
        out.write(text.data(), std::streamsize(text.size()));
        return out ? true : fail("the stream failed");
    }

    text = "  0\nSECTION\n  2\nENTITIES\n";
    const std::vector<std::uint32_t> order = dxfFaceOrder(mesh);
    // Per vertex: the block that last used it, and its number in that block.
    std::vector<std::size_t> usedBy(mesh.vertices.size(), std::size_t(-1));
    std::vector<std::uint32_t> number(mesh.vertices.size(), 0);
    std::vector<std::uint32_t> blockVertices;
    std::size_t start = 0;
    for (std::size_t block = 0; start < F; ++block) {
        blockVertices.clear();
        std::size_t end = start;
        // The vertex limit is tested before a face is added: 32764 vertices still admit one more
        // face and reach at most 32767. A new block is empty and so takes at least one face, which
        // guarantees that the outer loop ends.
        while (end < F && end - start < kMaxBlockFaces &&
               blockVertices.size() < kBlockVertexLimit) {
            for (const std::uint32_t v : mesh.faces[order[end]].v) {
                if (usedBy[v] != block) {
                    usedBy[v] = block;
                    blockVertices.push_back(v);
                }
            }
            ++end;
        }
        // Back to mesh order, so the numbering does not depend on the order in which the faces met
        // the vertices.
        std::sort(blockVertices.begin(), blockVertices.end());
        text +=
            "  0\nPOLYLINE\n  8\nModel\n 62\n   151\n 66\n   1\n 10\n0.0\n 20\n0.0\n 30\n0.0\n"
            " 70\n   64\n 71\n";
        // Both counts precede the records, which is why the block is gathered completely before
        // any of it is written.
        dxfAppendCount(text, blockVertices.size());
        text += " 72\n";
        dxfAppendCount(text, end - start);
        // Each block gets a share of the progress equal to its share of the faces, spread over its
        // vertex and face records together.
        const double from = 100.0 * double(start) / double(F);
        const double span = 100.0 * double(end - start) / double(F);
        const double records = double(end - start + blockVertices.size());
        std::size_t done = 0;
        const auto tick = [&]() {
            if (++done % 4096 == 0) {
                progress.setProgress(from + double(done) * span / records);
            }
        };
        for (std::size_t i = 0; i < blockVertices.size(); ++i) {
            // Numbers count from 1 within the block. A vertex may keep a number from an earlier
            // block, but each one used here is renumbered before the face records below read it.
            number[blockVertices[i]] = std::uint32_t(i + 1);
            const vector3<double> p = position(blockVertices[i]);
            text += "  0\nVERTEX\n  8\nModel\n 10\n";
            dxfAppendFixed(text, p.x, precision);
            text += " 20\n";
            dxfAppendFixed(text, p.y, precision);
            text += " 30\n";
            dxfAppendFixed(text, p.z, precision);
            text += " 70\n   192\n";
            tick();
            if (!flush()) {
                return fail("the stream failed");
            }
        }
        for (std::size_t k = start; k < end; ++k) {
            const auto& v = mesh.faces[order[k]].v;
            // A face record has a zero point in place of a position; only the three vertex numbers
            // carry information.
            text +=
                "  0\nVERTEX\n  8\nModel\n 62\n   151\n 10\n0.0\n 20\n0.0\n 30\n0.0\n 70\n"
                "   128\n 71\n";
            dxfAppendCount(text, number[v[2]]);
            text += " 72\n";
            dxfAppendCount(text, number[v[1]]);
            text += " 73\n";
            dxfAppendCount(text, number[v[0]]);
            tick();
            if (!flush()) {
                return fail("the stream failed");
            }
        }
        text += "  0\nSEQEND\n";
        progress.setProgress(from + span);
        start = end;
    }
    text += "  0\nENDSEC\n  0\nEOF\n";
    out.write(text.data(), std::streamsize(text.size()));
    return out ? true : fail("the stream failed");
}

// The callback's result tells the helper whether the content is complete; a false from
// writeStream, as for a bad face index, becomes a failed write.
bool MeshWriterDXF::write(MeshModel* model, const std::string& path,
                          const ProgressCallback& progress) {
    return writeFileSafely(path,
                           [&](std::ostream& out) { return writeStream(model, out, progress); });
}

bool MeshWriterDXF::writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                                   const ProgressCallback& progress) {
    return writeArchiveEntry(archive, entry,
                             [&](std::ostream& out) { return writeStream(model, out, progress); });
}

bool MeshWriterDXF::writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                                 const ProgressCallback& progress) {
    return writeFileMapEntry(files, name,
                             [&](std::ostream& out) { return writeStream(model, out, progress); });
}

}  // namespace orb
