/*
 * Builds an exact scene, copies it and disturbs the copy, so that an adjustment can be judged
 * against known values. All random draws come from one generator seeded by the options, in a fixed
 * order, so an added or moved draw changes everything generated after it. Sensors come first, then
 * cameras, tie points, markers and scale bars, because later stages project into or measure what
 * earlier ones made. Stations, cameras and images are appended together, so one index names the
 * same shot in all three lists.
 */
#pragma once

// Synthetic camera blocks with known truth for the bundle adjustment tests and benchmark: cameras
// on rings around a textured volume looking at its centre, sensors of several types, tie points
// observed with Gaussian pixel noise and a share of gross outliers, markers and scale bars.
// Header-only, so the benchmark can use it without linking test support.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "alignment/bundle/camera_block.h"
#include "camera/calibration.h"

namespace orb::testing {

// At least one sensor type is needed, since cameras pick theirs by a remainder. gridColumns must
// be positive even for the ring layout, because the row count is computed for both.
struct SyntheticOptions {
    int cameras = 24;
    int points = 800;
    int markers = 4;
    std::vector<Calibration::Type> sensorTypes = {Calibration::frame, Calibration::fisheye,
                                                  Calibration::equisolid_fisheye,
                                                  Calibration::ideal};
    double noise = 0.5;            // pixels, standard deviation
    double outlierFraction = 0.0;  // share of observations moved by 20 to 60 pixels
    double radius = 30;            // camera ring radius
    int rings = 3;                 // rings the cameras take in turn (1: one orbit, a sequence)
    double sceneSize = 10;         // half width of the point volume
    double depthRange = 0.3;       // half height of the point volume, in scene sizes
    std::uint64_t seed = 1;
    int minObservations = 2;
    // The default is far above any realistic camera count, so in effect nothing is dropped.
    int maxObservationsPerPoint = 1 << 30;  // observations beyond this are dropped (nearest kept)
    // Aerial layout instead of rings: cameras on a grid of this many columns, `spacing` apart, at
    // `height`, looking down on points spread over the grid's extent.
    bool aerial = false;
    int gridColumns = 40;
    double spacing = 35;
    double height = 100;
    // Frame size relative to the default 1600 x 1200 (f, cx and cy scale with it).
    double imageScale = 1;
};

// The truth next to the block that is handed to the adjustment.
struct SyntheticBlock {
    CameraBlock block;  // perturbed start values; observations noisy
    // Records keep their order in both blocks, so results can be compared index by index.
    CameraBlock truth;  // exact values, same records
};

// Fills the rows of R with the camera axes in world coordinates, so R * (X - centre) is a
// camera-frame point whose z is the depth. From (10, 0, 0) towards the origin, z is (-1, 0, 0), x
// is (0, 1, 0) and y is (0, 0, -1), so image y runs downwards. The centre must differ from the
// target and the view must not be vertical, or a length of zero is divided by.
inline void lookAt(const double* centre, const double* target, double* R) {
    double z[3] = {target[0] - centre[0], target[1] - centre[1], target[2] - centre[2]};
    double n = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (double& v : z) {
        v /= n;
    }
    const double up[3] = {0, 0, 1};
    double x[3] = {z[1] * up[2] - z[2] * up[1], z[2] * up[0] - z[0] * up[2],
                   z[0] * up[1] - z[1] * up[0]};
    n = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (double& v : x) {
        v /= n;
    }
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2],
                         z[0] * x[1] - z[1] * x[0]};
    for (int k = 0; k < 3; ++k) {
        R[k] = x[k];
        R[3 + k] = y[k];
        R[6 + k] = z[k];
    }
}

