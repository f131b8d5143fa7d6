#pragma once

// Test and benchmark support: Open3D's TSDF fusion (ScalableTSDFVolume, the voxel-hashed
// truncated signed distance volume of Open3D's reconstruction system) of given depth maps, as a
// peer for our depth fusion. Open3D is used from Python (Debian's python3-open3d), so it runs in a
// child process: /usr/bin/python3 — not the `python3` first on PATH, which may be an interpreter
// without Debian's packages — with a script written here, the depth maps and poses handed over as
// files in a fresh temporary folder, removed afterwards.
//
// Conventions: pinhole views, camera x right, y down, z forward; depths are z-depths in world
// units, 0 (or not finite) where there is none; `worldToCamera` is the 4x4 row-major extrinsic
// (Open3D's convention). The peer integrates colour as well when views carry it (RGB8 volume), so
// that it does the work our builder does; points come back in world coordinates.
//
// Timing and memory are measured inside the child around integration and point extraction only
// (the interpreter's start, the import and loading the maps are left out): the wall-clock seconds
// and processor seconds of each repetition, and the growth of the child's peak resident memory over
// its resident memory just before the first integration.
//
// Threads: any thread; the child's OpenMP thread count is `threads` (OMP_NUM_THREADS), its
// waiting threads sleep (OMP_WAIT_POLICY=PASSIVE). The child inherits this process's environment
// (but for OMP_ and PYTHON variables), so glibc's MALLOC_ settings reach it: a benchmark that set
// its own allocator through fair_comparison.h hands the same settings to the child this way.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/testing/child_process.h"
#include "foundation/vector.h"

