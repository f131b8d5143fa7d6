#pragma once

// Statistics of a model's triangle mesh: the numbers of faces and vertices and of the defects
// that make a mesh unfit for processing or export, and the faces topology repair (CmdFixMesh)
// would remove, found by the same rules.
//
//   CmdMeshStatistics job(model.get());
//   job.analyze(progress);        // prints one "timings:" line
//   show(job.report());
//
// Definitions: out-of-range indices count every face index (as signed 32-bit) below 0 or not
// below the vertex count; free vertices are used by no face; similar vertices share their exact
// position with an earlier vertex in position order (k at one position add k - 1); duplicate
// faces repeat an earlier face's three different indices in the same cyclic order (opposite
// orientations are not duplicates here); zero faces repeat an index; degenerate faces have an area
// below 1e-30 (zero faces, and faces with an index out of range, included); edges are index pairs,
// counted open (one face), multiple (more than two) or flipped (two faces running it the same
// way); connected components join faces that share an edge, at any mesh size.
// Borrows: the model, which the caller keeps alive. Owns: the counts and the problem faces.
// Threads: one thread at a time; the model's mesh must not change during analyze.

#include <cstdint>
#include <string>
#include <vector>

namespace orb {

class MeshModel;
class ProgressCallback;

class CmdMeshStatistics {
  public:
    struct Counts {
        std::uint64_t totalFaces = 0;
        std::uint64_t totalVertices = 0;
        std::uint64_t outOfRangeIndices = 0;
        std::uint64_t freeVertices = 0;
        std::uint64_t similarVertices = 0;
        std::uint64_t duplicateFaces = 0;
        std::uint64_t zeroFaces = 0;
        std::uint64_t degenerateFaces = 0;
        std::uint64_t openEdges = 0;
        std::uint64_t multipleEdges = 0;
        std::uint64_t flippedNormals = 0;
        std::uint64_t connectedComponents = 0;
    };

    explicit CmdMeshStatistics(MeshModel* model) : model_(model) {}

    bool hasModel() const { return model_ != nullptr; }

    // Sets the status "Analyzing mesh...", fills the counts and the problem faces, reports
    // progress 0, 5, 10, 40 and 100 and prints "timings:" with the seconds of each measure.
    // Fails: null_model without a model, null_mesh ("Null mesh") without a mesh (nothing is
    // counted then); std::length_error for more faces than signed 32-bit face numbers count;
    // disk_io_error when the stored mesh cannot be read; exceptions of the callback pass through.
    void analyze(const ProgressCallback& progress);

    // The counts as lines of text ("total faces:\t\t<n>" ... "connected components:\t<n>"), with
    // the classic locale; meaningful after analyze.
    std::string report() const;

    const Counts& counts() const { return counts_; }
    // One byte per face, 1 where topology repair would remove the face.
    const std::vector<std::uint8_t>& problemFaces() const { return problemFaces_; }

  private:
    MeshModel* model_;
    Counts counts_;
    std::vector<std::uint8_t> problemFaces_;
};

}  // namespace orb