// Small rotation about a random axis applied to R (R <- R * dR).
inline void perturbRotation(double* R, double angle, std::mt19937_64& rng) {
    // Three independent normal draws favour no direction; scaling the vector to length angle
    // (radians) turns it into the rotation vector.
    std::normal_distribution<double> n(0, 1);
    double a[3] = {n(rng), n(rng), n(rng)};
    const double len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (double& v : a) {
        v *= angle / len;
    }
    // First-order rotation, re-orthonormalised by Gram-Schmidt on the rows.
    const double dR[9] = {1, -a[2], a[1], a[2], 1, -a[0], -a[1], a[0], 1};
    // The product goes to a separate array because the entries of R are still being read while it
    // is formed.
    double out[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[3 * r + c] = R[3 * r] * dR[c] + R[3 * r + 1] * dR[3 + c] + R[3 * r + 2] * dR[6 + c];
        }
    }
    // The first-order matrix is not quite a rotation: at an angle of 0.05 a row can be about
    // 1.00125 long. Rows are finished in order, since removing the part along an earlier row
    // assumes that row already has unit length.
    for (int r = 0; r < 3; ++r) {
        for (int q = 0; q < r; ++q) {
            const double d = out[3 * r] * out[3 * q] + out[3 * r + 1] * out[3 * q + 1] +
                             out[3 * r + 2] * out[3 * q + 2];
            for (int c = 0; c < 3; ++c) {
                out[3 * r + c] -= d * out[3 * q + c];
            }
        }
        const double l = std::sqrt(out[3 * r] * out[3 * r] + out[3 * r + 1] * out[3 * r + 1] +
                                   out[3 * r + 2] * out[3 * r + 2]);
        for (int c = 0; c < 3; ++c) {
            out[3 * r + c] /= l;
        }
    }
    std::copy(out, out + 9, R);
}

// The terms set here for a type are the ones syntheticFitFlags frees for it. A term added here but
// not there would not be estimated, so the two functions should change together.
inline Calibration syntheticCalibration(Calibration::Type type) {
    Calibration c;
    c.type = type;
    c.width = 1600;
    c.height = 1200;
    c.hasDistortion = type != Calibration::ideal;
    switch (type) {
        case Calibration::frame:
            c.f = 1400;
            c.cx = 12;
            c.cy = -7;
            c.k1 = -0.05;
            c.k2 = 0.01;
            c.p1 = 1e-4;
            c.p2 = -2e-4;
            break;
        case Calibration::fisheye:
        case Calibration::equisolid_fisheye:
            c.f = 900;
            c.cx = -5;
            c.cy = 4;
            c.k1 = 0.02;
            break;
        default:
            c.f = 1200;
            c.cx = 3;
            c.cy = 2;
            break;
    }
    return c;
}

// Fit flags estimated per sensor type: f, cx, cy (+ k1, k2, p1, p2 for frame cameras, + k1 for
// fisheyes).
inline std::int32_t syntheticFitFlags(Calibration::Type type) {
    // The kParam constants are bit positions, not masks, hence the shifts.
    std::int32_t flags = (1 << kParamF) | (1 << kParamCx) | (1 << kParamCy);
    if (type == Calibration::frame) {
        flags |= (1 << kParamK1) | (1 << kParamK2) | (1 << kParamP1) | (1 << kParamP2);
    } else if (type == Calibration::fisheye || type == Calibration::equisolid_fisheye) {
        flags |= 1 << kParamK1;
    }
    return flags;
}

