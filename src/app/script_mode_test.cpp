// Scripts as users write them, run through `orbisculp --script` (and the interface's handler in
// process): the document every mode gives, messages a script can catch, Ctrl-C, failing calls.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/testing/program_runner.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/formats/testing/tiff_layout.h"

namespace orb {
namespace script_mode_test {

using testing::asUserModesStop;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::openToEveryone;
using testing::printedPort;
using testing::programPath;
using testing::ProgramResult;
using testing::RunningProgram;
using testing::runProgram;
using namespace std::chrono_literals;

// What the scripts below use to read a call's error output: stderr_of(f) gives f's result and
// what it wrote to sys.stderr.
const std::string kStderrOf = R"(import io, sys
def stderr_of(f):
    old, sys.stderr = sys.stderr, io.StringIO()
    try:
        return f(), sys.stderr.getvalue()
    finally:
        sys.stderr = old
)";

// A script's start: the overlapping photos in <folder>/photos as a chunk saved in site.orx there,
// matched, aligned, with a height-field model, a DEM and an orthomosaic on it, in local
// coordinates; `O` (the module), `folder`, `doc` and `chunk` are set.
const std::string kProcessedLocalChunk = R"(import Orbisculp as O, glob, os, sys
folder = sys.argv[1]
doc = O.app.document
chunk = doc.addChunk()
assert chunk.addPhotos(sorted(glob.glob(folder + "/photos/*.pgm")))
assert doc.save(os.path.join(folder, "site.orx"))
chunk = doc.chunk
assert chunk.matchPhotos(accuracy=O.LowAccuracy) and chunk.alignCameras()
assert chunk.buildModel(surface=O.HeightField, source=O.PointCloudData)
assert chunk.buildDem(source=O.ModelData) and chunk.buildOrthomosaic(surface=O.ModelData)
)";

std::vector<std::string> homeIn(const ScratchDirectory& dir) {
    return testing::privateHomeIn(dir.path());
}

// Runs the script text `body` as `name` with `args`; the script's folder is the scratch folder.
ProgramResult runScriptText(const ScratchDirectory& dir, const std::string& name,
                            const std::string& body, std::vector<std::string> args = {},
                            std::chrono::milliseconds limit = 120s) {
    const std::string script = dir.write(name, body);
    args.insert(args.begin(), {"--script", script});
    return runProgram(args, dir.path(), homeIn(dir), limit);
}

// Under --script, Orbisculp.app.document is the script's document: the same one on every access,
// and the project the script opens into it.
TEST(ScriptDocument, TheScriptHasADocumentThatFollowsItsOpenAndSave) {
    ScratchDirectory dir;
    const ProgramResult r = runScriptText(dir, "document.py", R"(
import Orbisculp, os, sys
doc = Orbisculp.app.document
assert isinstance(doc, Orbisculp.Document), repr(doc)
assert len(doc.chunks) == 0
doc.addChunk()
assert len(Orbisculp.app.document.chunks) == 1, "one document on every access"
saved = os.path.join(sys.argv[1], "first.orx")
assert doc.save(saved)
other = Orbisculp.Document()
other.addChunk()
other.addChunk()
assert other.save(os.path.join(sys.argv[1], "second.orx"))
assert Orbisculp.app.document.open(os.path.join(sys.argv[1], "second.orx"))
assert len(Orbisculp.app.document.chunks) == 2
assert Orbisculp.app.document.path.endswith("second.orx"), Orbisculp.app.document.path
print("document ok")
)",
                                          {dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("document ok"));
}

// Twelve 800 x 600 grey photos of one blocky random texture, each shifted 60 pixels from the
// last, as PGM files in `folder`: enough key points that matching them takes seconds.
void writeOverlappingPhotos(const std::string& folder) {
    constexpr int kWidth = 800, kHeight = 600, kBlock = 8, kTextureWidth = 1600;
    std::mt19937 random(1);
    std::vector<unsigned char> texture(kTextureWidth / kBlock * (kHeight / kBlock));
    for (unsigned char& v : texture) {
        v = static_cast<unsigned char>(random() & 0xff);
    }
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 12; ++i) {
        std::string pixels(std::size_t(kWidth) * kHeight, '\0');
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                pixels[std::size_t(y) * kWidth + x] =
                    static_cast<char>(texture[std::size_t(y / kBlock) * (kTextureWidth / kBlock) +
                                              std::size_t((x + i * 60) / kBlock)]);
            }
        }
        std::ofstream out(folder + "/photo" + std::to_string(10 + i) + ".pgm", std::ios::binary);
        out << "P5 " << kWidth << " " << kHeight << " 255\n" << pixels;
    }
}

// The files of a saved project (the project file and its folder) with their contents.
std::map<std::string, std::string> projectFiles(const std::string& project) {
    std::map<std::string, std::string> files;
    files[project] = slurp(project);
    const std::string folder = project.substr(0, project.size() - 4) + ".files";
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) {
            files[e.path().string()] = slurp(e.path().string());
        }
    }
    return files;
}

// A script that redirects sys.stdout and sys.stderr reads what the module's calls print: why a
// task failed, and the work's own progress lines; nothing of it reaches the terminal. A script
// that restores Python's original streams prints there.
TEST(ScriptOutput, RedirectedStreamsCatchWhatTheCallsPrint) {
    ScratchDirectory dir;
    writeOverlappingPhotos(dir / "photos");
    const ProgramResult r = runScriptText(dir, "redirect.py", R"(
import Orbisculp, glob, io, sys
chunk = Orbisculp.app.document.addChunk()
out, err = io.StringIO(), io.StringIO()
sys.stdout, sys.stderr = out, err
empty = chunk.addPhotos([])
added = chunk.addPhotos(sorted(glob.glob(sys.argv[1] + "/*.pgm"))[:3])
matched = chunk.matchPhotos(accuracy=Orbisculp.LowAccuracy)
sys.stdout, sys.stderr = sys.__stdout__, sys.__stderr__
assert empty is False and added and matched, (empty, added, matched)
assert err.getvalue() == "Error: Empty file list\n", repr(err.getvalue())
assert "Matching points" in out.getvalue(), repr(out.getvalue())
print("restored streams print")
)",
                                          {dir / "photos"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("restored streams print"));
    EXPECT_THAT(r.out, Not(HasSubstr("Matching points")));
    EXPECT_THAT(r.err, Not(HasSubstr("Empty file list")));
}

// Each stream is the script's own: one replaced alone receives what the calls print to it, and
// the other still reaches the terminal (a module that looked at sys.stdout alone to decide where
// both go would send the error of the stderr-only run to the terminal).
TEST(ScriptOutput, EachReplacedStreamAloneCatchesItsOwnMessages) {
    ScratchDirectory dir;
    writeOverlappingPhotos(dir / "photos");
    const std::string unreadable = dir.write("unreadable.jpg", "not a photo");
    const ProgramResult r = runScriptText(dir, "one_stream.py", R"(
import Orbisculp, glob, io, sys
photos = sorted(glob.glob(sys.argv[1] + "/*.pgm"))[:3] + [sys.argv[2]]
for replaced in ("stderr", "stdout", "both"):
    chunk = Orbisculp.app.document.addChunk()
    out, err = io.StringIO(), io.StringIO()
    if replaced != "stderr":
        sys.stdout = out
    if replaced != "stdout":
        sys.stderr = err
    empty = chunk.addPhotos([])
    added = chunk.addPhotos(photos)
    matched = chunk.matchPhotos(accuracy=Orbisculp.LowAccuracy)
    sys.stdout, sys.stderr = sys.__stdout__, sys.__stderr__
    assert empty is False and added and matched, (replaced, empty, added, matched)
    if replaced != "stdout":
        # The call's own error, and the log's line of the photo it left out.
        assert err.getvalue().startswith("Error: Empty file list\n"), (replaced, err.getvalue())
        assert "unreadable.jpg" in err.getvalue(), (replaced, err.getvalue())
    else:
        assert err.getvalue() == "", (replaced, err.getvalue())
    if replaced != "stderr":
        assert "Matching points" in out.getvalue(), (replaced, out.getvalue())
    else:
        assert out.getvalue() == "", (replaced, out.getvalue())
    print("checked", replaced, flush=True)
)",
                                          {dir / "photos", unreadable});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("checked both"));
    // The stderr-only run printed its progress to the terminal, the stdout-only run its errors.
    const std::string stderrOnly = r.out.substr(0, r.out.find("checked stderr"));
    EXPECT_THAT(stderrOnly, HasSubstr("Matching points"));
    const auto count = [&r](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = r.err.find(what); at != std::string::npos;
             at = r.err.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("Empty file list"), 1u) << r.err;
    EXPECT_EQ(count("unreadable.jpg"), 1u) << r.err;
}

// The README's scale bar on a chunk processed as the example script does (aligned, the ground
// levelled): two markers on the photos and a bar of 1.25 between them give the chunk its scale
// with no warning, and the line saying that the scale bars set it reaches the script's own
// sys.stdout; so does the reason of references that fix no similarity, whose warning reaches its
// sys.stderr. Nothing of it reaches the terminal.
TEST(ScriptOutput, TheReadmesScaleBarSetsTheScaleAndItsMessagesReachTheScriptsStreams) {
    ScratchDirectory dir;
    writeOverlappingPhotos(dir / "photos");
    const ProgramResult r = runScriptText(dir, "scalebar.py", R"(
import Orbisculp, glob, io, sys, warnings
sys.dont_write_bytecode = True  # nothing of it in the source tree
sys.path.insert(0, sys.argv[2])
import process_photos as example
chunk = Orbisculp.app.document.addChunk()
assert chunk.addPhotos(sorted(glob.glob(sys.argv[1] + "/*.pgm")))
assert chunk.matchPhotos(accuracy=Orbisculp.LowAccuracy) and chunk.alignCameras()
assert example.level_on_region(chunk) and chunk.transform.translation is not None
# Two well-seen tie points become the markers, placed where each photo sees them.
points = {p.track_id: p.coord for p in chunk.point_cloud.points if p.valid}
seen = {}
for projections in (chunk.point_cloud.projections[c] for c in chunk.cameras if c.transform):
    for p in projections:
        if p.track_id in points:
            seen[p.track_id] = seen.get(p.track_id, 0) + 1
markers = []
for _, track in sorted((n, t) for t, n in seen.items())[-2:]:
    at = points[track]
    marker = chunk.addMarker()
    for camera in chunk.cameras:
        if camera.transform:
            marker.projections[camera] = camera.project(at)
    markers.append(marker)
a, b = markers
bar = chunk.addScalebar(a, b)
bar.reference.distance = 1.25
def update():
    out, err = io.StringIO(), io.StringIO()
    saved = sys.stdout, sys.stderr
    sys.stdout, sys.stderr = out, err
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("always")
            chunk.updateTransform()
    finally:
        sys.stdout, sys.stderr = saved
    return out.getvalue(), err.getvalue()
out, err = update()
assert err == "", err
assert out == ("updateTransform: the scale bars set the scale; the chunk has no translation and "
               "keeps the rotation it had (no camera or marker has a reference location)\n"), out
m = chunk.transform.matrix
length = (m.mulp(a.position) - m.mulp(b.position)).norm()
assert abs(length - 1.25) < 1e-6, length
a.reference.location = Orbisculp.Vector([10, 20, 30])
b.reference.location = Orbisculp.Vector([11, 20, 30])
out, err = update()
assert out == ("updateTransform: the camera and marker references fix no similarity: fewer than "
               "three camera and marker references; only scale bars are used\n"), out
assert "RuntimeWarning: updateTransform: the camera and marker references fix no transform: " \
       "fewer than three camera and marker references" in err, err
print("bar %.4f" % length)
)",
                                          {dir / "photos", testing::examplesFolder()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("bar 1.2500"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("updateTransform"))) << r.out << r.err;
}

