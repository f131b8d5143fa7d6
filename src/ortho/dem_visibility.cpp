// The terrain visibility mask of the DEM renderer: per cell the angle between the nadir and the
// ray from the camera, a sweep over square rings around the camera's cell that looks back towards
// the camera for a nearer cell with a larger angle, and a 3 x 3 majority vote.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "ortho/internal/dem_surface.h"
#include "ortho/orthoimage_renderer_dem.h"

namespace orb {

namespace {

// The working state of one sweep: angles and seen flags over the patch, row-major.
struct HorizonSweep {
    std::int64_t width = 0, height = 0;
    std::int64_t P = 0, Q = 0;  // the camera's cell (row, column), possibly outside
    std::vector<float> angle;
    std::vector<unsigned char> seen;

    bool inside(std::int64_t row, std::int64_t col) const {
        return row >= 0 && row < height && col >= 0 && col < width;
    }
    std::size_t at(std::int64_t row, std::int64_t col) const {
        return static_cast<std::size_t>(row * width + col);
    }

    // Walks from ring cell (d, e) of ring r back towards the camera's cell: hidden at the first
    // nearer cell of a larger angle (and raised to that cell's interpolated horizon), seen at the
    // first nearer seen cell it clears, or when the walk leaves the patch or arrives.
    void walk(std::int64_t d, std::int64_t e, std::int64_t r) {
        const std::size_t self = at(d, e);
        const float a0 = angle[self];
        const bool columnSteps = std::llabs(e - Q) > std::llabs(d - P);
        const std::int64_t step = columnSteps ? (Q > e ? 1 : -1) : (P > d ? 1 : -1);
        std::int64_t wr = d, wc = e;
        for (std::int64_t l = 1; l < r; ++l) {
            double exact, offset;
            if (columnSteps) {
                wc += step;
                exact = static_cast<double>(d) + static_cast<double>(l * (P - d)) / r;
                if (std::abs(wr - exact) > 0.5) {
                    wr += exact > wr ? 1 : -1;
                }
                offset = wr - exact;
            } else {
                wr += step;
                exact = static_cast<double>(e) + static_cast<double>(l * (Q - e)) / r;
                if (std::abs(wc - exact) > 0.5) {
                    wc += exact > wc ? 1 : -1;
                }
                offset = wc - exact;
            }
            if (!inside(wr, wc)) {
                seen[self] = 255;
                return;
            }
            // The neighbour across the exact line, weighted by the distance to it.
            std::int64_t pr = wr, pc = wc;
            double f = 0;
            if (offset > 0.01) {
                (columnSteps ? pr : pc) -= 1;
                f = offset;
            } else if (offset < -0.01) {
                (columnSteps ? pr : pc) += 1;
                f = -offset;
            }
            if (!inside(pr, pc)) {
                pr = wr, pc = wc;
            }
            const std::size_t walker = at(wr, wc), partner = at(pr, pc);
            const float b = angle[walker];
            if (b == 0) {
                continue;  // no data (or right below the camera): passed
            }
            if (a0 < b) {
                seen[self] = 0;
                const double h = (1 - f) * b + f * angle[partner];
                if (a0 < h) {
                    angle[self] = static_cast<float>(h);
                }
                return;
            }
            if (seen[walker] != 0 && seen[partner] != 0) {
                seen[self] = 255;
                return;
            }
        }
        seen[self] = 255;
    }
};

// The camera's cell along one axis, kept far inside the 64-bit range for any position.
std::int64_t cameraCell(double centre) {
    const double limit = 1e15;
    const double c = std::floor(centre + 0.5);
    return static_cast<std::int64_t>(std::clamp(std::isnan(c) ? 0.0 : c, -limit, limit));
}

}  // namespace

void OrthoimageRendererDem::visibilityMask(const std::shared_ptr<Camera>& camera,
                                           const typed_image<float>& heights,
                                           const vector2<double>& patchFirst,
                                           const vector2<double>& patchSecond,
                                           typed_image<unsigned char>& mask) const {
    if (!camera) {
        throw null_camera();
    }
    const std::shared_ptr<Chunk> chunk = internal::chunkOfCamera(*camera);
    const std::int64_t Wp = static_cast<std::int64_t>(heights.width);
    const std::int64_t Hp = static_cast<std::int64_t>(heights.height);
    const vector3<double> g = internal::applyProjective(chunkToGeocentric(*chunk, surfaceCrs_),
                                                        camera->base()->center(0));
    vector3<double> c = surfaceCrs_.project(g);
    c.x = surfaceCrs_.longitudeNear(c.x, longitudeCentre());
    const auto [mx, my] = surfaceCrs_.metersPerUnitAt(g);
    mask.resize(heights.width, heights.height, 1);
    if (Wp == 0 || Hp == 0) {
        return;
    }
    const double sx = (patchSecond.x - patchFirst.x) / static_cast<double>(Wp);
    const double sy = (patchSecond.y - patchFirst.y) / static_cast<double>(Hp);
    const double ex = sx * mx, ey = sy * my;
    const double ccol = (c.x - (patchFirst.x + 0.5 * sx)) / sx;
    const double crow = (c.y - (patchFirst.y + 0.5 * sy)) / sy;

    HorizonSweep sweep;
    sweep.width = Wp, sweep.height = Hp;
    sweep.P = cameraCell(crow);
    sweep.Q = cameraCell(ccol);
    sweep.angle.assign(static_cast<std::size_t>(Wp * Hp), 0.0f);
    sweep.seen.assign(static_cast<std::size_t>(Wp * Hp), 0);
    for (std::int64_t i = 0; i < Hp; ++i) {
        const float* row = heights.row(static_cast<std::size_t>(i));
        for (std::int64_t j = 0; j < Wp; ++j) {
            const float h = row[j];
            if (h == nodataValue_) {
                continue;
            }
            const double d = std::hypot((static_cast<double>(j) - ccol) * ex,
                                        (static_cast<double>(i) - crow) * ey);
            // The angle from the end of the height axis the camera looks from.
            const double depth = seenFromBelow_ ? h - c.z : c.z - h;
            sweep.angle[sweep.at(i, j)] = static_cast<float>(std::atan2(d, depth));
            sweep.seen[sweep.at(i, j)] = 255;
        }
    }

    // Rings outward from the camera's cell; the first one that reaches the patch starts.
    const std::int64_t P = sweep.P, Q = sweep.Q;
    const std::int64_t r0 = std::max({std::int64_t{1}, -P, P - Hp + 1, -Q, Q - Wp + 1});
    const std::int64_t r1 = std::max({P, Q, Hp - P - 1, Wp - Q - 1});
    for (std::int64_t r = r0; r <= r1; ++r) {
        // Side 0: column Q + r, rows P - r .. P + r - 1.
        if (Q + r >= 0 && Q + r < Wp) {
            for (std::int64_t d = std::max(P - r, std::int64_t{0});
                 d <= std::min(P + r - 1, Hp - 1); ++d) {
                sweep.walk(d, Q + r, r);
            }
        }
        // Side 1: row P + r, columns Q - r + 1 .. Q + r.
        if (P + r >= 0 && P + r < Hp) {
            for (std::int64_t e = std::max(Q - r + 1, std::int64_t{0});
                 e <= std::min(Q + r, Wp - 1); ++e) {
                sweep.walk(P + r, e, r);
            }
        }
        // Side 2: column Q - r, rows P - r + 1 .. P + r.
        if (Q - r >= 0 && Q - r < Wp) {
            for (std::int64_t d = std::max(P - r + 1, std::int64_t{0});
                 d <= std::min(P + r, Hp - 1); ++d) {
                sweep.walk(d, Q - r, r);
            }
        }
        // Side 3: row P - r, columns Q - r .. Q + r - 1.
        if (P - r >= 0 && P - r < Hp) {
            for (std::int64_t e = std::max(Q - r, std::int64_t{0});
                 e <= std::min(Q + r - 1, Wp - 1); ++e) {
                sweep.walk(P - r, e, r);
            }
        }
    }

    // Majority of the 3 x 3 neighbourhood (edges repeat the border rows and columns).
    for (std::int64_t i = 0; i < Hp; ++i) {
        const float* row = heights.row(static_cast<std::size_t>(i));
        unsigned char* out = mask.row(static_cast<std::size_t>(i));
        for (std::int64_t j = 0; j < Wp; ++j) {
            if (row[j] == nodataValue_) {
                out[j] = 0;
                continue;
            }
            int votes = 0;
            for (std::int64_t di = -1; di <= 1; ++di) {
                const std::int64_t ri = std::clamp(i + di, std::int64_t{0}, Hp - 1);
                for (std::int64_t dj = -1; dj <= 1; ++dj) {
                    const std::int64_t cj = std::clamp(j + dj, std::int64_t{0}, Wp - 1);
                    votes += sweep.seen[sweep.at(ri, cj)] != 0 ? 1 : 0;
                }
            }
            out[j] = votes >= 5 ? 255 : 0;
        }
    }
}

}  // namespace orb
