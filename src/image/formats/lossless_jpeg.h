#pragma once

// Decoding of lossless JPEG (SOF3) streams as camera raw files store their sensor data.
//
// Borrows: the compressed stream in memory, kept alive by the caller until the decoder is closed.
// Threads: a decoder state is used by one thread at a time. Fails: only a malformed header makes
// losslessJpegOpen fail; a corrupt stream yields wrong samples.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orb {

// Decoder of lossless JPEG streams (the predictive, Huffman-coded process with the SOF3 frame
// type) as camera raw files store their sensor data. It handles one scan of interleaved
// components, Huffman tables 0 to 3, predictors 1 to 7, a point transform, restart intervals that
// begin at row boundaries, and a first component that carries several samples per pixel position
// (sampling factors above 1), each continuing the prediction of the one before.
//
// The whole compressed stream is held in memory by the caller, who keeps it alive until the
// decoder is closed; rows are delivered one at a time as 16-bit samples, in order 0, 1, 2 ...
// Decoding itself never fails: a corrupt stream yields wrong samples (and resynchronises at the
// next restart marker); only a malformed header makes losslessJpegOpen fail.

// Number of component slots: vertical predictors and Huffman lookups. A frame with more
// components (frame components plus extra samples) cannot be decoded.
inline constexpr int kLosslessJpegSlots = 6;

// Number of Huffman tables a stream can define (DHT ids 0 to 3).
inline constexpr int kLosslessJpegTables = 4;

// Restart interval meaning "no restart interval".
inline constexpr int kLosslessJpegNoRestart = 2147483647;

// Decoder state. The header fields are filled by losslessJpegOpen; callers read width, height,
// components and bits and treat the rest as private.
struct LosslessJpegDecoder {
    int bits = 0;          // sample precision of the frame minus the point transform of the scan
    int height = 0;        // lines of the frame
    int width = 0;         // samples per line of the frame
    int components = 0;    // frame components plus extra samples: samples per pixel position
    int extraSamples = 0;  // extra samples of the first component (0 to 3)
    int predictor = 0;     // predictor selection value of the scan (1 to 7)
    int restartInterval = kLosslessJpegNoRestart;
    int verticalPredictors[kLosslessJpegSlots] = {};
    int lookupSlot[kLosslessJpegSlots] = {-1, -1, -1, -1, -1, -1};  // table per slot, -1 none
    // Huffman lookup tables by DHT id; empty when not defined. Layout: see buildHuffmanLookup.
    std::vector<uint16_t> tables[kLosslessJpegTables];
    std::vector<uint16_t> rows;  // two rows of width * components samples, even rows first
    uint32_t bitBuffer = 0;
    int validBits = 0;  // may turn negative after a coding error
    bool markerMet = false;
    // Codes that ran past a marker or the end of the data, or named no valid difference
    // category, since open. Always 0 for an intact stream: callers that need every sample can
    // refuse the result otherwise.
    int codingErrors = 0;
    const uint8_t* dataStart = nullptr;
    const uint8_t* dataEnd = nullptr;
    const uint8_t* cursor = nullptr;
};

// Parses the segments of `data` (size bytes) up to and including the scan header and prepares
// decoding. Null when the stream does not start with SOI in its second byte, a marker or segment
// length is invalid, a segment or table runs past the data or its payload, the data ends before
// the scan header, no frame header precedes it (or it has no samples per line), the frame has
// more than kLosslessJpegSlots components, the precision after the point transform is not 1 to
// 16, or no Huffman table 0 exists. One stray byte after a single-component frame header (as
// some Canon encoders write) is skipped when it is not the start of the next marker.
LosslessJpegDecoder* losslessJpegOpen(const uint8_t* data, size_t size);

// Decodes the next row and returns width * components samples (the samples of one pixel
// position adjacent, positions left to right). Rows must be requested as 0, 1, 2 ... in order;
// the pointer stays valid until the next call or losslessJpegClose. Null only for a null decoder.
const uint16_t* losslessJpegRow(LosslessJpegDecoder* decoder, int row);

// Releases the decoder (null is allowed).
void losslessJpegClose(LosslessJpegDecoder* decoder);

// Builds a Huffman lookup table from a DHT table definition (16 code counts for lengths 1 to 16,
// then the symbols in code order) found at *cursor, reading nothing at or beyond `end`, and
// advances *cursor past it. Element 0 of the table is max, the longest code length (0 to 16);
// element 1 + c, for every max-bit value c, holds (code length << 8) | symbol of the code that is
// a prefix of c (0 where no code is). A table without codes is {0, 0}. Empty result (cursor not
// moved) when the definition runs past `end`.
std::vector<uint16_t> buildHuffmanLookup(const uint8_t** cursor, const uint8_t* end);

// Decodes one difference value with the lookup table (internal step, exposed for tests).
int losslessJpegDiff(LosslessJpegDecoder* decoder, const std::vector<uint16_t>& table);

// Owning handle: closes the decoder when it goes out of scope.
struct LosslessJpegCloser {
    void operator()(LosslessJpegDecoder* decoder) const { losslessJpegClose(decoder); }
};
using LosslessJpegDecoderPtr = std::unique_ptr<LosslessJpegDecoder, LosslessJpegCloser>;

}  // namespace orb
