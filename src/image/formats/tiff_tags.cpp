#include "image/formats/tiff_tags.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "image/core/image_tag.h"
#include "image/formats/internal/geotiff_fields.h"

namespace orb {

// clang-format off
const TiffTagRow kTiffBaselineTags[kTiffBaselineTagCount] = {
    {ImageTagCompression, 259, 3},
    {ImageTagDocumentName, 269, 2},
    {ImageTagImageDescription, 270, 2},
    {ImageTagMake, 271, 2},
    {ImageTagModel, 272, 2},
    {ImageTagOrientation, 274, 3},
    {ImageTagXResolution, 282, 5},
    {ImageTagYResolution, 283, 5},
    {ImageTagPageName, 285, 2},
    {ImageTagResolutionUnit, 296, 3},
    {ImageTagPageNumber, 297, 3},
    {ImageTagSoftware, 305, 2},
    {ImageTagDateTime, 306, 2},
    {ImageTagArtist, 315, 2},
    {ImageTagHostComputer, 316, 2},
    {ImageTagSMinSampleValue, 340, 12},
    {ImageTagSMaxSampleValue, 341, 12},
    {ImageTagXMP, 700, 1},
    {ImageTagGeoPixelScale, 33550, 12},
    {ImageTagGeoTransformationMatrix, 34264, 12},
    {ImageTagGeoTiePoints, 33922, 12},
    {ImageTagGeoKeyDirectory, 34735, 3},
    {ImageTagGeoDoubleParams, 34736, 12},
    {ImageTagGeoAsciiParams, 34737, 2},
    {ImageTagGdalNoData, 42113, 2},
};

const TiffTagRow kTiffExifTags[kTiffExifTagCount] = {
    {32, 33434, 5}, {33, 33437, 5}, {34, 34850, 3}, {35, 34852, 2}, {36, 34855, 3},
    {37, 34856, 0}, {38, 36864, 0}, {39, 36867, 2}, {40, 36868, 2}, {41, 37121, 7},
    {42, 37122, 5}, {43, 37377, 10}, {44, 37378, 5}, {45, 37379, 10}, {46, 37380, 10},
    {47, 37381, 5}, {48, 37382, 5}, {49, 37383, 3}, {50, 37384, 3}, {51, 37385, 3},
    {52, 37386, 5}, {53, 37396, 0}, {54, 37500, 0}, {55, 37510, 0}, {56, 37520, 2},
    {57, 37521, 2}, {58, 37522, 2}, {59, 40960, 0}, {60, 40961, 3}, {61, 40962, 4},
    {62, 40963, 4}, {63, 40964, 0}, {64, 41483, 5}, {65, 41484, 0}, {66, 41486, 5},
    {67, 41487, 5}, {68, 41488, 3}, {69, 41492, 3}, {70, 41493, 5}, {71, 41495, 3},
    {72, 41728, 0}, {73, 41729, 0}, {74, 41730, 0}, {75, 41985, 3}, {76, 41986, 3},
    {77, 41987, 3}, {78, 41988, 5}, {79, 41989, 3}, {80, 41990, 3}, {81, 41991, 3},
    {82, 41992, 3}, {83, 41993, 3}, {84, 41994, 3}, {85, 41995, 0}, {86, 41996, 3},
    {87, 42016, 2},
};

const TiffTagRow kTiffGpsTags[kTiffGpsTagCount] = {
    {88, 0, 1},   {89, 1, 2},   {90, 2, 5},   {91, 3, 2},   {92, 4, 5},   {93, 5, 1},
    {94, 6, 5},   {95, 7, 5},   {96, 8, 2},   {97, 9, 2},   {98, 10, 2},  {99, 11, 5},
    {100, 12, 2}, {101, 13, 5}, {102, 14, 2}, {103, 15, 5}, {104, 16, 2}, {105, 17, 5},
    {106, 18, 2}, {107, 19, 2}, {108, 20, 5}, {109, 21, 2}, {110, 22, 5}, {111, 23, 2},
    {112, 24, 5}, {113, 25, 2}, {114, 26, 5}, {115, 27, 7}, {116, 28, 7}, {117, 29, 2},
    {118, 30, 3}, {119, 53248, 10}, {120, 53249, 10},
};
// clang-format on

namespace {

// FocalLength and FocalLengthIn35mmFilm in the image directory and Model in the EXIF directory,
// where some cameras put them (libtiff reads them as fields of the file's own type).
constexpr TiffTagRow kTiffImageFallbacks[] = {{ImageTagFocalLength, 37386, 5},
                                              {ImageTagFocalLengthIn35mmFilm, 41989, 3}};
constexpr TiffTagRow kTiffExifFallbacks[] = {{ImageTagModel, 272, 2}};

constexpr uint32_t kTagCompression = 259;
constexpr uint32_t kTagPageNumber = 297;

// TIFF field types of rationals, and the bytes of one.
constexpr uint16_t kTypeRational = 5;
constexpr uint16_t kTypeSRational = 10;
constexpr size_t kRationalBytes = 8;
// Entries of a GPS directory checked for undefined rationals: the standard defines 32 tags, so a
// directory claiming more is read no further than this; values of more elements than any GPS tag
// has (three) are not GPS values this program reads.
constexpr uint64_t kMaxGpsEntries = 256;
constexpr uint64_t kMaxGpsRationals = 4;

void tagExtender(TIFF* tif) {
    TIFFMergeFieldInfo(tif, internal::kGeoFields, internal::kGeoFieldCount);
}

// Bytes of one element as libtiff hands it out for a field type; 0 for types we do not read.
// Rationals are floats or doubles depending on the field (see readTiffField).
size_t elementBytes(TIFFDataType type) {
    switch (type) {
        case TIFF_BYTE:
        case TIFF_UNDEFINED:
        case TIFF_SBYTE:
        case TIFF_ASCII:
            return 1;
        case TIFF_SHORT:
        case TIFF_SSHORT:
            return 2;
        case TIFF_LONG:
        case TIFF_IFD:
        case TIFF_SLONG:
        case TIFF_FLOAT:
            return 4;
        case TIFF_DOUBLE:
        case TIFF_LONG8:
        case TIFF_IFD8:
        case TIFF_SLONG8:
            return 8;
        default:
            return 0;
    }
}

bool isRational(TIFFDataType type) {
    return type == TIFF_RATIONAL || type == TIFF_SRATIONAL;
}

template <class T>
Variant arrayOf(const void* data, size_t count) {
    return Variant(static_cast<const T*>(data), count);
}

// The Variant of count elements at data, as libtiff delivers them for a field of `type` whose
// elements are `size` bytes each. Empty when the size does not fit the type.
Variant makeVariant(TIFFDataType type, size_t size, const void* data, size_t count) {
    if (isRational(type) || type == TIFF_FLOAT) {
        if (size == sizeof(float)) {
            return arrayOf<float>(data, count);
        }
        if (size == sizeof(double)) {
            // Some rationals are kept as doubles by libtiff; the tag map holds floats.
            std::vector<float> values(count);
            const double* d = static_cast<const double*>(data);
            for (size_t i = 0; i < count; ++i) {
                values[i] = static_cast<float>(d[i]);
            }
            return Variant(values);
        }
        return Variant();
    }
    if (size != elementBytes(type)) {
        return Variant();
    }
    switch (type) {
        case TIFF_BYTE:
        case TIFF_UNDEFINED:
            return arrayOf<unsigned char>(data, count);
        case TIFF_SBYTE:
            return arrayOf<signed char>(data, count);
        case TIFF_SHORT:
            return arrayOf<unsigned short>(data, count);
        case TIFF_SSHORT:
            return arrayOf<short>(data, count);
        case TIFF_LONG:
        case TIFF_IFD:
            return arrayOf<unsigned int>(data, count);
        case TIFF_SLONG:
            return arrayOf<int>(data, count);
        case TIFF_DOUBLE:
            return arrayOf<double>(data, count);
        case TIFF_LONG8:
        case TIFF_IFD8:
            return arrayOf<unsigned long long>(data, count);
        case TIFF_SLONG8:
            return arrayOf<long long>(data, count);
        default:
            return Variant();
    }
}

Variant asciiVariant(const char* text, size_t maxLength) {
    if (text == nullptr) {
        return Variant();
    }
    std::string s(text, strnlen(text, maxLength));
    for (char& c : s) {
        c = static_cast<char>(c & 0x7f);
    }
    return Variant(s);
}

// The Variant element type that a field of `type` with `size`-byte elements is set from.
Variant::Type writeType(TIFFDataType type, int size) {
    switch (type) {
        case TIFF_BYTE:
        case TIFF_UNDEFINED:
            return Variant::UInt8;
        case TIFF_ASCII:
            return Variant::String;
        case TIFF_SHORT:
            return Variant::UInt16;
        case TIFF_LONG:
        case TIFF_IFD:
            return Variant::UInt32;
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
        case TIFF_FLOAT:
            return size == static_cast<int>(sizeof(double)) ? Variant::Double : Variant::Float;
        case TIFF_SBYTE:
            return Variant::Int8;
        case TIFF_SSHORT:
            return Variant::Int16;
        case TIFF_SLONG:
            return Variant::Int32;
        case TIFF_DOUBLE:
            return Variant::Double;
        case TIFF_LONG8:
        case TIFF_IFD8:
            return Variant::ULongLong;
        case TIFF_SLONG8:
            return Variant::LongLong;
        default:
            return Variant::Empty;
    }
}

// Sets a single-value field from the first element of v (already of the field's element type).
// Variadic promotion: small integers travel as int, floats as double.
int setScalar(TIFF* tif, uint32_t tag, const Variant& v) {
    switch (v.type()) {
        case Variant::UInt8:
        case Variant::UInt16:
        case Variant::Int8:
        case Variant::Int16:
        case Variant::Int32:
            return TIFFSetField(tif, tag, v.toInt());
        case Variant::UInt32:
            return TIFFSetField(tif, tag, v.toUInt());
        case Variant::Float:
        case Variant::Double:
            return TIFFSetField(tif, tag, v.toDouble());
        case Variant::ULongLong:
            return TIFFSetField(tif, tag, static_cast<uint64_t>(v.toULongLong()));
        case Variant::LongLong:
            return TIFFSetField(tif, tag, static_cast<int64_t>(v.toLongLong()));
        default:
            return 0;
    }
}

// The innermost error capture of this thread, and the handler ours replaced.
thread_local TiffErrorCapture* tCapture = nullptr;
TIFFErrorHandler gOuterErrorHandler = nullptr;

// Messages go to the thread's capture; without one, to whoever handled them before.
void errorHandler(const char* module, const char* format, va_list args) {
    if (tCapture == nullptr) {
        if (gOuterErrorHandler != nullptr) {
            gOuterErrorHandler(module, format, args);
        }
        return;
    }
    char text[kMaxTiffErrorLength + 1];
    std::vsnprintf(text, sizeof text, format, args);
    tCapture->keep(text);
}

// Reads n bytes at a file offset through the handle's own I/O (libtiff seeks before every read of
// its own, so this does not disturb it).
bool readFileBytes(TIFF* tif, uint64_t offset, void* buffer, size_t n) {
    const thandle_t handle = TIFFClientdata(tif);
    if (TIFFGetSeekProc(tif)(handle, static_cast<toff_t>(offset), SEEK_SET) != offset) {
        return false;
    }
    return TIFFGetReadProc(tif)(handle, buffer, static_cast<tmsize_t>(n)) ==
           static_cast<tmsize_t>(n);
}

// An unsigned integer of `bytes` bytes in the file's byte order.
uint64_t fileUnsigned(const unsigned char* p, size_t bytes, bool bigEndian) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) {
        v = v << 8 | p[bigEndian ? i : bytes - 1 - i];
    }
    return v;
}

