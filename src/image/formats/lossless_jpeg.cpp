#include "image/formats/lossless_jpeg.h"

#include <new>

namespace orb {

namespace {

constexpr int kMarkerSOI = 0xD8;
constexpr unsigned kMarkerSOF0 = 0xFFC0;
constexpr unsigned kMarkerSOF3 = 0xFFC3;
constexpr unsigned kMarkerDHT = 0xFFC4;
constexpr unsigned kMarkerDRI = 0xFFDD;
constexpr unsigned kMarkerSOS = 0xFFDA;
// Top 12 bits of the restart markers RST0 to RST7 (and the neighbouring FFD8 to FFDF), which end
// a restart interval.
constexpr unsigned kRestartMarkerTop = 0xFFD;
constexpr int kHuffmanCountBytes = 16;
constexpr int kMaxPrecision = 16;

unsigned readBig16(const uint8_t* p) {
    return (static_cast<unsigned>(p[0]) << 8) | p[1];
}

// Tops the bit buffer up to n valid bits from the entropy-coded data. Stuffed FF 00 reads as one
// FF byte; any other FF xx is a marker, which stops reading (as does the end of the data).
void refill(LosslessJpegDecoder& d, int n) {
    while (!d.markerMet && d.validBits < n) {
        if (d.cursor >= d.dataEnd) {
            d.markerMet = true;
            break;
        }
        uint32_t byte = *d.cursor++;
        if (byte == 0xFF) {
            if (d.cursor >= d.dataEnd) {
                d.markerMet = true;
                break;
            }
            if (*d.cursor++ != 0) {
                d.markerMet = true;
                break;
            }
        }
        d.bitBuffer = (d.bitBuffer << 8) | byte;
        d.validBits += 8;
    }
}

// The next n bits (n <= 16), oldest first, without consuming them; bits missing at the end of
// the data read as 0.
uint32_t peekBits(const LosslessJpegDecoder& d, int n) {
    const uint32_t mask = (1u << n) - 1u;
    if (d.validBits <= 0) {
        return 0;
    }
    if (d.validBits >= n) {
        return (d.bitBuffer >> (d.validBits - n)) & mask;
    }
    return (d.bitBuffer << (n - d.validBits)) & mask;
}

// After a restart interval: moves the cursor past the restart marker that ends it and clears the
// bit reader, so a coding error never spreads beyond one interval.
void resynchronise(LosslessJpegDecoder& d) {
    d.cursor = d.cursor - d.dataStart >= 2 ? d.cursor - 2 : d.dataStart;
    unsigned last = 0;
    while (d.cursor < d.dataEnd) {
        last = ((last << 8) | *d.cursor++) & 0xFFFFu;
        if ((last >> 4) == kRestartMarkerTop) {
            break;
        }
    }
    d.bitBuffer = 0;
    d.validBits = 0;
    d.markerMet = false;
}

int predict(int selection, int ra, int rb, int rc) {
    switch (selection) {
        case 1:
            return ra;
        case 2:
            return rb;
        case 3:
            return rc;
        case 4:
            return ra + rb - rc;
        case 5:
            return ra + ((rb - rc) >> 1);
        case 6:
            return rb + ((ra - rc) >> 1);
        case 7:
            return (ra + rb) >> 1;
        default:
            return 0;
    }
}

}  // namespace

std::vector<uint16_t> buildHuffmanLookup(const uint8_t** cursor, const uint8_t* end) {
    const uint8_t* p = *cursor;
    if (end - p < kHuffmanCountBytes) {
        return {};
    }
    const uint8_t* counts = p;
    size_t symbolCount = 0;
    int max = 0;
    for (int length = 1; length <= kHuffmanCountBytes; ++length) {
        symbolCount += counts[length - 1];
        if (counts[length - 1] != 0) {
            max = length;
        }
    }
    const uint8_t* symbols = p + kHuffmanCountBytes;
    if (static_cast<size_t>(end - symbols) < symbolCount) {
        return {};
    }
    const size_t span = size_t{1} << max;
    std::vector<uint16_t> table(1 + span, 0);
    table[0] = static_cast<uint16_t>(max);
    // Canonical code assignment: a code of length L covers 2^(max - L) consecutive max-bit values.
    // Codes that would not fit (an over-full count list) are dropped.
    size_t h = 1;
    const uint8_t* symbol = symbols;
    for (int length = 1; length <= max; ++length) {
        for (int i = 0; i < counts[length - 1]; ++i, ++symbol) {
            const size_t cover = size_t{1} << (max - length);
            for (size_t k = 0; k < cover && h <= span; ++k) {
                table[h++] = static_cast<uint16_t>((length << 8) | *symbol);
            }
        }
    }
    *cursor = symbols + symbolCount;
    return table;
}

int losslessJpegDiff(LosslessJpegDecoder* decoder, const std::vector<uint16_t>& table) {
    LosslessJpegDecoder& d = *decoder;
    const int n = table.empty() ? 0 : table[0];
    if (n == 0 || d.validBits < 0) {
        return 0;
    }
    refill(d, n);
    const uint16_t entry = table[1 + peekBits(d, n)];
    if (entry == 0) {
        ++d.codingErrors;  // bits that start no code of the table
    }
    d.validBits -= entry >> 8;
    if (d.validBits < 0) {
        ++d.codingErrors;
    }
    const int length = entry & 0xFF;
    if (length == 16) {
        return -32768;
    }
    if (length == 0) {
        return 0;
    }
    if (length > 16) {
        // Not a difference category of a lossless stream: a coding error, which stops decoding
        // until the next restart like a code that runs past the data.
        d.validBits = -1;
        ++d.codingErrors;
        return 0;
    }
    if (d.validBits < 0) {
        return 1 - (1 << length);
    }
    refill(d, length);
    const int bits = static_cast<int>(peekBits(d, length));
    d.validBits -= length;
    if (d.validBits < 0) {
        ++d.codingErrors;
    }
    if ((bits >> (length - 1)) & 1) {
        return bits;
    }
    return bits + 1 - (1 << length);
}

LosslessJpegDecoder* losslessJpegOpen(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 2 || data[1] != kMarkerSOI) {
        return nullptr;
    }
    LosslessJpegDecoderPtr decoder(new (std::nothrow) LosslessJpegDecoder);
    if (!decoder) {
        return nullptr;
    }
    LosslessJpegDecoder& d = *decoder;
    d.dataStart = data;
    d.dataEnd = data + size;
    d.cursor = data + 2;
    bool sawFrame = false;
    bool sawScan = false;
    int precision = 0;
    int pointTransform = 0;

