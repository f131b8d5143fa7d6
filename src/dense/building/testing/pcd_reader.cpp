/*
 * Turns the bytes of a PCD file into a list of finite x, y, z points, or into an error text.
 * parsePcd runs the stages in order: readHeader fills a Header from the text lines, layOut checks
 * it and derives record offsets, then one body reader is chosen by the DATA word. The binary and
 * compressed bodies share readPacked, the latter after LZF decoding, and every body passes its
 * points through addPoint, which drops and counts the non-finite ones. Stages report by string,
 * where empty means success, and a later stage relies on the checks of the earlier ones.
 */
#include "dense/building/testing/pcd_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace orb::testing {

namespace {

// Bounds on what a header may declare; each far above any real scan's.
constexpr std::size_t kMaxHeaderBytes = 1 << 16;
constexpr std::size_t kMaxFields = 256;
constexpr std::uint64_t kMaxCount = 1 << 16;
// One LZF back reference of 3 bytes expands to at most 264: a compressed block cannot decode to
// more than this many times its own size.
constexpr std::uint64_t kMaxLzfRatio = 88;

// The defaults stand for a field whose SIZE, TYPE or COUNT line is absent: one 4-byte float.
struct Field {
    std::string name;
    std::uint64_t size = 4;
    char type = 'F';
    std::uint64_t count = 1;
    std::uint64_t offset = 0;  // bytes from the start of a point's record
};

// Filled in two steps: readHeader sets the declared values and dataStart, layOut then sets
// pointSize, the field offsets and xyz. The entries of xyz are indices into fields, -1 until
// found. The height of 1 applies when the header has no HEIGHT line.
struct Header {
    std::vector<Field> fields;
    std::uint64_t width = 0, height = 1, points = 0;
    bool hasPoints = false;
    std::string data;  // "ascii", "binary" or "binary_compressed"
    std::size_t dataStart = 0;
    std::uint64_t pointSize = 0;
    int xyz[3] = {-1, -1, -1};
};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// The whole word must be digits: "12a", "-1" and an empty string are refused, as is a number too
// large for 64 bits.
bool parseUnsigned(const std::string& s, std::uint64_t& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Applies one of the per-field lines (SIZE, TYPE, COUNT); "" or the error.
std::string perField(const std::string& key, const std::vector<std::string>& w, Header& h) {
    // w[0] is the keyword itself, hence the + 1. FIELDS has to come first, since a line with
    // values finds no fields to match before it.
    if (w.size() != h.fields.size() + 1) {
        return key + " does not list one value per field";
    }
    for (std::size_t i = 0; i < h.fields.size(); ++i) {
        Field& f = h.fields[i];
        const std::string& v = w[i + 1];
        if (key == "TYPE") {
            if (v.size() != 1 || std::strchr("IUF", v[0]) == nullptr) {
                return "unknown TYPE " + v;
            }
            f.type = v[0];
        } else if (key == "SIZE") {
            if (!parseUnsigned(v, f.size) ||
                (f.size != 1 && f.size != 2 && f.size != 4 && f.size != 8)) {
                return "bad SIZE " + v;
            }
        } else if (!parseUnsigned(v, f.count) || f.count == 0 || f.count > kMaxCount) {
            return "bad COUNT " + v;
        }
    }
    return "";
}

// Reads the header lines up to and including DATA; "" or the error.
std::string readHeader(std::string_view bytes, Header& h) {
    std::size_t at = 0;
    while (h.data.empty()) {
        // `end` counts from the start of the file, so the limit covers the header as a whole, not
        // a single line. The DATA line must end in a newline too.
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos || end > kMaxHeaderBytes) {
            return "no DATA line in the header";
        }
        std::string line(bytes.substr(at, end - at));
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto w = words(line);
        if (w.empty() || w[0][0] == '#') {
            continue;
        }
        const std::string& key = w[0];
        if (key == "FIELDS") {
            // A second FIELDS line is refused, so sizes and counts already applied stay matched to
            // their fields.
            if (w.size() < 2 || w.size() - 1 > kMaxFields || !h.fields.empty()) {
                return "bad FIELDS line";
            }
            for (std::size_t i = 1; i < w.size(); ++i) {
                h.fields.push_back({w[i]});
            }
        } else if (key == "SIZE" || key == "TYPE" || key == "COUNT") {
            if (const std::string e = perField(key, w, h); !e.empty()) {
                return e;
            }
        } else if (key == "WIDTH" || key == "HEIGHT" || key == "POINTS") {
            std::uint64_t v = 0;
            if (w.size() != 2 || !parseUnsigned(w[1], v)) {
                return "bad " + key + " line";
            }
            (key == "WIDTH" ? h.width : key == "HEIGHT" ? h.height : h.points) = v;
            // Tells "POINTS 0" from no POINTS line at all; layOut computes the count only in the
            // second case.
            h.hasPoints = h.hasPoints || key == "POINTS";
        } else if (key == "DATA") {
            if (w.size() != 2) {
                return "bad DATA line";
            }
            h.data = w[1];
        }
    }
    // `at` is now just past the newline of the DATA line, where the body begins. It may equal the
    // file's size, which leaves an empty body.
    h.dataStart = at;
    return "";
}

// Field offsets, the record size and the places of x, y and z; "" or the error.
std::string layOut(Header& h) {
    if (h.fields.empty()) {
        return "no FIELDS line";
    }
    if (h.data != "ascii" && h.data != "binary" && h.data != "binary_compressed") {
        return "unknown DATA encoding " + h.data;
    }
    // Dividing tests the product without forming it; a zero height is excluded first because it
    // would be the divisor.
    if (h.height != 0 && h.width > UINT64_MAX / h.height) {
        return "WIDTH x HEIGHT overflows";
    }
    if (!h.hasPoints) {
        h.points = h.width * h.height;
    } else if (h.points != h.width * h.height) {
        return "POINTS differs from WIDTH x HEIGHT";
    }
    for (std::size_t i = 0; i < h.fields.size(); ++i) {
        Field& f = h.fields[i];
        // Offsets are running sums. Four 4-byte fields x, y, z, rgb get 0, 4, 8 and 12, and
        // pointSize ends at 16.
        f.offset = h.pointSize;
        h.pointSize += f.size * f.count;  // at most 256 * 8 * 65536: no overflow
        for (int a = 0; a < 3; ++a) {
            if (f.name == std::string(1, char('x' + a))) {
                // readFloat and readPacked depend on this: a coordinate is one value of 4 or 8
                // bytes. If a name occurs twice, the later field is used.
                if (f.type != 'F' || (f.size != 4 && f.size != 8) || f.count != 1) {
                    return "field " + f.name + " is not one 4- or 8-byte float";
                }
                h.xyz[a] = int(i);
            }
        }
    }
    if (h.xyz[0] < 0 || h.xyz[1] < 0 || h.xyz[2] < 0) {
        return "no x, y and z fields";
    }
    return "";
}

// Copied with memcpy because a value in a packed record may lie at any address, aligned or not.
double readFloat(const char* p, std::uint64_t size) {
    if (size == 4) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

void addPoint(PcdCloud& out, double x, double y, double z) {
    if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) {
        out.points.push_back({float(x), float(y), float(z)});
    } else {
        ++out.nonFinite;
    }
}

std::string readAscii(std::string_view body, const Header& h, PcdCloud& out) {
    // A field takes as many words as its COUNT, so word columns differ from field indices. With
    // fields "normal x y z" and counts 3 1 1 1, x, y and z are in columns 3, 4 and 5 of 6.
    std::uint64_t tokensPerPoint = 0, column[3] = {0, 0, 0};
    for (std::size_t i = 0; i < h.fields.size(); ++i) {
        for (int a = 0; a < 3; ++a) {
            if (int(i) == h.xyz[a]) {
                column[a] = tokensPerPoint;
            }
        }
        tokensPerPoint += h.fields[i].count;
    }
    std::size_t at = 0;
    for (std::uint64_t n = 0; n < h.points; ++n) {
        if (at >= body.size()) {
            return "the file ends after " + std::to_string(n) + " of " + std::to_string(h.points) +
                   " points";
        }
        std::size_t end = body.find('\n', at);
        // The last line may lack its newline. `at` then ends beyond the body, which the check at
        // the top of the loop catches if more points are due.
        end = end == std::string_view::npos ? body.size() : end;
        const auto w = words(std::string(body.substr(at, end - at)));
        at = end + 1;
        if (w.size() != tokensPerPoint) {
            return "point " + std::to_string(n) + " has " + std::to_string(w.size()) +
                   " values, not " + std::to_string(tokensPerPoint);
        }
        double v[3];
        for (int a = 0; a < 3; ++a) {
            const std::string& t = w[column[a]];
            const char* s = t.c_str();
            char* stop = nullptr;
            v[a] = std::strtod(s, &stop);
            // The whole word must be consumed. "nan" passes, as strtod reads it, and is counted by
            // addPoint.
            if (stop != s + t.size()) {
                return "point " + std::to_string(n) + ": not a number: " + t;
            }
        }
        addPoint(out, v[0], v[1], v[2]);
    }
    return "";
}

// Points packed record after record (binary) or field after field (compressed, decoded).
void readPacked(const char* data, const Header& h, bool fieldMajor, PcdCloud& out) {
    for (std::uint64_t n = 0; n < h.points; ++n) {
        double v[3];
        for (int a = 0; a < 3; ++a) {
            const Field& f = h.fields[std::size_t(h.xyz[a])];
            // For y at offset 4 with 4 bytes, 100 points and 16-byte records, point 2 is at 4 *
            // 100 + 2 * 4 = 408 field by field, and at 2 * 16 + 4 = 36 record by record. The
            // caller has already checked that the data covers all points.
            const std::uint64_t at =
                fieldMajor ? f.offset * h.points + n * f.size : n * h.pointSize + f.offset;
            v[a] = readFloat(data + at, f.size);
        }
        addPoint(out, v[0], v[1], v[2]);
    }
}

std::string readCompressed(std::string_view body, const Header& h, PcdCloud& out) {
    if (body.size() < 8) {
        return "no compressed sizes";
    }
    std::uint32_t packed = 0, unpacked = 0;
    std::memcpy(&packed, body.data(), 4);
    std::memcpy(&unpacked, body.data() + 4, 4);
    // The size check above keeps this subtraction from wrapping.
    if (packed > body.size() - 8) {
        return "the compressed block is longer than the file";
    }
    // pointSize is at least 12 here, as layOut demands x, y and z. The division keeps the product
    // within 32 bits, so 1000 points of 16 bytes must state exactly 16000.
    if (h.points > UINT32_MAX / h.pointSize || h.points * h.pointSize != unpacked) {
        return "the uncompressed size does not match the point count";
    }
    // Checked before lzfDecompress allocates the stated size: a block of 100 bytes may claim at
    // most 8800.
    if (unpacked > kMaxLzfRatio * std::uint64_t(packed)) {
        return "the uncompressed size exceeds what the compressed block can hold";
    }
    std::string data;
    if (!lzfDecompress(body.substr(8, packed), unpacked, data)) {
        return "the compressed block is damaged";
    }
    readPacked(data.data(), h, true, out);
    return "";
}

}  // namespace

