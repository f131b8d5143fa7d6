/*
 * Reads OBJ text into a MeshModel's mesh and writes such a mesh back with its material library.
 * Import goes line by line: ObjLines cuts the stream, objWord() cuts the line, and the keyword
 * decides which array of the mesh grows, with a running byte count held against the decoding
 * budget. Export gathers text in ObjText and sends it on in large runs. The two directions share
 * one metadata entry, the polygon size, which the reader records and the writer checks against the
 * faces before it joins triangles again. The three export targets (files, archive, file map) all
 * go through writeStream() and writeMaterials() and then add the textures.
 */
#include "formats/mesh/obj_meshes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "crs/coordinate_transform.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"
#include "foundation/input_files.h"
#include "foundation/text_form.h"
#include "foundation/utf8_stream.h"
#include "image/core/decode_budget.h"

namespace orb {

namespace {

// 1,048,576 bytes, the newline not counted. A trailing '\r' does count, because it is dropped
// after the length has been checked.
constexpr std::size_t kObjMaxLine = 1 << 20;
// The most bytes of a file's word that a message quotes.
constexpr std::size_t kQuotedBytes = 40;
// The reader stores the common polygon size under this key and objPolygonSize() looks it up again,
// so both have to use the same text.
constexpr const char* kObjFaceSizeKey = "model/mesh_face_size";

// Lines of a text file, each at most kObjMaxLine bytes, a trailing '\r' dropped.
class ObjLines {
  public:
    // Works on the stream's buffer directly, so the stream has to outlive this object and its own
    // state flags are not updated by the reading. The buffer pointer is dereferenced here;
    // readStream() checks in.good() first.
    explicit ObjLines(std::istream& in) : buf_(*in.rdbuf()) {}

