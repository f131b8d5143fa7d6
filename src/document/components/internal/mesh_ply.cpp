#include "document/components/internal/mesh_ply.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "document/components/mesh.h"
#include "foundation/text_form.h"

namespace orb::internal {

namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kBufferBytes = 1 << 20;

// ---------------------------------------------------------------------------------------------
// Writing.

template <class T>
void appendLittleEndian(std::string& buffer, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(bytes, bytes + sizeof(T));
    }
    buffer.append(bytes, sizeof(T));
}

bool flush(std::ostream& out, std::string& buffer) {
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.clear();
    return bool(out);
}

// Progress every 1% of the records.
class RecordProgress {
  public:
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
    const ProgressCallback& progress_;
    std::uint64_t total_;
    std::uint64_t step_;
    std::uint64_t done_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Reading.

enum class PlyType { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

bool typeFromWord(const std::string& word, PlyType& type) {
    static const struct {
        const char* word;
        PlyType type;
    } kTypes[] = {
        {"char", PlyType::Int8},      {"int8", PlyType::Int8},       {"uchar", PlyType::UInt8},
        {"uint8", PlyType::UInt8},    {"short", PlyType::Int16},     {"int16", PlyType::Int16},
        {"ushort", PlyType::UInt16},  {"uint16", PlyType::UInt16},   {"int", PlyType::Int32},
        {"int32", PlyType::Int32},    {"uint", PlyType::UInt32},     {"uint32", PlyType::UInt32},
        {"float", PlyType::Float32},  {"float32", PlyType::Float32}, {"double", PlyType::Float64},
        {"float64", PlyType::Float64}};
    for (const auto& t : kTypes) {
        if (word == t.word) {
            type = t.type;
            return true;
        }
    }
    return false;
}

std::size_t typeSize(PlyType type) {
    switch (type) {
        case PlyType::Int8:
        case PlyType::UInt8:
            return 1;
        case PlyType::Int16:
        case PlyType::UInt16:
            return 2;
        case PlyType::Int32:
        case PlyType::UInt32:
        case PlyType::Float32:
            return 4;
        case PlyType::Float64:
            return 8;
    }
    return 0;
}

struct PlyProperty {
    std::string name;
    bool isList = false;
    PlyType countType = PlyType::UInt8;
    PlyType type = PlyType::Float32;
};

struct PlyElement {
    std::string name;
    std::uint64_t count = 0;
    std::vector<PlyProperty> properties;

    // The fewest bytes a record can take (lists empty).
    std::uint64_t minimumRecordBytes() const {
        std::uint64_t n = 0;
        for (const PlyProperty& p : properties) {
            n += typeSize(p.isList ? p.countType : p.type);
        }
        return n;
    }
    const PlyProperty* find(const std::string& name) const {
        for (const PlyProperty& p : properties) {
            if (p.name == name) {
                return &p;
            }
        }
        return nullptr;
    }
};

// Buffered little-endian reads that never pass the byte limit.
class ByteReader {
  public:
    ByteReader(std::istream& in, std::uint64_t limit) : in_(in), remaining_(limit) {}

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

