# The whole processing chain from a folder of photos, run headless:
#
#   build/src/app/orbisculp --script examples/process_photos.py [PHOTOS] OUTPUT
#   scripts/run --script examples/process_photos.py [PHOTOS] OUTPUT
#   scripts/run --script examples/process_photos.py --help
#
# PHOTOS is a folder of photos (JPEG, TIFF, PNG ...); OUTPUT a folder that receives the project
# (project.orx and its project.files folder), the exports and the processing report, made once
# the photos have loaded. Refused at once, before anything is written, each in one line saying
# why: a single argument that is a folder holding photos at any depth, outside the folders an
# earlier run listed as its own (the output was left out: the products would land among the
# photos), or holding more than 20000 files and folders, too many to look through; a PHOTOS
# folder that does not exist; an OUTPUT that is the photos
# folder itself (however it is written: ./, a link) or lies inside it, where the products would
# land among the photos and a later run would take the model's texture and the rasters for
# photos; PHOTOS that are OUTPUT's project.files or lie inside it (the project's save replaces
# that folder); an OUTPUT that is a file, lies under one, is a link to nothing or cannot be
# written; an argument beginning with '-' other than --help and -h (a folder so named is given as
# ./-name), and an empty one. Photos that cannot be read are left out; fewer than two left is
# refused, and OUTPUT is not made.
#
# A run replaces only what a run of this script made: before it writes anything into OUTPUT it
# lists there, in .process_photos.json (MARK, written whole or not at all), the products it is
# about to write, and at its end what it left. A file or folder in OUTPUT that has a product's
# name (report.pdf, project.orx ...; photos, when the sample scene is rendered into
# OUTPUT/photos) and that no such list names is the user's own: the run is
# refused at once, naming each, before anything is written. So is an OUTPUT whose
# .process_photos.json is none this script wrote. The products of a run that left no list (one of
# an older script) are refused so too; nothing of the user's is guessed to be a product. What the
# list names is replaced, which the script says in one line before it begins.
#
# Without PHOTOS the sample scene beside this script is used (sample_scene/scene.pov, a ring of
# 46 views of a small stone yard): its views are taken from the test data cache when the tests
# rendered the same scene there (${ORB_TESTDATA_DIR:-/var/cache/orbisculp-testdata}/rendered/),
# otherwise rendered with povray into OUTPUT/photos (about a minute on two cores), wherever the
# checkout and OUTPUT lie (spaces and letters outside ASCII in their names too). A render that
# fails ends the run quoting POV-Ray's own reason, and leaves no OUTPUT/photos without a view.
# ORB_SAMPLE_SCENE names another cache folder (a smaller scene runs quicker).
#
# Steps: open the photos and save the project; match and align them; for photos without GPS
# positions (a chunk without a coordinate system), or whose positions placed nothing (GPS
# positions without an altitude: the chunk then leaves their system for its own, the products
# are local and the summary says why), level the chunk on its region's plane, so that the
# ground lies flat in every product; raise the region's top to the highest tie point three
# photos see (the default region can cut the tallest objects' tops off); depth maps and dense
# cloud; mesh, UV map and texture; DEM, orthomosaic and tiled model; for a georeferenced chunk
# georeference.json, the system and shift of the model and dense cloud (a run without GPS
# positions removes an earlier run's instead); the exports (model, dense cloud, DEM,
# orthomosaic, tiled model, cameras), the report and the saved project. Each step prints its
# progress. A step that fails does not stop the others: the steps that need its result are
# skipped, the rest run, the project is saved, and the script ends with exit code 1 naming every
# step that failed.
#
# What OUTPUT holds: model.obj (with model.mtl and model.jpg) and dense_cloud.ply for any viewer
# of OBJ and PLY; dem.tif (heights, 32-bit float) and orthomosaic.tif (the photos' colours with an
# alpha band: RGB, or grey from grey photos) as GeoTIFF for GDAL or any GIS; tiled_model.zip,
# cameras.xml, report.pdf (titled with the project's name: the photos folder's, or "Sample scene")
# and the project; .process_photos.json, the list of what runs made there. With GPS positions
# the rasters are in EPSG:4326, and the model and dense cloud in the site's WGS 84 UTM zone
# (heights ellipsoidal, as the DEM's) less a shift of whole kilometres, so that viewers reading
# single precision keep millimetres; georeference.json states both, as {"crs": "EPSG:32632",
# "shift": [e, n, h]}: a file's coordinates plus the shift are coordinates in that system.

import collections
import errno
import glob
import io
import itertools
import json
import math
import os
import re
import shutil
import subprocess
import sys
import textwrap
import time
import warnings

import Orbisculp

# The options the tests render their scene with (RenderedScene::commandLine), used when a cached
# scene has no list of its own.
DEFAULT_POVRAY_OPTIONS = ["+W640", "+H480", "-D", "+FN8", "+A0.1", "+AM2", "+R1", "-J", "+WT1"]


USAGE = "usage: process_photos.py [PHOTOS] OUTPUT"
HELP = """%s

Takes the photos in the folder PHOTOS (without it, the sample scene beside this script) through
every step, from matching to the orthomosaic, and writes the project, the exports and the
processing report into the folder OUTPUT.

  PHOTOS      a folder of photos, not in OUTPUT's project.files: its files ending in
%%s
  OUTPUT      the folder for the products, made when missing; neither PHOTOS nor a folder
              inside it. What an earlier run left there (listed in its .process_photos.json)
              is replaced; a file of a product's name that no run listed is refused.
  -h, --help  this text

A folder whose name begins with '-' is given as ./-name.""" % USAGE
# The coordinate system and shift of model.obj and dense_cloud.ply, for a georeferenced chunk.
GEOREFERENCE = "georeference.json"
# What the script writes into OUTPUT, which a run replaces.
PRODUCTS = ["project.orx", "project.files", "model.obj", "model.mtl", "model.jpg",
            "dense_cloud.ply", GEOREFERENCE, "dem.tif", "orthomosaic.tif", "tiled_model.zip",
            "cameras.xml", "report.pdf"]
