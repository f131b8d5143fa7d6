# The whole processing chain from a folder of photos, run headless:
#
#   orbisculp --script examples/process_photos.py [PHOTOS] OUTPUT
#   scripts/run --script examples/process_photos.py [PHOTOS] OUTPUT
#
# PHOTOS is a folder of photos (JPEG, TIFF, PNG ...); OUTPUT a folder that receives the project
# (project.orx and its project.files folder), the exports and the processing report.
#
# Without PHOTOS the sample scene beside this script is used (sample_scene/scene.pov, a ring of
# 46 views of a small stone yard): its views are taken from the test data cache when the tests
# rendered the same scene there (${ORB_TESTDATA_DIR:-/var/cache/orbisculp-testdata}/rendered/),
# otherwise rendered with povray into OUTPUT/photos (about a minute on two cores).
# ORB_SAMPLE_SCENE names another cache folder (a smaller scene runs quicker).
#
# Steps: open the photos and save the project; match and align them; depth maps and dense cloud;
# mesh, UV map and texture; DEM, orthomosaic and tiled model; the exports (model, dense cloud,
# DEM, orthomosaic, tiled model, cameras), the report and the saved project. Each step prints its
# progress; the script stops at the first step that fails, with exit code 1.

import glob
import os
import re
import shutil
import subprocess
import sys

import Orbisculp

PHOTO_PATTERNS = ("*.jpg", "*.jpeg", "*.tif", "*.tiff", "*.png", "*.JPG", "*.JPEG", "*.TIF",
                  "*.TIFF", "*.PNG")
# The options the tests render their scene with (RenderedScene::commandLine), used when a cached
# scene has no list of its own.
DEFAULT_POVRAY_OPTIONS = ["+W640", "+H480", "-D", "+FN8", "+A0.1", "+AM2", "+R1", "-J", "+WT1"]


def fail(message):
    print("Error: " + message, file=sys.stderr)
    sys.exit(1)


def list_photos(folder):
    photos = set()
    for pattern in PHOTO_PATTERNS:
        photos.update(glob.glob(os.path.join(folder, pattern)))
    return sorted(photos)


SAMPLE_SCENE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample_scene")


def scene_body(path):
    """The scene text below its opening comment lines, which the cache and this folder word
    differently."""
    with open(path, encoding="utf-8") as f:
        return "".join(line for line in f if not line.startswith("//"))


def cached_views(scene):
    """The cached renders of `scene` (a scene.pov path) in the test data cache, or []."""
    cache = os.environ.get("ORB_TESTDATA_DIR", "/var/cache/orbisculp-testdata")
    body = scene_body(scene)
    for cached in glob.glob(os.path.join(cache, "rendered", "*", "scene.pov")):
        folder = os.path.dirname(cached)
        if os.path.exists(os.path.join(folder, "complete")) and scene_body(cached) == body:
            return sorted(glob.glob(os.path.join(folder, "view_*.png")))
    return []


