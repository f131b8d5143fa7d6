#pragma once

// The PLY header: its format, elements and properties, and the bounded reader that the tie point
// members and the model's PLY entries share.
//
// Threads: stateless; each call uses only the stream it is given.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace orb {

enum class PlyFormat { Ascii, BinaryLittleEndian, BinaryBigEndian };

// Scalar types of a PLY header, with the codes 1 to 8 (sizes 1, 2, 4, 1, 2, 4, 4, 8 bytes).
enum class PlyType : std::uint8_t {
    Int8 = 1,
    Int16,
    Int32,
    UInt8,
    UInt16,
    UInt32,
    Float32,
    Float64
};

// Bytes of one value of the type.
std::size_t plySize(PlyType type);

struct PlyProperty {
    std::string name;
    bool list = false;
    PlyType type = PlyType::Float32;     // the value type (the item type of a list)
    PlyType countType = PlyType::UInt8;  // a list's count type
};

struct PlyElement {
    std::string name;
    std::uint64_t count = 0;
    std::vector<PlyProperty> properties;
};

struct PlyHeader {
    PlyFormat format = PlyFormat::Ascii;
    std::vector<PlyElement> elements;

    // Index of the last element with the name; -1 when there is none.
    int lastElement(const std::string& name) const;
};

// Reads the header up to and including the "end_header" line, leaving the stream at the first
// data byte: "ply", a "format" line (ascii, binary_little_endian or binary_big_endian, 1.0),
// "comment" and "obj_info" lines, "element <name> <count>" and "property <type> <name>" or
// "property list <count type> <type> <name>" lines; a trailing '\r' is dropped. Lines are bounded
// (4096 bytes, 100000 lines) so a hostile header cannot take unbounded time or memory.
// Fails: false (header unspecified) for a bad stream, a first line other than "ply", a missing
// or unknown format or version, an unknown type or keyword, a property before any element, a
// count that is not a decimal number, an over-long header or no "end_header".
// headerBytes, when given, receives the bytes the header took (up to and including the line end
// of "end_header").
[[nodiscard]] bool readPlyHeader(std::istream& in, PlyHeader& header,
                                 std::uint64_t* headerBytes = nullptr);

}  // namespace orb