namespace orb::testing {

struct TsdfView {
    std::uint64_t width = 0, height = 0;
    double fx = 0, fy = 0, cx = 0, cy = 0;  // pixels; pixel centres at +0.5 as in our calibration
    double worldToCamera[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<float> depth;          // width x height, row by row
    std::vector<std::uint8_t> colour;  // width x height x 3 (RGB), or empty for no colour
};

// Open3D's two integrators: the older `ScalableTSDFVolume` (legacy geometry) and the tensor
// `VoxelBlockGrid` of its current reconstruction system (colour kept as floats, as its integration
// requires with float depths; extraction at its default weight threshold of 3). Each gets the
// principal point in its own pixel convention (the script says which).
enum class TsdfIntegrator { scalable, voxelBlockGrid };

inline const char* integratorName(TsdfIntegrator i) {
    return i == TsdfIntegrator::voxelBlockGrid ? "VoxelBlockGrid" : "ScalableTSDFVolume";
}

struct TsdfSettings {
    double voxel = 0.05;       // voxel side, world units
    double truncation = 0.2;   // truncation distance of the signed distance, world units
    double depthMax = 1000.0;  // depths beyond are left out
    int threads = 1;
    int repetitions = 1;  // integrations of all views, each into a new volume, each timed
    TsdfIntegrator integrator = TsdfIntegrator::scalable;
};

struct TsdfOutcome {
    std::string error;                    // empty on success
    bool unavailable = false;             // the error is a missing python3 or open3d: tests skip
    std::vector<vector3<double>> points;  // of the last repetition
    std::vector<double> seconds;          // per repetition: integration and extraction, wall
    std::vector<double> cpuSeconds;       // the same in processor time of the child
    double peakGrowthMB = -1;             // peak resident memory growth of the child
    bool ok() const { return error.empty(); }
};

namespace open3d_tsdf_detail {

// The script: reads the manifest, integrates, writes the points and the figures.
inline const char* const kScript = R"PY(import sys, time, resource
try:
    import numpy as np
    import open3d as o3d
except ImportError as e:
    print("open3d unavailable:", e)
    sys.exit(3)

def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

lines = open("manifest.txt").read().split("\n")
voxel, trunc, depth_max = map(float, lines[0].split())
repetitions = int(lines[1].split()[0])
integrator = lines[1].split()[1]
views = []
for line in lines[2:]:
    w = line.split()
    if not w:
        continue
    width, height = int(w[0]), int(w[1])
    fx, fy, cx, cy = map(float, w[2:6])
    extrinsic = np.array(list(map(float, w[6:22]))).reshape(4, 4)
    depth = np.fromfile(w[22], dtype="<f4").reshape(height, width)
    depth = np.where(np.isfinite(depth), depth, 0).astype(np.float32)
    if w[23] == "-":
        colour = np.zeros((height, width, 3), dtype=np.uint8)
    else:
        colour = np.fromfile(w[23], dtype=np.uint8).reshape(height, width, 3)
    # ScalableTSDFVolume reads the depth of the pixel nearest to a voxel's projection (rounds),
    # so its pixel centres are at integers, ours at +0.5: its principal point is ours - 0.5.
    intrinsic = o3d.camera.PinholeCameraIntrinsic(width, height, fx, fy, cx - 0.5, cy - 0.5)
    rgbd = o3d.geometry.RGBDImage.create_from_color_and_depth(
        o3d.geometry.Image(np.ascontiguousarray(colour)), o3d.geometry.Image(depth),
        depth_scale=1.0, depth_trunc=depth_max, convert_rgb_to_intensity=False)
    views.append((rgbd, intrinsic, extrinsic, (fx, fy, cx, cy)))

base = rss_kb()
seconds = []
cpu = []
cloud = None
if integrator == "voxel_block_grid":
    import open3d.core as o3c
    device = o3c.Device("CPU:0")
    # The tensor images and matrices are made once, as a caller integrating many frames would.
    tviews = []
    for rgbd, intrinsic, extrinsic, k in views:
        depth = o3d.t.geometry.Image(o3c.Tensor(np.asarray(rgbd.depth, dtype=np.float32)))
        colour = o3d.t.geometry.Image(o3c.Tensor(
            np.ascontiguousarray(np.asarray(rgbd.color, dtype=np.float32) / 255.0)))
        # VoxelBlockGrid reads the depth of the pixel whose area holds a voxel's projection
        # (truncates), so pixel i spans [i, i + 1) with its centre at i + 0.5, as ours: our
        # principal point as it is. With ScalableTSDFVolume's (- 0.5) every depth stood half a
        # pixel off its ray, which put the points of surfaces seen at a slant (the ground) about a
        # third of a voxel off them, while a plane facing the camera came out right.
        fx, fy, cx, cy = k
        matrix = np.array([[fx, 0, cx], [0, fy, cy], [0, 0, 1]], dtype=np.float64)
        tviews.append((depth, colour, o3c.Tensor(matrix, dtype=o3c.float64),
                       o3c.Tensor(extrinsic, dtype=o3c.float64)))
    multiplier = trunc / voxel
    block_count = 1000
for r in range(repetitions):
    start = time.perf_counter()
    start_cpu = time.process_time()
    if integrator == "voxel_block_grid":
        # Open3D's own reconstruction system: 16^3-voxel blocks. The block table grows as
        # needed; after the first (cold) repetition it is made as large as the scene needs, as a
        # caller who knows the scene sets it, so later repetitions neither grow nor over-allocate.
        volume = o3d.t.geometry.VoxelBlockGrid(
            attr_names=("tsdf", "weight", "color"),
            attr_dtypes=(o3c.float32, o3c.float32, o3c.float32),
            attr_channels=((1), (1), (3)), voxel_size=voxel, block_resolution=16,
            block_count=block_count, device=device)
        for depth, colour, intrinsic, extrinsic in tviews:
            blocks = volume.compute_unique_block_coordinates(
                depth, intrinsic, extrinsic, 1.0, depth_max, multiplier)
            volume.integrate(blocks, depth, colour, intrinsic, extrinsic, 1.0, depth_max,
                             multiplier)
        cloud = volume.extract_point_cloud().to_legacy()
        block_count = max(1000, int(volume.hashmap().size() * 1.25))
    else:
        volume = o3d.pipelines.integration.ScalableTSDFVolume(
            voxel_length=voxel, sdf_trunc=trunc,
            color_type=o3d.pipelines.integration.TSDFVolumeColorType.RGB8)
        for rgbd, intrinsic, extrinsic, _ in views:
            volume.integrate(rgbd, intrinsic, extrinsic)
        cloud = volume.extract_point_cloud()
    seconds.append(time.perf_counter() - start)
    cpu.append(time.process_time() - start_cpu)
    del volume
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
np.asarray(cloud.points, dtype="<f8").tofile("points.bin")
with open("result.txt", "w") as f:
    f.write(" ".join(repr(s) for s in seconds) + "\n")
    f.write(repr((peak - base) / 1024.0) + "\n")
    f.write(" ".join(repr(s) for s in cpu) + "\n")
)PY";

inline std::string number(double v) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(17);
    s << v;
    return s.str();
}

template <class T>
[[nodiscard]] bool writeRaw(const std::string& path, const std::vector<T>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()),
            static_cast<std::streamsize>(data.size() * sizeof(T)));
    return static_cast<bool>(f);
}