// `op` counts the bytes written and never exceeds outSize, so `outSize - op` cannot wrap. On
// failure `out` keeps its full size with whatever was decoded so far.
bool lzfDecompress(std::string_view in, std::size_t outSize, std::string& out) {
    out.assign(outSize, '\0');
    const auto* ip = reinterpret_cast<const unsigned char*>(in.data());
    const auto* const end = ip + in.size();
    std::size_t op = 0;
    while (ip < end) {
        std::size_t ctrl = *ip++;
        if (ctrl < 32) {  // a run of ctrl + 1 literal bytes
            const std::size_t len = ctrl + 1;
            if (std::size_t(end - ip) < len || outSize - op < len) {
                return false;
            }
            std::memcpy(out.data() + op, ip, len);
            ip += len;
            op += len;
            continue;
        }
        // A back reference: length (ctrl >> 5) + 2, 7 meaning one more length byte follows,
        // distance ((ctrl & 31) << 8) + next byte + 1.
        std::size_t len = ctrl >> 5;
        if (len == 7) {
            if (ip == end) {
                return false;
            }
            len += *ip++;
        }
        len += 2;
        if (ip == end) {
            return false;
        }
        // The distance runs from 1 to 8192. Control byte 32 followed by 0 gives length 3 and
        // distance 1: after an "a" it writes "aaa".
        const std::size_t distance = ((ctrl & 31) << 8) + *ip++ + 1;
        if (distance > op || outSize - op < len) {
            return false;
        }
        // Byte by byte: the reference may overlap what it writes (a repeated pattern).
        for (std::size_t k = 0; k < len; ++k, ++op) {
            out[op] = out[op - distance];
        }
    }
    return op == outSize;
}