    while (!sawScan) {
        if (d.dataEnd - d.cursor < 4) {
            return nullptr;
        }
        const unsigned marker = readBig16(d.cursor);
        const unsigned length = readBig16(d.cursor + 2);
        if (marker <= 0xFF00 || length < 2) {
            return nullptr;
        }
        const uint8_t* payload = d.cursor + 4;
        const size_t payloadSize = length - 2;
        if (static_cast<size_t>(d.dataEnd - payload) < payloadSize) {
            return nullptr;
        }
        const uint8_t* payloadEnd = payload + payloadSize;
        d.cursor = payloadEnd;

        if (marker == kMarkerSOF3 || marker == kMarkerSOF0) {
            if (payloadSize < (marker == kMarkerSOF3 ? 8u : 6u)) {
                return nullptr;
            }
            d.extraSamples = 0;
            if (marker == kMarkerSOF3) {
                const int sampling = payload[7];
                d.extraSamples = ((sampling >> 4) * (sampling & 15) - 1) & 3;
            }
            precision = payload[0];
            d.height = static_cast<int>(readBig16(payload + 1));
            d.width = static_cast<int>(readBig16(payload + 3));
            d.components = payload[5] + d.extraSamples;
            sawFrame = true;
            if (payloadSize == 9 && d.cursor < d.dataEnd && *d.cursor != 0xFF) {
                // Some Canon encoders write one stray byte after a single-component frame header.
                // Other single-component streams (DNG tiles) have none, so the byte is skipped only
                // when it cannot be the start of the next marker.
                ++d.cursor;
            }
        } else if (marker == kMarkerDHT) {
            const uint8_t* p = payload;
            while (p < payloadEnd) {
                const int id = *p++;
                if (id >= kLosslessJpegTables) {
                    break;
                }
                std::vector<uint16_t> table = buildHuffmanLookup(&p, payloadEnd);
                if (table.empty()) {
                    return nullptr;
                }
                d.tables[id] = std::move(table);
                d.lookupSlot[id] = id;
            }
        } else if (marker == kMarkerDRI) {
            if (payloadSize < 2) {
                return nullptr;
            }
            const int interval = static_cast<int>(readBig16(payload));
            d.restartInterval = interval == 0 ? kLosslessJpegNoRestart : interval;
        } else if (marker == kMarkerSOS) {
            if (payloadSize < 1) {
                return nullptr;
            }
            const size_t ns = payload[0];
            if (payloadSize < 4 + 2 * ns) {
                return nullptr;
            }
            d.predictor = payload[1 + 2 * ns];
            pointTransform = payload[3 + 2 * ns] & 15;
            sawScan = true;
        }
    }

