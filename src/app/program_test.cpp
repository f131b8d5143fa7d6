// The program as a user runs it: the built orbisculp started in a child process.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/registrations.h"
#include "app/testing/program_runner.h"
#include "app/version.h"
#include "dialogs/reference/check_updates_dialog.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/address_sanitizer.h"
#include "foundation/progress.h"
#include "foundation/testing/special_files.h"
#include "foundation/testing/test_scratch_directory.h"
#include "network/protocol/control_client.h"
#include "network/protocol/protocol_records.h"
#include "project/loading/workspace.h"

namespace orb {
namespace program_test {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::printedPort;
using testing::programPath;
using testing::ProgramResult;
using testing::RunningProgram;
using testing::runProgram;
using ::testing::StartsWith;
using namespace std::chrono_literals;

std::vector<std::string> homeIn(const ScratchDirectory& dir) {
    return testing::privateHomeIn(dir.path());
}

std::string writeScript(const ScratchDirectory& dir, const std::string& name,
                        const std::string& text) {
    return dir.write(name, text);
}

// A port on loopback that is free now (bound and released).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return 0;
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// A listening socket that holds a loopback port for the test's lifetime.
class HeldPort {
  public:
    HeldPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port_ = ntohs(a.sin_port);
        }
    }
    ~HeldPort() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(ProgramCommandLine, HelpAndVersionPrintAndExitZero) {
    ScratchDirectory dir;
    const ProgramResult help = runProgram({"--help"}, dir.path(), homeIn(dir));
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage: orbisculp [project] [flags]"));
    EXPECT_THAT(help.out, HasSubstr("--script <file>"));
    const ProgramResult version = runProgram({"-dumpversion"}, dir.path(), homeIn(dir));
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, shortVersionText() + "\n");
    EXPECT_EQ(version.err, "");
}

// One version wherever the program shows or sends it: the command line, the banners, a script's
// Orbisculp.app.version, and the about and update dialogs (which compare it with the newest).
TEST(ProgramCommandLine, TheVersionItPrintsIsTheOneItsDialogsShow) {
    ScratchDirectory dir;
    const std::array<int, 4>& v = kRunningVersion;
    const std::string three =
        std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
    EXPECT_EQ(runProgram({"-dumpversion"}, dir.path(), homeIn(dir)).out, three + "\n");
    EXPECT_THAT(runProgram({"--help"}, dir.path(), homeIn(dir)).out,
                HasSubstr(" version " + three + " build " + std::to_string(v[3]) + " (64 bit)\n"));
    const std::string script = dir / "version.py";
    std::ofstream(script) << "import Orbisculp\nprint('version', Orbisculp.app.version)\n";
    const ProgramResult r = runProgram({"--script", script}, dir.path(), homeIn(dir));
    EXPECT_THAT(r.out, HasSubstr("version " + three + "\n")) << r.err;
    EXPECT_EQ(fullVersionText(), three + "." + std::to_string(v[3]));  // crashes, registration
}

TEST(ProgramCommandLine, BadCommandLinesExitNonZeroNamingTheArgument) {
    struct Case {
        std::vector<std::string> args;
        const char* named;
    };
    const Case cases[] = {
        {{"--sever"}, "Unrecognized parameter: --sever"},
        {{"--server", "--bogus"}, "Unrecognized parameter: --bogus"},
        {{"--root"}, "Missing value for --root"},
        {{"--node", "--dispatch", "host:abc"}, "Invalid address for --dispatch: host:abc"},
        {{"--server", "--control", "127.0.0.1:65536"}, "Invalid address for --control"},
        {{"--node", "--priority", "high"}, "Invalid value for --priority: high"},
        {{"one.orx", "two.orx"}, "Unrecognized parameter: two.orx"},
        {{"--server", "--script", "x.py"}, "--script cannot be combined"},
        {{"--script"}, "Missing value for --script"},
    };
    ScratchDirectory dir;
    for (const Case& c : cases) {
        const ProgramResult r = runProgram(c.args, dir.path(), homeIn(dir), 30s);
        EXPECT_FALSE(r.timedOut) << c.named;
        EXPECT_EQ(r.exitCode, 2) << c.named;
        EXPECT_THAT(r.err, HasSubstr(c.named));
        EXPECT_THAT(r.err, HasSubstr("Usage: orbisculp"));
        // Nothing was started: no banner of a mode.
        EXPECT_THAT(r.out, Not(HasSubstr("Starting"))) << c.named;
    }
}

TEST(ProgramCommandLine, TheInterfaceNeedsADisplayAndRunsStartUpScripts) {
    ScratchDirectory dir;
    const ProgramResult r = runProgram({}, dir.path(), homeIn(dir));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("no display"));
    // With a display the interface starts: the version line, the window, the start-up scripts;
    // one that quits ends the program with 0 before the event loop.
    std::vector<std::string> env = homeIn(dir);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    const std::filesystem::path scripts = dir / "home/.local/share/Kestrin/Orbisculp Pro/scripts";
    std::filesystem::create_directories(scripts);
    {
        std::ofstream quit(scripts / "quit.py");
        quit << "import Orbisculp\nprint('start-up script ran')\nOrbisculp.app.quit()\n";
    }
    const ProgramResult shown = runProgram({"-platform", "offscreen"}, dir.path(), env, 60s);
    EXPECT_FALSE(shown.timedOut);
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr("Kestrin Orbisculp Version: "));
}

