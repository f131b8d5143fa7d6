#include "numeric/orientation.h"

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace orb {

// This file is compiled with -frounding-math: the interval stage runs under upward rounding and
// the compiler must neither fold nor reorder floating-point operations on the assumption of
// round-to-nearest.

namespace {

// Error bound factors of the static filter: 8 units in the last place of the coordinate type.
constexpr double kStaticBoundFactor = 8.0;
constexpr double kDoubleEpsilon = 0x1p-52;  // 2.220446049250313e-16
constexpr double kFloatEpsilon = 0x1p-23;   // 1.1920928955078125e-7

// Keeps the compiler from moving the computation of v across a rounding-mode switch: v must be
// materialised in memory at this point and is assumed changed afterwards.
inline void floatingBarrier(double& v) {
    asm volatile("" : "+m"(v) : : "memory");
}

// Sets upward rounding for its lifetime and restores the caller's mode on every exit path.
class UpwardRounding {
  public:
    UpwardRounding() : saved_(std::fegetround()), ok_(std::fesetround(FE_UPWARD) == 0) {}
    ~UpwardRounding() { std::fesetround(saved_); }
    UpwardRounding(const UpwardRounding&) = delete;
    UpwardRounding& operator=(const UpwardRounding&) = delete;
    bool ok() const { return ok_; }

  private:
    int saved_;
    bool ok_;
};

// An interval [lo, hi] stored as (-lo, hi), so that both bounds are upward-rounded operations.
struct Interval {
    double negLo;
    double hi;
};

Interval pointInterval(double v) {
    return {-v, v};
}

// [lo1 - hi2, hi1 - lo2]
Interval subtract(const Interval& a, const Interval& b) {
    return {a.negLo + b.hi, a.hi + b.negLo};
}

// Upward-rounded product in which an exact zero bound wins over an overflowed (infinite) bound of
// the other factor: the true values are finite, so the product at that corner is zero.
double multiplyUp(double a, double b) {
    if (a == 0.0 || b == 0.0) {
        return 0.0;
    }
    return a * b;
}

double max4(double a, double b, double c, double d) {
    double m = a > b ? a : b;
    m = m > c ? m : c;
    return m > d ? m : d;
}

// The tightest interval product under upward rounding. Rounding up is monotone, so taking the
// extreme of the four rounded corner products gives the same bounds as selecting the corners by
// the signs of the bounds.
Interval multiply(const Interval& a, const Interval& b) {
    const double hi = max4(multiplyUp(a.negLo, b.negLo), multiplyUp(-a.negLo, b.hi),
                           multiplyUp(a.hi, -b.negLo), multiplyUp(a.hi, b.hi));
    const double negLo = max4(multiplyUp(a.negLo, -b.negLo), multiplyUp(a.negLo, b.hi),
                              multiplyUp(a.hi, b.negLo), multiplyUp(-a.hi, b.hi));
    return {negLo, hi};
}

template <class T>
bool allFinite(const vector2<T>& p, const vector2<T>& q, const vector2<T>& r) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(q.x) && std::isfinite(q.y) &&
           std::isfinite(r.x) && std::isfinite(r.y);
}

template <class T>
ExactRational toRationalImpl(T x) {
    if (!std::isfinite(x)) {
        throw std::domain_error("A non-finite value has no rational value");
    }
    int exponent = 0;
    T mantissa = std::frexp(x, &exponent);  // x = mantissa * 2^exponent, 0.5 <= |mantissa| < 1
    const bool negative = mantissa < 0;
    if (negative) {
        mantissa = -mantissa;
    }
    // Scaling the mantissa by 2^digits is exact and leaves an integer of at most `digits` bits;
    // this takes the same bits that a bit-by-bit loop over the mantissa would take.
    constexpr int kDigits = std::numeric_limits<T>::digits;
    const auto bits = static_cast<std::uint64_t>(std::ldexp(mantissa, kDigits));
    boost::multiprecision::cpp_int numerator = bits;
    boost::multiprecision::cpp_int denominator = 1;
    const int shift = exponent - kDigits;
    if (shift > 0) {
        numerator <<= shift;
    } else if (shift < 0) {
        denominator <<= -shift;
    }
    if (negative) {
        numerator = -numerator;
    }
    return ExactRational(numerator, denominator);  // normalises: cancels common powers of two
}

template <class T>
int orientationExactImpl(const vector2<T>& p, const vector2<T>& q, const vector2<T>& r) {
    if (!allFinite(p, q, r)) {
        return 0;
    }
    const ExactRational px = toRational(p.x), py = toRational(p.y);
    const ExactRational qx = toRational(q.x), qy = toRational(q.y);
    const ExactRational rx = toRational(r.x), ry = toRational(r.y);
    const ExactRational first = (qx - px) * (ry - py);
    const ExactRational second = (qy - py) * (rx - px);
    const ExactRational det = first - second;
    if (det > 0) {
        return -1;
    }
    if (det < 0) {
        return 1;
    }
    return 0;
}

template <class T>
int orientationAdaptive(const vector2<T>& p, const vector2<T>& q, const vector2<T>& r) {
    if (const auto decided = orientationStaticFilter(p, q, r)) {
        return *decided;
    }
    if (!allFinite(p, q, r)) {
        return 0;
    }
    if (const auto decided = orientationIntervalFilter(p, q, r)) {
        return *decided;
    }
    return orientationExact(p, q, r);
}

}  // namespace

