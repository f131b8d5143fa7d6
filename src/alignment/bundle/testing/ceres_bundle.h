#pragma once

// The tie-point bundle adjustment of a CameraBlock written for Ceres Solver, with the
// parameterisation of the system's own adjuster (rotations updated as R Rx Ry Rz, points in the
// atan-compressed space, the calibration terms of each sensor's fit flags, the same gauge), so the
// two minimisers can be compared on one problem. Tests and benchmarks only; needs Ceres.

#include <ceres/ceres.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "alignment/bundle/camera_block.h"
#include "alignment/bundle/testing/ceres_oracle.h"
#include "camera/calibration.h"

namespace orb::testing {

// Calibration::project for every sensor type: ideal, frame, fisheye and equisolid fisheye with
// Brown distortion (no radius limit reached, no residual correction), and the panoramic types
// (spherical, cylindrical and their transverse forms, away from the seam), over any scalar type.
template <class T>
void projectTemplated(int type, double width, double height, const T* k, const T* u, T* pixel) {
    const T& f = k[0];
    const T& cx = k[1];
    const T& cy = k[2];
    const T& b1 = k[3];
    const T& b2 = k[4];
    if (type > static_cast<int>(Calibration::equisolid_fisheye)) {
        T lambda, phi;
        if (type == Calibration::spherical || type == Calibration::cylindrical) {
            const T rho = sqrt(u[0] * u[0] + u[2] * u[2]);
            lambda = atan2(u[0], u[2]);
            phi = type == Calibration::spherical ? atan2(u[1], rho) : u[1] / rho;
        } else {
            const T rho = sqrt(u[1] * u[1] + u[2] * u[2]);
            lambda = type == Calibration::transverse_spherical ? atan2(u[0], rho) : u[0] / rho;
            phi = atan2(u[1], u[2]);
        }
        pixel[0] = T(0.5 * width) + cx + (f + b1) * lambda + b2 * phi;
        pixel[1] = T(0.5 * height) + cy + f * phi;
        return;
    }
    T x = u[0] / u[2], y = u[1] / u[2];
    if (type == Calibration::fisheye || type == Calibration::equisolid_fisheye) {
        const T r = sqrt(x * x + y * y);
        if (r > T(0)) {
            const T theta = atan(r);
            const T factor =
                type == Calibration::fisheye ? theta / r : T(2) * sin(theta / T(2)) / r;
            x *= factor;
            y *= factor;
        }
    }
    if (type != Calibration::ideal) {
        const T& k1 = k[5];
        const T& k2 = k[6];
        const T& k3 = k[7];
        const T& k4 = k[8];
        const T& p1 = k[9];
        const T& p2 = k[10];
        const T& p3 = k[11];
        const T& p4 = k[12];
        const T& s1 = k[13];
        const T& s2 = k[14];
        const T t = x * x + y * y;
        const T K = ((k4 * t + k3) * t + k2) * t * t + k1 * t;
        const T P = T(1) + p3 * t + p4 * t * t;
        const T xd = x + x * K + (p1 * (T(3) * x * x + y * y) + T(2) * p2 * x * y) * P + s1 * t;
        const T yd = y + y * K + (p2 * (x * x + T(3) * y * y) + T(2) * p1 * x * y) * P + s2 * t;
        x = xd;
        y = yd;
    }
    pixel[0] = T(0.5 * width) + cx + (f + b1) * x + b2 * y;
    pixel[1] = T(0.5 * height) + cy + f * y;
}

// R <- R Rx(d0) Ry(d1) Rz(d2) on a row-major 3x3 rotation, as the system's adjuster updates.
class RightIncrementRotation : public ceres::Manifold {
  public:
    int AmbientSize() const override { return 9; }
    int TangentSize() const override { return 3; }
    bool Plus(const double* x, const double* d, double* out) const override {
        const double ca = std::cos(d[0]), sa = std::sin(d[0]);
        const double cb = std::cos(d[1]), sb = std::sin(d[1]);
        const double cc = std::cos(d[2]), sc = std::sin(d[2]);
        const double Rx[9] = {1, 0, 0, 0, ca, -sa, 0, sa, ca};
        const double Ry[9] = {cb, 0, sb, 0, 1, 0, -sb, 0, cb};
        const double Rz[9] = {cc, -sc, 0, sc, cc, 0, 0, 0, 1};
        double a[9], b[9];
        multiply(x, Rx, a);
        multiply(a, Ry, b);
        multiply(b, Rz, out);
        return true;
    }
    bool PlusJacobian(const double* x, double* J) const override {
        static const double cross[3][9] = {{0, 0, 0, 0, 0, -1, 0, 1, 0},
                                           {0, 0, 1, 0, 0, 0, -1, 0, 0},
                                           {0, -1, 0, 1, 0, 0, 0, 0, 0}};
        for (int k = 0; k < 3; ++k) {
            double D[9];
            multiply(x, cross[k], D);
            for (int i = 0; i < 9; ++i) {
                J[3 * i + k] = D[i];
            }
        }
        return true;
    }
    bool Minus(const double* y, const double* x, double* d) const override {
        // First-order difference of x^T y: the skew part. Used by no trust-region solver here.
        double M[9];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                M[3 * r + c] = x[r] * y[c] + x[3 + r] * y[3 + c] + x[6 + r] * y[6 + c];
            }
        }
        d[0] = 0.5 * (M[7] - M[5]);
        d[1] = 0.5 * (M[2] - M[6]);
        d[2] = 0.5 * (M[3] - M[1]);
        return true;
    }
    bool MinusJacobian(const double* x, double* J) const override {
        double P[27];
        PlusJacobian(x, P);
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 9; ++i) {
                J[9 * k + i] = 0.5 * P[3 * i + k];
            }
        }
        return true;
    }

  private:
    static void multiply(const double* A, const double* B, double* out) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                out[3 * r + c] =
                    A[3 * r] * B[c] + A[3 * r + 1] * B[3 + c] + A[3 * r + 2] * B[6 + c];
            }
        }
    }
};

