/*
 * Holds the points in memory and encodes them in close, since the shift depends on the bounds of
 * the whole cloud. PointsWriterPDF runs the same steps on a scratch U3D file beside the document.
 * Its close then hands that file to the PDF writer, with a viewpoint moved by the same shift, and
 * removes it.
 */
#include "formats/points/points_writer_u3d.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "formats/mesh/mesh_writer.h"
#include "formats/mesh/pdf3d.h"
#include "foundation/file_utils.h"
#include "foundation/output_file.h"

#include "foundation/log.h"

namespace orb {

PointsWriterU3D::PointsWriterU3D() {
    normals = false;
}

bool PointsWriterU3D::open(const std::string& path) {
    // Drops points left from an export that was never closed.
    points_.clear();
    return file_.open(path);
}

bool PointsWriterU3D::writePoint(const PointRecord& p) {
    // Refused on arrival, because an infinite coordinate would reach the bounds and the shift
    // taken from them, and so affect every point.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
        logErr() << "Can't write U3D: a point has a non-finite coordinate" << std::endl;
        return false;
    }
    if (points_.size() >= 0xFFFFFFFFu) {
        logErr() << "Can't write U3D: more points than a point set holds" << std::endl;
        return false;
    }
    U3dPoint u;
    u.position = {p.x, p.y, p.z};
    u.normal = {p.nx, p.ny, p.nz};
    u.colour = {p.red, p.green, p.blue};
    points_.push_back(u);
    return true;
}

bool PointsWriterU3D::close() {
    if (!file_.isOpen()) {
        return false;
    }
    // Positions are read through a float node translation: georeferenced ones go out less a
    // shift, which the format has no place to state.
    std::array<double, 3> low, high;
    // Starting from reversed infinities lets the first point set both bounds. Without points they
    // stay reversed.
    low.fill(std::numeric_limits<double>::infinity());
    high.fill(-std::numeric_limits<double>::infinity());
    for (const U3dPoint& p : points_) {
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], p.position[a]);
            high[a] = std::max(high[a], p.position[a]);
        }
    }
    shift_ = automaticFloatShift(low, high);
    logFloatShift("U3D", shift_);
    for (U3dPoint& p : points_) {
        // Subtracted in double precision, before the encoder sees the values.
        p.position = {p.position[0] - shift_.x, p.position[1] - shift_.y, p.position[2] - shift_.z};
    }
    std::string error;
    const bool written = writeU3dPointSet(file_.stream(), points_, normals, colors, error);
    // Swapping with an empty vector releases the memory, which clear would keep. It is done before
    // the result is tested, so a failure frees it too.
    std::vector<U3dPoint>().swap(points_);
    if (!written) {
        logErr() << "Can't write U3D: " << error << std::endl;
        file_.discard();
        return false;
    }
    return finish();
}

namespace {

// The overload with an error code does not throw, and a file that is already gone is no error, so
// this can be called after any failure.
void removeQuietly(const std::string& path) {
    std::error_code ignored;  // a leftover temporary only costs space
    std::filesystem::remove(path, ignored);
}

}  // namespace

bool PointsWriterPDF::open(const std::string& path) {
    discard();
    // The points go to a scratch file beside the document, claimed with it.
    OutputFile scratch(path);
    if (!scratch.isOpen()) {
        logErr() << scratch.error() << std::endl;
        return false;
    }
    // From here the scratch file is this method's to remove, until u3dPath_ takes it over.
    const std::string u3d = scratch.release();
    if (!PointsWriterU3D::open(u3d)) {
        removeQuietly(u3d);
        return false;
    }
    // Set only once the base is open: a non-empty u3dPath_ is what close and discard take as an
    // export in progress.
    pdfPath_ = path;
    u3dPath_ = u3d;
    return true;
}

bool PointsWriterPDF::close() {
    if (u3dPath_.empty()) {
        return false;
    }
    // Copied and cleared first, so every way out leaves no export in progress and a second close
    // returns false.
    const std::string pdf = pdfPath_, u3d = u3dPath_;
    pdfPath_.clear();
    u3dPath_.clear();
    // Must run before the PDF step: it completes the scratch file and sets the shift used below.
    if (!PointsWriterU3D::close()) {
        removeQuietly(u3d);
        return false;
    }
    // The view orbits the scene as the U3D data hold it, less their shift.
    Viewpoint view = transform.transformViewpoint(viewpoint);
    // The shift is in output coordinates, so it is subtracted after the transform.
    view.coo = view.coo - shift();
    std::string reason;
    const bool written = writePdf3d(pdf, u3d, view, comment, reason);
    removeQuietly(u3d);
    if (!written) {
        logErr() << "Can't write 3D PDF: " << reason << std::endl;
    }
    return written;
}

// Also called by open, where on a fresh writer the path is empty and no file is removed.
void PointsWriterPDF::discard() {
    PointsWriterU3D::discard();
    if (!u3dPath_.empty()) {
        removeQuietly(u3dPath_);
    }
    pdfPath_.clear();
    u3dPath_.clear();
}

}  // namespace orb
