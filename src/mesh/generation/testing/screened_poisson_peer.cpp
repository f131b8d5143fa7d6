/*
 * Makes two screened Poisson meshes of the same oriented points, one by MeshLab in a child process
 * and one by the solver in this process, both in the coordinates of the input. On the MeshLab side
 * the points travel as a PLY file, a generated script carries the parameters, the child is spawned
 * and timed, and the solve time and mesh are read back from its log and output file. A cache can
 * stand in for that run. One PeerRun passes by reference through these steps, and an empty error
 * string is what lets the next step go on, so callers hand in a fresh one.
 */
#include "mesh/generation/testing/screened_poisson_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/testing/process_group_guard.h"
#include "foundation/testing/testdata_cache.h"
#include "mesh/poisson/poisson_point_stream_interface.h"
#include "mesh/poisson/poisson_solver.h"

// POSIX leaves the declaration of this variable to the program; runMeasured copies its strings for
// the child.
extern char** environ;

namespace orb::poisson_peer {

namespace {

bool executable(const char* path) {
    return access(path, X_OK) == 0;
}

// The PLY scalar types by name and size.
int scalarSize(const std::string& type) {
    if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") {
        return 1;
    }
    if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") {
        return 2;
    }
    if (type == "int" || type == "uint" || type == "float" || type == "int32" || type == "uint32" ||
        type == "float32") {
        return 4;
    }
    if (type == "double" || type == "float64") {
        return 8;
    }
    return 0;
}

