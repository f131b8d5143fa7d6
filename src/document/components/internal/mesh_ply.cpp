/*
 * Writes a triangle mesh as binary little-endian PLY and reads such data back into the mesh's
 * arrays. Writing gathers the header and records in one string, which goes to the stream each time
 * it reaches the buffer size. Reading parses the header, checks the sizes it states against the
 * byte limit and the decode budget, and only then walks the elements in header order through a
 * single ByteReader. Unwanted properties must still be consumed, since nothing else marks where
 * the next value starts. When a read returns false, the mesh arrays are empty.
 */
#include "document/components/internal/mesh_ply.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/ply_header.h"
#include "foundation/text_form.h"
#include "image/core/decode_budget.h"

namespace orb::internal {

namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// Serves both as the writer's flush threshold and as the largest chunk the reader asks of its
// stream at once.
constexpr std::size_t kMeshPlyBufferBytes = 1 << 20;
// Records an array holds before it has to grow for the first time.
constexpr std::uint64_t kFirstReserve = 4096;

// ---------------------------------------------------------------------------------------------
// Writing.

template <class T>
void appendLittleEndian(std::string& buffer, T value) {
    // Going through a byte array allows the swap on big-endian hosts, so the float 1.0 is stored
    // as 00 00 80 3F on either kind.
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(bytes, bytes + sizeof(T));
    }
    buffer.append(bytes, sizeof(T));
}

// The buffer is emptied even if the write failed, so a caller must stop on false. With an empty
// buffer the call only reports the state of the stream.
bool flush(std::ostream& out, std::string& buffer) {
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.clear();
    return bool(out);
}

// Progress every 1% of the records.
class RecordProgress {
  public:
    // The total and the step are both at least 1, which keeps the modulo and the division defined
    // for empty or small inputs. With 250 records the step is 2, so the first report is 0.8%.
    RecordProgress(const ProgressCallback& progress, std::uint64_t total)
        : progress_(progress),
          total_(std::max<std::uint64_t>(total, 1)),
          step_(std::max<std::uint64_t>(total / 100, 1)) {}
    void advance() {
        if (++done_ % step_ == 0) {
            progress_.setProgress(100.0 * double(done_) / double(total_));
        }
    }

  private:
    // Held by reference, so the callback must outlive this object.
    const ProgressCallback& progress_;
    std::uint64_t total_;
    std::uint64_t step_;
    std::uint64_t done_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Reading.

// The fewest bytes a record of the element can take (lists empty).
std::uint64_t minimumRecordBytes(const PlyElement& element) {
    std::uint64_t n = 0;
    for (const PlyProperty& p : element.properties) {
        // A list adds only its count field, so a face with one uchar-counted list of uint indices
        // has a minimum of 1 byte, although a triangle really takes 13.
        n += plySize(p.list ? p.countType : p.type);
    }
    return n;
}

// The first property of that name wins. The pointer refers into the element's own vector and is
// valid only while that vector is unchanged.
const PlyProperty* findProperty(const PlyElement& element, const std::string& name) {
    for (const PlyProperty& p : element.properties) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

// Buffered little-endian reads that never pass the byte limit.
class ByteReader {
  public:
    ByteReader(std::istream& in, std::uint64_t limit) : in_(in), remaining_(limit) {}

    // The loop refills as often as needed, so a value may straddle two chunks. On failure, part of
    // the output may already have been written.
    bool read(void* out, std::size_t n) {
        char* dst = static_cast<char*>(out);
        while (n > 0) {
            if (pos_ == end_ && !fill()) {
                return false;
            }
            const std::size_t take = std::min(n, end_ - pos_);
            std::memcpy(dst, buffer_.data() + pos_, take);
            pos_ += take;
            dst += take;
            n -= take;
        }
        return true;
    }

    // A double holds every value of the integer types handled here exactly, as well as any float,
    // so callers need only one path for whatever type the header states. The output is left alone
    // when the data end early.
    bool value(PlyType type, double& out) {
        unsigned char bytes[8];
        const std::size_t size = plySize(type);
        if (!read(bytes, size)) {
            return false;
        }
        if constexpr (std::endian::native == std::endian::big) {
            // Only the bytes of this type are reversed; swapping all 8 would move a shorter value
            // out of the front of the array.
            std::reverse(bytes, bytes + size);
        }
        switch (type) {
            case PlyType::Int8:
                out = double(std::int8_t(bytes[0]));
                break;
            case PlyType::UInt8:
                out = double(bytes[0]);
                break;
            case PlyType::Int16:
                out = double(load<std::int16_t>(bytes));
                break;
            case PlyType::UInt16:
                out = double(load<std::uint16_t>(bytes));
                break;
            case PlyType::Int32:
                out = double(load<std::int32_t>(bytes));
                break;
            case PlyType::UInt32:
                out = double(load<std::uint32_t>(bytes));
                break;
            case PlyType::Float32:
                out = double(load<float>(bytes));
                break;
            case PlyType::Float64:
                out = load<double>(bytes);
                break;
        }
        return true;
    }

  private:
    template <class T>
    static T load(const unsigned char* bytes) {
        T v;
        // Copying avoids a cast to a pointer of type T, for which the byte array need not be
        // aligned.
        std::memcpy(&v, bytes, sizeof(T));
        return v;
    }

    // Overwrites the buffer from its start, so it may be called only once every buffered byte has
    // been handed out.
    bool fill() {
        if (remaining_ == 0) {
            return false;
        }
        // Allocated on the first read and never larger than the data left, so a small entry does
        // not cost a full-size buffer.
        if (buffer_.empty()) {
            buffer_.resize(std::size_t(std::min<std::uint64_t>(kMeshPlyBufferBytes, remaining_)));
        }
        const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer_.size(), remaining_));
        in_.read(buffer_.data(), static_cast<std::streamsize>(want));
        // A short read at the end of the stream still delivers its bytes; only a bad stream or no
        // bytes at all counts as failure.
        const std::size_t got = static_cast<std::size_t>(in_.gcount());
        if (in_.bad() || got == 0) {
            return false;
        }
        remaining_ -= got;
        pos_ = 0;
        end_ = got;
        return true;
    }

