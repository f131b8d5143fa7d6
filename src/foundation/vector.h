#pragma once

// Plain 2D, 3D and homogeneous vectors over an element type.
//
// Threads: plain values, safe on any thread.

#include <cmath>

namespace orb {

// Plain 2D and 3D vectors over an element type. Points and directions of the numerical code are
// vector3<double>; contour and outline points vector2<double> or vector2<float>.

template <class T>
struct vector2 {
    T x{}, y{};

    constexpr vector2() = default;
    constexpr vector2(T x_, T y_) : x(x_), y(y_) {}
    template <class U>
    constexpr explicit vector2(const vector2<U>& o)
        : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)) {}

    constexpr T& operator[](int i) { return i == 0 ? x : y; }
    constexpr const T& operator[](int i) const { return i == 0 ? x : y; }

    constexpr vector2 operator+(const vector2& o) const { return {x + o.x, y + o.y}; }
    constexpr vector2 operator-(const vector2& o) const { return {x - o.x, y - o.y}; }
    constexpr vector2 operator-() const { return {-x, -y}; }
    constexpr vector2 operator*(T s) const { return {x * s, y * s}; }
    constexpr vector2 operator/(T s) const { return {x / s, y / s}; }
    constexpr vector2& operator+=(const vector2& o) {
        x += o.x;
        y += o.y;
        return *this;
    }
    constexpr vector2& operator-=(const vector2& o) {
        x -= o.x;
        y -= o.y;
        return *this;
    }
    constexpr vector2& operator*=(T s) {
        x *= s;
        y *= s;
        return *this;
    }
    constexpr bool operator==(const vector2& o) const = default;

    constexpr T dot(const vector2& o) const { return x * o.x + y * o.y; }
    // The z component of the 3D cross product.
    constexpr T cross(const vector2& o) const { return x * o.y - y * o.x; }
    constexpr T norm2() const { return x * x + y * y; }
    T norm() const { return std::sqrt(norm2()); }
};

template <class T>
constexpr vector2<T> operator*(T s, const vector2<T>& v) {
    return v * s;
}

template <class T>
struct vector3 {
    T x{}, y{}, z{};

    constexpr vector3() = default;
    constexpr vector3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
    template <class U>
    constexpr explicit vector3(const vector3<U>& o)
        : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)), z(static_cast<T>(o.z)) {}

    constexpr T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr const T& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    constexpr vector3 operator+(const vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr vector3 operator-(const vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr vector3 operator-() const { return {-x, -y, -z}; }
    constexpr vector3 operator*(T s) const { return {x * s, y * s, z * s}; }
    constexpr vector3 operator/(T s) const { return {x / s, y / s, z / s}; }
    constexpr vector3& operator+=(const vector3& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    constexpr vector3& operator-=(const vector3& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    constexpr vector3& operator*=(T s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    constexpr bool operator==(const vector3& o) const = default;

    constexpr T dot(const vector3& o) const { return x * o.x + y * o.y + z * o.z; }
    constexpr vector3 cross(const vector3& o) const {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    constexpr T norm2() const { return x * x + y * y + z * z; }
    T norm() const { return std::sqrt(norm2()); }
    // No component is NaN or infinite: what every import asks of a vertex or a point.
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
};

template <class T>
constexpr vector3<T> operator*(T s, const vector3<T>& v) {
    return v * s;
}

// A homogeneous point (x, y, z, w): w = 1 for a point, w = 0 for a direction.
template <class T>
struct vector4 {
    T x{}, y{}, z{}, w{};

    constexpr vector4() = default;
    constexpr vector4(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr vector4(const vector3<T>& v, T w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    constexpr T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    constexpr const T& operator[](int i) const {
        return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w));
    }
    constexpr bool operator==(const vector4& o) const = default;

    // The first three components.
    constexpr vector3<T> xyz() const { return {x, y, z}; }
    constexpr T norm2() const { return x * x + y * y + z * z + w * w; }
};

}  // namespace orb
