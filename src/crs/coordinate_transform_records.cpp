#include "crs/coordinate_transform_records.h"

#include <cmath>

namespace orb {

void Viewpoint::inverseTransform(Viewpoint& view, const Matrix4x4& t) {
    const Matrix4x4 inv = inverse(t);
    const vector3<double>& c = view.coo;
    const double w = inv(3, 0) * c.x + inv(3, 1) * c.y + inv(3, 2) * c.z + inv(3, 3);
    const vector3<double> h = transformPoint(inv, c);
    view.coo = h / w;
    view.rot = rotationPart(inv) * view.rot;
    double sum = 0;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            sum += t(r, k) * t(r, k);
        }
    }
    view.mag /= std::sqrt(sum / 3);
}

}  // namespace orb