    std::istream& in_;
    // Bytes that may still be taken from the stream; those already in the buffer have been
    // subtracted.
    std::uint64_t remaining_;
    std::vector<char> buffer_;
    // The unread bytes are those from pos_ up to end_; when the two are equal, the next read has
    // to refill.
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// Makes room for one more item of an array that will hold `total` items when the data are
// whole: capacity doubles with the items that have really arrived, never past `total`, so an
// entry that states more than it holds costs no more than what it holds.
template <class T>
void growFor(std::vector<T>& items, std::uint64_t total, std::uint64_t perRecord = 1) {
    // With a total of 10000 and one item per record, the requested capacities are 4096, 8192 and
    // then 10000, where plain doubling would ask for 16384.
    if (items.size() + perRecord > items.capacity()) {
        const std::uint64_t doubled = std::max<std::uint64_t>(kFirstReserve, 2 * items.capacity());
        items.reserve(std::size_t(std::min(total, std::max(doubled, items.size() + perRecord))));
    }
}

// Bytes the mesh arrays would take for the element counts the header states.
std::uint64_t declaredArrayBytes(const std::vector<PlyElement>& elements) {
    std::uint64_t bytes = 0;
    bool seenVertices = false;
    bool seenFaces = false;
    for (const PlyElement& e : elements) {
        // Only the first vertex and the first face element count, because readBody stores just
        // those and skips any repeat without keeping it.
        if (e.name == "vertex" && !seenVertices) {
            seenVertices = true;
            bytes = budgetSum(bytes, budgetProduct(e.count, sizeof(Mesh::Vertex)));
        } else if (e.name == "face" && !seenFaces) {
            seenFaces = true;
            const PlyProperty* uv = findProperty(e, "texcoord");
            // Mirrors what readFaces appends for each face: one Face and, with a texcoord list,
            // one TexFace and three TexVertex. A change there has to be made here too, or the
            // budget check would measure the wrong size.
            const std::uint64_t perFace =
                sizeof(Mesh::Face) +
                (uv && uv->list ? sizeof(Mesh::TexFace) + 3 * sizeof(Mesh::TexVertex) : 0);
            bytes = budgetSum(bytes, budgetProduct(e.count, perFace));
        }
    }
    return bytes;
}

// Reads a list's item count. Fails: false at the end of data or for a negative count.
bool listCount(ByteReader& reader, const PlyProperty& p, std::uint64_t& count) {
    double c = 0;
    if (!reader.value(p.countType, c) || c < 0) {
        return false;
    }
    // The conversion is exact because readMeshPly has already refused lists whose count type is a
    // float.
    count = std::uint64_t(c);
    return true;
}

bool skipProperty(ByteReader& reader, const PlyProperty& p) {
    double v = 0;
    if (!p.list) {
        return reader.value(p.type, v);
    }
    std::uint64_t count = 0;
    if (!listCount(reader, p, count)) {
        return false;
    }
    // Values are read one at a time and dropped, so an overstated count needs no memory and ends
    // with false when the data run out.
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!reader.value(p.type, v)) {
            return false;
        }
    }
    return true;
}

