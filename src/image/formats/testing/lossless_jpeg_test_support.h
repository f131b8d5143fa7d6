#pragma once

// Test support: a small lossless JPEG (SOF3) encoder written from the coding rules, used by the
// decoder and raw reader tests to make streams whose samples are known exactly.

#include <cstdint>
#include <vector>

namespace orb {

namespace lossless_jpeg_test {

// A small lossless JPEG (SOF3) encoder written from the coding rules, used to make streams whose
// samples are known exactly.
struct HuffmanCode {
    uint8_t counts[16] = {};
    std::vector<uint8_t> symbols;
    uint16_t code[17] = {};
    uint8_t length[17] = {};

    // Canonical assignment: codes of one length are consecutive, the next length continues from
    // twice the next free code.
    void assign() {
        uint16_t next = 0;
        size_t k = 0;
        for (int len = 1; len <= 16; ++len) {
            for (int i = 0; i < counts[len - 1]; ++i, ++k) {
                code[symbols[k]] = next++;
                length[symbols[k]] = static_cast<uint8_t>(len);
            }
            next = static_cast<uint16_t>(next << 1);
        }
    }
};

// Categories 0..16 with lengths 3 to 7 (not a full code, so no all-ones code exists).
inline HuffmanCode makeCode(bool reversed) {
    HuffmanCode h;
    h.counts[2] = 4;
    h.counts[3] = 4;
    h.counts[4] = 4;
    h.counts[5] = 4;
    h.counts[6] = 1;
    for (int s = 0; s <= 16; ++s) {
        h.symbols.push_back(static_cast<uint8_t>(reversed ? 16 - s : s));
    }
    h.assign();
    return h;
}

class BitWriter {
  public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void put(uint32_t bits, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = (acc_ << 1) | ((bits >> i) & 1u);
            if (++count_ == 8) {
                emit();
            }
        }
    }
    // Pads the last byte with one bits, as encoders do before a marker.
    void flush() {
        while (count_ != 0) {
            put(1, 1);
        }
    }
    bool sawStuffing = false;

  private:
    void emit() {
        out_.push_back(static_cast<uint8_t>(acc_));
        if ((acc_ & 0xFF) == 0xFF) {
            out_.push_back(0);
            sawStuffing = true;
        }
        acc_ = 0;
        count_ = 0;
    }
    std::vector<uint8_t>& out_;
    uint32_t acc_ = 0;
    int count_ = 0;
};

struct Frame {
    int precision = 12;
    int pointTransform = 0;
    int predictor = 1;
    int frameComponents = 1;  // Nf of the frame header
    int sampling = 0x11;      // sampling byte of the first component
    int tables = 1;           // Huffman tables defined (1 or 2)
    bool restartEachRow = false;
    bool strayByte = false;  // write one byte after a 9-byte frame header
    int width = 0;
    int height = 0;

    int extra() const { return (((sampling >> 4) * (sampling & 15)) - 1) & 3; }
    int components() const { return frameComponents + extra(); }
    int bits() const { return precision - pointTransform; }
    // Table of a sample position: the first component's samples use table 0, the others the
    // second table when there is one.
    int tableOf(int c) const {
        if (tables == 1) {
            return 0;
        }
        if (extra() != 0) {
            return c <= extra() ? 0 : 1;
        }
        return c == 0 ? 0 : 1;
    }
};

inline int predictorValue(int selection, int ra, int rb, int rc) {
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
        default:
            return (ra + rb) >> 1;
    }
}

