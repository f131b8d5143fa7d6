#pragma once

// The plain text point writers: XYZ (x y z [red green blue] [nx ny nz] per line), PTS (a
// count line, then x y z intensity red green blue), OBJ ("v" lines, "vn" lines when normals are
// on) and DXF (R12 POINT entities on layers named by class). Numbers in fixed notation with
// `precision` decimals, colours and counts as integers, one space between fields, lines ended by
// a line feed alone. Point handling as PointsWriter (points_writer.h); the files are written
// under a temporary name and renamed into place at close.
//
// Threads: one thread at a time. Fails: open false when the file cannot be created; close false
// when any write failed (the destination untouched then); PTS refuses a point beyond
// 999999999999 (the count field's width).

#include <cstdint>
#include <string>

#include "formats/points/internal/points_file_writer.h"

namespace orb {

// Capabilities: precision, colours, normals. Colours on, normals off by default.
class PointsWriterXYZ : public internal::PointsFileWriter {
  public:
    PointsWriterXYZ();
    std::int32_t capabilities() const override { return Precision | Colors | Normals; }
    [[nodiscard]] bool open(const std::string& path) override;
    [[nodiscard]] bool writePoint(const PointRecord& point) override;
    [[nodiscard]] bool close() override;
};

// First line: the point count left-justified in 12 characters, rewritten at close. Then seven
// fields a point: x y z intensity red green blue, intensity = trunc(0.3 red + 0.59 green +
// 0.11 blue). Capabilities: precision, colours (the colour is written whatever the option says).
class PointsWriterPTS : public internal::PointsFileWriter {
  public:
    PointsWriterPTS();
    std::int32_t capabilities() const override { return Precision | Colors; }
    [[nodiscard]] bool open(const std::string& path) override;
    [[nodiscard]] bool writePoint(const PointRecord& point) override;
    [[nodiscard]] bool close() override;

  private:
    std::uint64_t count_ = 0;
};

// "v x y z" a point and, when normals are on, "vn nx ny nz". Capabilities: precision, normals.
class PointsWriterOBJ : public internal::PointsFileWriter {
  public:
    PointsWriterOBJ();
    std::int32_t capabilities() const override { return Precision | Normals; }
    [[nodiscard]] bool open(const std::string& path) override;
    [[nodiscard]] bool writePoint(const PointRecord& point) override;
    [[nodiscard]] bool close() override;
};

// An R12 DXF of POINT entities, each on the layer of its class (dxfLayerOfClass).
// Capabilities: precision.
class PointsWriterDXF : public internal::PointsFileWriter {
  public:
    PointsWriterDXF();
    std::int32_t capabilities() const override { return Precision; }
    [[nodiscard]] bool open(const std::string& path) override;
    [[nodiscard]] bool writePoint(const PointRecord& point) override;
    [[nodiscard]] bool close() override;
};

// The DXF layer of a point class ("LIDAR_Ground_Shot" for 2); classes outside 0..18 share the
// layer of class 0.
const char* dxfLayerOfClass(std::int32_t pointClass);
// trunc(0.3 red + 0.59 green + 0.11 blue), summed in double precision in that order.
int colourIntensity(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

}  // namespace orb