# The folder of the sample scene's views when they are rendered for the run (OUTPUT/photos),
# which a run replaces too.
RENDERED = "photos"
# The list in OUTPUT of what runs of this script made there: the one mark of their products.
MARK = ".process_photos.json"
# What the mark says of itself, so that a file of its name that this script did not write is
# not taken for it.
MARK_MAKER = "examples/process_photos.py"
# The project's name (the chunk's label, the report's title) when the sample scene is processed.
SAMPLE_NAME = "Sample scene"


def fail(message):
    print("Error: " + message, file=sys.stderr)
    sys.exit(1)


def list_photos(folder, what="photos folder"):
    """The photos of a folder: its files whose names end as a photo the readers take. A folder
    that cannot be read ends the script, naming it as `what` and saying why."""
    extensions = tuple(Orbisculp.app.photo_extensions)
    try:
        names = os.listdir(folder) if os.path.isdir(folder) else []
    except OSError as e:
        fail("the %s %s cannot be read (%s)" % (what, folder, e.strerror))
    return sorted(os.path.join(folder, name) for name in names
                  if name.lower().endswith(extensions)
                  and os.path.isfile(os.path.join(folder, name)))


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


# The most of POV-Ray's own messages that a failed render's error quotes: the last lines of its
# report, where it says why it stopped.
POVRAY_REASON_LINES = 12


def povray_reason(stderr):
    """Why POV-Ray stopped, from its standard error (bytes): the lines after its last section
    heading ("==== [Parsing...] ===="), at most POVRAY_REASON_LINES of them."""
    lines = stderr.decode("utf-8", "replace").splitlines()
    headings = [i for i, line in enumerate(lines) if line.startswith("====")]
    tail = [line for line in lines[headings[-1] + 1 if headings else 0:] if line.strip()]
    return "\n".join(tail[-POVRAY_REASON_LINES:]) or "(it said nothing)"


def render_view(povray, folder, options, view, photo):
    """Renders view `view` of the scene folder/scene.pov into `photo`, whole or not at all.
    Returns None, or why it failed: POV-Ray's own reason or the system's.

    POV-Ray ends a file name on its command line at the first space (`+I/my clone/...` is read
    as `+I/my`) and opens no name outside ASCII, so it is given none: it runs in the scene's
    folder, reads scene.pov there and writes the image to its standard output, which goes into
    a temporary beside `photo` that is renamed into place once the render succeeded."""
    partial = photo + ".partial"  # no photo's ending: never taken for a view
    try:
        with open(partial, "wb") as f:
            run = subprocess.run([povray, "+Iscene.pov", "+O-"] + options +
                                 ["Declare=View=%d" % view], cwd=folder, stdout=f,
                                 stderr=subprocess.PIPE)
        if run.returncode != 0:
            return "povray ended with exit code %d:\n%s" % (run.returncode,
                                                            povray_reason(run.stderr))
        os.replace(partial, photo)
        return None
    except OSError as e:
        return "%s (%s)" % (e.strerror, e.filename or photo)
    finally:
        if os.path.lexists(partial):
            os.remove(partial)


def render_scene(folder, claim):
    """Renders every view of the scene in `folder` into OUTPUT/photos with povray, OUTPUT being
    the folder of `claim` (an OutputClaim), which is marked first. A render that fails ends the
    script with POV-Ray's reason; OUTPUT/photos is then removed if it holds nothing."""
    povray = shutil.which("povray")
    if povray is None:
        fail("povray is not installed (Debian packages povray and povray-includes)")
    output = claim.output
    with open(os.path.join(folder, "scene.pov"), encoding="utf-8") as f:
        views = len(re.findall(r"#case \((\d+)\)", f.read()))
    options = DEFAULT_POVRAY_OPTIONS
    for listed in ("complete", "povray_options"):
        if os.path.exists(os.path.join(folder, listed)):
            with open(os.path.join(folder, listed), encoding="utf-8") as f:
                options = [line.strip() for line in f if line.strip()]
    target = os.path.join(output, RENDERED)
    claim.mark()
    make_output(target)
    for stale in glob.glob(os.path.join(glob.escape(target), "*.partial")):  # a killed run's
        os.remove(stale)
    photos = []
    for view in range(views):
        photo = os.path.join(target, "view_%03d.png" % view)
        print("rendering %s (%d of %d)" % (os.path.basename(photo), view + 1, views))
        why = render_view(povray, folder, options, view, photo)
        if why:
            try:
                os.rmdir(target)  # only when empty: the views that did render are kept
            except OSError:
                pass
            claim.mark_what_is_left()
            fail("the sample scene's %s could not be rendered from %s: %s" % (
                os.path.basename(photo), os.path.join(folder, "scene.pov"), why))
        photos.append(photo)
    return photos


def sample_views():
    """The sample scene's views that are there already: in ORB_SAMPLE_SCENE's folder when it is
    set, else in the test data cache; [] when the run renders them into OUTPUT/photos."""
    chosen = os.environ.get("ORB_SAMPLE_SCENE")
    if chosen:
        return sorted(glob.glob(os.path.join(chosen, "view_*.png")))
    return cached_views(os.path.join(SAMPLE_SCENE, "scene.pov"))


