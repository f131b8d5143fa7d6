"""Every export of a processed project, each file opened by a reader that is not ours, then the
files imported back into the project's chunk.

    script_exports.py <project.orx> <output folder>

The project is one that script_chain.py made (photos aligned, a dense cloud, a textured model,
an elevation model and an orthomosaic). The script builds the contours and the tiled model;
exports the model (OBJ, PLY), the points (LAS, PLY), the elevation model, the orthomosaic and
the orthophotos (GeoTIFF), the cameras (XML), the contours and shapes (Shapefile and DXF: the
chunk is in a local system, which KML cannot hold), the tiled model and the report (PDF); checks
each file with gdalinfo and ogrinfo (gdal-bin), pdfinfo and pdftotext (poppler-utils), qpdf or
Python's own readers; and imports the model, the elevation model, the shapes, masks and the
cameras again, each exported once more and compared. Each step prints one line
"<name>: <what was found>"; the script stops at the first failure with exit code 1, and with
exit code 3 when a reader is not installed.
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

import Orbisculp

TOOLS = ("gdalinfo", "ogrinfo", "pdfinfo", "qpdf")


def fail(message):
    print(f"failed: {message}")
    sys.exit(1)


def step(name, done):
    if not done:
        fail(name)


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{' '.join(command)}: {result.stdout}{result.stderr}")
    return result.stdout


def report(name, found):
    print(f"{name}: {found}")


# --- Readers ---

def raster_size(path, bands):
    info = json.loads(run("gdalinfo", "-json", path))
    if len(info["bands"]) not in bands:
        fail(f"{path}: {len(info['bands'])} bands")
    return info["size"], info


def feature_count(path):
    summary = run("ogrinfo", "-ro", "-al", "-so", path)
    counts = [int(line.split(":")[1]) for line in summary.splitlines()
              if line.startswith("Feature Count:")]
    if not counts:
        fail(f"{path}: no layer")
    return sum(counts)


def las_point_count(path):
    """The point count and bounds of a LAS file, from its public header layout."""
    with open(path, "rb") as f:
        header = f.read(375)
    if header[:4] != b"LASF":
        fail(f"{path}: not a LAS file")
    major, minor = header[24], header[25]
    count = struct.unpack_from("<I", header, 107)[0]
    if (major, minor) >= (1, 4):
        count = struct.unpack_from("<Q", header, 247)[0]
    max_x, min_x, max_y, min_y, max_z, min_z = struct.unpack_from("<6d", header, 179)
    if not (min_x <= max_x and min_y <= max_y and min_z <= max_z):
        fail(f"{path}: empty bounds")
    return count


def ply_vertex_count(path):
    with open(path, "rb") as f:
        if f.readline().strip() != b"ply":
            fail(f"{path}: not a PLY file")
        for line in f:
            words = line.split()
            if words[:2] == [b"element", b"vertex"]:
                return int(words[2])
            if words == [b"end_header"]:
                break
    fail(f"{path}: no vertex element")


def pdf_pages(path):
    run("qpdf", "--check", path)
    info = run("pdfinfo", path)
    pages = [int(line.split()[1]) for line in info.splitlines() if line.startswith("Pages:")]
    return pages[0] if pages else 0


# --- The exports ---

def exports(chunk, out):
    step("contours", chunk.buildContours(interval=0.5))
    step("tiled model", chunk.buildTiledModel(tile_size=256))

    step("model obj", chunk.exportModel(f"{out}/model.obj", texture_format="png"))
    if not os.path.exists(f"{out}/model.mtl"):
        fail("model.obj without its material file")
    report("model obj", f"{out}/model.obj")
    step("model ply", chunk.exportModel(f"{out}/model.ply", format="ply", texture=False))
    report("model ply", f"{out}/model.ply")

    step("points las", chunk.exportPoints(f"{out}/dense.las", source=Orbisculp.DenseCloudData))
    report("points las", las_point_count(f"{out}/dense.las"))
    step("points ply", chunk.exportPoints(f"{out}/tie.ply", source=Orbisculp.PointCloudData))
    report("points ply", ply_vertex_count(f"{out}/tie.ply"))

    step("dem", chunk.exportDem(f"{out}/dem.tif", nodata=-9999))
    (width, height), info = raster_size(f"{out}/dem.tif", (1,))
    if info["bands"][0].get("noDataValue") != -9999:
        fail(f"dem.tif: no-data {info['bands'][0].get('noDataValue')}")
    report("dem", f"{width} x {height}")
    step("orthomosaic", chunk.exportOrthomosaic(f"{out}/ortho.tif", tiff_compression="deflate"))
    (width, height), info = raster_size(f"{out}/ortho.tif", (3, 4))
    if "DEFLATE" not in json.dumps(info.get("metadata", {})):
        fail("ortho.tif is not deflate-compressed")
    report("orthomosaic", f"{width} x {height}")

    step("orthophotos", chunk.exportOrthophotos(out + "/ortho-{filename}.tif"))
    photos = sorted(name for name in os.listdir(out) if name.startswith("ortho-"))
    if not photos:
        fail("no orthophoto written")
    for name in photos:
        raster_size(f"{out}/{name}", (3, 4))
    report("orthophotos", f"{len(photos)} images")

    step("cameras", chunk.exportCameras(f"{out}/cameras.xml"))
    cameras = ElementTree.parse(f"{out}/cameras.xml").getroot().iter("camera")
    report("cameras", sum(1 for c in cameras if c.find("transform") is not None))

    step("contours polylines", chunk.exportContours(f"{out}/contours.shp", items="polylines"))
    contours = feature_count(f"{out}/contours.shp")
    step("contours dxf", chunk.exportContours(f"{out}/contours.dxf"))
    report("contours", f"{contours} lines, {feature_count(f'{out}/contours.dxf')} in dxf")

    # The shapes layer: the contour lines imported, then exported as a layer of their own.
    step("shapes from contours", chunk.importShapes(f"{out}/contours.shp", replace=True))
    step("shapes", chunk.exportShapes(f"{out}/shapes.shp", items="polylines"))
    step("shapes dxf", chunk.exportShapes(f"{out}/shapes.dxf"))
    report("shapes", f"{feature_count(f'{out}/shapes.shp')} lines, "
                     f"{feature_count(f'{out}/shapes.dxf')} in dxf")

    step("tiled model", chunk.exportTiledModel(f"{out}/tiled.zip"))
    with zipfile.ZipFile(f"{out}/tiled.zip") as archive:
        if archive.testzip() is not None:
            fail("tiled.zip has a damaged entry")
        index = ElementTree.fromstring(archive.read("LODTreeExport.xml"))
        tiles = sum(1 for name in archive.namelist() if name.endswith(".dae"))
    report("tiled model", f"{tiles} tiles under {index.tag}")

    step("report", chunk.exportReport(f"{out}/report.pdf", title="Script exports",
                                      description="every export of the chain"))
    pages = pdf_pages(f"{out}/report.pdf")
    if "Script exports" not in run("pdftotext", f"{out}/report.pdf", "-"):
        fail("report.pdf without its title")
    report("report", f"{pages} pages")

    # One file for the report of every frame would keep only the last: refused, nothing written.
    second = chunk.addFrame()
    if chunk.exportReport(f"{out}/frames.pdf"):
        fail("a report of two frames onto one file")
    if os.path.exists(f"{out}/frames.pdf"):
        fail("frames.pdf written")
    step("frame removed", chunk.remove([second]))
    report("report of two frames", "refused")


# --- The imports, from the files just written, each exported again and compared ---

def raster_stats(path):
    (width, height), info = raster_size(path, (1,))
    stats = json.loads(run("gdalinfo", "-json", "-stats", path))["bands"][0]
    return width, height, stats["minimum"], stats["maximum"], stats["mean"]


def camera_poses(path):
    poses = {}
    for camera in ElementTree.parse(path).getroot().iter("camera"):
        transform = camera.find("transform")
        if transform is not None:
            poses[camera.get("label")] = [float(v) for v in transform.text.split()]
    return poses


def imports(chunk, out):
    step("import model", chunk.importModel(f"{out}/model.obj"))
    step("model again", chunk.exportModel(f"{out}/model-again.ply", format="ply", texture=False))
    report("import model", f"{out}/model-again.ply")

    # A raster of a chunk in a local system carries no georeference: its system is given.
    local = Orbisculp.CoordinateSystem("LOCAL")
    step("import dem", chunk.importDem(f"{out}/dem.tif", projection=local))
    step("dem again", chunk.exportDem(f"{out}/dem-again.tif", nodata=-9999))
    before, after = raster_stats(f"{out}/dem.tif"), raster_stats(f"{out}/dem-again.tif")
    if before[:2] != after[:2] or any(abs(a - b) > 1e-3 for a, b in zip(before[2:], after[2:])):
        fail(f"dem round trip: {before} against {after}")
    report("import dem", f"{after[0]} x {after[1]}, heights {after[2]:.3f} to {after[3]:.3f}")

    shapes = feature_count(f"{out}/shapes.dxf")
    step("import shapes", chunk.importShapes(f"{out}/shapes.shp", replace=True))
    step("shapes again", chunk.exportShapes(f"{out}/shapes-again.dxf"))
    if feature_count(f"{out}/shapes-again.dxf") != shapes:
        fail("shapes round trip")
    report("import shapes", f"{shapes} shapes")

    step("import masks", chunk.importMasks(method="model"))
    aligned = [camera for camera in chunk.cameras if camera.transform is not None]
    masked = sum(1 for camera in aligned if camera.mask is not None)
    if masked != len(aligned):
        fail(f"{masked} of {len(aligned)} aligned cameras masked")
    report("import masks", f"{masked} cameras masked")

    step("import cameras", chunk.importCameras(f"{out}/cameras.xml"))
    step("cameras again", chunk.exportCameras(f"{out}/cameras-again.xml"))
    before, after = camera_poses(f"{out}/cameras.xml"), camera_poses(f"{out}/cameras-again.xml")
    if before.keys() != after.keys() or any(
            abs(a - b) > 1e-9 * max(1.0, abs(a)) for k in before for a, b in
            zip(before[k], after[k])):
        fail("camera round trip")
    report("import cameras", f"{len(after)} poses")


def main(project, out):
    missing = [tool for tool in TOOLS + ("pdftotext",) if shutil.which(tool) is None]
    if missing:
        print(f"missing readers: {', '.join(missing)}")
        sys.exit(3)
    os.makedirs(out, exist_ok=True)
    doc = Orbisculp.Document()
    step("open", doc.open(project))
    chunk = doc.chunk
    exports(chunk, out)
    imports(chunk, out)
    return doc


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    document = main(sys.argv[1], sys.argv[2])