// Ctrl-C in plain Python code, as python3 takes it: KeyboardInterrupt, `finally` runs, exit 130.
TEST(ScriptInterrupt, CtrlCRaisesKeyboardInterruptInPythonCode) {
    const char* const bodies[] = {
        "while True:\n        pass\n",
        "import time\n    time.sleep(60)\n",
    };
    ScratchDirectory dir;
    int n = 0;
    for (const char* body : bodies) {
        const std::string script =
            dir.write("loop" + std::to_string(n++) + ".py",
                      std::string("print('started', flush=True)\ntry:\n    ") + body +
                          "finally:\n    print('finally ran', flush=True)\n");
        RunningProgram p(programPath(), {"--script", script}, dir.path(), homeIn(dir),
                         "loop" + std::to_string(n));
        ASSERT_TRUE(p.waitForOutput("started", 60s)) << p.err();
        p.sendSignal(SIGINT);
        const ProgramResult r = p.wait(60s);
        EXPECT_FALSE(r.signalled) << "killed by signal " << r.signal << ": " << body;
        EXPECT_EQ(r.exitCode, 130) << body << r.err;
        EXPECT_THAT(r.out, HasSubstr("finally ran")) << body;
        EXPECT_THAT(r.err, HasSubstr("KeyboardInterrupt")) << body;
    }
}

// Ctrl-C while a task runs stops it at its next progress check: the script gets
// KeyboardInterrupt, its `finally` block sees the chunk as it was, and the project on disk is
// unchanged. With a progress callable and without one.
TEST(ScriptInterrupt, CtrlCStopsARunningStepAndLeavesTheProject) {
    ScratchDirectory dir;
    writeOverlappingPhotos(dir / "photos");
    const std::string project = dir / "project.orx";
    const ProgramResult made = runScriptText(dir, "make.py", R"(
import Orbisculp, glob, sys
doc = Orbisculp.app.document
doc.addChunk().addPhotos(sorted(glob.glob(sys.argv[1] + "/*.pgm")))
assert doc.save(sys.argv[2])
)",
                                             {dir / "photos", project});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::map<std::string, std::string> before = projectFiles(project);
    struct Case {
        const char* progress;  // the keyword argument passed, "" for none
        const char* inStep;    // output that shows the step is running
    };
    const Case cases[] = {
        {", progress=report", "in the step"},
        {"", "Detecting points..."},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string script =
            dir.write("interrupted" + std::to_string(n) + ".py", std::string(R"(
import Orbisculp, sys
doc = Orbisculp.app.document
assert doc.open(sys.argv[1])
chunk = doc.chunk
said = []
def report(p):
    if not said:
        said.append(p)
        print("in the step", flush=True)
try:
    chunk.matchPhotos(accuracy=Orbisculp.HighestAccuracy, keypoint_limit=100000)") +
                                                                     c.progress + R"()
    print("the step ended", flush=True)
finally:
    print("finally: tie points", chunk.point_cloud, flush=True)
)");
        RunningProgram p(programPath(), {"--script", script, project}, dir.path(), homeIn(dir),
                         "interrupted" + std::to_string(n++));
        ASSERT_TRUE(p.waitForOutput(c.inStep, 120s)) << p.out() << p.err();
        p.sendSignal(SIGINT);
        const ProgramResult r = p.wait(120s);
        EXPECT_FALSE(r.signalled) << "killed by signal " << r.signal;
        EXPECT_EQ(r.exitCode, 130) << r.err;
        EXPECT_THAT(r.out, HasSubstr("finally: tie points None")) << r.out;
        EXPECT_THAT(r.out, Not(HasSubstr("the step ended")));
        EXPECT_THAT(r.err, HasSubstr("KeyboardInterrupt"));
        EXPECT_TRUE(projectFiles(project) == before) << "the project on disk changed";
    }
}

// Ctrl-C while a camera import runs, in the read of its file, in its parse or just before the
// chunk changes (the moment picked by the import's progress, whose callable waits there until
// the signal has come), stops it at its next check: KeyboardInterrupt, the `finally` block sees
// the cameras and the model as they were, exit code 130, and the project on disk unchanged. Not
// stopped, the same import moves the cameras and takes the model away.
TEST(ScriptInterrupt, CtrlCStopsACameraImportBeforeItsChange) {
    ScratchDirectory dir;
    const std::string project = dir / "project.orx";
    const std::string cameras = dir / "cameras.xml";
    // Three photos with cameras at x = 0, 1, 2 and a model; the camera file, padded past 6 MiB
    // with comments, stands them 5 m further east.
    const ProgramResult made = runScriptText(dir, "make.py", R"(
import Orbisculp, os, sys
folder, project, cameras = sys.argv[1:4]
paths = []
for i in range(3):
    paths.append(os.path.join(folder, "IMG_%d.pgm" % i))
    with open(paths[-1], "wb") as f:
        f.write(b"P5 100 80 255\n" + bytes((x * 7 + i) % 256 for x in range(8000)))
with open(os.path.join(folder, "m.obj"), "w") as f:
    f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
doc = Orbisculp.app.document
chunk = doc.addChunk()
assert chunk.addPhotos(paths)
for i, camera in enumerate(chunk.cameras):
    camera.transform = Orbisculp.Matrix.Translation(Orbisculp.Vector([i + 5, 0, 0]))
assert chunk.exportCameras(cameras)
for i, camera in enumerate(chunk.cameras):
    camera.transform = Orbisculp.Matrix.Translation(Orbisculp.Vector([i, 0, 0]))
assert chunk.importModel(os.path.join(folder, "m.obj"))
assert doc.save(project)
text = open(cameras).read()
at = text.index("?>") + 2
with open(cameras, "w") as f:
    f.write(text[:at] + ("<!--" + "c" * 100 + "-->\n") * 60000 + text[at:])
)",
                                             {dir.path(), project, cameras});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_GT(std::filesystem::file_size(cameras), std::uintmax_t{6} << 20);
    const std::map<std::string, std::string> before = projectFiles(project);
    const std::string script = dir.write("import.py", R"(
import Orbisculp, sys, time
doc = Orbisculp.app.document
assert doc.open(sys.argv[1])
chunk = doc.chunk
moments = {"read": lambda p: 0 < p <= 40, "parse": lambda p: 40 < p < 90,
           "change": lambda p: p == 95, "none": lambda p: False}
here = moments[sys.argv[3]]
told = []
def report(p):
    if not told and here(p):
        told.append(p)
        print("at the moment", p, flush=True)
        try:
            time.sleep(300)
        except KeyboardInterrupt:
            print("interrupted there", flush=True)
try:
    chunk.importCameras(sys.argv[2], format="xml", progress=report)
    print("the import ended", flush=True)
finally:
    print("finally:", [c.center.x for c in chunk.cameras], chunk.model is not None, flush=True)
)");
    for (const char* moment : {"read", "parse", "change"}) {
        SCOPED_TRACE(moment);
        RunningProgram p(programPath(), {"--script", script, project, cameras, moment}, dir.path(),
                         homeIn(dir), std::string("import-") + moment);
        ASSERT_TRUE(p.waitForOutput("at the moment", 120s)) << p.out() << p.err();
        p.sendSignal(SIGINT);
        const ProgramResult r = p.wait(120s);
        EXPECT_FALSE(r.signalled) << "killed by signal " << r.signal;
        EXPECT_EQ(r.exitCode, 130) << r.err;
        EXPECT_THAT(r.out, HasSubstr("interrupted there"));
        EXPECT_THAT(r.out, HasSubstr("finally: [0.0, 1.0, 2.0] True")) << r.out;
        EXPECT_THAT(r.out, Not(HasSubstr("the import ended")));
        EXPECT_THAT(r.err, HasSubstr("KeyboardInterrupt"));
        EXPECT_TRUE(projectFiles(project) == before) << "the project on disk changed";
    }
    const ProgramResult whole =
        runProgram({"--script", script, project, cameras, "none"}, dir.path(), homeIn(dir), 120s);
    EXPECT_EQ(whole.exitCode, 0) << whole.err;
    EXPECT_THAT(whole.out, HasSubstr("the import ended"));
    EXPECT_THAT(whole.out, HasSubstr("finally: [5.0, 6.0, 7.0] False")) << whole.out;
}

