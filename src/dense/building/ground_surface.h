#pragma once

// Estimation of the ground surface from the working points of a ground classification: the cover
// filter takes points under overhanging structure out of the candidates, a coarse grid seeds the
// surface with the lowest point of every cell, and densification iterations then add, triangle
// by triangle, the lowest point that rises from the surface no more steeply than an angle limit
// and no farther than a distance limit.
//
// Conventions: positions are in the working frame, single precision, z up; one metre is
// 1 / scale units. Points are numbered by their index in `positions`; every per-point array
// shares that numbering. Point states (GroundPointState) move 0 -> 1 (cover filter, grid),
// 0 -> 255 (too close to a surface vertex) and 0 -> 2 -> 1 (chosen, then inserted); 1 and 255 are
// final.
//
// Results do not depend on the thread count: a densification iteration reads the point states
// as they were at its start and applies what the triangles chose afterwards in triangle order
// (a point chosen by two triangles keeps the later one's choice; a point that one triangle
// finds too close to a vertex is never inserted in that iteration). A chosen point that can never
// be inserted (too close, or at a vertex's exact x-y) is retired, and its triangle chooses again
// in the next iteration rather than ending the densification or blocking the triangle for good.
//
// Owns: GroundClassifier owns its working arrays and tree; the stages borrow the record and the
// surface for the duration of a call.
// Threads: each call runs its own parallel loops on the worker pool; one call at a time on a
// record.

#include <cstdint>
#include <vector>

#include "dense/building/ground_triangulation.h"
#include "dense/building/planar_point_tree.h"
#include "foundation/vector.h"

namespace orb {

class ProgressCallback;

// Surface-estimation state of a working point.
enum GroundPointState : std::uint8_t {
    kGroundCandidate = 0,  // may still become a surface vertex
    kGroundSettled = 1,    // inner-node or removed point, covered point, or a surface vertex
    kGroundChosen = 2,     // chosen in the current iteration, waiting for insertion
    kGroundTooClose = 255  // too close to a surface vertex (or at a vertex's exact x-y)
};

// The parameters and working data of one ground classification. The parameters carry the task's
// defaults; the working members are filled by the classification and kept for the caller.
struct GroundClassifier {
    // Only points whose whole class byte equals this are reclassified; negative: any class.
    std::int32_t cls_from = -1;
    // Class of points far below the surface; negative: they keep their class.
    std::int32_t cls_to_low = 7;
    // Class of points within the ground band; negative: they keep their class.
    std::int32_t cls_to_ground = 2;
    // Metres: side of the grid cells that seed the surface.
    double cell_size = 50.0;
    // Degrees: steepest rise above a surface triangle with which a point may still join it.
    double max_angle = 15.0;
    // Metres: farthest a new surface point may lie from the surface; half-width of the band.
    double max_distance = 1.0;

    // Metres per working unit.
    double scale = 1.0;
    // Working-frame position and state of every point.
    std::vector<vector3<float>> positions;
    std::vector<std::uint8_t> states;
    // Box tree over the x and y of the positions.
    PlanarPointTree tree;
};

// Limits of the densification, in working units.
struct SurfaceLimits {
    float tanA = 0.0f;     // tangent of the angle limit
    float maxDist = 0.0f;  // distance limit
    float spacing = 0.0f;  // least horizontal distance of a new vertex from a triangle's vertices
};

// Cover filter: a candidate becomes settled when more than 10 points rise steeply above it (at
// least one metre higher, elevation between the slopes 4 and 10) in each of its four quadrants.
// Prints "initializing... done in <s> sec" for its tree.
// Fails: std::runtime_error "Index overflow" for more points than 32-bit indices can number;
// "Point states do not match positions" when the two arrays differ in length (also below, with
// "Point tree does not match positions" for a tree over another point count).
void markCoveredPoints(GroundClassifier& c);

// Seeds `surface` (empty) with the lowest candidate of every cell of a grid of side `cell`
// spanning the tree's box, filling empty cells from their diagonal neighbours, and settles the
// points it takes. A cloud narrower than one cell along an axis gets one cell across it; cells no
// fill reaches contribute nothing; without points the surface stays empty.
// Fails: std::runtime_error "Invalid cell size" when cell is not a positive finite number or the
// grid would need more vertices than 32-bit indices can number.
void buildInitialSurface(GroundClassifier& c, GroundTriangulation& surface, float cell);

// The candidate that triangle t chooses: the lowest accepted point inside it, or -1. Candidates
// nearer than the spacing to one of t's vertices are appended to `tooClose` instead. Reads only.
std::int64_t selectSurfaceCandidate(const GroundClassifier& c, const GroundTriangulation& surface,
                                    std::int32_t t, const SurfaceLimits& limits,
                                    std::vector<std::uint32_t>& tooClose);

// Densification iterations, at most 10000, until one neither inserts nor retires a chosen point.
// `choice` (one entry per point, resized here) receives the triangle that chose each point. Prints
// "estimating ground surface... ", one "*" per productive iteration and " done in <s> sec";
// ends with setProgress(100). Returns the number of iterations run.
// Fails: aborted from progress.checkAborted() after each productive iteration.
int densifySurface(GroundClassifier& c, GroundTriangulation& surface, const SurfaceLimits& limits,
                   std::vector<std::int32_t>& choice, const ProgressCallback& progress);

}  // namespace orb