// Clamping comes before the narrowing, so 300 becomes 255 and -5 becomes 0; fractions are cut off,
// so 127.9 becomes 127.
std::uint8_t toColor(double v) {
    return std::uint8_t(std::clamp(v, 0.0, 255.0));
}

// NaN fails both comparisons and gets the same index, so the cast only ever sees values that fit.
std::uint32_t toIndex(double v) {
    // Out-of-range values become an index no mesh has, which validation repairs to 0.
    return (v >= 0 && v <= 4294967295.0) ? std::uint32_t(v) : 0xFFFFFFFFu;
}

bool readVertices(ByteReader& reader, const PlyElement& element, Mesh& mesh,
                  RecordProgress& progress) {
    for (std::uint64_t i = 0; i < element.count; ++i) {
        // Growing before the append keeps the capacity request in step with the records that have
        // really arrived.
        growFor(mesh.vertices, element.count);
        Mesh::Vertex& vertex = mesh.vertices.emplace_back();
        // Values lie in the order the header lists them, so each is read first and then matched by
        // name. Names not matched below are consumed and dropped.
        for (const PlyProperty& p : element.properties) {
            if (p.list) {
                if (!skipProperty(reader, p)) {
                    return false;
                }
                continue;
            }
            double v = 0;
            if (!reader.value(p.type, v)) {
                return false;
            }
            if (p.name == "x") {
                vertex.position.x = float(v);
            } else if (p.name == "y") {
                vertex.position.y = float(v);
            } else if (p.name == "z") {
                vertex.position.z = float(v);
            } else if (p.name == "red") {
                vertex.color[0] = toColor(v);
            } else if (p.name == "green") {
                vertex.color[1] = toColor(v);
            } else if (p.name == "blue") {
                vertex.color[2] = toColor(v);
            }
        }
        progress.advance();
    }
    return true;
}

// Fills the face arrays in parallel: with texture coordinates, face f owns entry f of texFaces and
// entries 3f to 3f + 2 of texVertices, so face 2 uses 6, 7 and 8. Corners that shared a texture
// vertex before writing therefore come back with separate ones.
bool readFaces(ByteReader& reader, const PlyElement& element, bool withUV, Mesh& mesh,
               RecordProgress& progress) {
    const std::uint64_t n = element.count;
    for (std::uint64_t f = 0; f < n; ++f) {
        growFor(mesh.faces, n);
        mesh.faces.emplace_back();
        if (withUV) {
            growFor(mesh.texFaces, n);
            growFor(mesh.texVertices, 3 * n, 3);
            // Appended for every face before its properties are read, so the indexed writes below
            // stay in range whatever order the header gives them.
            mesh.texFaces.emplace_back();
            mesh.texVertices.resize(mesh.texVertices.size() + 3);
        }
        for (const PlyProperty& p : element.properties) {
            const bool indices = p.list && (p.name == "vertex_indices" || p.name == "vertex_index");
            const bool uv = withUV && p.list && p.name == "texcoord";
            if (indices || uv) {
                std::uint64_t count = 0;
                // Only triangles are accepted: a face with 4 indices fails the whole read.
                // Checking the count before the loop also keeps the values within the six slots of
                // the array.
                if (!listCount(reader, p, count) || count != (indices ? 3u : 6u)) {
                    return false;
                }
                double v[6] = {};
                for (std::uint64_t k = 0; k < count; ++k) {
                    if (!reader.value(p.type, v[k])) {
                        return false;
                    }
                }
                if (indices) {
                    for (int k = 0; k < 3; ++k) {
                        mesh.faces[f].v[k] = toIndex(v[k]);
                    }
                } else {
                    for (int k = 0; k < 3; ++k) {
                        // The six values are u, v pairs by corner, so corner 1 takes values 2 and
                        // 3.
                        mesh.texVertices[3 * f + k] = {float(v[2 * k]), float(v[2 * k + 1])};
                        mesh.texFaces[f].t[k] = std::uint32_t(3 * f + k);
                    }
                }
            } else if (withUV && !p.list && p.name == "texnumber") {
                double v = 0;
                if (!reader.value(p.type, v)) {
                    return false;
                }
                // Clamped first because converting a double outside the range of the target
                // integer is undefined.
                mesh.texFaces[f].page = std::int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
            } else if (!skipProperty(reader, p)) {
                return false;
            }
        }
        progress.advance();
    }
    return true;
}

