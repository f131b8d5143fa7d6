#pragma once

// The point writers whose header carries the point count: PLY ("vertex" element of double x, y,
// z, optional nx, ny, nz and uchar red, green, blue; binary little-endian with float normals, or
// ASCII with every real in fixed notation), the Expe point set (the same records under its own
// header, whose binary positions stay r32: see below) and CL3 (a 120-byte binary header, then
// x, y, z as doubles, an intensity float and optional colour bytes). Each writes a provisional
// header with count 0 at open and the final one over it at close: the PLY and Expe counts are
// left-justified in 12 characters, the CL3 count is a 32-bit integer, so the header keeps its
// length. No class and no faces are written.
//
// PLY positions are doubles in both encodings, so georeferenced coordinates (a UTM northing of
// 5234567.891) keep their millimetres: float would put them on 0.5 m steps. The Expe point set
// keeps its r32 binary positions (the type its readers are known to take): export it in a
// local or shifted system.
//
// Threads: one thread at a time. Fails: open false when the file cannot be created; writePoint
// false beyond the count field (999999999999 points for PLY and Expe, 2^32 - 1 for CL3); close
// false when any write failed (the destination untouched then).

#include <cstdint>
#include <ctime>
#include <string>

#include "formats/points/internal/points_file_writer.h"

namespace orb {

// Capabilities: precision, binary, colours, normals; all on by default.
class PointsWriterPLY : public internal::PointsFileWriter {
  public:
    PointsWriterPLY();
    std::int32_t capabilities() const override { return Precision | Binary | Colors | Normals; }
    [[nodiscard]] bool open(const std::string& path) override;
    [[nodiscard]] bool writePoint(const PointRecord& point) override;
    [[nodiscard]] bool close() override;

  protected:
    // The header for `count` points.
    virtual std::string header(std::uint64_t count) const;
    // Binary positions as doubles (PLY) or floats (Expe).
    virtual bool doublePositions() const { return true; }

  private:
    std::uint64_t count_ = 0;
    std::string record_;
};

// "[Expe/PointSet/Binary/0.2]" or "[Expe/PointSet/Ascii/0.2]", the properties, "nofpoints"
// and "data"; the records of the PLY writer with the same options.
class PointsWriterExpe : public PointsWriterPLY {
  protected:
    std::string header(std::uint64_t count) const override;
    bool doublePositions() const override { return false; }
};

// Capabilities: binary, colours; colours on by default. Intensity = float(0.3 red + 0.59 green +
// 0.11 blue) / 255.
class PointsWriterCL3 : public internal::PointsFileWriter {
  public:
    PointsWriterCL3();
    std::int32_t capabilities() const override { return Binary | Colors; }
    [[nodiscard]] bool open(const std::string& path) override;
    [[nodiscard]] bool writePoint(const PointRecord& point) override;
    [[nodiscard]] bool close() override;

    // The 120-byte header for `count` points written at `when` (UTC).
    std::string header(std::uint32_t count, std::time_t when) const;

  private:
    std::uint64_t count_ = 0;
};

}  // namespace orb