def sample_photos(claim):
    """The sample scene's views, rendered into the claimed OUTPUT when no folder holds them."""
    chosen = os.environ.get("ORB_SAMPLE_SCENE")
    photos = sample_views()
    if chosen:
        if not photos:
            photos = render_scene(chosen, claim)
        print("sample scene: %d views from %s" % (len(photos), chosen))
        return photos
    scene = os.path.join(SAMPLE_SCENE, "scene.pov")
    if photos:
        print("sample scene: %d views from the test data cache" % len(photos))
        return photos
    print("sample scene: rendering %s" % scene)
    return render_scene(SAMPLE_SCENE, claim)


def progress_printer(name):
    last = [-1]

    def progress(percent):
        whole = int(percent)
        if whole != last[0] and (whole % 10 == 0 or whole == 100):
            last[0] = whole
            print("  %s: %d%%" % (name, whole))
    return progress


def elapsed(since):
    """Wall and processor seconds (the processor time of every thread of the program) since
    `since`, a (wall, processor) pair of time.monotonic() and time.process_time()."""
    return "%.1f s (processor %.1f s)" % (time.monotonic() - since[0],
                                          time.process_time() - since[1])


def now():
    return (time.monotonic(), time.process_time())


class Steps:
    """Runs the chain's steps in order. A step runs only when every step it needs succeeded;
    a step that fails or is skipped is remembered, and the ones after it go on. Each finished
    step says how long it took, on the clock and in processor time."""

    def __init__(self):
        self.failed = []
        self.skipped = []

    def run(self, name, call, *args, needs=(), progress=True, note=None, **kwargs):
        missing = [n for n in needs if n in self.failed or n in self.skipped]
        if missing:
            self.skipped.append(name)
            print("%s: skipped (%s did not succeed)" % (name, ", ".join(missing)))
            return False
        print(name + "..." + (" (" + note + ")" if note else ""))
        start = now()
        try:
            if progress:
                kwargs["progress"] = progress_printer(name)
            done = call(*args, **kwargs)
        except Exception as e:  # a refused argument or a failed call: the step's failure
            print("Error: %s: %s" % (name, e), file=sys.stderr)
            done = False
        if done is False:
            self.failed.append(name)
            print("Error: " + name + " failed", file=sys.stderr)
            return False
        print(name + ": done in " + elapsed(start))
        return True


def is_georeferenced(chunk):
    t = chunk.transform
    return t.rotation is not None and t.translation is not None and t.scale is not None


# Single precision (MeshLab, most viewers' buffers) keeps a millimetre only within about 8 km of
# zero, and UTM coordinates run to hundreds of kilometres east and thousands north: the model and
# dense cloud are written less a shift of whole steps of this many metres.
SHIFT_STEP = 1000.0


def site_placement(chunk):
    """Where a georeferenced chunk's model and dense cloud are written: a dict of the WGS 84 UTM
    zone of the site ("crs": "EPSG:326NN" north of the equator, "EPSG:327NN" south; heights
    ellipsoidal, as the DEM's) and the "shift" subtracted from the coordinates (whole kilometres
    nearest the site east and north, whole kilometres towards zero in height: 0 for sites below
    a kilometre), with "projection", the system to give the exports. The site is the region's
    centre (where every product is built), taken to geocentric coordinates by the chunk's
    transform."""
    centre = chunk.transform.matrix.mulp(chunk.region.center)
    lon, lat, _ = Orbisculp.CoordinateSystem("EPSG::4326").project(centre)
    zone = min(max(int(math.floor((lon + 180) / 6)) + 1, 1), 60)
    code = (32600 if lat >= 0 else 32700) + zone
    utm = Orbisculp.CoordinateSystem("EPSG::%d" % code)
    e, n, h = utm.project(centre)
    shift = [int(math.floor(e / SHIFT_STEP + 0.5) * SHIFT_STEP),
             int(math.floor(n / SHIFT_STEP + 0.5) * SHIFT_STEP),
             int(math.trunc(h / SHIFT_STEP) * SHIFT_STEP)]
    return {"crs": "EPSG:%d" % code, "shift": shift, "projection": utm}


def export_georeference(chunk, path, placement):
    """Writes GEOREFERENCE whole (write_whole) at `path`, before the model and dense cloud it
    describes: the site's system and shift (site_placement), which `placement` then holds for
    their exports. Raises RuntimeError naming the file when it cannot be written."""
    placement.update(site_placement(chunk))
    try:
        write_whole(path, {"crs": placement["crs"], "shift": placement["shift"]}, indent=None)
    except OSError as e:
        placement.clear()
        raise RuntimeError("%s cannot be written (%s)" % (path, e.strerror))
    print("  model.obj and dense_cloud.ply: %s less %s (%s)" % (
        placement["crs"], placement_shift(placement), GEOREFERENCE))


def remove_georeference(path):
    """Removes the GEOREFERENCE an earlier run left at `path`: this run writes the model and the
    dense cloud in a local frame, which it does not describe."""
    try:
        os.remove(path)
    except OSError as e:
        raise RuntimeError("%s cannot be removed (%s)" % (path, e.strerror))
    print("  removed %s of an earlier run: this run's model and dense cloud are in a local "
          "frame" % GEOREFERENCE)


