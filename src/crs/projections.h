#pragma once

// The arithmetic of a CoordinateSystem: map projections, geocentric conversion, geoid heights of
// compound systems, datum shifts, point/extent/box transformation, local frames and
// linearisations. The member functions are declared in coordinate_system.h (section
// "Arithmetic") and defined in projections.cpp; this header adds the free datum functions and the
// error they raise.
//
// Coordinates by kind of system:
// - Local: the local axes in local.unit (the geocentric frame of a local system is its own
//   Euclidean frame in metres).
// - Geographic (Horizontal or Compound with method 0): x = longitude, y = latitude in the
//   angular unit (east of the datum's prime meridian); z = height in metres (ellipsoidal for
//   Horizontal, above the geoid for Compound).
// - Projected: easting, northing and height, all in the linear unit.
// - Vertical and None: no conversion; points pass unchanged.
// A unit factor of exactly 0 means the base unit (radian or metre).
//
// Geocentric coordinates are Earth-centred Cartesian metres of the system's own datum, with X
// through the datum's prime meridian. Every function is pure and thread-safe; the only shared
// state reached is the geoid registry, which locks itself.
//
// Failures are errors, never silent wrong results: an ellipsoid or projection that cannot be set
// up (non-positive or non-finite axis or scale, flattening of 1 or more, a latitude out of range,
// an unknown method id) raises InvalidProjection; a datum shift without parameters raises
// UnsupportedDatumTransform; a compound system throws vertical_datum_missing (no geoid bound) or
// vertical_datum_range (no geoid height at the point).
//
// Threads: every function is pure and thread-safe (per-thread memos; the geoid registry locks
// itself). Fails: the exceptions above.

#include <memory>
#include <stdexcept>
#include <string>

#include "crs/coordinate_system.h"
#include "foundation/matrix.h"

namespace orb {

// A projection or ellipsoid that cannot be set up. what() is "Invalid projection: " followed by
// the reason ("Major radius is not positive", "Unsupported projection method", ...).
class InvalidProjection : public std::runtime_error {
  public:
    explicit InvalidProjection(const std::string& reason)
        : std::runtime_error("Invalid projection: " + reason) {}
};

// A shift between two datums that are not equal and do not both carry TOWGS84 parameters.
// what() is "Unsupported datum transformation".
class UnsupportedDatumTransform : public std::runtime_error {
  public:
    UnsupportedDatumTransform() : std::runtime_error("Unsupported datum transformation") {}
};

// True when the datums are equal (CoordinateSystem equality rule) or both carry TOWGS84
// parameters.
bool isDatumTransformSupported(const Datum& a, const Datum& b);

// The 4x4 matrix (row-major, column vectors) from geocentric coordinates of datum `source` to
// geocentric coordinates of datum `target`: the identity for equal datums, else
// inverse(target.toWgs84) · source.toWgs84. Throws UnsupportedDatumTransform when
// isDatumTransformSupported is false.
Matrix4x4 datumTransform(const Datum& source, const Datum& target);

// CoordinateSystem::project of one system with its per-system work done once: the geocentric
// converter and (transverse Mercator) the projection are set up at construction, so a call does
// only the per-point arithmetic. Results are bit for bit those of `project`, errors too: a
// system whose converter or projection cannot be set up keeps the per-call set-up and so raises
// the same error on each call. Copies share the set-up, which never changes after construction;
// project may run on many threads at once.
class PreparedProjection {
  public:
    // Holds no system; project must not be called.
    PreparedProjection() = default;
    explicit PreparedProjection(const CoordinateSystem& cs);

    bool empty() const { return !plan_; }
    // cs.project(geocentric) of the system given at construction.
    vector3<double> project(const vector3<double>& geocentric) const;

    struct Plan;

  private:
    std::shared_ptr<const Plan> plan_;
};

}  // namespace orb
