#include "image/formats/pnm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace orb {

namespace {

// Third header token of 8-bit files written here, and of float files (scale -1: little-endian).
constexpr const char* kPnmMaxValue8 = "255";
constexpr const char* kPnmFloatScale = "-1";
// Largest maximum value that still has one byte per sample; larger ones have two (big-endian).
constexpr long kPnmMaxValue8Bit = 255;
constexpr long kPnmMaxValue16Bit = 65535;

bool isPnmSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a decimal integer like "%d": optional leading whitespace, optional sign, digits. False
// when there are no digits or the value does not fit in int.
bool parseInt(const char*& p, long& value) {
    while (isPnmSpace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    const char* begin = p;
    if (*p == '+' || *p == '-') {
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (errno != 0 || v > INT_MAX || v < INT_MIN) {
        return false;
    }
    p = end;
    value = v;
    return true;
}

// True on a little-endian machine, where float samples need swapping only for big-endian files.
bool hostIsLittleEndian() {
    const uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

void swapSamples(unsigned char* data, size_t count, size_t size) {
    for (size_t i = 0; i < count; ++i) {
        std::reverse(data + i * size, data + (i + 1) * size);
    }
}

// Samples of 0..maxValue to the full range of T, rounded; larger ones to full scale.
template <class T>
void scaleToFullRange(T* samples, size_t count, unsigned maxValue) {
    const uint64_t full = std::numeric_limits<T>::max();
    for (size_t i = 0; i < count; ++i) {
        const uint64_t v = std::min<uint64_t>(samples[i], maxValue);
        samples[i] = static_cast<T>((v * full + maxValue / 2) / maxValue);
    }
}

}  // namespace

ImageReaderPNM::~ImageReaderPNM() {
    stream_ = nullptr;
}

bool ImageReaderPNM::open(std::istream& stream, const TagMap& /*options*/) {
    stream_ = &stream;
    const auto fail = [this] {
        stream_ = nullptr;
        return false;
    };
    try {
        char magic[2] = {0, 0};
        stream.read(magic, 2);
        if (stream.gcount() != 2 || magic[0] != 'P' ||
            (magic[1] != '5' && magic[1] != '6' && magic[1] != 'f')) {
            return fail();
        }

        // Collect the header text up to and including the whitespace that ends the third token.
        std::string text;
        int tokens = 0;
        bool inToken = false;
        while (tokens < 3) {
            int c = stream.get();
            if (c == std::char_traits<char>::eof()) {
                return fail();  // the data ends inside the header
            }
            if (c == '#') {
                while (true) {
                    c = stream.peek();
                    if (c == std::char_traits<char>::eof()) {
                        return fail();
                    }
                    if (c == '\n') {
                        break;
                    }
                    stream.get();
                }
                continue;
            }
            if (text.size() >= static_cast<size_t>(kPnmMaxHeaderLength)) {
                return fail();  // more header text than any valid file needs
            }
            text.push_back(static_cast<char>(c));
            if (isPnmSpace(c)) {
                if (inToken) {
                    ++tokens;
                }
                inToken = false;
            } else {
                inToken = true;
            }
        }

        const char* p = text.c_str();
        long w = 0;
        long h = 0;
        if (!parseInt(p, w) || !parseInt(p, h) || w <= 0 || h <= 0) {
            return fail();
        }

        // Third token: the maximum value of integer files, the scale (and byte order) of float
        // files.
        const char* third = text.c_str();
        for (int t = 0; t < 2; ++t) {
            while (isPnmSpace(static_cast<unsigned char>(*third))) {
                ++third;
            }
            while (*third != 0 && !isPnmSpace(static_cast<unsigned char>(*third))) {
                ++third;
            }
        }
        const char* thirdToken = third;
        bigEndian_ = false;
        maxValue_ = 0;
        if (magic[1] == 'f') {
            char* end = nullptr;
            const double scale = std::strtod(thirdToken, &end);
            bigEndian_ = end != thirdToken && scale > 0;
        } else {
            long maxValue = 0;
            if (!parseInt(thirdToken, maxValue) || maxValue <= 0 || maxValue > kPnmMaxValue16Bit) {
                return fail();
            }
            bigEndian_ = maxValue > kPnmMaxValue8Bit;
            maxValue_ = static_cast<unsigned>(maxValue);
        }

        width = static_cast<uint64_t>(w);
        height = static_cast<uint64_t>(h);
        tileWidth = 0;
        tileHeight = 0;
        R = G = B = A = I = Z = -1;
        tags.clear();
        if (magic[1] == '6') {
            channels = 3;
            R = 0;
            G = 1;
            B = 2;
        } else {
            channels = 1;
            I = 0;
        }
        if (magic[1] == 'f') {
            dataType = ImageDataType::F32;
        } else {
            dataType = bigEndian_ ? ImageDataType::U16 : ImageDataType::U8;
        }
        nextRow_ = 0;
        return true;
    } catch (...) {
        // Streams with exceptions enabled: any stream error is a failed open.
        return fail();
    }
}

bool ImageReaderPNM::close() {
    stream_ = nullptr;
    return true;
}

bool ImageReaderPNM::readRow(int y, void* dst) {
    if (stream_ == nullptr || y != nextRow_ || y < 0 || static_cast<uint64_t>(y) >= height) {
        return false;
    }
    const size_t bytes = rowBytes();
    try {
        stream_->read(static_cast<char*>(dst), static_cast<std::streamsize>(bytes));
        if (static_cast<size_t>(stream_->gcount()) != bytes) {
            return false;  // truncated file
        }
    } catch (...) {
        return false;
    }
    const size_t sampleSize = elementSize(dataType);
    if (sampleSize > 1 && bigEndian_ == hostIsLittleEndian()) {
        swapSamples(static_cast<unsigned char*>(dst), bytes / sampleSize, sampleSize);
    }
    if (dataType == ImageDataType::U8 && maxValue_ != kPnmMaxValue8Bit) {
        scaleToFullRange(static_cast<uint8_t*>(dst), bytes, maxValue_);
    } else if (dataType == ImageDataType::U16 && maxValue_ != kPnmMaxValue16Bit) {
        scaleToFullRange(static_cast<uint16_t*>(dst), bytes / 2, maxValue_);
    }
    ++nextRow_;
    return true;
}

bool ImageReaderPNM::readTile(int /*x*/, int /*y*/, void* /*dst*/) {
    return false;
}

ImageWriterPNM::~ImageWriterPNM() {
    // A destructor cannot report; callers that need the result call close() first.
    (void)ImageWriterPNM::close();
}

bool ImageWriterPNM::open(std::ostream& stream, const ImageInfo& requested) {
    stream_ = &stream;
    static_cast<ImageInfo&>(*this) = requested;
    failed_ = false;
    const bool colour = requested.R >= 0 && requested.G >= 0 && requested.B >= 0;
    R = G = B = A = I = Z = -1;
    if (colour) {
        channels = 3;
        dataType = ImageDataType::U8;
        R = 0;
        G = 1;
        B = 2;
    } else {
        channels = 1;
        I = 0;
        dataType =
            requested.dataType == ImageDataType::F32 || requested.dataType == ImageDataType::F64
                ? ImageDataType::F32
                : ImageDataType::U8;
    }
    const char* magic = channels == 3 ? "P6" : (dataType == ImageDataType::F32 ? "Pf" : "P5");
    const char* third = dataType == ImageDataType::F32 ? kPnmFloatScale : kPnmMaxValue8;
    try {
        stream << magic << std::endl;
        stream << width << ' ' << height << std::endl;
        stream << third << std::endl;
    } catch (...) {
        failed_ = true;
    }
    nextRow_ = 0;
    if (failed_ || !stream.good()) {
        failed_ = true;
        return false;
    }
    return true;
}

bool ImageWriterPNM::close() {
    if (stream_ == nullptr) {
        return true;
    }
    bool ok = !failed_;
    try {
        stream_->flush();
        ok = ok && stream_->good();
    } catch (...) {
        ok = false;
    }
    stream_ = nullptr;
    return ok;
}

bool ImageWriterPNM::writeRow(int y, const void* src) {
    if (stream_ == nullptr || failed_ || y != nextRow_) {
        return false;
    }
    try {
        stream_->write(static_cast<const char*>(src), static_cast<std::streamsize>(rowBytes()));
    } catch (...) {
        failed_ = true;
        return false;
    }
    if (!stream_->good()) {
        failed_ = true;
        return false;
    }
    ++nextRow_;
    return true;
}

}  // namespace orb