def export_placed(steps, chunk, output, georeferenced):
    """Exports model.obj and dense_cloud.ply into OUTPUT as steps of `steps` (a Steps), after
    "Build model" and "Build dense cloud": a georeferenced chunk's in the site's UTM zone less
    the shift that GEOREFERENCE states, written first ("Export georeference"); a chunk without a
    coordinate system's in a local frame, once an earlier run's GEOREFERENCE is removed ("Remove
    the earlier georeference"). Both wait for that step: when it fails neither is written, so
    that no GEOREFERENCE is left describing files it does not describe. Without a dense cloud
    neither step runs, and an earlier run's files stay together as they were. Returns the
    placement (site_placement), empty when the files have none."""
    path = os.path.join(output, GEOREFERENCE)
    placement = {}
    placed = []
    if georeferenced:
        placed = ["Export georeference"]
        steps.run(placed[0], export_georeference, chunk, path, placement,
                  needs=["Build dense cloud"], progress=False)
    elif os.path.lexists(path):
        placed = ["Remove the earlier georeference"]
        steps.run(placed[0], remove_georeference, path, needs=["Build dense cloud"],
                  progress=False)
    frame = {"projection": placement["projection"],
             "shift": Orbisculp.Vector(placement["shift"])} if placement else {}
    steps.run("Export model", chunk.exportModel, os.path.join(output, "model.obj"),
              needs=["Build model"] + placed, **frame)
    steps.run("Export dense cloud", chunk.exportPoints, os.path.join(output, "dense_cloud.ply"),
              source=Orbisculp.DenseCloudData, needs=["Build dense cloud"] + placed, **frame)
    return placement


def placement_shift(placement):
    return "(%d, %d, %d) m" % tuple(placement["shift"])


def is_local(chunk):
    """Whether the chunk's coordinate system is its own (local), as for photos without GPS."""
    crs = chunk.crs
    return crs is None or (crs.wkt or "").startswith("LOCAL_CS")


def has_no_altitude(camera):
    """Whether the camera's photo holds a GPS position without an altitude."""
    meta = camera.photo.meta if camera.photo else None
    return bool(meta) and "Exif/GPSLatitude" in meta and "Exif/GPSAltitude" not in meta


def why_not_placed(chunk):
    """Why the photos' positions left the chunk unplaced ("13 GPS positions have no altitude", or
    the reason updateTransform gives), or None: a georeferenced chunk, or one in a local system
    (photos without GPS). Asks updateTransform again, its printed line kept from the output."""
    if is_georeferenced(chunk) or is_local(chunk):
        return None
    located = [c for c in chunk.cameras if c.reference.location is not None]
    flat = sum(1 for c in located if has_no_altitude(c))
    if located and flat == len(located):
        return "%d GPS position%s no altitude" % (flat, " has" if flat == 1 else "s have")
    saved, sys.stdout = sys.stdout, io.StringIO()
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            chunk.updateTransform()
    except Exception as e:  # a reference the system cannot take: that is why
        return str(e)
    finally:
        sys.stdout = saved
    said = [str(w.message) for w in caught if w.category is RuntimeWarning]
    prefix = "updateTransform: the camera and marker references fix no transform: "
    if said and said[0].startswith(prefix):
        return said[0][len(prefix):]
    return "the references fix no transform"


def level_on_region(chunk, unplaced=None):
    """The chunk's frame becomes its region's: the region's first two axes (the tie points'
    leading directions, along the ground) become x and y, its third (towards the cameras) the
    height, its centre the origin. A chunk without a coordinate system otherwise keeps the
    internal frame of the alignment, in which the ground lies tilted: DEM and orthomosaic would
    show a flat yard as a ramp. A georeferenced chunk keeps its transform. A chunk whose photos'
    positions placed nothing (`unplaced` says why, why_not_placed) is a local one: it leaves the
    coordinate system of its positions first, so that no product claims a system its own
    coordinates are not in."""
    if is_georeferenced(chunk):
        print("  georeferenced: the chunk keeps its coordinate system")
        return True
    if not is_local(chunk):
        print("  local, as without GPS: the GPS positions placed nothing (%s)" % (
            unplaced or why_not_placed(chunk)))
        chunk.crs = None
    region = chunk.region
    if region.size.x == 0 or region.size.y == 0:
        print("Error: the chunk has no region to level on", file=sys.stderr)
        return False
    r = region.rot.t()  # internal to region axes
    c = r * region.center
    chunk.transform.matrix = Orbisculp.Matrix([
        [r[0, 0], r[0, 1], r[0, 2], -c.x],
        [r[1, 0], r[1, 1], r[1, 2], -c.y],
        [r[2, 0], r[2, 1], r[2, 2], -c.z],
        [0, 0, 0, 1]])
    return True


# A tie point seen by this many photos is taken as real surface, not noise.
FIT_REGION_VIEWS = 3


def fit_region_height(chunk):
    """Raises the region's top, along its third axis (towards the cameras), to the highest tie
    point that FIT_REGION_VIEWS photos see, with a tenth of the region's height above it. The
    default region's height comes from the 10th to 90th percentiles of the tie points, most of
    them on the ground: it can cut the top of the tallest objects off the dense cloud, and the
    depth maps then search every pair that sees them far past the region."""
    region = chunk.region
    cloud = chunk.point_cloud
    if region.size.z == 0 or not cloud:
        return True
    views = {}
    for camera in chunk.cameras:
        if not camera.transform:
            continue
        for projection in cloud.projections[camera] or []:
            views[projection.track_id] = views.get(projection.track_id, 0) + 1
    r = region.rot.t()
    top = region.size.z / 2
    highest = None
    for point in cloud.points:
        if not point.valid or views.get(point.track_id, 0) < FIT_REGION_VIEWS:
            continue
        c = point.coord
        h = (r * (Orbisculp.Vector([c.x, c.y, c.z]) - region.center)).z
        highest = h if highest is None or h > highest else highest
    if highest is None or highest + 0.1 * region.size.z <= top:
        print("  the region holds every tie point %d photos see" % FIT_REGION_VIEWS)
        return True
    raise_by = highest + 0.1 * region.size.z - top
    axis = region.rot * Orbisculp.Vector([0, 0, 1])
    region.center = region.center + axis * (raise_by / 2)
    region.size = Orbisculp.Vector([region.size.x, region.size.y, region.size.z + raise_by])
    chunk.region = region
    print("  region top raised by %.3g to the highest tie point %d photos see" % (
        raise_by, FIT_REGION_VIEWS))
    return True


