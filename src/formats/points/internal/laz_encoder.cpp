/*
 * Compresses LAS point records, 20 bytes each or 26 with colour, into LASzip chunks and passes
 * them to a sink. Records gather in pending_ until there is one chunk per thread; codePending()
 * then codes the chunks in parallel, each with its own State, and hands them on in order. A State
 * predicts each field from earlier points and sends the corrections through adaptive models to an
 * arithmetic coder. The decoder repeats the same predictions and model updates, so the order of
 * the coding calls, the contexts and the rounding are all part of the format. finish() codes the
 * rest and appends the table of chunk sizes.
 */
#include "formats/points/internal/laz_encoder.h"

#include <algorithm>
#include <cstring>

#include "formats/points/internal/points_file_writer.h"
#include "foundation/block_pool.h"
#include "foundation/parallel_for.h"

namespace orb::internal {

namespace {

// The coder's interval is kept at least this long between symbols; when it gets shorter,
// renormalise() moves bytes out and widens it.
constexpr std::uint32_t kAcMinLength = 0x01000000u;
constexpr std::uint32_t kAcMaxLength = 0xFFFFFFFFu;
constexpr std::uint32_t kBitLengthShift = 13;
// The count limits match the precision of the probabilities: with at most 2^13 (or 2^15 for
// symbols) in total, a count of 1 still gets a share of at least 1, so no symbol that can occur
// has an empty interval.
constexpr std::uint32_t kBitMaxCount = 1u << kBitLengthShift;
constexpr std::uint32_t kSymbolLengthShift = 15;
constexpr std::uint32_t kSymbolMaxCount = 1u << kSymbolLengthShift;

// Which of the 16 running predictions a point uses, by number of returns and return number; and
// how far the return is from the last one (for the height predictions).
constexpr std::uint8_t kLazReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},
    {13, 1, 2, 4, 7, 11, 11, 10},    {12, 3, 4, 5, 8, 12, 12, 11},
    {11, 6, 7, 8, 9, 13, 13, 12},    {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15}};
// Each entry is the distance between row and column: 3 returns and return number 1 give 2. Return
// numbers above the number of returns are covered too, so the result stays in 0..7.
constexpr std::uint8_t kLazReturnLevel[8][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 1, 2, 3, 4, 5, 6},
                                                {2, 1, 0, 1, 2, 3, 4, 5}, {3, 2, 1, 0, 1, 2, 3, 4},
                                                {4, 3, 2, 1, 0, 1, 2, 3}, {5, 4, 3, 2, 1, 0, 1, 2},
                                                {6, 5, 4, 3, 2, 1, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0}};

// Wraps a byte difference in -255..255 into 0..255, as a symbol of a 256-symbol model: -3 becomes
// 253 and 300 would become 44. The decoder undoes it by adding modulo 256.
std::uint32_t lazFoldByte(std::int32_t n) {
    return static_cast<std::uint32_t>(n < 0 ? n + 256 : (n > 255 ? n - 256 : n));
}

std::int32_t lazClampByte(std::int32_t n) {
    return n <= 0 ? 0 : (n >= 255 ? 255 : n);
}

// The median of the last five values, kept sorted with LASzip's alternating insertion.
struct LazMedian5 {
    std::int32_t v[5] = {0, 0, 0, 0, 0};
    bool high = true;
    std::int32_t get() const { return v[2]; }
    void add(std::int32_t x) {
        if (high) {
            if (x < v[2]) {
                v[4] = v[3];
                v[3] = v[2];
                if (x < v[0]) {
                    v[2] = v[1];
                    v[1] = v[0];
                    v[0] = x;
                } else if (x < v[1]) {
                    v[2] = v[1];
                    v[1] = x;
                } else {
                    v[2] = x;
                }
            } else {
                if (x < v[3]) {
                    v[4] = v[3];
                    v[3] = x;
                } else {
                    v[4] = x;
                }
                high = false;
            }
        } else {
            if (v[2] < x) {
                v[0] = v[1];
                v[1] = v[2];
                if (v[4] < x) {
                    v[2] = v[3];
                    v[3] = v[4];
                    v[4] = x;
                } else if (v[3] < x) {
                    v[2] = v[3];
                    v[3] = x;
                } else {
                    v[2] = x;
                }
            } else {
                if (v[1] < x) {
                    v[0] = v[1];
                    v[1] = x;
                } else {
                    v[0] = x;
                }
                high = true;
            }
        }
    }
};

