#pragma once

// Test and benchmark support: depth fusion of a rendered scene (rendered_scene.h) whose surface is
// known (rendered_scene_truth.h). The depth maps are the true depth images of the scene's views,
// found by ray casting its solids (no rendering needed), degraded as a stereo matcher's would be:
// Gaussian depth noise proportional to the pixel footprint and holes in blobs. Depths whose points
// fall outside the working box are cleared, so that every fusion gets the same work. The views
// enter our dense cloud builder through a frame of a chunk (cameras, sensor, depth maps and
// one-colour photos), Open3D's TSDF fusion through open3d_tsdf.h, and both clouds are scored by
// fusion_score.h against the scene.
//
// Conventions: world z up; the depth images are z-depths, ideal pinhole calibrations (the
// principal point at the image centre), their transforms camera-to-world.
// Threads: everything here is pure or owns what it builds; any thread.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_truth.h"
#include "dense/building/depth_image.h"
#include "dense/building/testing/fusion_score.h"
#include "dense/building/testing/open3d_tsdf.h"
#include "document/components/depth_maps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/matrix.h"
#include "foundation/region.h"

namespace orb::testing {

// What degrades the true depth maps.
struct DepthDegradation {
    double noise = 0.5;       // sigma of the depth error, in pixel footprints (depth / focal)
    double holeShare = 0.05;  // share of each image cleared, in round blobs
    double holeRadius = 6;    // pixels, the largest blob's radius (blobs run from half of it)
    // Share of each view's pixels on foliage (ScenePrimitive::foliage) that show what lies behind
    // the crown instead, in round blobs of up to foliageGapRadius pixels (from half of it): where
    // the matcher saw through the gaps between leaves. Each view sees through at places of its
    // own, with depths as sure as any other.
    double foliageGapShare = 0;
    double foliageGapRadius = 3;
    std::uint64_t seed = 1;
};

// The rendered scene's views and their degraded depth maps.
struct FusionViews {
    RenderedScene scene;  // truth: poses, intrinsics, solids
    Region box;           // the working box: depths outside it are cleared
    std::vector<std::shared_ptr<DepthImage>> depths;  // one per main view
};

namespace rendered_fusion_detail {

inline void clearOutside(DepthImage& d, const Region& box) {
    const Matrix4x4& t = d.transform;
    for (std::uint64_t v = 0; v < d.height; ++v) {
        for (std::uint64_t u = 0; u < d.width; ++u) {
            float& z = d.at(u, v);
            if (!(z > 0) || !std::isfinite(z)) {
                z = 0;
                continue;
            }
            const vector3<double> c = d.calibration.unproject({u + 0.5, v + 0.5}) * double(z);
            if (!box.contains(transformPoint(t, c))) {
                z = 0;
            }
        }
    }
}

// Round blobs of radius r0 .. r1 pixels at random centres, `share` of the image's area (of the
// area of `where` when given: centres are then drawn among its pixels), each pixel inside handed
// to `touch`.
template <class Touch>
void blobs(std::uint64_t width, std::uint64_t height, double share, double r0, double r1,
           const std::vector<std::uint64_t>* where, std::mt19937_64& rng, Touch touch) {
    const double meanArea = M_PI * (r0 * r0 + r0 * r1 + r1 * r1) / 3;
    const double area = where != nullptr ? double(where->size()) : double(width * height);
    const auto count = std::size_t(share * area / meanArea);
    std::uniform_real_distribution<double> ux(0, double(width)), uy(0, double(height)), ur(r0, r1);
    for (std::size_t b = 0; b < count && (where == nullptr || !where->empty()); ++b) {
        double x = 0, y = 0;
        if (where == nullptr) {
            x = ux(rng);
            y = uy(rng);
        } else {
            const std::uint64_t i = (*where)[std::size_t(rng() % where->size())];
            x = double(i % width) + 0.5;
            y = double(i / width) + 0.5;
        }
        const double r = ur(rng);
        for (auto v = std::int64_t(std::max(0.0, y - r)); v < std::min(double(height), y + r);
             ++v) {
            for (auto u = std::int64_t(std::max(0.0, x - r)); u < std::min(double(width), x + r);
                 ++u) {
                if (std::hypot(u + 0.5 - x, v + 0.5 - y) <= r) {
                    touch(std::uint64_t(u), std::uint64_t(v));
                }
            }
        }
    }
}

// The true depth image of `view` where the matcher saw through foliage in blobs (the depth of
// what the pixel's ray meets past the crown it first met).
inline void seeThroughFoliage(std::vector<float>& depth, const RenderedScene& s,
                              const RenderedView& view, const DepthDegradation& how,
                              std::uint64_t seed) {
    using namespace scene_truth_detail;
    const std::vector<Solid> solids = solidsOf(s);
    const auto w = std::uint64_t(s.width), h = std::uint64_t(s.height);
    std::vector<int> crown(w * h, -1);
    std::vector<std::uint64_t> leaves;
    for (std::uint64_t i = 0; i < w * h; ++i) {
        const auto ray = pixelRay(s, view, double(i % w) + 0.5, double(i / w) + 0.5);
        const SceneHit hit = firstHit(s, view.centre, ray.data());
        if (hit.solid >= 0 && solids[std::size_t(hit.solid)].shape.foliage) {
            crown[i] = hit.solid;
            leaves.push_back(i);
        }
    }
    std::mt19937_64 rng(seed);
    const double r1 = how.foliageGapRadius;
    blobs(w, h, how.foliageGapShare, r1 / 2, r1, &leaves, rng,
          [&](std::uint64_t u, std::uint64_t v) {
              const std::uint64_t i = v * w + u;
              if (crown[i] < 0) {
                  return;
              }
              const auto ray = pixelRay(s, view, double(u) + 0.5, double(v) + 0.5);
              double beyond = kInf;
              for (std::size_t k = 0; k < solids.size(); ++k) {
                  if (int(k) != crown[i]) {
                      beyond =
                          std::min(beyond, firstCrossing(solids[k].shape, view.centre, ray.data()));
                  }
              }
              depth[i] = beyond < kInf ? float(beyond) : std::numeric_limits<float>::quiet_NaN();
              crown[i] = -1;
          });
}

inline void degrade(DepthImage& d, const DepthDegradation& how, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0, how.noise);
    for (std::size_t i = 0; i < d.pixelCount(); ++i) {
        if (d.data[i] > 0) {
            d.data[i] = float(d.data[i] * (1 + noise(rng) / d.calibration.f));
        }
    }
    blobs(d.width, d.height, how.holeShare, how.holeRadius / 2, how.holeRadius, nullptr, rng,
          [&](std::uint64_t u, std::uint64_t v) { d.at(u, v) = 0; });
}

}  // namespace rendered_fusion_detail