# Reference preselection pairs each located camera with this many nearest ones (the
# matching task's default); with no more cameras than that it would keep every pair.
SELECT_NEIGHBOURS = 48
# Generic preselection first matches every pair on small keypoint subsets (at most 2048 a photo)
# and then only the pairs that share enough of them: it pays when the photos' full keypoint sets
# are far larger than that, as they are from photos of several megapixels. The sample scene's
# 640 x 480 views give about 2,500 keypoints each: there it took longer than matching every pair
# (55 s against 43 s on four busy cores) and kept 780 of 1035 pairs, with the same 40 cameras
# aligned.
GENERIC_PRESELECTION_PIXELS = 4000000


def pair_preselection(chunk):
    """How to choose the pairs of photos to match, and why, as the step's line says it."""
    cameras = chunk.cameras
    located = sum(1 for camera in cameras if camera.reference.location is not None)
    if located == len(cameras) and len(cameras) > SELECT_NEIGHBOURS + 1:
        return (Orbisculp.ReferencePreselection,
                "by reference: each photo with its %d nearest by GPS position" % SELECT_NEIGHBOURS)
    sizes = [camera.sensor.width * camera.sensor.height for camera in cameras if camera.sensor]
    pixels = min(sizes) if sizes else 0
    if pixels >= GENERIC_PRESELECTION_PIXELS:
        return (Orbisculp.GenericPreselection,
                "generic: pairs whose 2048-keypoint subsets match are matched in full")
    if located == len(cameras):
        why = "%d photos with positions, not more than the %d neighbours each would keep" % (
            len(cameras), SELECT_NEIGHBOURS)
    elif located:
        why = "only %d of the %d photos with GPS positions" % (located, len(cameras))
    else:
        why = "no GPS positions"
    return (Orbisculp.NoPreselection,
            "none, every pair matched (%s; photos of %.1f megapixels hold few more keypoints "
            "than the 2048 a generic preselection would try first)" % (why, pixels / 1e6))


def has_scale(chunk):
    """Whether anything gives the chunk its scale: GPS (a transform before the ground is
    levelled, which sets one of its own), a marker's reference location or a scale bar's
    reference distance."""
    return (is_georeferenced(chunk)
            or any(m.reference.location is not None for m in chunk.markers)
            or any(s.reference.distance is not None for s in chunk.scalebars))


def print_products(chunk, output, scaled, placement, unplaced=None):
    """What the chunk holds, as the files in OUTPUT hold it; `placement` is the system and shift
    of the model and dense cloud (site_placement), empty when they have none; `unplaced` why the
    photos' GPS positions placed nothing (why_not_placed), None when they did or there were
    none."""
    print("Products in " + output + ":")
    if unplaced:
        print("  coordinates: local, as without GPS: the GPS positions placed nothing (%s)"
              % unplaced)
    if not scaled:
        print("  scale: arbitrary (no %s, markers or scale bar): lengths, areas and heights, "
              "the report's too, are in the alignment's units, not metres"
              % ("usable GPS" if unplaced else "GPS"))
    aligned = sum(1 for camera in chunk.cameras if camera.transform)
    print("  cameras: %d of %d aligned" % (aligned, len(chunk.cameras)))
    if chunk.point_cloud:
        print("  tie points: %d" % len(chunk.point_cloud.points))
    if chunk.dense_cloud:
        print("  dense cloud: %d points (dense_cloud.ply)" % chunk.dense_cloud.point_count)
    if chunk.model:
        print("  model: %d faces, %d vertices (model.obj)" % (len(chunk.model.faces),
                                                            len(chunk.model.vertices)))
    if placement:
        print("  model and dense cloud: in %s less %s (%s)" % (
            placement["crs"], placement_shift(placement), GEOREFERENCE))
    if chunk.elevation:
        print("  DEM: %d x %d cells (dem.tif)" % (chunk.elevation.width, chunk.elevation.height))
    if chunk.orthomosaic:
        print("  orthomosaic: %d x %d pixels (orthomosaic.tif)" % (chunk.orthomosaic.width,
                                                                  chunk.orthomosaic.height))


def save_project(doc, path):
    print("Save project...")
    if doc.save(path) is False:
        print("Error: Save project failed", file=sys.stderr)
        return False
    print("Saved " + path)
    return True


