#pragma once

// Test support shared by the JPEG tests: a builder of TIFF-structured blocks (EXIF and MPF
// payloads), access to the independent command-line tools used as oracles, and a plain PNM
// parser for their output.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orb {

namespace jpegtest {

// ---- TIFF-structured blocks ----

// One directory entry. Values are given as units (each `unitSize` bytes) and written in the
// block's byte order; a sub-directory entry points at `sub`, laid out by the builder; `field`
// replaces the value field as written (for offsets that point nowhere).
struct Ifd;
struct Entry {
    Entry(uint16_t tag_, uint16_t type_, uint32_t count_, int unitSize_)
        : tag(tag_), type(type_), count(count_), unitSize(unitSize_) {}
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint64_t> units;
    int unitSize = 1;
    const Ifd* sub = nullptr;
    std::optional<uint32_t> field;
};

struct Ifd {
    Ifd(std::vector<Entry> entries_ = {}) : entries(std::move(entries_)) {}
    std::vector<Entry> entries;
    std::optional<uint32_t> next;  // replaces the link to the next directory of the chain
};

inline Entry asciiEntry(uint16_t tag, const std::string& bytes) {
    Entry e(tag, 2, static_cast<uint32_t>(bytes.size()), 1);
    for (unsigned char c : bytes) {
        e.units.push_back(c);
    }
    return e;
}
inline Entry bytesEntry(uint16_t tag, uint16_t type, const std::vector<uint8_t>& bytes) {
    Entry e(tag, type, static_cast<uint32_t>(bytes.size()), 1);
    for (uint8_t c : bytes) {
        e.units.push_back(c);
    }
    return e;
}
inline Entry shortEntry(uint16_t tag, const std::vector<uint16_t>& values, uint16_t type = 3) {
    Entry e(tag, type, static_cast<uint32_t>(values.size()), 2);
    for (uint16_t v : values) {
        e.units.push_back(v);
    }
    return e;
}
inline Entry longEntry(uint16_t tag, const std::vector<uint32_t>& values, uint16_t type = 4) {
    Entry e(tag, type, static_cast<uint32_t>(values.size()), 4);
    for (uint32_t v : values) {
        e.units.push_back(v);
    }
    return e;
}
// RATIONAL (type 5) or SRATIONAL (type 10) pairs.
inline Entry rationalEntry(uint16_t tag, const std::vector<std::pair<int64_t, int64_t>>& values,
                           uint16_t type = 5) {
    Entry e(tag, type, static_cast<uint32_t>(values.size()), 4);
    for (const auto& [n, d] : values) {
        e.units.push_back(static_cast<uint32_t>(n));
        e.units.push_back(static_cast<uint32_t>(d));
    }
    return e;
}
inline Entry floatEntry(uint16_t tag, const std::vector<float>& values) {
    Entry e(tag, 11, static_cast<uint32_t>(values.size()), 4);
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        e.units.push_back(bits);
    }
    return e;
}
inline Entry doubleEntry(uint16_t tag, const std::vector<double>& values) {
    Entry e(tag, 12, static_cast<uint32_t>(values.size()), 8);
    for (double v : values) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        e.units.push_back(bits);
    }
    return e;
}
inline Entry pointerEntry(uint16_t tag, const Ifd* sub) {
    Entry e(tag, 4, 1, 4);
    e.sub = sub;
    return e;
}

// Lays out a TIFF block: the 8-byte header, then each directory of the chain followed by its
// out-of-line values and its sub-directories.
class TiffBlock {
  public:
    explicit TiffBlock(bool bigEndian) : big_(bigEndian) {}

    std::string build(const std::vector<Ifd>& chain) {
        bytes_.clear();
        bytes_ += big_ ? std::string("MM\0*", 4) : std::string("II*\0", 4);
        put32(0);
        size_t link = 4;
        for (const Ifd& ifd : chain) {
            const uint32_t offset = writeIfd(ifd);
            patch32(link, offset);
            link = offset + 2 + 12 * ifd.entries.size();
            if (ifd.next) {
                patch32(link, *ifd.next);
                break;
            }
        }
        return bytes_;
    }

