#include "image/formats/sgi.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace orb {

namespace {

// Storage byte of run-length encoded files; any other value means verbatim.
constexpr unsigned char kSgiStorageRle = 1;
// Header byte offsets.
constexpr size_t kSgiStorageOffset = 2;
constexpr size_t kSgiBytesPerChannelOffset = 3;
constexpr size_t kSgiXSizeOffset = 6;
constexpr size_t kSgiYSizeOffset = 8;
constexpr size_t kSgiZSizeOffset = 10;
constexpr size_t kSgiColourMapOffset = 104;
// The colour map field of an image whose channels are its colours; the others (dithered 3-3-2
// colours in one byte, indices into a display's colour map, a colour map itself) are not.
constexpr uint32_t kSgiColourMapNormal = 0;
// A run-length packet: low 7 bits count, high bit set for a literal run.
constexpr unsigned kSgiCountMask = 0x7f;
constexpr unsigned kSgiLiteralBit = 0x80;

// Why an image of a colour map field other than normal is not read.
std::string colourMapRefusal(uint32_t map) {
    const char* what = map == 1   ? "a dithered SGI image (3-3-2 bit colours in one byte)"
                       : map == 2 ? "an SGI screen image (indices into a display's colour map)"
                       : map == 3 ? "an SGI colour map (not an image)"
                                  : nullptr;
    return (what != nullptr ? std::string(what)
                            : "an SGI image of colour map type " + std::to_string(map)) +
           ": no colour model this program reads";
}

uint16_t bigEndian16(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t bigEndian32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Seeks to an absolute position and reads exactly `length` bytes; false otherwise. Clears an
// earlier end-of-file so that rows can be read in any order.
bool readAt(std::istream& stream, std::streamoff position, unsigned char* data, size_t length) {
    try {
        stream.clear();
        stream.seekg(position);
        if (stream.fail()) {
            return false;
        }
        stream.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(length));
        return static_cast<size_t>(stream.gcount()) == length;
    } catch (...) {
        return false;
    }
}

// Decodes one run-length row of `samples` samples of `sampleBytes` (1 or 2) bytes each from
// `length` bytes. Packets are units of the sample size; the count lives in the low 7 bits of a
// unit. True only when the row comes out exactly full without reading past the data; a packet
// of count 0 (or the end of the data) ends the row.
bool decodeRleRow(const unsigned char* in, size_t length, int sampleBytes, unsigned char* out,
                  size_t samples) {
    const size_t unit = static_cast<size_t>(sampleBytes);
    const size_t units = length / unit;
    size_t i = 0;
    size_t o = 0;
    while (i < units) {
        const unsigned packet = unit == 1 ? in[i] : bigEndian16(in + 2 * i);
        ++i;
        const size_t count = packet & kSgiCountMask;
        if (count == 0) {
            break;
        }
        if (count > samples - o) {
            return false;
        }
        if ((packet & kSgiLiteralBit) != 0) {
            if (count > units - i) {
                return false;
            }
            std::memcpy(out + o * unit, in + i * unit, count * unit);
            i += count;
        } else {
            if (i >= units) {
                return false;
            }
            for (size_t k = 0; k < count; ++k) {
                std::memcpy(out + (o + k) * unit, in + i * unit, unit);
            }
            ++i;
        }
        o += count;
    }
    return o == samples;
}

}  // namespace

ImageReaderSGI::~ImageReaderSGI() {
    close();
}