std::optional<int> orientationStaticFilter(const vector2<double>& p, const vector2<double>& q,
                                           const vector2<double>& r) {
    if ((p.x == r.x && p.y == r.y) || (q.x == r.x && q.y == r.y)) {
        return 0;
    }
    const double a = (q.x - p.x) * (r.y - p.y);
    const double b = (q.y - p.y) * (r.x - p.x);
    const double d = a - b;
    const double bound = ((std::fabs(a) + std::fabs(b)) * kStaticBoundFactor) * kDoubleEpsilon;
    if (d > bound) {
        return -1;
    }
    if (d < -bound) {
        return 1;
    }
    return std::nullopt;
}

std::optional<int> orientationStaticFilter(const vector2<float>& p, const vector2<float>& q,
                                           const vector2<float>& r) {
    if ((p.x == r.x && p.y == r.y) || (q.x == r.x && q.y == r.y)) {
        return 0;
    }
    const float a = (q.x - p.x) * (r.y - p.y);
    const float b = (q.y - p.y) * (r.x - p.x);
    const float d = a - b;
    const double wideBound =
        ((static_cast<double>(std::fabs(a)) + static_cast<double>(std::fabs(b))) *
         kStaticBoundFactor) *
        kFloatEpsilon;
    const float bound = static_cast<float>(wideBound);
    if (d > bound) {
        return -1;
    }
    if (d < -bound) {
        return 1;
    }
    return std::nullopt;
}

std::optional<int> orientationIntervalFilter(const vector2<double>& p, const vector2<double>& q,
                                             const vector2<double>& r) {
    if (!allFinite(p, q, r)) {
        return std::nullopt;
    }
    double lo = 0.0;
    double hi = 0.0;
    {
        UpwardRounding rounding;
        if (!rounding.ok()) {
            return std::nullopt;
        }
        double px = p.x, py = p.y, qx = q.x, qy = q.y, rx = r.x, ry = r.y;
        floatingBarrier(px);
        floatingBarrier(py);
        floatingBarrier(qx);
        floatingBarrier(qy);
        floatingBarrier(rx);
        floatingBarrier(ry);
        const Interval dqx = subtract(pointInterval(qx), pointInterval(px));
        const Interval dry = subtract(pointInterval(ry), pointInterval(py));
        const Interval dqy = subtract(pointInterval(qy), pointInterval(py));
        const Interval drx = subtract(pointInterval(rx), pointInterval(px));
        const Interval det = subtract(multiply(dqx, dry), multiply(dqy, drx));
        lo = -det.negLo;
        hi = det.hi;
        floatingBarrier(lo);
        floatingBarrier(hi);
    }
    if (lo > 0.0) {
        return -1;
    }
    if (hi < 0.0) {
        return 1;
    }
    if (lo == hi) {
        return 0;
    }
    return std::nullopt;
}

std::optional<int> orientationIntervalFilter(const vector2<float>& p, const vector2<float>& q,
                                             const vector2<float>& r) {
    return orientationIntervalFilter(vector2<double>(p), vector2<double>(q), vector2<double>(r));
}

int orientationExact(const vector2<double>& p, const vector2<double>& q, const vector2<double>& r) {
    return orientationExactImpl(p, q, r);
}

int orientationExact(const vector2<float>& p, const vector2<float>& q, const vector2<float>& r) {
    return orientationExactImpl(p, q, r);
}

int orientation2d(const vector2<double>& p, const vector2<double>& q, const vector2<double>& r) {
    return orientationAdaptive(p, q, r);
}

int orientation2d(const vector2<float>& p, const vector2<float>& q, const vector2<float>& r) {
    return orientationAdaptive(p, q, r);
}

ExactRational toRational(double x) {
    return toRationalImpl(x);
}

ExactRational toRational(float x) {
    return toRationalImpl(x);
}

}  // namespace orb