// Put together byte by byte, so neither the alignment of the record nor the byte order of the
// machine matters.
std::int32_t lazI32(const std::uint8_t* p) {
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                      (static_cast<std::uint32_t>(p[2]) << 16) |
                      (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(v);
}

std::uint16_t lazU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

std::string lazVlrPayload(bool withColour) {
    std::string out;
    putLittleEndian(out, std::uint16_t{2});  // compressor: point-wise chunked
    putLittleEndian(out, std::uint16_t{0});  // coder: arithmetic
    out.push_back('\2');                     // LASzip version 2.2.0
    out.push_back('\2');
    putLittleEndian(out, std::uint16_t{0});
    putLittleEndian(out, std::uint32_t{0});  // options
    putLittleEndian(out, kLazChunkSize);
    putLittleEndian(out, std::int64_t{-1});  // no special extended records
    putLittleEndian(out, std::int64_t{-1});
    // The number of items, each then described by its type, size in bytes and version. The sizes
    // add up to the record: 20, or 20 + 6 = 26 with colour.
    putLittleEndian(out, static_cast<std::uint16_t>(withColour ? 2 : 1));
    putLittleEndian(out, kLazItemPoint10);
    putLittleEndian(out, std::uint16_t{20});
    putLittleEndian(out, std::uint16_t{2});
    if (withColour) {
        putLittleEndian(out, kLazItemRgb12);
        putLittleEndian(out, std::uint16_t{6});
        putLittleEndian(out, std::uint16_t{2});
    }
    return out;
}

void LazArithmeticEncoder::BitModel::update() {
    if ((bitCount += updateCycle) > kBitMaxCount) {
        // Halving lets recent bits weigh more. Rounding up keeps a nonzero bit0Count from reaching
        // 0, and the step below keeps it under bitCount, so that a 1 bit also has room in the
        // interval.
        bitCount = (bitCount + 1) >> 1;
        bit0Count = (bit0Count + 1) >> 1;
        if (bit0Count == bitCount) {
            ++bitCount;
        }
    }
    const std::uint32_t scale = 0x80000000u / bitCount;
    // The share of zeros in 13 bits: 1 zero among 4 bits gives 2^29 >> 18 = 2048, a quarter of
    // 8192.
    bit0Prob = (bit0Count * scale) >> (31 - kBitLengthShift);
    // The model is recomputed often at first and more rarely later: a cycle of 16 grows to 20,
    // then 25, up to 64.
    updateCycle = (5 * updateCycle) >> 2;
    if (updateCycle > 64) {
        updateCycle = 64;
    }
    untilUpdate = updateCycle;
}

LazArithmeticEncoder::SymbolModel::SymbolModel(std::uint32_t n)
    : symbols(n), lastSymbol(n - 1), distribution(n, 0), count(n, 1) {
    // Every count starts at 1, so the first update() has to add n to the total. Only then is the
    // real first cycle set, 131 symbols for n = 256.
    updateCycle = n;
    update();
    untilUpdate = updateCycle = (n + 6) >> 1;
}

void LazArithmeticEncoder::SymbolModel::update() {
    // updateCycle symbols have been counted since the last update, so adding it keeps totalCount
    // equal to the sum of count[]. After halving, the sum is taken anew because each count rounds
    // up by itself.
    if ((totalCount += updateCycle) > kSymbolMaxCount) {
        totalCount = 0;
        for (std::uint32_t n = 0; n < symbols; ++n) {
            totalCount += (count[n] = (count[n] + 1) >> 1);
        }
    }
    const std::uint32_t scale = 0x80000000u / totalCount;
    std::uint32_t sum = 0;
    for (std::uint32_t k = 0; k < symbols; ++k) {
        // The share of all symbols below k, in 15 bits. Four symbols with equal counts give 0,
        // 8192, 16384 and 24576. The upper end of the last symbol, 32768, is not stored, which is
        // why encodeSymbol() treats that symbol apart.
        distribution[k] = (scale * sum) >> (31 - kSymbolLengthShift);
        sum += count[k];
    }
    updateCycle = (5 * updateCycle) >> 2;
    const std::uint32_t maxCycle = (symbols + 6) << 3;
    if (updateCycle > maxCycle) {
        updateCycle = maxCycle;
    }
    untilUpdate = updateCycle;
}

// Coding starts behind what the string already holds, such as the verbatim first point of a chunk.
// The string is borrowed and has to live until done(); until then it may be longer than the coded
// bytes, which end at used_.
void LazArithmeticEncoder::init(std::string* out) {
    out_ = out;
    start_ = out->size();
    used_ = start_;
    base_ = 0;
    length_ = kAcMaxLength;
}

// Called when adding to base_ has overflowed 32 bits, to add the lost 1 to the bytes already
// written: 12 FF FF becomes 13 00 00.
void LazArithmeticEncoder::propagateCarry() {
    // A carry never runs past the stream's first byte: the interval starts at 0.
    for (std::size_t i = used_; i-- > start_;) {
        auto& byte = reinterpret_cast<unsigned char&>((*out_)[i]);
        if (byte == 0xFF) {
            byte = 0;
        } else {
            ++byte;
            return;
        }
    }
}

void LazArithmeticEncoder::renormalise() {
    // At most four bytes leave at once; the stream grows ahead in large steps, so that a byte
    // costs a store rather than a string append.
    if (out_->size() - used_ < 4) {
        out_->resize(std::max<std::size_t>(2 * out_->size(), used_ + 4096));
    }
    // Taken after the resize, which may move the string's storage.
    char* bytes = out_->data();
    // Writes at least one byte, which done() relies on. The loop ends only for a nonzero length_,
    // so no coding step may leave an empty interval.
    do {
        bytes[used_++] = static_cast<char>(base_ >> 24);
        base_ <<= 8;
    } while ((length_ <<= 8) < kAcMinLength);
}

void LazArithmeticEncoder::encodeBit(BitModel& m, std::uint32_t bit) {
    // The lower part of the interval stands for 0, the rest for 1. Only a 1 moves base_, so only
    // that branch can carry.
    const std::uint32_t x = m.bit0Prob * (length_ >> kBitLengthShift);
    if (bit == 0) {
        length_ = x;
        ++m.bit0Count;
    } else {
        const std::uint32_t before = base_;
        base_ += x;
        length_ -= x;
        // Unsigned wrap-around shows the carry: 0xFFFFFF00 + 0x200 gives 0x100, less than before.
        if (before > base_) {
            propagateCarry();
        }
    }
    if (length_ < kAcMinLength) {
        renormalise();
    }
    if (--m.untilUpdate == 0) {
        m.update();
    }
}

void LazArithmeticEncoder::encodeSymbol(SymbolModel& m, std::uint32_t sym) {
    const std::uint32_t before = base_;
    // The last symbol takes all that is left above its lower bound, including what the shift
    // rounds off, so no upper bound is read past the end of distribution.
    if (sym == m.lastSymbol) {
        const std::uint32_t x = m.distribution[sym] * (length_ >> kSymbolLengthShift);
        base_ += x;
        length_ -= x;
    } else {
        length_ >>= kSymbolLengthShift;
        const std::uint32_t x = m.distribution[sym] * length_;
        base_ += x;
        length_ = m.distribution[sym + 1] * length_ - x;
    }
    if (before > base_) {
        propagateCarry();
    }
    if (length_ < kAcMinLength) {
        renormalise();
    }
    // Counted after coding, since the decoder knows the symbol only then.
    ++m.count[sym];
    if (--m.untilUpdate == 0) {
        m.update();
    }
}

// Codes bits as equally likely, without a model; value must be below 2^bits. More than 19 bits
// would leave too little of an interval that may be only 2^24 long, so the low 16 go first: 23
// bits are sent as 16 and then 7.
void LazArithmeticEncoder::writeBits(std::uint32_t bits, std::uint32_t value) {
    if (bits > 19) {
        writeBits(16, value & 0xFFFF);
        value >>= 16;
        bits -= 16;
    }
    const std::uint32_t before = base_;
    base_ += value * (length_ >>= bits);
    if (before > base_) {
        propagateCarry();
    }
    if (length_ < kAcMinLength) {
        renormalise();
    }
}

void LazArithmeticEncoder::done() {
    const std::uint32_t before = base_;
    bool anotherByte = true;
    // Picks a final value well inside the interval, so that it decodes correctly whatever bytes
    // follow. A long interval needs one more byte and a short one two; with the zeros added below,
    // the end takes four bytes either way.
    if (length_ > 2 * kAcMinLength) {
        base_ += kAcMinLength;
        length_ = kAcMinLength >> 1;
    } else {
        base_ += kAcMinLength >> 1;
        length_ = kAcMinLength >> 9;
        anotherByte = false;
    }
    if (before > base_) {
        propagateCarry();
    }
    renormalise();
    out_->resize(used_);
    // The decoder reads a word ahead: zeros keep it inside the stream.
    out_->append(anotherByte ? 3 : 2, '\0');
}

LazIntegerCompressor::LazIntegerCompressor(std::uint32_t bits, std::uint32_t contexts)
    : bits_(bits), contexts_(contexts) {
    // For 16 bits the corrections lie in -32768..32767 with a range of 65536. For 32 bits the
    // range would not fit, and 0 stands for "no folding", since 32-bit arithmetic wraps by itself.
    if (bits > 0 && bits < 32) {
        corrBits_ = bits;
        corrRange_ = 1u << bits;
        corrMin_ = -static_cast<std::int32_t>(corrRange_ / 2);
        corrMax_ = static_cast<std::int32_t>(corrMin_ + corrRange_ - 1);
    } else {
        corrBits_ = 32;
        corrRange_ = 0;
        corrMin_ = INT32_MIN;
        corrMax_ = INT32_MAX;
    }
    init();
}

// Brings all models back to their starting state, as each chunk needs. The size class k has one
// model per context; the models of the value within a class are shared by all contexts and have at
// most 256 symbols.
void LazIntegerCompressor::init() {
    constexpr std::uint32_t kBitsHigh = 8;
    mBits_.assign(contexts_, LazArithmeticEncoder::SymbolModel(corrBits_ + 1));
    corrector0_ = LazArithmeticEncoder::BitModel{};
    corrector_.clear();
    for (std::uint32_t i = 1; i <= corrBits_; ++i) {
        corrector_.emplace_back(i <= kBitsHigh ? 1u << i : 1u << kBitsHigh);
    }
}

// Codes real - predicted as a size class k and then its place within the class. Class k holds
// -(2^k - 1)..-2^(k-1) and 2^(k-1) + 1..2^k; class 0 holds 0 and 1. A correction of 5 has k = 3
// and u = 4, one of -5 has k = 3 and u = 2.
void LazIntegerCompressor::compress(LazArithmeticEncoder& enc, std::int32_t predicted,
                                    std::int32_t real, std::uint32_t context) {
    constexpr std::uint32_t kBitsHigh = 8;
    // The correction wraps like LASzip's 32-bit integers.
    std::int32_t c = static_cast<std::int32_t>(static_cast<std::uint32_t>(real) -
                                               static_cast<std::uint32_t>(predicted));
    // The shorter way round: with 16 bits, predicted 0 and real 65535 give 65535, which is folded
    // to -1.
    if (corrRange_ != 0) {
        if (c < corrMin_) {
            c = static_cast<std::int32_t>(static_cast<std::uint32_t>(c) + corrRange_);
        } else if (c > corrMax_) {
            c = static_cast<std::int32_t>(static_cast<std::uint32_t>(c) - corrRange_);
        }
    }
    std::uint32_t c1 =
        c <= 0 ? 0u - static_cast<std::uint32_t>(c) : static_cast<std::uint32_t>(c) - 1;
    k_ = 0;
    while (c1 != 0) {
        c1 >>= 1;
        ++k_;
    }
    enc.encodeSymbol(mBits_[context], k_);
    if (k_ == 0) {
        enc.encodeBit(corrector0_, static_cast<std::uint32_t>(c));
        return;
    }
    // Only INT32_MIN falls in class 32, so the class alone tells the value.
    if (k_ >= 32) {
        return;
    }
    // Into [0, 2^k - 1]: negatives up by 2^k - 1, positives down by 1.
    std::uint32_t u = c < 0 ? static_cast<std::uint32_t>(c) + ((1u << k_) - 1)
                            : static_cast<std::uint32_t>(c) - 1;
    if (k_ <= kBitsHigh) {
        enc.encodeSymbol(corrector_[k_ - 1], u);
    } else {
        // Only the top 8 bits of u go through a model; the lower ones are close to noise and are
        // sent as they are. For a correction of 1000, k = 10 and u = 999: symbol 249, then the two
        // bits 3.
        const std::uint32_t k1 = k_ - kBitsHigh;
        const std::uint32_t low = u & ((1u << k1) - 1);
        enc.encodeSymbol(corrector_[k_ - 1], u >> k1);
        enc.writeBits(k1, low);
    }
}

// The coder and prediction state of one thread slot, reused from chunk to chunk. initItems() has
// to run before the first point of each chunk, and enc.init() has to name the chunk's output.
struct LazPointEncoder::State {
    bool withColour = false;
    LazArithmeticEncoder enc;

    // POINT10, version 2.
    std::uint8_t last[20] = {};
    LazMedian5 xMedian[16], yMedian[16];
    std::uint16_t lastIntensity[16] = {};
    std::int32_t lastHeight[8] = {};
    std::unique_ptr<LazArithmeticEncoder::SymbolModel> changed;
    std::unique_ptr<LazArithmeticEncoder::SymbolModel> scanAngle[2];
    std::unique_ptr<LazArithmeticEncoder::SymbolModel> bitByte[256], classification[256],
        userData[256];
    // The second number is the count of contexts and has to cover the largest one encodePoint()
    // forms: 20 + 1 for dy and 18 + 1 for z.
    LazIntegerCompressor intensity{16, 4}, pointSource{16, 1}, dx{32, 2}, dy{32, 22}, z{32, 20};

    // RGB12, version 2.
    std::uint16_t lastRgb[3] = {};
    std::unique_ptr<LazArithmeticEncoder::SymbolModel> byteUsed, rgbDiff[6];

    static std::unique_ptr<LazArithmeticEncoder::SymbolModel> model(std::uint32_t n) {
        return std::make_unique<LazArithmeticEncoder::SymbolModel>(n);
    }
    // A model not yet made stays null; encodeSymbolIn() makes it when first needed, in the same
    // starting state, which saves building up to 768 models per chunk.
    static void reset(std::unique_ptr<LazArithmeticEncoder::SymbolModel>& m) {
        if (m) {
            m = model(m->symbols);
        }
    }

    void initItems(const std::uint8_t* record) {
        for (int i = 0; i < 16; ++i) {
            xMedian[i] = LazMedian5{};
            yMedian[i] = LazMedian5{};
            // Intensities and heights start at 0, not at the first point's values; only `last` and
            // lastRgb are taken from that point.
            lastIntensity[i] = 0;
            lastHeight[i / 2] = 0;
        }
        changed = model(64);
        scanAngle[0] = model(256);
        scanAngle[1] = model(256);
        intensity.init();
        pointSource.init();
        for (int i = 0; i < 256; ++i) {
            reset(bitByte[i]);
            reset(classification[i]);
            reset(userData[i]);
        }
        dx.init();
        dy.init();
        z.init();
        std::memcpy(last, record, 20);
        if (withColour) {
            byteUsed = model(128);
            for (auto& m : rgbDiff) {
                m = model(256);
            }
            for (int c = 0; c < 3; ++c) {
                lastRgb[c] = lazU16(record + 20 + 2 * c);
            }
        }
    }

    void encodeSymbolIn(std::unique_ptr<LazArithmeticEncoder::SymbolModel>& m, std::uint32_t sym) {
        if (!m) {
            m = model(256);
        }
        enc.encodeSymbol(*m, sym);
    }

    void encodePoint(const std::uint8_t* item) {
        const std::uint32_t r = item[14] & 7;
        const std::uint32_t n = (item[14] >> 3) & 7;
        const std::uint32_t m = kLazReturnMap[n][r];
        const std::uint32_t l = kLazReturnLevel[n][r];
        const std::uint16_t itemIntensity = lazU16(item + 12);
        const std::uint16_t itemSource = lazU16(item + 18);
        const std::uint32_t changedValues =
            ((last[14] != item[14]) << 5) | ((lastIntensity[m] != itemIntensity) << 4) |
            ((last[15] != item[15]) << 3) | ((last[16] != item[16]) << 2) |
            ((last[17] != item[17]) << 1) | (lazU16(last + 18) != itemSource ? 1 : 0);
        enc.encodeSymbol(*changed, changedValues);
        if (changedValues & 32) {
            encodeSymbolIn(bitByte[last[14]], item[14]);
        }
        if (changedValues & 16) {
            intensity.compress(enc, lastIntensity[m], itemIntensity, m < 3 ? m : 3);
            lastIntensity[m] = itemIntensity;
        }
        if (changedValues & 8) {
            encodeSymbolIn(classification[last[15]], item[15]);
        }
        if (changedValues & 4) {
            // Read as signed bytes, then folded. Bit 6 of the flag byte, the scan direction, picks
            // the model.
            const std::int32_t delta =
                static_cast<std::int8_t>(item[16]) - static_cast<std::int8_t>(last[16]);
            enc.encodeSymbol(*scanAngle[(item[14] >> 6) & 1], lazFoldByte(delta));
        }
        if (changedValues & 2) {
            encodeSymbolIn(userData[last[17]], item[17]);
        }
        if (changedValues & 1) {
            pointSource.compress(enc, lazU16(last + 18), itemSource);
        }
        // The subtraction is done unsigned, so coordinates far apart wrap instead of overflowing;
        // the decoder's addition wraps back.
        const std::int32_t diffX = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(lazI32(item)) - static_cast<std::uint32_t>(lazI32(last)));
        dx.compress(enc, xMedian[m].get(), diffX, n == 1);
        xMedian[m].add(diffX);
        std::uint32_t kBits = dx.k();
        const std::int32_t diffY =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(lazI32(item + 4)) -
                                      static_cast<std::uint32_t>(lazI32(last + 4)));
        // The size class of the x correction serves as context for y, since large steps tend to
        // come together. It is rounded down to even and capped at 20, leaving the lowest bit for
        // single returns: class 7 with n = 1 gives 6 + 1 = 7.
        dy.compress(enc, yMedian[m].get(), diffY, (n == 1) + (kBits < 20 ? kBits & ~1u : 20));
        yMedian[m].add(diffY);
        kBits = (dx.k() + dy.k()) / 2;
        const std::int32_t itemZ = lazI32(item + 8);
        // Height is predicted from the last one at the same distance from the last return, not
        // from the previous point, which may have hit another layer. Its context is the mean class
        // of x and y.
        z.compress(enc, lastHeight[l], itemZ, (n == 1) + (kBits < 18 ? kBits & ~1u : 18));
        lastHeight[l] = itemZ;
        // Replaced only at the end, since the steps above still compare with the old record.
        std::memcpy(last, item, 20);
    }

    // Codes the colour as six bytes. Bits 0 to 5 of the symbol tell which low and high bytes of
    // red, green and blue changed; bit 6 tells that the three channels differ. Without bit 6 only
    // red is sent, and the decoder copies it to green and blue.
    void encodeColour(const std::uint8_t* record) {
        std::uint16_t item[3];
        for (int c = 0; c < 3; ++c) {
            item[c] = lazU16(record + 20 + 2 * c);
        }
        const std::uint16_t* prev = lastRgb;
        std::uint32_t sym = ((prev[0] & 0x00FF) != (item[0] & 0x00FF)) << 0;
        sym |= ((prev[0] & 0xFF00) != (item[0] & 0xFF00)) << 1;
        sym |= ((prev[1] & 0x00FF) != (item[1] & 0x00FF)) << 2;
        sym |= ((prev[1] & 0xFF00) != (item[1] & 0xFF00)) << 3;
        sym |= ((prev[2] & 0x00FF) != (item[2] & 0x00FF)) << 4;
        sym |= ((prev[2] & 0xFF00) != (item[2] & 0xFF00)) << 5;
        sym |= (((item[0] & 0x00FF) != (item[1] & 0x00FF)) ||
                ((item[0] & 0x00FF) != (item[2] & 0x00FF)) ||
                ((item[0] & 0xFF00) != (item[1] & 0xFF00)) ||
                ((item[0] & 0xFF00) != (item[2] & 0xFF00)))
               << 6;
        enc.encodeSymbol(*byteUsed, sym);
        std::int32_t diffLow = 0, diffHigh = 0;
        if (sym & (1 << 0)) {
            diffLow = static_cast<std::int32_t>(item[0] & 255) - (prev[0] & 255);
            enc.encodeSymbol(*rgbDiff[0], lazFoldByte(diffLow));
        }
        if (sym & (1 << 1)) {
            diffHigh = static_cast<std::int32_t>(item[0] >> 8) - (prev[0] >> 8);
            enc.encodeSymbol(*rgbDiff[1], lazFoldByte(diffHigh));
        }
        if (sym & (1 << 6)) {
            if (sym & (1 << 2)) {
                // Green is expected to move as red did. Red going from 100 to 110 and green from
                // 50 to 58 predicts 60, so -2 is sent as 254.
                const std::int32_t corr = static_cast<std::int32_t>(item[1] & 255) -
                                          lazClampByte(diffLow + (prev[1] & 255));
                enc.encodeSymbol(*rgbDiff[2], lazFoldByte(corr));
            }
            if (sym & (1 << 4)) {
                // Blue is predicted from the mean change of red and green, here (10 + 8) / 2 = 9.
                // A byte that did not change counts as 0.
                diffLow = (diffLow + (item[1] & 255) - (prev[1] & 255)) / 2;
                const std::int32_t corr = static_cast<std::int32_t>(item[2] & 255) -
                                          lazClampByte(diffLow + (prev[2] & 255));
                enc.encodeSymbol(*rgbDiff[4], lazFoldByte(corr));
            }
            if (sym & (1 << 3)) {
                const std::int32_t corr = static_cast<std::int32_t>(item[1] >> 8) -
                                          lazClampByte(diffHigh + (prev[1] >> 8));
                enc.encodeSymbol(*rgbDiff[3], lazFoldByte(corr));
            }
            if (sym & (1 << 5)) {
                diffHigh = (diffHigh + (item[1] >> 8) - (prev[1] >> 8)) / 2;
                const std::int32_t corr = static_cast<std::int32_t>(item[2] >> 8) -
                                          lazClampByte(diffHigh + (prev[2] >> 8));
                enc.encodeSymbol(*rgbDiff[5], lazFoldByte(corr));
            }
        }
        std::memcpy(lastRgb, item, sizeof item);
    }
};

