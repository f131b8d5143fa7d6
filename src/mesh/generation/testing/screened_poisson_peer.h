#pragma once

// MeshLab's screened Poisson reconstruction as the peer of ours, run as a child process
// (`xvfb-run -a meshlabserver -i in.ply -o out.ply -s script.mlx`, no shell), and our solver run
// the same way on the same points, so that both report time and peak memory alike.

#include <string>
#include <vector>

#include "document/components/mesh.h"

namespace orb::poisson_peer {

struct OrientedPoint {
    float position[3];
    float normal[3];
};

// Whether /usr/bin/meshlabserver and /usr/bin/xvfb-run are there.
bool meshlabAvailable();

// What a child run gave: the surface, the child's wall-clock seconds, the reconstruction's own
// seconds (MeshLab's "Total Solve" line; ours timed around the solver) and the peak resident
// memory of the child and its descendants (wait4), in MiB. `error` is empty on success.
struct PeerRun {
    Mesh mesh;
    double wallSeconds = 0;
    double solveSeconds = 0;
    double peakMiB = 0;
    std::string error;
    bool timedOut = false;  // stopped (with its process group) after the time limit
};

// Oriented points as a binary PLY (x, y, z, nx, ny, nz floats). False when it cannot be written.
bool writePointsPly(const std::vector<OrientedPoint>& points, const std::string& path);
// The vertices and faces of a PLY (ascii or binary little endian; vertex properties of any
// scalar type, x, y, z read; face lists of uchar counts and int or uint indices, triangles only).
// False for a file it cannot read.
bool readMeshPly(const std::string& path, Mesh& mesh);

// MeshLab's screened Poisson at `depth` (full depth 5, samples per node 1.5, point weight 4,
// bounding cube scale 1.1, 8 Gauss-Seidel iterations, no confidence, no pre-clean) on the points
// of `pointsPly`, with OMP_NUM_THREADS = threads (and a passive wait: the machine is shared), in
// `dir`, into `run`; stopped after `timeoutSeconds`.
void runMeshlab(const std::string& pointsPly, int depth, int threads, const std::string& dir,
                double timeoutSeconds, PeerRun& run);

// runMeshlab's mesh of the same points, depth and threads by the same MeshLab package, kept in
// the test data cache ("meshlab-meshes", foundation/testing/testdata_cache.h): MeshLab runs only
// where no earlier run left that mesh. A mesh from the cache comes with no times or memory (they
// are 0), the tests' comparisons need only the mesh; a failed run leaves no entry. Without a
// writable cache this is runMeshlab in `dir`.
void runMeshlabCached(const std::string& pointsPly, int depth, int threads, const std::string& dir,
                      double timeoutSeconds, PeerRun& run);

// Runs `args` (args[0] an absolute path) in a process group of its own with `env` before this
// process's environment, output into `log`; fills the wall time and peak memory of `run`, or its
// error. After `timeoutSeconds` the whole group is killed.
void runMeasured(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& log, double timeoutSeconds, PeerRun& run);

// runMeasured, then the solve time from the log's "Total Solve:" line (MeshLab's, and our child's
// in the benchmark) and the mesh the run wrote to `meshPly`; a mesh that can't be read is the
// run's error.
void runMeasuredSolve(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& log, double timeoutSeconds, const std::string& meshPly,
                      PeerRun& run);

// Our solver on the points, mapped into the unit cube as MeshLab maps them (the bounding cube
// scaled by 1.1 about the box centre), at `depth` with minNodeSamples 1.5 and interpolation
// weight 4, the surface mapped back. Returns the reconstruction's seconds.
double runOurs(const std::vector<OrientedPoint>& points, int depth, Mesh& mesh);

}  // namespace orb::poisson_peer