def render_scene(folder, output):
    """Renders every view of the scene in `folder` into output/photos with povray."""
    povray = shutil.which("povray")
    if povray is None:
        fail("povray is not installed (Debian packages povray and povray-includes)")
    with open(os.path.join(folder, "scene.pov"), encoding="utf-8") as f:
        views = len(re.findall(r"#case \((\d+)\)", f.read()))
    options = DEFAULT_POVRAY_OPTIONS
    for listed in ("complete", "povray_options"):
        if os.path.exists(os.path.join(folder, listed)):
            with open(os.path.join(folder, listed), encoding="utf-8") as f:
                options = [line.strip() for line in f if line.strip()]
    target = os.path.join(output, "photos")
    os.makedirs(target, exist_ok=True)
    photos = []
    for view in range(views):
        photo = os.path.join(target, "view_%03d.png" % view)
        print("rendering %s (%d of %d)" % (os.path.basename(photo), view + 1, views))
        subprocess.run([povray, "+I" + os.path.join(folder, "scene.pov"), "+O" + photo] +
                       options + ["Declare=View=%d" % view], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        photos.append(photo)
    return photos


def sample_photos(output):
    chosen = os.environ.get("ORB_SAMPLE_SCENE")
    if chosen:
        photos = sorted(glob.glob(os.path.join(chosen, "view_*.png")))
        if not photos:
            photos = render_scene(chosen, output)
        print("sample scene: %d views from %s" % (len(photos), chosen))
        return photos
    scene = os.path.join(SAMPLE_SCENE, "scene.pov")
    photos = cached_views(scene)
    if photos:
        print("sample scene: %d views from the test data cache" % len(photos))
        return photos
    print("sample scene: rendering %s" % scene)
    return render_scene(SAMPLE_SCENE, output)


def progress_printer(name):
    last = [-1]

    def progress(percent):
        whole = int(percent)
        if whole != last[0] and (whole % 10 == 0 or whole == 100):
            last[0] = whole
            print("  %s: %d%%" % (name, whole))
    return progress


def step(name, call, *args, **kwargs):
    print(name + "...")
    done = call(*args, progress=progress_printer(name), **kwargs)
    if done is False:
        fail(name + " failed")
    print(name + ": done")


def main(argv):
    if len(argv) == 2:
        photos_folder, output = None, argv[1]
    elif len(argv) == 3:
        photos_folder, output = argv[1], argv[2]
    else:
        fail("usage: process_photos.py [PHOTOS] OUTPUT")
    os.makedirs(output, exist_ok=True)
    photos = list_photos(photos_folder) if photos_folder else sample_photos(output)
    if len(photos) < 2:
        fail("fewer than two photos in " + (photos_folder or "the sample scene"))

    doc = Orbisculp.Document()
    chunk = doc.addChunk()
    out = lambda name: os.path.join(output, name)

    step("Add photos", chunk.addPhotos, photos)
    # Products that keep files of their own (DEM, orthomosaic, tiled model) are built into the
    # project's folder, so the project has its file from the start.
    print("Save project...")
    if doc.save(out("project.orx")) is False:
        fail("Save project failed")
    chunk = doc.chunks[0]  # the saved project's chunk: the document now holds what was saved
    step("Match photos", chunk.matchPhotos, accuracy=Orbisculp.HighAccuracy,
         keypoint_limit=40000, tiepoint_limit=4000)
    step("Align cameras", chunk.alignCameras)
    step("Build dense cloud", chunk.buildDenseCloud, quality=Orbisculp.MediumQuality,
         filter=Orbisculp.AggressiveFiltering)
    step("Build model", chunk.buildModel, surface=Orbisculp.Arbitrary,
         interpolation=Orbisculp.EnabledInterpolation, face_count=Orbisculp.MediumFaceCount,
         source=Orbisculp.DenseCloudData)
    step("Build UV", chunk.buildUV, mapping=Orbisculp.GenericMapping)
    step("Build texture", chunk.buildTexture, blending=Orbisculp.MosaicBlending, size=2048)
    step("Build DEM", chunk.buildDem, source=Orbisculp.DenseCloudData)
    step("Build orthomosaic", chunk.buildOrthomosaic, surface=Orbisculp.ElevationData,
         blending=Orbisculp.MosaicBlending)
    step("Build tiled model", chunk.buildTiledModel, source=Orbisculp.DenseCloudData)

    step("Export model", chunk.exportModel, out("model.obj"))
    step("Export dense cloud", chunk.exportPoints, out("dense_cloud.ply"),
         source=Orbisculp.DenseCloudData)
    step("Export DEM", chunk.exportDem, out("dem.tif"))
    step("Export orthomosaic", chunk.exportOrthomosaic, out("orthomosaic.tif"))
    step("Export tiled model", chunk.exportTiledModel, out("tiled_model.zip"), format="zip")
    print("Export cameras...")
    if chunk.exportCameras(out("cameras.xml")) is False:
        fail("Export cameras failed")
    step("Export report", chunk.exportReport, out("report.pdf"), title="Processing report")

    print("Save project...")
    if doc.save(out("project.orx")) is False:
        fail("Save project failed")
    print("Saved " + out("project.orx"))


main(sys.argv)