LazPointEncoder::LazPointEncoder(bool withColour, Sink sink)
    : withColour_(withColour),
      recordBytes_(withColour ? 26 : 20),
      sink_(std::move(sink)),
      threads_(std::max(1, loopThreads())) {
    // Room for one full round, a chunk for each thread, so that filling the buffer does not
    // reallocate it.
    pending_.reserve(static_cast<std::size_t>(threads_) * kLazChunkSize * recordBytes_);
}

// Defined here because State is complete only in this file. It codes nothing: points still pending
// are lost unless finish() has run.
LazPointEncoder::~LazPointEncoder() = default;

void LazPointEncoder::write(const std::uint8_t* record) {
    // A full buffer is coded only when another point arrives, so the last round always waits for
    // finish().
    if (pending_.size() == static_cast<std::size_t>(threads_) * kLazChunkSize * recordBytes_) {
        codePending();
    }
    pending_.insert(pending_.end(), reinterpret_cast<const char*>(record),
                    reinterpret_cast<const char*>(record) + recordBytes_);
}

void LazPointEncoder::writeRecords(const std::uint8_t* records, std::size_t count) {
    const std::size_t round = static_cast<std::size_t>(threads_) * kLazChunkSize * recordBytes_;
    const char* at = reinterpret_cast<const char*>(records);
    std::size_t left = count * recordBytes_;
    while (left > 0) {
        if (pending_.size() == round) {
            codePending();
        }
        // Both the round and the buffer hold whole records, so a record is never split between two
        // rounds.
        const std::size_t take = std::min(left, round - pending_.size());
        pending_.append(at, take);
        at += take;
        left -= take;
    }
}