// Qt's offscreen platform has no OpenGL: the window still starts and paints (its events run) for
// a start-up script, which then quits: the program ends with 0, and a project named on the
// command line is not opened after the quit (its failure would wait on a message box).
TEST(ProgramCommandLine, TheInterfaceStartsAndPaintsOnAPlatformWithoutOpenGL) {
    ScratchDirectory dir;
    std::vector<std::string> env = homeIn(dir);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    const std::filesystem::path scripts = dir / "home/.local/share/Kestrin/Orbisculp Pro/scripts";
    std::filesystem::create_directories(scripts);
    {
        std::ofstream paint(scripts / "paint.py");
        paint << "import Orbisculp\n"
                 "for _ in range(5):\n"
                 "    Orbisculp.app.update()\n"
                 "open('"
              << (dir / "painted")
              << "', 'w').close()\n"
                 "Orbisculp.app.quit()\n";
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"missing.orx"}}) {
        const ProgramResult r = runProgram(args, dir.path(), env, 60s);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(std::filesystem::exists(dir / "painted"));
        std::filesystem::remove(dir / "painted");
    }
}

// The monitor prints its usage for -h and --help without a display and without opening a
// window; an option it does not know is refused with the usage, before a window opens.
TEST(MonitorCommandLine, HelpPrintsTheUsageAndAnUnknownOptionIsRefused) {
    ScratchDirectory dir;
    const auto runMonitor = [&](const std::string& arg, const std::vector<std::string>& env) {
        RunningProgram monitor(testing::monitorPath(), {arg}, dir.path(), env, "monitor");
        return monitor.wait(30s);
    };
    for (const char* help : {"-h", "--help"}) {
        const ProgramResult r = runMonitor(help, homeIn(dir));
        EXPECT_FALSE(r.timedOut) << help;
        EXPECT_EQ(r.exitCode, 0) << help << r.err;
        EXPECT_THAT(r.out, HasSubstr("Usage: monitor")) << help;
        EXPECT_THAT(r.out, HasSubstr("ORB_NETWORK_SECRET_FILE")) << help;
    }
    std::vector<std::string> env = homeIn(dir);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    const ProgramResult unknown = runMonitor("--server", env);
    EXPECT_FALSE(unknown.timedOut);
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_THAT(unknown.err, HasSubstr("Unrecognized parameter: --server"));
    EXPECT_THAT(unknown.err, HasSubstr("Usage: monitor"));
}

TEST(ProgramScript, RunsWithTheScriptsArgumentsAndPrints) {
    ScratchDirectory dir;
    // As `python3 FILE` runs it: __file__ set, and a module beside the script importable.
    (void)writeScript(dir, "beside.py", "GREETING = 'hello from'\n");
    const std::string script = writeScript(dir, "tiny.py",
                                           "import sys\n"
                                           "assert sys.argv[1:] == ['a', 'b c', '--server'], "
                                           "sys.argv\n"
                                           "assert __file__ == sys.argv[0], __file__\n"
                                           "import beside\n"
                                           "print(beside.GREETING, sys.argv[0])\n");
    const ProgramResult r =
        runProgram({"--script", script, "a", "b c", "--server"}, dir.path(), homeIn(dir));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "hello from " + script + "\n");
}

TEST(ProgramScript, ExitCodesFollowTheScript) {
    struct Case {
        const char* body;
        int code;
        const char* err;  // a text the error stream must hold ("" for none)
    };
    const Case cases[] = {
        {"print('done')\n", 0, ""},
        {"def f():\n    raise ValueError('boom')\nf()\n", 1, "ValueError: boom"},
        {"import sys\nsys.exit(3)\n", 3, ""},
        {"import sys\nsys.exit(255)\n", 255, ""},
        {"import sys\nsys.exit(256)\n", 1, ""},
        {"print('before')\nexit()\nprint('after')\n", 0, ""},
        {"import sys\nsys.exit('stopped here')\n", 1, "stopped here"},
    };
    ScratchDirectory dir;
    int n = 0;
    for (const Case& c : cases) {
        const std::string script = writeScript(dir, "s" + std::to_string(n++) + ".py", c.body);
        const ProgramResult r = runProgram({"--script", script}, dir.path(), homeIn(dir));
        EXPECT_EQ(r.exitCode, c.code) << c.body << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err)) << c.body;
        EXPECT_THAT(r.out, Not(HasSubstr("after")));
    }
    // A traceback names the script and the line.
    const std::string raising = writeScript(dir, "raise.py", "x = 1\nraise RuntimeError('no')\n");
    const ProgramResult r = runProgram({"--script", raising}, dir.path(), homeIn(dir));
    EXPECT_THAT(r.err, HasSubstr("Traceback (most recent call last)"));
    EXPECT_THAT(r.err, HasSubstr("raise.py\", line 2"));
}

TEST(ProgramScript, AMissingScriptFails) {
    ScratchDirectory dir;
    const ProgramResult r = runProgram({"--script", dir / "none.py"}, dir.path(), homeIn(dir));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("none.py"));
}

TEST(ProgramScript, FoldersFifosDevicesAndNulBytesFailAsPython3Does) {
    ScratchDirectory dir;
    const auto special = testing::makeSpecialFiles(dir.path());
    struct Case {
        std::string script;
        const char* err;
    };
    std::vector<Case> cases = {
        {writeScript(dir, "nul.py", std::string("print('before')\n\0print('after')\n", 32)),
         "SyntaxError: source code cannot contain null bytes"},
        {writeScript(dir, "fine.py", "print('before')\n"), ""}};
    for (const auto& file : special) {
        cases.push_back({file.path, file.name == "folder" ? "can't find '__main__' module in '"
                                                          : "not a regular file"});
    }
    for (const Case& c : cases) {
        // Bounded: before the check, a FIFO held the run for ever.
        const ProgramResult r = runProgram({"--script", c.script}, dir.path(), homeIn(dir), 30s);
        const bool runs = std::string(c.err).empty();
        EXPECT_EQ(r.exitCode, runs ? 0 : 1) << c.script << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err)) << c.script;
        EXPECT_EQ(r.out, runs ? "before\n" : "") << c.script;
    }
}

// Every import of the scripting module handed a FIFO, a folder or a link to /dev/zero: each is
// refused (False or None) with a message naming the path, and neither the chunk nor the saved
// project's files change. The FIFO comes first: before the check the run blocked there (and
// is killed at the time limit) instead of going on to /dev/zero, which took all memory.
constexpr const char* kRefusalsScript = R"PY(import hashlib, os, sys
import Orbisculp

