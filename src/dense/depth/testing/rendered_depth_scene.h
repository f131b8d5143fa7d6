#pragma once

// Depth maps of a POV-Ray scene with known truth (alignment/sfm/testing/rendered_scene.h): a chunk
// holding the rendered photos of the scene's main views, placed at their true poses with the true
// calibration and tie points taken from the true surface, as an aligned project would hold them;
// and the score of a depth map against the ray-cast truth (rendered_scene_truth.h): median depth
// error relative to depth and completeness.
//
// Threads: every function is reentrant; a chunk is used by one thread at a time.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <set>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_truth.h"
#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb::testing {

// `spec` rendered (or found in the cache), keeping only the main-group views whose index among
// all views `keep` accepts. Fails: as renderScene.
template <class Keep>
RenderedScene renderedMainViews(const RenderedSceneSpec& spec, Keep&& keep) {
    RenderedScene out = renderScene(spec);
    std::vector<RenderedView> kept;
    for (std::size_t k = 0; k < out.views.size(); ++k) {
        if (out.views[k].group == 0 && keep(k)) {
            kept.push_back(out.views[k]);
        }
    }
    out.views = kept;
    return out;
}

// A camera pose in the truth's world: world-to-camera rotation (row-major) and centre.
struct TruthPose {
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double centre[3] = {0, 0, 0};
};

// The main views of a rendered scene as cameras of one chunk and frame, photo paths set, one frame
// sensor of the photos' size.
struct RenderedDepthChunk {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<const RenderedView*> views;  // of the scene, one per camera

    // The cameras' keys.
    std::set<int> keys() const {
        std::set<int> out;
        for (const auto& c : cameras) {
            out.insert(c->key);
        }
        return out;
    }
};

// The chunk of `scene`'s main views (group 0). The sensor starts from `calibration` (its size and
// type are set here).
inline std::unique_ptr<RenderedDepthChunk> renderedDepthChunk(const RenderedScene& scene,
                                                              Calibration calibration) {
    auto out = std::make_unique<RenderedDepthChunk>();
    out->sensor->setSize(static_cast<std::uint64_t>(scene.width),
                         static_cast<std::uint64_t>(scene.height), 0);
    calibration.type = Calibration::frame;
    calibration.width = static_cast<std::uint64_t>(scene.width);
    calibration.height = static_cast<std::uint64_t>(scene.height);
    out->sensor->setCalibration(calibration, 0);
    for (const RenderedView& v : scene.views) {
        if (v.group != 0) {
            continue;
        }
        auto base = out->chunk->addCamera();
        base->setSensor(out->sensor);
        base->setLabel(v.label);
        auto camera = out->frame->cameraByKey(base->key);
        auto photo = std::make_shared<Photo>();
        photo->setPath(v.path);
        camera->setPhoto(photo, 0);
        out->cameras.push_back(camera);
        out->views.push_back(&v);
    }
    return out;
}

// The true calibration of the scene's photos (ideal pinhole, principal point at the centre).
inline Calibration trueCalibration(const RenderedScene& scene) {
    Calibration c;
    c.type = Calibration::frame;
    c.width = static_cast<std::uint64_t>(scene.width);
    c.height = static_cast<std::uint64_t>(scene.height);
    c.f = scene.focal;
    return c;
}

// Camera-to-world transform of a truth pose.
inline Matrix4x4 poseTransform(const TruthPose& pose) {
    Matrix4x4 t = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t(i, j) = pose.rotation[3 * j + i];
        }
        t(i, 3) = pose.centre[i];
    }
    return t;
}

inline TruthPose viewPose(const RenderedView& view) {
    TruthPose p;
    std::copy(view.rotation, view.rotation + 9, p.rotation);
    std::copy(view.centre, view.centre + 3, p.centre);
    return p;
}