// The commonest script: add photos, save under a new name, process, save. The objects taken
// before the save (chunk, camera, sensor, marker, scale bar, metadata, a second Document object
// of the same document) act on the document just saved, whose next save holds their work, as an
// ORX project and as an ORZ archive.
TEST(ScriptSaveAs, ObjectsTakenBeforeASaveAsWorkOnTheSavedDocument) {
    ScratchDirectory dir;
    writeOverlappingPhotos(dir / "photos");
    for (const char* name : {"new.orx", "new.orz"}) {
        const ProgramResult r = runScriptText(dir, "save_as.py", R"(
import Orbisculp, glob, os, sys
photos, path = sys.argv[1], sys.argv[2]
doc = Orbisculp.app.document
same = Orbisculp.app.document
ch = doc.addChunk()
assert ch.addPhotos(sorted(glob.glob(photos + "/*.pgm")))
cam, sensor, marker = ch.cameras[0], ch.sensors[0], ch.addMarker()
bar = ch.addScalebar(ch.cameras[0], ch.cameras[1])
meta, cameraMeta = ch.meta, cam.meta
assert doc.save(path)
assert doc.path.endswith(os.path.basename(path)), doc.path
assert ch.matchPhotos(keypoint_limit=4000), "matching on the saved document"
cam.label = "renamed"
sensor.label = "lens"
marker.label = "target"
bar.reference.distance = 2.5
meta["note"] = "kept"
cameraMeta["camera note"] = "kept too"
assert ch == doc.chunk and same == doc and cam == doc.chunk.cameras[0]
assert len(same.chunks) == 1
tiepoints, tracks = ch.point_cloud, ch.point_cloud.tracks
assert doc.save(path.replace("new.", "newer."))
assert tiepoints == doc.chunk.point_cloud and len(tracks) == len(doc.chunk.point_cloud.tracks)
assert doc.save(path)
again = Orbisculp.Document()
assert again.open(path)
c = again.chunk
assert c.point_cloud is not None and len(c.point_cloud.tracks) > 0, "the matches are there"
renamed = [x for x in c.cameras if x.key == cam.key][0]
assert renamed.label == "renamed", renamed.label
assert c.sensors[0].label == "lens" and c.markers[0].label == "target"
assert c.scalebars[0].reference.distance == 2.5
assert c.meta["note"] == "kept" and renamed.meta["camera note"] == "kept too"
print("saved as", os.path.basename(path))
)",
                                              {dir / "photos", dir / name});
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_THAT(r.out, HasSubstr(std::string("saved as ") + name)) << r.err;
    }
}

// After a Save As, objects of a chunk that then leaves the document still say what is gone; an
// open (unlike a Save As) leaves the objects on the document they came from, which it closes.
TEST(ScriptSaveAs, GoneObjectsStillSayWhatIsGone) {
    ScratchDirectory dir;
    const ProgramResult r = runScriptText(dir, "gone.py", R"(
import Orbisculp, os, sys
folder = sys.argv[1]
def gone(obj):
    try:
        obj.label
    except RuntimeError as e:
        return str(e)
    return "usable"
doc = Orbisculp.Document()
a, b = doc.addChunk(), doc.addChunk()
a.label, b.label = "A", "B"
marker = b.addMarker()
assert doc.save(os.path.join(folder, "first.orx"))
doc.remove([a])
assert gone(a) == "chunk 'A' was removed from its document", gone(a)
assert gone(b) == "usable"
assert doc.save(os.path.join(folder, "second.orz"))
doc.clear()
assert gone(b) == "the document of chunk 'B' was cleared", gone(b)
assert gone(marker) == "the document of chunk 'B' was cleared", gone(marker)
c = doc.addChunk()
c.label = "C"
assert doc.save(os.path.join(folder, "third.orx"))
assert doc.open(os.path.join(folder, "first.orx"))
assert gone(c) == "the document of chunk 'C' was closed", gone(c)
print("gone ok")
)",
                                          {dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("gone ok"));
}

// Calls that failed without a word now answer as before (None, False) with one line on
// sys.stderr naming the file and the reason, or raise what a user expects.
TEST(ScriptFailures, FailingCallsSayWhy) {
    ScratchDirectory dir;
    writeOverlappingPhotos(dir / "photos");
    (void)dir.write("notes.png", "not an image");
    const ProgramResult r = runScriptText(dir, "failures.py", kStderrOf + R"(
import Orbisculp as O, glob, io, os, sys
folder = sys.argv[1]
missing = os.path.join(folder, "missing.png")
text = os.path.join(folder, "notes.png")
doc = O.app.document
chunk = doc.addChunk()
assert chunk.addPhotos(sorted(glob.glob(folder + "/photos/*.pgm"))[:1])
camera = chunk.cameras[0]
image = O.Image(2, 2, "RGB")
nowhere = os.path.join(folder, "nowhere", "x.png")
subfolder = os.path.join(folder, "folder.png")
fifo = os.path.join(folder, "fifo.png")
os.mkdir(subfolder)
os.mkfifo(fifo)
cases = [
    (lambda: O.Image.open(missing), None, "Error: Can't open image: " + missing + ": No such file or directory\n"),
    (lambda: O.Image.open(folder), None, "Error: Can't open image: " + folder + ": Is a directory\n"),
    (lambda: O.Image.open(text), None, "Error: Can't open image: " + text + ": not an image file of a known format\n"),
    (lambda: O.Calibration().load(missing), False, "Error: Can't load calibration: " + missing + ": No such file or directory\n"),
    (lambda: O.Calibration().load(folder, format="inpho"), False, "Error: Can't load calibration: " + folder + ": Is a directory\n"),
    (lambda: O.Calibration().load(text), False, "Error: Can't load calibration: " + text + ": not a calibration in the 'xml' format\n"),
    (lambda: O.Mask().load(missing), False, "Error: Can't load mask: " + missing + ": No such file or directory\n"),
    (lambda: camera.photo.open(missing), False, "Error: Can't open photo: " + missing + ": No such file or directory\n"),
    (lambda: camera.open(text), False, "Error: Can't open photo: " + text + ": not an image file of a known format\n"),
    (lambda: chunk.loadReference(folder, "csv"), False, "Error: Can't load reference: " + folder + ": Is a directory\n"),
    (lambda: chunk.loadReference(missing, "xml"), False, "Error: Can't load reference: " + missing + ": No such file or directory\n"),
    (lambda: image.save(nowhere), False, "Error: Can't save image: " + nowhere + ": folder " + os.path.dirname(nowhere) + ": No such file or directory\n"),
    (lambda: image.save(subfolder), False, "Error: Can't save image: " + subfolder + ': "' + subfolder + '" is a folder, not a regular file\n'),
    (lambda: image.save(fifo), False, "Error: Can't save image: " + fifo + ': "' + fifo + '" is a FIFO, not a regular file\n'),
    (lambda: image.save(os.devnull), False, "Error: Can't save image: " + os.devnull + ": no image format has that file name extension\n"),
    (lambda: image.save(os.path.join(folder, "x.xyz")), False, "Error: Can't save image: " + os.path.join(folder, "x.xyz") + ": no image format has that file name extension\n"),
    (lambda: image.save(camera.photo.path), False, "Error: Can't save image: " + camera.photo.path + ': "' + camera.photo.path + '" would write over the photo "' + camera.photo.path + '"\n'),
    (lambda: image.save(os.path.join(folder, "written.png")), True, ""),
]
for i, (call, result, message) in enumerate(cases):
    got, err = stderr_of(call)
    assert got == result and err == message, (i, got, err)
assert camera.photo.path.endswith(".pgm"), "a failed open keeps the photo"
try:
    O.Matrix([[1, 2], [2, 4]]).inv()
    raise AssertionError("a singular matrix inverted")
except ZeroDivisionError as e:
    assert str(e) == "Matrix.inv(): the matrix is singular", str(e)
removed = doc.addChunk()
label = removed.label
frames = removed.frames
late = removed.buildDem  # taken while the chunk was there: refused when it runs
assert doc.remove([removed])
for call in (late, lambda: removed.buildDem(), lambda: frames[0].buildModel(),
             lambda: removed.exportDem(os.path.join(folder, "dem.tif")),
             lambda: removed.importModel(os.path.join(folder, "m.obj"))):
    try:
        call()
        raise AssertionError("a removed chunk processed")
    except RuntimeError as e:
        assert str(e) == "chunk '%s' was removed from its document" % label, str(e)
print("failures say why")
)",
                                          {dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("failures say why"));
}

// On a chunk processed in local coordinates: KMZ exports of its DEM and orthomosaic refuse, as
// its model's does, instead of writing an empty archive and reporting success; and the sequences
// a script iterates (tie points, mesh faces and vertices, cameras) slice as lists do.
TEST(ScriptLocalChunk, KmzExportsRefuseAndSequencesSlice) {
    ScratchDirectory dir;
    writeOverlappingPhotos(dir / "photos");
    const ProgramResult r = runScriptText(dir, "local.py", kStderrOf + kProcessedLocalChunk + R"(
for call, message in ((lambda: chunk.exportDem(os.path.join(folder, "dem.kmz"), format="kmz"),
                       "Error: Can't export the elevation model as KMZ: the chunk is not georeferenced\n"),
                      (lambda: chunk.exportOrthomosaic(os.path.join(folder, "ortho.kmz"), format="kmz"),
                       "Error: Can't export the orthomosaic as KMZ: the chunk is not georeferenced\n")):
    result, err = stderr_of(call)
    assert result is False and err == message, (result, err)
assert not glob.glob(os.path.join(folder, "*.kmz")), os.listdir(folder)
points = chunk.point_cloud.points
n = len(points)
assert n > 6, n
coords = [tuple(points[i].coord) for i in range(n)]
assert [tuple(p.coord) for p in points[:5]] == coords[:5]
assert [tuple(p.coord) for p in points[-3:]] == coords[-3:]
assert [tuple(p.coord) for p in points[::2]] == coords[::2]
assert points[10 * n:] == [] and tuple(points[-1].coord) == coords[-1]
faces = chunk.model.faces
assert len(faces[1:4]) == 3 and list(faces[-1].vertices) == list(faces[len(faces) - 1].vertices)
vertices = chunk.model.vertices
assert [tuple(v.coord) for v in vertices[-2:]] == [tuple(vertices[i].coord) for i in (len(vertices) - 2, len(vertices) - 1)]
assert [c.label for c in chunk.cameras[-3:]] == [c.label for c in chunk.cameras][-3:]
try:
    points["x"]
    raise AssertionError("a text index")
except TypeError:
    pass
print("local chunk ok")
)",
                                          {dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("local chunk ok"));
}

