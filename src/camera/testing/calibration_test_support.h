#pragma once

// Test support for the camera module: a realistic calibration, central-difference checks of
// analytic derivatives and a distance between two calibrations' projections.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "camera/calibration_fit.h"
#include "foundation/vector.h"

namespace orb {

namespace camera_test {

// A 6000 x 4000 frame calibration with a lens that every foreign model can represent closely.
inline Calibration lensCalibration() {
    Calibration c;
    c.type = Calibration::frame;
    c.width = 6000;
    c.height = 4000;
    c.f = 5200;
    c.cx = 14.5;
    c.cy = -9.25;
    c.b1 = 0;
    c.b2 = 0;
    c.k1 = -0.06;
    c.k2 = 0.01;
    c.p1 = 2e-4;
    c.p2 = -1.5e-4;
    return c;
}

// A 4000 x 3000 calibration of the type with focal length f, an offset principal point and both
// affinity terms, and no distortion.
inline Calibration offsetCalibration(Calibration::Type type, double f) {
    Calibration c;
    c.type = type;
    c.width = 4000;
    c.height = 3000;
    c.f = f;
    c.cx = 12.5;
    c.cy = -8.25;
    c.b1 = 3.5;
    c.b2 = -1.25;
    return c;
}

// A lens with every Brown term in use, mild enough to stay monotonic over the image.
inline void addDistortion(Calibration& c) {
    c.k1 = -0.08;
    c.k2 = 0.015;
    c.k3 = -0.002;
    c.k4 = 0.0001;
    c.p1 = 0.0007;
    c.p2 = -0.0004;
    c.p3 = 0.05;
    c.p4 = -0.01;
    c.s1 = 0.0003;
    c.s2 = -0.0002;
}

// Ebner terms a1 ... a12 on a base of 1000 pixels; whether they apply is left to the caller.
inline void setEbnerTerms(Calibration& c) {
    c.residualBase = 1000;
    const double a[12] = {1e-4,  -2e-4,  3e-8,  -1e-8, 2e-8,  1e-8,
                          3e-12, -2e-12, 1e-12, 2e-12, 1e-16, -1e-16};
    for (int i = 0; i < 12; ++i) {
        *c.parameter(kParamA1 + i) = a[i];
    }
}

// Checks analytic derivatives of a two-component function of n parameters against central
// differences. value(p) evaluates the function; dx[i], dy[i] are the analytic derivatives at p.
inline void expectDerivativesMatch(const std::function<vector2<double>(const double*)>& value,
                                   const std::vector<double>& parameters, const double* dx,
                                   const double* dy, const std::string& what) {
    const std::size_t n = parameters.size();
    const vector2<double> at = value(parameters.data());
    const double magnitude = std::max({1.0, std::abs(at.x), std::abs(at.y)});
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> plus = parameters, minus = parameters;
        // The step moves the value by about a millionth of its size: large enough to rise above
        // rounding, small enough for the curvature of the models.
        const double slope = std::max(std::abs(dx[i]), std::abs(dy[i]));
        double h = 1e-6 * std::max(1e-4, std::abs(parameters[i]));
        if (slope > 1e-12) {
            h = std::max(1e-6 * std::abs(parameters[i]), 1e-6 * magnitude / slope);
        }
        plus[i] += h;
        minus[i] -= h;
        const vector2<double> numeric = (value(plus.data()) - value(minus.data())) / (2 * h);
        const double scale = std::max({1.0, std::abs(numeric.x), std::abs(numeric.y)});
        EXPECT_NEAR(dx[i], numeric.x, 1e-5 * scale) << what << " parameter " << i;
        EXPECT_NEAR(dy[i], numeric.y, 1e-5 * scale) << what << " parameter " << i;
    }
}

// Checks derivatives(record, sample, dx, dy) of a foreign model against central differences of
// residual(record, sample) at each sample, in the n parameters that field(record, i) addresses.
template <class Record, class Field, class Residual, class Derivatives>
void expectModelDerivativesMatch(const Record& base, int n,
                                 std::initializer_list<CalibrationSample> samples, Field field,
                                 Residual residual, Derivatives derivatives,
                                 const std::string& what) {
    for (const CalibrationSample& s : samples) {
        std::vector<double> dx(n), dy(n);
        derivatives(base, s, dx.data(), dy.data());
        std::vector<double> p;
        Record copy = base;
        for (int i = 0; i < n; ++i) {
            p.push_back(*field(copy, i));
        }
        expectDerivativesMatch(
            [&](const double* q) {
                Record c = base;
                for (int i = 0; i < n; ++i) {
                    *field(c, i) = q[i];
                }
                return residual(c, s);
            },
            p, dx.data(), dy.data(), what);
    }
}

// The largest pixel distance between the projections of the two calibrations over a grid of rays
// that covers the first calibration's image.
inline double maxProjectionDifference(const Calibration& a, const Calibration& b) {
    double worst = 0;
    for (int j = 0; j <= 20; ++j) {
        for (int i = 0; i <= 20; ++i) {
            const vector2<double> pixel(static_cast<double>(a.width) * i / 20.0,
                                        static_cast<double>(a.height) * j / 20.0);
            const vector3<double> ray = a.unproject(pixel);
            worst = std::max(worst, (a.project(ray) - b.project(ray)).norm());
        }
    }
    return worst;
}

}  // namespace camera_test

}  // namespace orb
