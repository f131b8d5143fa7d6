#pragma once

// The analysis behind gradual selection of mesh faces: one value per face for a criterion, and
// the selection of the faces whose value a level reaches. SelectComponentsDialog runs these.
//
// Criteria (the numbers the criterion box stores):
//   0 connected component size  the face count of the face's component plus those of every
//                               component ranked before it (smaller first, equal sizes by their
//                               smallest face index); faces connect through a shared edge only
//                               (the same two vertex indices)
//   1 polygon size              the face's area plus that of every face ranked before it (longer
//                               longest edge first)
// Level L (0 to 100) selects a face when L x valueMax / 100 >= its value, so the smallest
// components, or the faces with the longest edges, up to L per cent of the faces or the area.
// Polygon size then grows the selection once by the faces whose three corners are all corners of
// selected faces.
//
// An analysis that did not finish (cancelled, failed, or a mesh of more than 2^31 half-edges)
// is marked incomplete and selects no face at any level: its values are all 0, which would pass
// every level, and a delete that follows would remove the whole model.
//
// Threads: analyzeFaces may run on a worker thread while nothing else writes the mesh or `out`;
// applyFaceSelection on the thread that owns the mesh. Fails: analyzeFaces lets `aborted`
// through from the progress callback, `out` then incomplete.

#include <vector>

#include "foundation/progress.h"

namespace orb {

class Mesh;

enum class FaceCriterion : int { ComponentSize = 0, PolygonSize = 1 };

struct FaceAnalysis {
    std::vector<float> faceValues;  // per face
    float valueMax = 0;             // the face count, or the mesh area
    bool complete = false;          // the analysis finished
};

// Fills `out` for the mesh, status "Analyzing mesh...".
void analyzeFaces(const Mesh& mesh, FaceCriterion criterion, const ProgressCallback& progress,
                  FaceAnalysis& out);

// Sets bit 0 of every face's flags from the level (other bits kept); an incomplete analysis, or
// one of another face count, selects nothing.
void applyFaceSelection(Mesh& mesh, const FaceAnalysis& analysis, FaceCriterion criterion,
                        int level);

// One growing pass: every face whose three corners are corners of selected faces is selected.
void growFaceSelection(Mesh& mesh);

}  // namespace orb