folder = sys.argv[1]
specials = sys.argv[2:]

def digests():
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    out[path] = hashlib.sha256(f.read()).hexdigest()
    return out

photos = []
for i in range(2):
    image = Orbisculp.Image.fromstring(bytes([40 * i + 10] * (64 * 48 * 3)), 64, 48, "RGB", "U8")
    path = os.path.join(folder, "photo%d.png" % i)
    assert image.save(path), path
    photos.append(path)
doc = Orbisculp.Document()
chunk = doc.addChunk()
assert chunk.addPhotos(photos)
chunk.addMarker().label = "gcp"
assert doc.save(os.path.join(folder, "project.orx"))
chunk = doc.chunks[0]

def state():
    return (len(chunk.cameras), [m.label for m in chunk.markers], chunk.model is None,
            chunk.shapes is None, chunk.elevation is None,
            [c.reference.location is None for c in chunk.cameras])

before_files, before_state = digests(), state()
calls = {
    "importModel": lambda p: chunk.importModel(p, format="obj"),
    "importModel ply": lambda p: chunk.importModel(p, format="ply"),
    "importModel stl": lambda p: chunk.importModel(p, format="stl"),
    "importDem": lambda p: chunk.importDem(p),
    "importShapes dxf": lambda p: chunk.importShapes(p + ".dxf"),
    "importShapes kml": lambda p: chunk.importShapes(p + ".kml"),
    "importShapes shp": lambda p: chunk.importShapes(p + ".shp"),
    "importMasks": lambda p: chunk.importMasks(path=p, method="file"),
    "importMarkers": lambda p: chunk.importMarkers(p),
    "importCameras": lambda p: chunk.importCameras(p, format="xml"),
    "loadReference csv": lambda p: chunk.loadReference(p, "csv"),
    "loadReference tel": lambda p: chunk.loadReference(p, "tel"),
    "loadReference xml": lambda p: chunk.loadReference(p, "xml"),
    "loadReference mavinci": lambda p: chunk.loadReference(p, "mavinci"),
    "loadReference bramor": lambda p: chunk.loadReference(p, "bramor"),
    "Calibration.load xml": lambda p: Orbisculp.Calibration().load(p, format="xml"),
    "Calibration.load australis": lambda p: Orbisculp.Calibration().load(p, format="australis"),
    "Calibration.load usgs": lambda p: Orbisculp.Calibration().load(p, format="usgs"),
    "addPhotos": lambda p: chunk.addPhotos([p]),
    "Image.open": lambda p: Orbisculp.Image.open(p),
    "Document.open": lambda p: Orbisculp.Document().open(p),
}
taken = []
for special in specials:
    for name, call in calls.items():
        result = call(special)
        if result not in (False, None):
            taken.append("%s on %s gave %r" % (name, special, result))
        assert state() == before_state, (name, special, state())
assert digests() == before_files, "the project's files changed"
if taken:
    print("\n".join(taken))
    sys.exit(2)
print("refused %d calls" % (len(specials) * len(calls)))
)PY";

TEST(ProgramScript, EveryImportRefusesFifosFoldersAndDevicesLeavingTheProjectAsItWas) {
    ScratchDirectory dir;
    const std::string script = writeScript(dir, "refusals.py", kRefusalsScript);
    std::filesystem::create_directories(dir / "project");
    std::vector<std::string> args = {"--script", script, dir / "project"};
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
    for (const char* name : {"fifo", "folder", "zero"}) {
        args.push_back(dir / name);
        // The shape readers choose by extension.
        for (const char* extension : {".dxf", ".kml", ".shp"}) {
            const std::string path = dir / (std::string(name) + extension);
            const int made = std::string(name) == "fifo"     ? ::mkfifo(path.c_str(), 0600)
                             : std::string(name) == "folder" ? ::mkdir(path.c_str(), 0700)
                                                             : ::symlink("/dev/zero", path.c_str());
            ASSERT_EQ(made, 0) << path;
        }
    }
    const ProgramResult r = runProgram(args, dir.path(), homeIn(dir), 120s);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("refused 63 calls"));
    for (const char* name : {"fifo", "folder", "zero"}) {
        EXPECT_THAT(r.err, HasSubstr("Can't read " + dir / name + ": ")) << name;
    }
    EXPECT_THAT(r.err, HasSubstr(": a FIFO, not a regular file"));
    EXPECT_THAT(r.err, HasSubstr(": a folder, not a regular file"));
    EXPECT_THAT(r.err, HasSubstr(": a character device, not a regular file"));
}

// A PNG that decodes to more memory than the process may map: every road that decodes it names
// the image, its width and height in that order and what it needs, and the decoding budget it
// cites is one the process has (the address space left under its limit, not half the
// machine's memory); Image.open and Photo.image raise MemoryError. The script writes a gray PNG
// of 24000 x 16000 zeros (384 MB decoded, some 400 KB encoded), then caps its own address space
// 256 MiB above what it maps.
constexpr const char* kHugeImageScript = R"PY(import os, resource, struct, sys, zlib
import Orbisculp

path = os.path.join(sys.argv[1], "huge.png")
w, h = 24000, 16000
def chunk_of(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
packer = zlib.compressobj(9)
rows = b"".join(packer.compress(b"\0" * (w + 1)) for _ in range(h)) + packer.flush()
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk_of(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
            + chunk_of(b"IDAT", rows) + chunk_of(b"IEND", b""))
chunk = Orbisculp.app.document.addChunk()
assert chunk.addPhotos([path])

with open("/proc/self/statm") as f:
    mapped = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (mapped + (256 << 20), mapped + (256 << 20)))
for name, call in [("Image.open", lambda: Orbisculp.Image.open(path)),
                   ("Photo.image", lambda: chunk.cameras[0].photo.image())]:
    try:
        print(name, "gave", call())
    except Exception as e:
        print(name, "raised", type(e).__name__ + ":", e)
