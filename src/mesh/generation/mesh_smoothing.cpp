/*
 * Pulls mesh vertices toward the weighted mean of their neighbours, pass by pass, and can record
 * the result on a model as one edit. Border edges are found once, since the faces do not change
 * between passes. A pass then gathers a sum and a total weight per vertex over the faces, replaces
 * what border vertices gathered, and divides. Positions are written only at the end of a pass, so
 * the whole pass reads one consistent state. The model step compares the result with the current
 * positions and hands the differing vertices to a command.
 */
#include "mesh/generation/mesh_smoothing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/model_edit.h"
#include "foundation/exceptions.h"

namespace orb {

namespace {

// One flag per face slot: the slot's edge (its vertex pair, either way round) occurs in no other
// face slot. Faces naming a vertex out of range are left out (`usable` 0).
std::vector<std::uint8_t> boundarySlots(const Mesh& mesh, const std::vector<std::uint8_t>& usable) {
    // An edge as its sorted vertex pair, so (5, 2) and (2, 5) compare equal, with the slot it came
    // from: slot 7 is edge 1 of face 2.
    struct Key {
        std::uint32_t lo, hi;
        std::size_t slot;  // face * 3 + s
    };
    std::vector<Key> keys;
    keys.reserve(3 * mesh.faces.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        if (usable[f] == 0) {
            continue;
        }
        const auto& v = mesh.faces[f].v;
        for (std::size_t s = 0; s < 3; ++s) {
            const std::uint32_t a = v[s];
            const std::uint32_t b = v[(s + 1) % 3];
            keys.push_back({std::min(a, b), std::max(a, b), 3 * f + s});
        }
    }
    // Sorting puts equal edges side by side, so the scan below finds each edge's uses as one run.
    std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
        return std::tie(x.lo, x.hi, x.slot) < std::tie(y.lo, y.hi, y.slot);
    });
    std::vector<std::uint8_t> boundary(3 * mesh.faces.size(), 0);
    for (std::size_t begin = 0; begin < keys.size();) {
        std::size_t end = begin + 1;
        while (end < keys.size() && keys[end].lo == keys[begin].lo &&
               keys[end].hi == keys[begin].hi) {
            ++end;
        }
        // Only a run of one is a border. An edge shared by three faces gives a run of three and is
        // treated as interior, like one shared by two.
        if (end - begin == 1) {
            boundary[keys[begin].slot] = 1;
        }
        begin = end;
    }
    return boundary;
}

// The weight of the edge opposite the corner c of a face (a, b at the other corners): the
// clamped cotangent of the angle at c, 1 when a side at c has length 0.
double cotangentWeight(const vector3<double>& a, const vector3<double>& b,
                       const vector3<double>& c) {
    const vector3<double> u = b - c;
    const vector3<double> v = a - c;
    const double uu = u.x * u.x + u.y * u.y + u.z * u.z;
    const double vv = v.x * v.x + v.y * v.y + v.z * v.z;
    // With a zero side, dot and sine are both 0 and the clamp test below would return 0, so this
    // case has to be taken out first.
    if (uu * vv == 0) {
        return 1.0;
    }
    const double dot = u.x * v.x + u.y * v.y + u.z * v.z;
    const vector3<double> n(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
    // Both dot and sine carry the product of the two side lengths, which cancels in the quotient,
    // so nothing is normalised. For u = (1, 0, 0) and v = (1, 1, 0) both are 1 and the weight is
    // 1, the cotangent of 45 degrees.
    const double sine = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // cot = cos / sin; past the clamp, and for collinear corners (sine 0), the limit of its side.
    if (std::fabs(dot) >= sine * kMaxCotangentWeight) {
        // The sign of dot picks the side: a sliver angle near 0 gives the maximum, one near 180
        // degrees gives 0. Sine 0 always lands here, so the division below never sees it.
        return dot > 0 ? kMaxCotangentWeight : 0.0;
    }
    return std::clamp(dot / sine, 0.0, kMaxCotangentWeight);
}

}  // namespace