// A file-name field wider than a file name can be, in the path of any export a script calls, is
// refused naming the field, with False and nothing written; the same call with a width just
// inside writes (a width of ten million crashed the program: the padding was made on the
// stack; one of a billion was "Error: std::bad_alloc").
TEST(ScriptExports, AFieldWiderThanAFileNameIsRefusedByEveryExport) {
    ScratchDirectory dir;
    writeOverlappingPhotos(dir / "photos");
    const ProgramResult r = runScriptText(dir, "wide.py", kStderrOf + R"(
import Orbisculp as O, glob, os, sys
folder = sys.argv[1]
doc = O.app.document
chunk = doc.addChunk()
assert chunk.addPhotos(sorted(glob.glob(folder + "/photos/*.pgm")))
assert doc.save(os.path.join(folder, "wide.orx"))
chunk = doc.chunk
assert chunk.matchPhotos(accuracy=O.LowAccuracy) and chunk.alignCameras()
assert chunk.buildModel(surface=O.HeightField, source=O.PointCloudData)
assert chunk.buildDem(source=O.ModelData)
chunk.shapes = O.Shapes()
shape = chunk.shapes.addShape()
shape.type = O.Shape.Type.Polygon
shape.vertices = [O.Vector([0, 0, 0]), O.Vector([1, 0, 0]), O.Vector([1, 1, 0])]
exports = {
    "exportModel": lambda p: chunk.exportModel(p + ".obj"),
    "exportPoints": lambda p: chunk.exportPoints(p + ".ply", source=O.PointCloudData),
    "exportDem": lambda p: chunk.exportDem(p + ".tif"),
    "exportCameras": lambda p: chunk.exportCameras(p + ".xml"),
    "exportReport": lambda p: chunk.exportReport(p + ".pdf"),
    "exportShapes": lambda p: chunk.exportShapes(p + ".dxf"),
}
for name, export in exports.items():
    out = os.path.join(folder, name)
    os.mkdir(out)
    for field in ("{filenum:>10000000}", "{chunklabel:999999999}", "{filenum:256}"):
        result, err = stderr_of(lambda: export(os.path.join(out, name + field)))
        said = 'Error: Invalid parameter "path": the field "%s" is wider than a file name can be (255 bytes)\n' % field
        assert result is False and err == said, (name, field, result, err[:300])
        assert os.listdir(out) == [], (name, os.listdir(out))
    assert export(os.path.join(out, name + "{filenum:_>200}")), name
    written = [f for f in os.listdir(out) if f.startswith(name + "_" * 199 + "0")]
    assert written, (name, os.listdir(out))
print("wide fields refused")
)",
                                          {dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("wide fields refused"));
}

// Templates as a user writes them into fresh output folders: the folders their fields name are
// made below the folder the template names ("{filenum}/x_{filenum}.tif", "{chunklabel}/m.obj",
// with labels "a/b" and ".." one folder each), and a world file named from an orthomosaic whose
// own name fits is judged too: just inside, written; one byte more, refused naming the field,
// with nothing written.
TEST(ScriptExports, TemplatesMakeTheirFoldersAndJudgeTheFilesNamedFromThem) {
    ScratchDirectory dir;
    writeOverlappingPhotos(dir / "photos");
    const ProgramResult r = runScriptText(dir, "folders.py", kStderrOf + kProcessedLocalChunk + R"(
def fresh(name):
    out = os.path.join(folder, name)
    os.mkdir(out)
    return out
def below(out):
    return sorted(os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs)
out = fresh("orthophotos")
assert chunk.exportOrthophotos(out + "/{filenum}/x_{filenum}.tif")
written = below(out)
assert written and set(written) == {"%d/x_%d.tif" % (i, i) for i in range(len(written))}, written
for label, made in (("a/b", "a_b"), ("..", "__")):
    chunk.label = label
    out = fresh("model" + made)
    assert chunk.exportModel(out + "/{chunklabel}/m.obj")
    assert below(out) == [made + "/m.mtl", made + "/m.obj"], below(out)
chunk.label = "b"
for width, fits in ((243, True), (244, False)):
    out = fresh("ortho%d" % width)
    field = "{chunklabel:_>%d}" % width
    result, err = stderr_of(lambda: chunk.exportOrthomosaic(out + "/" + field + ".jpg", format="jpg", write_world=True))
    side = "_" * (width - 1) + "b.jpg.aux.xml"
    if fits:
        assert result is True and side in below(out), (result, err, below(out))
    else:
        said = ('Error: Invalid parameter "path": the name "%s" that the field "%s" makes is '
                '256 bytes, longer than a file name can be (255 bytes)\n' % (side, field))
        assert result is False and err == said, (result, err)
        assert below(out) == [], below(out)
print("folders made, names judged")
)",
                                          {dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("folders made, names judged"));
}

// Orthophotos exported by a script as a user writes it (`orbisculp --script`) at four times the
// mosaic's cells, with world files, to a folder that is a disk of its own (a tmpfs the program
// mounts in a mount namespace of its own), then again over them at the mosaic's own cells with
// too little room: as LZW TIFF and JPEG with room for half of the new set (the watch refuses them
// once its sample is written), uncompressed with room for all of it but two pages (the disk
// fills). Each export says False and why, and leaves the earlier files byte for byte with no
// temporary beside them, where the photos written before the failure had replaced theirs; with
// the room back the same export replaces every file. The new set's size is measured by the same
// export to a roomy folder.
TEST(ScriptExports, OrthophotosThatDoNotFitLeaveTheEarlierSetByteForByte) {
    if (!testing::canMountADiskOfItsOwn()) {
        GTEST_SKIP() << "a disk of the test's own needs unshare -m (util-linux) and the right to "
                        "mount (root, or user namespaces)";
    }
    ScratchDirectory dir;
    writeOverlappingPhotos(dir / "photos");
    const std::string out = dir / "out";
    const std::string script = dir.write("orthophotos.py", kStderrOf + kProcessedLocalChunk + R"(
out = os.path.join(folder, "out")
page = os.statvfs(out).f_frsize
def files(d):
    return {f: open(os.path.join(d, f), "rb").read() for f in os.listdir(d)}
def free():
    s = os.statvfs(out)
    return s.f_bavail * s.f_frsize
r = chunk.orthomosaic.resolution
def export(d, name, cell, compression):
    return chunk.exportOrthophotos(os.path.join(d, name), dx=cell, dy=cell, write_world=True,
                                   tiff_compression=compression)
for name, compression, half in (("{filename}.tif", "lzw", True), ("{filename}.jpg", "lzw", True),
                                ("{filename}.tif", "none", False)):
    roomy = os.path.join(folder, "roomy-%s-%s" % (name[-3:], compression))
    os.mkdir(roomy)
    assert export(roomy, name, r, compression)
    fresh = files(roomy)
    need = sum((len(b) + page - 1) // page * page for b in fresh.values())
    for f in os.listdir(out):
        os.remove(os.path.join(out, f))
    assert export(out, name, 4 * r, compression)
    earlier = files(out)
    assert sorted(earlier) == sorted(fresh) and len(earlier) > 4, (sorted(earlier), sorted(fresh))
    room = need // 2 // page * page if half else need - 2 * page
    with open(os.path.join(out, "filler"), "wb") as filler:
        left = free() - room
        while left > 0:
            filler.write(b"f" * min(left, 1 << 20))
            left -= min(left, 1 << 20)
    assert free() == room, (free(), room)
    result, err = stderr_of(lambda: export(out, name, r, compression))
    now = files(out)
    del now["filler"]
    print("%s %s: %s, earlier set kept: %s" % (name, compression, result, now == earlier))
    print(err, end="", file=sys.stderr)
    os.remove(os.path.join(out, "filler"))
    assert export(out, name, r, compression)
    now = files(out)
    replaced = sorted(now) == sorted(earlier) and all(now[f] != earlier[f] for f in earlier)
    print("%s %s with room: replaced %s" % (name, compression, replaced), flush=True)
)");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    const ProgramResult r =
        testing::runOnADiskOfItsOwn(dir.path(), out, 67108864, {}, script, 240s);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* said : {"{filename}.tif lzw: False, earlier set kept: True\n",
                             "{filename}.tif lzw with room: replaced True\n",
                             "{filename}.jpg lzw: False, earlier set kept: True\n",
                             "{filename}.jpg lzw with room: replaced True\n",
                             "{filename}.tif none: False, earlier set kept: True\n",
                             "{filename}.tif none with room: replaced True\n"}) {
        EXPECT_THAT(r.out, HasSubstr(said));
    }
    EXPECT_THAT(r.err, HasSubstr("Error: " + out + "/{filename}.tif of "));
    EXPECT_THAT(r.err, HasSubstr("Error: " + out + "/{filename}.jpg of "));
    EXPECT_THAT(r.err, HasSubstr(" at the compression of its first "));
    EXPECT_THAT(r.err, HasSubstr(" (No space left on device)\n"));
    // The disk was the program's own: nothing of it is left in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

// Python a client script begins with: run(tasks) submits a batch of the project
// survey/project.orx, resumes it and waits for it to end, printing "batch", its status and its
// last error.
const std::string kRunBatch = R"(
import Orbisculp as O, sys, time
client = O.NetworkClient()
assert client.connect("127.0.0.1", int(sys.argv[1]))
def run(tasks):
    batch = client.createBatch("survey/project.orx", tasks)
    assert batch is not None
    assert client.resumeBatch(batch)
    deadline = time.time() + 90
    while time.time() < deadline:
        status = client.batchStatus(batch)
        if status["status"] == "completed" or status["error_message"]:
            break
        time.sleep(0.1)
    print("batch", status["status"], status["error_message"])
)";

// Python that saves the photos of argv[1] as the project argv[2] and matches and aligns them.
const std::string kAlignedProject = R"(
import Orbisculp as O, glob, os, sys
doc = O.app.document
doc.addChunk().addPhotos(sorted(glob.glob(sys.argv[1] + "/*.pgm")))
os.makedirs(os.path.dirname(sys.argv[2]))
assert doc.save(sys.argv[2])
chunk = doc.chunk
assert chunk.matchPhotos(accuracy=O.LowAccuracy) and chunk.alignCameras() and doc.save()
)";