print("importMasks gave", chunk.importMasks(path=path, method="file"))
)PY";

TEST(ProgramScript, AnImageTooBigForMemoryIsNamedWithWhatItNeeds) {
    ScratchDirectory dir;
    const std::string script = writeScript(dir, "huge.py", kHugeImageScript);
    const ProgramResult r =
        runProgram({"--script", script, dir.path()}, dir.path(), homeIn(dir), 120s);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string image = dir / "huge.png";
    const std::string needs = "Image of 24000 x 16000 pixels needs ";
    EXPECT_THAT(r.out, HasSubstr("Image.open raised MemoryError: Can't open image: " + image +
                                 ": " + needs))
        << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Photo.image raised MemoryError: Can't read photo: " + image +
                                 ": " + needs))
        << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("importMasks gave False")) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("Can't import mask: " + image + " (" + needs)) << r.err;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("std::bad_alloc")));
    // Every budget cited is one the process has: at most the 256 MiB it may still map.
    const std::string all = r.out + r.err;
    const std::regex cited("decoding budget (?:is|of) ([0-9]+) bytes");
    int budgets = 0;
    for (auto m = std::sregex_iterator(all.begin(), all.end(), cited); m != std::sregex_iterator();
         ++m) {
        ++budgets;
        EXPECT_LE(std::stoull((*m)[1].str()), 256ull << 20) << (*m)[0].str();
    }
    EXPECT_EQ(budgets, 3) << all;
}

// A KML placemark whose name and description run to 64 MiB each comes in as a label and a
// layer; File > Save of the project then needs no copy of them: the script caps its own address
// space 32 MiB above what it maps once they are in, and saves. Each took a copy of itself, the
// layer two, and the save ended in "std::bad_alloc". A second run opens the project again.
constexpr const char* kLongTextsScript = R"PY(import os, resource, sys
import Orbisculp

folder, size = sys.argv[1], 64 << 20
kml = os.path.join(folder, "long.kml")
with open(kml, "w") as f:
    f.write("<kml><Document><Placemark><name>")
    f.write("n" * size)
    f.write("</name><description>")
    f.write("d" * size)
    f.write("</description><Point><coordinates>15,45,1</coordinates></Point></Placemark>"
            "</Document></kml>")
doc = Orbisculp.app.document
chunk = doc.addChunk()
chunk.crs = Orbisculp.CoordinateSystem("EPSG::4326")
assert doc.save(os.path.join(folder, "long.orx"))
doc.chunk.importShapes(kml, replace=True)
os.remove(kml)
with open("/proc/self/statm") as f:
    mapped = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (mapped + (32 << 20), mapped + (32 << 20)))
print("saved:", doc.save())
)PY";

constexpr const char* kOpenShapesScript = R"PY(import sys
import Orbisculp

doc = Orbisculp.app.document
print("opened:", doc.open(sys.argv[1]))
for shape in doc.chunk.shapes:
    print("shape:", len(shape.label), len(shape.group.label), len(shape.vertices))
)PY";

TEST(ProgramShapes, ALayerAndLabelOfManyMegabytesSaveWithoutACopy) {
    ScratchDirectory dir;
    const ProgramResult saved =
        runProgram({"--script", writeScript(dir, "long.py", kLongTextsScript), dir.path()},
                   dir.path(), homeIn(dir), 120s);
    EXPECT_EQ(saved.exitCode, 0) << saved.out << saved.err;
    EXPECT_THAT(saved.out, HasSubstr("saved: True")) << saved.out << saved.err;
    EXPECT_THAT(saved.out + saved.err, Not(HasSubstr("bad_alloc")));
    const ProgramResult opened =
        runProgram({"--script", writeScript(dir, "open.py", kOpenShapesScript), dir / "long.orx"},
                   dir.path(), homeIn(dir), 120s);
    EXPECT_EQ(opened.exitCode, 0) << opened.out << opened.err;
    EXPECT_THAT(opened.out, HasSubstr("opened: True"));
    const std::string size = std::to_string(64 << 20);
    EXPECT_THAT(opened.out, HasSubstr("shape: " + size + " " + size + " 1")) << opened.out;
}

// A project whose shapes archive holds more vertices than one import brings in (a line of
// 5,000,001 vertices in 20 MB of text; 100 MB had opened as 13 million vertices, 706 MB) does not
// open, and says which archive and why.
constexpr const char* kProjectWithShapesScript = R"PY(import os, sys
import Orbisculp

folder = sys.argv[1]
kml = os.path.join(folder, "line.kml")
with open(kml, "w") as f:
    f.write("<kml><Document><Placemark><name>line</name><LineString><coordinates>"
            "15,45 15.1,45.1</coordinates></LineString></Placemark></Document></kml>")
doc = Orbisculp.app.document
chunk = doc.addChunk()
chunk.crs = Orbisculp.CoordinateSystem("EPSG::4326")
chunk.importShapes(kml, replace=True)
print("saved:", doc.save(os.path.join(folder, "line.orx")))
)PY";

TEST(ProgramShapes, AProjectsShapesPastTheBoundsOfAnImportAreRefusedNamingTheArchive) {
    ScratchDirectory dir;
    const ProgramResult saved =
        runProgram({"--script", writeScript(dir, "line.py", kProjectWithShapesScript), dir.path()},
                   dir.path(), homeIn(dir), 120s);
    ASSERT_THAT(saved.out, HasSubstr("saved: True")) << saved.out << saved.err;
    std::string archive;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "line.files")) {
        if (entry.path().filename() == "shapes.zip") {
            archive = entry.path().string();
        }
    }
    ASSERT_FALSE(archive.empty());
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?><shapes version="1.2.0"><params/>)"
                       R"(<shapes next_id="1"><shape id="0" type="polyline"><vertices>0 0)";
    for (int i = 0; i < 5000000; ++i) {
        text += " 0 0";
    }
    text += "</vertices></shape></shapes></shapes>";
    ZipWriter zip;
    ASSERT_TRUE(zip.open(archive));
    zip.beginEntry("doc.xml", false);
    ASSERT_TRUE(writeString(zip, text));
    ASSERT_TRUE(zip.close());
    const ProgramResult opened =
        runProgram({"--script", writeScript(dir, "open.py", kOpenShapesScript), dir / "line.orx"},
                   dir.path(), homeIn(dir), 120s);
    EXPECT_THAT(opened.out, HasSubstr("opened: False")) << opened.out << opened.err;
    EXPECT_THAT(opened.err,
                HasSubstr("Can't read project: " + std::filesystem::canonical(archive).string() +
                          ": doc.xml: more than 5000000 vertices, the most one "
                          "frame's shapes hold"))
        << opened.err;
}

