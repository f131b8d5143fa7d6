#pragma once

// The reader of PLY mesh bodies: values of any declared type from ascii, binary little-endian and
// binary big-endian bodies, through a buffer, never past a byte limit. The one PLY reader of the
// system: the model's "mesh.ply" entries, mesh imports, point files and tie point members all
// read through it; each walks the elements of the header itself and takes the properties it
// understands.
//
// Calling order: readHeader, then for every element in header order, every item, every property
// one readScalar (a scalar) or readListCount and that many readScalar (a list), or skipProperty.
//
// Threads: one reader per stream, on one thread. Borrows: the stream.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "document/components/ply_header.h"

namespace orb {

class PlyReader {
  public:
    // Reads from `in`, which stands at the first byte of the file, at most `byteLimit` bytes
    // (the file or entry size: what lies beyond is not read).
    PlyReader(std::istream& in, std::uint64_t byteLimit);

    // Reads the header (readPlyHeader) and checks it against the bytes that follow: every
    // element's count times the fewest bytes one of its items takes (minimumItemBytes) must fit
    // in the body, and an element with items must take at least one byte per item, so that
    // neither memory nor time can follow a count past the data present.
    // Fails: false, with error() saying why.
    [[nodiscard]] bool readHeader();
    const PlyHeader& header() const { return header_; }
    // Bytes after the header, up to the limit.
    std::uint64_t bodyBytes() const { return bodyBytes_; }
    // The fewest bytes one item of the element takes in this body kind: each scalar and each
    // list count its type's width in a binary body, one character in an ascii body.
    std::uint64_t minimumItemBytes(const PlyElement& element) const;

    // The next n bytes of a binary body. Fails: false at the end of the data.
    [[nodiscard]] bool readBytes(void* destination, std::size_t n);
    // The next value, converted to double. Ascii: one whitespace-separated token, parsed in the
    // classic form (a token longer than 64 characters, or one that is not a number of the type's
    // kind, fails). Fails: false at the end of the data or on a bad token.
    [[nodiscard]] bool readScalar(PlyType type, double& value);
    // The item count of a list property. Fails: false at the end of the data, for a negative or
    // non-integral count, or a count whose fewest bytes pass what remains.
    [[nodiscard]] bool readListCount(const PlyProperty& property, std::uint64_t& count);
    // Passes over the next n bytes. Fails: false at the end of the data.
    [[nodiscard]] bool skipBytes(std::uint64_t n);
    // Reads and drops the next value of the property (a list: its count and items).
    [[nodiscard]] bool skipProperty(const PlyProperty& property);

    // Why the last failure happened ("" before any).
    const std::string& error() const { return error_; }

  private:
    bool fill();
    bool nextByte(char& c);
    bool fail(const std::string& why);

    std::istream& in_;
    std::uint64_t limit_;
    std::uint64_t remaining_ = 0;  // bytes not yet taken from the stream
    std::uint64_t bodyBytes_ = 0;
    PlyHeader header_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::string error_;
};

}  // namespace orb
