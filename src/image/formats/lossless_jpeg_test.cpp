/*
 * Checks the lossless JPEG decoder by round trip: makeSamples() invents pixel values, the support
 * header's encode() turns them into a stream, and decodeAll() must give back exactly the same
 * numbers. Where a round trip could hide an error shared by encoder and decoder, the expected
 * values are worked out by hand instead, as for the predictor formulas and the Huffman lookup
 * table. The remaining tests edit or shorten a good stream and check that the header is refused,
 * or that damage stays local and is counted. The last one runs stored inputs through the fuzzer's
 * body.
 */
#include "image/formats/lossless_jpeg.h"
#include "image/formats/testing/image_io_test_support.h"
#include "image/formats/testing/lossless_jpeg_fuzz_body.h"
#include "image/formats/testing/lossless_jpeg_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

namespace orb {

namespace lossless_jpeg_test {

using namespace lossless_jpeg_test;

// A smooth ramp with noise, every component different, values below 2^bits.
std::vector<uint16_t> makeSamples(const Frame& f, unsigned seed) {
    // The generator is fully specified by the standard but the distribution is not, so one seed
    // can give different samples with another standard library. Tests therefore compare against
    // the returned vector and not against stored values.
    std::mt19937 rng(seed);
    const int n = f.components();
    const int top = (1 << f.bits()) - 1;
    std::uniform_int_distribution<int> noise(-top / 16, top / 16);
    std::vector<uint16_t> s(static_cast<size_t>(f.width) * f.height * n);
    size_t i = 0;
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            for (int c = 0; c < n; ++c, ++i) {
                // With 12 bits, top is 4095, so base lies in 2047..3412 and the noise in
                // -255..255. The result stays within 1792..3667, in the middle of the range; the
                // extremes 0 and 65535 need a test of their own.
                const int base = (top / 2) + (x * 37 + y * 53 + c * 401) % (top / 3 + 1);
                s[i] = static_cast<uint16_t>(std::clamp(base + noise(rng), 0, top));
            }
        }
    }
    return s;
}

// Decodes all rows; empty when the header is refused.
std::vector<uint16_t> decodeAll(const std::vector<uint8_t>& stream, int* width = nullptr,
                                int* components = nullptr, int* codingErrors = nullptr) {
    // A refused header returns before the output pointers are written, so the caller's variables
    // keep their earlier values.
    LosslessJpegDecoderPtr d(losslessJpegOpen(stream.data(), stream.size()));
    if (!d) {
        return {};
    }
    if (width != nullptr) {
        *width = d->width;
    }
    if (components != nullptr) {
        *components = d->components;
    }
    std::vector<uint16_t> all;
    // Counted in samples, not bytes, because r is a uint16_t pointer. Components are interleaved,
    // the same order in which makeSamples() fills its vector.
    const size_t rowSize = static_cast<size_t>(d->width) * static_cast<size_t>(d->components);
    for (int row = 0; row < d->height; ++row) {
        const uint16_t* r = losslessJpegRow(d.get(), row);
        all.insert(all.end(), r, r + rowSize);
    }
    // Read only after the loop has asked for every row, so that the count covers the whole image.
    if (codingErrors != nullptr) {
        *codingErrors = d->codingErrors;
    }
    return all;
}

TEST(LosslessJpeg, DecodesEveryPredictorAndPrecisionExactly) {
    // Collected over all cases: whether one stream holds a stuffed byte depends on its coded bits,
    // so only the sum of the cases is required to have one.
    bool anyStuffing = false;
    for (int predictor = 1; predictor <= 7; ++predictor) {
        for (int precision : {8, 12, 14, 16}) {
            for (int components : {1, 2, 4}) {
                Frame f;
                f.precision = precision;
                f.predictor = predictor;
                f.frameComponents = components;
                f.width = 23;
                f.height = 9;
                f.strayByte = components == 1;
                const std::vector<uint16_t> samples =
                    makeSamples(f, static_cast<unsigned>(predictor * 100 + precision + components));
                bool stuffing = false;
                const std::vector<uint8_t> stream = encode(f, samples, &stuffing);
                anyStuffing = anyStuffing || stuffing;
                EXPECT_EQ(decodeAll(stream), samples) << "predictor " << predictor << " precision "
                                                      << precision << " components " << components;
            }
        }
    }
    // FF 00 inside the coded data must have been exercised (and read as one FF byte).
    EXPECT_TRUE(anyStuffing);
}