// X = y tan(|y|/1000) / (|y|/1000): the point of an atan-compressed point parameter y.
template <class T>
void decompressPoint(const T* y, T* X) {
    const T r = sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]) / T(1000.0);
    const T ratio = r > T(0) ? tan(r) / r : T(1);
    for (int k = 0; k < 3; ++k) {
        X[k] = y[k] * ratio;
    }
}

// The inverse: y = X atan(|X|/1000) / (|X|/1000).
inline std::vector<double> compressPoint(const double* X) {
    const double r = std::hypot(X[0], X[1], X[2]) / 1000.0;
    const double ratio = r == 0 ? 1.0 : std::atan(r) / r;
    return {X[0] * ratio, X[1] * ratio, X[2] * ratio};
}

// One scale bar: weight (|X0 - X1| - distance) between two ends, each a marker (an atan-compressed
// point parameter) or a station centre (anchor + radius * unit vector for the station on the
// sphere).
struct ScaleBarCost {
    double distance, weight;
    bool marker[2];
    bool sphere[2];
    double anchor[3];
    double radius;

    template <class T>
    bool operator()(const T* end0, const T* end1, T* residual) const {
        const T* ends[2] = {end0, end1};
        T X[2][3];
        for (int e = 0; e < 2; ++e) {
            if (marker[e]) {
                decompressPoint(ends[e], X[e]);
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                X[e][k] = sphere[e] ? T(anchor[k]) + T(radius) * ends[e][k] : ends[e][k];
            }
        }
        const T dx = X[0][0] - X[1][0], dy = X[0][1] - X[1][1], dz = X[0][2] - X[1][2];
        residual[0] = T(weight) * (sqrt(dx * dx + dy * dy + dz * dz) - T(distance));
        return true;
    }
};

// One tie-point or marker projection: residual w (project(P R (X - c)) - measured) with X from
// the atan-compressed point parameter.
struct ProjectionCost {
    int type;
    double width, height, x, y, w;
    const double* planeRotation;
    bool sphere;  // the centre is anchor + radius * unit direction
    double anchor[3];
    double radius;

    template <class T>
    bool operator()(const T* intrinsics, const T* R, const T* centre, const T* point,
                    T* residual) const {
        T X[3];
        decompressPoint(point, X);
        T c[3];
        for (int k = 0; k < 3; ++k) {
            c[k] = sphere ? T(anchor[k]) + T(radius) * centre[k] : centre[k];
        }
        T d[3], v[3], u[3];
        for (int k = 0; k < 3; ++k) {
            d[k] = X[k] - c[k];
        }
        for (int k = 0; k < 3; ++k) {
            v[k] = R[3 * k] * d[0] + R[3 * k + 1] * d[1] + R[3 * k + 2] * d[2];
        }
        for (int k = 0; k < 3; ++k) {
            u[k] = T(planeRotation[3 * k]) * v[0] + T(planeRotation[3 * k + 1]) * v[1] +
                   T(planeRotation[3 * k + 2]) * v[2];
        }
        T pixel[2];
        projectTemplated(type, width, height, intrinsics, u, pixel);
        residual[0] = T(w) * (pixel[0] - T(x));
        residual[1] = T(w) * (pixel[1] - T(y));
        return true;
    }
};

