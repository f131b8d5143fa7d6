#pragma once

// The element and collection types of Orbisculp.PointCloud (the tie points): PointCloudPoints
// and PointCloudPoint, PointCloudTracks and PointCloudTrack, PointCloudCameras (projections by
// camera), PointCloudProjections and PointCloudProjection. Each object stays bound to the array
// that was current when it was made; every access checks its index against that array.
//
// Writes through the elements change the arrays in memory, mark the array and the point cloud
// modified (so a save keeps them) and notify the cloud's listeners for point edits. Track ids
// written through points and projections must name an existing track.
//
// Owns: shared pointers to the point cloud and its arrays. Threads: with the interpreter lock
// held; no lock of their own. Fails: IndexError / TypeError / KeyError with the messages of the
// attributes.

#include <Python.h>

#include <cstdint>
#include <memory>

#include "document/components/point_cloud.h"

#include "scripting/module/lifeline.h"

namespace orb {

class Camera;

struct PyPointCloudArrays {
    std::shared_ptr<PointCloud> cloud;
    std::shared_ptr<PointCloud::Points> points;
    std::shared_ptr<PointCloud::Tracks> tracks;
    std::shared_ptr<PointCloud::Projections> projections;
    uint64_t index = 0;            // of the element objects
    PyLifeline lifeline;           // the document stay of the chunk it came from (lifeline.h)
    std::weak_ptr<Camera> camera;  // whose projections these are (empty for other arrays)
};

class PyPointCloudPoints {
  public:
    static PyTypeObject* type();
};
class PyPointCloudPoint {
  public:
    static PyTypeObject* type();
};
class PyPointCloudTracks {
  public:
    static PyTypeObject* type();
};
class PyPointCloudTrack {
  public:
    static PyTypeObject* type();
};
class PyPointCloudCameras {
  public:
    static PyTypeObject* type();
};
class PyPointCloudProjections {
  public:
    static PyTypeObject* type();
};
class PyPointCloudProjection {
  public:
    static PyTypeObject* type();
};

}  // namespace orb