def arguments(argv):
    """(PHOTOS or None, OUTPUT) from the command line; prints the help and ends for --help or -h,
    and refuses, before anything is written, what cannot be meant: an option it does not have, an
    empty argument, a lone folder holding photos at any depth (OUTPUT left out), a PHOTOS folder
    that is not there, and an OUTPUT that is among the photos or cannot be made or written."""
    args = argv[1:]
    if "--help" in args or "-h" in args:
        endings = textwrap.fill(" ".join(Orbisculp.app.photo_extensions), width=96,
                                initial_indent=" " * 14, subsequent_indent=" " * 14)
        print(HELP % endings)
        sys.exit(0)
    for arg in args:
        # A mistyped option is no folder: it would have the products written into ./--ouptut/.
        if arg.startswith("-"):
            fail("unknown option %s: a folder whose name begins with '-' is given as ./%s (%s)" % (
                arg, arg, USAGE))
        if not arg:
            fail("an empty argument names no folder (%s)" % USAGE)
    if len(args) == 1:
        photos_folder, output = None, args[0]
        refuse_photos_in_output(output)
    elif len(args) == 2:
        photos_folder, output = args
        if not os.path.exists(photos_folder):
            fail("the photos folder %s does not exist" % photos_folder)
        if not os.path.isdir(photos_folder):
            fail("%s is not a folder of photos (%s)" % (photos_folder, USAGE))
        among = output_among_photos(photos_folder, output)
        if among:
            fail("the output folder %s %s: give a folder outside it for the products (%s)" % (
                output, among, USAGE))
        data = photos_among_products(photos_folder, output)
        if data:
            fail("the photos folder %s %s, which the project's save replaces: give photos "
                 "from outside it (%s)" % (photos_folder, data, USAGE))
    else:
        fail(USAGE)
    problem = output_problem(output)
    if problem:
        fail("the output folder %s %s" % (output, problem))
    return photos_folder, output


# The two-argument form, which a refusal of the one-argument form names.
TWO_ARGUMENTS = "process_photos.py PHOTOS OUTPUT"
# The most files and folders the one-argument form looks through in OUTPUT, at every depth, for
# photos left out of the command: a large tree is not walked for minutes, and is refused.
OUTPUT_SCAN_LIMIT = 20000


def photos_in_output(output):
    """Where OUTPUT holds photos, as (folder, too_many): the folder, relative to OUTPUT ("" for
    OUTPUT itself), of the first photo found breadth first, folder by folder in name order, or
    None when there is none; too_many when OUTPUT holds more than OUTPUT_SCAN_LIMIT files and
    folders, where the walk stops without an answer. An earlier run's
    products are no photos of the user's: the files of OUTPUT itself named as one (model.jpg, the
    rasters) and the folders its mark lists (project.files, the sample's rendered photos) are
    passed over. Links to folders are not followed, and a folder below OUTPUT that cannot be read
    is passed over. Ends the script when OUTPUT itself cannot be read."""
    if not os.path.isdir(output):
        return None, False  # made by the run, or refused as no folder
    extensions = tuple(Orbisculp.app.photo_extensions)
    listed = read_mark(output)
    seen = 0
    queue = collections.deque([""])
    while queue:
        folder = queue.popleft()
        left = OUTPUT_SCAN_LIMIT - seen
        try:
            # No more entries read than the limit leaves, however large the folder.
            with os.scandir(os.path.join(output, folder) if folder else output) as it:
                entries = list(itertools.islice(it, left + 1))
        except OSError as e:
            if not folder:
                fail("the output folder %s cannot be read (%s)" % (output, e.strerror))
            continue
        if len(entries) > left:
            return None, True
        seen += len(entries)
        for entry in sorted(entries, key=lambda entry: entry.name):
            product = not folder and (entry.name in PRODUCTS or entry.name == RENDERED)
            try:
                if entry.is_dir(follow_symlinks=False):
                    if not (product and listed and entry.name in listed):
                        queue.append(os.path.join(folder, entry.name))
                elif (entry.name.lower().endswith(extensions) and entry.is_file()
                      and not product):
                    return folder, False
            except OSError:
                continue
    return None, False


def refuse_photos_in_output(output):
    """Ends the script, before anything is written, when the one-argument form's OUTPUT holds
    photos at any depth (photos_in_output): the folder of the photos was meant, and the products
    would land among them."""
    where, too_many = photos_in_output(output)
    if too_many:
        fail("%s holds more than %d files and folders, too many to look through for photos: give "
             "a new or empty folder for the sample scene's products, or your photos' folder and "
             "the folder the products go to (%s)" % (output, OUTPUT_SCAN_LIMIT, TWO_ARGUMENTS))
    if where is not None:
        fail("%s holds photos%s: give the folder the products go to as well (%s)" % (
            output, " in " + where if where else "", TWO_ARGUMENTS))


def placed_in(path, folder):
    """How `path` lies in `folder`: "is " when it is the folder, "is inside " when it lies below
    it, else None. Both are compared as the system resolves them (links, "./", ".."), a part still
    to be made as written."""
    inner = os.path.realpath(path)
    outer = os.path.realpath(folder)
    if inner == outer:
        return "is "
    if inner.startswith(outer.rstrip(os.sep) + os.sep):
        return "is inside "
    return None


def output_among_photos(photos_folder, output):
    """How OUTPUT lies among the photos ("is the photos folder ...", "is inside the photos
    folder ..."), or None."""
    how = placed_in(output, photos_folder)
    return None if how is None else how + "the photos folder " + photos_folder


def photos_among_products(photos_folder, output):
    """How the photos lie in the project's data folder that a run saves into OUTPUT ("is
    OUTPUT/project.files", "is inside OUTPUT/project.files"), or None."""
    data = os.path.join(output, "project.files")
    how = placed_in(photos_folder, data)
    return None if how is None else how + data