  private:
    void putUnit(uint64_t v, int size) {
        for (int i = 0; i < size; ++i) {
            const int shift = big_ ? (size - 1 - i) * 8 : i * 8;
            bytes_.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
    }
    void put16(uint32_t v) { putUnit(v, 2); }
    void put32(uint32_t v) { putUnit(v, 4); }
    void patch32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            const int shift = big_ ? (3 - i) * 8 : i * 8;
            bytes_[at + i] = static_cast<char>((v >> shift) & 0xFF);
        }
    }
    std::string unitBytes(const Entry& e) {
        std::string keep;
        keep.swap(bytes_);
        for (uint64_t u : e.units) {
            putUnit(u, e.unitSize);
        }
        keep.swap(bytes_);
        return keep;
    }
    uint32_t writeIfd(const Ifd& ifd) {
        if (bytes_.size() % 2) {
            bytes_.push_back(0);
        }
        const uint32_t offset = static_cast<uint32_t>(bytes_.size());
        put16(static_cast<uint32_t>(ifd.entries.size()));
        std::vector<size_t> fieldAt;
        for (const Entry& e : ifd.entries) {
            put16(e.tag);
            put16(e.type);
            put32(e.count);
            fieldAt.push_back(bytes_.size());
            put32(0);
        }
        put32(0);  // next directory, patched by the chain
        for (size_t k = 0; k < ifd.entries.size(); ++k) {
            const Entry& e = ifd.entries[k];
            if (e.field) {
                patch32(fieldAt[k], *e.field);
            } else if (e.sub != nullptr) {
                patch32(fieldAt[k], writeIfd(*e.sub));
            } else {
                const std::string value = unitBytes(e);
                if (value.size() <= 4) {
                    bytes_.replace(fieldAt[k], value.size(), value);
                } else {
                    if (bytes_.size() % 2) {
                        bytes_.push_back(0);
                    }
                    patch32(fieldAt[k], static_cast<uint32_t>(bytes_.size()));
                    bytes_ += value;
                }
            }
        }
        return offset;
    }

    bool big_;
    std::string bytes_;
};

inline std::string exifPayload(const std::string& block) {
    return std::string("Exif\0\0", 6) + block;
}
inline std::string mpfPayload(const std::string& block) {
    return std::string("MPF\0", 4) + block;
}

// A marker segment: FF, the marker code, the big-endian length (payload + 2) and the payload.
inline std::string segment(unsigned char marker, const std::string& payload) {
    const size_t length = payload.size() + 2;
    std::string s;
    s.push_back(static_cast<char>(0xFF));
    s.push_back(static_cast<char>(marker));
    s.push_back(static_cast<char>((length >> 8) & 0xFF));
    s.push_back(static_cast<char>(length & 0xFF));
    return s + payload;
}

// Inserts segments right after the SOI marker of a JPEG file.
inline std::string insertAfterSoi(const std::string& jpeg, const std::string& segments) {
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// ---- independent tools ----

// Runs a shell command; returns its exit status and fills out with its standard output.
inline int run(const std::string& command, std::string* out = nullptr) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, n);
    }
    const int status = pclose(pipe);
    if (out != nullptr) {
        *out = text;
    }
    return status;
}

inline bool haveTool(const std::string& name) {
    return run("command -v " + name + " >/dev/null 2>&1") == 0;
}

// Single-quotes a path for the shell (test paths come from mkdtemp, but stay safe anyway).
inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// ---- PNM ----

struct Pnm {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<unsigned char> pixels;
};

// Parses binary 8-bit P5 or P6 data; nullopt for anything else.
inline std::optional<Pnm> parsePnm(const std::string& data) {
    std::istringstream in(data);
    std::string magic;
    in >> magic;
    Pnm pnm;
    if (magic == "P5") {
        pnm.channels = 1;
    } else if (magic == "P6") {
        pnm.channels = 3;
    } else {
        return std::nullopt;
    }
    int maxval = 0;
    auto next = [&](int& v) {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
        in >> v;
    };
    next(pnm.width);
    next(pnm.height);
    next(maxval);
    if (!in || maxval != 255) {
        return std::nullopt;
    }
    in.get();
    const size_t bytes = size_t(pnm.width) * pnm.height * pnm.channels;
    pnm.pixels.resize(bytes);
    in.read(reinterpret_cast<char*>(pnm.pixels.data()), static_cast<std::streamsize>(bytes));
    if (static_cast<size_t>(in.gcount()) != bytes) {
        return std::nullopt;
    }
    return pnm;
}

inline std::string makePnm(int width, int height, int channels,
                           const std::vector<unsigned char>& pixels) {
    std::string s = (channels == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " +
                    std::to_string(height) + "\n255\n";
    s.append(reinterpret_cast<const char*>(pixels.data()), pixels.size());
    return s;
}

}  // namespace jpegtest

}  // namespace orb