    // The next line; false at the end of the data. `tooLong` tells an over-long line apart.
    bool next(std::string& line, bool& tooLong) {
        line.clear();
        tooLong = false;
        // The first byte is taken before the loop to tell the end of the data from an empty line:
        // "a\n" gives the line "a" and then false, not a further empty line. A last line without a
        // newline is still returned.
        int c = buf_.sbumpc();
        if (c == EOF) {
            return false;
        }
        ++number_;
        while (c != EOF && c != '\n') {
            // Counts bytes consumed rather than bytes kept, so that progress can be measured
            // against the file size: "ab\r\n" yields the line "ab" but moves the position by 4.
            ++position_;
            // Reached with one more byte in hand, so a line of exactly kObjMaxLine bytes passes.
            // The rest of an over-long line stays unread, and a caller that went on would get it
            // as a separate line.
            if (line.size() == kObjMaxLine) {
                tooLong = true;
                return true;
            }
            line.push_back(char(c));
            c = buf_.sbumpc();
        }
        if (c == '\n') {
            ++position_;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return true;
    }
    std::uint64_t position() const { return position_; }
    std::uint64_t number() const { return number_; }

  private:
    std::streambuf& buf_;
    std::uint64_t position_ = 0;
    std::uint64_t number_ = 0;
};

// Newlines are not listed because ObjLines has already cut the text at them. A '\r' inside a line
// counts as a blank.
bool objIsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The next blank-separated word of the line, from `pos` on; empty at the end.
std::string_view objWord(std::string_view line, std::size_t& pos) {
    // Repeated calls with the same `pos` walk along the line: "f 1/2" gives "f" with pos 1, then
    // "1/2" with pos 5. The result is a view into the line's bytes, so a word that must outlive
    // the line has to be copied, as "usemtl" does.
    while (pos < line.size() && objIsBlank(line[pos])) {
        ++pos;
    }
    const std::size_t start = pos;
    while (pos < line.size() && !objIsBlank(line[pos])) {
        ++pos;
    }
    return line.substr(start, pos - start);
}

// Accepts a word only when all of it is a number: "1.5x" is refused because parsing stops before
// the end. std::from_chars takes no leading '+', hence the skip. It ignores the locale, so the
// decimal sign is a point everywhere, and it accepts "nan" and "inf", which a caller has to rule
// out itself. `value` may already be changed when false is returned, as for "4x".
template <class T>
bool objNumber(std::string_view word, T& value) {
    if (word.empty()) {
        return false;
    }
    const char* first = word.data() + (word[0] == '+' ? 1 : 0);
    const char* last = word.data() + word.size();
    const auto r = std::from_chars(first, last, value);
    return r.ec == std::errc() && r.ptr == last;
}

// The integer at the start of the text (an optional sign and digits); false without digits.
bool objLeadingInteger(std::string_view text, std::int64_t& value) {
    // Stops at the first byte that is no digit, so "12/3/4" gives 12. A number past the range of
    // 64 bits counts as a failure too.
    const char* first = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const auto r = std::from_chars(first, text.data() + text.size(), value);
    return r.ec == std::errc();
}

// A file index (1-based, or negative counted back from `count`) as a 0-based index.
// Fails: false for 0, or an index before the first or past the last item read so far.
bool objResolveIndex(std::int64_t n, std::size_t count, std::uint32_t& index) {
    // With 5 items read, 5 becomes 4 and -3 becomes 2, while 6 (index 5) and -6 (index -1) are
    // refused. On failure `index` keeps its old value.
    const std::int64_t i = n < 0 ? std::int64_t(count) + n : n - 1;
    if (n == 0 || i < 0 || i >= std::int64_t(count)) {
        return false;
    }
    index = std::uint32_t(i);
    return true;
}

// The bytes of the elements in the four arrays, which the decoding budget is compared with. It
// counts elements, not the spare capacity a vector holds.
std::uint64_t objArrayBytes(const Mesh& mesh) {
    return mesh.vertices.size() * sizeof(Mesh::Vertex) + mesh.faces.size() * sizeof(Mesh::Face) +
           mesh.texFaces.size() * sizeof(Mesh::TexFace) +
           mesh.texVertices.size() * sizeof(Mesh::TexVertex);
}

// The buffer fits any finite double: at most 309 digits before the point, a sign, the point and 17
// decimals make 328 characters. The clamp on the precision is what keeps that bound true. If the
// conversion failed, nothing would be appended.
void objAppendFixed(std::string& out, double value, int precision) {
    char text[400];
    const auto r = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed,
                                 std::clamp(precision, 0, 17));
    out.append(text, r.ec == std::errc() ? r.ptr : text);
}

// A 64-bit number has at most 20 digits, so 24 characters suffice and the result needs no check.
void objAppendIndex(std::string& out, std::uint64_t value) {
    char text[24];
    const auto r = std::to_chars(text, text + sizeof(text), value);
    out.append(text, r.ptr);
}

// writeMaterials() also uses this text as a template: it relies on the opening "newmtl Solid" and
// on the last character being the newline of the closing blank line.
const char* const kSolidMaterial =
    "newmtl Solid\nKa  1.0 1.0 1.0\nKd  1.0 1.0 1.0\nKs  0.0 0.0 0.0\nd  1.0\nNs  0.0\n"
    "illum 0\n\n";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading.

bool MeshReaderOBJ::read(MeshModel* model, const std::string& path,
                         const ProgressCallback& progress) {
    // A photo or an archive under an ".obj" name: said as such, before a line of it is quoted.
    if (isBinaryHead(fileHead(path))) {
        // readStream() is not reached on this path, so the mesh is emptied here to keep the rule
        // that a failed read leaves none behind.
        if (model) {
            model->clearMesh();
        }
        return fail("Can't read OBJ: the file holds binary data, not the text of an OBJ model");
    }
    // The size serves the progress figure alone; the end of the stream ends the reading.
    return readFile(path, [&](std::istream& in, std::uint64_t size) {
        return readStream(model, in, size, progress);
    });
}

bool MeshReaderOBJ::readStream(MeshModel* model, std::istream& in, std::uint64_t size,
                               const ProgressCallback& progress) {
    // Cleared before the null check, so that a refused call does not leave the names or the error
    // of an earlier read standing.
    clearError();
    materialNames.clear();
    if (!model) {
        return fail("no model");
    }
    model->clearMesh();
    Mesh& mesh = *model->mesh();
    if (!in.good()) {
        return fail("the stream cannot be read");
    }
    ObjLines lines(in);
    std::string line;
    bool tooLong = false;
    std::string material;
    // The page of the current material, or -1 while the name has not been looked up. `material`
    // starts out empty, which is the name given to faces before any "usemtl".
    std::int64_t page = -1;
    // 0 before the first polygon, n while all polygons have had n corners, and -1 for good once
    // two sizes differ.
    int faceSize = 0;
    // Kept outside the loop so that each "f" line reuses the storage of the lines before it.
    std::vector<std::uint32_t> corners;
    std::vector<std::uint32_t> texCorners;
    // The page of each name in materialNames, kept in step with it: a file of many "usemtl"
    // names costs one look-up per name, not a scan of the names before it.
    std::unordered_map<std::string, std::size_t> pageOfName;
    // Taken once, so one limit holds for the whole read.
    const std::uint64_t budget = decodeBudget();
    // A word of the file as a message quotes it: at most kQuotedBytes, every byte outside
    // printable ASCII written as \xNN, so no stray byte of the file reaches the message.
    const auto quoted = [](std::string_view word) {
        std::string out = "\"";
        for (std::size_t i = 0; i < word.size() && i < kQuotedBytes; ++i) {
            // Unsigned, because a byte such as 0x89 would be negative in a signed char and index
            // outside kHex. Here it gives '8' and '9', written as \x89. The cut counts bytes of
            // the word, so 40 stray bytes become 160 characters.
            const auto c = static_cast<unsigned char>(word[i]);
            if (c >= 0x20 && c < 0x7f) {
                out += static_cast<char>(c);
            } else {
                static const char kHex[] = "0123456789abcdef";
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        return out + (word.size() > kQuotedBytes ? "...\"" : "\"");
    };
    // Gives up everything read so far and names the line last taken from `lines`, counted from 1.
    // Every use returns at once, since the arrays being filled are gone afterwards.
    const auto failAt = [&](const std::string& why) {
        model->clearMesh();
        return fail("Can't read OBJ: line " +
                    toString(static_cast<unsigned long long>(lines.number())) + ": " + why);
    };
    while (lines.next(line, tooLong)) {
        if (tooLong) {
            return failAt("longer than " + toString(static_cast<unsigned long long>(kObjMaxLine)) +
                          " bytes");
        }
        // Looks at the first byte only. A '#' after blanks still does no harm: "  #x" yields the
        // keyword "#x", which falls to the last branch and is skipped.
        if (!line.empty() && line[0] == '#') {
            continue;
        }
        std::size_t pos = 0;
        const std::string_view key = objWord(line, pos);
        if (key == "usemtl") {
            material = std::string(objWord(line, pos));
            // The page is looked up at the next face instead of here, so a material that no face
            // uses takes no page number.
            page = -1;
        } else if (key == "vt") {
            Mesh::TexVertex t;
            // The || runs from left to right, so the first word goes to u and the second to v. A
            // third coordinate on the line is ignored.
            if (!objNumber(objWord(line, pos), t.u) || !objNumber(objWord(line, pos), t.v)) {
                return failAt("a texture coordinate needs two numbers");
            }
            mesh.texVertices.push_back(t);
        } else if (key == "v") {
            vector3<double> p;
            if (!objNumber(objWord(line, pos), p.x) || !objNumber(objWord(line, pos), p.y) ||
                !objNumber(objWord(line, pos), p.z)) {
                return failAt("a vertex needs three numbers");
            }
            // The opposite of transformPoint() in writeStream(). It runs on doubles, before the
            // cast to float: near 500000 a float steps by 0.03125, so a large file coordinate
            // would lose its decimals if it were narrowed first.
            if (transform) {
                p = transform->inverseTransformPoint(p);
            }
            Mesh::Vertex v;
            v.position = vector3<float>(float(p.x), float(p.y), float(p.z));
            if (!v.position.isFinite()) {
                // NaN, infinity or past the range of float: it would poison every product.
                return failAt("a vertex coordinate is not a finite number");
            }
            mesh.vertices.push_back(v);
        } else if (key == "f") {
            corners.clear();
            texCorners.clear();
            for (std::string_view word = objWord(line, pos); !word.empty();
                 word = objWord(line, pos)) {
                std::int64_t n = 0;
                std::uint32_t v = 0;
                // The index is resolved against the vertices read up to this line, so a face
                // cannot refer to a vertex further down. Only the digits before the first '/' are
                // used here.
                if (!objLeadingInteger(word, n) || !objResolveIndex(n, mesh.vertices.size(), v)) {
                    return failAt(quoted(word) + " names no vertex of the " +
                                  toString(static_cast<unsigned long long>(mesh.vertices.size())) +
                                  " read so far");
                }
                std::uint32_t t = 0xFFFFFFFFu;  // none: validation drops or repairs it
                const std::size_t slash = word.find('/');
                // Texture indices without any "vt" line are dropped with the texture faces.
                if (slash != std::string_view::npos && slash + 1 < word.size() &&
                    word[slash + 1] != '/' && !mesh.texVertices.empty()) {
                    if (!objLeadingInteger(word.substr(slash + 1), n) ||
                        !objResolveIndex(n, mesh.texVertices.size(), t)) {
                        return failAt(quoted(word) + " names no texture coordinate read so far");
                    }
                }
                corners.push_back(v);
                texCorners.push_back(t);
            }
            // Dropped before the page look-up and the size bookkeeping, so such a line neither
            // takes a page number nor changes `faceSize`.
            if (corners.size() < 3) {
                continue;
            }
            if (page < 0) {
                // The number offered is the one a new name would get; for a known name try_emplace
                // leaves the stored number alone. The names a, b, a therefore give the pages 0, 1,
                // 0.
                const auto [it, added] = pageOfName.try_emplace(material, materialNames.size());
                page = std::int64_t(it->second);
                if (added) {
                    materialNames.push_back(material);
                }
            }
            // Worked out before anything is added, because a single line of 1 MiB can hold about
            // 524,000 corners. The subtraction cannot wrap, since shorter faces have been dropped
            // above.
            const std::uint64_t fanBytes =
                (corners.size() - 2) * (sizeof(Mesh::Face) + sizeof(Mesh::TexFace));
            if (objArrayBytes(mesh) + fanBytes > budget) {
                return failAt("the mesh needs more than the decoding budget of " +
                              toString(static_cast<unsigned long long>(budget)) + " bytes");
            }
            // Corners 0 1 2 3 4 become (0,1,2), (0,2,3) and (0,3,4). A texture face is added with
            // every face, even without texture indices, so the two arrays stay in step;
            // objAppendPolygon() relies on this corner order to rebuild the polygon.
            for (std::size_t i = 0; i + 2 < corners.size(); ++i) {
                Mesh::Face face;
                face.v = {corners[0], corners[i + 1], corners[i + 2]};
                mesh.faces.push_back(face);
                Mesh::TexFace tf;
                tf.t = {texCorners[0], texCorners[i + 1], texCorners[i + 2]};
                tf.page = std::int32_t(page);
                mesh.texFaces.push_back(tf);
            }
            // The cap keeps the cast to int in range.
            const int n = int(std::min<std::size_t>(corners.size(), 1 << 30));
            faceSize = faceSize == 0 ? n : (faceSize == n ? faceSize : -1);
        } else {
            continue;  // mtllib, vn, g, o, s and any other keyword
        }
        // The arrays are held to the decoding budget line by line (a polygon's fan before it
        // is added), as an image's pixels are.
        if (objArrayBytes(mesh) > budget) {
            return failAt("the mesh needs more than the decoding budget of " +
                          toString(static_cast<unsigned long long>(budget)) + " bytes");
        }
        // A line count that falls on a skipped line gives no report. A size of 0 is left out
        // because it would be divided by.
        if (lines.number() % 4096 == 0 && size > 0) {
            progress.setProgress(100.0 * double(lines.position()) / double(size));
        }
    }
    // Without texture coordinates the texture faces carry nothing but pages, and these go as well.
    // materialNames still lists the names met.
    if (mesh.texVertices.empty() || mesh.texFaces.size() != mesh.faces.size()) {
        mesh.texVertices.clear();
        mesh.texFaces.clear();
    }
    // Left out for triangles, for mixed sizes (-1) and for a file without polygons (0). Validation
    // below may still alter the faces, so the writer treats the number as a claim to be tested.
    if (faceSize > 3) {
        model->meta()->setValue(kObjFaceSizeKey, toString(faceSize));
    }
    wrapTextureCoordinates(model);
    mesh.hasVertexColors = false;
    model->validate();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writing.

int MeshWriterOBJ::capabilities() const {
    return kCanText | kCanTexture | kCanNormals | kCanUdim;
}

std::string MeshWriterOBJ::materialLibraryPath(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".mtl";
}

std::string MeshWriterOBJ::materialName(const std::string& name, unsigned page) const {
    // With JPEG textures, "/out/my model.obj" and page 2 give the file "my model2.jpg" and so the
    // material "my_model2".
    std::string file = fileName(textureFileName(name, page));
    if (file.empty()) {
        return "Solid";
    }
    const std::size_t dot = file.rfind('.');
    if (dot != std::string::npos) {
        file.erase(dot);
    }
    // A material name ends at the first blank when it is read back, as readStream() takes one word
    // after "usemtl".
    std::replace(file.begin(), file.end(), ' ', '_');
    return file;
}

bool MeshWriterOBJ::writeMaterials(MeshModel* model, const std::string& name, std::ostream& out) {
    if (!model || !out.good()) {
        return fail("Can't write the material library");
    }
    // "Solid" is written in every case, because writeStream() falls back to it for a page without
    // a texture.
    std::string text = kSolidMaterial;
    if (textureFormat != 0) {
        for (const std::uint64_t id : model->textureIds()) {
            std::string material = kSolidMaterial;
            material.replace(0, std::string("newmtl Solid").size(),
                             "newmtl " + materialName(name, unsigned(id)));
            // Inserted in front of the closing blank line, so "map_Kd" still belongs to this
            // material. The position is taken after the name was replaced, as that changes the
            // length. The file name keeps its blanks, unlike the material name.
            material.insert(material.size() - 1,
                            "map_Kd " + fileName(textureFileName(name, unsigned(id))) + "\n");
            text += material;
        }
    }
    out.write(text.data(), std::streamsize(text.size()));
    return out ? true : fail("Can't write the material library");
}

namespace {

// The OBJ text under construction: written to the stream in runs of about 1 MiB, with the
// progress told every 4096 elements.
class ObjText {
  public:
    // A total of 0 is raised to 1 because element() divides by it. The stream and the progress
    // callback are held by reference and must outlive this object.
    ObjText(std::ostream& out, const ProgressCallback& progress, std::size_t total)
        : out_(out), progress_(progress), total_(double(std::max<std::size_t>(total, 1))) {}

    // Open to the caller, who may append to it directly; what is appended goes out with a later
    // element() or with finish().
    std::string text;

    // Counts one element; false once the stream has failed.
    bool element() {
        // The stream sees data only when this run is full, so a write error may show up long after
        // the line that caused it. The result of finish() therefore matters as much as that of
        // element().
        if (text.size() >= (1u << 20)) {
            out_.write(text.data(), std::streamsize(text.size()));
            text.clear();
        }
        if (++done_ % 4096 == 0) {
            progress_.setProgress(100.0 * double(done_) / total_);
        }
        return bool(out_);
    }

    // One "<tag> a b c" line of fixed-point numbers, then element().
    bool line(const char* tag, std::initializer_list<double> values, int precision) {
        text += tag;
        for (const double value : values) {
            text += ' ';
            objAppendFixed(text, value, precision);
        }
        text += '\n';
        return element();
    }

    // Sends the remainder. A mesh whose text stays below 1 MiB is written here as a whole.
    bool finish() {
        out_.write(text.data(), std::streamsize(text.size()));
        progress_.setProgress(100);
        return bool(out_);
    }

  private:
    std::ostream& out_;
    const ProgressCallback& progress_;
    double total_;
    std::size_t done_ = 0;
};

// The polygon size the model recorded when it was read, kept only when its faces are that
// size's fans; a size below 3 (any text a script stored) would give no walk at all, and 3 is
// used then. `kept` is false when a recorded size had to be given up.
std::size_t objPolygonSize(MeshModel* model, bool& kept) {
    std::int64_t recorded = 3;
    const std::string sizeText = model->meta()->value(kObjFaceSizeKey, "3");
    // The reset is needed even after a failed parse, because "4x" leaves 4 in `recorded`. "four",
    // "2" and "-7" all end up as 3 without touching `kept`.
    if (!objNumber(std::string_view(sizeText), recorded) || recorded < 3) {
        recorded = 3;
    }
    const std::size_t s = std::size_t(std::min<std::int64_t>(recorded, 1 << 30));
    // Recording "5" on a mesh of quads gets here: the faces are not fans of three, so triangles
    // are written and the caller is told. `kept` is only ever set to false, so the caller has to
    // start it as true.
    if (s > 3 && !facesFormPolygons(model, int(s))) {
        kept = false;
        return 3;
    }
    return s;
}

// The page of every texture vertex (the page of the last face using it), for UDIM shifts.
std::vector<std::int32_t> objTexturePages(const Mesh& mesh, std::size_t texVertexCount) {
    std::vector<std::int32_t> pages(texVertexCount, 0);
    for (const Mesh::TexFace& tf : mesh.texFaces) {
        for (const std::uint32_t t : tf.t) {
            // Passes over indices without a texture vertex, such as the 0xFFFFFFFF the reader uses
            // for none.
            if (t < texVertexCount) {
                pages[t] = tf.page;
            }
        }
    }
    return pages;
}

// The "f" line of the polygon of `s` corners starting at face `g` (a fan of s - 2 faces).
void objAppendPolygon(std::string& text, const Mesh& mesh, std::size_t g, std::size_t s,
                      bool texCoords, bool normals) {
    text += 'f';
    // The first three corners come from face g, each further one is the last corner of the next
    // face. For s = 5 these are the corners 0 1 2 of g, then corner 2 of g+1 and of g+2. The fan
    // (0,1,5), (0,5,4) gives "f 1 2 6 5".
    for (std::size_t k = 0; k < s; ++k) {
        const std::size_t face = k < 3 ? g : g + k - 2;
        const std::size_t corner = k < 3 ? k : 2;
        const std::uint64_t v = mesh.faces[face].v[corner];
        text += ' ';
        objAppendIndex(text, v + 1);
        // Together with the slash before the normal this gives the four forms "1", "1/1", "1//1"
        // and "1/1/1". The normal has the vertex's own number, because normals are written one per
        // vertex in vertex order.
        if (texCoords || normals) {
            text += '/';
        }
        if (texCoords) {
            objAppendIndex(text, std::uint64_t(mesh.texFaces[face].t[corner]) + 1);
        }
        if (normals) {
            text += '/';
            objAppendIndex(text, v + 1);
        }
    }
    text += '\n';
}

}  // namespace

bool MeshWriterOBJ::writeStream(MeshModel* model, std::ostream& out, const std::string& name,
                                const ProgressCallback& progress) {
    faceSizeKept = true;
    if (!model) {
        return fail("no model");
    }
    // Holding the shared pointer keeps the mesh alive while the reference is in use.
    const std::shared_ptr<Mesh> handle = model->mesh();
    const Mesh& mesh = *handle;
    if (!out.good()) {
        return fail("the stream cannot be written");
    }
    const std::size_t V = mesh.vertices.size();
    const std::size_t F = mesh.faces.size();
    // F > 0 is needed because an empty mesh has 0 texture faces for 0 faces and would otherwise
    // count as textured.
    const bool uv = exportTexture && mesh.texFaces.size() == F && F > 0;
    const bool materials = uv && textureFormat != 0;
    std::vector<vector3<float>> normals;
    if (exportNormals) {
        mesh.vertexNormals(normals);
    }
    // N and T decide both how many "vn" and "vt" lines appear and whether the faces refer to them,
    // so no face can name a line that was left out.
    const std::size_t N = exportNormals ? V : 0;
    const std::size_t T = uv ? mesh.texVertices.size() : 0;
    const std::vector<std::int32_t> texPage =
        uv && udim ? objTexturePages(mesh, T) : std::vector<std::int32_t>(T, 0);
    const std::size_t s = objPolygonSize(model, faceSizeKept);
    const std::string library = fileName(materialLibraryPath(name));
    // Without texture coordinates there is one pass over the faces, and the page test in that pass
    // is skipped.
    const std::uint32_t P = uv ? mesh.textureCount() : 1;
    // One element for each vertex, normal and texture coordinate and for each triangle, matching
    // the element() calls below.
    ObjText text(out, progress, V + F + N + T);
    const auto useMaterial = [&](std::uint32_t page) {
        text.text += "usemtl ";
        text.text += materials && model->textureById(page) ? materialName(name, page) : "Solid";
        text.text += "\n";
    };
    if (!library.empty()) {
        text.text += "mtllib " + library + "\n";
        // With one page the material is named once, before the vertices, even if no face follows.
        // With several it is named ahead of each page's faces.
        if (P == 1) {
            useMaterial(0);
        }
    }
    for (std::size_t i = 0; i < V; ++i) {
        const auto& p = mesh.vertices[i].position;
        vector3<double> q(double(p.x), double(p.y), double(p.z));
        if (transform) {
            q = transform->transformPoint(q);
        }
        if (!text.line("v", {q.x, q.y, q.z}, precision)) {
            return fail("the stream failed");
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        vector3<double> n(double(normals[i].x), double(normals[i].y), double(normals[i].z));
        if (transform) {
            // The rotation is asked for at the vertex's own position, since it may differ from
            // place to place. The matrix is stored row by row.
            const auto& p = mesh.vertices[i].position;
            const Matrix3x3 r =
                transform->localRotation(vector3<double>(double(p.x), double(p.y), double(p.z)));
            n = vector3<double>(r.m[0] * n.x + r.m[1] * n.y + r.m[2] * n.z,
                                r.m[3] * n.x + r.m[4] * n.y + r.m[5] * n.z,
                                r.m[6] * n.x + r.m[7] * n.y + r.m[8] * n.z);
        }
        const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // A normal of no length is not divided, but still gets its line: skipping it would shift
        // the numbers of all normals after it.
        n = length < 1e-20 ? vector3<double>() : n / length;
        if (!text.line("vn", {n.x, n.y, n.z}, precision)) {
            return fail("the stream failed");
        }
    }
    for (std::size_t i = 0; i < T; ++i) {
        // For page 12 the shift is (2, 1), so 0.5 0.5 is written as 2.5 1.5.
        const vector2<double> shift = udim ? udimOffset(texPage[i]) : vector2<double>();
        if (!text.line(
                "vt",
                {double(mesh.texVertices[i].u) + shift.x, double(mesh.texVertices[i].v) + shift.y},
                precision)) {
            return fail("the stream failed");
        }
    }
    // Triangles per polygon: 1 for triangles, 2 for quads.
    const std::size_t run = s - 2;
    for (std::uint32_t page = 0; page < P; ++page) {
        if (!library.empty() && P > 1) {
            useMaterial(page);
        }
        // Goes over all faces once per page, which puts the faces of one page together but changes
        // their order in the file. A polygon's page is read from its first triangle.
        for (std::size_t g = 0; V > 0 && g + run <= F; g += run) {
            if (uv && mesh.texFaces[g].page != std::int32_t(page)) {
                continue;
            }
            objAppendPolygon(text.text, mesh, g, s, T > 0, N > 0);
            // Counts triangles rather than polygons, as the total above does.
            for (std::size_t k = 0; k < run; ++k) {
                if (!text.element()) {
                    return fail("the stream failed");
                }
            }
        }
    }
    return text.finish() ? true : fail("the stream failed");
}

bool MeshWriterOBJ::write(MeshModel* model, const std::string& path,
                          const ProgressCallback& progress) {
    const bool textures = texturesFollow(model);
    // The callback writes the same files that outputFiles() lists, so a new kind of file has to be
    // added in both places.
    return writeFileSet(outputFiles(model, path), [&] {
        {
            // The block ends this half of the progress before the texture half begins.
            ProgressAdaptor meshPart(progress, 0, textures ? 50 : 100);
            if (!writeFileSafely(path, [&](std::ostream& out) {
                    return writeStream(model, out, path, meshPart);
                })) {
                return false;
            }
        }
        if (!writeFileSafely(materialLibraryPath(path),
                             [&](std::ostream& out) { return writeMaterials(model, path, out); })) {
            return false;
        }
        if (!textures) {
            return true;
        }
        ProgressAdaptor texturePart(progress, 50, 100);
        return writeTextureFiles(model, path, texturePart);
    });
}

std::vector<std::string> MeshWriterOBJ::outputFiles(MeshModel* model,
                                                    const std::string& path) const {
    std::vector<std::string> files = MeshWriter::outputFiles(model, path);
    // Goes in right after the first name, so the base list has to hold at least one.
    files.insert(files.begin() + 1, materialLibraryPath(path));
    return files;
}

bool MeshWriterOBJ::writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                                   const ProgressCallback& progress) {
    clearError();
    const bool textures = texturesFollow(model);
    {
        // The same steps and shares of the progress as in write(), with each part added to the
        // archive as one entry.
        ProgressAdaptor meshPart(progress, 0, textures ? 50 : 100);
        if (!writeArchiveEntry(archive, entry, [&](std::ostream& out) {
                return writeStream(model, out, entry, meshPart);
            })) {
            return false;
        }
    }
    if (!writeArchiveEntry(archive, materialLibraryPath(entry),
                           [&](std::ostream& mtl) { return writeMaterials(model, entry, mtl); })) {
        return false;
    }
    if (!textures) {
        return true;
    }
    ProgressAdaptor texturePart(progress, 50, 100);
    return writeTexturesToArchive(model, archive, entry, texturePart);
}

bool MeshWriterOBJ::writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                                 const ProgressCallback& progress) {
    clearError();
    const bool textures = texturesFollow(model);
    // Both texts are complete in memory before either name is added, so a failure while they are
    // built leaves `files` as it was.
    std::ostringstream obj;
    std::ostringstream mtl;
    {
        ProgressAdaptor meshPart(progress, 0, textures ? 50 : 100);
        if (!writeStream(model, obj, name, meshPart) || !writeMaterials(model, name, mtl)) {
            return false;
        }
    }
    const std::string library = materialLibraryPath(name);
    if (files.contains(name) || files.contains(library)) {
        return fail("A file of that name is already there: " + name);
    }
    (void)files.insert(name, obj.str());     // both names are free, checked above
    (void)files.insert(library, mtl.str());  // as above
    if (!textures) {
        return true;
    }
    ProgressAdaptor texturePart(progress, 50, 100);
    return writeTexturesToFiles(model, files, name, texturePart);
}

}  // namespace orb