// The reported depth is the precision less the point transform: 14 - 2 = 12.
TEST(LosslessJpeg, ReportsHeaderFieldsWithPointTransform) {
    Frame f;
    f.precision = 14;
    f.pointTransform = 2;
    f.frameComponents = 2;
    f.width = 5;
    f.height = 3;
    const std::vector<uint16_t> samples = makeSamples(f, 7);
    const std::vector<uint8_t> stream = encode(f, samples);
    LosslessJpegDecoderPtr d(losslessJpegOpen(stream.data(), stream.size()));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bits, 12);
    EXPECT_EQ(d->width, 5);
    EXPECT_EQ(d->height, 3);
    EXPECT_EQ(d->components, 2);
    EXPECT_EQ(d->restartInterval, kLosslessJpegNoRestart);
    EXPECT_EQ(decodeAll(stream), samples);
}

TEST(LosslessJpeg, SingleComponentFrameDecodesWithAndWithoutStrayByte) {
    for (bool stray : {false, true}) {
        Frame f;
        f.width = 8;
        f.height = 4;
        f.strayByte = stray;
        const std::vector<uint16_t> samples = makeSamples(f, 3);
        EXPECT_EQ(decodeAll(encode(f, samples)), samples) << "stray byte " << stray;
    }
}

// Differences wrap modulo 65536, which this row of extremes depends on. Predicting from the left,
// 65535 after 0 is coded as -1, 0 after 65535 as +1, and 32768 after 0 as category 16 again.
TEST(LosslessJpeg, DecodesTheFullSixteenBitRangeIncludingCategorySixteen) {
    Frame f;
    f.precision = 16;
    f.width = 6;
    f.height = 2;
    // 0 after the start value 32768 is a difference of -32768: category 16, no extra bits.
    const std::vector<uint16_t> samples = {0, 65535, 0, 32768, 32767, 1, 65535, 0, 65535, 0, 1, 2};
    EXPECT_EQ(decodeAll(encode(f, samples)), samples);
}

TEST(LosslessJpeg, RestartEveryRowResynchronisesAfterDamage) {
    Frame f;
    f.restartEachRow = true;
    f.frameComponents = 2;
    f.width = 16;
    f.height = 6;
    const std::vector<uint16_t> samples = makeSamples(f, 11);
    std::vector<uint8_t> stream = encode(f, samples);
    {
        LosslessJpegDecoderPtr d(losslessJpegOpen(stream.data(), stream.size()));
        ASSERT_TRUE(d);
        // The interval counts pixels, not samples: a row of 16 pixels with two components has 32
        // samples but an interval of 16.
        EXPECT_EQ(d->restartInterval, 16);
    }
    ASSERT_EQ(decodeAll(stream), samples);

    // Damage the coded bytes of row 2 (between the second and third restart markers).
    std::vector<size_t> markers;
    // Inside coded data a real FF byte is followed by 00, so FF with D0 to D7 after it marks a
    // restart there and cannot be sample data.
    for (size_t i = 0; i + 1 < stream.size(); ++i) {
        if (stream[i] == 0xFF && stream[i + 1] >= 0xD0 && stream[i + 1] <= 0xD7) {
            markers.push_back(i);
        }
    }
    ASSERT_GE(markers.size(), 3u);
    // markers[0] ends row 0 and markers[1] ends row 1, so row 2 starts two bytes after markers[1]
    // and ends before markers[2]. The byte just before that marker is left as it is.
    for (size_t i = markers[1] + 2; i + 1 < markers[2]; ++i) {
        stream[i] = static_cast<uint8_t>(stream[i] ^ 0x5A);
        // A5 ^ 5A gives FF, which together with the next byte could read as a marker or as
        // stuffing. FE keeps the damage inside the row's data and the marker structure intact.
        if (stream[i] == 0xFF) {
            stream[i] = 0xFE;
        }
    }
    const std::vector<uint16_t> damaged = decodeAll(stream);
    ASSERT_EQ(damaged.size(), samples.size());
    int errors = 0;
    decodeAll(stream, nullptr, nullptr, &errors);
    EXPECT_GT(errors, 0);
    const size_t rowSize = 16 * 2;
    for (int row = 0; row < f.height; ++row) {
        const bool same =
            std::equal(samples.begin() + row * rowSize, samples.begin() + (row + 1) * rowSize,
                       damaged.begin() + row * rowSize);
        // Rows 3 to 5 must match as well: prediction starts afresh at each restart marker, so
        // wrong values from row 2 cannot carry over.
        EXPECT_EQ(same, row != 2) << "row " << row;
    }
}