def output_problem(output):
    """Why OUTPUT cannot be the products' folder ("cannot be made: ...", "cannot be written
    (...)"), or None; looks without making anything."""
    if os.path.islink(output) and not os.path.exists(output):
        return "cannot be made: it is a link to nothing (%s)" % os.readlink(output)
    if os.path.exists(output):
        if not os.path.isdir(output):
            return "cannot be made: it is a file"
        if not os.access(output, os.W_OK | os.X_OK):
            return "cannot be written (%s)" % unwritable_reason(output)
        return None
    # The nearest folder above that exists, as the user wrote it, is where the first missing one
    # would be made.
    above = os.path.dirname(os.path.normpath(output)) or os.curdir
    while not os.path.exists(above):
        if os.path.islink(above):
            return "cannot be made: %s is a link to nothing (%s)" % (above, os.readlink(above))
        above = os.path.dirname(above) or os.curdir
    if not os.path.isdir(above):
        return "cannot be made: %s is a file" % above
    if not os.access(above, os.W_OK | os.X_OK):
        return "cannot be made: %s cannot be written (%s)" % (above, unwritable_reason(above))
    return None


def unwritable_reason(folder):
    """The system's words for why `folder`, which os.access finds unwritable, is so."""
    read_only = os.statvfs(folder).f_flag & os.ST_RDONLY
    return os.strerror(errno.EROFS if read_only else errno.EACCES)


def make_output(output):
    """Makes OUTPUT (and the folders above it that are missing); ends with the system's reason
    when it cannot, which output_problem could not foresee (a folder taken meanwhile, a
    read-only file system)."""
    try:
        os.makedirs(output, exist_ok=True)
    except OSError as e:
        fail("the output folder %s cannot be made (%s)" % (output, e.strerror))


def project_name(photos_folder):
    """The project's name: its photos folder's, or the sample scene's."""
    if not photos_folder:
        return SAMPLE_NAME
    return os.path.basename(os.path.normpath(os.path.abspath(photos_folder)))


# A mark larger than this is none this script wrote (its list of a dozen names takes a few
# hundred bytes): it is not read.
MARK_MAX_BYTES = 65536


def read_mark(output):
    """The names the mark in OUTPUT lists (a set), or None when OUTPUT holds no mark. Ends the
    script, before anything is written, when a file or folder of the mark's name is none this
    script wrote, saying why."""
    path = os.path.join(output, MARK)
    if not os.path.lexists(path):
        return None
    why, mark = None, None
    if os.path.islink(path) or not os.path.isfile(path):
        why = "it is not a file"
    elif os.path.getsize(path) > MARK_MAX_BYTES:
        why = "it holds more than %d bytes" % MARK_MAX_BYTES
    else:
        try:
            with open(path, encoding="utf-8") as f:
                mark = json.load(f)
        except OSError as e:
            why = "it cannot be read: " + e.strerror
        except ValueError:  # not JSON, or not UTF-8
            why = "it is not the list this script writes"
    if why is None and not (isinstance(mark, dict) and mark.get("made by") == MARK_MAKER
                            and isinstance(mark.get("files"), list)
                            and all(isinstance(name, str) for name in mark["files"])):
        why = "it is not the list this script writes"
    if why:
        fail("the output folder %s holds %s, which this script did not write (%s): move it away "
             "or give another folder for the products" % (output, MARK, why))
    return set(mark["files"])


class OutputClaim:
    """What a run may replace in OUTPUT and what it marks there. `names` are the products the run
    writes (PRODUCTS, and RENDERED when the sample scene is rendered for it). Made before anything
    is written: a product's name in OUTPUT that no mark lists ends the script, naming each."""

    def __init__(self, output, names):
        self.output = output
        self.names = names
        listed = read_mark(output)
        foreign = [name for name in names if os.path.lexists(os.path.join(output, name))
                   and (listed is None or name not in listed)]
        if foreign:
            them = "it" if len(foreign) == 1 else "them"
            where = (" (it holds no %s)" if listed is None else " in its %s") % MARK
            fail("the output folder %s holds %s, which no run of this script listed as its own%s: "
                 "move %s away or give another folder for the products" % (
                     output, ", ".join(foreign), where, them))
        # Of what earlier runs made, what is still there: this run's too once it ends.
        self.earlier = [name for name in names if listed and name in listed
                        and os.path.lexists(os.path.join(output, name))]
        # What the mark lists: what this run writes and what earlier runs made that it does not
        # (the sample's rendered views, when this run takes them from the cache). Only products'
        # names: a mark cannot make the script replace anything else.
        self.listed = [name for name in PRODUCTS + [RENDERED] if name in names or (
            listed and name in listed and os.path.lexists(os.path.join(output, name)))]
        self.marked = False

    def say_what_is_replaced(self):
        """One line naming what an earlier run left in OUTPUT, which this run replaces."""
        if self.earlier:
            print("Replacing what an earlier run left in %s: %s" % (self.output,
                                                                  ", ".join(self.earlier)))

    def mark(self):
        """Makes OUTPUT and lists in its mark every product the run is about to write, before the
        first is written: a run that stops halfway leaves its files marked as its own. Once."""
        if not self.marked:
            make_output(self.output)
            write_mark(self.output, self.listed)
            self.marked = True

    def mark_what_is_left(self):
        """The mark at the run's end: the products in OUTPUT, made by this run or an earlier one."""
        if self.marked:
            write_mark(self.output, [name for name in self.listed
                                     if os.path.lexists(os.path.join(self.output, name))])


def write_mark(output, names):
    """Writes the mark listing `names` into OUTPUT whole or not at all (write_whole). Ends the
    script, naming the mark and why, when it cannot."""
    path = os.path.join(output, MARK)
    try:
        write_whole(path, {"made by": MARK_MAKER, "files": names})
    except OSError as e:
        fail("the list of this run's products %s cannot be written (%s)" % (path, e.strerror))


