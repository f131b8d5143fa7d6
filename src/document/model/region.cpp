/*
 * Converts a ChunkTransform to and from a 4 x 4 matrix. matrix() reads the parts through the
 * accessors, which put the identity in place of an unflagged part, whereas setMatrix() writes the
 * fields directly and raises all three flags.
 */
#include "document/model/region.h"

#include <cmath>

namespace orb {

vector3<double> ChunkTransform::translation() const {
    return hasTranslation ? translation_ : vector3<double>();
}

Matrix3x3 ChunkTransform::rotation() const {
    return hasRotation ? rotation_ : Matrix3x3::identity();
}

double ChunkTransform::scale() const {
    return hasScale ? scale_ : 1.0;
}

Matrix4x4 ChunkTransform::matrix() const {
    const vector3<double> t = translation();
    const Matrix3x3 r = rotation();
    const double s = scale();
    Matrix4x4 m;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = s * r(i, j);
        }
        m(i, 3) = t[i];
    }
    m(3, 3) = 1;
    return m;
}

void ChunkTransform::setMatrix(const Matrix4x4& m) {
    translation_ = vector3<double>(m(0, 3), m(1, 3), m(2, 3)) / m(3, 3);
    double n[3];
    for (int j = 0; j < 3; ++j) {
        n[j] = std::sqrt(m(0, j) * m(0, j) + m(1, j) * m(1, j) + m(2, j) * m(2, j));
        // A zero column gets the factor 0 and stays zero, where a division would fill it with NaN.
        const double inv = n[j] > 0 ? 1 / n[j] : 0;
        for (int i = 0; i < 3; ++i) {
            rotation_(i, j) = m(i, j) * inv;
        }
    }
    // Column lengths 1, 5 and 7 give sqrt(75 / 3) = 5. With unequal lengths like these, matrix()
    // does not give m back, since one scale then stands for all three columns.
    const double mean = (n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 3;
    scale_ = mean > 0 ? std::sqrt(mean) : 0;
    hasTranslation = hasRotation = hasScale = true;
}

}  // namespace orb