PcdCloud parsePcd(std::string_view bytes) {
    PcdCloud out;
    Header h;
    std::string e = readHeader(bytes, h);
    if (e.empty()) {
        e = layOut(h);
    }
    if (e.empty()) {
        out.declared = h.points;
        const std::string_view body = bytes.substr(h.dataStart);
        if (h.data == "ascii") {
            e = readAscii(body, h, out);
        } else if (h.data == "binary_compressed") {
            // Dividing the body size avoids overflow in points * pointSize: 40 bytes hold 2 whole
            // records of 16, so 3 points are refused. Extra bytes after the last point are
            // accepted.
            e = readCompressed(body, h, out);
        } else if (h.pointSize != 0 && body.size() / h.pointSize < h.points) {
            e = "the file holds fewer bytes than " + std::to_string(h.points) + " points need";
        } else {
            readPacked(body.data(), h, false, out);
        }
    }
    if (!e.empty()) {
        // A fresh cloud is returned, so points read before the error and the declared count are
        // dropped.
        PcdCloud failed;
        failed.error = e;
        return failed;
    }
    return out;
}

PcdCloud readPcdFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string bytes;
    if (f) {
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Catches a file that could not be opened. An empty file gets through and fails in parsePcd
    // for want of a DATA line.
    if (!f && !f.eof()) {
        PcdCloud failed;
        failed.error = "cannot read " + path;
        return failed;
    }
    return parsePcd(bytes);
}

}  // namespace orb::testing