// A texture or calibration file a call cannot use says which and why, beside the False the
// script gets: Model.saveTexture and Model.loadTexture answered False and said nothing for a
// folder, a FIFO, the null device or a missing folder. A calibration file reads up to its stated
// bound (16 MiB) whatever one comment holds (one of 11 MB was "Malformed XML ... Huge input
// lookup"), and one byte past the bound is refused, naming it.
TEST(ScriptFailures, TexturesAndCalibrationFilesSayWhy) {
    ScratchDirectory dir;
    const ProgramResult r = runScriptText(dir, "files.py", kStderrOf + R"PY(
import Orbisculp as O, os, sys
folder = sys.argv[1]
model = O.Model()
assert model.setTexture(O.Image(4, 4, "RGB"))
png = os.path.join(folder, "texture.png")
nowhere = os.path.join(folder, "nowhere", "texture.png")
subfolder = os.path.join(folder, "folder.png")
fifo = os.path.join(folder, "fifo.png")
os.mkdir(subfolder)
os.mkfifo(fifo)
def saving(path, reason):
    return (lambda: model.saveTexture(path), False, "Error: Can't save texture: " + path + ": " + reason + "\n")
def loading(path, reason):
    return (lambda: model.loadTexture(path), False, "Error: Can't load texture: " + path + ": " + reason + "\n")
cases = [
    (lambda: model.saveTexture(png), True, ""),
    saving(subfolder, '"' + subfolder + '" is a folder, not a regular file'),
    saving(fifo, '"' + fifo + '" is a FIFO, not a regular file'),
    saving(os.devnull, '"' + os.devnull + '" is a character device, not a regular file'),
    saving(nowhere, "folder " + os.path.dirname(nowhere) + ": No such file or directory"),
    loading(subfolder, "Is a directory"),
    loading(fifo, "a FIFO, not a regular file"),
    loading(os.devnull, "a character device, not a regular file"),
    loading(nowhere, "No such file or directory"),
    (lambda: model.loadTexture(png), True, ""),
]
head, tail = '<?xml version="1.0"?><!--', '--><calibration><f>1000</f></calibration>'
bound = 16 << 20
for size, read in ((len(head) + (11 << 20) + len(tail), True), (bound, True), (bound + 1, False)):
    path = os.path.join(folder, "calibration%d.xml" % size)
    with open(path, "w") as f:
        f.write(head + "c" * (size - len(head) - len(tail)) + tail)
    assert os.path.getsize(path) == size
    said = "" if read else "Error: Can't load calibration: " + path + ": the file passes 16777216 bytes, more than its format holds\n"
    calibration = O.Calibration()
    cases.append((lambda c=calibration, p=path: c.load(p) and c.f == 1000, read, said))
for i, (call, result, message) in enumerate(cases):
    got, err = stderr_of(call)
    assert got == result and err == message, (i, got, err)
print("files say why")
)PY",
                                          {dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("files say why"));
}

// A photo replaced by a copy at half its size after processing: every step of a script that
// reads photos for their pixels (matching, depth maps, texture, orthomosaic on the model or the
// elevation model, with or without colour correction, tiled model, markers) returns
// False naming the photo, and leaves what the chunk held; Build Orthomosaic had returned True
// with the photo drawn into a quarter of its place. The photo put back, the orthomosaic builds.
TEST(ScriptFailures, EveryStepRefusesAPhotoOfAnotherSizeAndKeepsTheChunk) {
    ScratchDirectory dir;
    writeOverlappingPhotos(dir / "photos");
    const ProgramResult r = runScriptText(dir, "resized.py", kStderrOf + R"PY(
import Orbisculp as O, glob, hashlib, os, sys
folder = sys.argv[1]
doc = O.app.document
doc.addChunk().addPhotos(sorted(glob.glob(folder + "/photos/*.pgm")))
assert doc.save(os.path.join(folder, "site.orx"))
chunk = doc.chunk
assert chunk.matchPhotos(accuracy=O.LowAccuracy) and chunk.alignCameras()
assert chunk.buildModel(surface=O.HeightField, source=O.PointCloudData)
assert chunk.buildUV() and chunk.buildTexture(size=256)
assert chunk.buildDem(source=O.ModelData) and chunk.buildOrthomosaic(surface=O.ModelData)
def mosaic():
    path = os.path.join(folder, "mosaic.tif")
    assert chunk.exportOrthomosaic(path)
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()
tiles = os.path.join(folder, "tiles.zip")
def state():
    return (len(chunk.point_cloud.points), chunk.depth_maps is None, chunk.dense_cloud is None,
            stderr_of(lambda: chunk.exportTiledModel(tiles)), len(chunk.markers),
            hashlib.sha256(chunk.model.texture().tostring()).hexdigest(), mosaic())
before = state()
# The middle photo replaced by one of every other pixel of every other row.
photo = chunk.cameras[5].photo.path
with open(photo, "rb") as f:
    original = f.read()
pixels = original[original.index(b"255\n") + 4:]
half = b"".join(pixels[y * 800:(y + 1) * 800:2] for y in range(0, 600, 2))
with open(photo, "wb") as f:
    f.write(b"P5 400 300 255\n" + half)
refused = "Error: Image size mismatch: " + photo + "\n"
steps = [
    ("matchPhotos", lambda: chunk.matchPhotos(accuracy=O.LowAccuracy)),
    ("buildDenseCloud", lambda: chunk.buildDenseCloud(quality=O.LowestQuality)),
    ("buildTexture", lambda: chunk.buildTexture(size=256)),
    ("buildTexture colour corrected", lambda: chunk.buildTexture(size=256, color_correction=True)),
    ("buildOrthomosaic on the model", lambda: chunk.buildOrthomosaic(surface=O.ModelData)),
    ("buildOrthomosaic on the DEM", lambda: chunk.buildOrthomosaic(surface=O.ElevationData)),
    ("buildOrthomosaic colour corrected",
     lambda: chunk.buildOrthomosaic(surface=O.ElevationData, color_correction=True)),
    ("buildTiledModel", lambda: chunk.buildTiledModel(source=O.ModelData)),
    ("detectMarkers", lambda: chunk.detectMarkers()),
]
for name, call in steps:
    got, err = stderr_of(call)
    assert (got, err) == (False, refused), (name, got, err)
    assert state() == before, name
with open(photo, "wb") as f:
    f.write(original)
assert chunk.buildOrthomosaic(surface=O.ModelData)
print("every step refused the resized photo")
)PY",
                                          {dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("every step refused the resized photo"));
}

// Runs the script at `script` with `args` as a user whose files fail: as the unprivileged user
// "nobody" when `asNobody` and the tests run as root (whom modes do not stop), and with files
// limited to `fileBlocks` blocks of 512 bytes when not 0 (SIGXFSZ ignored: a write past the limit
// fails with EFBIG, as on a full disk).
ProgramResult runScriptAs(const ScratchDirectory& dir, const std::string& script,
                          const std::vector<std::string>& args, bool asNobody, int fileBlocks) {
    std::vector<std::string> command = {programPath(), "--script", script};
    command.insert(command.end(), args.begin(), args.end());
    if (fileBlocks != 0) {
        command.insert(command.begin(), {"/bin/sh", "-c",
                                         "trap '' XFSZ; ulimit -f " + std::to_string(fileBlocks) +
                                             "; exec \"$0\" \"$@\""});
    }
    if (asNobody) {
        command = asUserModesStop(command);
    }
    const std::string program = command.front();
    command.erase(command.begin());
    RunningProgram run(program, command, dir.path(), homeIn(dir), "limited");
    return run.wait(120s);
}