// A port a test socket holds ends the server with 1 and a line naming the listener, the address
// and the system's reason, for either port.
TEST(ProgramServer, AnOccupiedPortEndsItNamingTheAddressAndWhy) {
    ScratchDirectory dir;
    HeldPort held;
    ASSERT_NE(held.port(), 0);
    const std::string taken = "127.0.0.1:" + std::to_string(held.port());
    const std::string free = "127.0.0.1:" + std::to_string(freePort());
    struct Case {
        const char* server;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"control", {"--server", "--control", taken, "--dispatch", free}},
        {"dispatch", {"--server", "--control", free, "--dispatch", taken}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        const ProgramResult r = runProgram(c.args, dir.path(), homeIn(dir), 30s);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_THAT(r.err, HasSubstr("Can't bind " + std::string(c.server) + " server to " + taken +
                                     ": Address already in use\n"));
    }
}

TEST(ProgramServer, StopsCleanlyOnTerm) {
    ScratchDirectory dir;
    RunningProgram server(programPath(),
                          {"--server", "--control", "127.0.0.1:0", "--dispatch", "127.0.0.1:0"},
                          dir.path(), homeIn(dir), "server");
    ASSERT_TRUE(server.waitForOutput("Dispatch server listening", 30s)) << server.err();
    server.sendSignal(SIGTERM);
    const ProgramResult r = server.wait(30s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A server and a node as separate processes, with or without a shared secret: the node
// registers and the server lists it; a node with another secret is never accepted.
TEST(ProgramNetwork, ANodeRegistersWithTheServer) {
    struct Case {
        const char* serverSecret;
        const char* nodeSecret;
        bool accepted;
    };
    const Case cases[] = {
        {"", "", true},
        {"correct horse battery", "correct horse battery", true},
        {"correct horse battery", "wrong secret", false},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        std::filesystem::create_directories(dir / "root");
        std::vector<std::string> serverEnv = homeIn(dir);
        serverEnv.push_back(std::string("ORB_NETWORK_SECRET=") + c.serverSecret);
        std::vector<std::string> nodeEnv = homeIn(dir);
        nodeEnv.push_back(std::string("ORB_NETWORK_SECRET=") + c.nodeSecret);
        RunningProgram server(programPath(),
                              {"--server", "--control", "127.0.0.1:0", "--dispatch", "127.0.0.1:0"},
                              dir.path(), serverEnv, "server");
        ASSERT_TRUE(server.waitForOutput("Dispatch server listening", 30s)) << server.err();
        const int dispatchPort = printedPort(server.out(), "Dispatch");
        const int controlPort = printedPort(server.out(), "Control");
        ASSERT_NE(dispatchPort, 0) << server.out();
        RunningProgram node(programPath(),
                            {"--node", "--dispatch", "127.0.0.1:" + std::to_string(dispatchPort),
                             "--root", dir / "root", "--priority", "2"},
                            dir.path(), nodeEnv, "node");
        if (!c.accepted) {
            // Each refused handshake is printed: a second one shows that the node keeps trying,
            // and no registration may come of either.
            const auto refusals = [&] {
                const std::string text = node.out() + node.err();
                int n = 0;
                for (auto at = text.find("can't connect to"); at != std::string::npos;
                     at = text.find("can't connect to", at + 1)) {
                    ++n;
                }
                return n;
            };
            const auto end = std::chrono::steady_clock::now() + 60s;  // a cutoff
            while (refusals() < 2 && !node.hasEnded() && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_GE(refusals(), 2) << node.out() << node.err();
            EXPECT_THAT(node.out() + node.err(), Not(HasSubstr("registration accepted")));
            EXPECT_FALSE(node.hasEnded()) << "a refused node keeps trying";
            continue;
        }
        ASSERT_TRUE(node.waitForOutput("registration accepted", 30s))
            << node.out() << node.err() << server.out() << server.err();
        EXPECT_THAT(node.out(), HasSubstr("Base path: " + dir / "root"));
        ControlClient control;
        control.setSecret(c.serverSecret);
        control.setReplyTimeout(10000);
        ASSERT_TRUE(control.connect("127.0.0.1:" + std::to_string(controlPort), 5840));
        ControlClient::NodeList nodes;
        ASSERT_TRUE(control.listNodes(nodes));
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].version, fullVersionText());
        EXPECT_EQ(nodes[0].priority, 2);
    }
}

// A tiny batch end to end: a control client submits a script step for a project below the
// node's root; the node opens the project, runs the script in its interpreter and reports.
TEST(ProgramNetwork, ANodeRunsATinyBatch) {
    ScratchDirectory dir;
    const std::string root = dir / "root";
    std::filesystem::create_directories(root);
    registerProcessingLibraries();  // the project writer's storage, as the program has it
    {
        const auto project = std::make_shared<Workspace>();
        (void)project->addChunk();
        ASSERT_TRUE(project->saveAll(root + "/p.orx", ProgressCallback()));
    }
    const std::string script =
        dir.write("root/step.py",
                  "import sys\nopen(sys.argv[0] + '.ran', 'w').write(' '.join(sys.argv[1:]))\n");
    RunningProgram server(programPath(),
                          {"--server", "--control", "127.0.0.1:0", "--dispatch", "127.0.0.1:0"},
                          dir.path(), homeIn(dir), "server");
    ASSERT_TRUE(server.waitForOutput("Dispatch server listening", 30s)) << server.err();
    RunningProgram node(
        programPath(),
        {"--node", "--dispatch",
         "127.0.0.1:" + std::to_string(printedPort(server.out(), "Dispatch")), "--root", root},
        dir.path(), homeIn(dir), "node");
    ASSERT_TRUE(node.waitForOutput("registration accepted", 30s)) << node.out() << node.err();
    ControlClient control;
    control.setReplyTimeout(10000);
    ASSERT_TRUE(
        control.connect("127.0.0.1:" + std::to_string(printedPort(server.out(), "Control")), 5840));
    ParamMap params;
    params["path"] = Variant(script);
    params["args"] = Variant(std::string("one \"two words\""));
    const int batch = control.createBatch("p.orx", {NetworkTask("RunScript", params)});
    ASSERT_GE(batch, 0);
    ASSERT_TRUE(control.resumeBatch(batch));  // a new batch waits, paused, until started
    ControlClient::BatchStatus status;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(control.getBatchStatus(batch, status));
        if (status.status == Completed || !status.errorMessage.empty()) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(status.status, Completed) << status.errorMessage << node.out() << node.err();
    EXPECT_EQ(testing::readWholeFile(script + ".ran"), "one two words");
    EXPECT_THAT(node.out(), HasSubstr("processing job: RunScript"));
}

NetworkTask continuing(NetworkTask task) {
    task.continuesStep = true;
    return task;
}

// The server refuses, when the batch comes, a task every node would refuse or run without what
// it was asked (an unknown name, a parameter the task does not have, parameters the task's own
// loading rejects), whatever client sends it, naming the parameter, or a record that carries on
// the step of one whose results no node can hold, or a path that names nothing (empty, blanks
// only); a batch of tasks that run is taken. A batch
// without tasks, and one for a project whose batch has not ended, are refused saying so. Without
// the nodes' root the server cannot judge the files an export writes: a batch that writes files
// from templates is refused saying so, though its client judged nothing.
TEST(ProgramServer, RefusesABatchWhoseTaskEveryNodeWouldRefuse) {
    ScratchDirectory dir;
    RunningProgram server(programPath(),
                          {"--server", "--control", "127.0.0.1:0", "--dispatch", "127.0.0.1:0"},
                          dir.path(), homeIn(dir), "server");
    ASSERT_TRUE(server.waitForOutput("Dispatch server listening", 30s)) << server.err();
    ControlClient control;
    control.setReplyTimeout(10000);
    ASSERT_TRUE(
        control.connect("127.0.0.1:" + std::to_string(printedPort(server.out(), "Control")), 5840));
    struct Case {
        NetworkTask task;
        const char* refusal;  // the start of the server's reason; empty: taken
    };
    const Case cases[] = {
        {NetworkTask("BuildNothing", {}), "Can't create batch: unknown task name 'BuildNothing'"},
        {NetworkTask("ExportPoints",
                     {{"path", Variant(std::string("cloud.ply"))}, {"format", Variant(1)}}),
         "Can't create batch: task 'ExportPoints': Invalid parameter \"format\""},
        {NetworkTask("BuildDem", {{"resolution", Variant(-1.0)}}),
         "Can't create batch: task 'BuildDem': Invalid parameter \"resolution\""},
        {NetworkTask("BuildModel", {{"face_cuont", Variant(1)}}),
         "Can't create batch: task 'BuildModel': Invalid parameter \"face_cuont\": the task has "
         "no parameter of that name"},
        {NetworkTask("ExportPoints", {{"path", Variant(std::string("cloud.ply"))}}),
         "Can't create batch: task 'ExportPoints': the server needs --root (the nodes' root "
         "folder) to check the files it would write"},
        // A path that names nothing, which a raw peer sends unjudged: refused before any node
        // sees it.
        {NetworkTask("RunScript", {{"path", Variant(std::string())}}),
         "Can't create batch: task 'RunScript': Invalid parameter \"path\": missing"},
        {NetworkTask("RunScript", {{"path", Variant(std::string(" "))}}),
         "Can't create batch: task 'RunScript': Invalid parameter \"path\": missing"},
        {NetworkTask("ExportModel", {{"path", Variant(std::string(" \t"))}}),
         "Can't create batch: task 'ExportModel': Invalid parameter \"path\": missing"},
        {continuing(NetworkTask("BuildTexture", {})),
         "Can't create batch: Can't hold the results of BuildDem for the step's next record (task "
         "BuildTexture carries on its step)"},
        {NetworkTask("BuildModel", {{"face_count", Variant(0)}}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task.name);
        const int batch = control.createBatch("p.orx", {NetworkTask("BuildDem", {}), c.task});
        if (*c.refusal == 0) {
            EXPECT_GE(batch, 0) << control.refusal();
            continue;
        }
        EXPECT_LT(batch, 0);
        EXPECT_THAT(control.refusal(), StartsWith(c.refusal));
    }
    EXPECT_LT(control.createBatch("q.orx", {}), 0);
    EXPECT_EQ(control.refusal(), "Can't create batch: the batch has no tasks");
    EXPECT_LT(control.createBatch("p.orx", {NetworkTask("BuildDem", {})}), 0);
    EXPECT_EQ(control.refusal(),
              "Can't create batch: batch 0 of p.orx is paused; the project takes another batch "
              "once it is completed or aborted");
    ControlClient::BatchList batches;
    ASSERT_TRUE(control.listBatches(batches));
    EXPECT_EQ(batches.size(), 1u);
}

// The node's options come from the command line when given there, else from the settings.
TEST(ProgramNetwork, NodeOptionsComeFromTheCommandLineOrTheSettings) {
    struct Case {
        std::vector<std::string> args;
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {{}, {"OpenCL device mask: 7\n", "OpenCL inactive cores: 2\n", "Absolute paths: yes\n"}},
        {{"--opencl_gpu_mask", "5", "--absolute_paths", "0", "--opencl_cpu_cores_inactive", "0"},
         {"OpenCL device mask: 5\n", "OpenCL inactive cores: 0\n", "Absolute paths: no\n"}},
        {{"--absolute_paths", "2"}, {"Absolute paths: yes\n"}},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        std::filesystem::create_directories(dir / "home/.config/Kestrin");
        std::ofstream(dir / "home/.config/Kestrin/Orbisculp Pro.ini")
            << "[main]\nopencl_mask=7\nopencl_cores_inactive=2\nproject_absolute_paths=true\n";
        std::vector<std::string> args = {"--node", "--dispatch", "127.0.0.1:1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunningProgram node(programPath(), args, dir.path(), homeIn(dir), "node");
        ASSERT_TRUE(node.waitForOutput("Base path: ", 30s)) << node.out() << node.err();
        for (const char* line : c.lines) {
            EXPECT_THAT(node.out(), HasSubstr(line));
        }
    }
}

// Coordinate systems and geoids of the per-user data folders are loaded at start; what cannot
// be loaded is named and skipped.
TEST(ProgramStartup, DataFilesThatCannotBeLoadedAreNamed) {
    ScratchDirectory dir;
    const std::string data = dir / "home/.local/share/Kestrin/Orbisculp Pro";
    std::filesystem::create_directories(data + "/crs");
    std::filesystem::create_directories(data + "/geoids");
    std::ofstream(data + "/crs/BROKEN.PRJ") << "not a coordinate system";
    std::ofstream(data + "/crs/notes.txt") << "ignored";
    std::ofstream(data + "/geoids/bad.tif") << "not a tiff";
    const std::string script = dir.write("ok.py", "print('ran')\n");
    const ProgramResult r = runProgram({"--script", script}, dir.path(), homeIn(dir));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Can't load coordinate system: " + data + "/crs/BROKEN.PRJ\n"));
    EXPECT_THAT(r.out, HasSubstr("Can't load geoid: " + data + "/geoids/bad.tif\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("notes.txt")));
    EXPECT_THAT(r.out, HasSubstr("ran\n"));
}

TEST(ProgramNetwork, ANodeRefusesARootThatIsNoFolder) {
    ScratchDirectory dir;
    const ProgramResult r =
        runProgram({"--node", "--dispatch", "127.0.0.1:1", "--root", dir / "missing"}, dir.path(),
                   homeIn(dir), 30s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("is not a folder"));
}

// The README's server and two nodes on one machine, run as the page gives them (with the built
// program for its build/src/app/orbisculp) by bash in a network of its own, where the default
// ports are free, and a home of its own: the server starts and both nodes register. The nodes'
// root is made by the block itself (they refused a /srv/orbisculp that a fresh machine lacks).
TEST(ProgramNetwork, TheReadmesServerAndTwoNodesRunAsWritten) {
    if (std::system("unshare -n true >/dev/null 2>&1") != 0 ||
        std::system("command -v ip >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "a network of the test's own needs unshare -n (root) and ip (iproute2)";
    }
    std::ifstream readme(testing::examplesFolder() + "/../README.md");
    ASSERT_TRUE(readme) << "no README.md beside " << testing::examplesFolder();
    std::string block;
    bool inBlock = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.find("A server and two processing nodes on one machine") != std::string::npos) {
            inBlock = true;
        } else if (inBlock && line.rfind("    ", 0) == 0) {
            block += line.substr(4) + "\n";
        } else if (inBlock && !block.empty()) {
            break;
        }
    }
    const std::string program = "build/src/app/orbisculp";
    int starts = 0;
    for (std::size_t at = block.find(program); at != std::string::npos;
         at = block.find(program, at)) {
        const std::string built = "'" + programPath() + "'";
        block.replace(at, program.size(), built);
        at += built.size();
        ++starts;
    }
    ASSERT_EQ(starts, 3) << block;
    ScratchDirectory dir;
    std::vector<std::string> env = homeIn(dir);
    // The block's processes end with the script, which waits for both registrations a minute at
    // most.
    const std::string script = dir.write("readme_network.sh", "ip link set lo up\n" + block + R"SH(
for i in $(seq 600); do
  [ "$(grep -c '\] registration accepted' "$0.out")" -ge 2 ] && break
  sleep 0.1
done
kill $(jobs -p)
wait
)SH");
    RunningProgram run("/usr/bin/unshare",
                       {"-n", "/bin/bash", "-c", "exec >\"$0.out\" 2>&1; . \"$0\"", script},
                       dir.path(), env, "readme");
    const ProgramResult r = run.wait(120s);
    ASSERT_FALSE(r.timedOut);
    const std::string said = testing::readWholeFile(script + ".out");
    EXPECT_THAT(said, HasSubstr("Control server listening on :5840")) << said;
    EXPECT_THAT(said, HasSubstr("Dispatch server listening on :5841")) << said;
    EXPECT_THAT(said, HasSubstr("Base path: " + dir / "home/projects")) << said;
    std::size_t registered = 0;
    for (std::size_t at = said.find("] registration accepted"); at != std::string::npos;
         at = said.find("] registration accepted", at + 1)) {
        ++registered;
    }
    EXPECT_EQ(registered, 2u) << said;
}

// ---- Crash reporting ----------------------------------------------------------------------

const char* kCrashingScript =
    "import os, signal\n"
    "print('last words\\tbefore the crash')\n"
    "os.kill(os.getpid(), signal.SIGSEGV)\n";

std::string crashFolderIn(const ScratchDirectory& dir) {
    return dir / "home/.kestrin/orbisculp pro/Crash Reports";
}

std::vector<std::string> filesWithExtension(const std::string& folder, const std::string& ext) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        if (e.path().extension() == ext) {
            found.push_back(e.path().string());
        }
    }
    return found;
}

// The environment of a program left to crash with no handler of its own: the system's default
// action ends it by the signal. In a sanitizer build AddressSanitizer would take the signal
// instead and end the program with exit code 1, so it is told to leave SIGSEGV alone.
std::vector<std::string> withSystemSignals(std::vector<std::string> env) {
    if constexpr (kAddressSanitizer) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                      (asan != nullptr && *asan != 0 ? ":" : "") + "handle_segv=0");
    }
    return env;
}