bool readBody(ByteReader& reader, const std::vector<PlyElement>& elements, Mesh& mesh,
              const ProgressCallback& callback) {
    std::uint64_t total = 0;
    for (const PlyElement& e : elements) {
        // Elements that are skipped count as well, since their records also advance the progress.
        total += e.count;
    }
    RecordProgress progress(callback, total);
    bool seenVertices = false;
    bool seenFaces = false;
    for (const PlyElement& e : elements) {
        if (e.name == "vertex" && !seenVertices) {
            seenVertices = true;
            // The names are checked before any record is read, so a vertex element without a full
            // position fails at once.
            if (!findProperty(e, "x") || !findProperty(e, "y") || !findProperty(e, "z") ||
                !readVertices(reader, e, mesh, progress)) {
                return false;
            }
            // Colors count as present only when all three channels are named; a lone "red" is
            // still stored but leaves the flag false.
            mesh.hasVertexColors =
                findProperty(e, "red") && findProperty(e, "green") && findProperty(e, "blue");
        } else if (e.name == "face" && !seenFaces) {
            seenFaces = true;
            const PlyProperty* uv = findProperty(e, "texcoord");
            if ((!findProperty(e, "vertex_indices") && !findProperty(e, "vertex_index")) ||
                !readFaces(reader, e, uv && uv->list, mesh, progress)) {
                return false;
            }
        } else {
            // Skipped elements have to be walked record by record, because lists make the record
            // size vary.
            for (std::uint64_t i = 0; i < e.count; ++i) {
                for (const PlyProperty& p : e.properties) {
                    if (!skipProperty(reader, p)) {
                        return false;
                    }
                }
                progress.advance();
            }
        }
    }
    // Faces are optional here but a vertex element is not, so a bare point set reads successfully.
    return seenVertices;
}

void clearArrays(Mesh& mesh) {
    mesh.vertices.clear();
    mesh.faces.clear();
    mesh.texVertices.clear();
    mesh.texFaces.clear();
    mesh.hasVertexColors = false;
}

}  // namespace