std::vector<vector3<float>> smoothedPositions(const Mesh& mesh, int passes, bool cotangentWeights) {
    const std::size_t nv = mesh.vertices.size();
    std::vector<vector3<float>> positions(nv);
    for (std::size_t i = 0; i < nv; ++i) {
        positions[i] = mesh.vertices[i].position;
    }
    if (passes <= 0 || mesh.faces.empty()) {
        return positions;
    }
    std::vector<std::uint8_t> usable(mesh.faces.size(), 1);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        for (const std::uint32_t v : mesh.faces[f].v) {
            // Once a corner is out of range the flag stays 0 for the remaining corners. Every
            // later index into positions, sum and weight relies on this flag.
            usable[f] = usable[f] != 0 && v < nv ? 1 : 0;
        }
    }
    const std::vector<std::uint8_t> boundary = boundarySlots(mesh, usable);
    std::vector<vector3<double>> sum(nv);
    std::vector<double> weight(nv);
    for (int pass = 0; pass < passes; ++pass) {
        std::fill(sum.begin(), sum.end(), vector3<double>(0, 0, 0));
        std::fill(weight.begin(), weight.end(), 0.0);
        // Reads the positions as they stood when the pass began, because the write-back loop comes
        // last. The order of the faces therefore does not decide which positions are averaged.
        const auto P = [&](std::uint32_t i) {
            return vector3<double>(positions[i].x, positions[i].y, positions[i].z);
        };
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            // The slots of a skipped face are 0 in boundary, which would read as interior, so this
            // test must come before that one.
            if (usable[f] == 0) {
                continue;
            }
            const auto& v = mesh.faces[f].v;
            for (std::size_t s = 0; s < 3; ++s) {
                if (boundary[3 * f + s] != 0) {
                    continue;
                }
                const std::uint32_t a = v[s];
                const std::uint32_t b = v[(s + 1) % 3];
                const std::uint32_t c = v[(s + 2) % 3];
                if (!cotangentWeights) {
                    // The way back from b to a comes from the face across the edge.
                    sum[a] = sum[a] + P(b);
                    weight[a] += 1;
                    continue;
                }
                // In a right triangle with equal legs, each leg faces a 45 degree angle and gets
                // 1, while the long side faces the right angle and gets 0.
                const double w = cotangentWeight(P(a), P(b), P(c));
                sum[a] = sum[a] + P(b) * w;
                weight[a] += w;
                sum[b] = sum[b] + P(a) * w;
                weight[b] += w;
            }
        }
        // Border vertices: the mean of their border neighbours alone.
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            // Clearing needs its own loop over all faces before any border edge is added. A border
            // vertex usually has two border edges, often in different faces, and a merged loop
            // would wipe the neighbour added by the first when it reached the second.
            for (std::size_t s = 0; s < 3 && usable[f] != 0; ++s) {
                if (boundary[3 * f + s] != 0) {
                    const auto& v = mesh.faces[f].v;
                    sum[v[s]] = vector3<double>(0, 0, 0);
                    weight[v[s]] = 0;
                    sum[v[(s + 1) % 3]] = vector3<double>(0, 0, 0);
                    weight[v[(s + 1) % 3]] = 0;
                }
            }
        }
        // Border edges weigh 1 in both modes, and each adds both directions here because no second
        // face supplies the way back.
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            for (std::size_t s = 0; s < 3 && usable[f] != 0; ++s) {
                if (boundary[3 * f + s] != 0) {
                    const std::uint32_t a = mesh.faces[f].v[s];
                    const std::uint32_t b = mesh.faces[f].v[(s + 1) % 3];
                    sum[a] = sum[a] + P(b);
                    weight[a] += 1;
                    sum[b] = sum[b] + P(a);
                    weight[b] += 1;
                }
            }
        }
        for (std::size_t i = 0; i < nv; ++i) {
            // A vertex that gathered no weight keeps its place, which also avoids dividing by 0.
            // The result is rounded to float here, and the next pass starts from the rounded
            // value.
            if (weight[i] > 0) {
                const vector3<double> p = sum[i] / weight[i];
                positions[i] = vector3<float>(float(p.x), float(p.y), float(p.z));
            }
        }
    }
    return positions;
}

std::size_t smoothMesh(MeshModel* model, int passes, bool cotangentWeights) {
    if (!model) {
        throw null_model();
    }
    const std::shared_ptr<Mesh> mesh = model->mesh();
    const std::vector<vector3<float>> smoothed = smoothedPositions(*mesh, passes, cotangentWeights);
    std::vector<std::uint32_t> moved;
    std::vector<vector3<float>> targets;
    for (std::size_t i = 0; i < smoothed.size(); ++i) {
        const vector3<float>& p = mesh->vertices[i].position;
        // The comparison is exact, without a tolerance, so a change in the last bit of one
        // coordinate counts as a move.
        if (smoothed[i].x != p.x || smoothed[i].y != p.y || smoothed[i].z != p.z) {
            moved.push_back(std::uint32_t(i));
            targets.push_back(smoothed[i]);
        }
    }
    if (moved.empty()) {
        return 0;
    }
    auto command = std::make_shared<MeshModelCmd>(*model);
    // The two lists run in parallel: targets[k] belongs to vertex moved[k]. The command is pushed
    // only if it accepted the move, and a refusal at either step throws.
    if (!command->moveVertices(moved, std::move(targets)) || !model->pushCommand(command)) {
        throw std::runtime_error("Can't smooth mesh");
    }
    return moved.size();
}

}  // namespace orb
