#include "image/formats/jpeg_metadata.h"

#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image/core/image_tag.h"
#include "image/formats/internal/tiff_field_types.h"

namespace orb {

namespace {

// Bytes of one directory entry and of the entry count that starts a directory.
constexpr size_t kIfdEntryLength = 12;
constexpr size_t kIfdCountLength = 2;

// Sub-directories nest only one level in the tables here; the limit keeps a table set with
// pointer rows in its sub-tables from recursing without end.
constexpr int kMaxIfdDepth = 4;

// The block [base, end) with its byte order; every read is bounds-checked.
struct Block {
    const unsigned char* base;
    const unsigned char* end;
    TiffByteOrder order;

    size_t size() const { return static_cast<size_t>(end - base); }
    // True when the n bytes at offset lie wholly inside the block.
    bool contains(uint64_t offset, uint64_t n) const {
        return offset <= size() && n <= size() - offset;
    }
    uint16_t u16(uint64_t offset) const {
        const unsigned char* p = base + offset;
        return order == TiffByteOrder::Big ? static_cast<uint16_t>(p[0] << 8 | p[1])
                                           : static_cast<uint16_t>(p[1] << 8 | p[0]);
    }
    uint32_t u32(uint64_t offset) const {
        const unsigned char* p = base + offset;
        if (order == TiffByteOrder::Big) {
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
        return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

// One value as copied out of the block, converted to native byte order.
template <class T>
std::vector<T> nativeValues(const unsigned char* bytes, size_t count, TiffByteOrder order) {
    std::vector<T> values(count);
    std::memcpy(values.data(), bytes, count * sizeof(T));
    if (order == TiffByteOrder::Big && sizeof(T) > 1) {
        auto* raw = reinterpret_cast<unsigned char*>(values.data());
        for (size_t i = 0; i < count; ++i) {
            unsigned char* unit = raw + i * sizeof(T);
            for (size_t a = 0, b = sizeof(T) - 1; a < b; ++a, --b) {
                std::swap(unit[a], unit[b]);
            }
        }
    }
    return values;
}

// Numerator / denominator pairs as doubles; false when a non-zero numerator has a zero
// denominator, or with `undefinedIsAbsent` when any denominator is 0 (the entry is then dropped).
template <class T>
bool rationals(const unsigned char* bytes, size_t count, TiffByteOrder order,
               bool undefinedIsAbsent, std::vector<double>& out) {
    const std::vector<T> parts = nativeValues<T>(bytes, count * 2, order);
    out.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const T num = parts[2 * i];
        const T den = parts[2 * i + 1];
        if (den == 0 && undefinedIsAbsent) {
            return false;
        }
        if (num == 0) {
            out[i] = 0.0;
        } else if (den == 0) {
            return false;
        } else {
            out[i] = static_cast<double>(num) / static_cast<double>(den);
        }
    }
    return true;
}

// The Variant of one entry's value, or the empty Variant when the entry is to be skipped.
// `undefinedIsAbsent`: a rational 0/0 is no value either (see rationals).
Variant entryValue(uint16_t type, const unsigned char* bytes, size_t count, TiffByteOrder order,
                   bool undefinedIsAbsent) {
    switch (type) {
        case internal::kTypeByte:
        case internal::kTypeUndefined:
            return Variant(bytes, count);
        case internal::kTypeAscii: {
            std::string text(reinterpret_cast<const char*>(bytes), count);
            for (char& c : text) {
                c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
            }
            // All count bytes are kept, the value's own terminating NUL included, so the text reads
            // up to the first NUL. A value without a final NUL gets one appended: every reader of a
            // string Variant relies on it.
            const bool terminated = text.back() == '\0';
            Variant value(Variant::String, terminated ? count : count + 1);
            std::memcpy(value.data(), text.data(), count);
            return value;
        }
        case internal::kTypeShort:
            return Variant(nativeValues<unsigned short>(bytes, count, order));
        case internal::kTypeLong:
            return Variant(nativeValues<unsigned int>(bytes, count, order));
        case internal::kTypeSByte:
            return Variant(reinterpret_cast<const signed char*>(bytes), count);
        case internal::kTypeSShort:
            return Variant(nativeValues<short>(bytes, count, order));
        case internal::kTypeSLong:
            return Variant(nativeValues<int>(bytes, count, order));
        case internal::kTypeFloat:
            return Variant(nativeValues<float>(bytes, count, order));
        case internal::kTypeDouble:
            return Variant(nativeValues<double>(bytes, count, order));
        case internal::kTypeRational:
        case internal::kTypeSRational: {
            std::vector<double> values;
            const bool ok =
                type == internal::kTypeRational
                    ? rationals<uint32_t>(bytes, count, order, undefinedIsAbsent, values)
                    : rationals<int32_t>(bytes, count, order, undefinedIsAbsent, values);
            return ok ? Variant(values) : Variant();
        }
        default:
            return Variant();
    }
}

// Ordinary rows store into `tags`, fallback rows into `fallbacks` (merged by the caller once the
// whole directory tree is read, so that the order of the entries does not matter).
void parseIfdAt(const Block& block, uint32_t offset, const TagTableRow* table, TagMap& tags,
                TagMap& fallbacks, int depth) {
    if (table == nullptr || depth > kMaxIfdDepth) {
        return;
    }
    std::map<int32_t, const TagTableRow*> rows;
    for (const TagTableRow* row = table; row->key != kTagTableEnd; ++row) {
        rows.emplace(row->tag, row);
    }
    if (!block.contains(offset, kIfdCountLength)) {
        return;
    }
    const uint16_t entries = block.u16(offset);
    for (uint32_t k = 0; k < entries; ++k) {
        const uint64_t e = uint64_t(offset) + kIfdCountLength + uint64_t(kIfdEntryLength) * k;
        if (!block.contains(e, kIfdEntryLength)) {
            // A cut entry would point its value at offset 0, the block's own header: read no
            // further (later entries lie further out still).
            break;
        }
        const uint16_t tag = block.u16(e);
        const uint16_t type = block.u16(e + 2);
        const uint32_t count = block.u32(e + 4);
        const uint32_t field = block.u32(e + 8);

        const auto found = rows.find(tag);
        if (found == rows.end()) {
            continue;
        }
        const TagTableRow& row = *found->second;
        if (row.subTable != nullptr) {
            parseIfdAt(block, field, row.subTable, tags, fallbacks, depth + 1);
            continue;
        }
        if (type >= std::size(internal::kTypeSize) || internal::kTypeSize[type] == 0 ||
            count == 0) {
            continue;
        }
        const uint64_t size =
            uint64_t(count) * internal::kTypeSize[type];  // below 2^36: no overflow
        const uint64_t at = size <= 4 ? e + 8 : field;
        if (!block.contains(at, size)) {
            continue;
        }
        // The GPS directory's values place the photo: an undefined one (0/0, which cameras write
        // for a value they lack) must not read as 0 degrees or metres beside valid ones.
        Variant value =
            entryValue(type, block.base + at, count, block.order, table == kGpsTagTable);
        if (value.isValid()) {
            (row.fallback ? fallbacks : tags)[row.key] = std::move(value);
        }
    }
}

// One directory tree into `tags`: its ordinary values replace earlier ones, its fallback values
// fill only the keys the tree itself did not give.
void parseTree(const Block& block, uint32_t offset, const TagTableRow* table, TagMap& tags) {
    TagMap found;
    TagMap fallbacks;
    parseIfdAt(block, offset, table, found, fallbacks, 0);
    found.insert(fallbacks.begin(), fallbacks.end());
    for (auto& [key, value] : found) {
        tags[key] = std::move(value);
    }
}

// Reads the chain of directories of a TIFF block that starts at payload + identifierLength.
bool parseSegment(const unsigned char* payload, size_t length, const unsigned char* identifier,
                  size_t identifierLength, const TagTableRow* table, TagMap& tags) {
    if (payload == nullptr || length < identifierLength ||
        std::memcmp(payload, identifier, identifierLength) != 0 || length < identifierLength + 4) {
        return false;
    }
    TiffByteOrder order;
    if (!tiffByteOrder(payload + identifierLength, order)) {
        return false;
    }
    const Block block{payload + identifierLength, payload + length, order};
    if (!block.contains(0, kTiffHeaderLength)) {
        return true;
    }
    std::set<uint32_t> visited;
    uint32_t offset = block.u32(4);
    bool first = true;
    while (offset != 0 && visited.insert(offset).second) {
        if (first) {
            parseTree(block, offset, table, tags);
        } else {
            // A later directory (IFD1 describes the thumbnail) adds only what is still missing.
            TagMap later;
            parseTree(block, offset, table, later);
            tags.insert(later.begin(), later.end());
        }
        first = false;
        uint64_t link = uint64_t(offset) + kIfdCountLength;
        if (block.contains(offset, kIfdCountLength)) {
            link += uint64_t(kIfdEntryLength) * block.u16(offset);
        }
        if (!block.contains(link, 4)) {
            break;
        }
        offset = block.u32(link);
    }
    return true;
}

}  // namespace

// clang-format off
const TagTableRow kExifSubTagTable[] = {
    {ImageTagExposureTime, 0x829A, nullptr},
    {ImageTagFNumber, 0x829D, nullptr},
    {ImageTagISOSpeedRatings, 0x8827, nullptr},
    {ImageTagDateTimeOriginal, 0x9003, nullptr},
    {ImageTagShutterSpeedValue, 0x9201, nullptr},
    {ImageTagApertureValue, 0x9202, nullptr},
    {ImageTagFocalLength, 0x920A, nullptr},
    {ImageTagPixelXDimension, 0xA002, nullptr},
    {ImageTagPixelYDimension, 0xA003, nullptr},
    {ImageTagFocalPlaneXResolution, 0xA20E, nullptr},
    {ImageTagFocalPlaneYResolution, 0xA20F, nullptr},
    {ImageTagFocalPlaneResolutionUnit, 0xA210, nullptr},
    {ImageTagFocalLengthIn35mmFilm, 0xA405, nullptr},
    {ImageTagModel, 0x0110, nullptr, true},
    {kTagTableEnd, 0, nullptr},
};

const TagTableRow kGpsTagTable[] = {
    {ImageTagGPSLatitudeRef, 0x0001, nullptr},
    {ImageTagGPSLatitude, 0x0002, nullptr},
    {ImageTagGPSLongitudeRef, 0x0003, nullptr},
    {ImageTagGPSLongitude, 0x0004, nullptr},
    {ImageTagGPSAltitudeRef, 0x0005, nullptr},
    {ImageTagGPSAltitude, 0x0006, nullptr},
    {ImageTagGPSStatus, 0x0009, nullptr},
    {ImageTagGPSImgDirection, 0x0011, nullptr},
    {ImageTagGPSPitch, 0xD000, nullptr},
    {ImageTagGPSRoll, 0xD001, nullptr},
    {kTagTableEnd, 0, nullptr},
};

const TagTableRow kExifTagTable[] = {
    {ImageTagImageDescription, 0x010E, nullptr},
    {ImageTagMake, 0x010F, nullptr},
    {ImageTagModel, 0x0110, nullptr},
    {ImageTagOrientation, 0x0112, nullptr},
    {ImageTagSoftware, 0x0131, nullptr},
    {ImageTagDateTime, 0x0132, nullptr},
    {ImageTagArtist, 0x013B, nullptr},
    {0, 0x8769, kExifSubTagTable},
    {0, 0x8825, kGpsTagTable},
    {ImageTagFocalLength, 0x920A, nullptr, true},
    {ImageTagFocalLengthIn35mmFilm, 0xA405, nullptr, true},
    {kTagTableEnd, 0, nullptr},
};

const TagTableRow kMpfTagTable[] = {
    {ImageTagMPFVersion, 0xB000, nullptr},
    {ImageTagMPFNumberOfImages, 0xB001, nullptr},
    {ImageTagMPFEntry, 0xB002, nullptr},
    {ImageTagMPFIndividualNum, 0xB101, nullptr},
    {ImageTagMPFConvergenceAngle, 0xB205, nullptr},
    {ImageTagMPFBaselineLength, 0xB206, nullptr},
    {ImageTagMPFVerticalDivergence, 0xB207, nullptr},
    {ImageTagMPFAxisDistanceX, 0xB208, nullptr},
    {ImageTagMPFAxisDistanceY, 0xB209, nullptr},
    {ImageTagMPFAxisDistanceZ, 0xB20A, nullptr},
    {ImageTagMPFYawAngle, 0xB20B, nullptr},
    {ImageTagMPFPitchAngle, 0xB20C, nullptr},
    {ImageTagMPFRollAngle, 0xB20D, nullptr},
    {kTagTableEnd, 0, nullptr},
};
// clang-format on

bool tiffByteOrder(const unsigned char* p, TiffByteOrder& order) {
    static constexpr unsigned char kLittle[4] = {'I', 'I', 0x2A, 0x00};
    static constexpr unsigned char kBig[4] = {'M', 'M', 0x00, 0x2A};
    if (std::memcmp(p, kLittle, 4) == 0) {
        order = TiffByteOrder::Little;
        return true;
    }
    if (std::memcmp(p, kBig, 4) == 0) {
        order = TiffByteOrder::Big;
        return true;
    }
    return false;
}

void parseIfd(const unsigned char* base, const unsigned char* end, uint32_t offset,
              TiffByteOrder order, const TagTableRow* table, TagMap& tags) {
    if (base == nullptr || end <= base) {
        return;
    }
    parseTree(Block{base, end, order}, offset, table, tags);
}

bool parseExifSegment(const unsigned char* payload, size_t length, TagMap& tags) {
    return parseSegment(payload, length, kExifIdentifier, kExifIdentifierLength, kExifTagTable,
                        tags);
}

bool parseMpfSegment(const unsigned char* payload, size_t length, TagMap& tags) {
    return parseSegment(payload, length, kMpfIdentifier, kMpfIdentifierLength, kMpfTagTable, tags);
}

bool parseXmpSegment(const unsigned char* payload, size_t length, TagMap& tags) {
    if (payload == nullptr || length < kXmpIdentifierLength ||
        std::memcmp(payload, kXmpIdentifier, kXmpIdentifierLength) != 0) {
        return false;
    }
    tags[ImageTagXMP] =
        Variant(reinterpret_cast<const signed char*>(payload) + kXmpIdentifierLength,
                length - kXmpIdentifierLength);
    return true;
}

}  // namespace orb