// The parameters of a camera block laid out for Ceres, and the problem over them.
struct CeresBundle {
    std::vector<std::vector<double>> intrinsics;  // per sensor: f .. s2
    std::vector<std::vector<double>> rotations;   // per camera: 9 values
    std::vector<std::vector<double>> centres;     // per station (a unit vector for the sphere)
    std::vector<std::vector<double>> points;      // per point: the compressed parameter
    std::vector<std::vector<double>> markers;     // per marker: the compressed parameter
    std::unique_ptr<ceres::Problem> problem;
    int sphereStation = -1;
    double anchor[3] = {0, 0, 0};
    double radius = 0;

    // Builds the problem of a block without references: every aligned camera and every valid
    // finite point, robust loss kind 0, 1 (Huber) or 2 (Cauchy) with the given scale, every
    // finite marker with its projections (plain least squares, pixels narrowed to float as the
    // adjuster stores them), every scale bar, station 0 and its camera held, the last station on
    // the sphere around station 0. The calibration
    // terms estimated per sensor are the bits of `estimated` (one entry per sensor) when given,
    // else each sensor's fitFlags.
    void build(const CameraBlock& b, RobustKind robustKind, double robustScale,
               const std::vector<std::int32_t>* estimated = nullptr) {
        ceres::Problem::Options options;
        options.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        options.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        problem = std::make_unique<ceres::Problem>(options);
        intrinsics.clear();
        for (const BlockSensor& s : b.sensors) {
            std::vector<double> k(kCeresIntrinsics);
            for (int n = 0; n < kCeresIntrinsics; ++n) {
                k[static_cast<std::size_t>(n)] =
                    *s.calibration.parameter(static_cast<std::uint32_t>(n));
            }
            intrinsics.push_back(k);
        }
        rotations.clear();
        for (const BlockCamera& c : b.cameras) {
            rotations.emplace_back(c.rotation, c.rotation + 9);
        }
        centres.clear();
        for (const BlockStation& s : b.stations) {
            centres.emplace_back(s.position, s.position + 3);
        }
        sphereStation = static_cast<int>(b.stations.size()) - 1;
        for (int k = 0; k < 3; ++k) {
            anchor[k] = b.stations[0].position[k];
        }
        std::vector<double>& last = centres[static_cast<std::size_t>(sphereStation)];
        radius = std::hypot(last[0] - anchor[0], last[1] - anchor[1], last[2] - anchor[2]);
        for (int k = 0; k < 3; ++k) {
            last[static_cast<std::size_t>(k)] =
                (last[static_cast<std::size_t>(k)] - anchor[k]) / radius;
        }
        points.clear();
        for (const BlockPoint& p : b.points) {
            points.push_back(compressPoint(p.position));
        }
        markers.clear();
        for (const BlockMarker& m : b.markers) {
            markers.push_back(compressPoint(m.position));
        }
        if (robustKind == RobustKind::Huber) {
            loss_ = std::make_unique<ceres::HuberLoss>(robustScale);
        } else if (robustKind == RobustKind::Cauchy) {
            loss_ = std::make_unique<ceres::CauchyLoss>(robustScale);
        }
        for (std::size_t p = 0; p < b.points.size(); ++p) {
            const BlockPoint& point = b.points[p];
            for (std::uint64_t o = b.ofs[point.track]; o < b.ofs[point.track + 1]; ++o) {
                const BlockObservation& ob = b.obs[o];
                const BlockImage& image = b.images[ob.image];
                const BlockCamera& cam = b.cameras[image.camera];
                const BlockSensor& sensor = b.sensors[image.sensor];
                auto* cost = new ProjectionCost;
                cost->type = static_cast<int>(sensor.calibration.type);
                cost->width = static_cast<double>(sensor.calibration.width);
                cost->height = static_cast<double>(sensor.calibration.height);
                cost->x = ob.x;
                cost->y = ob.y;
                cost->w = ob.size == 0 ? b.tiepointWeight : b.tiepointWeight / ob.size;
                cost->planeRotation = sensor.planeRotation;
                cost->sphere = static_cast<int>(cam.station) == sphereStation;
                std::copy(anchor, anchor + 3, cost->anchor);
                cost->radius = radius;
                problem->AddResidualBlock(
                    new ceres::AutoDiffCostFunction<ProjectionCost, 2, kCeresIntrinsics, 9, 3, 3>(
                        cost),
                    loss_.get(), intrinsics[image.sensor].data(), rotations[image.camera].data(),
                    centres[cam.station].data(), points[p].data());
            }
        }
        for (std::size_t m = 0; m < b.markers.size(); ++m) {
            const BlockMarker& marker = b.markers[m];
            if (!marker.hasPosition || marker.infinite) {
                continue;
            }
            for (const BlockMarkerProjection& projection : marker.projections) {
                const BlockImage& image = b.images[projection.image];
                const BlockCamera& cam = b.cameras[image.camera];
                const BlockSensor& sensor = b.sensors[image.sensor];
                auto* cost = new ProjectionCost;
                cost->type = static_cast<int>(sensor.calibration.type);
                cost->width = static_cast<double>(sensor.calibration.width);
                cost->height = static_cast<double>(sensor.calibration.height);
                cost->x = static_cast<float>(projection.x);
                cost->y = static_cast<float>(projection.y);
                cost->w = marker.projectionWeight;
                cost->planeRotation = sensor.planeRotation;
                cost->sphere = static_cast<int>(cam.station) == sphereStation;
                std::copy(anchor, anchor + 3, cost->anchor);
                cost->radius = radius;
                problem->AddResidualBlock(
                    new ceres::AutoDiffCostFunction<ProjectionCost, 2, kCeresIntrinsics, 9, 3, 3>(
                        cost),
                    nullptr, intrinsics[image.sensor].data(), rotations[image.camera].data(),
                    centres[cam.station].data(), markers[m].data());
            }
        }
        for (const BlockScalebar& bar : b.scalebars) {
            auto* cost = new ScaleBarCost;
            cost->distance = bar.distance;
            cost->weight = bar.weight;
            const std::int32_t index[2] = {bar.point0, bar.point1};
            const bool camera[2] = {bar.point0IsCamera != 0, bar.point1IsCamera != 0};
            double* ends[2];
            for (int e = 0; e < 2; ++e) {
                const std::size_t i = static_cast<std::size_t>(index[e]);
                cost->marker[e] = !camera[e];
                cost->sphere[e] = camera[e] && index[e] == sphereStation;
                ends[e] = camera[e] ? centres[i].data() : markers[i].data();
            }
            std::copy(anchor, anchor + 3, cost->anchor);
            cost->radius = radius;
            problem->AddResidualBlock(new ceres::AutoDiffCostFunction<ScaleBarCost, 1, 3, 3>(cost),
                                      nullptr, ends[0], ends[1]);
        }
        for (std::size_t s = 0; s < b.sensors.size(); ++s) {
            if (!problem->HasParameterBlock(intrinsics[s].data())) {
                continue;
            }
            const std::int32_t flags =
                estimated != nullptr ? (*estimated)[s] : b.sensors[s].fitFlags;
            std::vector<int> held;
            for (int n = 0; n < kCeresIntrinsics; ++n) {
                if (((flags >> n) & 1) == 0) {
                    held.push_back(n);
                }
            }
            if (static_cast<int>(held.size()) == kCeresIntrinsics) {
                problem->SetParameterBlockConstant(intrinsics[s].data());
            } else if (!held.empty()) {
                subsets_.push_back(std::make_unique<ceres::SubsetManifold>(kCeresIntrinsics, held));
                problem->SetManifold(intrinsics[s].data(), subsets_.back().get());
            }
        }
        for (std::size_t c = 0; c < b.cameras.size(); ++c) {
            if (problem->HasParameterBlock(rotations[c].data())) {
                problem->SetManifold(rotations[c].data(), &rotation_);
            }
        }
        if (problem->HasParameterBlock(centres[static_cast<std::size_t>(sphereStation)].data())) {
            problem->SetManifold(centres[static_cast<std::size_t>(sphereStation)].data(), &sphere_);
        }
        problem->SetParameterBlockConstant(centres[0].data());
        problem->SetParameterBlockConstant(rotations[0].data());
    }

  private:
    RightIncrementRotation rotation_;
    ceres::SphereManifold<3> sphere_;
    std::vector<std::unique_ptr<ceres::SubsetManifold>> subsets_;
    std::unique_ptr<ceres::LossFunction> loss_;
};

}  // namespace orb::testing