// Exports and saves that cannot write their file say which file and the system's reason, in one
// message: a folder that does not exist, a read-only folder, a full disk (a file size limit
// here). Several said only "Can't write points: <path>", "Can't write image: <path>", "Can't close
// file: <path>", "Can't export tiled model: <path>", "Can't save file: <path>" for a PNG
// orthomosaic and a BIL DEM, or "Can't write file: <path>" for a zipped
// project whose entries the disk refused. A project archive the user may not read says so, on
// open and after a save, where it was "no longer an archive of the project (another program
// wrote over it)", and so does one another program removed.
TEST(ScriptFailures, FilesThatCannotBeWrittenSayWhichAndWhy) {
    ScratchDirectory dir;
    writeOverlappingPhotos(dir / "photos");
    const std::string project = dir / "survey/site.orx";
    const ProgramResult made = runScriptText(dir, "make.py", kAlignedProject + R"PY(
assert chunk.buildModel(surface=O.HeightField, source=O.PointCloudData)
assert doc.save(sys.argv[3]) and doc.save(sys.argv[2])
assert chunk.buildDem(source=O.ModelData) and chunk.buildOrthomosaic(surface=O.ModelData)
assert chunk.buildTiledModel(source=O.ModelData) and doc.save()
)PY",
                                             {dir / "photos", project, dir / "survey/model.orz"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string exports = dir.write("exports.py", kStderrOf + R"PY(
import Orbisculp as O, os, sys
project, zipped, folder, failing, reason = sys.argv[1:6]
doc = O.app.document
assert doc.open(project)
chunk = doc.chunk
other = O.Document()
assert other.open(zipped)
created = failing == "create"
def at(name):
    return os.path.join(folder, name)
def inner(path):
    return ("Can't create file: " if created else "Can't write file: ") + path + " (" + reason + ")"
cases = [
    (lambda p: chunk.exportPoints(p, source=O.PointCloudData), at("points.ply"),
     lambda p: "Can't write points: " + p + " (" + reason + ")"),
] + ([
    # The model of four faces fits in any file: only its folder can stop it here.
    (lambda p: chunk.exportModel(p), at("model.obj"),
     lambda p: "Can't export model: " + p + " (" + inner(p) + ")"),
] if created else []) + [
    (lambda p: chunk.exportDem(p), at("dem.tif"),
     lambda p: inner(p) if created else "Can't write image: " + p + " (" + reason + ")"),
    (lambda p: chunk.exportOrthomosaic(p), at("ortho.tif"),
     lambda p: inner(p) if created else "Can't write image: " + p + " (" + reason + ")"),
    (lambda p: chunk.exportOrthomosaic(p, format="png"), at("ortho.png"),
     lambda p: "Can't save file: " + p + " (" + reason + ")"),
] + ([
    # The DEM's few cells fit in any file as BIL: only its folder can stop it here.
    (lambda p: chunk.exportDem(p, format="bil"), at("dem.bil"),
     lambda p: "Can't save file: " + p + " (" + reason + ")"),
] if created else []) + [
    (lambda p: chunk.exportTiledModel(p), at("tiles.zip"),
     lambda p: "Can't export tiled model: " + p + " (" + reason + ")"),
    (lambda p: chunk.exportReport(p), at("report.pdf"),
     lambda p: inner(p) if created else "Can't close file: " + p + " (" + reason + ")"),
    (lambda p: other.save(p), at("copy.orz"), lambda p: "Can't save project: " + inner(p)),
]
for i, (call, path, message) in enumerate(cases):
    got, err = stderr_of(lambda: call(path))
    assert got is False and err == "Error: " + message(path) + "\n", (i, got, err)
    assert not os.path.exists(path), (i, path)
print("exports say why")
)PY");
    std::filesystem::create_directories(dir / "locked");
    std::filesystem::create_directories(dir / "full");
    // What "nobody" reads and writes: everything but the locked folder, which it may only read.
    ASSERT_TRUE(openToEveryone(dir.path(), false));
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
    struct Case {
        const char* what;
        std::string folder;
        const char* failing;  // "create" or "write"
        const char* reason;
        bool asNobody;
        int fileBlocks;
    };
    const Case cases[] = {
        {"a missing folder", dir / "nowhere/at/all", "create", "No such file or directory", false,
         0},
        {"a read-only folder", dir / "locked", "create", "Permission denied", true, 0},
        {"a full disk", dir / "full", "write", "File too large", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramResult r = runScriptAs(
            dir, exports, {project, dir / "survey/model.orz", c.folder, c.failing, c.reason},
            c.asNobody, c.fileBlocks);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("exports say why"));
    }

    // An archive of the project the user may no longer read: the open says so, and so does a
    // save that would leave one (the archive may be whole: nothing wrote over it); an archive
    // removed is missing, and the save says the ways out.
    ASSERT_TRUE(openToEveryone(dir / "survey", true));
    const std::string unreadable = dir.write("unreadable.py", R"PY(
import Orbisculp as O, os, sys
project = sys.argv[1]
doc = O.app.document
model = os.path.join(os.path.dirname(project), "site.files", "0", "0", "model", "model.zip")
assert doc.open(project)
os.chmod(model, 0)
try:
    assert doc.save() is False, "saved"
finally:
    os.chmod(model, 0o644)
os.chmod(model, 0)
try:
    assert O.Document().open(project) is False, "opened"
finally:
    os.chmod(model, 0o644)
os.remove(os.path.join(os.path.dirname(model), "..", "tiled_model", "tiled_model.zip"))
assert doc.save() is False, "saved without the tiled model"
print("archives say why")
)PY");
    const ProgramResult r = runScriptAs(dir, unreadable, {project}, true, 0);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("archives say why"));
    const std::string model = dir / "survey/site.files/0/0/model/model.zip";
    EXPECT_THAT(r.err, HasSubstr("Error: Can't save project: " + model +
                                 " can't be read (Permission denied); let this program read it "
                                 "and save again\n"));
    EXPECT_THAT(r.err, HasSubstr("Error: Can't read project: " + model + " (Permission denied)\n"));
    EXPECT_THAT(r.err, HasSubstr(" is missing (another program removed it); put the file back, "
                                 "or remove the tiled model of chunk "));
    EXPECT_THAT(r.err, Not(HasSubstr("wrote over")));
}

// Python that builds, on the aligned project argv[2], a model, a DEM, an orthomosaic and a tiled
// model, and saves it: their files beside the archives are what a save relies on as they stand.
const std::string kProductsProject = kAlignedProject + R"PY(
assert chunk.buildModel(surface=O.HeightField, source=O.PointCloudData)
assert chunk.buildDem(source=O.ModelData) and chunk.buildOrthomosaic(surface=O.ModelData)
assert chunk.buildTiledModel(source=O.ModelData) and doc.save()
)PY";

// Renders photos into dir/photos and builds the products project of them as dir/made/site.orx.
void makeProductsProject(const ScratchDirectory& dir) {
    writeOverlappingPhotos(dir / "photos");
    const ProgramResult made =
        runScriptText(dir, "make.py", kProductsProject, {dir / "photos", dir / "made/site.orx"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
}

// Every file of the folder by its path relative to it, with its bytes.
std::map<std::string, std::string> folderFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) {
            files[std::filesystem::relative(e.path(), folder).string()] = slurp(e.path().string());
        }
    }
    return files;
}