    d.bits = precision - pointTransform;
    if (!sawFrame || d.width <= 0 || d.components <= 0 || d.components > kLosslessJpegSlots ||
        d.bits < 1 || d.bits > kMaxPrecision) {
        return nullptr;
    }

    for (int k = 1; k < kLosslessJpegSlots; ++k) {
        if (d.lookupSlot[k] < 0) {
            d.lookupSlot[k] = d.lookupSlot[k - 1];
        }
    }
    if (d.extraSamples != 0) {
        for (int k = 2; k < kLosslessJpegSlots; ++k) {
            d.lookupSlot[k] = d.lookupSlot[1];
        }
        for (int k = 1; k <= d.extraSamples; ++k) {
            d.lookupSlot[k] = d.lookupSlot[0];
        }
    }
    if (d.lookupSlot[0] < 0) {
        return nullptr;
    }

    d.rows.assign(2 * static_cast<size_t>(d.width) * static_cast<size_t>(d.components), 0);
    return decoder.release();
}

const uint16_t* losslessJpegRow(LosslessJpegDecoder* decoder, int row) {
    if (decoder == nullptr) {
        return nullptr;
    }
    LosslessJpegDecoder& d = *decoder;
    const size_t rowSamples = static_cast<size_t>(d.width) * static_cast<size_t>(d.components);
    // 64-bit so that large frames cannot overflow the product.
    if ((static_cast<int64_t>(row) * d.width) % d.restartInterval == 0) {
        for (int& v : d.verticalPredictors) {
            v = 1 << (d.bits - 1);
        }
        if (row > 0) {
            resynchronise(d);
        } else {
            d.bitBuffer = 0;
            d.validBits = 0;
            d.markerMet = false;
        }
    }

    uint16_t* current = d.rows.data() + ((row & 1) != 0 ? rowSamples : 0);
    const uint16_t* previous = d.rows.data() + ((row & 1) != 0 ? 0 : rowSamples);
    int last = 0;  // the last stored sample of the first component and its extra samples
    size_t i = 0;
    for (int x = 0; x < d.width; ++x) {
        for (int c = 0; c < d.components; ++c, ++i) {
            const int diff = losslessJpegDiff(&d, d.tables[d.lookupSlot[c]]);
            const bool chained = d.extraSamples != 0 && c <= d.extraSamples;
            int prediction = 0;
            if (chained && !(x == 0 && c == 0)) {
                prediction = last;
            } else if (x > 0) {
                prediction = current[i - static_cast<size_t>(d.components)];
            } else {
                prediction = d.verticalPredictors[c];
                d.verticalPredictors[c] += diff;
            }
            if (row > 0 && x > 0) {
                const int rb = previous[i];
                const int rc = previous[i - static_cast<size_t>(d.components)];
                prediction = predict(d.predictor, prediction, rb, rc);
            }
            const uint16_t sample = static_cast<uint16_t>(prediction + diff);
            current[i] = sample;
            if (chained) {
                last = sample;
            }
        }
    }
    return current;
}

void losslessJpegClose(LosslessJpegDecoder* decoder) {
    delete decoder;
}

}  // namespace orb
