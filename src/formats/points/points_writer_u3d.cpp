#include "formats/points/points_writer_u3d.h"

#include <cmath>

#include "foundation/log.h"

namespace orb {

PointsWriterU3D::PointsWriterU3D() {
    normals = false;
}

bool PointsWriterU3D::open(const std::string& path) {
    points_.clear();
    return file_.open(path);
}

bool PointsWriterU3D::writePoint(const PointRecord& p) {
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
    std::string error;
    const bool written = writeU3dPointSet(file_.stream(), points_, normals, colors, error);
    std::vector<U3dPoint>().swap(points_);
    if (!written) {
        logErr() << "Can't write U3D: " << error << std::endl;
        file_.discard();
        return false;
    }
    return finish();
}

}  // namespace orb
