#pragma once

// A survey across 180° E for the orthomosaic's tests: a chunk georeferenced in WGS 84 in Fiji
// (17.5 S), its internal frame east-north-up in metres with its origin 20 m west of 180, flat
// ground at internal height 0, and its DEM in WGS 84 from 30 m west to 30 m east of 180 (internal
// x from -10 to 50). One nadir camera looks down on each side of 180 (internal x 5 and 35, 50 m
// up); each photo reaches 20 m east and west of its nadir, so both see across 180.

#include <memory>

#include "crs/coordinate_system.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "ortho/testing/dem_scene.h"

namespace orb::testing {

struct FijiScene {
    DemScene scene{400, 300, 500};
    CoordinateSystem wgs84{"EPSG::4326"};
    Matrix4x4 toGeocentric;
    // Degrees of longitude in a metre at 17.5 S (the cells are square in degrees).
    static constexpr double kDegree = 1 / 106170.0;
    std::shared_ptr<Camera> west, east;

    FijiScene() {
        toGeocentric = inverse(wgs84.localframe(wgs84.unproject({180 - 20 * kDegree, -17.5, 0})));
        ChunkTransform transform;
        transform.setMatrix(toGeocentric);
        scene.chunk->setCrs(wgs84);
        scene.chunk->setTransform(transform);
        // The plane z = 0 lies within a millimetre of the ellipsoid over the DEM.
        scene.setDem(240, 240, 0.25 * kDegree, 180 - 30 * kDegree, -17.5 - 30 * kDegree, wgs84);
        west = scene.addNadirCamera({5, 0, 50});
        east = scene.addNadirCamera({35, 0, 50});
        scene.drawPhotoOf(*west);
        scene.drawPhotoOf(*east);
    }
    // A point of WGS 84 (longitudes past 180 allowed) in internal coordinates.
    vector3<double> internalOf(const vector3<double>& p) const {
        return transformPoint(inverse(toGeocentric), wgs84.unproject(p));
    }
};

}  // namespace orb::testing