// libtiff reads a rational with a zero denominator as 0, so 0/0 degrees beside valid minutes
// would place a photo on another latitude: the GPS directory at `offset` is read once more as
// stored, and every rational GPS value one of whose denominators is 0 is removed from tags, as a
// missing value is (the rule the EXIF block of a JPEG follows). A directory that cannot be read
// so keeps none of its rational values.
void dropUndefinedGpsRationals(TIFF* tif, uint64_t offset, TagMap& tags) {
    const bool bigTiff = TIFFIsBigTIFF(tif) != 0;
    const bool bigEndian = TIFFIsBigEndian(tif) != 0;
    const size_t countBytes = bigTiff ? 8 : 2;
    const size_t entryBytes = bigTiff ? 20 : 12;
    const size_t fieldBytes = bigTiff ? 8 : 4;
    const auto dropAll = [&] {
        for (const TiffTagRow& row : kTiffGpsTags) {
            if (row.type == kTypeRational || row.type == kTypeSRational) {
                tags.erase(row.key);
            }
        }
    };
    unsigned char head[8];
    if (!readFileBytes(tif, offset, head, countBytes)) {
        dropAll();
        return;
    }
    const uint64_t entries = std::min(fileUnsigned(head, countBytes, bigEndian), kMaxGpsEntries);
    std::vector<unsigned char> directory(static_cast<size_t>(entries) * entryBytes);
    if (!readFileBytes(tif, offset + countBytes, directory.data(), directory.size())) {
        dropAll();
        return;
    }
    for (uint64_t k = 0; k < entries; ++k) {
        const unsigned char* e = directory.data() + k * entryBytes;
        const uint16_t tag = static_cast<uint16_t>(fileUnsigned(e, 2, bigEndian));
        const uint16_t type = static_cast<uint16_t>(fileUnsigned(e + 2, 2, bigEndian));
        const uint64_t count = fileUnsigned(e + 4, fieldBytes, bigEndian);
        const unsigned char* field = e + 4 + fieldBytes;
        if ((type != kTypeRational && type != kTypeSRational) || count == 0) {
            continue;
        }
        const TiffTagRow* row = nullptr;
        for (const TiffTagRow& r : kTiffGpsTags) {
            if (r.tag == tag && (r.type == kTypeRational || r.type == kTypeSRational)) {
                row = &r;
            }
        }
        if (row == nullptr || !tags.count(row->key)) {
            continue;
        }
        if (count > kMaxGpsRationals) {
            tags.erase(row->key);
            continue;
        }
        unsigned char values[kMaxGpsRationals * kRationalBytes];
        const size_t bytes = static_cast<size_t>(count) * kRationalBytes;
        if (bytes <= fieldBytes) {
            std::memcpy(values, field, bytes);
        } else if (!readFileBytes(tif, fileUnsigned(field, fieldBytes, bigEndian), values, bytes)) {
            tags.erase(row->key);
            continue;
        }
        for (uint64_t i = 0; i < count; ++i) {
            if (fileUnsigned(values + i * kRationalBytes + 4, 4, bigEndian) == 0) {
                tags.erase(row->key);
                break;
            }
        }
    }
}

}  // namespace

void initTiffHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetTagExtender(tagExtender);
        TIFFSetWarningHandler(nullptr);
        gOuterErrorHandler = TIFFSetErrorHandler(errorHandler);
    });
}

TiffErrorCapture::TiffErrorCapture() : outer_(tCapture) {
    initTiffHandlers();
    tCapture = this;
}

TiffErrorCapture::~TiffErrorCapture() {
    tCapture = outer_;
}

void TiffErrorCapture::keep(const char* text) {
    if (!message_.empty() || text == nullptr) {
        return;
    }
    const size_t name = std::strlen(kTiffStreamName);
    if (std::strncmp(text, kTiffStreamName, name) == 0 && std::strncmp(text + name, ": ", 2) == 0) {
        text += name + 2;
    }
    message_.assign(text, std::min(std::strlen(text), kMaxTiffErrorLength));
}

Variant readTiffField(TIFF* tif, const TIFFField* field) {
    if (tif == nullptr || field == nullptr) {
        return Variant();
    }
    const uint32_t tag = TIFFFieldTag(field);
    const TIFFDataType type = TIFFFieldDataType(field);
    if (tag == kTagCompression) {
        uint16_t value = 0;
        if (TIFFGetField(tif, tag, &value) != 1) {
            return Variant();
        }
        return Variant(&value, 1);
    }
    if (tag == kTagPageNumber) {
        uint16_t pair[2] = {0, 0};
        if (TIFFGetField(tif, tag, &pair[0], &pair[1]) != 1) {
            return Variant();
        }
        return Variant(pair, 2);
    }
    const int size = TIFFFieldSetGetSize(field);
    const int readCount = TIFFFieldReadCount(field);
    if (size <= 0) {
        return Variant();
    }
    if (TIFFFieldPassCount(field)) {
        // The count's width follows the definition: 32-bit for "variable2" fields.
        int countSize = TIFFFieldSetGetCountSize(field);
        if (countSize == 0) {
            countSize = readCount == TIFF_VARIABLE2 ? 4 : 2;
        }
        uint32_t count = 0;
        void* data = nullptr;
        if (countSize == 4) {
            if (TIFFGetField(tif, tag, &count, &data) != 1) {
                return Variant();
            }
        } else {
            uint16_t count16 = 0;
            if (TIFFGetField(tif, tag, &count16, &data) != 1) {
                return Variant();
            }
            count = count16;
        }
        if (count == 0 || data == nullptr) {
            return Variant();
        }
        if (type == TIFF_ASCII) {
            return asciiVariant(static_cast<const char*>(data), count);
        }
        return makeVariant(type, static_cast<size_t>(size), data, count);
    }
    if (type == TIFF_ASCII) {
        const char* text = nullptr;
        if (TIFFGetField(tif, tag, &text) != 1) {
            return Variant();
        }
        // libtiff terminates every ASCII value it stores.
        return asciiVariant(text, std::string::npos);
    }
    if (readCount != 1) {
        // A fixed-size array handed out by pointer; libtiff stores exactly readCount elements.
        if (readCount <= 0) {
            return Variant();
        }
        void* data = nullptr;
        if (TIFFGetField(tif, tag, &data) != 1 || data == nullptr) {
            return Variant();
        }
        return makeVariant(type, static_cast<size_t>(size), data, static_cast<size_t>(readCount));
    }
    // One value written through the pointer; a zeroed, aligned slot large enough for any type.
    alignas(8) unsigned char slot[16] = {};
    if (static_cast<size_t>(size) > sizeof(slot) || TIFFGetField(tif, tag, slot) != 1) {
        return Variant();
    }
    return makeVariant(type, static_cast<size_t>(size), slot, 1);
}