    bool value(PlyType type, double& out) {
        unsigned char bytes[8];
        const std::size_t size = typeSize(type);
        if (!read(bytes, size)) {
            return false;
        }
        if constexpr (std::endian::native == std::endian::big) {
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

    // Reads one text line of the header (without its line end). Fails: false past the header
    // limit or at the end of the data.
    bool line(std::string& text, std::size_t& headerBytes) {
        text.clear();
        char c = 0;
        while (true) {
            if (++headerBytes > kMaxHeaderBytes || !read(&c, 1)) {
                return false;
            }
            if (c == '\n') {
                break;
            }
            text.push_back(c);
        }
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        return true;
    }

  private:
    template <class T>
    static T load(const unsigned char* bytes) {
        T v;
        std::memcpy(&v, bytes, sizeof(T));
        return v;
    }

    bool fill() {
        if (remaining_ == 0) {
            return false;
        }
        if (buffer_.empty()) {
            buffer_.resize(std::size_t(std::min<std::uint64_t>(kBufferBytes, remaining_)));
        }
        const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer_.size(), remaining_));
        in_.read(buffer_.data(), static_cast<std::streamsize>(want));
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
    std::uint64_t remaining_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream stream(line);
    std::string w;
    while (stream >> w) {
        out.push_back(w);
    }
    return out;
}

// Parses the header after "ply". Fails: false for another format or a malformed line.
bool readHeader(ByteReader& reader, std::vector<PlyElement>& elements, std::size_t& headerBytes) {
    std::string text;
    if (!reader.line(text, headerBytes) || text != "ply") {
        return false;
    }
    bool formatSeen = false;
    while (true) {
        if (!reader.line(text, headerBytes)) {
            return false;
        }
        const std::vector<std::string> w = words(text);
        if (w.empty() || w[0] == "comment" || w[0] == "obj_info") {
            continue;
        }
        if (w[0] == "end_header") {
            return formatSeen;
        }
        if (w[0] == "format") {
            if (w.size() != 3 || w[1] != "binary_little_endian") {
                return false;
            }
            formatSeen = true;
        } else if (w[0] == "element") {
            if (w.size() != 3 || w[2].empty() ||
                w[2].find_first_not_of("0123456789") != std::string::npos || w[2].size() > 20) {
                return false;
            }
            PlyElement element;
            element.name = w[1];
            errno = 0;
            element.count = std::strtoull(w[2].c_str(), nullptr, 10);
            if (errno == ERANGE) {
                return false;
            }
            elements.push_back(element);
        } else if (w[0] == "property") {
            if (elements.empty()) {
                return false;
            }
            PlyProperty p;
            if (w.size() == 5 && w[1] == "list") {
                p.isList = true;
                if (!typeFromWord(w[2], p.countType) || !typeFromWord(w[3], p.type) ||
                    p.countType == PlyType::Float32 || p.countType == PlyType::Float64) {
                    return false;
                }
                p.name = w[4];
            } else if (w.size() == 3 && typeFromWord(w[1], p.type)) {
                p.name = w[2];
            } else {
                return false;
            }
            elements.back().properties.push_back(p);
        } else {
            return false;
        }
    }
}

// Reads a list's item count. Fails: false at the end of data or for a negative count.
bool listCount(ByteReader& reader, const PlyProperty& p, std::uint64_t& count) {
    double c = 0;
    if (!reader.value(p.countType, c) || c < 0) {
        return false;
    }
    count = std::uint64_t(c);
    return true;
}

bool skipProperty(ByteReader& reader, const PlyProperty& p) {
    double v = 0;
    if (!p.isList) {
        return reader.value(p.type, v);
    }
    std::uint64_t count = 0;
    if (!listCount(reader, p, count)) {
        return false;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!reader.value(p.type, v)) {
            return false;
        }
    }
    return true;
}

std::uint8_t toColor(double v) {
    return std::uint8_t(std::clamp(v, 0.0, 255.0));
}

std::uint32_t toIndex(double v) {
    // Out-of-range values become an index no mesh has, which validation repairs to 0.
    return (v >= 0 && v <= 4294967295.0) ? std::uint32_t(v) : 0xFFFFFFFFu;
}

bool readVertices(ByteReader& reader, const PlyElement& element, Mesh& mesh,
                  RecordProgress& progress) {
    mesh.vertices.resize(std::size_t(element.count));
    for (Mesh::Vertex& vertex : mesh.vertices) {
        for (const PlyProperty& p : element.properties) {
            if (p.isList) {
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

bool readFaces(ByteReader& reader, const PlyElement& element, bool withUV, Mesh& mesh,
               RecordProgress& progress) {
    const std::size_t n = std::size_t(element.count);
    mesh.faces.resize(n);
    if (withUV) {
        mesh.texFaces.resize(n);
        mesh.texVertices.resize(3 * n);
    }
    for (std::size_t f = 0; f < n; ++f) {
        for (const PlyProperty& p : element.properties) {
            const bool indices =
                p.isList && (p.name == "vertex_indices" || p.name == "vertex_index");
            const bool uv = withUV && p.isList && p.name == "texcoord";
            if (indices || uv) {
                std::uint64_t count = 0;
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
                        mesh.texVertices[3 * f + k] = {float(v[2 * k]), float(v[2 * k + 1])};
                        mesh.texFaces[f].t[k] = std::uint32_t(3 * f + k);
                    }
                }
            } else if (withUV && !p.isList && p.name == "texnumber") {
                double v = 0;
                if (!reader.value(p.type, v)) {
                    return false;
                }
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
        total += e.count;
    }
    RecordProgress progress(callback, total);
    bool seenVertices = false;
    bool seenFaces = false;
    for (const PlyElement& e : elements) {
        if (e.name == "vertex" && !seenVertices) {
            seenVertices = true;
            if (!e.find("x") || !e.find("y") || !e.find("z") ||
                !readVertices(reader, e, mesh, progress)) {
                return false;
            }
            mesh.hasVertexColors = e.find("red") && e.find("green") && e.find("blue");
        } else if (e.name == "face" && !seenFaces) {
            seenFaces = true;
            const PlyProperty* uv = e.find("texcoord");
            if ((!e.find("vertex_indices") && !e.find("vertex_index")) ||
                !readFaces(reader, e, uv && uv->isList, mesh, progress)) {
                return false;
            }
        } else {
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
    if (mesh.vertices.empty() || mesh.faces.empty()) {
        return false;
    }
    const bool uv = options.textureCoordinates && !mesh.texFaces.empty() &&
                    mesh.texFaces.size() == mesh.faces.size();
    const bool pages = uv && std::any_of(mesh.texFaces.begin(), mesh.texFaces.end(),
                                         [](const Mesh::TexFace& t) { return t.page != 0; });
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
        if (buffer.size() >= kBufferBytes && !flush(out, buffer)) {
            return false;
        }
        tick.advance();
    }
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        buffer.push_back(char(3));
        for (std::uint32_t index : mesh.faces[f].v) {
            appendLittleEndian(buffer, index);
        }
        if (uv) {
            buffer.push_back(char(6));
            for (std::uint32_t t : mesh.texFaces[f].t) {
                const Mesh::TexVertex tv =
                    t < mesh.texVertices.size() ? mesh.texVertices[t] : Mesh::TexVertex();
                appendLittleEndian(buffer, tv.u);
                appendLittleEndian(buffer, tv.v);
            }
        }
        if (pages) {
            appendLittleEndian(buffer, mesh.texFaces[f].page);
        }
        if (buffer.size() >= kBufferBytes && !flush(out, buffer)) {
            return false;
        }
        tick.advance();
    }
    return flush(out, buffer);
}

bool readMeshPly(std::istream& in, std::uint64_t byteLimit, Mesh& mesh,
                 const ProgressCallback& progress) {
    clearArrays(mesh);
    ByteReader reader(in, byteLimit);
    std::vector<PlyElement> elements;
    std::size_t headerBytes = 0;
    if (!readHeader(reader, elements, headerBytes)) {
        return false;
    }
    // Every count must fit in the bytes that follow the header, and every record must take at
    // least one byte, so that neither memory nor time can grow past what the entry holds.
    const std::uint64_t body = byteLimit - std::min<std::uint64_t>(byteLimit, headerBytes);
    std::uint64_t needed = 0;
    for (const PlyElement& e : elements) {
        const std::uint64_t each = e.minimumRecordBytes();
        if (e.count == 0) {
            continue;
        }
        if (each == 0 || e.count > body / each || needed > body - e.count * each) {
            return false;
        }
        needed += e.count * each;
    }
    if (!readBody(reader, elements, mesh, progress)) {
        clearArrays(mesh);
        return false;
    }
    return true;
}

}  // namespace orb::internal