inline SyntheticBlock makeSyntheticBlock(const SyntheticOptions& opt) {
    std::mt19937_64 rng(opt.seed);
    std::uniform_real_distribution<double> uni(-1, 1);
    std::normal_distribution<double> gauss(0, 1);
    SyntheticBlock out;
    CameraBlock& t = out.truth;
    t.tiepointWeight = 1;

    const int sensorCount = static_cast<int>(opt.sensorTypes.size());
    for (int s = 0; s < sensorCount; ++s) {
        BlockSensor sensor;
        sensor.key = s;
        sensor.calibration = syntheticCalibration(opt.sensorTypes[static_cast<std::size_t>(s)]);
        // Frame sizes are rounded to whole pixels, while f, cx and cy scale exactly: 0.5 gives 800
        // x 600 and a frame camera f of 700. Noise, outlier shifts and the border kept by project
        // stay in pixels, so they weigh more on a smaller frame.
        if (opt.imageScale != 1) {
            Calibration& c = sensor.calibration;
            c.width = static_cast<decltype(c.width)>(std::lround(c.width * opt.imageScale));
            c.height = static_cast<decltype(c.height)>(std::lround(c.height * opt.imageScale));
            c.f *= opt.imageScale;
            c.cx *= opt.imageScale;
            c.cy *= opt.imageScale;
        }
        sensor.initialised = true;
        sensor.rotationFixed = true;
        sensor.fitFlags = syntheticFitFlags(opt.sensorTypes[static_cast<std::size_t>(s)]);
        t.sensors.push_back(sensor);
        // One antenna per sensor at the same index, which lets a camera use its sensor index as
        // its antenna index too.
        BlockAntenna antenna;
        antenna.sensorKey = s;
        antenna.fixed = true;
        t.antennas.push_back(antenna);
    }
    // Cameras on three rings at different heights, each looking at a point near the centre, or
    // on an aerial grid looking down.
    const double target[3] = {0, 0, 0};
    // Division rounded up: 90 cameras in 40 columns give 129 / 40 = 3 rows, the last holding just
    // 10 cameras.
    const int gridRows = (opt.cameras + opt.gridColumns - 1) / opt.gridColumns;
    // The layout flag is part of both loop conditions, so just one of the two camera loops runs.
    for (int c = 0; opt.aerial && c < opt.cameras; ++c) {
        BlockStation station;
        station.position[0] = (c % opt.gridColumns) * opt.spacing + 2 * uni(rng);
        station.position[1] = (c / opt.gridColumns) * opt.spacing + 2 * uni(rng);
        station.position[2] = opt.height + 3 * uni(rng);
        station.hasPosition = true;
        t.stations.push_back(station);
        BlockCamera camera;
        // A half turn about x: a point 100 below the station, at (0, 0, -100), gets a depth of
        // +100. The tilt of about 0.05 radians, near 3 degrees, keeps the views from being exactly
        // parallel.
        const double down[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
        std::copy(down, down + 9, camera.rotation);
        perturbRotation(camera.rotation, 0.05, rng);
        camera.station = static_cast<std::uint64_t>(c);
        const int sensor = c % sensorCount;
        camera.antenna = static_cast<std::uint64_t>(sensor);
        camera.key = c;
        camera.aligned = true;
        t.cameras.push_back(camera);
        BlockImage image;
        image.camera = static_cast<std::uint64_t>(c);
        image.sensor = static_cast<std::uint64_t>(sensor);
        image.cameraKey = c;
        t.images.push_back(image);
    }
    for (int c = 0; !opt.aerial && c < opt.cameras; ++c) {
        // Neighbouring cameras change ring. With the defaults, camera 4 lands on ring 1 at 60
        // degrees, radius 30 * 1.15 = 34.5 and height 14. The max keeps a ring count of zero from
        // being used as a divisor.
        const int ring = c % std::max(opt.rings, 1);
        const double angle = 2 * M_PI * c / opt.cameras;
        const double r = opt.radius * (1 + 0.15 * ring);
        BlockStation station;
        station.groupKey = -1;
        station.position[0] = r * std::cos(angle);
        station.position[1] = r * std::sin(angle);
        station.position[2] = 8 + 6 * ring;
        station.hasPosition = true;
        t.stations.push_back(station);
        BlockCamera camera;
        // Draws inside braces are evaluated from left to right, so x gets its offset before y
        // whatever the compiler.
        const double aim[3] = {target[0] + 2 * uni(rng), target[1] + 2 * uni(rng), target[2]};
        lookAt(station.position, aim, camera.rotation);
        camera.station = static_cast<std::uint64_t>(c);
        // Sensors are dealt out in turn. With 3 rings and 4 sensors the pairing repeats after 12
        // cameras, so each ring carries each sensor.
        const int sensor = c % sensorCount;
        camera.antenna = static_cast<std::uint64_t>(sensor);
        camera.key = c;
        camera.aligned = true;
        t.cameras.push_back(camera);
        BlockImage image;
        image.camera = static_cast<std::uint64_t>(c);
        image.sensor = static_cast<std::uint64_t>(sensor);
        image.cameraKey = c;
        t.images.push_back(image);
    }
    // Projects a world point into an image of the given block and returns whether it counts as
    // seen. The pixel may be written even when the answer is false, so callers must use it only on
    // true.
    auto project = [&](const CameraBlock& b, std::size_t image, const double* X, double* pixel) {
        const BlockCamera& cam = b.cameras[b.images[image].camera];
        const double* c = b.stations[cam.station].position;
        const double d[3] = {X[0] - c[0], X[1] - c[1], X[2] - c[2]};
        double v[3];
        for (int k = 0; k < 3; ++k) {
            v[k] = cam.rotation[3 * k] * d[0] + cam.rotation[3 * k + 1] * d[1] +
                   cam.rotation[3 * k + 2] * d[2];
        }
        const Calibration& cal = b.sensors[b.images[image].sensor].calibration;
        // Points behind the camera or at most one unit in front are rejected before the projection
        // is evaluated.
        if (v[2] <= 1) {
            return false;
        }
        const vector2<double> p = cal.project({v[0], v[1], v[2]});
        pixel[0] = p.x;
        pixel[1] = p.y;
        // A 1600 pixel wide frame accepts x strictly between 20 and 1580. The depth test limits
        // the angle off the axis to acos(0.3), about 72.5 degrees. Noise is added later without
        // repeating these tests, so a final observation may lie nearer the edge or outside the
        // frame.
        return p.x > 20 && p.y > 20 && p.x < static_cast<double>(cal.width) - 20 &&
               p.y < static_cast<double>(cal.height) - 20 &&
               // Stay well inside the fisheye's useful field.
               v[2] > 0.3 * std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    };
    // Tie points.
    t.ofs.push_back(0);
    for (int p = 0; p < opt.points; ++p) {
        BlockPoint point;
        std::vector<std::size_t> candidates;
        if (opt.aerial) {
            // Maps the draw from [-1, 1) to [0, 1) and then to the grid: 40 columns spaced 35
            // apart span 0 to 1365.
            point.position[0] = (0.5 * (uni(rng) + 1)) * (opt.gridColumns - 1) * opt.spacing;
            point.position[1] = (0.5 * (uni(rng) + 1)) * (gridRows - 1) * opt.spacing;
            point.position[2] = 5 * uni(rng);
            // Only cameras within reach of the widest field of view can see the point.
            const int reach = static_cast<int>(std::ceil(1.5 * opt.height / opt.spacing)) + 1;
            const int col = static_cast<int>(std::lround(point.position[0] / opt.spacing));
            const int row = static_cast<int>(std::lround(point.position[1] / opt.spacing));
            // With height 100 and spacing 35, reach is ceil(4.29) + 1 = 6, so at most 13 x 13
            // cameras are tried per point instead of the whole grid. The bounds clip the window at
            // the grid's edges.
            for (int r = std::max(0, row - reach); r <= std::min(gridRows - 1, row + reach); ++r) {
                for (int q = std::max(0, col - reach);
                     q <= std::min(opt.gridColumns - 1, col + reach); ++q) {
                    const int c = r * opt.gridColumns + q;
                    // The last row may be partly filled: with 90 cameras, row 2 and column 15 give
                    // index 95, which does not exist.
                    if (c < opt.cameras) {
                        candidates.push_back(static_cast<std::size_t>(c));
                    }
                }
            }
        } else {
            point.position[0] = opt.sceneSize * uni(rng);
            point.position[1] = opt.sceneSize * uni(rng);
            point.position[2] = opt.depthRange * opt.sceneSize * uni(rng);
            for (std::size_t i = 0; i < t.images.size(); ++i) {
                candidates.push_back(i);
            }
        }
        std::vector<std::pair<double, BlockObservation>> seen;
        for (const std::size_t i : candidates) {
            double pixel[2];
            if (project(t, i, point.position, pixel)) {
                BlockObservation ob;
                ob.image = static_cast<std::uint32_t>(i);
                ob.x = static_cast<float>(pixel[0]);
                ob.y = static_cast<float>(pixel[1]);
                ob.size = 1;
                // The image index also serves as a camera index here, which holds because both
                // lists were filled in step.
                const double* c = t.stations[t.cameras[i].station].position;
                const double dist = std::hypot(c[0] - point.position[0], c[1] - point.position[1],
                                               c[2] - point.position[2]);
                seen.emplace_back(dist, ob);
            }
        }
        // Picks the nearest observations by distance, then sorts the survivors by image, restoring
        // the ascending image order in which candidates were tried.
        if (static_cast<int>(seen.size()) > opt.maxObservationsPerPoint) {
            std::partial_sort(seen.begin(), seen.begin() + opt.maxObservationsPerPoint, seen.end(),
                              [](const auto& a, const auto& b) { return a.first < b.first; });
            seen.resize(static_cast<std::size_t>(opt.maxObservationsPerPoint));
            std::sort(seen.begin(), seen.end(),
                      [](const auto& a, const auto& b) { return a.second.image < b.second.image; });
        }
        // The point is dropped before anything is appended, so tracks, ofs and points stay in
        // step. The block can therefore hold fewer points than requested.
        if (static_cast<int>(seen.size()) < opt.minObservations) {
            continue;
        }
        // Tracks are numbered without gaps, while tracks[track] keeps the number p of the draw: if
        // point 0 is dropped, point 1 becomes track 0 with the entry 1.
        const std::uint32_t track = static_cast<std::uint32_t>(t.tracks.size());
        t.tracks.push_back(static_cast<std::uint32_t>(p));
        for (auto& [dist, ob] : seen) {
            ob.track = track;
            t.obs.push_back(ob);
        }
        // Closes the track's range: its observations run from ofs[track] up to but excluding
        // ofs[track + 1]. Tracks with 3 and 5 observations give ofs 0, 3, 8.
        t.ofs.push_back(t.obs.size());
        point.track = track;
        point.flags = kPointValid;
        t.points.push_back(point);
    }
    // Markers near the scene corners, seen by every camera that sees them.
    for (int m = 0; m < opt.markers; ++m) {
        BlockMarker marker;
        // The half step puts four markers at 45, 135, 225 and 315 degrees. The max avoids a zero
        // divisor.
        const double a = 2 * M_PI * (m + 0.5) / std::max(opt.markers, 1);
        marker.position[0] = 0.7 * opt.sceneSize * std::cos(a);
        marker.position[1] = 0.7 * opt.sceneSize * std::sin(a);
        marker.position[2] = 0.5;
        marker.hasPosition = true;
        marker.projectionWeight = 1.0;
        // Unlike tie points, markers have no minimum or maximum number of views, so one that no
        // image sees is still added, with no projections.
        for (std::size_t i = 0; i < t.images.size(); ++i) {
            double pixel[2];
            if (project(t, i, marker.position, pixel)) {
                marker.projections.push_back({i, pixel[0], pixel[1]});
            }
        }
        t.markers.push_back(marker);
    }
    // Scale bars: marker to marker, and marker to a camera.
    if (opt.markers >= 2) {
        auto dist = [](const double* a, const double* b) {
            return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
        };
        BlockScalebar bar;
        bar.point0 = 0;
        bar.point1 = 1;
        // Measured between true positions, before any perturbation: the default markers 0 and 1
        // sit at radius 7, a quarter turn apart, which gives about 9.9.
        bar.distance = dist(t.markers[0].position, t.markers[1].position);
        bar.weight = 1000;
        t.scalebars.push_back(bar);
        // point1 is a camera index here because point1IsCamera is set. The bar ends at station 2,
        // so two or more markers require at least three cameras.
        BlockScalebar mixed;
        mixed.point0 = 1;
        mixed.point1IsCamera = 1;
        mixed.point1 = 2;
        mixed.distance = dist(t.markers[1].position, t.stations[2].position);
        mixed.weight = 1000;
        t.scalebars.push_back(mixed);
    }

    // The block to adjust: noisy observations (with outliers), perturbed start values.
    out.block = t;
    // The copy is taken once t is complete; from here on only b changes, and t remains the exact
    // reference.
    CameraBlock& b = out.block;
    std::uniform_real_distribution<double> unit(0, 1);
    for (BlockObservation& ob : b.obs) {
        // The normal draws and the outlier draw happen even when noise or outlierFraction is zero.
        // Changing noise alone therefore rescales the same pattern and leaves the choice of
        // outliers as it was.
        double dx = opt.noise * gauss(rng), dy = opt.noise * gauss(rng);
        if (unit(rng) < opt.outlierFraction) {
            // The shift comes on top of the noise and has a uniform direction: a draw of 0.25
            // gives a length of 30 pixels.
            const double mag = 20 + 40 * unit(rng);
            const double dir = 2 * M_PI * unit(rng);
            dx += mag * std::cos(dir);
            dy += mag * std::sin(dir);
        }
        ob.x += static_cast<float>(dx);
        ob.y += static_cast<float>(dy);
    }
    for (BlockMarker& marker : b.markers) {
        for (BlockMarkerProjection& p : marker.projections) {
            // Marker projections get the same pixel noise as tie points but no outliers.
            p.x += opt.noise * gauss(rng);
            p.y += opt.noise * gauss(rng);
        }
        for (double& v : marker.position) {
            v += 0.05 * gauss(rng);
        }
    }
    // Camera 0 and the distance of the last station from the first stay true: the adjustment's
    // own gauge without references holds exactly these.
    for (std::size_t c = 1; c < b.cameras.size(); ++c) {
        perturbRotation(b.cameras[c].rotation, 0.002, rng);
        double* position = b.stations[b.cameras[c].station].position;
        for (int k = 0; k < 3; ++k) {
            position[k] += 0.05 * gauss(rng);
        }
        // Runs after the last station has been perturbed and slides it along its line from the
        // first station until the true distance is back. With 60 wanted and 60.3 found, the offset
        // is scaled by 60 / 60.3. Station 0 was skipped by the loop, so first is still exact.
        if (c + 1 == b.cameras.size()) {
            const double* first = b.stations[b.cameras[0].station].position;
            const double* exact = t.stations[t.cameras[c].station].position;
            const double want =
                std::hypot(exact[0] - first[0], exact[1] - first[1], exact[2] - first[2]);
            const double have =
                std::hypot(position[0] - first[0], position[1] - first[1], position[2] - first[2]);
            for (int k = 0; k < 3; ++k) {
                position[k] = first[k] + (position[k] - first[k]) * want / have;
            }
        }
    }
    for (BlockPoint& p : b.points) {
        for (double& v : p.position) {
            v += 0.05 * gauss(rng);
        }
    }
    for (BlockSensor& s : b.sensors) {
        // Focal lengths start 0.5 percent too long, 1407 instead of 1400 for a frame camera, while
        // the other calibration terms start at their true values.
        s.calibration.f *= 1.005;
    }
    return out;
}

}  // namespace orb::testing
