#pragma once

// Small hand-made camera blocks for the structure-from-motion tests: ideal pinhole cameras that
// look along +z from given centres, tie points observed exactly (or with given offsets).

#include <cstdint>
#include <vector>

#include "alignment/bundle/camera_block.h"
#include "camera/calibration.h"

namespace orb::testing {

inline Calibration idealCalibration(Calibration::Type type = Calibration::ideal) {
    Calibration c;
    c.type = type;
    c.width = 1000;
    c.height = 1000;
    c.f = 1000;
    c.hasDistortion = false;
    return c;
}

// One sensor plane per calibration type in `types`; sensors[0] is used unless a camera says so.
struct SmallBlock {
    CameraBlock block;

    explicit SmallBlock(const std::vector<Calibration::Type>& types = {Calibration::ideal}) {
        for (std::size_t s = 0; s < types.size(); ++s) {
            BlockSensor sensor;
            sensor.key = static_cast<std::int32_t>(s);
            sensor.calibration = idealCalibration(types[s]);
            sensor.initialised = true;
            sensor.rotationFixed = true;
            block.sensors.push_back(sensor);
        }
        block.antennas.push_back(BlockAntenna{});
        block.ofs.push_back(0);
    }

    // A camera at `centre` with identity rotation on a new station (or on `station` when >= 0);
    // returns its image index.
    std::uint32_t addCamera(const double* centre, long station = -1, std::uint64_t sensor = 0,
                            bool aligned = true) {
        if (station < 0) {
            BlockStation s;
            s.position[0] = centre[0];
            s.position[1] = centre[1];
            s.position[2] = centre[2];
            s.hasPosition = true;
            block.stations.push_back(s);
            station = static_cast<long>(block.stations.size() - 1);
        }
        BlockCamera camera;
        camera.station = static_cast<std::uint64_t>(station);
        camera.aligned = aligned;
        camera.key = static_cast<std::int32_t>(block.cameras.size());
        block.cameras.push_back(camera);
        BlockImage image;
        image.camera = block.cameras.size() - 1;
        image.sensor = sensor;
        image.cameraKey = camera.key;
        block.images.push_back(image);
        return static_cast<std::uint32_t>(block.images.size() - 1);
    }

    // Exact pixel of X in an image (identity rotation, plane rotation of its sensor).
    void project(std::uint32_t image, const double* X, float& x, float& y) const {
        const BlockImage& im = block.images[image];
        const double* c = block.stations[block.cameras[im.camera].station].position;
        const vector2<double> p =
            block.sensors[im.sensor].calibration.project({X[0] - c[0], X[1] - c[1], X[2] - c[2]});
        x = static_cast<float>(p.x);
        y = static_cast<float>(p.y);
    }

    // A track of X seen in the images (offset dx added to the x of the first observation);
    // returns the point index. The point starts invalid.
    std::size_t addPoint(const double* X, const std::vector<std::uint32_t>& images, float dx = 0,
                         float size = 1, std::int32_t flags = 0) {
        const auto track = static_cast<std::uint32_t>(block.tracks.size());
        block.tracks.push_back(track);
        bool first = true;
        for (std::uint32_t image : images) {
            BlockObservation o;
            o.image = image;
            o.track = track;
            o.size = size;
            project(image, X, o.x, o.y);
            if (first) {
                o.x += dx;
                first = false;
            }
            block.obs.push_back(o);
        }
        block.ofs.push_back(block.obs.size());
        BlockPoint p;
        p.track = track;
        p.flags = flags;
        block.points.push_back(p);
        return block.points.size() - 1;
    }
};

}  // namespace orb::testing
