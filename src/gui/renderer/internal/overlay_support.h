#pragma once

// Small helpers the overlays share.

#include "foundation/vector.h"
#include "gui/renderer/renderer.h"

namespace orb::internal {

// v / |v|, or zero for a vector shorter than 1e-20.
inline vector3<double> unitOrZero(const vector3<double>& v) {
    const double n = v.norm();
    return n < 1e-20 ? vector3<double>() : v / n;
}

// A material that ignores vertex colours: ambient and diffuse `color`.
inline Renderer::Material plainMaterial(Rgba8 color) {
    Renderer::Material m;
    m.colorMode = Renderer::ColorNone;
    m.ambient = m.diffuse = color;
    return m;
}

}  // namespace orb::internal
