#pragma once

// The tie-point bundle adjustment of a CameraBlock written for Ceres Solver the way bundle
// adjustment is usually set up with it (as COLMAP does): per sensor a cost function whose
// calibration block holds only the fitted terms (the others are constants of the cost), camera
// rotations as angle-axis vectors, points as plain coordinates, automatic derivatives over those
// 9 + fitted-term parameters. The gauge is the system's own: station 0 and its camera held, the
// last station on the sphere around station 0. Its minimum is the same as that of the system's
// adjuster (the same residuals over the same rotations, centres and points), so the two can be
// raced to a common cost. Tie points only (no markers, scale bars or references), pinhole sensor
// types only. Benchmarks only; needs Ceres.

#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/bundle/camera_block.h"
#include "alignment/bundle/testing/ceres_bundle.h"
#include "camera/calibration.h"

namespace orb::testing {

// One projection with K fitted calibration terms: residual w (project(P R(a) (X - c)) - measured).
template <int K>
struct FittedProjectionCost {
    int type = 0;
    double width = 0, height = 0, x = 0, y = 0, w = 0;
    double constants[kCeresIntrinsics] = {};  // every term; the fitted ones are overwritten
    int slot[K] = {};                         // the term each fitted parameter sets
    double planeRotation[9] = {};
    bool sphere = false;  // the centre is anchor + radius * unit direction
    double anchor[3] = {};
    double radius = 0;

    template <class T>
    bool operator()(const T* fitted, const T* angleAxis, const T* centre, const T* point,
                    T* residual) const {
        T k[kCeresIntrinsics];
        for (int n = 0; n < kCeresIntrinsics; ++n) {
            k[n] = T(constants[n]);
        }
        for (int j = 0; j < K; ++j) {
            k[slot[j]] = fitted[j];
        }
        T d[3];
        for (int i = 0; i < 3; ++i) {
            const T c = sphere ? T(anchor[i]) + T(radius) * centre[i] : centre[i];
            d[i] = point[i] - c;
        }
        T v[3], u[3];
        ceres::AngleAxisRotatePoint(angleAxis, d, v);
        for (int i = 0; i < 3; ++i) {
            u[i] = T(planeRotation[3 * i]) * v[0] + T(planeRotation[3 * i + 1]) * v[1] +
                   T(planeRotation[3 * i + 2]) * v[2];
        }
        T pixel[2];
        projectTemplated(type, width, height, k, u, pixel);
        residual[0] = T(w) * (pixel[0] - T(x));
        residual[1] = T(w) * (pixel[1] - T(y));
        return true;
    }
};

// The Ceres problem of a block in the form above.
struct CeresExpertBundle {
    std::vector<std::vector<double>> fitted;     // per sensor: its fitted terms, in term order
    std::vector<std::vector<double>> rotations;  // per camera: angle-axis of world to camera
    std::vector<std::vector<double>> centres;    // per station (a unit vector for the sphere)
    std::vector<std::vector<double>> points;     // per point: X, Y, Z
    std::unique_ptr<ceres::Problem> problem;