void LazPointEncoder::codePending() {
    const std::size_t points = pending_.size() / recordBytes_;
    // Rounded up, so a rest of points gets a shorter chunk. Only the last chunk of the stream can
    // be short, as every earlier round is full.
    const std::size_t chunks = (points + kLazChunkSize - 1) / kLazChunkSize;
    if (chunks == 0) {
        return;
    }
    // One State per possible slot. The loop below uses at most threads_ slots, even if
    // loopThreads() has grown since construction.
    while (coders_.size() < static_cast<std::size_t>(threads_)) {
        coders_.push_back(std::make_unique<State>());
        coders_.back()->withColour = withColour_;
    }
    coded_.resize(chunks);
    // Every chunk starts its coder afresh, so each codes alone and the bytes do not depend on
    // which thread coded it; they reach the sink in chunk order.
    const int threads = std::min(threads_, std::max(1, loopThreads()));
    // Relies on a slot serving one chunk at a time and on the loop having ended before the sink
    // runs and pending_ is cleared.
    parallelForSlots(chunks, 1, threads, [&](std::size_t c, int slot) {
        State& s = *coders_[static_cast<std::size_t>(slot)];
        const std::size_t first = c * kLazChunkSize;
        const std::size_t count = std::min<std::size_t>(kLazChunkSize, points - first);
        const auto* record =
            reinterpret_cast<const std::uint8_t*>(pending_.data()) + first * recordBytes_;
        std::string& out = coded_[c];
        // A chunk opens with its first point verbatim; the coder starts on the second.
        out.assign(reinterpret_cast<const char*>(record), recordBytes_);
        s.initItems(record);
        s.enc.init(&out);
        // A chunk of a single point skips this loop and holds the record and the four closing
        // bytes.
        for (std::size_t i = 1; i < count; ++i) {
            record += recordBytes_;
            s.encodePoint(record);
            if (withColour_) {
                s.encodeColour(record);
            }
        }
        s.enc.done();
    });
    for (std::size_t c = 0; c < chunks; ++c) {
        chunkBytes_.push_back(static_cast<std::uint32_t>(coded_[c].size()));
        total_ += coded_[c].size();
        sink_(coded_[c]);
        coded_[c].clear();
    }
    pending_.clear();
}

// Call it once, after the last point. The offset returned counts from the first byte given to the
// sink, so the caller adds the place where the chunks begin.
std::uint64_t LazPointEncoder::finish() {
    codePending();
    const std::uint64_t tableOffset = total_;
    std::string table;
    putLittleEndian(table, std::uint32_t{0});  // table version
    putLittleEndian(table, static_cast<std::uint32_t>(chunkBytes_.size()));
    if (!chunkBytes_.empty()) {
        std::string coded;
        LazArithmeticEncoder enc;
        enc.init(&coded);
        LazIntegerCompressor sizes(32, 2);
        for (std::size_t i = 0; i < chunkBytes_.size(); ++i) {
            // Each size is predicted from the one before: 5000 and 5200 are coded as 5000 and 200.
            // Without points the table is just its version and a count of 0.
            sizes.compress(enc, static_cast<std::int32_t>(i > 0 ? chunkBytes_[i - 1] : 0),
                           static_cast<std::int32_t>(chunkBytes_[i]), 1);
        }
        enc.done();
        table += coded;
    }
    sink_(table);
    total_ += table.size();
    chunkBytes_.clear();
    return tableOffset;
}

}  // namespace orb::internal
