#pragma once

// PointsWriterLAS: ASPRS LAS files. LAS 1.2 with point data format 2 (26-byte records with
// colour) or 0 (20 bytes, colours off) and the georeferencing as GeoTIFF key records; LAS 1.4
// with point data format 7 or 6 (36 or 30 bytes, the coordinate system as a WKT record) when the
// points need it: a class above 31, which LAS 1.2 keeps in five bits (the three above are flags),
// or more than 2^32 - 1 points, which its 32-bit count cannot hold. The version is chosen at open
// from what the base knows of the write (expectedMaxClass, expectedPointCount); a point that the
// chosen version cannot hold is refused, and the export fails, rather than stored wrongly.
//
// Coordinates are quantised with the writer's offset and scale (PointsWriter::computeOffsetScale,
// run by the base before open): rounded half away from zero and clamped to +-2147483647.
// Intensity = 257 x trunc(0.3 red + 0.59 green + 0.11 blue); colours are scaled by 257; one
// return of one, scan direction flag set, point source 1. The header is written at open with
// count 0 and over it at close with the count and the box of the stored coordinates (the offset
// on every axis when no point was written).
//
// The compressed form (LAZ) is the same LAS 1.2 file with point format 128 or 130 (bit 7: the
// records are LASzip-compressed), a "laszip encoded" record describing the layout and the points
// as LASzip's chunked arithmetic-coded stream (internal/laz_encoder.h). Points that need LAS 1.4
// are refused for LAZ at open, with a message in the log: its compressed layout is not written.
//
// Uncompressed records are formatted into a block of kBlockRecords records, which goes to the
// file whole when full and at close; a batch's records go to the file whole.
//
// Threads: one thread at a time, but formatBatch runs on any number of threads at once, beside
// at most one writeBatch of an uncompressed file. Fails: open false (nothing created) when the
// file cannot be created or a compressed writer's points need LAS 1.4; writePoint false for a
// non-finite coordinate, a class the version cannot hold (or outside 0..255) or a count beyond
// it; close false when any write failed (the destination untouched then).

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "formats/points/internal/points_file_writer.h"

namespace orb {

namespace internal {
class LazPointEncoder;
}

class PointsWriterLAS : public internal::PointsFileWriter {
  public:
    // Records formatted before a block goes to the file (53 KiB of 26-byte records).
    static constexpr std::size_t kBlockRecords = 2048;

    // Colours on by default.
    explicit PointsWriterLAS(bool compressed = false);
    ~PointsWriterLAS() override;
    std::int32_t capabilities() const override { return Binary | Colors; }
    bool needsBounds() const override { return true; }
    bool storesNormals() const override { return false; }
    [[nodiscard]] bool open(const std::string& path) override;
    [[nodiscard]] bool writePoint(const PointRecord& point) override;
    [[nodiscard]] bool close() override;
    // Batches of records formatted on any thread (the dense walk's parallel path): the same
    // records, checks and messages as writePoint.
    std::unique_ptr<PointBatch> newBatch() const override;
    [[nodiscard]] bool formatBatch(const PointRecord* points, std::size_t count,
                                   PointBatch& batch) const override;
    [[nodiscard]] bool writeBatch(PointBatch& batch) override;
    // Uncompressed batches only: LAZ codes its chunks on the worker pool when a batch fills them.
    bool writesBatchesAlongside() const override { return !compressed_; }

    bool compressed() const { return compressed_; }
    // The minor version of the file being written (2 or 4); set by open.
    int versionMinor() const { return minor_; }
    // The minor version open would choose for the current expectations: 4 when expectedMaxClass
    // is above 31 or expectedPointCount above 2^32 - 1, else 2.
    int chooseVersionMinor() const;
    // The public header block and the records that follow it, for `count` points, in the chosen
    // version, stamped with the date of `when` (UTC).
    std::string header(std::uint64_t count, std::time_t when) const;

  private:
    bool compressed_ = false;
    int minor_ = 2;
    std::int32_t minimum_[3] = {0, 0, 0};
    std::int32_t maximum_[3] = {0, 0, 0};
    std::uint64_t count_ = 0;
    std::string block_;          // the records not yet written, kBlockRecords of them at most
    std::size_t blockUsed_ = 0;  // bytes of block_ in use

    void flushBlock();
    // The record of one point into `record` (up to 36 bytes), its quantised coordinates widening
    // the box; 0, with the reason in `error`, for a point the version cannot hold.
    // Threads: reads the settings only; any number of callers at once.
    std::size_t formatRecord(const PointRecord& point, char* record, std::int32_t* minimum,
                             std::int32_t* maximum, std::string& error) const;
    // True when `more` points still fit the version's count; false, logged, otherwise.
    bool countFits(std::uint64_t more) const;
    std::size_t dataOffset_ = 0;                          // where the point data starts
    std::unique_ptr<internal::LazPointEncoder> encoder_;  // while a LAZ file is open
};

// The quantised coordinate (value - offset) / scale: rounded half away from zero, clamped to
// +-2147483647. The value must be finite.
std::int32_t quantiseLasCoordinate(double value, double offset, double scale);

}  // namespace orb
