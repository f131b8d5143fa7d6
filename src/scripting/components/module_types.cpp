// The list of this library's types for the module's initialisation.

#include "scripting/components/calibration_wrapper.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/image_wrapper.h"
#include "scripting/components/mesh_wrappers.h"
#include "scripting/components/photo_wrappers.h"
#include "scripting/components/point_cloud_wrappers.h"
#include "scripting/components/shape_wrappers.h"

namespace orb {

// The photo and orthomosaic wrappers build their type on the first call of type() and keep it in a
// static, so calling this function again for them yields the same type objects under the same
// names. Building types calls into Python, so the interpreter must be running.
std::vector<PyComponentType> pyComponentTypes() {
    // The elements of a braced list are evaluated in order, so type() is called from Antenna down
    // to Thumbnail. An error raised by one call does not stop the calls after it.
    std::vector<PyComponentType> types = {
        {"Antenna", PyAntenna::type()},
        {"Calibration", PyCalibration::type()},
        {"Camera", PyCamera::type()},
        {"CameraGroup", PyCameraGroup::type()},
        {"CameraReference", PyCameraReference::type()},
        {"DenseCloud", PyDenseCloud::type()},
        {"DepthMap", PyDepthMap::type()},
        {"DepthMaps", PyDepthMaps::type()},
        {"Elevation", PyElevation::type()},
        {"Image", PyImage::type()},
        {"Marker", PyMarker::type()},
        {"MarkerProjection", PyMarkerProjection::type()},
        {"MarkerProjections", PyMarkerProjections::type()},
        {"MarkerReference", PyMarkerReference::type()},
        {"Mask", PyMask::type()},
        {"MeshFace", PyMeshFace::type()},
        {"MeshFaces", PyMeshFaces::type()},
        {"MeshTexVertex", PyMeshTexVertex::type()},
        {"MeshTexVertices", PyMeshTexVertices::type()},
        {"MeshVertex", PyMeshVertex::type()},
        {"MeshVertices", PyMeshVertices::type()},
        {"Model", PyModel::type()},
        {"Orthomosaic", PyOrthomosaic::type()},
        {"Photo", PyPhoto::type()},
        {"PointCloud", PyPointCloud::type()},
        {"PointCloudCameras", PyPointCloudCameras::type()},
        {"PointCloudPoint", PyPointCloudPoint::type()},
        {"PointCloudPoints", PyPointCloudPoints::type()},
        {"PointCloudProjection", PyPointCloudProjection::type()},
        {"PointCloudProjections", PyPointCloudProjections::type()},
        {"PointCloudTrack", PyPointCloudTrack::type()},
        {"PointCloudTracks", PyPointCloudTracks::type()},
        {"Scalebar", PyScalebar::type()},
        {"ScalebarReference", PyScalebarReference::type()},
        {"Sensor", PySensor::type()},
        {"Shape", PyShape::type()},
        {"ShapeGroup", PyShapeGroup::type()},
        {"ShapeVertices", PyShapeVertices::type()},
        {"Shapes", PyShapes::type()},
        {"Thumbnail", PyThumbnail::type()},
    };
    // One check after the whole list is enough, because Python holds at most one pending exception
    // per thread. Left pending, it would surface later in some unrelated call that had succeeded.
    if (PyErr_Occurred()) {
        PyErr_Clear();  // a type that cannot be built stays out; the module goes on
    }
    // The list goes out unfiltered: it holds every name above, also that of a type whose build set
    // an error.
    return types;
}

}  // namespace orb