bool ImageReaderSGI::open(std::istream& stream, const TagMap& /*options*/) {
    stream_ = nullptr;
    const auto fail = [this] {
        stream_ = nullptr;
        return false;
    };
    try {
        if (stream.bad()) {
            return fail();
        }
        base_ = stream.tellg();
        if (base_ < 0) {
            return fail();  // rows are found by seeking
        }
        unsigned char header[kSgiHeaderBytes];
        stream.read(reinterpret_cast<char*>(header), kSgiHeaderBytes);
        if (static_cast<size_t>(stream.gcount()) != kSgiHeaderBytes || stream.fail()) {
            return fail();
        }
        if (bigEndian16(header) != kSgiMagic) {
            return fail();
        }
        const int sampleBytes = header[kSgiBytesPerChannelOffset];
        if (sampleBytes != 1 && sampleBytes != 2) {
            return fail();
        }
        if (const uint32_t map = bigEndian32(header + kSgiColourMapOffset);
            map != kSgiColourMapNormal) {
            setFailure(colourMapRefusal(map));
            return fail();
        }
        rle_ = header[kSgiStorageOffset] == kSgiStorageRle;
        bytesPerSample_ = sampleBytes;
        xsize_ = bigEndian16(header + kSgiXSizeOffset);
        ysize_ = bigEndian16(header + kSgiYSizeOffset);
        zsize_ = bigEndian16(header + kSgiZSizeOffset);

        // Size of the file as seen from its first byte: bounds every table entry and allocation.
        stream.seekg(0, std::ios::end);
        const std::streamoff end = stream.tellg();
        if (stream.fail() || end < base_) {
            return fail();
        }
        const uint64_t fileSize = static_cast<uint64_t>(end - base_);

        std::vector<uint32_t>().swap(rowTable_);
        std::vector<unsigned char>().swap(compressedRow_);
        if (rle_) {
            const uint64_t entries = uint64_t{ysize_} * zsize_;
            const uint64_t tableBytes = 2 * 4 * entries;
            if (fileSize < kSgiHeaderBytes || fileSize - kSgiHeaderBytes < tableBytes) {
                return fail();
            }
            std::vector<unsigned char> raw(tableBytes);
            if (!readAt(stream, base_ + static_cast<std::streamoff>(kSgiHeaderBytes), raw.data(),
                        raw.size())) {
                return fail();
            }
            rowTable_.resize(2 * entries);
            for (size_t k = 0; k < rowTable_.size(); ++k) {
                rowTable_[k] = bigEndian32(raw.data() + 4 * k);
            }
            uint32_t longest = 0;
            for (size_t k = 0; k < entries; ++k) {
                const uint64_t start = rowTable_[k];
                const uint64_t length = rowTable_[entries + k];
                if (start + length > fileSize) {
                    return fail();
                }
                longest = std::max(longest, rowTable_[entries + k]);
            }
            compressedRow_.resize(longest);
        }
        scanline_.assign(size_t{xsize_} * static_cast<size_t>(bytesPerSample_), 0);

        ImageInfo& info = *this;
        info = ImageInfo{};
        width = xsize_;
        height = ysize_;
        channels = static_cast<int32_t>(zsize_);
        dataType = bytesPerSample_ == 2 ? ImageDataType::U16 : ImageDataType::U8;
        // SGI's conventions for 1 to 4 channels: gray, gray + alpha, RGB, RGBA.
        if (zsize_ == 1 || zsize_ == 2) {
            I = 0;
        } else if (zsize_ == 3 || zsize_ == 4) {
            R = 0;
            G = 1;
            B = 2;
        }
        if (zsize_ == 2 || zsize_ == 4) {
            A = static_cast<int32_t>(zsize_) - 1;
        }
        stream_ = &stream;
        return true;
    } catch (const std::bad_alloc&) {
        stream_ = nullptr;
        throw;
    } catch (...) {
        return fail();
    }
}

bool ImageReaderSGI::close() {
    stream_ = nullptr;
    return true;
}

bool ImageReaderSGI::readChannelRow(int y, int c) {
    const size_t index = static_cast<size_t>(y) + static_cast<size_t>(c) * ysize_;
    if (rle_) {
        const size_t entries = rowTable_.size() / 2;
        const uint32_t start = rowTable_[index];
        const uint32_t length = rowTable_[entries + index];
        if (!readAt(*stream_, base_ + static_cast<std::streamoff>(start), compressedRow_.data(),
                    length)) {
            return false;
        }
        return decodeRleRow(compressedRow_.data(), length, bytesPerSample_, scanline_.data(),
                            xsize_);
    }
    const uint64_t offset = kSgiHeaderBytes + uint64_t{scanline_.size()} * index;
    return readAt(*stream_, base_ + static_cast<std::streamoff>(offset), scanline_.data(),
                  scanline_.size());
}

bool ImageReaderSGI::readRow(int y, void* dst) {
    if (stream_ == nullptr || y < 0 || static_cast<uint64_t>(y) >= ysize_) {
        return false;
    }
    for (uint32_t c = 0; c < zsize_; ++c) {
        if (!readChannelRow(y, static_cast<int>(c))) {
            return false;
        }
        if (bytesPerSample_ == 1) {
            auto* out = static_cast<unsigned char*>(dst);
            for (uint32_t x = 0; x < xsize_; ++x) {
                out[size_t{x} * zsize_ + c] = scanline_[x];
            }
        } else {
            auto* out = static_cast<uint16_t*>(dst);
            for (uint32_t x = 0; x < xsize_; ++x) {
                out[size_t{x} * zsize_ + c] = bigEndian16(scanline_.data() + 2 * size_t{x});
            }
        }
    }
    return true;
}

bool ImageReaderSGI::readTile(int /*x*/, int /*y*/, void* /*dst*/) {
    return false;
}

}  // namespace orb
