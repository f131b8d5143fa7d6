#pragma once

// PointsWriterE57: an ASTM E57 file (E2807, version 1.0) of one scan: the root's format name,
// a GUID and version; the output coordinate system as WKT ("coordinateMetadata") when the export
// is georeferenced into a geographic or projected system; "data3D" with one scan (its own GUID,
// the software name, "cartesianBounds" of the written points) whose "points" compressed vector
// holds cartesianX, cartesianY and cartesianZ as scaled integers (the writer's offset and scale,
// PointsWriter::computeOffsetScale) and, when colours are on, colorRed, colorGreen and colorBlue
// from 0 to 255, bit-packed in data packets; an empty "images2D".
//
// The coordinate fields span the whole 32-bit range, so no point is dropped whatever the extent
// computed before the write (the extent of a dense cloud is taken from a coarse level). GUIDs
// are random (version 4), from the operating system's random source.
//
// The file is written through the checked pages of the format (internal/e57_pages.h), under a
// temporary name renamed into place at close.
//
// Threads: one thread at a time. Fails: open false when the file cannot be created; writePoint
// false for a non-finite coordinate; close false when any write failed (the destination
// untouched then).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/points/internal/e57_pages.h"
#include "formats/points/internal/points_file_writer.h"

namespace orb {

class PointsWriterE57 : public internal::PointsFileWriter {
  public:
    // Colours on by default.
    PointsWriterE57();
    ~PointsWriterE57() override;
    std::int32_t capabilities() const override { return Binary | Colors; }
    bool needsBounds() const override { return true; }
    [[nodiscard]] bool open(const std::string& path) override;
    [[nodiscard]] bool writePoint(const PointRecord& point) override;
    [[nodiscard]] bool close() override;

    // "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}" in upper-case hexadecimal, Y one of 8, 9, A, B:
    // a random version 4 GUID.
    static std::string makeGuid();

  private:
    // One field's bit-packed values not yet placed in a data packet.
    struct BitStream {
        std::string bytes;
        std::uint64_t pending = 0;  // bits not yet forming a byte, lowest first
        int pendingBits = 0;
        void put(std::uint64_t value, int bits);
        void flushPartialByte();
    };

    [[nodiscard]] bool writePacket();
    std::string xmlSection() const;

    std::unique_ptr<internal::E57PageWriter> pages_;
    std::vector<BitStream> streams_;
    std::uint64_t count_ = 0;
    std::uint64_t sectionStart_ = 0;  // logical offset of the binary section
    std::uint64_t firstPacket_ = 0;   // logical offset of its first data packet
    std::int32_t minimum_[3] = {0, 0, 0};
    std::int32_t maximum_[3] = {0, 0, 0};
    std::string rootGuid_;
    std::string scanGuid_;
};

}  // namespace orb