Variant readTiffTag(TIFF* tif, uint32_t tag) {
    if (tif == nullptr) {
        return Variant();
    }
    return readTiffField(tif, TIFFFindField(tif, tag, TIFF_ANY));
}

void readTagTable(TIFF* tif, const TiffTagRow* table, size_t rows, TagMap& tags) {
    for (size_t i = 0; i < rows; ++i) {
        const TiffTagRow& row = table[i];
        const TIFFField* field = TIFFFindField(tif, static_cast<uint32_t>(row.tag), TIFF_ANY);
        if (field == nullptr || static_cast<int>(TIFFFieldDataType(field)) != row.type) {
            continue;
        }
        Variant value = readTiffField(tif, field);
        if (value.isValid() && value.size() > 0) {
            tags[row.key] = std::move(value);
        }
    }
}

bool readTiffTags(TIFF* tif, TagMap& tags) {
    // Tags some cameras write into the other directory: each fills its key only when the
    // standard place did not give it.
    TagMap fallbacks;
    readTagTable(tif, kTiffBaselineTags, kTiffBaselineTagCount, tags);
    readTagTable(tif, kTiffImageFallbacks, std::size(kTiffImageFallbacks), fallbacks);
    bool ok = true;
    toff_t offset = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &offset) == 1) {
        const tdir_t directory = TIFFCurrentDirectory(tif);
        if (TIFFReadEXIFDirectory(tif, offset)) {
            readTagTable(tif, kTiffExifTags, kTiffExifTagCount, tags);
            readTagTable(tif, kTiffExifFallbacks, std::size(kTiffExifFallbacks), fallbacks);
        }
        ok = TIFFSetDirectory(tif, directory) != 0;
    }
    offset = 0;
    if (ok && TIFFGetField(tif, TIFFTAG_GPSIFD, &offset) == 1) {
        const tdir_t directory = TIFFCurrentDirectory(tif);
        if (TIFFReadGPSDirectory(tif, offset)) {
            readTagTable(tif, kTiffGpsTags, kTiffGpsTagCount, tags);
            dropUndefinedGpsRationals(tif, offset, tags);
        }
        ok = TIFFSetDirectory(tif, directory) != 0;
    }
    tags.insert(fallbacks.begin(), fallbacks.end());
    return ok;
}