// A new private folder under the system's temp folder; "" when none can be made.
inline std::string makeWorkFolder() {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    std::string pattern =
        ((ec ? std::filesystem::path("/tmp") : temp) / "orb-tsdf-XXXXXX").string();
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

// Writes the views, the manifest and the script; "" or the error.
inline std::string writeInputs(const std::string& dir, const std::vector<TsdfView>& views,
                               const TsdfSettings& s) {
    std::ostringstream m;
    m.imbue(std::locale::classic());
    m << number(s.voxel) << " " << number(s.truncation) << " " << number(s.depthMax) << "\n"
      << s.repetitions << " "
      << (s.integrator == TsdfIntegrator::voxelBlockGrid ? "voxel_block_grid" : "scalable") << "\n";
    for (std::size_t i = 0; i < views.size(); ++i) {
        const TsdfView& v = views[i];
        if (v.depth.size() != v.width * v.height ||
            (!v.colour.empty() && v.colour.size() != 3 * v.width * v.height)) {
            return "view " + std::to_string(i) + " has images of the wrong size";
        }
        const std::string depth = "depth_" + std::to_string(i) + ".bin";
        const std::string colour = v.colour.empty() ? "-" : "colour_" + std::to_string(i) + ".bin";
        if (!writeRaw(dir + "/" + depth, v.depth) ||
            (!v.colour.empty() && !writeRaw(dir + "/" + colour, v.colour))) {
            return "cannot write the views into " + dir;
        }
        m << v.width << " " << v.height << " " << number(v.fx) << " " << number(v.fy) << " "
          << number(v.cx) << " " << number(v.cy);
        for (double e : v.worldToCamera) {
            m << " " << number(e);
        }
        m << " " << depth << " " << colour << "\n";
    }
    std::ofstream manifest(dir + "/manifest.txt");
    manifest << m.str();
    std::ofstream script(dir + "/tsdf.py");
    script << kScript;
    return manifest && script ? "" : "cannot write the manifest or the script into " + dir;
}

// Reads points.bin and result.txt; "" or the error.
inline std::string readOutputs(const std::string& dir, TsdfOutcome& out) {
    std::ifstream points(dir + "/points.bin", std::ios::binary | std::ios::ate);
    std::ifstream result(dir + "/result.txt");
    if (!points || !result) {
        return "open3d left no result in " + dir;
    }
    const auto bytes = static_cast<std::size_t>(points.tellg());
    std::vector<double> xyz(bytes / sizeof(double));
    points.seekg(0);
    points.read(reinterpret_cast<char*>(xyz.data()), static_cast<std::streamsize>(bytes));
    for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) {
        out.points.push_back({xyz[i], xyz[i + 1], xyz[i + 2]});
    }
    std::string line;
    std::getline(result, line);
    std::istringstream times(line);
    times.imbue(std::locale::classic());
    for (double t; times >> t;) {
        out.seconds.push_back(t);
    }
    result >> out.peakGrowthMB;
    std::getline(result, line);  // the rest of the memory line
    std::getline(result, line);
    std::istringstream cpu(line);
    cpu.imbue(std::locale::classic());
    for (double t; cpu >> t;) {
        out.cpuSeconds.push_back(t);
    }
    return out.seconds.empty() ? "open3d reported no time" : "";
}

}  // namespace open3d_tsdf_detail

// Fuses the views with Open3D. Fails: `error` says why; `unavailable` when /usr/bin/python3 or
// its open3d module is missing.
inline TsdfOutcome open3dTsdfFusion(const std::vector<TsdfView>& views, const TsdfSettings& s) {
    using namespace open3d_tsdf_detail;
    TsdfOutcome out;
    const std::string python = "/usr/bin/python3";
    if (::access(python.c_str(), X_OK) != 0) {
        out.error = python + " is missing: install python3-open3d";
        out.unavailable = true;
        return out;
    }
    const std::string dir = makeWorkFolder();
    if (dir.empty()) {
        out.error = "no temporary folder for open3d";
        return out;
    }
    out.error = writeInputs(dir, views, s);
    if (out.error.empty()) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string v = *e;
            if (v.rfind("OMP_", 0) != 0 && v.rfind("PYTHON", 0) != 0) {
                env.push_back(v);
            }
        }
        env.push_back("OMP_NUM_THREADS=" + std::to_string(s.threads));
        // Waiting threads sleep, as our worker pool's do: spinning OpenMP teams lose most of
        // their time to other processes on a shared machine.
        env.push_back("OMP_WAIT_POLICY=PASSIVE");
        const ChildOutcome run = runChildProcess({python, "tsdf.py"}, dir, "log.txt", false, env);
        const std::string log = fileTail(dir + "/log.txt", 2000);
        if (!run.startError.empty()) {
            out.error = run.startError;
        } else if (!run.succeeded) {
            out.unavailable = log.find("open3d unavailable") != std::string::npos;
            out.error = "open3d fusion failed:\n" + log;
        } else {
            out.error = readOutputs(dir, out);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return out;
}

}  // namespace orb::testing