TEST(LosslessJpeg, ChainsExtraSamplesOfASubsampledFirstComponent) {
    struct Case {
        int sampling;
        int frameComponents;
        int components;
    };
    // The sampling byte holds the horizontal factor in its high half and the vertical in its low
    // half. The first component gives their product in samples and each other component one: 0x21
    // with three components gives 2 + 2 = 4, 0x12 with two gives 2 + 1 = 3, 0x22 with three gives
    // 4 + 2 = 6.
    const Case cases[] = {{0x21, 3, 4}, {0x12, 2, 3}, {0x22, 3, 6}};
    for (const Case& c : cases) {
        Frame f;
        f.sampling = c.sampling;
        f.frameComponents = c.frameComponents;
        f.tables = 2;
        f.predictor = 1;
        f.width = 10;
        f.height = 5;
        ASSERT_EQ(f.components(), c.components);
        const std::vector<uint16_t> samples = makeSamples(f, 21);
        int components = 0;
        EXPECT_EQ(decodeAll(encode(f, samples), nullptr, &components), samples)
            << "sampling " << std::hex << c.sampling;
        EXPECT_EQ(components, c.components);
    }
}

TEST(LosslessJpeg, TwoTablesInOneSegmentServeTheLaterComponents) {
    Frame f;
    f.frameComponents = 4;
    f.tables = 2;
    f.predictor = 4;
    f.width = 12;
    f.height = 4;
    const std::vector<uint16_t> samples = makeSamples(f, 5);
    EXPECT_EQ(decodeAll(encode(f, samples)), samples);
}

// Hand-computed predictions for the pixel at row 1, column 1 with Ra = 10 (left), Rb = 20
// (above) and Rc = 30 (above-left) when its coded difference is 0.
TEST(LosslessJpeg, AppliesEachPredictorFormulaToItsNeighbours) {
    // Indexed by predictor number; entry 0 is not used. Predictor 4 gives 10 + 20 - 30 = 0, 5
    // gives 10 + (20 - 30) / 2 = 5, 6 gives 20 + (10 - 30) / 2 = 10, and 7 gives (10 + 20) / 2 =
    // 15.
    const int expected[8] = {0, 10, 20, 30, 0, 5, 10, 15};
    for (int predictor = 1; predictor <= 7; ++predictor) {
        Frame f;
        f.predictor = predictor;
        f.width = 2;
        f.height = 2;
        const HuffmanCode codes[2] = {makeCode(false), makeCode(true)};
        std::vector<uint8_t> out;
        // The stream is put together by hand, without encode(), so that the differences are fixed
        // here and a prediction mistake in the encoder cannot cancel the same one in the decoder.
        writeHeaders(f, codes, out);
        BitWriter w(out);
        // Row 0: 30, 20 (start value 2048); row 1: 10 (predicted from 30 above), then 0.
        for (int diff : {30 - 2048, 20 - 30, 10 - 30, 0}) {
            writeDiff(w, codes[0], diff);
        }
        // The pending bits must be written out before the end marker is appended, or the last
        // difference would not precede it.
        w.flush();
        put16(out, 0xFFD9);
        const std::vector<uint16_t> s = decodeAll(out);
        ASSERT_EQ(s.size(), 4u);
        EXPECT_EQ(s[3], expected[predictor]) << "predictor " << predictor;
    }
}