// The scene of `spec` (only described: no rendering) with one degraded depth map per main view.
// Fails: `scene.error` is set when the spec is out of range; `depths` is empty then.
inline FusionViews makeFusionViews(const RenderedSceneSpec& spec, const Region& box,
                                   const DepthDegradation& how) {
    FusionViews out;
    out.scene = describeScene(spec);
    out.box = box;
    if (!out.scene.ok()) {
        return out;
    }
    const RenderedScene& s = out.scene;
    for (std::size_t k = 0; k < s.views.size(); ++k) {
        const RenderedView& view = s.views[k];
        if (view.group != 0) {
            continue;
        }
        auto d = std::make_shared<DepthImage>(std::uint64_t(s.width), std::uint64_t(s.height));
        d->calibration = Calibration();
        d->calibration.type = Calibration::ideal;
        d->calibration.width = std::uint64_t(s.width);
        d->calibration.height = std::uint64_t(s.height);
        d->calibration.f = s.focal;
        d->calibration.cx = s.cx - 0.5 * s.width;
        d->calibration.cy = s.cy - 0.5 * s.height;
        Matrix4x4 t = Matrix4x4::identity();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                t(r, c) = view.rotation[3 * c + r];  // camera-to-world: the transpose
            }
            t(r, 3) = view.centre[r];
        }
        d->transform = t;
        std::vector<float> truth = trueDepthImage(s, view);
        if (how.foliageGapShare > 0) {
            rendered_fusion_detail::seeThroughFoliage(truth, s, view, how,
                                                      how.seed * 1000003 + k + 0x5EE);
        }
        std::copy(truth.begin(), truth.end(), d->data);
        rendered_fusion_detail::clearOutside(*d, box);
        rendered_fusion_detail::degrade(*d, how, how.seed * 1000003 + k);
        out.depths.push_back(d);
    }
    return out;
}

