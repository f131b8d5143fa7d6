#pragma once

// The carrier of chunk-internal coordinates into output coordinates and back
// (CoordinateTransform), for exporters, importers and raster builders.
//
// Threads: a plain copyable value; only the constructors, set, setMatrix and setLongitudeCentre
// write it, every other operation may run on many threads at once. Fails: the CoordinateSystem
// errors pass through unchanged; a singular matrix raises nothing and gives non-finite inverse
// results (see the class).

#include <limits>

#include "crs/coordinate_system.h"
#include "crs/coordinate_transform_records.h"
#include "crs/projections.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

// The one object through which exporters, importers and raster builders carry chunk-internal
// coordinates into output coordinates and back.
//
// It holds a 4x4 matrix (row-major, acting on column vectors (x, y, z, 1), results divided by
// their fourth coordinate), a target CoordinateSystem, a post matrix applied after projection
// (callers put the export's shift there), and a flag. Plain state (flag clear): the matrix alone
// maps internal to output coordinates and the post matrix is the identity. Georeferenced state
// (flag set): the matrix maps internal coordinates to the target's geocentric coordinates,
// `CoordinateSystem::project` carries them into the target system and the post matrix follows.
//
// A plain copyable value without lock or cache: only the constructors, set, setMatrix and
// setLongitudeCentre write it; every other operation may run on many threads at once. set also
// works out the target system's per-system projection constants once (PreparedProjection, shared
// read-only between copies), so that transformPoint does only per-point arithmetic. Errors of the
// CoordinateSystem operations (vertical datum missing or out of range, invalid projection) pass
// through unchanged. A singular matrix raises nothing: its "inverse" is the zero matrix, so the
// inverse operations then give non-finite coordinates.
class CoordinateTransform {
  public:
    // Identity matrices, the empty system, plain state.
    CoordinateTransform() = default;
    // The default value, then setMatrix(matrix).
    explicit CoordinateTransform(const Matrix4x4& matrix);
    // The default value, then set(matrix, crs, shift).
    CoordinateTransform(const Matrix4x4& matrix, const CoordinateSystem& crs,
                        const Matrix4x4& shift);

    // Copies all three and enters the georeferenced state.
    void set(const Matrix4x4& matrix, const CoordinateSystem& crs, const Matrix4x4& postMatrix);
    // Copies the matrix, resets the post matrix to the identity and enters the plain state; the
    // held system stays as it was.
    void setMatrix(const Matrix4x4& matrix);

    // Into a geographic system: longitudes come out within half a turn of `centre` (in the
    // system's angular unit), so that a site across 180° E keeps one unbroken range (179.9 to
    // 180.1, not 179.9 and -179.9). NaN, the default, gives them as the system does (-180 to
    // 180 degrees). Other systems and the plain state ignore it.
    void setLongitudeCentre(double centre) { longitudeCentre_ = centre; }
    double longitudeCentre() const { return longitudeCentre_; }

    bool isGeoreferenced() const { return georeferenced_; }
    const CoordinateSystem& crs() const { return crs_; }
    const Matrix4x4& matrix() const { return matrix_; }
    const Matrix4x4& postMatrix() const { return postMatrix_; }

    // Internal point to output point: the matrix, then (georeferenced) project, the longitude
    // centre and the post matrix. In the plain state this is twelve multiply-adds and, unless
    // the matrix is affine, three divisions.
    vector3<double> transformPoint(const vector3<double>& p) const;
    // The exact reverse: (georeferenced) inverse post matrix and unproject, then the inverse
    // matrix. Inverses are computed on each call.
    vector3<double> inverseTransformPoint(const vector3<double>& q) const;
    // The rotation that turns directions at internal point p into the output frame (columns
    // normalised): the 3x3 part of the matrix (plain), or of postMatrix·localframe·matrix.
    Matrix3x3 localRotation(const vector3<double>& p) const;
    // A camera pose read from output coordinates back into internal ones: the reverse of how
    // the camera file writers carry a pose out (its axes, the first three columns, turned by
    // localRotation at its centre; the centre, the last column, by transformPoint). The centre
    // goes through inverseTransformPoint, the axes through the inverse of localRotation at the
    // centre found (its transpose when that is a rotation to the last bit); their lengths stay.
    // The bottom row becomes (0, 0, 0, 1).
    Matrix4x4 inverseTransformPose(const Matrix4x4& pose) const;
    // The affine approximation of transformPoint around internal point p: the matrix (plain),
    // or postMatrix·localTransform·matrix (its longitudes as transformPoint gives them).
    Matrix4x4 localMatrix(const vector3<double>& p) const;
    // A view in internal coordinates carried into output coordinates; width, height and fov
    // never change. Plain: through Viewpoint::inverseTransform of the inverse matrix.
    // Georeferenced: rot turned by localRotation(coo), coo by transformPoint, mag multiplied by
    // the mean row length of the 3x3 part of postMatrix·matrix.
    Viewpoint transformViewpoint(const Viewpoint& vp) const;
    // The oriented internal region covering an axis-aligned output box under the linearisation
    // at its centre. A box with max below min on any axis gives the empty region (identity
    // rotation, zero centre and size); a NaN coordinate does not count as empty.
    Region boxToRegion(const bbox3<double>& box) const;

  private:
    Matrix4x4 matrix_ = Matrix4x4::identity();
    CoordinateSystem crs_;
    PreparedProjection projection_;  // of crs_ (set by set; empty before the first set)
    Matrix4x4 postMatrix_ = Matrix4x4::identity();
    bool georeferenced_ = false;
    double longitudeCentre_ = std::numeric_limits<double>::quiet_NaN();

    // What transformPoint adds to the longitude `x` the system gives: whole turns, 0 without a
    // centre or for a system that is not geographic.
    double longitudeShift(double x) const;
};

}  // namespace orb