inline void put16(std::vector<uint8_t>& out, int v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void writeHeaders(const Frame& f, const HuffmanCode codes[2], std::vector<uint8_t>& out) {
    out = {0xFF, 0xD8};
    // DHT with all tables in one segment.
    std::vector<uint8_t> dht;
    for (int t = 0; t < f.tables; ++t) {
        dht.push_back(static_cast<uint8_t>(t));
        dht.insert(dht.end(), codes[t].counts, codes[t].counts + 16);
        dht.insert(dht.end(), codes[t].symbols.begin(), codes[t].symbols.end());
    }
    put16(out, 0xFFC4);
    put16(out, static_cast<int>(dht.size()) + 2);
    out.insert(out.end(), dht.begin(), dht.end());
    if (f.restartEachRow) {
        put16(out, 0xFFDD);
        put16(out, 4);
        put16(out, f.width);
    }
    put16(out, 0xFFC3);
    put16(out, 8 + 3 * f.frameComponents);
    out.push_back(static_cast<uint8_t>(f.precision));
    put16(out, f.height);
    put16(out, f.width);
    out.push_back(static_cast<uint8_t>(f.frameComponents));
    for (int c = 0; c < f.frameComponents; ++c) {
        out.push_back(static_cast<uint8_t>(c + 1));
        out.push_back(static_cast<uint8_t>(c == 0 ? f.sampling : 0x11));
        out.push_back(0);
    }
    if (f.strayByte) {
        out.push_back(0x00);
    }
    put16(out, 0xFFDA);
    put16(out, 6 + 2 * f.frameComponents);
    out.push_back(static_cast<uint8_t>(f.frameComponents));
    for (int c = 0; c < f.frameComponents; ++c) {
        out.push_back(static_cast<uint8_t>(c + 1));
        out.push_back(static_cast<uint8_t>(c == 0 ? 0 : (f.tables - 1) << 4));
    }
    out.push_back(static_cast<uint8_t>(f.predictor));
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(f.pointTransform));
}

inline void writeDiff(BitWriter& w, const HuffmanCode& h, int diff) {
    if (diff == -32768) {
        w.put(h.code[16], h.length[16]);
        return;
    }
    int magnitude = diff < 0 ? -diff : diff;
    int category = 0;
    while (magnitude != 0) {
        ++category;
        magnitude >>= 1;
    }
    w.put(h.code[category], h.length[category]);
    if (category != 0) {
        const int extraBits = diff < 0 ? diff - 1 : diff;
        w.put(static_cast<uint32_t>(extraBits) & ((1u << category) - 1u), category);
    }
}

// Encodes samples (height rows of width * components values below 2^bits). Prediction follows
// the lossless coding rules: a restart (and the first row) starts from 2^(bits - 1), the first
// column takes the sample above, the first row the sample to the left, the rest the selected
// predictor; the first component's extra samples chain left to right.
inline std::vector<uint8_t> encode(const Frame& f, const std::vector<uint16_t>& samples,
                                   bool* sawStuffing = nullptr) {
    const HuffmanCode codes[2] = {makeCode(false), makeCode(true)};
    std::vector<uint8_t> out;
    writeHeaders(f, codes, out);
    BitWriter w(out);
    const int n = f.components();
    const size_t rowSize = static_cast<size_t>(f.width) * static_cast<size_t>(n);
    auto at = [&](int row, int x, int c) {
        return static_cast<int>(samples[row * rowSize + static_cast<size_t>(x * n + c)]);
    };
    for (int row = 0; row < f.height; ++row) {
        const bool restart = row == 0 || f.restartEachRow;
        if (restart && row > 0) {
            w.flush();
            out.push_back(0xFF);
            out.push_back(static_cast<uint8_t>(0xD0 + (row - 1) % 8));
        }
        for (int x = 0; x < f.width; ++x) {
            for (int c = 0; c < n; ++c) {
                const bool chained = f.extra() != 0 && c <= f.extra();
                int pred = 0;
                if (chained && !(x == 0 && c == 0)) {
                    pred = c > 0 ? at(row, x, c - 1) : at(row, x - 1, f.extra());
                } else if (x > 0) {
                    pred = at(row, x - 1, c);
                } else {
                    pred = restart ? 1 << (f.bits() - 1) : at(row - 1, 0, c);
                }
                if (row > 0 && x > 0) {
                    pred =
                        predictorValue(f.predictor, pred, at(row - 1, x, c), at(row - 1, x - 1, c));
                }
                int diff = (at(row, x, c) - pred) & 0xFFFF;
                if (diff >= 32768) {
                    diff -= 65536;
                }
                writeDiff(w, codes[f.tableOf(c)], diff);
            }
        }
    }
    w.flush();
    put16(out, 0xFFD9);
    if (sawStuffing != nullptr) {
        *sawStuffing = w.sawStuffing;
    }
    return out;
}

}  // namespace lossless_jpeg_test

}  // namespace orb