// Places every camera at its true pose and gives the frame tie points: samples of the true surface
// within `radius` of the centre, `spacing` apart, each projected into the cameras that see it and
// look at it within `maxAngle` degrees of the camera that sees it most squarely (feature matching
// links views of a point only over modest changes of viewpoint), kept when at least two do. What
// an exact alignment would leave.
inline void placeAtTruth(RenderedDepthChunk& c, const RenderedScene& scene, double spacing,
                         double radius, double maxAngle = 45) {
    for (std::size_t k = 0; k < c.cameras.size(); ++k) {
        c.cameras[k]->base()->setTransform(poseTransform(viewPose(*c.views[k])));
    }
    SurfaceRegion region;
    region.radius = radius;
    const std::vector<SurfaceSample> samples = surfaceSamples(scene, spacing, region);
    const Calibration calibration = trueCalibration(scene);
    std::vector<std::shared_ptr<PointCloud::Projections>> projections(c.cameras.size());
    for (auto& p : projections) {
        p = std::make_shared<PointCloud::Projections>();
    }
    auto points = std::make_shared<PointCloud::Points>();
    const double cosLimit = std::cos(maxAngle * M_PI / 180);
    struct Seen {
        std::size_t camera;
        vector2<double> pixel;
        double ray[3];  // unit, from the point to the camera
    };
    std::vector<Seen> all, seen;
    for (const SurfaceSample& s : samples) {
        all.clear();
        std::size_t square = 0;
        double best = -2;
        for (std::size_t k = 0; k < c.views.size(); ++k) {
            const RenderedView& v = *c.views[k];
            // A hair off the surface, so that the surface itself never hides the point.
            if (!seenBy(scene, v, s.point, 1e-4 * scene.sceneSize)) {
                continue;
            }
            Seen e{k, {}, {}};
            vector3<double> q;
            double n = 0;
            for (int i = 0; i < 3; ++i) {
                q[i] = 0;
                for (int j = 0; j < 3; ++j) {
                    q[i] += v.rotation[3 * i + j] * (s.point[j] - v.centre[j]);
                }
                e.ray[i] = v.centre[i] - s.point[i];
                n += e.ray[i] * e.ray[i];
            }
            n = std::sqrt(n);
            double facing = 0;
            for (int i = 0; i < 3; ++i) {
                e.ray[i] /= n;
                facing += e.ray[i] * s.normal[i];
            }
            e.pixel = calibration.project(q);
            if (facing > best) {
                best = facing;
                square = all.size();
            }
            all.push_back(e);
        }
        seen.clear();
        for (const Seen& e : all) {
            const double* r = all[square].ray;
            if (e.ray[0] * r[0] + e.ray[1] * r[1] + e.ray[2] * r[2] >= cosLimit) {
                seen.push_back(e);
            }
        }
        if (seen.size() < 2) {
            continue;
        }
        const auto track = static_cast<std::uint32_t>(points->elements.size());
        for (const Seen& e : seen) {
            PointCloud::Projection p;
            p.coord[0] = static_cast<float>(e.pixel.x);
            p.coord[1] = static_cast<float>(e.pixel.y);
            p.track_id = track;
            projections[e.camera]->elements.push_back(p);
        }
        PointCloud::Point p;
        for (int i = 0; i < 3; ++i) {
            p.coord[i] = static_cast<float>(s.point[i]);
        }
        p.coord[3] = 1;
        p.flags = PointCloud::Point::kValid;
        p.track_id = track;
        points->elements.push_back(p);
    }
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(points->elements.size());
    cloud->setTracks(tracks);
    for (std::size_t k = 0; k < c.cameras.size(); ++k) {
        cloud->setProjections(c.cameras[k]->key, projections[k], 0);
    }
    cloud->setPoints(points);
    c.frame->setPointCloud(cloud);
}

// How one depth map compares with the truth.
struct DepthScore {
    std::size_t truthPixels = 0;     // depth-map pixels whose ray meets the scene
    std::size_t depthPixels = 0;     // of those, pixels with a depth
    std::size_t accuratePixels = 0;  // of those, within the tolerance
    double medianRelativeError = 0;  // over depthPixels; NaN when there are none
    std::size_t spuriousPixels = 0;  // depths where the truth has sky
    double completeness() const {
        return truthPixels ? static_cast<double>(accuratePixels) / truthPixels : 0.0;
    }
};

// Scores `depth` (z-depths, 0 for none) of a camera with `calibration` (the depth map's own,
// reduced when the map is) and `pose` in the truth's world. `depthScale` turns the map's units
// into the truth's (1 with true poses, the similarity's scale after an alignment). A pixel is
// accurate when its relative error is at most `tolerance`.
inline DepthScore scoreDepth(const RenderedScene& scene, const typed_image<float>& depth,
                             const Calibration& calibration, const TruthPose& pose,
                             double depthScale, double tolerance) {
    DepthScore out;
    std::vector<double> errors;
    for (std::size_t y = 0; y < depth.height; ++y) {
        for (std::size_t x = 0; x < depth.width; ++x) {
            const vector3<double> d = calibration.unproject({x + 0.5, y + 0.5});
            double w[3] = {0, 0, 0};
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < 3; ++i) {
                    w[j] += pose.rotation[3 * i + j] * d[i];
                }
            }
            const SceneHit hit = firstHit(scene, pose.centre, w);
            const float value = depth.at(x, y, 0);
            const bool has = value > 0 && std::isfinite(value);
            if (hit.solid < 0) {
                out.spuriousPixels += has ? 1 : 0;
                continue;
            }
            ++out.truthPixels;
            if (!has) {
                continue;
            }
            const double truth = hit.t * d.z;
            const double e = std::abs(value * depthScale - truth) / truth;
            ++out.depthPixels;
            out.accuratePixels += e <= tolerance ? 1 : 0;
            errors.push_back(e);
        }
    }
    if (errors.empty()) {
        out.medianRelativeError = std::nan("");
    } else {
        auto mid = errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2);
        std::nth_element(errors.begin(), mid, errors.end());
        out.medianRelativeError = *mid;
    }
    return out;
}

}  // namespace orb::testing