// Fields lie packed in a record, so a value may be unaligned; memcpy reads it where a pointer cast
// would not be allowed. A double holds each of these types exactly, 32-bit indices included.
double readScalar(const char* p, const std::string& type) {
    if (type == "float" || type == "float32") {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (type == "double" || type == "float64") {
        double v;
        std::memcpy(&v, p, 8);
        return v;
    }
    if (type == "int" || type == "int32") {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (type == "uint" || type == "uint32") {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (type == "uchar" || type == "uint8") {
        // The signedness of plain char depends on the platform, so both byte cases cast: the byte
        // 0xFF reads as 255 here and as -1 for char.
        return static_cast<unsigned char>(*p);
    }
    if (type == "char" || type == "int8") {
        return static_cast<signed char>(*p);
    }
    if (type == "short" || type == "int16") {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Feeds the solver points moved into the unit cube as they are asked for, without a second array.
// It keeps a reference to the vector, which must outlive it unchanged, but copies the centre.
class VectorStream final : public PoissonPointStreamInterface {
  public:
    VectorStream(const std::vector<OrientedPoint>& points, const double centre[3], double side)
        : points_(points), side_(side) {
        std::copy(centre, centre + 3, centre_);
    }
    void reset() override { next_ = 0; }
    bool nextPoint(float position[3], float normal[3], std::uint8_t colour[3]) override {
        if (next_ >= points_.size()) {
            return false;
        }
        const OrientedPoint& p = points_[next_++];
        for (int a = 0; a < 3; ++a) {
            // The subtraction and division run in double, and only the result is narrowed. With
            // centre 10 and side 22, the coordinate 20 becomes 10 / 22 + 0.5, about 0.955.
            position[a] = float((p.position[a] - centre_[a]) / side_ + 0.5);
            // Normals pass unchanged, because a shift and one scale for all three axes keep
            // directions.
            normal[a] = p.normal[a];
            // The points carry no colour, yet the interface asks for one.
            colour[a] = 0;
        }
        return true;
    }

  private:
    const std::vector<OrientedPoint>& points_;
    double centre_[3];
    double side_;
    std::size_t next_ = 0;
};

}  // namespace

// These are the paths that runMeshlab starts, so a change to either belongs in both places.
bool meshlabAvailable() {
    return executable("/usr/bin/meshlabserver") && executable("/usr/bin/xvfb-run");
}

bool writePointsPly(const std::vector<OrientedPoint>& points, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << points.size()
        << "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\n"
           "property float ny\nproperty float nz\nend_header\n";
    // The structs are written as they lie in memory, so OrientedPoint must stay six floats without
    // padding, in the order of the header's properties, on a little-endian host.
    out.write(reinterpret_cast<const char*>(points.data()),
              std::streamsize(points.size() * sizeof(OrientedPoint)));
    return bool(out);
}

// The header gives counts and types, then the body is read in the same order: all vertices, then
// all faces. After a false return the mesh may be resized and partly filled, so use it only after
// true.
bool readMeshPly(const std::string& path, Mesh& mesh) {
    std::ifstream in(path, std::ios::binary);
    std::string line, format;
    std::size_t vertices = 0, faces = 0;
    std::vector<std::pair<std::string, std::string>> props;  // vertex (type, name)
    std::string countType, indexType, element;
    while (std::getline(in, line) && line != "end_header") {
        std::istringstream s(line);
        std::string word;
        s >> word;
        if (word == "format") {
            s >> format;
        }
        if (word == "element") {
            // The name is kept beyond this line, since the property lines that follow belong to
            // the element named last.
            s >> element;
            (element == "vertex" ? vertices : faces) = 0;
            s >> (element == "vertex" ? vertices : faces);
        }
        if (word == "property" && element == "vertex") {
            std::string type, name;
            s >> type >> name;
            props.emplace_back(type, name);
        }
        if (word == "property" && element == "face") {
            std::string list;
            s >> list >> countType >> indexType;
        }
    }
    // A file that did not open or has no end_header leaves the stream failed here, as getline ran
    // out of lines.
    if (!in || (format != "ascii" && format != "binary_little_endian") || props.empty()) {
        return false;
    }
    const bool ascii = format == "ascii";
    mesh.vertices.assign(vertices, Mesh::Vertex());
    mesh.faces.assign(faces, Mesh::Face());
    // Bytes of one binary vertex: three floats and four uchar properties make 3 * 4 + 4 * 1 = 16.
    std::size_t stride = 0;
    for (const auto& p : props) {
        stride += std::size_t(scalarSize(p.first));
    }
    std::vector<char> record(stride);
    for (std::size_t i = 0; i < vertices; ++i) {
        float xyz[3] = {0, 0, 0};
        std::size_t offset = 0;
        if (!ascii) {
            in.read(record.data(), std::streamsize(stride));
        }
        // Properties that are not wanted are still consumed, as that moves the text stream or the
        // offset on to the next one. With float x, y, z, nx, the offsets are 0, 4, 8 and 12.
        for (const auto& [type, name] : props) {
            double value = 0;
            if (ascii) {
                in >> value;
            } else {
                value = readScalar(record.data() + offset, type);
            }
            offset += std::size_t(scalarSize(type));
            if (name == "x") {
                xyz[0] = float(value);
            }
            if (name == "y") {
                xyz[1] = float(value);
            }
            if (name == "z") {
                xyz[2] = float(value);
            }
        }
        mesh.vertices[i].position = {xyz[0], xyz[1], xyz[2]};
    }
    const int countSize = scalarSize(countType), indexSize = scalarSize(indexType);
    for (std::size_t f = 0; f < faces; ++f) {
        double n = 0;
        char buffer[8];
        if (ascii) {
            in >> n;
        } else {
            in.read(buffer, countSize), n = readScalar(buffer, countType);
        }
        if (n != 3) {
            return false;
        }
        for (int k = 0; k < 3; ++k) {
            double index = 0;
            if (ascii) {
                in >> index;
            } else {
                in.read(buffer, indexSize), index = readScalar(buffer, indexType);
            }
            // Tested while still a double, before the narrowing to an unsigned type could turn -1
            // into a large index. With 3 vertices, 0 to 2 pass and 3 is refused.
            if (index < 0 || index >= double(vertices)) {
                return false;
            }
            mesh.faces[f].v[k] = std::uint32_t(index);
        }
    }
    // A failed read leaves the stream failed, so this one test also covers a body that broke off
    // earlier.
    return bool(in);
}

// Spawns the child, then polls it until it ends or its time is up. Success leaves the error string
// as it was; a failed start returns before any time or memory is set.
void runMeasured(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& log, double timeoutSeconds, PeerRun& run) {
    // Ours first: getenv takes the first of repeated names.
    std::vector<std::string> argsCopy = args, envCopy = env;
    for (char** e = environ; *e != nullptr; ++e) {
        envCopy.emplace_back(*e);
    }
    std::vector<char*> argv, envp;
    // posix_spawn takes pointers to non-const characters, hence the copies. They must not grow
    // once pointers are taken, and must live until the spawn returns.
    for (std::string& a : argsCopy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (std::string& e : envCopy) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so output already goes to the log when the
    // error stream is made a duplicate of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's pid, which is what lets kill(-pid) reach
    // the child and its helpers.
    posix_spawnattr_setpgroup(&attributes, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so strerror gets that value and not errno.
    if (spawned != 0) {
        run.error = std::string("cannot start ") + args[0] + ": " + std::strerror(spawned);
        return;
    }
    // xvfb-run, its display server and the peer end with this run, or with this process.
    testing::ProcessGroupGuard group(pid);
    int status = 0;
    rusage usage{};
    bool timedOut = false;
    for (;;) {
        // WNOHANG returns 0 while the child runs, which leaves room for the time check below. The
        // call that reaps the child also fills in its resource usage.
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        // The flag makes the kill happen once. The loop then goes on, so that the killed child is
        // still reaped and its usage collected.
        if (!timedOut && std::chrono::steady_clock::now() - start >
                             std::chrono::duration<double>(timeoutSeconds)) {
            kill(-pid, SIGKILL);  // the child's own process group: xvfb-run and what it started
            timedOut = true;
        }
        // The end is noticed at the next poll, so the wall time can run over by about 20 ms.
        usleep(20000);
    }
    run.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    // Tested before the exit status, because a killed child has not exited normally either and
    // would be reported as a plain failure.
    if (timedOut) {
        run.timedOut = true;
        run.error = args[0] + " did not finish in " + std::to_string(timeoutSeconds) + " s";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.error = args[0] + " failed; see " + log;
    }
}

namespace {

// MeshLab's filter script of the screened Poisson reconstruction at `depth`.
std::string meshlabScript(int depth) {
    // The text is both the script MeshLab reads and part of the cache key, so changing a parameter
    // here also stops older cached meshes from matching. Samples per node, point weight and scale
    // must agree with runOurs for a like comparison.
    std::ostringstream s;
    s << "<!DOCTYPE FilterScript>\n<FilterScript>\n"
         " <filter name=\"Surface Reconstruction: Screened Poisson\">\n"
         "  <Param name=\"cgDepth\" value=\"0\" type=\"RichInt\"/>\n"
         "  <Param name=\"confidence\" value=\"false\" type=\"RichBool\"/>\n"
         "  <Param name=\"depth\" value=\""
      << depth
      << "\" type=\"RichInt\"/>\n"
         "  <Param name=\"fullDepth\" value=\"5\" type=\"RichInt\"/>\n"
         "  <Param name=\"iters\" value=\"8\" type=\"RichInt\"/>\n"
         "  <Param name=\"pointWeight\" value=\"4\" type=\"RichFloat\"/>\n"
         "  <Param name=\"preClean\" value=\"false\" type=\"RichBool\"/>\n"
         "  <Param name=\"samplesPerNode\" value=\"1.5\" type=\"RichFloat\"/>\n"
         "  <Param name=\"scale\" value=\"1.1\" type=\"RichFloat\"/>\n"
         "  <Param name=\"visibleLayer\" value=\"false\" type=\"RichBool\"/>\n"
         " </filter>\n</FilterScript>\n";
    return s.str();
}

}  // namespace

void runMeshlab(const std::string& pointsPly, int depth, int threads, const std::string& dir,
                double timeoutSeconds, PeerRun& run) {
    const std::string script = dir + "/screened_poisson.mlx", out = dir + "/meshlab_out.ply";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the child starts.
    std::ofstream(script) << meshlabScript(depth);
    // Without this, a run that writes nothing could pass off the mesh of an earlier run as its
    // own.
    std::remove(out.c_str());
    const std::string log = dir + "/meshlab.log";
    runMeasuredSolve({"/usr/bin/xvfb-run", "-a", "/usr/bin/meshlabserver", "-i", pointsPly, "-o",
                      out, "-s", script},
                     {"OMP_NUM_THREADS=" + std::to_string(threads), "OMP_WAIT_POLICY=PASSIVE"}, log,
                     timeoutSeconds, out, run);
}

void runMeshlabCached(const std::string& pointsPly, int depth, int threads, const std::string& dir,
                      double timeoutSeconds, PeerRun& run) {
    // The key takes in what shapes the mesh; the time limit is left out, as it only decides
    // whether a run finishes.
    testing::CacheKey key;
    key.add("screened Poisson")
        .addFile(pointsPly)
        .add(meshlabScript(depth))
        .add(threads)
        .addPackage("meshlab");
    bool ran = false;
    PeerRun made;
    const std::string entry =
        testing::cachedEntry("meshlab-meshes", key, [&](const std::string& folder) {
            ran = true;
            runMeshlab(pointsPly, depth, threads, folder, timeoutSeconds, made);
            return made.error.empty() && !made.timedOut;
        });
    // Set even when the run failed, so a failure is handed on instead of being tried a second time
    // below.
    if (ran) {
        // Made here, or failed here: its error or time-out.
        run.mesh.vertices.swap(made.mesh.vertices);
        run.mesh.faces.swap(made.mesh.faces);
        run.wallSeconds = made.wallSeconds;
        run.solveSeconds = made.solveSeconds;
        run.peakMiB = made.peakMiB;
        run.error = made.error;
        run.timedOut = made.timedOut;
        return;
    }
    // No run and no entry means that the cache could not be used, so MeshLab works directly in the
    // caller's directory.
    if (entry.empty()) {
        runMeshlab(pointsPly, depth, threads, dir, timeoutSeconds, run);
        return;
    }
    if (!readMeshPly(entry + "/meshlab_out.ply", run.mesh)) {
        run.error = "cannot read " + entry + "/meshlab_out.ply";
    }
}

void runMeasuredSolve(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& log, double timeoutSeconds, const std::string& meshPly,
                      PeerRun& run) {
    runMeasured(args, env, log, timeoutSeconds, run);
    // Needs an error string that was empty on entry, since runMeasured does not clear it.
    if (!run.error.empty()) {
        return;
    }
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find("Total Solve:");
        if (at != std::string::npos) {
            // The label has 12 characters, so parsing starts just after its colon: "Total Solve:
            // 3.25" gives 3.25. The last such line wins, and without one the time stays as it was.
            run.solveSeconds = std::atof(line.c_str() + at + 12);
        }
    }
    if (!readMeshPly(meshPly, run.mesh)) {
        run.error = "cannot read " + meshPly;
    }
}

// Bounds the points, solves in the unit cube and maps the vertices back. On failure it returns -1
// and leaves the mesh empty.
double runOurs(const std::vector<OrientedPoint>& points, int depth, Mesh& mesh) {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const OrientedPoint& p : points) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], double(p.position[a]));
            hi[a] = std::max(hi[a], double(p.position[a]));
        }
    }
    const double centre[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    // The longest extent sets one side for all axes, which keeps proportions. A 4 x 2 x 1 box
    // gives 4.4, so its longest axis spans about 0.045 to 0.955 and leaves a border inside the
    // cube.
    const double side = 1.1 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    VectorStream stream(points, centre, side);
    // The clock covers the streaming of the points, the tree and the surface, but neither the
    // bounds above nor the mapping back.
    const auto start = std::chrono::steady_clock::now();
    PoissonSolver solver;
    solver.depth = depth;
    solver.minNodeSamples = 1.5f;
    solver.interpolationWeight = 4.0f;
    mesh.vertices.clear();
    mesh.faces.clear();
    // The order matters: the surface is built only once the tree stands and has taken in at least
    // one point.
    if (!solver.buildTree(stream, nullptr) || solver.pointCount == 0 ||
        !solver.buildSurface(nullptr)) {
        return -1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    mesh.vertices.resize(solver.vertices.size());
    for (std::size_t i = 0; i < solver.vertices.size(); ++i) {
        const auto& v = solver.vertices[i];
        // The exact reverse of VectorStream's mapping, with the same centre and side: 0.5 returns
        // to the centre.
        mesh.vertices[i].position = {float((v.x - 0.5) * side + centre[0]),
                                     float((v.y - 0.5) * side + centre[1]),
                                     float((v.z - 0.5) * side + centre[2])};
    }
    mesh.faces.resize(solver.faces.size());
    for (std::size_t f = 0; f < solver.faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            mesh.faces[f].v[k] = std::uint32_t(solver.faces[f][k]);
        }
    }
    return seconds;
}

}  // namespace orb::poisson_peer