    // Builds the problem: every observation of every valid finite point, the loss of robustKind
    // with robustScale. Throws std::invalid_argument for what this form leaves out (markers,
    // scale bars, panoramic sensors, a sensor with no fitted term, infinite points).
    void build(const CameraBlock& b, RobustKind robustKind, double robustScale) {
        if (!b.markers.empty() || !b.scalebars.empty()) {
            throw std::invalid_argument("expert Ceres bundle: tie points only");
        }
        ceres::Problem::Options options;
        options.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        options.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        problem = std::make_unique<ceres::Problem>(options);
        fitted.clear();
        slots_.clear();
        for (const BlockSensor& s : b.sensors) {
            if (static_cast<int>(s.calibration.type) >
                static_cast<int>(Calibration::equisolid_fisheye)) {
                throw std::invalid_argument("expert Ceres bundle: pinhole sensors only");
            }
            const std::int32_t flags = s.fitFlags & SFM::fittableCalibrationTerms(s.calibration);
            std::vector<double> values;
            std::vector<int> slots;
            for (int n = 0; n < kCeresIntrinsics; ++n) {
                if (((flags >> n) & 1) != 0) {
                    values.push_back(*s.calibration.parameter(static_cast<std::uint32_t>(n)));
                    slots.push_back(n);
                }
            }
            if (values.empty()) {
                throw std::invalid_argument("expert Ceres bundle: a sensor without fitted terms");
            }
            fitted.push_back(std::move(values));
            slots_.push_back(std::move(slots));
        }
        rotations.clear();
        for (const BlockCamera& c : b.cameras) {
            std::vector<double> aa(3);
            ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3(c.rotation), aa.data());
            rotations.push_back(aa);
        }
        centres.clear();
        for (const BlockStation& s : b.stations) {
            centres.emplace_back(s.position, s.position + 3);
        }
        const std::size_t sphereStation = b.stations.size() - 1;
        for (int k = 0; k < 3; ++k) {
            anchor_[k] = b.stations[0].position[k];
        }
        std::vector<double>& last = centres[sphereStation];
        radius_ = std::hypot(last[0] - anchor_[0], last[1] - anchor_[1], last[2] - anchor_[2]);
        for (int k = 0; k < 3; ++k) {
            last[static_cast<std::size_t>(k)] =
                (last[static_cast<std::size_t>(k)] - anchor_[k]) / radius_;
        }
        points.clear();
        for (const BlockPoint& p : b.points) {
            points.emplace_back(p.position, p.position + 3);
        }
        loss_.reset();
        if (robustKind == RobustKind::Huber) {
            loss_ = std::make_unique<ceres::HuberLoss>(robustScale);
        } else if (robustKind == RobustKind::Cauchy) {
            loss_ = std::make_unique<ceres::CauchyLoss>(robustScale);
        }
        for (std::size_t p = 0; p < b.points.size(); ++p) {
            const BlockPoint& point = b.points[p];
            if ((point.flags & kPointValid) == 0 || point.infinite) {
                throw std::invalid_argument("expert Ceres bundle: valid finite points only");
            }
            for (std::uint64_t o = b.ofs[point.track]; o < b.ofs[point.track + 1]; ++o) {
                const BlockObservation& ob = b.obs[o];
                const BlockImage& image = b.images[ob.image];
                const BlockCamera& cam = b.cameras[image.camera];
                const double w = ob.size == 0 ? b.tiepointWeight : b.tiepointWeight / ob.size;
                problem->AddResidualBlock(
                    costFunction(b, image.sensor, cam.station == sphereStation, ob.x, ob.y, w),
                    loss_.get(), fitted[image.sensor].data(), rotations[image.camera].data(),
                    centres[cam.station].data(), points[p].data());
            }
        }
        if (problem->HasParameterBlock(centres[sphereStation].data())) {
            problem->SetManifold(centres[sphereStation].data(), &sphere_);
        }
        problem->SetParameterBlockConstant(centres[0].data());
        problem->SetParameterBlockConstant(rotations[0].data());
    }

    // The points first in the elimination ordering, every other block after them.
    std::shared_ptr<ceres::ParameterBlockOrdering> pointsFirst() const {
        std::unordered_set<const double*> isPoint;
        for (const std::vector<double>& p : points) {
            isPoint.insert(p.data());
        }
        std::vector<double*> blocks;
        problem->GetParameterBlocks(&blocks);
        auto ordering = std::make_shared<ceres::ParameterBlockOrdering>();
        for (double* block : blocks) {
            ordering->AddElementToGroup(block, isPoint.count(block) != 0 ? 0 : 1);
        }
        return ordering;
    }

  private:
    template <int K>
    ceres::CostFunction* makeCost(const CameraBlock& b, std::size_t sensor, bool sphere, double x,
                                  double y, double w) const {
        auto* cost = new FittedProjectionCost<K>;
        const BlockSensor& s = b.sensors[sensor];
        cost->type = static_cast<int>(s.calibration.type);
        cost->width = static_cast<double>(s.calibration.width);
        cost->height = static_cast<double>(s.calibration.height);
        cost->x = x;
        cost->y = y;
        cost->w = w;
        for (int n = 0; n < kCeresIntrinsics; ++n) {
            cost->constants[n] = *s.calibration.parameter(static_cast<std::uint32_t>(n));
        }
        for (int j = 0; j < K; ++j) {
            cost->slot[j] = slots_[sensor][static_cast<std::size_t>(j)];
        }
        std::copy(s.planeRotation, s.planeRotation + 9, cost->planeRotation);
        cost->sphere = sphere;
        std::copy(anchor_, anchor_ + 3, cost->anchor);
        cost->radius = radius_;
        return new ceres::AutoDiffCostFunction<FittedProjectionCost<K>, 2, K, 3, 3, 3>(cost);
    }

    // The cost function sized for the sensor's fitted-term count (1 .. kCeresIntrinsics).
    template <int K = 1>
    ceres::CostFunction* costOfSize(int count, const CameraBlock& b, std::size_t sensor,
                                    bool sphere, double x, double y, double w) const {
        if constexpr (K > kCeresIntrinsics) {
            throw std::logic_error("expert Ceres bundle: too many fitted terms");
        } else {
            return count == K ? makeCost<K>(b, sensor, sphere, x, y, w)
                              : costOfSize<K + 1>(count, b, sensor, sphere, x, y, w);
        }
    }

    ceres::CostFunction* costFunction(const CameraBlock& b, std::size_t sensor, bool sphere,
                                      double x, double y, double w) const {
        return costOfSize(static_cast<int>(slots_[sensor].size()), b, sensor, sphere, x, y, w);
    }

    std::vector<std::vector<int>> slots_;  // per sensor: the term of each fitted parameter
    double anchor_[3] = {};
    double radius_ = 0;
    ceres::SphereManifold<3> sphere_;
    std::unique_ptr<ceres::LossFunction> loss_;
};

}  // namespace orb::testing