// The colour every photo and every Open3D view carries (our builder colours points from photos).
constexpr std::uint8_t kFusionColour[3] = {200, 100, 50};

// A frame of a new chunk holding the views as aligned cameras of one sensor, with their depth
// maps and one-colour photos (in memory), ready for DenseCloudBuilder::build.
struct FusionFrame {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<DepthMaps> depthMaps = std::make_shared<DepthMaps>();

    explicit FusionFrame(const std::vector<std::shared_ptr<DepthImage>>& depths) {
        if (depths.empty()) {
            return;
        }
        const Calibration cal = depths[0]->calibration;
        auto sensor = chunk->addSensor();
        sensor->setSize(cal.width, cal.height, 0);
        sensor->setCalibration(cal, 0);
        std::string ppm =
            "P6\n" + std::to_string(cal.width) + " " + std::to_string(cal.height) + "\n255\n";
        for (std::uint64_t i = 0; i < cal.width * cal.height; ++i) {
            ppm.append(reinterpret_cast<const char*>(kFusionColour), 3);
        }
        for (const auto& depth : depths) {
            auto camera = frame->addCamera();
            camera->base()->setSensor(sensor);
            camera->base()->setTransform(depth->transform);
            auto photo = Photo::create();
            photo->setData(ppm);
            camera->setPhoto(photo, 0);
            auto map = std::make_shared<DepthMap>();
            typed_image<float> image(depth->width, depth->height, 1);
            std::copy(depth->data, depth->data + depth->pixelCount(), image.data);
            map->setImage(image);
            map->calibration = cal;
            depthMaps->setDepthMap(camera->key, map);
        }
    }
};

// The views as Open3D takes them, with the photos' colour.
inline std::vector<TsdfView> tsdfViews(const std::vector<std::shared_ptr<DepthImage>>& depths) {
    std::vector<TsdfView> out;
    for (const auto& d : depths) {
        TsdfView v;
        v.width = d->width;
        v.height = d->height;
        v.fx = v.fy = d->calibration.f;
        v.cx = 0.5 * double(v.width) + d->calibration.cx;
        v.cy = 0.5 * double(v.height) + d->calibration.cy;
        const Matrix4x4 inv = inverse(d->transform);
        std::copy(inv.m, inv.m + 16, v.worldToCamera);
        v.depth.assign(d->data, d->data + d->pixelCount());
        v.colour.resize(3 * d->pixelCount());
        for (std::size_t i = 0; i < d->pixelCount(); ++i) {
            std::copy(kFusionColour, kFusionColour + 3, v.colour.begin() + std::ptrdiff_t(3 * i));
        }
        out.push_back(std::move(v));
    }
    return out;
}

// Surface samples every `spacing` inside the box that at least two views see (fusion needs a
// second view to confirm a depth; what one camera alone sees cannot be checked).
inline std::vector<vector3<double>> seenSamples(const FusionViews& v, double spacing) {
    SurfaceRegion region;
    region.centreX = v.box.center.x;
    region.centreY = v.box.center.y;
    region.radius = 0.5 * std::hypot(v.box.size.x, v.box.size.y);
    std::vector<vector3<double>> out;
    for (const SurfaceSample& s : surfaceSamples(v.scene, spacing, region)) {
        const vector3<double> p(s.point[0], s.point[1], s.point[2]);
        if (!v.box.contains(p)) {
            continue;
        }
        int seen = 0;
        for (std::size_t k = 0; k < v.scene.views.size() && seen < 2; ++k) {
            seen +=
                v.scene.views[k].group == 0 && seenBy(v.scene, v.scene.views[k], s.point, spacing);
        }
        if (seen >= 2) {
            out.push_back(p);
        }
    }
    return out;
}

// Accuracy and completeness of `points` inside the box against the scene.
inline FusionScore scoreAgainstScene(const FusionViews& v,
                                     const std::vector<vector3<double>>& samples,
                                     const std::vector<vector3<double>>& points,
                                     double outlierDistance, double tolerance) {
    return scoreFusion(
        [&](const vector3<double>& p) {
            const double x[3] = {p.x, p.y, p.z};
            return distanceToSurface(v.scene, x);
        },
        samples, points, outlierDistance, tolerance,
        [&](const vector3<double>& p) { return v.box.contains(p); });
}

}  // namespace orb::testing