TEST(LosslessJpeg, BuildsCanonicalLookupTable) {
    // One code of length 1 (symbol 5), one of length 2 (symbol 7), two of length 3 (1, 2).
    std::vector<uint8_t> def(16, 0);
    // def[i] is the number of codes of length i + 1; the symbols follow the 16 counts in code
    // order. The final 0xEE belongs to no code, so the cursor must stop before it, at 16 + 4 = 20.
    def[0] = 1;
    def[1] = 1;
    def[2] = 2;
    def.insert(def.end(), {5, 7, 1, 2, 0xEE});
    const uint8_t* cursor = def.data();
    const std::vector<uint16_t> t = buildHuffmanLookup(&cursor, def.data() + def.size());
    EXPECT_EQ(cursor, def.data() + 20);
    // The first entry is the index width, the longest code length 3; then come 2^3 = 8 entries of
    // length * 256 + symbol. Code 0 fills the four indexes 000 to 011 with 0x105, code 10 fills
    // two with 0x207, and 110 and 111 take one each.
    const std::vector<uint16_t> expected = {3,     0x105, 0x105, 0x105, 0x105,
                                            0x207, 0x207, 0x301, 0x302};
    EXPECT_EQ(t, expected);

    std::vector<uint8_t> none(16, 0);
    cursor = none.data();
    // A definition without codes is valid and gives width 0 with a single zero entry, which
    // differs from the empty vector that signals refusal.
    EXPECT_EQ(buildHuffmanLookup(&cursor, none.data() + none.size()),
              (std::vector<uint16_t>{0, 0}));

    // Symbols missing at the end of the definition: refused, cursor kept.
    cursor = def.data();
    // 18 bytes hold the counts and only two of the four symbols; the 10 bytes used below end
    // within the counts themselves.
    EXPECT_TRUE(buildHuffmanLookup(&cursor, def.data() + 18).empty());
    EXPECT_EQ(cursor, def.data());
    EXPECT_TRUE(buildHuffmanLookup(&cursor, def.data() + 10).empty());
}

