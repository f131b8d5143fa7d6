#pragma once

// PointsWriterU3D: a point cloud as a Universal 3D file (ECMA-363, ".u3d") of one point set, in
// the uncompressed profile (formats/mesh/u3d_points.h): positions quantised to the largest
// distance from the mean over 2^24, colours exact, normals when `normals` is set (off by
// default). The points are held until close, which writes the file under a temporary name and
// renames it into place.
//
// Georeferenced coordinates: readers place the points through the float translation of the
// model node, so an axis whose coordinates reach 32768 units has the automatic shift of float
// files (automaticFloatShift, formats/mesh/mesh_writer.h) subtracted; the format has no place
// to state it, so it is logged and kept in shift().
//
// Threads: one thread at a time. Fails: open false when the file cannot be created; writePoint
// false for a non-finite coordinate or past 2^32 - 1 points; close false when a write failed
// (nothing under the final name then).

#include <cstdint>
#include <string>
#include <vector>

#include "formats/mesh/u3d_points.h"
#include "formats/points/internal/points_file_writer.h"
#include "foundation/vector.h"

namespace orb {

class PointsWriterU3D : public internal::PointsFileWriter {
  public:
    PointsWriterU3D();
    std::int32_t capabilities() const override { return Binary | Colors | Normals; }
    [[nodiscard]] bool open(const std::string& path) override;
    [[nodiscard]] bool writePoint(const PointRecord& point) override;
    [[nodiscard]] bool close() override;
    // What the last close subtracted from every position (zero before one).
    const vector3<double>& shift() const { return shift_; }

  private:
    std::vector<U3dPoint> points_;
    vector3<double> shift_;
};

// PointsWriterPDF: the same point set laid into a one-page 3D PDF (".pdf") through the PDF writer
// installed with setPdf3dWriter (formats/mesh/pdf3d.h), with `viewpoint` carried into output
// coordinates as the initial view and `comment` on the page. The U3D data goes to a temporary
// file beside the path, which is removed whatever happens; the PDF writer writes the path.
//
// Threads: one thread at a time. Fails: as PointsWriterU3D, and close false ("Can't write 3D PDF:
// <reason>") when the PDF step fails, leaving no file of this export under the path (any file
// there before stays); without an installed PDF writer every close fails so.
class PointsWriterPDF : public PointsWriterU3D {
  public:
    std::int32_t capabilities() const override { return Binary | Colors | Normals | Comment; }
    [[nodiscard]] bool open(const std::string& path) override;
    [[nodiscard]] bool close() override;
    void discard() override;

  private:
    std::string pdfPath_;
    std::string u3dPath_;  // the temporary U3D file beside the PDF
};

}  // namespace orb