// A project the program built, one of whose product files another program cut short while it
// is open: the orthomosaic's tile or its partition file, or the DEM's tile, each cut inside its
// last tile (which leaves every level but that one whole), or the tiled model's file missing its
// last bytes; or a folder put in place of the DEM's tile (said "it cannot be opened (Success)").
// The script's save refuses, naming the file, why and the ways out, and changes no file; it
// returned True and left a project whose products could not be exported. Intact, the same save
// goes through.
TEST(ScriptFailures, ASaveRefusesAProductFileCutShortAndChangesNoFile) {
    ScratchDirectory dir;
    ASSERT_NO_FATAL_FAILURE(makeProductsProject(dir));
    const std::string save = dir.write("save.py", kStderrOf + R"PY(
import Orbisculp as O, sys
doc = O.app.document
assert doc.open(sys.argv[1])
doc.chunk.label = "edited"
saved, said = stderr_of(doc.save)
print("saved" if saved else "refused", said.strip())
)PY");
    struct Case {
        const char* what;
        const char* file;  // in the frame's folder; none: the project intact
        const char* kind;
        const char* why;
        bool folderInItsPlace = false;  // the file replaced by a folder, else cut short
    };
    const Case cases[] = {
        {"intact", nullptr, "", ""},
        {"the orthomosaic's tile", "orthomosaic/tile-0-0.tif", "orthomosaic",
         "another program cut it short"},
        {"the orthomosaic's partition", "orthomosaic/tile-0-0-p.tif", "orthomosaic",
         "another program cut it short"},
        {"the DEM's tile", "elevation/tile-0-0.tif", "DEM", "another program cut it short"},
        {"the tiled model's file", "tiled_model/tiled_model.tls", "tiled model",
         "it is no whole tiled model file any more"},
        {"a folder in place of the DEM's tile", "elevation/tile-0-0.tif", "DEM",
         "it is a folder, not a regular file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir / c.what;
        std::filesystem::copy(dir / "made", folder, std::filesystem::copy_options::recursive);
        const std::string file = c.file ? folder + "/site.files/0/0/" + c.file : "";
        if (c.folderInItsPlace) {
            std::filesystem::remove(file);
            std::filesystem::create_directory(file);
        } else if (c.file && std::string(c.file).ends_with(".tif")) {
            std::uint64_t offset = 0, length = 0;
            ASSERT_TRUE(tiff_test::lastStripOrTile(file, offset, length));
            ASSERT_GT(length, 1u);
            std::filesystem::resize_file(file, offset + length / 2);
        } else if (c.file) {
            std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1);
        }
        const auto before = folderFiles(folder);
        const ProgramResult r = runScriptText(dir, "save.py", slurp(save), {folder + "/site.orx"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (!c.file) {
            EXPECT_THAT(r.out, HasSubstr("saved \n"));
            continue;
        }
        EXPECT_THAT(r.out, HasSubstr("refused Error: Can't save project: " + file + ": "));
        EXPECT_THAT(r.out, HasSubstr(c.why));
        EXPECT_THAT(r.out, HasSubstr("; put the file back, or remove the " + std::string(c.kind) +
                                     " of chunk \"edited\", then save again\n"));
        EXPECT_EQ(folderFiles(folder), before);
    }
}

// A photo (a TIFF here) the user touched, appended to or tagged in place while the project is
// open, then moved with its folder, is still the photo: the orthomosaic, DEM and report exports
// the script points at its new path refuse, naming the photo, and leave it as it was. Only the
// name, size and times of the photo changed; the exports went through and wrote over it.
TEST(ScriptFailures, AnExportRefusesAPhotoEditedInPlaceAndMoved) {
    ScratchDirectory dir;
    ASSERT_NO_FATAL_FAILURE(makeProductsProject(dir));
    const ProgramResult r = runScriptText(dir, "exports.py", kStderrOf + R"PY(
import Orbisculp as O, os, shutil, sys
folder = sys.argv[1]
for n, edit in enumerate(["none", "touch", "append", "tag"]):
    photos, moved = os.path.join(folder, "photos" + str(n)), os.path.join(folder, "moved" + str(n))
    os.mkdir(photos)
    doc = O.Document()
    assert doc.open(os.path.join(folder, "made", "site.orx"))
    for camera in doc.chunk.cameras:
        tiff = os.path.join(photos, os.path.basename(camera.photo.path)[:-4] + ".tif")
        O.Image.open(camera.photo.path).save(tiff)
        camera.photo.path = tiff
    assert doc.save(os.path.join(folder, "copy" + str(n) + ".orx"))
    assert doc.open(os.path.join(folder, "copy" + str(n) + ".orx"))
    photo = os.path.join(photos, "photo12.tif")
    if edit == "touch":
        os.utime(photo, (1e9, 1e9))
    elif edit == "append":
        with open(photo, "ab") as f:
            f.write(b"a longer tail")
    elif edit == "tag":
        with open(photo, "r+b") as f:
            f.seek(20)
            f.write(b"TAG")
    with open(photo, "rb") as f:
        kept = f.read()
    os.rename(photos, moved)
    target = os.path.join(moved, "photo12.tif")
    says = '"' + target + '" would write over the photo "' + photo + '"'
    chunk = doc.chunk
    for call in [lambda: chunk.exportOrthomosaic(target), lambda: chunk.exportDem(target),
                 lambda: chunk.exportReport(target)]:
        got, said = stderr_of(call)
        assert got is False and says in said, (edit, got, said)
        with open(target, "rb") as f:
            assert f.read() == kept, (edit, "written over")
print("photos kept")
)PY",
                                          {dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("photos kept"));
}

// Who of a network knows the root: the server (--root), the client (its network setting).
struct RootsKnown {
    bool server = true;
    bool client = false;
};

// A server and a node of the built program on 127.0.0.1, the node given the root `root`, the
// server too unless `known` says not (it reads a batch's project there to check its files), and
// the client script kRunBatch + `client` run against the server, with `root` as the network
// root of its settings when `known` says so; the client's result, with the node's output in
// `nodeOut`.
ProgramResult runClientOfANode(const ScratchDirectory& dir, const std::string& root,
                               const std::string& client, std::string& nodeOut,
                               RootsKnown known = {}) {
    std::vector<std::string> env = homeIn(dir);
    env.insert(env.end(), {"ORB_NETWORK_SECRET=", "ORB_NETWORK_SECRET_FILE="});
    std::vector<std::string> serverArgs = {"--server", "--control", "127.0.0.1:0", "--dispatch",
                                           "127.0.0.1:0"};
    if (known.server) {
        serverArgs.insert(serverArgs.end(), {"--root", root});
    }
    RunningProgram server(programPath(), serverArgs, dir.path(), env, "server");
    if (!server.waitForOutput("Dispatch server listening", 30s) ||
        !server.waitForOutput("Control server listening", 30s)) {
        ADD_FAILURE() << "no server: " << server.err();
        return {};
    }
    RunningProgram node(
        programPath(),
        {"--node", "--dispatch",
         "127.0.0.1:" + std::to_string(printedPort(server.out(), "Dispatch")), "--root", root},
        dir.path(), env, "node");
    if (!node.waitForOutput("registration accepted", 30s)) {
        ADD_FAILURE() << "no node: " << node.out() << node.err();
        return {};
    }
    const std::string settings = dir / "home/.config/Kestrin/Orbisculp Pro.ini";
    std::filesystem::create_directories(dir / "home/.config/Kestrin");
    std::ofstream(settings) << (known.client ? "[main]\nnetwork\\root_path=" + root + "\n" : "");
    const ProgramResult r = runProgram({"--script", dir.write("client.py", kRunBatch + client),
                                        std::to_string(printedPort(server.out(), "Control"))},
                                       dir.path(), env, 120s);
    nodeOut = node.out() + node.err() + server.out() + server.err();
    return r;
}

// A script's batch on a server and a node: a frame task given only chunks runs on the frames of
// those chunks, and its relative output path lands beside the project, not at the node's root.
TEST(ScriptNetworkClient, ChunksMeanTheirFramesAndRelativePathsLieBesideTheProject) {
    ScratchDirectory dir;
    const std::string root = dir / "root";
    writeOverlappingPhotos(dir / "photos");
    const ProgramResult made = runScriptText(dir, "make.py", kAlignedProject + R"(
assert chunk.buildModel(surface=O.HeightField, source=O.PointCloudData)
assert chunk.buildDem(source=O.ModelData) and doc.save()
)",
                                             {dir / "photos", root + "/survey/project.orx"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string node;
    const ProgramResult r = runClientOfANode(dir, root, R"(
task = O.NetworkTask()
task.name = "ExportDem"
task.params = {"path": "dem.tif"}
task.chunks = [0]
run([task])
)",
                                             node);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("batch completed \n")) << node;
    EXPECT_TRUE(std::filesystem::exists(root + "/survey/dem.tif")) << node;
    EXPECT_FALSE(std::filesystem::exists(root + "/dem.tif"));
}

// A script's batch of Export Panorama on a chunk without a camera station: the node has nothing
// to write there and fails its item (it counted it done, writing nothing, and the batch
// completed), and the batch's status ends aborted with the reason a local export gives, naming
// the task and the chunk of the work item that failed (network_reports_test.cpp holds every
// export to the local run's reason).
TEST(ScriptNetworkClient, AnExportWithNothingToWriteEndsTheBatchAbortedNamingTheTask) {
    ScratchDirectory dir;
    const std::string root = dir / "root";
    const ProgramResult made = runScriptText(dir, "make.py", R"(
import Orbisculp as O, os, sys
doc = O.app.document
doc.addChunk()
os.makedirs(os.path.dirname(sys.argv[1]))
assert doc.save(sys.argv[1])
)",
                                             {root + "/survey/project.orx"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string node;
    const ProgramResult r = runClientOfANode(dir, root, R"(
task = O.NetworkTask()
task.name = "ExportPanorama"
task.params = {"path": "{group}.jpg"}
task.chunks = [0]
batch = client.createBatch("survey/project.orx", [task])
assert client.resumeBatch(batch)
deadline = time.time() + 90
while time.time() < deadline:
    status = client.batchStatus(batch)
    if status["status"] in ("completed", "aborted"):
        break
    time.sleep(0.1)
print("batch", status["status"], status["error_task"], status["error_chunk"],
      status["error_frame"], status["error_message"])
)",
                                             node);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string reason =
        "Nothing to export: the chunk has no camera station with aligned cameras";
    EXPECT_THAT(r.out, HasSubstr("batch aborted ExportPanorama 0 4294967295 " + reason + "\n"))
        << node;
}

// A script's batch, which no client checks against the project, is judged by the server, which
// reads the project below its root and names each export's files as the nodes will: two chunks
// "b" and "_b" (a copy) under "m{chunklabel:_>2}.obj", both "m_b.obj", or under one file name,
// are refused when the batch comes, naming the task, the parameter, the chunks and the file, and
// nothing reaches a node; the same export whose names differ runs, and its "{projectfolder}"
// names the project's folder on the node, not a copy of it below the root.
TEST(ScriptNetworkClient, TheServerRefusesABatchWhoseExportsOfTwoChunksWriteOneFile) {
    ScratchDirectory dir;
    const std::string root = dir / "root";
    writeOverlappingPhotos(dir / "photos");
    const ProgramResult made = runScriptText(dir, "make.py", kAlignedProject + R"(
assert chunk.buildModel(surface=O.HeightField, source=O.PointCloudData)
chunk.label = "b"
copy = chunk.copy()
copy.label = "_b"
os.makedirs(os.path.join(os.path.dirname(sys.argv[2]), "e7"))
assert doc.save()
print("keys", [c.key for c in doc.chunks])
)",
                                             {dir / "photos", root + "/survey/project.orx"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_THAT(made.out, HasSubstr("keys [0, 1]"));
    std::string node;
    const ProgramResult r = runClientOfANode(dir, root, R"(
def model(path):
    task = O.NetworkTask()
    task.name = "ExportModel"
    task.params = {"path": path}
    task.chunks = [0, 1]
    return task
for path in ["m{chunklabel:_>2}.obj", "model.obj"]:
    assert client.createBatch("survey/project.orx", [model(path)]) is None, path
assert client.batchList() == []
run([model("{projectfolder}/e7/m{chunklabel}.obj")])
)",
                                             node);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string survey = std::filesystem::canonical(root).string() + "/survey/";
    for (const std::string file : {"m_b.obj", "model.obj"}) {
        EXPECT_THAT(r.err, HasSubstr("Error: Can't create batch: task 'ExportModel': Invalid "
                                     "parameter \"path\": the chunks \"b\" and \"_b\" both "
                                     "write \"" +
                                     survey + file + "\"\n"));
    }
    EXPECT_THAT(r.out, HasSubstr("batch completed \n")) << node;
    EXPECT_TRUE(std::filesystem::exists(survey + "e7/mb.obj")) << node;
    EXPECT_TRUE(std::filesystem::exists(survey + "e7/m_b.obj")) << node;
    EXPECT_FALSE(std::filesystem::exists(survey + "m_b.obj"));
    EXPECT_FALSE(std::filesystem::exists(survey + "model.obj"));
}

// Python for a client script: model(path, chunks) and points(path, chunks), the records of an
// Export Model and an Export Points task; refused(tasks) submits them, expecting no batch, and
// prints what the call wrote to its error stream.
const std::string kExportRecords = kStderrOf + R"(
def record(name, path, chunks):
    task = O.NetworkTask()
    task.name = name
    task.params = {"path": path}
    task.chunks = chunks
    return task
def model(path, chunks=[0, 1]):
    return record("ExportModel", path, chunks)
def points(path, chunks=[0]):
    task = record("ExportPoints", path, chunks)
    task.params = {"path": path, "dense_points": 0}
    return task
def refused(tasks):
    batch, said = stderr_of(lambda: client.createBatch("survey/project.orx", tasks))
    assert batch is None, said
    print("refused:", said, end="")
)";

// The lines of `out` that say a batch was refused ("refused: ..."), in order.
std::string refusedLines(const std::string& out) {
    std::string lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("refused: ", 0) == 0) {
            lines += line + "\n";
        }
    }
    return lines;
}

// Python that saves the photos of argv[1] as the project argv[2], aligned, with a model, in two
// chunks "b" and "_b" (a copy), keys 0 and 1.
const std::string kTwoChunkProject = kAlignedProject + R"(
assert chunk.buildModel(surface=O.HeightField, source=O.PointCloudData)
chunk.label = "b"
copy = chunk.copy()
copy.label = "_b"
assert doc.save()
)";

