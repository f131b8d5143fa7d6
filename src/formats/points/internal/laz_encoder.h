#pragma once

// The LASzip compressed point stream of LAZ files (LASzip 2 layout, point formats 0 and 2):
// points are cut into chunks of kLazChunkSize; each chunk starts with its first point verbatim and
// codes the rest with an adaptive arithmetic coder (POINT10 and RGB12 items, version 2). The point
// data begins with the 64-bit position of the chunk table, which follows the last chunk and lists
// every chunk's size in bytes, itself arithmetic-coded.
//
// The encoder holds the records of as many chunks as the worker pool has threads (kLazChunkSize
// points each; the thread count is read once, at construction), codes those chunks in parallel,
// each with a coder started afresh, and hands them whole to its sink in chunk order: the bytes
// are the same for any thread count, and nothing of a chunk reaches the file before its coder
// has flushed.
//
// Threads: one caller at a time; the chunks are coded on the worker pool (parallel_for.h).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orb::internal {

inline constexpr std::uint32_t kLazChunkSize = 50000;
inline constexpr std::uint16_t kLazItemPoint10 = 6;
inline constexpr std::uint16_t kLazItemRgb12 = 8;

// The payload of the "laszip encoded" record (22204) for point format 0 (20-byte records) or 2
// (26 bytes: the point and its colour).
std::string lazVlrPayload(bool withColour);

// The adaptive binary arithmetic coder of LASzip: 32-bit interval, carries propagated back into
// the bytes already produced.
class LazArithmeticEncoder {
  public:
    struct BitModel {
        std::uint32_t bit0Count = 1, bitCount = 2, bit0Prob = 1u << 12;
        std::uint32_t untilUpdate = 4, updateCycle = 4;
        void update();
    };
    struct SymbolModel {
        explicit SymbolModel(std::uint32_t symbols);
        void update();
        std::uint32_t symbols = 0, lastSymbol = 0, totalCount = 0, updateCycle = 0;
        std::uint32_t untilUpdate = 0;
        std::vector<std::uint32_t> distribution, count;
    };

    // Starts a new stream into `out` (appended to); `out` holds room beyond the bytes produced
    // until done, which cuts it to them.
    void init(std::string* out);
    void encodeBit(BitModel& m, std::uint32_t bit);
    void encodeSymbol(SymbolModel& m, std::uint32_t symbol);
    void writeBits(std::uint32_t bits, std::uint32_t value);
    // Flushes the interval and the trailing bytes the decoder reads ahead.
    void done();

  private:
    void propagateCarry();
    void renormalise();
    std::string* out_ = nullptr;
    std::size_t start_ = 0;  // where this stream's bytes begin in *out_
    std::size_t used_ = 0;   // end of the bytes produced; *out_ is longer until done
    std::uint32_t base_ = 0, length_ = 0;
};

// LASzip's integer compressor: the correction real - predicted coded as its bit length k (per
// context) and then k bits, the top ones through a model of their own.
class LazIntegerCompressor {
  public:
    LazIntegerCompressor(std::uint32_t bits, std::uint32_t contexts);
    void init();
    void compress(LazArithmeticEncoder& enc, std::int32_t predicted, std::int32_t real,
                  std::uint32_t context = 0);
    // The bit length of the last correction.
    std::uint32_t k() const { return k_; }

  private:
    std::uint32_t bits_, contexts_, corrBits_, corrRange_;
    std::int32_t corrMin_, corrMax_;
    std::uint32_t k_ = 0;
    std::vector<LazArithmeticEncoder::SymbolModel> mBits_;
    LazArithmeticEncoder::BitModel corrector0_;
    std::vector<LazArithmeticEncoder::SymbolModel> corrector_;  // index k - 1
};

// The chunked LAZ point stream. `sink` receives the bytes in file order after the 8-byte chunk
// table position, which the caller writes (with lazChunkTablePlaceholder) and patches at finish.
class LazPointEncoder {
  public:
    using Sink = std::function<void(const std::string&)>;
    LazPointEncoder(bool withColour, Sink sink);
    ~LazPointEncoder();
    // One record of point format 0 (20 bytes) or 2 (26 bytes).
    void write(const std::uint8_t* record);
    // `count` such records, one after the other: as many calls of write.
    void writeRecords(const std::uint8_t* records, std::size_t count);
    // Ends the last chunk and writes the chunk table. Returns the number of bytes the stream took
    // after the 8-byte table position, i.e. the offset of the chunk table from the end of that
    // position field.
    std::uint64_t finish();

  private:
    struct State;
    // Codes the chunks of the pending records on the worker pool and hands them to the sink in
    // order.
    void codePending();
    bool withColour_ = false;
    std::size_t recordBytes_ = 26;
    Sink sink_;
    int threads_ = 1;
    std::string pending_;                         // records of up to threads_ chunks, not coded
    std::vector<std::unique_ptr<State>> coders_;  // one per worker slot
    std::vector<std::string> coded_;              // the coded chunks of one round
    std::vector<std::uint32_t> chunkBytes_;
    std::uint64_t total_ = 0;
};

}  // namespace orb::internal
