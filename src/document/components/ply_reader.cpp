/*
 * Turns a PLY body into doubles, list counts or raw bytes without passing the byte limit.
 * readHeader must come first: it settles the format, sets the bytes left for the body and refuses
 * element counts the data can't hold. The reading and skipping methods then share one buffer,
 * whose unread part runs from pos_ to end_ and which fill reloads from the stream. remaining_
 * counts what is still in the stream, so the data left are remaining_ plus that unread part. The
 * public methods that fail leave their reason in error_.
 */
#include "document/components/ply_reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/text_form.h"

namespace orb {

namespace {

constexpr std::size_t kPlyReadBuffer = 1 << 20;
// Reads of at least this many bytes, asked for when the buffer is empty, skip it.
constexpr std::size_t kPlyDirectRead = 1 << 16;
constexpr std::size_t kMaxAsciiToken = 64;

bool plyTypeIsFloat(PlyType type) {
    return type == PlyType::Float32 || type == PlyType::Float64;
}

bool plyTypeIsSigned(PlyType type) {
    return type == PlyType::Int8 || type == PlyType::Int16 || type == PlyType::Int32;
}

template <class T>
double loadPlyBytesAs(const unsigned char* bytes) {
    // Copied rather than cast, since bytes need not be aligned for T. Integers of up to 32 bits
    // and floats convert to double exactly.
    T v;
    std::memcpy(&v, bytes, sizeof(T));
    return double(v);
}

// The value of `size` bytes of the type, already in the machine's byte order.
double decodePlyValue(PlyType type, const unsigned char* bytes) {
    switch (type) {
        case PlyType::Int8:
            return loadPlyBytesAs<std::int8_t>(bytes);
        case PlyType::UInt8:
            return loadPlyBytesAs<std::uint8_t>(bytes);
        case PlyType::Int16:
            return loadPlyBytesAs<std::int16_t>(bytes);
        case PlyType::UInt16:
            return loadPlyBytesAs<std::uint16_t>(bytes);
        case PlyType::Int32:
            return loadPlyBytesAs<std::int32_t>(bytes);
        case PlyType::UInt32:
            return loadPlyBytesAs<std::uint32_t>(bytes);
        case PlyType::Float32:
            return loadPlyBytesAs<float>(bytes);
        case PlyType::Float64:
            return loadPlyBytesAs<double>(bytes);
    }
    return 0;
}

}  // namespace

PlyReader::PlyReader(std::istream& in, std::uint64_t byteLimit)
    : in_(in), limit_(byteLimit), remaining_(byteLimit) {}

bool PlyReader::fail(const std::string& why) {
    error_ = why;
    return false;
}

// A true lower bound: a list counts as empty, and ascii separators are left out. Three floats and
// a uchar-counted list take at least 3 x 4 + 1 = 13 bytes in binary and 4 characters in ascii. An
// element without properties gives 0.
std::uint64_t PlyReader::minimumItemBytes(const PlyElement& element) const {
    std::uint64_t n = 0;
    for (const PlyProperty& p : element.properties) {
        n += header_.format == PlyFormat::Ascii ? 1 : plySize(p.list ? p.countType : p.type);
    }
    return n;
}

bool PlyReader::readHeader() {
    std::uint64_t headerBytes = 0;
    if (!readPlyHeader(in_, header_, &headerBytes)) {
        return fail(in_.bad() ? "the stream could not be read" : "not a readable PLY header");
    }
    // readPlyHeader reads the stream without knowing the limit, so it is checked afterwards; this
    // also keeps the subtraction below from wrapping.
    if (headerBytes > limit_) {
        return fail("the header runs past the end of the data");
    }
    remaining_ = limit_ - headerBytes;
    bodyBytes_ = remaining_;
    for (const PlyElement& e : header_.elements) {
        for (const PlyProperty& p : e.properties) {
            if (p.list && plyTypeIsFloat(p.countType)) {
                return fail("the list \"" + p.name + "\" has a floating-point count");
            }
        }
    }
    std::uint64_t needed = 0;
    for (const PlyElement& e : header_.elements) {
        if (e.count == 0) {
            continue;
        }
        const std::uint64_t each = minimumItemBytes(e);
        // The order of the tests matters: zero is ruled out before the division, and the division
        // shows that count x each fits before it is multiplied. needed never passes bodyBytes_, so
        // neither subtraction wraps. With 24 bytes and 12 an item, 2 items pass and 3 fail.
        if (each == 0 || e.count > bodyBytes_ / each || needed > bodyBytes_ - e.count * each) {
            // What it declares and what the bytes left for it hold, so that a member cut short
            // or a count written wrong can be told apart.
            const std::uint64_t left = bodyBytes_ - needed;
            return fail("the element \"" + e.name + "\" declares " + toString(e.count) +
                        " items of at least " + toString(each) + " bytes, more than the " +
                        toString(left) + " bytes of data hold (" +
                        toString(each == 0 ? 0 : left / each) + ")");
        }
        needed += e.count * each;
    }
    return true;
}

// Call only when pos_ == end_, as it overwrites the whole buffer. It leaves error_ alone; the
// callers decide whether the end of the data is an error.
bool PlyReader::fill() {
    if (remaining_ == 0) {
        return false;
    }
    if (buffer_.empty()) {
        // Sized once, at the first fill, to no more than the data left, so a small body doesn't
        // take the full 1 MiB.
        buffer_.resize(std::size_t(std::min<std::uint64_t>(kPlyReadBuffer, remaining_)));
    }
    const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer_.size(), remaining_));
    in_.read(buffer_.data(), static_cast<std::streamsize>(want));
    const std::size_t got = static_cast<std::size_t>(in_.gcount());
    // A read that meets the end of the stream sets failbit but may still deliver bytes, so only
    // bad() or no bytes at all count as failure.
    if (in_.bad() || got == 0) {
        return false;
    }
    remaining_ -= got;
    pos_ = 0;
    end_ = got;
    return true;
}