// A server without the nodes' root cannot read a batch's project, so it cannot judge the files
// its exports write: such a batch is refused when it comes, saying the server needs --root, from
// a client that cannot read the project either; one that writes no file from templates runs.
// A client that can read the project below the root of its settings judges the batch itself
// and refuses it with the server's words before anything is sent; one it finds sound is then the
// server's to refuse. Such batches ran and "completed" with one file for two chunks, for "b" and
// "_b" under "m{chunklabel:_>2}.obj", and with the points written over the model.
TEST(ScriptNetworkClient, AServerWithoutTheRootRefusesBatchesThatWriteFiles) {
    ScratchDirectory dir;
    const std::string root = dir / "root";
    writeOverlappingPhotos(dir / "photos");
    const ProgramResult made = runScriptText(dir, "make.py", kTwoChunkProject,
                                             {dir / "photos", root + "/survey/project.orx"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string batches = kExportRecords + R"(
for tasks in ([model("model.obj")], [model("m{chunklabel:_>2}.obj")],
              [model("m.ply", [0]), points("m.ply")], [model("m{chunklabel}.obj")]):
    refused(tasks)
assert client.batchList() == []
decimate = O.NetworkTask()
decimate.name = "DecimateModel"
decimate.params = {"target_face_count": 100}
decimate.chunks = [0]
run([decimate])
)";
    const std::string needsRoot =
        "refused: Error: Can't create batch: task 'ExportModel': the server needs --root (the "
        "nodes' root folder) to check the files it would write\n";
    const std::string survey = std::filesystem::canonical(root).string() + "/survey/";
    const auto shared = [&](const std::string& why) {
        return "refused: Error: Can't create batch: task '" + why + "\"\n";
    };
    struct Case {
        const char* named;
        RootsKnown known;
        std::vector<std::string> refusals;  // in the order of the batches above
    };
    const Case cases[] = {
        {"no one judges", {false, false}, {needsRoot, needsRoot, needsRoot, needsRoot}},
        {"the client judges",
         {false, true},
         {shared("ExportModel': Invalid parameter \"path\": the chunks \"b\" and \"_b\" both "
                 "write \"" +
                 survey + "model.obj"),
          shared("ExportModel': Invalid parameter \"path\": the chunks \"b\" and \"_b\" both "
                 "write \"" +
                 survey + "m_b.obj"),
          shared("ExportPoints': Invalid parameter \"path\": chunk \"b\" in task 'ExportModel' "
                 "and chunk \"b\" in task 'ExportPoints' both write \"" +
                 survey + "m.ply"),
          needsRoot}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        std::string node;
        const ProgramResult r = runClientOfANode(dir, root, batches, node, c.known);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::string expected;
        for (const std::string& line : c.refusals) {
            expected += line;
        }
        EXPECT_EQ(refusedLines(r.out), expected) << r.out;
        EXPECT_THAT(r.out, HasSubstr("batch completed \n")) << node;
        for (const char* file : {"model.obj", "m_b.obj", "m.ply", "mb.obj"}) {
            EXPECT_FALSE(std::filesystem::exists(survey + file)) << file;
        }
    }
}

// A file name no file can have is refused when the batch comes, naming the field, by the server
// with the root and by a client that can read the project alike: a field wider than a file name,
// and a name the field makes 256 bytes long; a name of 255 bytes is written by the node. The
// client and the server took both and the node failed the task five times before the batch
// aborted.
TEST(ScriptNetworkClient, ANameNoFileCanHaveIsRefusedBeforeItIsSent) {
    ScratchDirectory dir;
    const std::string root = dir / "root";
    writeOverlappingPhotos(dir / "photos");
    const ProgramResult made = runScriptText(dir, "make.py", kTwoChunkProject,
                                             {dir / "photos", root + "/survey/project.orx"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string batches = kExportRecords + R"(
refused([model("m{chunklabel:x>300}.obj", [0])])
refused([model("m{chunklabel:_>251}.obj", [0])])
assert client.batchList() == []
run([model("m{chunklabel:_>250}.obj", [0])])
)";
    const std::string fits = "m" + std::string(249, '_') + "b.obj";  // 255 bytes
    const std::string expected =
        "refused: Error: Can't create batch: task 'ExportModel': Invalid parameter \"path\": the "
        "field \"{chunklabel:x>300}\" is wider than a file name can be (255 bytes)\n"
        "refused: Error: Can't create batch: task 'ExportModel': Invalid parameter \"path\": the "
        "name \"m_" +
        fits.substr(1) +
        "\" that the field \"{chunklabel:_>251}\" makes is 256 bytes, longer than a file name can "
        "be (255 bytes)\n";
    const std::string survey = std::filesystem::canonical(root).string() + "/survey/";
    for (const RootsKnown known : {RootsKnown{true, false}, RootsKnown{true, true}}) {
        SCOPED_TRACE(known.client ? "the client judges" : "the server judges");
        std::filesystem::remove(survey + fits);
        std::string node;
        const ProgramResult r = runClientOfANode(dir, root, batches, node, known);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(refusedLines(r.out), expected) << r.out;
        EXPECT_THAT(r.out, HasSubstr("batch completed \n")) << node;
        EXPECT_TRUE(std::filesystem::exists(survey + fits)) << node;
        EXPECT_THAT(node, Not(HasSubstr("File name too long")));
    }
}

// A script's point export in a network batch, given a path that names its format and no format,
// runs as the local export of that path does and writes the same file; one whose format the
// path denies is refused at submission, naming the parameter, and never reaches a node.
TEST(ScriptNetworkClient, APointExportChoosesItsFormatByItsPathAsALocalOneDoes) {
    ScratchDirectory dir;
    const std::string root = dir / "root";
    writeOverlappingPhotos(dir / "photos");
    const ProgramResult made = runScriptText(
        dir, "make.py",
        kAlignedProject + "assert chunk.exportPoints(sys.argv[3], source=O.PointCloudData)\n",
        {dir / "photos", root + "/survey/project.orx", dir / "local.ply"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string node;
    const ProgramResult r = runClientOfANode(dir, root, R"(
denied = O.NetworkTask()
denied.name = "ExportPoints"
denied.params = {"path": "cloud.ply", "format": 1, "dense_points": 0}
denied.chunks = [0]
try:
    client.createBatch("survey/project.orx", [denied])
    raise AssertionError("submitted")
except ValueError as e:
    print("refused:", e)
assert client.batchList() == []
task = O.NetworkTask()
task.name = "ExportPoints"
task.params = {"path": "cloud.ply", "dense_points": 0}
task.chunks = [0]
run([task])
)",
                                             node);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("refused: task 'ExportPoints': Invalid parameter \"format\": "
                                 "format 1 does not write the format the path's extension "
                                 "names (.ply is format 2)"));
    EXPECT_THAT(r.out, HasSubstr("batch completed \n")) << node;
    EXPECT_THAT(node, Not(HasSubstr("does not write the format")));
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string network = bytes(root + "/survey/cloud.ply");
    EXPECT_EQ(network.rfind("ply\n", 0), 0u) << network.substr(0, 64);
    const std::string local = bytes(dir / "local.ply");
    EXPECT_TRUE(network == local) << network.size() << " bytes against the local " << local.size();
}

// help() and inspect read every method: its doc string begins with the call as the method takes
// it (that line is its signature), lists each argument, and the signature's count is what the
// method accepts. The keywords the old doc strings named wrongly or left out are taken.
TEST(ScriptHelp, EveryMethodShowsTheCallItTakes) {
    ScratchDirectory dir;
    writeOverlappingPhotos(dir / "photos");
    const ProgramResult r = runScriptText(dir, "help.py", kStderrOf + R"py(
import Orbisculp as O, ast, glob, inspect, io, keyword, re, sys
doc = O.app.document
chunk = doc.addChunk()
assert chunk.addPhotos(sorted(glob.glob(sys.argv[1] + "/*.pgm"))[:1])
camera = chunk.cameras[0]
m1, m2 = chunk.addMarker(), chunk.addMarker()
instances = {O.Application: O.app, O.Document: doc, O.Chunk: chunk, O.Camera: camera,
             O.Sensor: chunk.sensors[0], O.Photo: camera.photo, O.Marker: m1,
             O.Scalebar: chunk.addScalebar(m1, m2), O.CameraGroup: chunk.addCameraGroup(),
             O.Vector: O.Vector([1, 2, 3]), O.Matrix: O.Matrix([[1, 0], [0, 1]]),
             O.Image: O.Image(4, 4, "RGB")}
def instance(t):
    if t not in instances:
        try:
            instances[t] = t()
        except Exception:
            instances[t] = None
    return instances[t]
class Sentinel: pass
def call_names(first):
    # The names of the call line, reserved words ('from') written as inspect has them.
    line = re.sub(r"(?:(?<=\()|(?<=, ))(%s)(?=[=,)])" % "|".join(keyword.kwlist), r"\1_", first)
    call = ast.parse(line, mode="eval").body
    return [a.id for a in call.args] + [k.arg for k in call.keywords]
problems, methods = [], 0
seen = set()
def walk(t):
    global methods
    if t in seen or not t.__module__.startswith("Orbisculp"):
        return
    seen.add(t)
    for name, v in sorted(vars(t).items()):
        if isinstance(v, type):
            walk(v)
            continue
        kind = type(v).__name__
        if name.startswith("__") and name != "__copy__" or kind not in (
                "method_descriptor", "classmethod_descriptor"):
            continue
        methods += 1
        where = t.__qualname__ + "." + name
        f = getattr(t, name)
        try:
            sig = inspect.signature(f)
        except ValueError as e:
            problems.append((where, "no signature", str(e)))
            continue
        params = list(sig.parameters.values())
        if kind == "method_descriptor":
            params = params[1:]  # self
        first = (f.__doc__ or "").split("\n")[0]
        if not first.startswith(name + "(") or call_names(first) != [p.name for p in params]:
            problems.append((where, "call line", first, str(sig)))
        for p in params:
            if ":arg %s:" % p.name.rstrip("_") not in f.__doc__:
                problems.append((where, "argument not listed", p.name))
        obj = instance(t) if kind == "method_descriptor" else t
        if obj is None or name == "quit":
            continue
        bound = getattr(obj, name)
        # One argument more than the signature has: the parser refuses the count before it
        # converts anything (a method that puts its own message in place says nothing here).
        try:
            bound(*[Sentinel()] * (len(params) + 1))
            problems.append((where, "took too many arguments"))
        except TypeError as e:
            n, told = len(params), str(e)
            counted = re.search(r"at most (\d+) argument|exactly (\d+|one) argument|takes no arguments", told)
            if counted:
                said = counted.group(1) or counted.group(2) or "0"
                if int(1 if said == "one" else said) != n:
                    problems.append((where, "count", n, told))
        except Exception:
            pass
for n in dir(O):
    if isinstance(getattr(O, n), type):
        walk(getattr(O, n))
assert methods > 200, methods
assert not problems, "\n".join(map(str, problems))
#The keywords the doc strings named wrongly or left out.
empty = doc.addChunk()
for call, err in ((lambda: empty.addPhotos(paths=[]), "Error: Empty file list\n"),
                  (lambda: empty.matchPhotos(neighbours=8), "Error: "),
                  (lambda: empty.optimizeCameras(fit_aspect=True, fit_skew=False), "Error: "),
                  (lambda: empty.buildUV(parameterizer="lscm", max_overlap=0.001, max_scaling=10,
                                         min_fill_ratio=0.2), "Error: "),
                  (lambda: empty.buildTexture(fill_holes=False), "Error: ")):
    result, text = stderr_of(call)
    assert result is False and text.startswith(err), (result, text)
wgs84 = O.CoordinateSystem("EPSG::4326")
moved = O.CoordinateSystem.transform(**{"point": [10, 20, 0], "from": wgs84, "to": wgs84})
assert all(abs(a - b) < 1e-6 for a, b in zip(moved, [10, 20, 0])), moved
print("help ok", methods)
)py",
                                          {dir / "photos"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("help ok"));
}

}  // namespace script_mode_test
}  // namespace orb