bool writeMeshPly(std::ostream& out, const Mesh& mesh, const PlyWriteOptions& options,
                  const ProgressCallback& progress) {
    // Refused before anything is written, so the stream is untouched in this case.
    if (mesh.vertices.empty() || mesh.faces.empty()) {
        return false;
    }
    // Texture faces are looked up by face number below, so they are written only when there is
    // exactly one per face.
    const bool uv = options.textureCoordinates && !mesh.texFaces.empty() &&
                    mesh.texFaces.size() == mesh.faces.size();
    // The page column is left out when every face is on page 0, which saves 4 bytes per face.
    const bool pages = uv && std::any_of(mesh.texFaces.begin(), mesh.texFaces.end(),
                                         [](const Mesh::TexFace& t) { return t.page != 0; });
    // The order of the properties declared here must match the order in which the loops below
    // append them, as the data carry no names of their own.
    std::string buffer = "ply\nformat binary_little_endian 1.0\n";
    buffer += "element vertex " + toString(static_cast<unsigned long long>(mesh.vertices.size())) +
              "\nproperty float x\nproperty float y\nproperty float z\n";
    if (options.vertexColors) {
        buffer += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    }
    buffer += "element face " + toString(static_cast<unsigned long long>(mesh.faces.size())) +
              "\nproperty list uchar uint vertex_indices\n";
    if (uv) {
        buffer += "property list uchar float texcoord\n";
    }
    if (pages) {
        buffer += "property int texnumber\n";
    }
    buffer += "end_header\n";

    RecordProgress tick(progress, mesh.vertices.size() + mesh.faces.size());
    for (const Mesh::Vertex& v : mesh.vertices) {
        appendLittleEndian(buffer, v.position.x);
        appendLittleEndian(buffer, v.position.y);
        appendLittleEndian(buffer, v.position.z);
        if (options.vertexColors) {
            buffer.append(reinterpret_cast<const char*>(v.color.data()), 3);
        }
        // Tested after a whole record, so the buffer can pass the threshold by less than one
        // record, or by the header's length at the start.
        if (buffer.size() >= kMeshPlyBufferBytes && !flush(out, buffer)) {
            return false;
        }
        tick.advance();
    }
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        // The count that opens the index list. A plain face takes 1 + 3 * 4 = 13 bytes; texture
        // coordinates add 1 + 6 * 4 = 25 and a page number 4 more.
        buffer.push_back(char(3));
        for (std::uint32_t index : mesh.faces[f].v) {
            appendLittleEndian(buffer, index);
        }
        if (uv) {
            buffer.push_back(char(6));
            for (std::uint32_t t : mesh.texFaces[f].t) {
                // An index past the end writes a default texture vertex instead, because the
                // record must still hold the six values its count announces.
                const Mesh::TexVertex tv =
                    t < mesh.texVertices.size() ? mesh.texVertices[t] : Mesh::TexVertex();
                appendLittleEndian(buffer, tv.u);
                appendLittleEndian(buffer, tv.v);
            }
        }
        if (pages) {
            appendLittleEndian(buffer, mesh.texFaces[f].page);
        }
        if (buffer.size() >= kMeshPlyBufferBytes && !flush(out, buffer)) {
            return false;
        }
        tick.advance();
    }
    // Writes what is left, which for a small mesh is the whole output, header included.
    return flush(out, buffer);
}

// The stream must stand at the start of the PLY data, and the byte limit covers header and body
// together. Arrays already in the mesh are dropped first, even if the header then proves unusable.
bool readMeshPly(std::istream& in, std::uint64_t byteLimit, Mesh& mesh,
                 const ProgressCallback& progress) {
    clearArrays(mesh);
    PlyHeader header;
    std::uint64_t headerBytes = 0;
    if (!readPlyHeader(in, header, &headerBytes) || headerBytes > kMaxHeaderBytes ||
        headerBytes > byteLimit || header.format != PlyFormat::BinaryLittleEndian) {
        return false;
    }
    const std::vector<PlyElement>& elements = header.elements;
    for (const PlyElement& e : elements) {
        for (const PlyProperty& p : e.properties) {
            if (p.list && (p.countType == PlyType::Float32 || p.countType == PlyType::Float64)) {
                return false;
            }
        }
    }
    // Every count must fit in the bytes that follow the header, and every record must take at
    // least one byte, so that neither memory nor time can grow past what the entry holds.
    const std::uint64_t body = byteLimit - std::min<std::uint64_t>(byteLimit, headerBytes);
    std::uint64_t needed = 0;
    for (const PlyElement& e : elements) {
        const std::uint64_t each = minimumRecordBytes(e);
        // An element without records is passed over before its record size is tested, so one with
        // no properties is accepted as long as it is empty.
        if (e.count == 0) {
            continue;
        }
        // The order of the tests matters: the division shows that the product cannot overflow and
        // is at most the body, so the subtraction cannot wrap. With a body of 100 bytes and 60
        // already needed, 40 one-byte records fit, while 41 fail because 60 exceeds 59.
        if (each == 0 || e.count > body / each || needed > body - e.count * each) {
            return false;
        }
        needed += e.count * each;
    }
    // The arrays grow only as records arrive, so an entry that states more than it holds costs
    // what it holds; but a compressed entry can truly inflate far beyond its size, so the
    // arrays its header declares must also fit the budget of one decode, as an image's pixels
    // must.
    if (declaredArrayBytes(elements) > decodeBudget()) {
        return false;
    }
    // Relies on the header parser having left the stream at the first body byte. Bytes that remain
    // after the last element are not treated as an error.
    ByteReader reader(in, body);
    if (!readBody(reader, elements, mesh, progress)) {
        // Records read before the failure are dropped, so a caller never sees half a mesh.
        clearArrays(mesh);
        return false;
    }
    return true;
}

}  // namespace orb::internal
