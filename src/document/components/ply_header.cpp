/*
 * Parses the text header of a PLY stream one character at a time, so that the stream ends up
 * exactly on the first data byte. Each line is split into words and the first word picks the case.
 * Elements collect in file order and a property joins the element declared last, so the order of
 * the lines carries meaning. The bytes taken are counted on the way, which lets a caller work out
 * how much data follows.
 */
#include "document/components/ply_header.h"

#include <charconv>

namespace orb {

namespace {

constexpr std::size_t kMaxHeaderLine = 4096;
constexpr std::size_t kMaxHeaderLines = 100000;

// One header line without its '\n' (and a trailing '\r'). Reads through the stream's own
// functions, which turn a failing buffer (a damaged archive entry) into badbit.
bool readLine(std::istream& in, std::string& line, std::uint64_t& bytes) {
    line.clear();
    char c = 0;
    while (in.get(c)) {
        // Counts '\r' and '\n' too, though line keeps neither, so that the total is the true
        // length of the header.
        ++bytes;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return true;
        }
        // Checked before the append: 4096 characters, a '\r' included, still pass when '\n' comes
        // next.
        if (line.size() >= kMaxHeaderLine) {
            return false;
        }
        line.push_back(c);
    }
    // A line cut off by the end of the stream fails, so "end_header" needs its line end too.
    return false;
}

// Runs of spaces and tabs separate words, so leading, doubled or trailing blanks give no empty
// word.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') {
            ++j;
        }
        if (j > i) {
            out.push_back(line.substr(i, j - i));
        }
        i = j;
    }
    return out;
}

// Each type has two accepted names, compared with case; type is untouched when neither matches.
bool parseType(const std::string& name, PlyType& type) {
    static const struct {
        const char* a;
        const char* b;
        PlyType t;
    } kTypes[] = {{"int8", "char", PlyType::Int8},        {"int16", "short", PlyType::Int16},
                  {"int32", "int", PlyType::Int32},       {"uint8", "uchar", PlyType::UInt8},
                  {"uint16", "ushort", PlyType::UInt16},  {"uint32", "uint", PlyType::UInt32},
                  {"float32", "float", PlyType::Float32}, {"float64", "double", PlyType::Float64}};
    for (const auto& t : kTypes) {
        if (name == t.a || name == t.b) {
            type = t.t;
            return true;
        }
    }
    return false;
}

}  // namespace

std::size_t plySize(PlyType type) {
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
    return 1;
}

// Searches from the back, so the later of two elements with one name wins. i stays one above the
// index because an unsigned counter can't drop below zero to end the loop.
int PlyHeader::lastElement(const std::string& name) const {
    for (std::size_t i = elements.size(); i > 0; --i) {
        if (elements[i - 1].name == name) {
            return static_cast<int>(i - 1);
        }
    }
    return -1;
}

bool readPlyHeader(std::istream& in, PlyHeader& header, std::uint64_t* headerBytes) {
    header = PlyHeader();
    std::string line;
    std::uint64_t bytes = 0;
    // Compared as a whole line, not as words: "ply" followed by a blank fails.
    if (!readLine(in, line, bytes) || line != "ply") {
        return false;
    }
    bool haveFormat = false;
    for (std::size_t lines = 0; lines < kMaxHeaderLines; ++lines) {
        if (!readLine(in, line, bytes)) {
            return false;
        }
        const std::vector<std::string> w = words(line);
        if (w.empty()) {
            continue;
        }
        const std::string& key = w[0];
        if (key == "comment" || key == "obj_info") {
            continue;
        }
        if (key == "end_header") {
            if (headerBytes) {
                *headerBytes = bytes;
            }
            return haveFormat;
        }
        if (key == "format") {
            // A second format line is refused, and the version is compared as text.
            if (haveFormat || w.size() != 3 || w[2] != "1.0") {
                return false;
            }
            if (w[1] == "ascii") {
                header.format = PlyFormat::Ascii;
            } else if (w[1] == "binary_little_endian") {
                header.format = PlyFormat::BinaryLittleEndian;
            } else if (w[1] == "binary_big_endian") {
                header.format = PlyFormat::BinaryBigEndian;
            } else {
                return false;
            }
            haveFormat = true;
        } else if (key == "element") {
            if (w.size() != 3) {
                return false;
            }
            PlyElement e;
            e.name = w[1];
            const char* s = w[2].data();
            // from_chars takes plain digits here: "12x" stops before the end, "-1" and "+1" match
            // nothing, and a count above 64 bits reports a range error.
            auto r = std::from_chars(s, s + w[2].size(), e.count);
            if (r.ec != std::errc() || r.ptr != s + w[2].size()) {
                return false;
            }
            header.elements.push_back(std::move(e));
        } else if (key == "property") {
            if (header.elements.empty()) {
                return false;
            }
            PlyProperty p;
            // The word count tells a scalar from a list. "property list x" has three words, so
            // "list" is looked up as a type and refused.
            if (w.size() == 3) {
                if (!parseType(w[1], p.type)) {
                    return false;
                }
                p.name = w[2];
            } else if (w.size() == 5 && w[1] == "list") {
                p.list = true;
                if (!parseType(w[2], p.countType) || !parseType(w[3], p.type)) {
                    return false;
                }
                p.name = w[4];
            } else {
                return false;
            }
            header.elements.back().properties.push_back(std::move(p));
        } else {
            return false;
        }
    }
    return false;
}

}  // namespace orb