TEST(LosslessJpeg, RefusesMalformedHeaders) {
    Frame f;
    f.frameComponents = 2;
    f.width = 4;
    f.height = 2;
    const std::vector<uint8_t> good = encode(f, makeSamples(f, 1));
    ASSERT_FALSE(decodeAll(good).empty());
    // Returns the offset of the marker's FF byte. The search starts after the two SOI bytes, so 0
    // can stand for "not found" and the assertion below catches it. From that offset, +2 and +3
    // are the segment length and +4 is the first payload byte.
    auto find = [&](uint8_t code) {
        for (size_t i = 2; i + 1 < good.size(); ++i) {
            if (good[i] == 0xFF && good[i + 1] == code) {
                return i;
            }
        }
        return size_t{0};
    };
    const size_t dht = find(0xC4);
    const size_t sof = find(0xC3);
    const size_t sos = find(0xDA);
    ASSERT_TRUE(dht && sof && sos);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Each case edits a fresh copy of the good stream, so edits do not add up.
    auto with = [&](const char* what, auto edit) {
        std::vector<uint8_t> b = good;
        edit(b);
        cases.push_back({what, b});
    };
    with("no SOI", [](auto& b) { b[1] = 0xD9; });
    with("marker without FF", [&](auto& b) { b[dht] = 0x12; });
    // The length field counts its own two bytes, so 2 is the smallest legal value.
    with("segment length below 2", [&](auto& b) {
        b[dht + 2] = 0;
        b[dht + 3] = 1;
    });
    with("segment past the end", [&](auto& b) { b[sof + 2] = 0xFF; });
    with("ends before the scan", [&](auto& b) { b.resize(sos + 3); });
    with("no table 0", [&](auto& b) { b[dht + 4] = 0x03; });
    with("too many components", [&](auto& b) {
        b[sof + 4 + 7] = 0x22;
        b[sof + 4 + 5] = 4;
    });
    with("precision 0", [&](auto& b) { b[sof + 4] = 0; });
    with("precision above 16", [&](auto& b) { b[sof + 4] = 17; });
    // The scan payload is a count byte, two bytes for each of the 2 components, two more
    // parameters, then the point transform at offset 7. A transform of 12 leaves no bits of a
    // 12-bit sample.
    with("point transform eats the precision", [&](auto& b) { b[sos + 4 + 1 + 2 * 2 + 2] = 12; });
    with("zero width", [&](auto& b) {
        b[sof + 4 + 3] = 0;
        b[sof + 4 + 4] = 0;
    });
    // Offset 6 after the table's class and id byte is the count for length 7; 200 symbols there
    // run beyond the segment.
    with("table past its segment", [&](auto& b) { b[dht + 4 + 1 + 6] = 200; });
    // Nine components would need 1 + 9 * 2 + 3 = 22 payload bytes, but the segment has 8.
    with("scan header too short", [&](auto& b) { b[sos + 4] = 9; });
    for (const Case& c : cases) {
        EXPECT_EQ(losslessJpegOpen(c.bytes.data(), c.bytes.size()), nullptr) << c.what;
    }
    EXPECT_EQ(losslessJpegOpen(good.data(), 1), nullptr);
    EXPECT_EQ(losslessJpegOpen(nullptr, 0), nullptr);
}

TEST(LosslessJpeg, TruncatedDataStillDeliversEveryRowWithoutOverrun) {
    Frame f;
    f.width = 32;
    f.height = 8;
    const std::vector<uint16_t> samples = makeSamples(f, 9);
    std::vector<uint8_t> stream = encode(f, samples);
    // Cut the coded data in the middle: rows are still delivered (wrong, not uninitialised), and
    // nothing reads beyond the buffer (checked under the sanitizers).
    const size_t cut = stream.size() - (stream.size() - 40) / 2;
    // A separate vector instead of a smaller size over the same buffer: a read past the cut then
    // leaves the allocation, where the sanitizers can notice it. A 240-byte stream, for example,
    // would be cut to 140 bytes.
    std::vector<uint8_t> shortStream(stream.begin(), stream.begin() + static_cast<long>(cut));
    int errors = 0;
    EXPECT_EQ(decodeAll(stream, nullptr, nullptr, &errors), samples);
    EXPECT_EQ(errors, 0);
    const std::vector<uint16_t> out = decodeAll(shortStream, nullptr, nullptr, &errors);
    EXPECT_EQ(out.size(), samples.size());
    EXPECT_NE(out, samples);
    EXPECT_GT(errors, 0);
}

// Replays the fuzz target's corpus through the fuzzer's own body, so what the fuzzer found stays
// fixed on ordinary builds too.
TEST(LosslessJpeg, ReplaysTheFuzzCorpus) {
    const std::filesystem::path dir = image_test::imageTestDataDir() + "/fuzz/lossless_jpeg";
    // Checked first because directory_iterator throws when the directory is missing.
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << "no corpus at " << dir;
    size_t files = 0;
    size_t accepted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string bytes = image_test::readBytes(entry.path().string());
        SCOPED_TRACE(entry.path().string());
        accepted += fuzzLosslessJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++files;
    }
    // Without these two checks an empty directory, or a corpus for which the body returns 0
    // throughout, would pass unnoticed.
    EXPECT_GT(files, 0u);
    EXPECT_GT(accepted, 0u);
}

}  // namespace lossless_jpeg_test

}  // namespace orb