void writeTagTable(TIFF* tif, const TagMap& tags) {
    for (const TiffTagRow& row : kTiffBaselineTags) {
        if (row.key == ImageTagSMinSampleValue || row.key == ImageTagSMaxSampleValue) {
            continue;
        }
        const auto it = tags.find(row.key);
        if (it == tags.end()) {
            continue;
        }
        const uint32_t tag = static_cast<uint32_t>(row.tag);
        const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
        if (field == nullptr) {
            continue;
        }
        const TIFFDataType type = TIFFFieldDataType(field);
        const Variant::Type target = writeType(type, TIFFFieldSetGetSize(field));
        Variant value = it->second;
        if (target == Variant::Empty || !value.convert(target)) {
            continue;
        }
        if (TIFFFieldPassCount(field)) {
            int countSize = TIFFFieldSetGetCountSize(field);
            if (countSize == 0) {
                countSize = TIFFFieldWriteCount(field) == TIFF_VARIABLE2 ? 4 : 2;
            }
            const size_t count = value.size();
            if (count == 0 || (countSize != 4 && count > UINT16_MAX) || count > UINT32_MAX) {
                continue;
            }
            if (countSize == 4) {
                TIFFSetField(tif, tag, static_cast<uint32_t>(count), value.data());
            } else {
                TIFFSetField(tif, tag, static_cast<int>(count), value.data());
            }
            continue;
        }
        if (type == TIFF_ASCII) {
            TIFFSetField(tif, tag, static_cast<const char*>(value.data()));
            continue;
        }
        const int writeCount = TIFFFieldWriteCount(field);
        if (writeCount <= 0 || value.size() != static_cast<size_t>(writeCount)) {
            continue;
        }
        if (tag == kTagPageNumber) {
            const std::vector<unsigned short> pair = value.toUShortVector();
            TIFFSetField(tif, tag, static_cast<int>(pair[0]), static_cast<int>(pair[1]));
        } else if (writeCount == 1) {
            setScalar(tif, tag, value);
        } else {
            TIFFSetField(tif, tag, value.data());
        }
    }
}

}  // namespace orb