bool PlyReader::readBytes(void* destination, std::size_t n) {
    char* dst = static_cast<char*>(destination);
    while (n > 0) {
        // Only with an empty buffer: buffered bytes come earlier in the file and must be handed
        // out first. The direct read leaves pos_ equal to end_, so the next call starts from an
        // empty buffer again.
        if (pos_ == end_ && n >= kPlyDirectRead && remaining_ > 0) {
            // Large reads go straight into the destination, without the buffer's copy.
            const std::size_t want = std::size_t(std::min<std::uint64_t>(n, remaining_));
            in_.read(dst, static_cast<std::streamsize>(want));
            const std::size_t got = static_cast<std::size_t>(in_.gcount());
            if (in_.bad() || got == 0) {
                return fail("the data end early");
            }
            remaining_ -= got;
            dst += got;
            n -= got;
            continue;
        }
        if (pos_ == end_ && !fill()) {
            return fail("the data end early");
        }
        const std::size_t take = std::min(n, end_ - pos_);
        std::memcpy(dst, buffer_.data() + pos_, take);
        pos_ += take;
        dst += take;
        n -= take;
    }
    return true;
}

bool PlyReader::nextByte(char& c) {
    if (pos_ == end_ && !fill()) {
        return false;
    }
    c = buffer_[pos_++];
    return true;
}

bool PlyReader::readScalar(PlyType type, double& value) {
    if (header_.format != PlyFormat::Ascii) {
        unsigned char bytes[8];
        const std::size_t size = plySize(type);
        if (!readBytes(bytes, size)) {
            return false;
        }
        const bool bigFile = header_.format == PlyFormat::BinaryBigEndian;
        // True when the byte order of the file and the machine differ.
        if (bigFile != (std::endian::native == std::endian::big)) {
            std::reverse(bytes, bytes + size);
        }
        value = decodePlyValue(type, bytes);
        return true;
    }
    // Starts as a blank so that the loop reads at least one byte.
    char c = ' ';
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (!nextByte(c)) {
            return fail("the data end early");
        }
    }
    char token[kMaxAsciiToken + 1];
    std::size_t n = 0;
    // The blank that ends a token is consumed with it.
    while (!(c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
        if (n == kMaxAsciiToken) {
            return fail("a value is longer than " + toString(kMaxAsciiToken) + " characters");
        }
        token[n++] = c;
        if (!nextByte(c)) {
            break;  // the last value of the data
        }
    }
    // from_chars refuses a leading '+', so "+1.5" is parsed from the '1'. A lone "+" is kept and
    // fails as a number.
    const char* first = token[0] == '+' && n > 1 ? token + 1 : token;
    const char* last = token + n;
    std::from_chars_result r{};
    if (plyTypeIsFloat(type)) {
        r = std::from_chars(first, last, value);
    } else if (plyTypeIsSigned(type)) {
        long long v = 0;
        r = std::from_chars(first, last, v);
        value = double(v);
    } else {
        unsigned long long v = 0;
        r = std::from_chars(first, last, v);
        value = double(v);
    }
    // The whole token must be used: "1.5" read as an integer stops at the dot, and "-3" read as
    // unsigned matches nothing.
    if (r.ec != std::errc() || r.ptr != last) {
        return fail("\"" + std::string(token, n) + "\" is not a number of its declared type");
    }
    return true;
}

bool PlyReader::readListCount(const PlyProperty& property, std::uint64_t& count) {
    double c = 0;
    if (!readScalar(property.countType, c)) {
        return false;
    }
    // Written as a negation so that NaN, for which each comparison is false, is refused too.
    if (!(c >= 0) || c != std::floor(c)) {
        return fail("the list \"" + property.name + "\" has a bad count");
    }
    const std::uint64_t each = header_.format == PlyFormat::Ascii ? 1 : plySize(property.type);
    const std::uint64_t left = remaining_ + (end_ - pos_);
    // Compared before the conversion, so that count x size stays within the data. With 8 bytes
    // left and 4-byte items, 2 passes and 3 fails.
    if (c > double(left / each)) {
        return fail("the list \"" + property.name + "\" states more items than the data hold");
    }
    count = std::uint64_t(c);
    return true;
}

// Passes over the bytes by reading them, so the stream need not support seeking.
bool PlyReader::skipBytes(std::uint64_t n) {
    while (n > 0) {
        if (pos_ == end_ && !fill()) {
            return fail("the data end early");
        }
        const std::size_t take = std::size_t(std::min<std::uint64_t>(n, end_ - pos_));
        pos_ += take;
        n -= take;
    }
    return true;
}

bool PlyReader::skipProperty(const PlyProperty& property) {
    double v = 0;
    const bool binary = header_.format != PlyFormat::Ascii;
    if (!property.list) {
        // An ascii value has no fixed width, so it must be parsed to find its end; a bad token
        // therefore fails even in a skipped property.
        return binary ? skipBytes(plySize(property.type)) : readScalar(property.type, v);
    }
    std::uint64_t count = 0;
    if (!readListCount(property, count)) {
        return false;
    }
    if (binary) {
        // readListCount kept count x size within the bytes left.
        return skipBytes(count * plySize(property.type));
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!readScalar(property.type, v)) {
            return false;
        }
    }
    return true;
}

}  // namespace orb