def write_whole(path, data, indent=1):
    """Writes `data` as JSON (json.dump's `indent`; None: one line) into `path` whole or not at
    all: into a temporary beside it, made durable, then renamed over the old file. Raises OSError
    when it cannot, leaving the old file and no temporary."""
    temporary = "%s.%d.tmp" % (path, os.getpid())
    for stale in glob.glob(glob.escape(path) + ".*.tmp"):  # what a killed run left
        try:
            os.remove(stale)
        except OSError:
            pass
    try:
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(data, f, indent=indent)
            f.write("\n")
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
        folder = os.open(os.path.dirname(path) or os.curdir, os.O_RDONLY)
        try:
            os.fsync(folder)
        finally:
            os.close(folder)
    except OSError:
        try:
            os.remove(temporary)
        except OSError:
            pass
        raise


def main(argv):
    photos_folder, output = arguments(argv)
    rendered = not photos_folder and not sample_views()
    claim = OutputClaim(output, PRODUCTS + ([RENDERED] if rendered else []))
    claim.say_what_is_replaced()
    started = now()
    photos = list_photos(photos_folder) if photos_folder else sample_photos(claim)
    if len(photos) < 2:
        looked = " (files ending in %s)" % " ".join(Orbisculp.app.photo_extensions) \
            if photos_folder else ""
        fail("fewer than two photos in " + (photos_folder or "the sample scene") + looked)

    project = project_name(photos_folder)
    doc = Orbisculp.Document()
    chunk = doc.addChunk()
    chunk.label = project
    out = lambda name: os.path.join(output, name)
    steps = Steps()
    run = steps.run

    # Photos that cannot be read are left out (each named as it is); fewer than two left is
    # nothing to process, refused before OUTPUT is made.
    loaded = len(chunk.cameras) if run("Add photos", chunk.addPhotos, photos) else 0
    if loaded < 2:
        fail("%d of the %d photos in %s could be read, fewer than two" % (
            loaded, len(photos), photos_folder or "the sample scene"))
    claim.mark()
    # Products that keep files of their own (DEM, orthomosaic, tiled model) are built into the
    # project's folder, so the project has its file from the start.
    if not save_project(doc, out("project.orx")):
        fail("Save project failed")
    chunk = doc.chunks[0]  # the saved project's chunk: the document now holds what was saved
    preselection, why = pair_preselection(chunk)
    run("Match photos", chunk.matchPhotos, accuracy=Orbisculp.HighAccuracy,
        keypoint_limit=40000, tiepoint_limit=4000, preselection=preselection,
        note="pair preselection " + why)
    run("Align cameras", chunk.alignCameras, needs=["Match photos"])
    scaled = has_scale(chunk)
    # Before the ground is levelled, which gives the chunk a transform of its own.
    georeferenced = is_georeferenced(chunk)
    unplaced = why_not_placed(chunk) if "Align cameras" not in steps.failed + steps.skipped \
        else None
    run("Level the ground", level_on_region, chunk, unplaced, needs=["Align cameras"],
        progress=False)
    run("Fit the region's height", fit_region_height, chunk, needs=["Level the ground"],
        progress=False)
    run("Build dense cloud", chunk.buildDenseCloud, quality=Orbisculp.MediumQuality,
        filter=Orbisculp.AggressiveFiltering, needs=["Align cameras"])
    run("Build model", chunk.buildModel, surface=Orbisculp.Arbitrary,
        interpolation=Orbisculp.EnabledInterpolation, face_count=Orbisculp.MediumFaceCount,
        source=Orbisculp.DenseCloudData, needs=["Build dense cloud"])
    run("Build UV", chunk.buildUV, mapping=Orbisculp.GenericMapping, needs=["Build model"])
    run("Build texture", chunk.buildTexture, blending=Orbisculp.MosaicBlending, size=2048,
        needs=["Build UV"])
    run("Build DEM", chunk.buildDem, source=Orbisculp.DenseCloudData,
        needs=["Level the ground", "Build dense cloud"])
    run("Build orthomosaic", chunk.buildOrthomosaic, surface=Orbisculp.ElevationData,
        blending=Orbisculp.MosaicBlending, needs=["Build DEM"])
    run("Build tiled model", chunk.buildTiledModel, source=Orbisculp.DenseCloudData,
        needs=["Build dense cloud"])

    placement = export_placed(steps, chunk, output, georeferenced)
    run("Export DEM", chunk.exportDem, out("dem.tif"), needs=["Build DEM"])
    run("Export orthomosaic", chunk.exportOrthomosaic, out("orthomosaic.tif"),
        needs=["Build orthomosaic"])
    run("Export tiled model", chunk.exportTiledModel, out("tiled_model.zip"), format="zip",
        needs=["Build tiled model"])
    run("Export cameras", chunk.exportCameras, out("cameras.xml"), progress=False)
    run("Export report", chunk.exportReport, out("report.pdf"), title=project,
        needs=["Match photos"])

    saved = save_project(doc, out("project.orx"))
    claim.mark_what_is_left()
    print_products(chunk, output, scaled, placement, unplaced)
    failed = steps.failed + ([] if saved else ["Save project"])
    if failed:
        print("Error: %d step%s failed: %s" % (len(failed), "" if len(failed) == 1 else "s",
                                               ", ".join(failed)), file=sys.stderr)
        if steps.skipped:
            print("Skipped after them: " + ", ".join(steps.skipped), file=sys.stderr)
        sys.exit(1)
    print("Every step done in " + elapsed(started))


if __name__ == "__main__":  # importing it gives its steps to other scripts
    main(sys.argv)