// An executable that, when run, writes its arguments into `marker`.
void writeReporter(const std::string& path, const std::string& marker) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Written aside and renamed, so a reader that sees the marker sees all of it.
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" > '" << marker << ".part' && mv '" << marker
                        << ".part' '" << marker << "'\n";
    ::chmod(path.c_str(), 0755);
}

TEST(ProgramCrash, ASignalLeavesOneDumpInThePrivateFolderAndRunsNothingFromHere) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "work");
    // Reporters planted in the current folder must never run.
    writeReporter(dir / "work/crashreporter", dir / "ran-from-current-folder");
    writeReporter(dir / "work/crashreporter.app/Contents/MacOS/crashreporter",
                  dir / "ran-from-current-folder");
    const std::string script = dir.write("crash.py", kCrashingScript);
    const ProgramResult r = runProgram({"--script", script}, dir / "work", homeIn(dir));
    ASSERT_TRUE(r.signalled) << r.exitCode << r.err;
    EXPECT_EQ(r.signal, SIGSEGV);
    const std::string folder = crashFolderIn(dir);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::vector<std::string> dumps = filesWithExtension(folder, ".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    ASSERT_EQ(::stat(dumps[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string dump = testing::readWholeFile(dumps[0]);
    EXPECT_THAT(dump, HasSubstr("signal: 11 (SIGSEGV)"));
    EXPECT_THAT(dump, HasSubstr("backtrace:"));
    EXPECT_THAT(dump, HasSubstr("maps:"));
    const std::string extraPath = dumps[0].substr(0, dumps[0].size() - 4) + ".extra";
    const std::string extra = testing::readWholeFile(extraPath);
    EXPECT_THAT(extra, HasSubstr("ProductName=Orbisculp Pro\n"));
    EXPECT_THAT(extra, HasSubstr("Version=" + fullVersionText() + "\n"));
    EXPECT_THAT(extra, HasSubstr("XLog=last words\\tbefore the crash\\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "ran-from-current-folder"));
}

// In the interface the Console pane takes the console output from the terminal: what a start-up
// script printed before the crash is in the crash report all the same.
TEST(ProgramCrash, TheInterfacesConsoleOutputIsInTheReport) {
    ScratchDirectory dir;
    std::vector<std::string> env = withSystemSignals(homeIn(dir));
    env.push_back("QT_QPA_PLATFORM=offscreen");
    const std::filesystem::path scripts = dir / "home/.local/share/Kestrin/Orbisculp Pro/scripts";
    std::filesystem::create_directories(scripts);
    std::ofstream(scripts / "crash.py") << "import os, signal\n"
                                           "print('the window said this')\n"
                                           "os.kill(os.getpid(), signal.SIGSEGV)\n";
    const ProgramResult r = runProgram({"-platform", "offscreen"}, dir.path(), env, 60s);
    ASSERT_TRUE(r.signalled) << r.exitCode << r.err;
    EXPECT_EQ(r.signal, SIGSEGV);
    const std::vector<std::string> dumps = filesWithExtension(crashFolderIn(dir), ".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    const std::string extra =
        testing::readWholeFile(dumps[0].substr(0, dumps[0].size() - 4) + ".extra");
    EXPECT_THAT(extra, HasSubstr("the window said this\\n"));
}

TEST(ProgramCrash, TheReporterBesideTheProgramGetsTheDump) {
    // A copy of the program in a folder of its own (a hard link: same file, no copy), with a
    // reporter beside it.
    ScratchDirectory scratch;
    const std::string binFolder = scratch / "bin";
    std::filesystem::create_directories(binFolder);
    const std::string linked = binFolder + "/orbisculp";
    std::error_code ec;
    std::filesystem::create_hard_link(programPath(), linked, ec);
    if (ec) {
        std::filesystem::copy_file(programPath(), linked, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    writeReporter(binFolder + "/crashreporter", scratch / "reporter-ran");
    const std::string script = scratch.write("crash.py", kCrashingScript);
    RunningProgram crashing(linked, {"--script", script}, scratch.path(), homeIn(scratch));
    const ProgramResult r = crashing.wait(60s);
    ASSERT_TRUE(r.signalled) << r.err;
    const std::vector<std::string> dumps = filesWithExtension(crashFolderIn(scratch), ".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    // The reporter runs on its own, after the program is gone; the bound only ends a wait for
    // one that never comes.
    for (int i = 0; i < 1200 && !std::filesystem::exists(scratch / "reporter-ran"); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(testing::readWholeFile(scratch / "reporter-ran"), dumps[0] + "\n");
}

TEST(ProgramCrash, AFolderThatIsALinkIsNeverWrittenThrough) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "home/.kestrin/orbisculp pro");
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", crashFolderIn(dir));
    const std::string script = dir.write("crash.py", kCrashingScript);
    const ProgramResult r =
        runProgram({"--script", script}, dir.path(), withSystemSignals(homeIn(dir)));
    EXPECT_TRUE(r.signalled) << r.exitCode << r.err;
    EXPECT_THAT(r.err, HasSubstr("Crash reports are not kept"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

TEST(ProgramCrash, AWideFolderIsNarrowedToTheUser) {
    ScratchDirectory dir;
    const std::string folder = crashFolderIn(dir);
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    const std::string script = dir.write("ok.py", "print('fine')\n");
    const ProgramResult r = runProgram({"--script", script}, dir.path(), homeIn(dir));
    EXPECT_EQ(r.exitCode, 0);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace program_test
}  // namespace orb
